/*
 * command.cpp --
 *
 *	The one command procedure shared by every transformation command: it
 *	parses the generic options, hands the others to the transformation,
 *	and either attaches the transformation to a channel or runs it at
 *	once over a value or an input channel.
 */

#include "channel.h"
#include "framework.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <cstring>
#include <utility>

namespace {

constexpr int kInputChunk = 4096;

/* The generic options, abbreviated to as little as their first letter. */
enum { kOptionAttach, kOptionIn, kOptionOut, kOptionSeekPolicy };
constexpr Zov_Word kGenericOptions[] = {
    {"-attach", 2}, {"-in", 2}, {"-out", 2}, {"-seekpolicy", 2},
};

/*
 * The second characters that a generic option word can have: any other
 * word is the transformation's, which is then told at once.
 */
constexpr std::array<bool, 256>
SecondCharacters()
{
    std::array<bool, 256> may{};
    for (const Zov_Word &option : kGenericOptions) {
	if (option.minLength < 2) {
	    may.fill(true);
	    return may;
	}
	may[static_cast<unsigned char>(option.word[1])] = true;
    }
    return may;
}

constexpr auto kMayBeGeneric = SecondCharacters();
static_assert(kMayBeGeneric['i'] && !kMayBeGeneric['m']);

/* Option blocks up to this size are kept in the command's own frame. */
constexpr size_t kPlacedBlockLimit = 256;

/* A byte array result object up to this size is refilled in place. */
constexpr int kReusedResult = 256;

/* Text up to this length becomes a byte array with no memory check. */
constexpr int kSmallText = 64 * 1024;

/* The largest immediate result: what one Tcl value can hold, less slack. */
constexpr int kResultLimit = INT_MAX - 1024;

int
ResultTooLarge(Tcl_Interp *interp)
{
    if (interp != nullptr) {
	Tcl_ResetResult(interp);
    }
    return ZovError(interp, {"LIMIT"},
	    {"result too large: more than ", "2 GiB of output"});
}

/*
 * What an immediate run without -out keeps in its own frame: the result
 * being collected, memory for the codec's control (ZovCodecAlloc), so
 * that a call on a small value allocates nothing but its result, and the
 * first bytes of the result, which becomes an object only once it is
 * complete. The record is the write client data of the codec's sink.
 */
constexpr size_t kFrameMemory = 1024;
constexpr int kSmallResult = 256;

/*
 * Values up to this size get the frame's memory for their control. For a
 * larger one an allocation costs nothing beside the work, while a control
 * in the frame slowed the long loops of some codecs (rs_ecc, by a tenth).
 */
constexpr int kFrameValueLimit = 64 << 10;

struct ImmediateRun {
    Zov_ResultBuffer result;
    size_t memoryUsed;
    alignas(16) unsigned char memory[kFrameMemory];
    unsigned char small[kSmallResult];
};

Zov_WriteProc SinkToResult;
Zov_WriteProc SinkToChannel;

Zov_ResultBuffer *
ResultOf(ClientData writeClientData)
{
    return &static_cast<ImmediateRun *>(writeClientData)->result;
}

/*
 * SinkToResult --
 *	Collects immediate output in the run's Zov_ResultBuffer. Fails only
 *	when the result would grow past what one Tcl value can hold.
 */
int
SinkToResult(ClientData writeClientData, unsigned char *bytes, int count,
	Tcl_Interp *interp)
{
    Zov_ResultBuffer *buf = ResultOf(writeClientData);

    if (count > kResultLimit - buf->length) {
	return ResultTooLarge(interp);
    }
    if (ZovBufferAppend(buf, bytes, count) != TCL_OK) {
	return ZovNoMemory(interp, static_cast<size_t>(buf->length) + count);
    }
    return TCL_OK;
}

/*
 * SinkToChannel --
 *	Writes immediate output to the -out channel.
 */
int
SinkToChannel(ClientData writeClientData, unsigned char *bytes, int count,
	Tcl_Interp *interp)
{
    Tcl_Channel chan = static_cast<Tcl_Channel>(writeClientData);

    if (Tcl_Write(chan, reinterpret_cast<const char *>(bytes), count) < 0) {
	return ZovChannelFailed(interp, chan, "writing");
    }
    return TCL_OK;
}


/*
 * ExpectedOutput --
 *	The output size that a transformation with a fixed tuple ratio will
 *	produce for a value of `length` bytes (its natural ratio, read the
 *	other way round when decoding), so that the result can be allocated
 *	once; 0 when the ratio does not tell, -1 when it would pass the
 *	limit of one result. Only a size hint otherwise: the buffer still
 *	grows as needed.
 */
int
ExpectedOutput(Zov_Ratio ratio, bool encodes, int length)
{
    if (ratio.upBytes <= 0 || ratio.downBytes <= 0) {
	return 0;
    }
    if (!encodes) {
	std::swap(ratio.upBytes, ratio.downBytes);
    }
    long long groups = length;
    if (ratio.upBytes > 1) {
	/* A division costs as much as the rest of a small call's set-up. */
	groups = (groups + ratio.upBytes - 1) / ratio.upBytes;
    }
    long long expected = groups * ratio.downBytes;
    return expected < kResultLimit ? static_cast<int>(expected) : -1;
}

/*
 * The private copy of a value that a codec receives. Fresh memory for a
 * large value costs more in page faults than the copying itself, so each
 * thread keeps the buffer of its last copy for the next one. Only one
 * copy at a time uses it (a codec that runs scripts may start a nested
 * command, which then gets fresh memory); very large buffers are not kept,
 * and a kept buffer's pages are handed back to the system lazily, so an
 * idle thread holds no memory the system wants.
 */
struct CopyCache {
    unsigned char *data;
    int capacity;
    int inUse;
    int registered;		/* the thread's exit frees the buffer */
};

Tcl_ThreadDataKey copyCacheKey;

/* Buffers up to this size are kept between copies. */
constexpr int kCopyCacheLimit = 256 << 20;

Tcl_ExitProc FreeCopyCache;

void
FreeCopyCache(ClientData clientData)
{
    CopyCache *cache = static_cast<CopyCache *>(clientData);

    free(cache->data);
    cache->data = nullptr;
    cache->capacity = 0;
}

unsigned char *
AcquireCopy(int length, bool *reused)
{
    CopyCache *cache = static_cast<CopyCache *>(
	    Tcl_GetThreadData(&copyCacheKey, sizeof(CopyCache)));
    int size = length > 0 ? length : 1;

    if (cache->inUse || size > kCopyCacheLimit) {
	*reused = false;
	return static_cast<unsigned char *>(malloc(size));
    }
    if (cache->capacity < size) {
	if (!cache->registered) {
	    Tcl_CreateThreadExitHandler(FreeCopyCache, cache);
	    cache->registered = 1;
	}
	free(cache->data);
	cache->data = static_cast<unsigned char *>(malloc(size));
	cache->capacity = cache->data != nullptr ? size : 0;
	if (cache->data == nullptr) {
	    return nullptr;
	}
    }
    cache->inUse = 1;
    *reused = true;
    return cache->data;
}

void
ReleaseCopy(unsigned char *copy, int length, bool reused)
{
    if (!reused) {
	free(copy);
	return;
    }
    CopyCache *cache = static_cast<CopyCache *>(
	    Tcl_GetThreadData(&copyCacheKey, sizeof(CopyCache)));
    cache->inUse = 0;
#if defined(MADV_FREE)
    /* Pages of a large copy go back to the system when it needs them. */
    if (length > (1 << 20)) {
	ZovAdviseInside(copy, static_cast<size_t>(length), 4096, MADV_FREE);
    }
#endif
}

const Tcl_ObjType *
ByteArrayType()
{
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    return byteArrayType;
}

/*
 * MayBeOption --
 *	False when a word certainly does not begin with "-". A pure byte
 *	array (data read from a channel or built with binary) is answered
 *	from its first byte, so that a large value is never given a string
 *	form just to look at its first character; its bytes are left in
 *	*bytes and *length (*bytes is NULL for any other word).
 */
bool
MayBeOption(Tcl_Obj *word, unsigned char **bytes, int *length)
{
    *bytes = nullptr;
    if (word->bytes == nullptr && word->typePtr == ByteArrayType()) {
	*bytes = Tcl_GetByteArrayFromObj(word, length);
	return *length > 0 && (*bytes)[0] == '-';
    }
    return true;
}

/*
 * HoldChannel, LetGoChannel --
 *	Keep the -in and -out channels open through the run: a script the
 *	run calls (the codec's, or a scripted channel's) may close them, and
 *	the run would then read or write a freed channel. Such a close takes
 *	effect when the run ends. Its output is flushed first, so that a
 *	failure there is the command's rather than lost with the close.
 */
void
HoldChannel(Tcl_Channel chan)
{
    if (chan != nullptr) {
	Tcl_RegisterChannel(nullptr, chan);
    }
}

int
LetGoChannel(Tcl_Interp *interp, Tcl_Channel chan, int status)
{
    if (chan == nullptr) {
	return status;
    }
    bool closedMeanwhile = !Tcl_IsChannelRegistered(interp, chan);
    if (closedMeanwhile && (Tcl_GetChannelMode(chan) & TCL_WRITABLE)
	    && Tcl_Flush(chan) != TCL_OK && status == TCL_OK) {
	status = ZovChannelFailed(interp, chan, "writing");
    }
    Tcl_UnregisterChannel(nullptr, chan);
    return status;
}

/*
 * RunImmediate --
 *	Runs the transformation once over the data word or the -in channel.
 *	dataBytes, when not NULL, are the data word's bytes as MayBeOption
 *	found them (dataLength of them).
 *
 * Results:
 *	Status. Without -out the interpreter result is the output as a byte
 *	array; with -out the output went to that channel.
 *
 * Side effects:
 *	The codec is created and deleted within the call.
 */
int
RunImmediate(Tcl_Interp *interp, Zov_RegistryEntry *entry,
	Tcl_Channel source, Tcl_Channel destination, Tcl_Obj *data,
	unsigned char *dataBytes, int dataLength, ClientData block)
{
    const Zov_TransformSpec *spec = entry->spec;
    ClientData cd = spec->clientData;
    bool encodes = block == nullptr || spec->options->isEncoderProc(block, cd);
    const Zov_CodecProcs *procs = encodes ? &spec->encoder : &spec->decoder;

    /* A value that is no byte array yet becomes one, which takes memory. */
    if (source == nullptr && data->typePtr != ByteArrayType()) {
	int textLength = 0;
	Tcl_GetStringFromObj(data, &textLength);
	if (!ZovMemoryAvailable(static_cast<size_t>(textLength))) {
	    return ZovNoMemory(interp, static_cast<size_t>(textLength));
	}
    }
    int length = dataLength;
    unsigned char *bytes = dataBytes;
    if (source == nullptr && (bytes == nullptr || !entry->readsOnly)) {
	/* Only a codec's script could have changed the value since. */
	bytes = Tcl_GetByteArrayFromObj(data, &length);
    }

    ImmediateRun run;
    Zov_ResultBuffer &result = run.result;
    ZovBufferInit(&result);
    run.memoryUsed = source == nullptr && length <= kFrameValueLimit ? 0
	    : kFrameMemory;
    ClientData control;
    if (destination != nullptr) {
	control = procs->createProc(destination, SinkToChannel, block,
		interp, cd);
    } else {
	int expected = source == nullptr
		? ExpectedOutput(spec->naturalRatio, encodes, length) : 0;
	if (expected < 0) {
	    return ResultTooLarge(interp);
	}
	if (expected < kSmallResult) {
	    ZovBufferBorrow(&result, run.small, kSmallResult);
	} else if (ZovBufferUseObject(&result, expected) != TCL_OK) {
	    return ZovNoMemory(interp, static_cast<size_t>(expected));
	}
	control = procs->createProc(&run, SinkToResult, block, interp, cd);
    }
    if (control == nullptr) {
	ZovBufferRelease(&result);
	return TCL_ERROR;
    }
    if (source == nullptr && !entry->readsOnly) {
	/* A script of createProc may have changed the value's form. */
	bytes = Tcl_GetByteArrayFromObj(data, &length);
    }

    int status = TCL_OK;
    if (source == nullptr) {
	if (procs->convertBufProc != nullptr && entry->readsOnly
		&& destination == nullptr) {
	    /*
	     * Nothing can change the value while the codec runs: it only
	     * reads, runs no script, and its output goes to the result.
	     */
	    status = procs->convertBufProc(control, bytes, length, interp, cd);
	} else if (procs->convertBufProc != nullptr) {
	    /*
	     * The codec may change the bytes, or a script (the codec's or
	     * the -out channel's) may change the value: give it a copy.
	     */
	    bool reused = false;
	    unsigned char *copy = AcquireCopy(length, &reused);
	    if (copy == nullptr) {
		status = ZovNoMemory(interp, static_cast<size_t>(length));
	    } else {
		memcpy(copy, bytes, length);
		status = procs->convertBufProc(control, copy, length, interp,
			cd);
		ReleaseCopy(copy, length, reused);
	    }
	} else {
	    status = ZovFeedCodec(procs, control, bytes, length, interp, cd);
	}
    } else {
	char *chunk = Tcl_Alloc(kInputChunk);

	while (status == TCL_OK && !Tcl_Eof(source)) {
	    int got = Tcl_Read(source, chunk, kInputChunk);
	    if (got < 0) {
		status = ZovChannelFailed(interp, source, "reading");
		break;
	    }
	    if (got == 0) {
		break;
	    }
	    status = ZovFeedCodec(procs, control,
		    reinterpret_cast<unsigned char *>(chunk), got, interp, cd);
	}
	/*
	 * An attached decoder whose data ended too soon ends its input as
	 * at end of file and raises the failure at the next read: that read
	 * is made here, so that the command fails with it.
	 */
	for (int tries = 0; status == TCL_OK && tries < 2
		&& ZovChannelReadFailed(Tcl_GetTopChannel(source)); tries++) {
	    if (Tcl_Read(source, chunk, kInputChunk) < 0) {
		status = ZovChannelFailed(interp, source, "reading");
	    }
	}
	Tcl_Free(chunk);
    }

    if (status == TCL_OK) {
	status = procs->flushProc(control, interp, cd);
    }
    procs->deleteProc(control, cd);

    if (destination == nullptr) {
	if (status == TCL_OK && result.length == 0) {
	    Tcl_ResetResult(interp);
	} else if (status == TCL_OK && result.storage == nullptr) {
	    /* A small result, collected in the frame. */
	    ZovSetResultBytes(interp, result.data + result.start,
		    result.length);
	} else if (status == TCL_OK) {
	    /* The new result object replaces whatever the codec left. */
	    int resultLength = result.length;
	    Tcl_Obj *obj = ZovBufferToObject(&result);
	    if (obj == nullptr) {
		status = ZovNoMemory(interp,
			static_cast<size_t>(resultLength));
	    } else {
		Tcl_SetObjResult(interp, obj);
	    }
	}
	if (!result.borrowed) {
	    /* Borrowed memory is the frame's: nothing to give back. */
	    ZovBufferRelease(&result);
	}
    }
    return status;
}

} // namespace

