/*
 * zovInt.h --
 *
 *	Internal declarations shared by the sources of the Zov package: the
 *	registry, the result buffer, the per-channel state of an attached
 *	transformation, and every internal function that crosses a source
 *	file. Not installed.
 */

#ifndef ZOV_INT_H
#define ZOV_INT_H

#include "zov.h"

#include <stddef.h>
#include <stdint.h>

/*
 * Leak-checking builds: the interpreter's allocator keeps small blocks in
 * per-thread pools, where neither LeakSanitizer nor valgrind sees a block
 * that was never freed. With ZOV_SYSTEM_ALLOC the package's own blocks
 * come from the C library instead (the package frees everything it
 * allocates itself, so the two allocators never meet).
 */
#ifdef ZOV_SYSTEM_ALLOC
#include <stdlib.h>
#undef Tcl_Alloc
#undef Tcl_Free
#undef Tcl_Realloc
#undef Tcl_AttemptAlloc
#define Tcl_Alloc(size) ((char *) malloc(size))
#define Tcl_Free(ptr) free(ptr)
#define Tcl_Realloc(ptr, size) ((char *) realloc((ptr), (size)))
#define Tcl_AttemptAlloc(size) ((char *) malloc(size))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * ------------------------------------------------------------------------
 * Registry (one per interpreter, associated data "binZov").
 * ------------------------------------------------------------------------
 */

#define ZOV_ASSOC_KEY "binZov"

typedef struct Zov_Registry {
    Tcl_HashTable *table;	/* transformation name -> Zov_RegistryEntry */
    int coreVariant;		/* 1: the core stacks channels itself */
} Zov_Registry;

typedef struct Zov_RegistryEntry {
    Zov_Registry *registry;
    const Zov_TransformSpec *spec;
    Tcl_ChannelType *channelType;	/* owned, reference counted */
    Tcl_Command command;
    Tcl_Interp *interp;
    int readsOnly;		/* codecs neither change their input nor run
				 * scripts: an immediate run may hand them
				 * the value's own bytes */
} Zov_RegistryEntry;

ZOV_EXTERN Zov_Registry *ZovGetRegistry(Tcl_Interp *interp);
ZOV_EXTERN Zov_Registry *ZovPeekForRegistry(Tcl_Interp *interp);
ZOV_EXTERN void ZovLockIt(void);
ZOV_EXTERN void ZovUnlockIt(void);

/*
 * The channel type of a transformation belongs to its registry entry, but
 * channels still attached when the command is deleted keep using it: each
 * holder takes a reference and the record is freed with the last one.
 */
void ZovChannelTypeRetain(Tcl_ChannelType *type);

/*
 * Stores a built-in's option table into its static record, registers it.
 * readsOnly is true when its codecs only read the runs they are given and
 * never run a script; ZovRegisterReadingOnly registers such a built-in
 * whose record holds its options already.
 */
int ZovRegisterWithOptions(Tcl_Interp *interp, Zov_TransformSpec *spec,
	Zov_OptionProcs *options, bool readsOnly);
int ZovRegisterReadingOnly(Tcl_Interp *interp, Zov_TransformSpec *spec);
void ZovChannelTypeRelease(Tcl_ChannelType *type);

/*
 * ------------------------------------------------------------------------
 * Result buffer.
 * ------------------------------------------------------------------------
 */

typedef struct Zov_SeekState Zov_SeekState;

typedef struct Zov_ResultBuffer {
    unsigned char *data;
    int capacity;
    int length;
    Zov_SeekState *positions;	/* seek record kept in step, or NULL */
    Tcl_Obj *storage;		/* byte array holding `data`, or NULL */
} Zov_ResultBuffer;

void ZovBufferInit(Zov_ResultBuffer *buf);
void ZovBufferRelease(Zov_ResultBuffer *buf);
int ZovBufferSize(Zov_ResultBuffer *buf);
int ZovBufferTake(Zov_ResultBuffer *buf, unsigned char *dst, int wanted);
void ZovBufferSkip(Zov_ResultBuffer *buf, int count);
void ZovBufferAppend(Zov_ResultBuffer *buf, const unsigned char *src,
	int count);
void ZovBufferPrepend(Zov_ResultBuffer *buf, const unsigned char *src,
	int count);

/* An madvise advice for the whole frames (a power of two) inside a block. */
void ZovAdviseInside(void *data, size_t length, uintptr_t frame, int advice);

/*
 * An immediate result is collected straight into the byte array object
 * that becomes the command's result, which saves copying every result
 * once more. ZovBufferUseObject (on an empty buffer) makes the storage
 * such an object with room for `reserve` bytes; ZovBufferToObject hands
 * out the bytes held as a byte array object (reference count 0) and
 * leaves the buffer empty.
 */
void ZovBufferUseObject(Zov_ResultBuffer *buf, int reserve);
Tcl_Obj *ZovBufferToObject(Zov_ResultBuffer *buf);

