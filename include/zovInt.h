/*
 * zovInt.h --
 *
 *	The contract between the package's subsystems: the registry, the
 *	result buffer, command execution, and the internal functions one
 *	folder calls in another. What only one folder uses lives in that
 *	folder's own header (framework/channel.h, digests/digest.h,
 *	compress/compress.h, encoders/output.h). C++ only; not installed.
 */

#ifndef ZOV_INT_H
#define ZOV_INT_H

#ifndef __cplusplus
#error "zovInt.h is C++: the package's sources are C++17, only zov.h is C"
#endif

/* The package's own sources use its cores under their exported names. */
#define ZOV_CORE_NAMES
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
#undef Tcl_AttemptRealloc
#define Tcl_Alloc(size) ((char *) malloc(size))
#define Tcl_Free(ptr) free(ptr)
#define Tcl_Realloc(ptr, size) ((char *) realloc((ptr), (size)))
#define Tcl_AttemptAlloc(size) ((char *) malloc(size))
#define Tcl_AttemptRealloc(ptr, size) ((char *) realloc((ptr), (size)))
#endif

extern "C" {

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

/*
 * The option table of a built-in whose option block can be built in
 * memory the caller provides: the command procedure then keeps the block
 * in its own frame for the call instead of allocating it. initProc does
 * what the table's makeProc does, in `block` (blockSize bytes, aligned
 * for any field); releaseProc what its freeProc does, except freeing the
 * block itself (NULL when the block holds nothing else). `procs` is the
 * table the transformation's record points to, and serves every other
 * use.
 */
typedef void (Zov_InitOptionProc)(void *block, ClientData clientData);
typedef void (Zov_ReleaseOptionProc)(void *block, ClientData clientData);
typedef int (Zov_SetWordOptionProc)(void *block, Tcl_Interp *interp,
	Tcl_Obj *word, Tcl_Obj *value, ClientData clientData);
typedef int (Zov_WholeValueProc)(Tcl_Interp *interp, unsigned char *bytes,
	int length, ClientData clientData);

typedef struct Zov_PlacedOptions {
    Zov_OptionProcs procs;
    size_t blockSize;
    Zov_InitOptionProc *initProc;
    Zov_ReleaseOptionProc *releaseProc;
    Zov_SetWordOptionProc *setWordProc;	/* procs.setValueProc given the
				 * option word as a value, so that its match
				 * can be kept with it (ZovMatchWordObj);
				 * NULL: setValueProc serves */
    Zov_WholeValueProc *wholeValueProc;	/* runs the command given nothing
				 * but a value (`bytes`), setting the
				 * interpreter's result as the general path
				 * would; TCL_CONTINUE, with nothing changed,
				 * leaves the call to the general path.
				 * NULL: the general path serves */
} Zov_PlacedOptions;

typedef struct Zov_RegistryEntry {
    Zov_Registry *registry;
    const Zov_TransformSpec *spec;
    const Zov_PlacedOptions *placed;	/* spec->options as a placed table,
				 * or NULL */
    Tcl_ChannelType *channelType;	/* owned, reference counted */
    Tcl_Command command;
    Tcl_Interp *interp;
    int readsOnly;		/* codecs neither change their input nor run
				 * scripts: an immediate run may hand them
				 * the value's own bytes */
    int refCount;		/* the two commands that use the entry, and
				 * each call of them running */
} Zov_RegistryEntry;

ZOV_EXTERN Zov_Registry *ZovGetRegistry(Tcl_Interp *interp);
ZOV_EXTERN Zov_Registry *ZovPeekForRegistry(Tcl_Interp *interp);
ZOV_EXTERN void ZovLockIt(void);
ZOV_EXTERN void ZovUnlockIt(void);

/*
 * Stores a built-in's option table into its static record, registers it.
 * readsOnly is true when its codecs only read the runs they are given and
 * never run a script.
 */
int ZovRegisterWithOptions(Tcl_Interp *interp, Zov_TransformSpec *spec,
	Zov_OptionProcs *options, bool readsOnly);

/*
 * The same for a built-in whose option table is a placed one: the record
 * gets &placed->procs (ZovRegisterPlaced), or holds it already
 * (ZovRegisterPlacedReadingOnly, which also marks the codecs as only
 * reading their input).
 */
int ZovRegisterPlaced(Tcl_Interp *interp, Zov_TransformSpec *spec,
	Zov_PlacedOptions *placed, bool readsOnly);
int ZovRegisterPlacedReadingOnly(Tcl_Interp *interp, Zov_TransformSpec *spec,
	const Zov_PlacedOptions *placed);

/*
 * Every command of the package exists twice: under its global name and as
 * ::zov::NAME, which the namespace exports, so that scripts can reach it
 * whatever else claims the global name. ZovCreateCommand makes both for a
 * command whose client data needs no deletion; the registry does the same
 * for each transformation.
 */
#define ZOV_NAMESPACE "::zov"
void ZovCreateCommand(Tcl_Interp *interp, const char *name,
	Tcl_ObjCmdProc *proc, ClientData clientData);

/*
 * ------------------------------------------------------------------------
 * Result buffer.
 * ------------------------------------------------------------------------
 */

/*
 * A growable byte queue: appended at its end, taken from its front. Bytes
 * taken from the front only move the read offset; the held bytes move to
 * the front of the storage when an append needs the room and moving them
 * costs no more than the bytes taken since the last move.
 */
typedef struct Zov_ResultBuffer {
    unsigned char *data;	/* the storage */
    int capacity;
    int start;			/* offset of the first byte held */
    int length;			/* bytes held, from data + start */
    Tcl_Obj *storage;		/* byte array holding `data`, or NULL */
    int borrowed;		/* `data` is the caller's memory (see
				 * ZovBufferBorrow) */
} Zov_ResultBuffer;

void ZovBufferInit(Zov_ResultBuffer *buf);
void ZovBufferRelease(Zov_ResultBuffer *buf);
int ZovBufferSize(Zov_ResultBuffer *buf);
/* The first byte held (valid while nothing is appended). */
unsigned char *ZovBufferFront(Zov_ResultBuffer *buf);
int ZovBufferTake(Zov_ResultBuffer *buf, unsigned char *dst, int wanted);
void ZovBufferSkip(Zov_ResultBuffer *buf, int count);
/* Append and prepend return TCL_ERROR when memory runs short. */
int ZovBufferAppend(Zov_ResultBuffer *buf, const unsigned char *src,
	int count);
int ZovBufferPrepend(Zov_ResultBuffer *buf, const unsigned char *src,
	int count);
/* Room for at least `count` more bytes at the end, or NULL. */
unsigned char *ZovBufferReserve(Zov_ResultBuffer *buf, int count, int *room);

/*
 * Whether an interpreter still lives, for what outlives the call that was
 * made in it (a digest's destination, a channel's script transformation
 * shared with another interpreter or moved to another thread): one record
 * per interpreter, shared by every holder, cleared when the interpreter is
 * deleted and freed with the last reference. ZovInterpLifeOf returns a
 * new reference, ZovLiveInterp the interpreter, or NULL once it is
 * deleted or being deleted, or when the caller runs in another thread
 * than the interpreter's (an interpreter serves its own thread only).
 */
typedef struct Zov_InterpLife {
    Tcl_Interp *interp;		/* NULL once the interpreter is deleted */
    Tcl_ThreadId thread;	/* the interpreter's */
    int refCount;		/* the interpreter's, one per holder */
} Zov_InterpLife;

Zov_InterpLife *ZovInterpLifeOf(Tcl_Interp *interp);
void ZovInterpLifeRelease(Zov_InterpLife *life);
Tcl_Interp *ZovLiveInterp(const Zov_InterpLife *life);
/* Whether the caller runs in another thread than the record's interpreter. */
int ZovInterpLifeElsewhere(const Zov_InterpLife *life);

/*
 * Memory whose size comes from the input is asked for so that a shortage
 * is an error, not the end of the process: ZovMemoryAvailable tells
 * whether an allocation of about that size that Tcl makes itself (a byte
 * array) can be had now, ZovAttemptByteArray makes a byte array object or
 * returns NULL, ZovNoMemory reports the shortage ("not enough memory for
 * N bytes", ZOV LIMIT MEMORY) and returns TCL_ERROR.
 */
bool ZovMemoryAvailable(size_t size);
Tcl_Obj *ZovAttemptByteArray(const unsigned char *bytes, int length);
int ZovNoMemory(Tcl_Interp *interp, size_t size);

/*
 * Storage that a codec copies blocks out of, or the reading side copies
 * raw bytes into, starts half a page in: on some processors a copy whose
 * destination lies a few bytes further into its page than its source is
 * several times slower, and allocators put other blocks (Tcl's channel
 * buffers, byte arrays) at such distances from one another.
 * ZovHalfPageIn gives the first address at or after `at` that lies half
 * a page into its page; `at` needs kZovPageSlack bytes of room for it.
 */
constexpr uintptr_t kZovPageSlack = 4096;

inline unsigned char *
ZovHalfPageIn(unsigned char *at)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(at);
    return at + ((kZovPageSlack / 2 - (address & (kZovPageSlack - 1)))
	    & (kZovPageSlack - 1));
}


