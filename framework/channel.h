/*
 * channel.h --
 *
 *	The framework's own declarations for attached transformations: the
 *	state of one stacked channel and its seek records, the hold a
 *	driver procedure keeps while codecs run, the driver procedures that
 *	register.cpp installs, and the seek bookkeeping of seek.cpp.
 *	Private to framework/.
 */

#ifndef ZOV_FRAMEWORK_CHANNEL_H
#define ZOV_FRAMEWORK_CHANNEL_H

#include "zovInt.h"

extern "C" {

/*
 * The channel type of a transformation belongs to its registry entry, but
 * channels still attached when the command is deleted keep using it: each
 * holder takes a reference and the record is freed with the last one.
 */
void ZovChannelTypeRetain(Tcl_ChannelType *type);
void ZovChannelTypeRelease(Tcl_ChannelType *type);

/*
 * A registry entry is used by the two commands of its transformation and
 * by each call of them running: the last to let go frees it.
 */
void ZovEntryRetain(Zov_RegistryEntry *entry);
void ZovEntryRelease(Zov_RegistryEntry *entry);

typedef struct Zov_SeekCfg {
    int overideAllowed;		/* the script may change the policy */
    Zov_Ratio ratioNatural;	/* the Zov_TransformSpec's naturalRatio, as
				 * ratioProc left it */
    Zov_Ratio ratioChosen;	/* ratio of the natural policy, or 0 0 */
    int identityForced;		/* the policy "identity" is in force */
} Zov_SeekCfg;

/*
 * Positions are wide so that files past 2 GiB keep their places below a
 * transformation.
 */
typedef struct Zov_SeekState {
    Zov_Ratio ratio;		/* ratio in use; 0 0: no positioning */
    int seekable;
    Tcl_WideInt up;		/* the script's position */
    Tcl_WideInt upBufStart;	/* script position of readBuffer's first byte */
    Tcl_WideInt upBufEnd;	/* script position just past its last byte */
    Tcl_WideInt down;		/* position of the channel below */
    Tcl_WideInt downBase;	/* position below of script position 0 */
    Tcl_WideInt downAhead;	/* read below beyond the last whole tuple */
    int changed;		/* "identity" moved the channel below */
    /* down and upBufEnd at the last "identity" seek: what the reading
     * side took and gave since, to find the tuple it is inside. */
    Tcl_WideInt movedDown;
    Tcl_WideInt movedUp;
} Zov_SeekState;

/*
 * The delivery window of one read. While raw bytes read from below are
 * decoded with nothing queued before them, decoded bytes go straight into
 * the script's buffer (the window) instead of through readBuffer. What a
 * codec of the reading side hands out goes where the mode says:
 *
 *   ZOV_READ_IDLE	No codec of the reading side runs: a read may start.
 *			A read that finds any other mode is a script of the
 *			reading side reading its own channel ("file busy").
 *   ZOV_READ_QUEUE	Everything is appended to readBuffer: the flush at
 *			end of file, or a window that is full or saw bytes
 *			queue behind it (what it holds stays delivered).
 *   ZOV_READ_IN_PLACE	The raw bytes lie in the window itself. A codec that
 *			hands its input back where it lies (a transparent
 *			digest) delivers it without a copy. The first bytes
 *			of the codec's own make it QUEUE, and from then on
 *			raw bytes are read apart (rawApart).
 *   ZOV_READ_COPY	The raw bytes lie apart; decoded bytes are copied
 *			into the window until it is full, then QUEUE. A
 *			codec that builds its output in place (staged)
 *			builds it there only in a large window; in a small
 *			one it builds a whole run in readBuffer (QUEUE).
 *   ZOV_READ_DISCARD	The transformation is being closed or unstacked:
 *			what its reading side still makes would be dropped
 *			with it, so every write fails and the codec stops
 *			making it (a stream of zeros can hold gigabytes).
 *
 * A decoding starts IN_PLACE or COPY and always ends IDLE: its window
 * closes with the count it delivered, or, when the decoding failed, with
 * those bytes queued again ahead of the rest, for a later read.
 */
typedef enum Zov_ReadMode {
    ZOV_READ_IDLE,
    ZOV_READ_QUEUE,
    ZOV_READ_IN_PLACE,
    ZOV_READ_COPY,
    ZOV_READ_DISCARD
} Zov_ReadMode;

typedef struct Zov_ReadWindow {
    Zov_ReadMode mode;
    unsigned char *start;	/* the script's buffer, or NULL */
    int count;			/* decoded bytes delivered into it */
    int room;			/* bytes it can still take */
    int rawApart;		/* read raw bytes into `apart` from now on */
    int staged;			/* the codec builds its output in place, in
				 * a run or a large window: reads below
				 * are sized for a run */
    int rawLimit;		/* the next read below asks for at most this
				 * many bytes (0: as many as wanted) */
    int rawPerDecoded;		/* raw bytes per decoded byte, in 256ths,
				 * of the last read below that decoded
				 * any, when it shrank (else 0): sizes
				 * the next read below */
    unsigned char *apart;	/* storage for raw bytes read apart */
    int apartSize;
} Zov_ReadWindow;

typedef struct Zov_ChannelState {
    Tcl_Channel self;		/* the transformation's own layer */
    Tcl_Channel parent;		/* the layer directly below it */
    int readFlushed;		/* reading side flushed at end of file */
    int flags;			/* kChannelNonblocking */
    int mode;			/* TCL_READABLE and/or TCL_WRITABLE */
    ClientData inControl;
    Zov_CodecProcs *inProcs;	/* reading side, NULL when not readable */
    ClientData outControl;
    Zov_CodecProcs *outProcs;	/* writing side, NULL when not writable */
    ClientData clientData;	/* the Zov_TransformSpec's clientData */
    Zov_ResultBuffer readBuffer;	/* decoded input not yet delivered */
    Tcl_WideInt lastWritten;	/* sent below during the current output */
    Tcl_TimerToken timer;	/* keeps readable events coming */
    int absorbed;		/* bytes at the front of the output Tcl
				 * offers again whose encoding is queued */
    int endShown;		/* since the flush at the end below, an end
				 * went up to the reader */
    int timerPrompt;		/* the last one's handler took bytes: the
				 * next comes without delay */
    Zov_SeekCfg seekCfg;
    Zov_SeekState seekState;
    Tcl_ChannelType *channelType;	/* retained while attached */
    int writeError;		/* errno of the last failed write below */
    int seekError;		/* errno of a failed seek below, for the
				 * next output to report */
    /*
     * Encoded bytes not yet handed below. A driver call gathers what the
     * writing side makes and hands it down in large writes: whenever
     * kGatherSize bytes are held and before the call returns. What a
     * non-blocking channel below refuses for now stays here, in order,
     * and a timer retries it.
     */
    Zov_ResultBuffer outQueue;
    Tcl_TimerToken flushTimer;	/* retries sending outQueue */
    int sending;		/* outQueue is being handed below */
    int closing;		/* the close procedure is running */
    int unstacking;		/* the unstack command is removing it */
    int detached;		/* closed or unstacked; freed when let go */
    int holds;			/* driver procedures holding the state */
    Zov_ReadWindow window;
    /*
     * The reading side's flush failed at end of input (kReadFailed).
     * Tcl drops the bytes a read has gathered when the driver reports an
     * error, so the read that empties the buffer ends as at end of file
     * (kReadFailedEof), and the next read, or close, raises the
     * error.
     */
    int readFailed;
    Tcl_Obj *readError;		/* its message as a channel error, or NULL */
    int codecHolds;		/* the reading side's codec stopped with input
				 * or output of its own (ZovSinkBacklog): it
				 * runs again before more is read below */
    int scriptFree;		/* the codecs run no script: only a read
				 * below needs the hold (ZovChannelHold) */
} Zov_ChannelState;

/* A flag of Zov_ChannelState.flags: the stack is in non-blocking mode. */
constexpr int kChannelNonblocking = 1;

/* Values of Zov_ChannelState.readFailed. */
constexpr int kReadFailed = 1;
constexpr int kReadFailedEof = 2;

/*
 * A codec may run a script (transform does) that closes or unstacks its
 * own channel from inside a driver procedure, which neither the driver
 * nor Tcl's channel code could survive. A driver procedure that calls
 * codecs holds the state and an extra reference to the channel for the
 * whole call: a script's close then only drops its name and the channel
 * is closed once Tcl is idle; an unstack marks the state detached, and
 * the procedure must return at once after a codec call that did so.
 */
typedef struct Zov_ChannelHold {
    Zov_ChannelState *state;
    Tcl_Channel bottom;		/* the stack's bottom, holding the count */
    int wasOpen;		/* someone held the channel at the start */
} Zov_ChannelHold;

void ZovChannelHold(Zov_ChannelHold *hold, Zov_ChannelState *state,
	Tcl_Channel chan);
int ZovChannelLetGo(Zov_ChannelHold *hold);

int ZovStackTransform(Zov_RegistryEntry *entry, Zov_GenericOptions *generic,
	ClientData block, Tcl_Interp *interp);

/*
 * The twin of a transformation's channel type without seek procedures,
 * used when nothing below can be positioned: Tcl then treats the stack
 * like a socket or pipe and never discards buffered input before a write.
 */
Tcl_ChannelType *ZovChannelTypeUnseekable(Tcl_ChannelType *type);

/* True when the channel type is one of this package's transformations. */
int ZovIsTransformationType(const Tcl_ChannelType *type);
/*
 * Whether a layer of the stack from `chan` down is a transformation whose
 * reading side failed at the end of its input: that input ended as at end
 * of file (for the layers above too), and the next read raises the
 * failure.
 */
int ZovChannelReadFailed(Tcl_Channel chan);

/*
 * The error code of the interpreter's failure, with a reference held for
 * the caller, or NULL when it has none.
 */
Tcl_Obj *ZovErrorCodeOf(Tcl_Interp *interp);

/* The layer directly below an attached transformation. */
Tcl_Channel ZovChannelBelow(Zov_ChannelState *state);

/*
 * Positions the channel below through its own seek procedure (wide when
 * it has one), after dropping input that Tcl pushed back into it when the
 * transformation was stacked. Returns the new position or -1 with the
 * error code set.
 */
Tcl_WideInt ZovSeekBelow(Zov_ChannelState *state, Tcl_WideInt offset,
	int seekMode, int *errorCodePtr);

/* Seek bookkeeping, kept in step by the driver procedures. */
void ZovSeekSetup(Zov_ChannelState *state);
void ZovSeekReset(Zov_ChannelState *state);
void ZovSeekDropBuffers(Zov_ChannelState *state, int sideMask);
/*
 * Before a write: moves the channel below back to where the script's
 * position says. Returns 0, or the errno of a failed seek below, which
 * leaves every position and buffer as it was.
 */
int ZovSeekResync(Zov_ChannelState *state);

/* Drops the decoded bytes not yet delivered; the window closes at `up`. */
void ZovReadBufferDrop(Zov_ChannelState *state);

/*
 * The reading side's part of ZovSinkRoom (ZovSinkWindow when
 * `ownWindow`) and ZovSinkCommit: room in the script's buffer while the
 * window copies and is large (or, for a codec with a window of its own,
 * not tiny), else at the end of readBuffer; NULL for every other write
 * procedure and while raw bytes lie in the window.
 */
unsigned char *ZovChannelSinkRoom(Zov_WriteProc *proc,
	ClientData writeClientData, int *room, int ownWindow);
void ZovChannelSinkCommit(Zov_WriteProc *proc, ClientData writeClientData,
	int count);

/* Hands every queued encoded byte below, waiting for a non-blocking one. */
int ZovSendAllQueued(Zov_ChannelState *state);

/* Driver procedures, installed into every transformation's channel type. */
extern Tcl_DriverBlockModeProc ZovDriverBlockMode;
extern Tcl_DriverCloseProc ZovDriverClose;
extern Tcl_DriverClose2Proc ZovDriverClose2;
extern Tcl_DriverInputProc ZovDriverInput;
extern Tcl_DriverOutputProc ZovDriverOutput;
extern Tcl_DriverSeekProc ZovDriverSeek;
extern Tcl_DriverWideSeekProc ZovDriverWideSeek;
extern Tcl_DriverSetOptionProc ZovDriverSetOption;
extern Tcl_DriverGetOptionProc ZovDriverGetOption;
extern Tcl_DriverWatchProc ZovDriverWatch;
extern Tcl_DriverGetHandleProc ZovDriverGetHandle;
extern Tcl_DriverHandlerProc ZovEventHandler;

} /* extern "C" */

#endif /* ZOV_FRAMEWORK_CHANNEL_H */