namespace {

/*
 * The small byte array last set as a result on this thread. The next
 * small result refills it once nothing but this and the interpreter's
 * result holds it: a compiled loop over small values, which takes every
 * result away from the interpreter, then makes no storage per call.
 */
thread_local Tcl_Obj *keptResult = nullptr;
thread_local bool keptResultRegistered = false;

Tcl_ExitProc ReleaseKeptResult;

void
ReleaseKeptResult(ClientData)
{
    if (keptResult != nullptr) {
	Tcl_DecrRefCount(keptResult);
	keptResult = nullptr;
    }
}

void
KeepResult(Tcl_Obj *objPtr)
{
    if (!keptResultRegistered) {
	Tcl_CreateThreadExitHandler(ReleaseKeptResult, nullptr);
	keptResultRegistered = true;
    }
    Tcl_IncrRefCount(objPtr);
    if (keptResult != nullptr) {
	Tcl_DecrRefCount(keptResult);
    }
    keptResult = objPtr;
}

/* Sets the bytes into an unshared object, keeping small storage. */
void
RefillBytes(Tcl_Obj *objPtr, const unsigned char *bytes, int length)
{
    int used = 0;
    if (objPtr->typePtr == ByteArrayType()
	    && (Tcl_GetByteArrayFromObj(objPtr, &used), used <= kReusedResult)) {
	memcpy(Tcl_SetByteArrayLength(objPtr, length), bytes, length);
	return;
    }
    Tcl_SetByteArrayObj(objPtr, bytes, length);
}

} // namespace

