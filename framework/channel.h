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
struct Zov_SeekState {
    Zov_Ratio ratio;		/* ratio in use; 0 0: no positioning */
    int seekable;
    Tcl_WideInt up;		/* the script's position */
    Tcl_WideInt upBufStart;	/* script position of readBuffer's first byte */
    Tcl_WideInt upBufEnd;	/* script position just past its last byte */
    Tcl_WideInt down;		/* position of the channel below */
    Tcl_WideInt downBase;	/* position below of script position 0 */
    Tcl_WideInt downAhead;	/* read below beyond the last whole tuple */
    int changed;		/* "identity" moved the channel below */
};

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
    int lastWritten;		/* sent below during the current output */
    Tcl_TimerToken timer;	/* keeps readable events coming */
    Zov_SeekCfg seekCfg;
    Zov_SeekState seekState;
    Tcl_ChannelType *channelType;	/* retained while attached */
    int writeError;		/* errno of the last failed write below */
    Zov_ResultBuffer pendingOut;	/* encoded, refused by a non-blocking
				 * channel below for now */
    Tcl_TimerToken flushTimer;	/* retries sending pendingOut */
    int detached;		/* closed or unstacked; freed when let go */
    /*
     * The delivery window: while bytes read from below are decoded with
     * nothing queued before them, decoded bytes go straight into the
     * script's buffer instead of through readBuffer. The raw bytes are
     * read into that buffer itself, where a codec that hands its input
     * back unchanged (a transparent digest) is delivered without any
     * copy; once a codec makes bytes of its own, raw bytes are read into
     * `scratch` instead and decoded ones are copied into the window.
     */
    int decoding;		/* the reading side is running */
    unsigned char *windowStart;	/* the window, NULL outside a decoding */
    int windowCount;		/* decoded bytes delivered into it */
    int windowRoom;		/* bytes it can still take */
    int windowOpen;		/* 0 once a byte had to queue behind it */
    int windowInPlace;		/* the raw bytes are in the window */
    int rawApart;		/* read raw bytes into scratch */
    unsigned char *scratch;
    int scratchSize;
} Zov_ChannelState;

/* A flag of Zov_ChannelState.flags: the stack is in non-blocking mode. */
constexpr int kChannelNonblocking = 1;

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
void ZovSeekResync(Zov_ChannelState *state, Tcl_Channel below);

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