/*
 * An immediate result is collected straight into the byte array object
 * that becomes the command's result, which saves copying every result
 * once more. ZovBufferUseObject (on an empty buffer) makes the storage
 * such an object with room for `reserve` bytes, or returns TCL_ERROR when
 * the memory cannot be had; ZovBufferToObject hands out the bytes held as
 * a byte array object (reference count 0) and leaves the buffer empty
 * (NULL when the bytes were not held in an object and no memory is left
 * for one).
 */
int ZovBufferUseObject(Zov_ResultBuffer *buf, int reserve);
Tcl_Obj *ZovBufferToObject(Zov_ResultBuffer *buf);

/*
 * A small result is collected in memory of the caller's (`capacity`
 * bytes, which must outlive the buffer's use) and becomes an object of
 * its final size only in ZovBufferToObject; should it outgrow that
 * memory, the bytes move into a byte array object as with
 * ZovBufferUseObject. Call on an empty buffer.
 */
void ZovBufferBorrow(Zov_ResultBuffer *buf, unsigned char *memory,
	int capacity);

/*
 * ------------------------------------------------------------------------
 * Command execution.
 * ------------------------------------------------------------------------
 */

extern Tcl_ObjCmdProc ZovTransformCmd;

/*
 * True when the first textLen characters of text (maybe none) are a
 * prefix of word. Option tables go through ZovMatchWord (below), which
 * adds each word's minimum length.
 */