/*
 * ZovSetResultBytes --
 *	Makes a copy of a run of bytes the interpreter's result. A small
 *	one refills the thread's kept result when nothing else holds that,
 *	or else goes into the interpreter's own unshared result object, as
 *	Tcl's commands set theirs. A large result is never kept.
 */
void
ZovSetResultBytes(Tcl_Interp *interp, const unsigned char *bytes, int length)
{
    Tcl_Obj *current = Tcl_GetObjResult(interp);

    if (length > kReusedResult) {
	if (Tcl_IsShared(current)) {
	    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(bytes, length));
	} else {
	    Tcl_SetByteArrayObj(current, bytes, length);
	}
	return;
    }
    Tcl_Obj *kept = keptResult;
    if (kept != nullptr && kept->refCount == (kept == current ? 2 : 1)) {
	if (kept == current) {
	    /* Tcl refills only an unshared object: hand back the result's
	     * own hold for the moment. */
	    Tcl_DecrRefCount(kept);
	    RefillBytes(kept, bytes, length);
	    Tcl_IncrRefCount(kept);
	} else {
	    RefillBytes(kept, bytes, length);
	    Tcl_SetObjResult(interp, kept);
	}
	return;
    }
    if (Tcl_IsShared(current)) {
	Tcl_Obj *fresh = Tcl_NewByteArrayObj(bytes, length);
	KeepResult(fresh);
	Tcl_SetObjResult(interp, fresh);
	return;
    }
    RefillBytes(current, bytes, length);
    KeepResult(current);
}