/*
 * ------------------------------------------------------------------------
 * Command execution.
 * ------------------------------------------------------------------------
 */

extern Tcl_ObjCmdProc ZovTransformCmd;

/* Whether text (textLen characters, maybe none) abbreviates word. */
int ZovIsPrefix(const char *text, size_t textLen, const char *word);
void ZovUnknownChannel(Tcl_Interp *interp, Tcl_Obj *name);
int ZovRunImmediate(Tcl_Interp *interp, Zov_RegistryEntry *entry,
	Tcl_Channel source, Tcl_Channel destination, Tcl_Obj *data,
	ClientData block);

/*
 * Hands a run of bytes to a codec: as one run through convertBufProc when
 * it has one, else byte by byte through convertProc up to the first
 * failure. Returns the codec's status.
 */
int ZovFeedCodec(const Zov_CodecProcs *procs, ClientData control,
	unsigned char *bytes, int count, Tcl_Interp *interp, ClientData cd);

/*
 * ------------------------------------------------------------------------
 * Attached channels.
 * ------------------------------------------------------------------------
 */

typedef struct Zov_SeekCfg {
    int overideAllowed;		/* the script may change the policy */
    Zov_Ratio ratioNatural;	/* the spec's ratio, as ratioProc left it */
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
    int coreVariant;
    Tcl_Channel self;		/* the transformation's own layer */
    Tcl_Channel parent;		/* the layer directly below it */
    int readFlushed;		/* reading side flushed at end of file */
    int flags;			/* ZOV_CHANNEL_NONBLOCKING */
    int eventMask;		/* mask last given to the watch procedure */
    int mode;			/* TCL_READABLE and/or TCL_WRITABLE */
    ClientData inControl;
    Zov_CodecProcs *inProcs;	/* reading side, NULL when not readable */
    ClientData outControl;
    Zov_CodecProcs *outProcs;	/* writing side, NULL when not writable */
    ClientData clientData;	/* the spec's clientData */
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

#define ZOV_CHANNEL_NONBLOCKING 1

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

/*
 * ------------------------------------------------------------------------
 * Encoders.
 * ------------------------------------------------------------------------
 */

/* Registers a static encoder spec with the converter options (-mode). */
int ZovRegisterConverter(Tcl_Interp *interp, Zov_TransformSpec *spec);

/* deleteProc of the codecs made by ZovCreateCodecState (below). */
void ZovDeleteCodecState(ClientData control, ClientData clientData);

/*
 * Reports malformed input: the message replaces the interpreter result
 * and the error code becomes {ZOV DATA kind}. Without an interpreter it
 * only returns TCL_ERROR, which it always returns.
 */
int ZovCodecError(Tcl_Interp *interp, const char *kind, const char *message);

/*
 * ------------------------------------------------------------------------
 * Message digests.
 * ------------------------------------------------------------------------
 */

/* The digest options of one command invocation. */
typedef struct Zov_DigestSettings {
    int behaviour;		/* 1 immediate use, 2 attached */
    int mode;			/* ZOV_DIGEST_... */
    char *readDestination;	/* owned */
    char *writeDestination;	/* owned */
    int readType;		/* ZOV_TARGET_... */
    int writeType;
    char *matchFlag;		/* owned */
    Tcl_Interp *interp;		/* that set the last text option */
    Tcl_Channel readChannel;	/* resolved read destination, or NULL */
    Tcl_Channel writeChannel;	/* resolved write destination, or NULL */
} Zov_DigestSettings;

/* The option table shared by every digest command. */
ZOV_EXTERN Zov_OptionProcs *ZovMDOptions(void);

/* Registers one of the package's own descriptors (they only read input). */
int ZovRegisterOwnDigest(Tcl_Interp *interp, const MD_Desc *desc);

/*
 * ------------------------------------------------------------------------
 * Library binding.
 * ------------------------------------------------------------------------
 */

/*
 * One library as this platform knows it: the package's portable name,
 * the file the system loader opens, and the prefix its function names
 * carry. A table of them ends with a null name.
 */
typedef struct Zov_LibraryName {
    const char *name;
    const char *fileName;
    const char *symbolPrefix;
} Zov_LibraryName;

/*
 * Replaces the platform's name table (null restores it) and returns the
 * one in use before. For tests only: the package itself never calls it.
 */
const Zov_LibraryName *ZovSetLibraryNames(const Zov_LibraryName *names);

/* Package loaders: bind on first use, under the global lock. */
ZOV_EXTERN int ZovLoadZlib(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadBZ2lib(Tcl_Interp *interp);

/* Option tables of the compressors. */
ZOV_EXTERN Zov_OptionProcs *ZovZIPOptions(void);
ZOV_EXTERN Zov_OptionProcs *ZovBZ2Options(void);

/*
 * ------------------------------------------------------------------------
 * The crypto and crypt libraries.
 * ------------------------------------------------------------------------
 */

/*
 * The crypto library's own table, bound once and shared by every digest
 * it serves: each family has three slots in the Init / Update / Final
 * shape of md2f (ZOV_HASHF_INIT .. ZOV_HASHF_FINAL from its first), and
 * the last slot releases the state of a family whose state libcrypto
 * allocates (SHA-3, BLAKE2: one-pointer records).
 */
enum {
    ZOV_CRYPTOF_MD2 = 1,
    ZOV_CRYPTOF_SHA1 = ZOV_CRYPTOF_MD2 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA224 = ZOV_CRYPTOF_SHA1 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA256 = ZOV_CRYPTOF_SHA224 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA384 = ZOV_CRYPTOF_SHA256 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA512 = ZOV_CRYPTOF_SHA384 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA3_224 = ZOV_CRYPTOF_SHA512 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA3_256 = ZOV_CRYPTOF_SHA3_224 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA3_384 = ZOV_CRYPTOF_SHA3_256 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SHA3_512 = ZOV_CRYPTOF_SHA3_384 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_BLAKE2B512 = ZOV_CRYPTOF_SHA3_512 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_BLAKE2S256 = ZOV_CRYPTOF_BLAKE2B512 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_DISCARD = ZOV_CRYPTOF_BLAKE2S256 + ZOV_HASHF_SLOTS,
    ZOV_CRYPTOF_SLOTS = ZOV_CRYPTOF_DISCARD
};
extern void *cryptof[ZOV_CRYPTOF_SLOTS + 1];

/* Signature of the Discard slot. */
typedef void (Zov_HashDiscardProc)(void *context);

/* Loaders: bind on first use, under the global lock. */
ZOV_EXTERN int ZovLoadCryptoFamily(Tcl_Interp *interp, int first,
	int needsDiscard);
ZOV_EXTERN int ZovLoadMD2(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadSHA1(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadMD5(Tcl_Interp *interp);

/*
 * Binds the crypt library and checks that md5f's slots first..last are
 * set; a missing one fails with a message naming the library and the
 * function.
 */
ZOV_EXTERN int ZovLoadMD5Slots(Tcl_Interp *interp, int first, int last);

/*
 * For tests only: the files that serve the crypto library and the crypt
 * library (a relative name is taken beside the package's own library;
 * null restores the platform's choice). Forgets every binding of md2f,
 * sha1f, md5f and the crypto library's table.
 */
void ZovSetCryptoLibraries(const char *cryptoFile, const char *cryptFile);

/*
 * ------------------------------------------------------------------------
 * Initialisers, called by Zov_Init in the order of its table.
 * ------------------------------------------------------------------------
 */

ZOV_EXTERN int ZovInit_Unstack(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Info(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_RS_ECC(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_ZIP(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_BZ2(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Binio(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Transform(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Hex(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Oct(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Bin(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_CRC(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_ADLER(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_CRC_ZLIB(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_HAVAL(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_RIPEMD160(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_RIPEMD128(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_MD5(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_OTP_MD5(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_MD2(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA1(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_OTP_SHA1(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA224(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA256(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA384(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA512(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA3_224(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA3_256(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA3_384(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_SHA3_512(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_BLAKE2B(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_BLAKE2S(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Crypt(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_Ascii85(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_UU(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_B64(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_OTP_WORDS(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_QP(Tcl_Interp *interp);

#ifdef __cplusplus
}

#include <cstring>

/*
 * ZovCreateCodecState --
 *	createProc of a codec whose control is one plain record with the
 *	fields writeProc and writeClientData: allocates it zero-filled and
 *	keeps the sink. Never fails; ZovDeleteCodecState releases it.
 */
template <typename State>
ClientData
ZovCreateCodecState(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData, Tcl_Interp *, ClientData)
{
    State *state = reinterpret_cast<State *>(Tcl_Alloc(sizeof(State)));
    memset(state, 0, sizeof(State));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    return state;
}

/*
 * ZovConvertByteAsRun --
 *	convertProc of a codec whose convertBufProc handles any run: hands
 *	the byte to it as a run of one.
 */
template <Zov_ConvertBufProc *Run>
int
ZovConvertByteAsRun(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData clientData)
{
    unsigned char byte = static_cast<unsigned char>(character);
    return Run(control, &byte, 1, interp, clientData);
}

/*
 * A convertBufProc that runs a codec's convertProc over the run in order
 * and stops at the first status other than TCL_OK, returning it.
 */
template <Zov_ConvertProc *Convert>
int
ZovConvertEach(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData clientData)
{
    for (int i = 0; i < length; i++) {
	int status = Convert(control, bytes[i], interp, clientData);
	if (status != TCL_OK) {
	    return status;
	}
    }
    return TCL_OK;
}
#endif

#endif /* ZOV_INT_H */