int ZovIsPrefix(const char *text, size_t textLen, const char *word);
/* Reports a failed "reading" or "writing" on a channel; TCL_ERROR. */
int ZovChannelFailed(Tcl_Interp *interp, Tcl_Channel chan, const char *doing);

/*
 * Room straight in the storage of a sink that collects in memory (an
 * immediate result), so that a codec can build its output there instead
 * of handing it over in pieces: the place to write, with the bytes that
 * fit there in *room; ZovSinkCommit then makes the bytes written part of
 * the output. NULL for every other sink and when no room is spare; the
 * codec then writes through the write procedure as usual.
 */
unsigned char *ZovSinkRoom(Zov_WriteProc *proc, ClientData writeClientData,
	int *room);
void ZovSinkCommit(Zov_WriteProc *proc, ClientData writeClientData,
	int count);

/*
 * ZovSinkRoom for a decoder that keeps its decoded bytes in a window of
 * its own and costs little per call: the reader of an attached channel
 * then gives it the script's buffer however small (from 1 KiB), and
 * ZovSinkBacklog is true once that buffer is full. What the script has
 * not asked for yet waits in the decoder's window instead of being
 * copied into a queue and out of it again.
 */
unsigned char *ZovSinkWindow(Zov_WriteProc *proc, ClientData writeClientData,
	int *room);