/*
 * The room that ZovSinkRoom gives is the spare storage of the result
 * buffer, which an immediate run sizes from the ratio in advance; it is
 * never grown for it, and one spare byte always remains.
 */
namespace {

unsigned char *
SinkRoom(Zov_WriteProc *proc, ClientData writeClientData, int *room,
	int ownWindow)
{
    *room = 0;
    if (proc != SinkToResult) {
	return ZovChannelSinkRoom(proc, writeClientData, room, ownWindow);
    }
    Zov_ResultBuffer *buf = ResultOf(writeClientData);
    int end = buf->start + buf->length;
    if (buf->data == nullptr || buf->capacity - end - 1 <= 0) {
	return nullptr;
    }
    *room = buf->capacity - end - 1;
    return buf->data + end;
}

} // namespace

unsigned char *
ZovSinkRoom(Zov_WriteProc *proc, ClientData writeClientData, int *room)
{
    return SinkRoom(proc, writeClientData, room, 0);
}

unsigned char *
ZovSinkWindow(Zov_WriteProc *proc, ClientData writeClientData, int *room)
{
    return SinkRoom(proc, writeClientData, room, 1);
}

unsigned char *
ZovResultRoom(Zov_WriteProc *proc, ClientData writeClientData, int *room)
{
    if (proc != SinkToResult) {
	*room = 0;
	return nullptr;
    }
    return ZovSinkRoom(proc, writeClientData, room);
}