/*
 * For a decoder whose output can be many times its input: true when the
 * sink already holds output that nobody has taken yet (a run in the
 * queue of an attached channel's reading side, or the script's buffer
 * filled). The decoder may then keep the rest of its input and stop; the
 * reading side calls its run procedure again, with no bytes, before it
 * reads more below. False for every other sink, which takes all output
 * at once, and never to be asked while finishing.
 */
int ZovSinkBacklog(Zov_WriteProc *proc, ClientData writeClientData);

/*
 * ZovSinkRoom for the result of an immediate run only (NULL for any
 * other sink, without side effects): a codec asks it for small output,
 * which it then builds straight in the result instead of writing it.
 */
unsigned char *ZovResultRoom(Zov_WriteProc *proc, ClientData writeClientData,
	int *room);

/*
 * Makes a copy of a run of bytes the interpreter's result. A small one
 * refills an object kept for that when nothing else holds it, else the
 * interpreter's own unshared result object.
 */
void ZovSetResultBytes(Tcl_Interp *interp, const unsigned char *bytes,
	int length);

/*
 * Memory for a codec's control and what it keeps beside it: `size`
 * zero-filled bytes, aligned for any field. While the control writes to
 * the result of an immediate run (the sink the framework gave createProc)
 * the memory lies in that run's own frame and lives as long as the run;
 * otherwise it comes from Tcl's allocator. ZovCodecFree releases either
 * kind and nothing else; a codec gives back through it all it took with
 * ZovCodecAlloc. Never fails.
 */
void *ZovCodecAlloc(Zov_WriteProc *writeProc, ClientData writeClientData,
	size_t size);
void ZovCodecFree(void *memory);

/*
 * Hands a run of bytes to a codec: as one run through convertBufProc when
 * it has one, else byte by byte through convertProc up to the first
 * failure. Returns the codec's status.
 */
int ZovFeedCodec(const Zov_CodecProcs *procs, ClientData control,
	unsigned char *bytes, int count, Tcl_Interp *interp, ClientData cd);

/*
 * ------------------------------------------------------------------------
 * Encoders.
 * ------------------------------------------------------------------------
 */

/*
 * Registers an encoder's static Zov_TransformSpec with the converter
 * options (-mode).
 */
int ZovRegisterConverter(Tcl_Interp *interp, Zov_TransformSpec *spec);

/*
 * Reports malformed input: the message replaces the interpreter result
 * and the error code becomes {ZOV DATA kind}. Without an interpreter it
 * only returns TCL_ERROR, which it always returns.
 */
int ZovCodecError(Tcl_Interp *interp, const char *kind, const char *message);

/*
 * ------------------------------------------------------------------------
 * Library binding.
 * ------------------------------------------------------------------------
 */


/*
 * Notes, once, the folder that holds the package's shared library, where
 * the binder finds its adapter library: called when the package is
 * initialised, before a script can change the current directory.
 */
void ZovNotePackageFolder(void);