void
ZovSinkCommit(Zov_WriteProc *proc, ClientData writeClientData, int count)
{
    if (proc == SinkToResult) {
	ResultOf(writeClientData)->length += count;
    } else {
	ZovChannelSinkCommit(proc, writeClientData, count);
    }
}

namespace {

/*
 * Every block of ZovCodecAlloc starts with this header, so that
 * ZovCodecFree tells memory of a run's frame from Tcl's.
 */
struct alignas(16) CodecBlockHeader {
    bool inFrame;
};

} // namespace

void *
ZovCodecAlloc(Zov_WriteProc *writeProc, ClientData writeClientData,
	size_t size)
{
    size_t total = (sizeof(CodecBlockHeader) + size + 15) & ~size_t{15};
    unsigned char *block = nullptr;
    bool inFrame = false;

    if (writeProc == SinkToResult) {
	ImmediateRun *run = static_cast<ImmediateRun *>(writeClientData);
	if (total <= kFrameMemory - run->memoryUsed) {
	    block = run->memory + run->memoryUsed;
	    run->memoryUsed += total;
	    inFrame = true;
	}
    }
    if (block == nullptr) {
	block = reinterpret_cast<unsigned char *>(Tcl_Alloc(
		static_cast<unsigned int>(total)));
    }
    reinterpret_cast<CodecBlockHeader *>(block)->inFrame = inFrame;
    unsigned char *memory = block + sizeof(CodecBlockHeader);
    memset(memory, 0, size);
    return memory;
}