/* Package loaders: bind on first use, under the global lock. */
ZOV_EXTERN int ZovLoadZlib(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadBZ2lib(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadZstd(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadLzma(Tcl_Interp *interp);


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
int ZovLoadCryptoFamily(Tcl_Interp *interp, int first,
	int needsDiscard);
ZOV_EXTERN int ZovLoadMD2(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadSHA1(Tcl_Interp *interp);
ZOV_EXTERN int ZovLoadMD5(Tcl_Interp *interp);

/*
 * Binds the crypt library and checks that md5f's slots first..last are
 * set; a missing one fails with a message naming the library and the
 * function.
 */
int ZovLoadMD5Slots(Tcl_Interp *interp, int first, int last);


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
ZOV_EXTERN int ZovInit_ZSTD(Tcl_Interp *interp);
ZOV_EXTERN int ZovInit_XZ(Tcl_Interp *interp);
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
int ZovInit_B32(Tcl_Interp *interp);

}

#include <cstring>
#include <initializer_list>

/*
 * ZovError --
 *	How the package reports every failure: appends the message pieces
 *	to the interpreter's result and sets the error code to the list of
 *	"ZOV" and the code words. Returns TCL_ERROR; without an interpreter
 *	it does nothing else. A caller that replaces the result resets it
 *	first (ZovCodecError does so for malformed input).
 */
int ZovError(Tcl_Interp *interp, std::initializer_list<const char *> code,
	std::initializer_list<const char *> message = {});

/*
 * ZovUnknownOption --
 *	The failure of an option word that the transformation does not know
 *	(ZOV OPTION UNKNOWN, "unknown option 'word'"). Returns TCL_ERROR.
 */
int ZovUnknownOption(Tcl_Interp *interp, const char *word);

/*
 * One entry of a table of option words or option values: the word and
 * the fewest characters that abbreviate it (its own length when it must
 * be given in full, 0 when even the empty text stands for it).
 */
struct Zov_Word {
    const char *word;
    size_t minLength;
};

/*
 * ZovMatchWord --
 *	How every option word and option value is matched: the index of the
 *	first table entry that text (textLen characters) abbreviates, or -1
 *	when none does. Matching is case-sensitive.
 */
int ZovMatchWord(const char *text, size_t textLen, const Zov_Word *table,
	size_t count);

template <size_t N>
inline int
ZovMatchWord(const char *text, size_t textLen, const Zov_Word (&table)[N])
{
    return ZovMatchWord(text, textLen, table, N);
}

template <size_t N>
inline int
ZovMatchWord(const char *text, const Zov_Word (&table)[N])
{
    return ZovMatchWord(text, strlen(text), table, N);
}

/*
 * ZovMatchWordObj --
 *	ZovMatchWord on a word's string, the outcome kept with the word for
 *	the next match against the same table (a word's internal form, taken
 *	only by a word that has none yet). A kept outcome is read inline;
 *	ZovMatchWordAfresh matches and keeps.
 */
extern const Tcl_ObjType zovMatchedWordType;
int ZovMatchWordAfresh(Tcl_Obj *word, const Zov_Word *table, size_t count);

inline int
ZovMatchWordObj(Tcl_Obj *word, const Zov_Word *table, size_t count)
{
    if (word->typePtr == &zovMatchedWordType
	    && word->internalRep.twoPtrValue.ptr1 == table) {
	return static_cast<int>(reinterpret_cast<intptr_t>(
		word->internalRep.twoPtrValue.ptr2));
    }
    return ZovMatchWordAfresh(word, table, count);
}

template <size_t N>
inline int
ZovMatchWordObj(Tcl_Obj *word, const Zov_Word (&table)[N])
{
    return ZovMatchWordObj(word, table, N);
}

/*
 * The makeProc and freeProc of a placed table, made from its initProc
 * and releaseProc (NULL when the block holds nothing else): every use
 * but the command's own immediate run keeps the block on Tcl's heap.
 */
template <typename Block, Zov_InitOptionProc *Init>
ClientData
ZovMakePlacedBlock(ClientData clientData)
{
    void *block = Tcl_Alloc(sizeof(Block));
    Init(block, clientData);
    return block;
}

template <Zov_ReleaseOptionProc *Release>
void
ZovFreePlacedBlock(ClientData block, ClientData clientData)
{
    if constexpr (Release != nullptr) {
	Release(block, clientData);
    }
    Tcl_Free(static_cast<char *>(block));
}

/*
 * ZovCreateCodecState --
 *	createProc of a codec whose control is one plain record with the
 *	fields writeProc and writeClientData: allocates it zero-filled with
 *	ZovCodecAlloc and keeps the sink. Never fails; ZovDeleteCodecState
 *	releases it.
 */
template <typename State>
ClientData
ZovCreateCodecState(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData, Tcl_Interp *, ClientData)
{
    State *state = static_cast<State *>(ZovCodecAlloc(writeProc,
	    writeClientData, sizeof(State)));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    return state;
}

/*
 * deleteProc of a codec whose control is one block from ZovCodecAlloc
 * holding nothing else (those made by ZovCreateCodecState).
 */
extern "C" void ZovDeleteCodecState(ClientData control,
	ClientData clientData);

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

#endif /* ZOV_INT_H */