void
ZovCodecFree(void *memory)
{
    CodecBlockHeader *header = reinterpret_cast<CodecBlockHeader *>(
	    static_cast<unsigned char *>(memory) - sizeof(CodecBlockHeader));

    if (!header->inFrame) {
	Tcl_Free(reinterpret_cast<char *>(header));
    }
}

/*
 * ZovUnknownChannel --
 *	After Tcl_GetChannel failed on name: keeps its message and gives the
 *	error the package's code, "ZOV CHANNEL UNKNOWN name".
 */
void
ZovUnknownChannel(Tcl_Interp *interp, Tcl_Obj *name)
{
    ZovError(interp, {"CHANNEL", "UNKNOWN", Tcl_GetString(name)});
}

namespace {

/*
 * ScriptChannelName --
 *	The name a script knows chan by: Tcl's standard channels are named
 *	"stdin", "stdout" and "stderr" in scripts, whatever their channel
 *	record is called ("file1").
 */
const char *
ScriptChannelName(Tcl_Channel chan)
{
    static const char *const kStdNames[] = {"stdin", "stdout", "stderr"};
    static const int kStdTypes[] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    Tcl_Channel top = Tcl_GetTopChannel(chan);

    for (int i = 0; i < 3; i++) {
	Tcl_Channel standard = Tcl_GetStdChannel(kStdTypes[i]);
	if (standard != nullptr && Tcl_GetTopChannel(standard) == top) {
	    return kStdNames[i];
	}
    }
    return Tcl_GetChannelName(chan);
}

} // namespace

/*
 * ZovChannelFailed --
 *	Reports a failed read or write ("reading", "writing") on chan. When
 *	a layer of the channel left its own error (a transformation's
 *	message, a script channel's message and error code), that error is
 *	the result, as Tcl's own read and puts report it; otherwise the
 *	message names the channel and the system's reason, with the error
 *	code "ZOV IO errno". Leaves the result alone without an
 *	interpreter.
 *
 * Results:
 *	TCL_ERROR.
 */
int
ZovChannelFailed(Tcl_Interp *interp, Tcl_Channel chan, const char *doing)
{
    Tcl_Obj *stored = nullptr;

    Tcl_GetChannelError(chan, &stored);
    if (interp == nullptr) {
	if (stored != nullptr) {
	    Tcl_DecrRefCount(stored);
	}
	return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    int count = 0;
    Tcl_Obj **words = nullptr;
    if (stored != nullptr
	    && Tcl_ListObjGetElements(nullptr, stored, &count, &words) == TCL_OK
	    && count > 0) {
	/* Return options in pairs, then the message when the count is odd. */
	Tcl_IncrRefCount(stored);
	Tcl_Obj *options = Tcl_NewListObj(count & ~1, words);
	if (count & 1) {
	    Tcl_SetObjResult(interp, words[count - 1]);
	}
	Tcl_IncrRefCount(options);
	Tcl_SetReturnOptions(interp, options);
	Tcl_DecrRefCount(options);
	Tcl_DecrRefCount(stored);
	Tcl_DecrRefCount(stored);
	return TCL_ERROR;
    }
    if (stored != nullptr) {
	Tcl_DecrRefCount(stored);
    }
    return ZovError(interp, {"IO", Tcl_ErrnoId()}, {"error ", doing, " \"",
	    ScriptChannelName(chan), "\": ", Tcl_PosixError(interp)});
}

extern "C" {

int
ZovFeedCodec(const Zov_CodecProcs *procs, ClientData control,
	unsigned char *bytes, int count, Tcl_Interp *interp, ClientData cd)
{
    if (procs->convertBufProc != nullptr) {
	return procs->convertBufProc(control, bytes, count, interp, cd);
    }
    for (int i = 0; i < count; i++) {
	int status = procs->convertProc(control, bytes[i], interp, cd);
	if (status != TCL_OK) {
	    return status;
	}
    }
    return TCL_OK;
}

namespace {
int TransformCmd(Zov_RegistryEntry *entry, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[]);
} // namespace

/*
 * ZovTransformCmd --
 *	The command procedure of every transformation.
 *
 * Results:
 *	Status; the transformed data, the attached channel's name, or an
 *	error message led by the command word as typed.
 *
 * Side effects:
 *	The option block lives only for this call.
 */
int
ZovTransformCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Zov_RegistryEntry *entry = static_cast<Zov_RegistryEntry *>(clientData);

    /*
     * A script the call runs (a codec's, a channel's) may delete the
     * command under both its names: the entry, and the channel type an
     * attach takes from it, stay until the call ends.
     */
    ZovEntryRetain(entry);
    int status = TransformCmd(entry, interp, objc, objv);
    ZovEntryRelease(entry);
    return status;
}

} // extern "C"

namespace {

int
TransformCmd(Zov_RegistryEntry *entry, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    const Zov_TransformSpec *spec = entry->spec;
    ClientData cd = spec->clientData;
    const Zov_OptionProcs *options = spec->options;
    Tcl_Obj *command = objv[0];	/* its text leads every message */
    ClientData block = nullptr;
    Zov_GenericOptions generic = {nullptr, 0, nullptr, nullptr, nullptr};
    int status = TCL_ERROR;
    const Zov_PlacedOptions *placed = entry->placed;
    alignas(16) unsigned char placedBlock[kPlacedBlockLimit];

    objc--;
    objv++;
    if (objc == 1 && placed != nullptr && placed->wholeValueProc != nullptr) {
	/*
	 * A value alone, which no option word can be: no option block,
	 * codec or result buffer is worth making for it. Only a byte array
	 * or short text; a long text must first pass the memory check.
	 */
	unsigned char *bytes = nullptr;
	int length = 0;
	Tcl_Obj *data = objv[0];
	bool value = !MayBeOption(data, &bytes, &length);
	if (!value && data->bytes != nullptr && data->length <= kSmallText
		&& data->bytes[0] != '-') {
	    bytes = Tcl_GetByteArrayFromObj(data, &length);
	    value = true;
	}
	if (value) {
	    int outcome = placed->wholeValueProc(interp, bytes, length, cd);
	    if (outcome != TCL_CONTINUE) {
		return outcome;
	    }
	}
    }
    if (placed != nullptr && placed->blockSize <= sizeof(placedBlock)) {
	placed->initProc(placedBlock, cd);
	block = placedBlock;
    } else if (options != nullptr) {
	block = options->makeProc(cd);
    }

    unsigned char *dataBytes = nullptr;	/* the data word's, when known */
    int dataLength = 0;
    while (objc > 0) {
	unsigned char *wordBytes = nullptr;
	int wordLength = 0;
	if (!MayBeOption(objv[0], &wordBytes, &wordLength)) {
	    dataBytes = wordBytes;
	    dataLength = wordLength;
	    break;
	}
	const char *word = objv[0]->bytes;
	int wordLen = objv[0]->length;
	if (word == nullptr) {
	    word = Tcl_GetStringFromObj(objv[0], &wordLen);
	}

	if (word[0] != '-') {
	    break;
	}
	if (strcmp(word, "--") == 0) {
	    objc--;
	    objv++;
	    break;
	}
	if (objc < 2) {
	    ZovError(interp, {"WRONGARGS"},
		    {Tcl_GetString(command), ": wrong # args"});
	    goto done;
	}
	Tcl_Obj *wordObj = objv[0];
	Tcl_Obj *value = objv[1];
	objc -= 2;
	objv += 2;

	if (wordLen < 2) {
	    ZovError(interp, {"OPTION", "UNKNOWN"},
		    {Tcl_GetString(command), ": unknown option '", word, "'"});
	    goto done;
	}

	int mode = 0;
	int genericOption = kMayBeGeneric[static_cast<unsigned char>(word[1])]
		? ZovMatchWord(word, static_cast<size_t>(wordLen),
			kGenericOptions) : -1;
	switch (genericOption) {
	case kOptionAttach:
	    generic.attach = Tcl_GetChannel(interp, Tcl_GetString(value),
		    &mode);
	    if (generic.attach == nullptr) {
		ZovUnknownChannel(interp, value);
		goto done;
	    }
	    generic.attachMode = mode;
	    continue;
	case kOptionIn:
	    generic.source = Tcl_GetChannel(interp, Tcl_GetString(value),
		    &mode);
	    if (generic.source == nullptr) {
		ZovUnknownChannel(interp, value);
		goto done;
	    }
	    if (!(mode & TCL_READABLE)) {
		ZovError(interp, {"CHANNEL", "NOTREADABLE"},
			{Tcl_GetString(command),
			": source-channel not readable"});
		goto done;
	    }
	    continue;
	case kOptionOut:
	    generic.destination = Tcl_GetChannel(interp,
		    Tcl_GetString(value), &mode);
	    if (generic.destination == nullptr) {
		ZovUnknownChannel(interp, value);
		goto done;
	    }
	    if (!(mode & TCL_WRITABLE)) {
		ZovError(interp, {"CHANNEL", "NOTWRITABLE"},
			{Tcl_GetString(command),
			": destination-channel not writable"});
		goto done;
	    }
	    continue;
	case kOptionSeekPolicy:
	    Tcl_IncrRefCount(value);
	    if (generic.seekPolicy != nullptr) {
		Tcl_DecrRefCount(generic.seekPolicy);
	    }
	    generic.seekPolicy = value;
	    continue;
	default:
	    break;
	}

	/* Not a generic option: it belongs to the transformation. */
	if (block == nullptr) {
	    ZovError(interp, {"OPTION", "UNKNOWN"});
	    goto done;
	}
	if (placed != nullptr && placed->setWordProc != nullptr) {
	    status = placed->setWordProc(block, interp, wordObj, value, cd);
	} else if (options->setValueProc != nullptr) {
	    status = options->setValueProc(block, interp, word, value, cd);
	} else if (options->setStringProc != nullptr) {
	    status = options->setStringProc(block, interp, word,
		    Tcl_GetString(value), cd);
	} else {
	    /* A transformation without options of its own. */
	    status = ZovUnknownOption(interp, word);
	}
	if (status != TCL_OK) {
	    status = TCL_ERROR;
	    goto done;
	}
	status = TCL_ERROR;
    }

    if (generic.attach != nullptr
	    && (generic.source != nullptr || generic.destination != nullptr)) {
	ZovError(interp, {"OPTION", "INCONSISTENT"}, {Tcl_GetString(command),
		": inconsistent options, -in/-out ",
		"not allowed with -attach"});
	goto done;
    }
    if (generic.seekPolicy != nullptr && generic.attach == nullptr) {
	ZovError(interp, {"OPTION", "INCONSISTENT"}, {Tcl_GetString(command),
		": inconsistent options, -seekpolicy ",
		"not allowed without -attach"});
	goto done;
    }
    {
	bool noDataWord = generic.source != nullptr
		|| generic.attach != nullptr;
	if ((objc % 2 == 0) != noDataWord) {
	    ZovError(interp, {"WRONGARGS"},
		    {Tcl_GetString(command), ": wrong # args"});
	    goto done;
	}
    }
    if (block != nullptr
	    && options->validateProc(block, interp, &generic, cd) != TCL_OK) {
	goto done;
    }

    if (generic.attach != nullptr) {
	if (tclStubsPtr->tcl_StackChannel == nullptr) {
	    ZovError(interp, {"UNSUPPORTED"}, {Tcl_GetString(command),
		    ": this feature (-attach) is not ",
		    "available as the required patch to the core ",
		    "was not applied"});
	    goto done;
	}
	status = ZovStackTransform(entry, &generic, block, interp);
    } else {
	HoldChannel(generic.source);
	HoldChannel(generic.destination);
	status = RunImmediate(interp, entry, generic.source,
		generic.destination,
		generic.source == nullptr ? objv[0] : nullptr, dataBytes,
		dataLength, block);
	status = LetGoChannel(interp, generic.destination, status);
	status = LetGoChannel(interp, generic.source, status);
    }

done:
    if (block == placedBlock) {
	if (placed->releaseProc != nullptr) {
	    placed->releaseProc(block, cd);
	}
    } else if (block != nullptr) {
	options->freeProc(block, cd);
    }
    if (generic.seekPolicy != nullptr) {
	Tcl_DecrRefCount(generic.seekPolicy);
    }
    return status;
}

} // namespace
