/*
 * channel.cpp --
 *
 *	The stacked-channel driver of attached transformations: attaching,
 *	the two write procedures that connect the codecs to the channel
 *	below and to the read buffer, and the driver procedures for input,
 *	output, blocking mode, close, events and handles.
 *
 *	Tcl stacks a transformation as a layer of its own: the channel that
 *	Tcl_StackChannel returns is the transformation's handle (`self`) and
 *	the layer directly below it is Tcl_GetStackedChannel(self). Script
 *	level calls on any layer act on the top of the stack, so the driver
 *	reaches the channel below only through Tcl_ReadRaw, Tcl_WriteRaw and
 *	the procedures of the channel type below. Events raised at the bottom
 *	travel up through every layer's handler procedure; a short timer
 *	keeps readable events coming while decoded bytes wait here.
 */

#include "channel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

/* Delay of the timer that reports decoded bytes still waiting. */
constexpr int kEventDelayMs = 5;

Zov_WriteProc SinkToParent;
Zov_WriteProc ZovSinkToReadBuffer;
Tcl_TimerProc EventTimer;
Tcl_TimerProc FlushTimer;

/*
 * WriteBelow --
 *	Writes bytes down with Tcl_WriteRaw, looping over short writes.
 *	What a non-blocking channel below refuses for now is appended to
 *	pendingOut, which keeps the order of the stream.
 *
 * Results:
 *	0, or the errno of a failed write below.
 */
int
WriteBelow(Zov_ChannelState *state, const unsigned char *bytes, int count)
{
    Tcl_Channel below = ZovChannelBelow(state);

    while (count > 0) {
	int written = Tcl_WriteRaw(below, reinterpret_cast<const char *>(bytes),
		count);
	if (written < 0) {
	    int error = Tcl_GetErrno();
	    if (error == EAGAIN || error == EWOULDBLOCK) {
		ZovBufferAppend(&state->pendingOut, bytes, count);
		return 0;
	    }
	    return error != 0 ? error : EIO;
	}
	bytes += written;
	count -= written;
    }
    return 0;
}

/*
 * SendPending --
 *	Tries to send what a non-blocking channel below refused earlier.
 *
 * Results:
 *	0 when nothing is pending any more; EAGAIN when some still is; or
 *	the errno of a failed write below.
 */
int
SendPending(Zov_ChannelState *state)
{
    Tcl_Channel below = ZovChannelBelow(state);
    Zov_ResultBuffer *pending = &state->pendingOut;

    while (ZovBufferSize(pending) > 0) {
	int written = Tcl_WriteRaw(below,
		reinterpret_cast<const char *>(pending->data),
		ZovBufferSize(pending));
	if (written < 0) {
	    int error = Tcl_GetErrno();
	    if (error == EAGAIN || error == EWOULDBLOCK) {
		return EAGAIN;
	    }
	    return error != 0 ? error : EIO;
	}
	ZovBufferSkip(pending, written);
    }
    ZovBufferRelease(pending);
    return 0;
}

/*
 * SinkToParent --
 *	Write procedure of the writing side: sends its output down. Behind
 *	bytes still pending, new output queues up after them. A failure
 *	keeps the errno of the channel below for the driver to report.
 */
int
SinkToParent(ClientData writeClientData, unsigned char *bytes, int count,
	Tcl_Interp *interp)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    int error = 0;

    state->lastWritten += count;
    if (ZovBufferSize(&state->pendingOut) > 0) {
	ZovBufferAppend(&state->pendingOut, bytes, count);
    } else {
	error = WriteBelow(state, bytes, count);
    }
    if (error != 0) {
	state->writeError = error;
	if (interp == nullptr) {
	    return TCL_ERROR;
	}
	Tcl_SetErrno(error);
	return ZovError(interp, {"IO", Tcl_ErrnoId()}, {"error writing \"",
		Tcl_GetChannelName(ZovChannelBelow(state)), "\": ",
		Tcl_PosixError(interp)});
    }
    return TCL_OK;
}

/*
 * ZovSinkToReadBuffer --
 *	Write procedure of the reading side: queues decoded bytes for the
 *	script.
 */
int
ZovSinkToReadBuffer(ClientData writeClientData, unsigned char *bytes,
	int count, Tcl_Interp *)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);

    if (state->windowOpen) {
	unsigned char *at = state->windowStart + state->windowCount;
	if (state->windowInPlace) {
	    if (bytes == at && count <= state->windowRoom) {
		state->windowCount += count;
		state->windowRoom -= count;
		return TCL_OK;
	    }
	    /* The codec makes bytes of its own: keep raw bytes apart. */
	    state->rawApart = 1;
	} else {
	    int fit = count < state->windowRoom ? count : state->windowRoom;
	    memcpy(at, bytes, fit);
	    state->windowCount += fit;
	    state->windowRoom -= fit;
	    bytes += fit;
	    count -= fit;
	    if (count == 0) {
		return TCL_OK;
	    }
	}
	/* Everything after these bytes queues behind them. */
	state->windowOpen = 0;
    }
    ZovBufferAppend(&state->readBuffer, bytes, count);
    return TCL_OK;
}

void
KillTimer(Zov_ChannelState *state)
{
    if (state->timer != nullptr) {
	Tcl_DeleteTimerHandler(state->timer);
	state->timer = nullptr;
    }
}

void
ArmTimer(Zov_ChannelState *state)
{
    if (state->timer == nullptr) {
	state->timer = Tcl_CreateTimerHandler(kEventDelayMs, EventTimer,
		state);
    }
}

/*
 * FlushTimer --
 *	Keeps sending pending output while the channel below refuses it.
 *	A write error is kept for the next output call or close to report.
 */
void
FlushTimer(ClientData clientData)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(clientData);

    state->flushTimer = nullptr;
    Zov_ChannelHold hold;
    ZovChannelHold(&hold, state, state->self);
    int error = SendPending(state);
    if (!ZovChannelLetGo(&hold)) {
	return;
    }
    if (error == EAGAIN) {
	state->flushTimer = Tcl_CreateTimerHandler(kEventDelayMs,
		FlushTimer, state);
    } else if (error != 0) {
	state->writeError = error;
	ZovBufferRelease(&state->pendingOut);
    }
}

/*
 * SetModeBelow --
 *	Sets the blocking mode of every layer below through its own block
 *	mode procedure, so that close can wait for pending output without
 *	touching the stack's own mode.
 */
void
SetModeBelow(Zov_ChannelState *state, int mode)
{
    for (Tcl_Channel chan = ZovChannelBelow(state); chan != nullptr;
	    chan = Tcl_GetStackedChannel(chan)) {
	Tcl_DriverBlockModeProc *blockMode =
		Tcl_ChannelBlockModeProc(Tcl_GetChannelType(chan));
	if (blockMode != nullptr) {
	    blockMode(Tcl_GetChannelInstanceData(chan), mode);
	}
    }
}

/*
 * EventTimer --
 *	Reports decoded bytes waiting in the read buffer as a readable event
 *	of the transformation's own layer, as if the channel below had one.
 */
void
EventTimer(ClientData clientData)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(clientData);

    state->timer = nullptr;
    Tcl_NotifyChannel(state->self, TCL_READABLE);
}

/*
 * FeedReadingSide --
 *	Decodes raw bytes read from below into the read buffer and keeps the
 *	read-ahead count in step. Returns the codec's status.
 */
int
FeedReadingSide(Zov_ChannelState *state, char *raw, int count)
{
    state->decoding++;
    int status = ZovFeedCodec(state->inProcs, state->inControl,
	    reinterpret_cast<unsigned char *>(raw), count, nullptr,
	    state->clientData);
    state->decoding--;
    if (status != TCL_OK || state->detached) {
	return TCL_ERROR;
    }
    Zov_SeekState *seek = &state->seekState;
    seek->down += count;
    if (seek->seekable) {
	Tcl_WideInt tuple = seek->ratio.downBytes;
	seek->downAhead = ((count % tuple) + seek->downAhead) % tuple;
    }
    return TCL_OK;
}

/*
 * FlushReadingSide --
 *	Runs the reading side's flush once at end of file below. When the
 *	flush turns a partial tuple into output, that tuple counts as whole:
 *	what is written next starts after it. Bytes below that produced
 *	nothing (a final line end) stay ahead, so a write covers them.
 */
void
FlushReadingSide(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;
    Tcl_WideInt before = seek->upBufEnd;

    state->readFlushed = 1;
    state->decoding++;
    state->inProcs->flushProc(state->inControl, nullptr, state->clientData);
    state->decoding--;
    if (state->detached) {
	return;
    }
    if (seek->seekable && seek->ratio.downBytes > 1 && seek->downAhead > 0
	    && seek->upBufEnd > before) {
	seek->downAhead -= seek->ratio.downBytes;
    }
}

Tcl_FreeProc FreeState;

void
FreeState(char *block)
{
    Zov_ChannelState *state = reinterpret_cast<Zov_ChannelState *>(block);

    if (state->scratch != nullptr) {
	Tcl_Free(reinterpret_cast<char *>(state->scratch));
    }
    Tcl_Free(block);
}

/*
 * CloseWindow --
 *	Ends the delivery window of a decoding and returns the count that
 *	stays delivered. When the decoding failed, what it delivered is
 *	queued again instead, ahead of the rest, for a later read.
 */
int
CloseWindow(Zov_ChannelState *state, bool failed)
{
    int delivered = state->windowCount;

    if (failed) {
	if (delivered > 0 && !state->detached) {
	    ZovBufferPrepend(&state->readBuffer, state->windowStart,
		    delivered);
	}
	delivered = 0;
    }
    state->windowStart = nullptr;
    state->windowCount = 0;
    state->windowRoom = 0;
    state->windowOpen = 0;
    return delivered;
}

/*
 * Scratch --
 *	The state's buffer for raw bytes, with room for `size`. It starts
 *	half a page in: on some processors copying a block to a destination
 *	a few bytes further into its page than the source is several times
 *	slower, and allocators put the data of other blocks (the byte array
 *	a codec copies the raw bytes into) near the start of a page.
 */
char *
Scratch(Zov_ChannelState *state, int size)
{
    const uintptr_t page = 4096;

    if (state->scratchSize < size) {
	if (state->scratch != nullptr) {
	    Tcl_Free(reinterpret_cast<char *>(state->scratch));
	}
	state->scratch = reinterpret_cast<unsigned char *>(
		Tcl_Alloc(size + static_cast<int>(page)));
	state->scratchSize = size;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(state->scratch);
    return reinterpret_cast<char *>(state->scratch
	    + ((page / 2 - (base & (page - 1))) & (page - 1)));
}

Tcl_IdleProc CloseWhenIdle;

/* Finishes a close that a script made from inside a driver procedure. */
void
CloseWhenIdle(ClientData clientData)
{
    Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(clientData));
}

Tcl_Channel
BottomOf(Tcl_Channel chan)
{
    while (Tcl_GetStackedChannel(chan) != nullptr) {
	chan = Tcl_GetStackedChannel(chan);
    }
    return chan;
}

/*
 * DiscardState --
 *	Deletes whichever sides were created and frees the state record
 *	(once no driver procedure holds it).
 */
void
DiscardState(Zov_ChannelState *state)
{
    if (state->outProcs != nullptr && state->outControl != nullptr) {
	state->outProcs->deleteProc(state->outControl, state->clientData);
    }
    if (state->inProcs != nullptr && state->inControl != nullptr) {
	state->inProcs->deleteProc(state->inControl, state->clientData);
    }
    ZovBufferRelease(&state->readBuffer);
    ZovBufferRelease(&state->pendingOut);
    state->detached = 1;
    Tcl_EventuallyFree(state, FreeState);
}

} // namespace

Tcl_Channel
ZovChannelBelow(Zov_ChannelState *state)
{
    return state->parent;
}

/*
 * ZovChannelHold --
 *	Holds the state and the stack that `chan` belongs to for the length
 *	of a driver procedure (see Zov_ChannelHold).
 */
void
ZovChannelHold(Zov_ChannelHold *hold, Zov_ChannelState *state,
	Tcl_Channel chan)
{
    hold->state = state;
    hold->bottom = BottomOf(chan);
    Tcl_Preserve(state);
    Tcl_RegisterChannel(nullptr, hold->bottom);
    hold->wasOpen = Tcl_IsChannelShared(hold->bottom);
}

/*
 * ZovChannelLetGo --
 *	Ends a hold. Returns 1 while the transformation is still attached,
 *	0 when it was closed or unstacked meanwhile (the state may be gone).
 */
int
ZovChannelLetGo(Zov_ChannelHold *hold)
{
    if (hold->wasOpen && !Tcl_IsChannelShared(hold->bottom)) {
	/* The last owner closed it meanwhile: finish that when idle. */
	Tcl_DoWhenIdle(CloseWhenIdle, hold->bottom);
    } else {
	Tcl_UnregisterChannel(nullptr, hold->bottom);
    }
    int attached = !hold->state->detached;
    Tcl_Release(hold->state);
    return attached;
}

/*
 * ZovStackTransform --
 *	Attaches a transformation to the channel named by -attach.
 *
 * Results:
 *	Status; on success the result is the channel's name. On failure
 *	nothing stays stacked and the message is the codec's or the seek
 *	policy's.
 *
 * Side effects:
 *	Creates the codecs of the sides the channel's mode allows, stacks
 *	the transformation and takes a reference to its channel type.
 */
namespace {
int StackTransform(Zov_RegistryEntry *entry,
	Zov_GenericOptions *generic, ClientData block, Tcl_Interp *interp,
	Tcl_Channel bottom);
} // namespace

int
ZovStackTransform(Zov_RegistryEntry *entry, Zov_GenericOptions *generic,
	ClientData block, Tcl_Interp *interp)
{
    /*
     * The codecs' create and ratio calls may close the channel (a script
     * can): an extra reference keeps it until they are done.
     */
    Tcl_Channel bottom = BottomOf(generic->attach);
    Tcl_RegisterChannel(nullptr, bottom);
    int status = StackTransform(entry, generic, block, interp, bottom);
    Tcl_UnregisterChannel(nullptr, bottom);
    return status;
}

namespace {

int
StackTransform(Zov_RegistryEntry *entry, Zov_GenericOptions *generic,
	ClientData block, Tcl_Interp *interp, Tcl_Channel bottom)
{
    const Zov_TransformSpec *spec = entry->spec;
    ClientData cd = spec->clientData;
    Tcl_Channel attach = generic->attach;
    Zov_ChannelState *state = reinterpret_cast<Zov_ChannelState *>(
	    Tcl_Alloc(sizeof(Zov_ChannelState)));

    memset(state, 0, sizeof(Zov_ChannelState));
    state->clientData = cd;
    state->mode = Tcl_GetChannelMode(attach);
    ZovBufferInit(&state->readBuffer);
    ZovBufferInit(&state->pendingOut);

    bool encodes = block == nullptr
	    || spec->options->isEncoderProc(block, cd) != 0;
    Zov_CodecProcs *writing = const_cast<Zov_CodecProcs *>(
	    encodes ? &spec->encoder : &spec->decoder);
    Zov_CodecProcs *reading = const_cast<Zov_CodecProcs *>(
	    encodes ? &spec->decoder : &spec->encoder);

    if (state->mode & TCL_WRITABLE) {
	state->outProcs = writing;
	state->outControl = writing->createProc(state, SinkToParent, block,
		interp, cd);
	if (state->outControl == nullptr) {
	    DiscardState(state);
	    return TCL_ERROR;
	}
    }
    if (state->mode & TCL_READABLE) {
	state->inProcs = reading;
	state->inControl = reading->createProc(state, ZovSinkToReadBuffer,
		block, interp, cd);
	if (state->inControl == nullptr) {
	    DiscardState(state);
	    return TCL_ERROR;
	}
    }
    state->readBuffer.positions = &state->seekState;

    /* The blocking mode in force now is not announced to a new layer. */
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (Tcl_GetChannelOption(nullptr, attach, "-blocking", &ds) == TCL_OK
	    && strcmp(Tcl_DStringValue(&ds), "0") == 0) {
	state->flags |= kChannelNonblocking;
    }
    Tcl_DStringFree(&ds);

    state->seekCfg.ratioNatural = spec->naturalRatio;
    if (block != nullptr && spec->options->ratioProc != nullptr) {
	spec->options->ratioProc(interp, block, &state->seekCfg.ratioNatural,
		cd);
    }
    if (!Tcl_IsChannelShared(bottom)) {
	/* Closed meanwhile: only the reference taken above keeps it. */
	Tcl_Obj *name = Tcl_NewStringObj(Tcl_GetChannelName(attach), -1);
	Tcl_IncrRefCount(name);
	DiscardState(state);
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "can not find channel named \"",
		Tcl_GetString(name), "\"", (char *) nullptr);
	ZovUnknownChannel(interp, name);
	Tcl_DecrRefCount(name);
	return TCL_ERROR;
    }

    /*
     * Whether anything below can be positioned decides the channel type:
     * without seek procedures when nothing can.
     */
    state->parent = Tcl_GetTopChannel(attach);
    ZovSeekSetup(state);
    state->channelType = entry->channelType;
    Tcl_ChannelType *stackType = state->seekCfg.overideAllowed
	    ? state->channelType
	    : ZovChannelTypeUnseekable(state->channelType);

    state->self = Tcl_StackChannel(interp, stackType, state, state->mode,
	    attach);
    if (state->self == nullptr) {
	DiscardState(state);
	return ZovError(interp, {"INTERNAL"},
		{"internal error in Tcl_StackChannel"});
    }
    ZovChannelTypeRetain(entry->channelType);
    state->parent = Tcl_GetStackedChannel(state->self);
    ZovSeekReset(state);

    if (generic->seekPolicy != nullptr
	    && ZovDriverSetOption(state, interp, "-seekpolicy",
		    Tcl_GetString(generic->seekPolicy)) != TCL_OK) {
	Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_ERROR);
	Tcl_UnstackChannel(interp, state->self);
	return Tcl_RestoreInterpState(interp, saved);
    }

    Tcl_AppendResult(interp, Tcl_GetChannelName(state->self),
	    (char *) nullptr);
    return TCL_OK;
}

} // namespace

/*
 * ZovDriverBlockMode --
 *	Records the blocking mode. Tcl sets it on every layer of the stack
 *	itself, so the channel below is not touched.
 */
int
ZovDriverBlockMode(ClientData instanceData, int mode)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);

    if (mode == TCL_MODE_NONBLOCKING) {
	state->flags |= kChannelNonblocking;
    } else {
	state->flags &= ~kChannelNonblocking;
    }
    return 0;
}

/*
 * ZovDriverClose --
 *	Detaches the transformation, on close and on unstack.
 *
 * Results:
 *	0, or the errno of the channel below when what the writing side
 *	still held could not be written down.
 *
 * Side effects:
 *	The writing side's remaining output goes down; undelivered decoded
 *	input is discarded; the timer, both codecs, the state and the
 *	state's reference to the channel type are released.
 */
int
ZovDriverClose(ClientData instanceData, Tcl_Interp *)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    int result = 0;

    KillTimer(state);
    if (state->flushTimer != nullptr) {
	Tcl_DeleteTimerHandler(state->flushTimer);
	state->flushTimer = nullptr;
    }
    if (state->outProcs != nullptr) {
	/* Everything goes down now, waiting for the channel below. */
	bool nonBlocking = (state->flags & kChannelNonblocking) != 0;
	if (nonBlocking) {
	    SetModeBelow(state, TCL_MODE_BLOCKING);
	}
	result = state->writeError;
	state->writeError = 0;
	if (result == 0) {
	    result = SendPending(state);
	}
	if (result == 0 && state->outProcs->flushProc(state->outControl,
		nullptr, state->clientData) != TCL_OK) {
	    result = state->writeError != 0 ? state->writeError : EINVAL;
	}
	if (result == 0) {
	    result = SendPending(state);
	}
	if (nonBlocking) {
	    SetModeBelow(state, TCL_MODE_NONBLOCKING);
	}
    }
    if (state->inProcs != nullptr && !state->readFlushed) {
	state->readFlushed = 1;
	state->inProcs->flushProc(state->inControl, nullptr,
		state->clientData);
    }
    Tcl_ChannelType *type = state->channelType;
    DiscardState(state);
    ZovChannelTypeRelease(type);
    return result;
}

/*
 * ZovDriverClose2 --
 *	Tcl never half-closes a stack of transformations; a full close is
 *	the close procedure.
 */
int
ZovDriverClose2(ClientData instanceData, Tcl_Interp *interp, int flags)
{
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
	return EINVAL;
    }
    return ZovDriverClose(instanceData, interp);
}

/*
 * ZovDriverInput --
 *	Delivers decoded bytes, reading and decoding from below as needed.
 *
 * Results:
 *	The count delivered; 0 at end of file once the reading side has
 *	been flushed; -1 with EWOULDBLOCK when a non-blocking channel has
 *	nothing yet, with EINVAL when the codec rejects the data, or with
 *	the error of the channel below.
 *
 * Side effects:
 *	Once something has been delivered the call returns instead of
 *	reading below again, so a blocking read never waits for more than
 *	the script asked for, and bytes delivered are never lost to a
 *	failing second read. The raw bytes are read straight into the
 *	caller's buffer and overwritten by decoded ones.
 */
namespace {
int DriverInput(Zov_ChannelState *state, char *buf, int toRead,
	int *errorCodePtr);
} // namespace

int
ZovDriverInput(ClientData instanceData, char *buf, int toRead,
	int *errorCodePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Zov_ChannelHold hold;

    ZovChannelHold(&hold, state, state->self);
    int got = DriverInput(state, buf, toRead, errorCodePtr);
    ZovChannelLetGo(&hold);
    return got;
}

namespace {

int
DriverInput(Zov_ChannelState *state, char *buf, int toRead,
	int *errorCodePtr)
{
    Zov_SeekState *seek = &state->seekState;
    Tcl_Channel below = ZovChannelBelow(state);
    int got = 0;

    *errorCodePtr = 0;
    /*
     * A script of the reading side reads its own channel: Tcl would put
     * those bytes where the running read puts its own. The inner read
     * fails with "file busy" instead. (Tcl then drops the block the
     * running read fills; the rest of the stream stays intact.)
     */
    if (state->decoding) {
	*errorCodePtr = EBUSY;
	return -1;
    }
    while (toRead > 0) {
	if (seek->up > seek->upBufStart) {
	    Tcl_WideInt skip = seek->up - seek->upBufStart;
	    ZovBufferSkip(&state->readBuffer,
		    skip > ZovBufferSize(&state->readBuffer)
		    ? ZovBufferSize(&state->readBuffer) + 1
		    : static_cast<int>(skip));
	}
	int taken = ZovBufferTake(&state->readBuffer,
		reinterpret_cast<unsigned char *>(buf), toRead);
	buf += taken;
	got += taken;
	toRead -= taken;
	seek->up += taken;
	if (toRead == 0 || got > 0) {
	    return got;
	}

	if (state->inProcs->maxReadProc != nullptr) {
	    int limit = state->inProcs->maxReadProc(state->inControl,
		    state->clientData);
	    if (state->detached) {
		return got;
	    }
	    if (limit >= 0 && limit < toRead) {
		toRead = limit;
	    }
	    if (toRead <= 0) {
		return got;
	    }
	}

	bool direct = ZovBufferSize(&state->readBuffer) == 0
		&& seek->up == seek->upBufStart;
	char *raw = direct && state->rawApart ? Scratch(state, toRead) : buf;
	int n = Tcl_ReadRaw(below, raw, toRead);
	if (n < 0) {
	    if (Tcl_InputBlocked(below)) {
		*errorCodePtr = EWOULDBLOCK;
	    } else {
		*errorCodePtr = Tcl_GetErrno();
		if (*errorCodePtr == 0) {
		    *errorCodePtr = EIO;
		}
	    }
	    return -1;
	}
	if (n == 0) {
	    if (Tcl_InputBlocked(below)) {
		if (state->flags & kChannelNonblocking) {
		    *errorCodePtr = EWOULDBLOCK;
		    return -1;
		}
		return 0;
	    }
	    /* End of file below: flush the reading side once. */
	    if (state->readFlushed) {
		return got;
	    }
	    FlushReadingSide(state);
	    if (state->detached || ZovBufferSize(&state->readBuffer) == 0) {
		return got;
	    }
	    continue;
	}
	if (direct) {
	    state->windowStart = reinterpret_cast<unsigned char *>(buf);
	    state->windowInPlace = raw == buf;
	    state->windowRoom = raw == buf ? n : toRead;
	    state->windowOpen = 1;
	}
	int status = FeedReadingSide(state, raw, n);
	int delivered = direct ? CloseWindow(state, status != TCL_OK) : 0;
	if (status != TCL_OK) {
	    *errorCodePtr = EINVAL;
	    return -1;
	}
	/* As if appended to readBuffer and taken from it at once. */
	buf += delivered;
	got += delivered;
	toRead -= delivered;
	seek->up += delivered;
	seek->upBufStart += delivered;
	seek->upBufEnd += delivered;
    }
    return got;
}

} // namespace

/*
 * ZovDriverOutput --
 *	Passes written bytes through the writing side and down.
 *
 * Results:
 *	The count (all bytes are taken), or -1 with the error of the
 *	channel below when writing there failed, or EINVAL when the codec
 *	rejected the bytes. Bytes already sent down stay sent.
 */
namespace {
int DriverOutput(Zov_ChannelState *state, const char *buf,
	int toWrite, int *errorCodePtr);
} // namespace

int
ZovDriverOutput(ClientData instanceData, const char *buf, int toWrite,
	int *errorCodePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Zov_ChannelHold hold;

    *errorCodePtr = 0;
    if (toWrite <= 0) {
	return 0;
    }
    ZovChannelHold(&hold, state, state->self);
    int written = DriverOutput(state, buf, toWrite, errorCodePtr);
    ZovChannelLetGo(&hold);
    return written;
}

namespace {

int
DriverOutput(Zov_ChannelState *state, const char *buf, int toWrite,
	int *errorCodePtr)
{
    Zov_SeekState *seek = &state->seekState;

    if (state->writeError != 0) {
	/* A failure of an earlier background send. */
	*errorCodePtr = state->writeError;
	state->writeError = 0;
	return -1;
    }
    if (ZovBufferSize(&state->pendingOut) > 0) {
	/* Nothing new is taken while the channel below refuses more. */
	int error = SendPending(state);
	if (error != 0) {
	    *errorCodePtr = error;
	    return -1;
	}
    }
    ZovSeekResync(state, ZovChannelBelow(state));
    if (state->detached) {
	*errorCodePtr = EINVAL;
	return -1;
    }

    state->lastWritten = 0;
    int status = ZovFeedCodec(state->outProcs, state->outControl,
	    reinterpret_cast<unsigned char *>(const_cast<char *>(buf)), toWrite,
	    nullptr, state->clientData);
    if (state->detached) {
	*errorCodePtr = EINVAL;
	return -1;
    }
    seek->down += state->lastWritten;
    state->lastWritten = 0;
    if (status != TCL_OK) {
	*errorCodePtr = state->writeError != 0 ? state->writeError : EINVAL;
	state->writeError = 0;
	return -1;
    }
    seek->up += toWrite;
    seek->upBufStart = seek->up;
    seek->upBufEnd = seek->up;
    if (ZovBufferSize(&state->pendingOut) > 0 && state->flushTimer == nullptr) {
	state->flushTimer = Tcl_CreateTimerHandler(kEventDelayMs,
		FlushTimer, state);
    }
    return toWrite;
}

} // namespace

/*
 * ZovDriverWatch --
 *	Passes the interest on to the channel below, and keeps the timer
 *	armed while readable events are wanted and decoded bytes wait.
 */
void
ZovDriverWatch(ClientData instanceData, int mask)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Tcl_Channel below = ZovChannelBelow(state);
    Tcl_DriverWatchProc *watchProc =
	    Tcl_ChannelWatchProc(Tcl_GetChannelType(below));

    if (watchProc != nullptr) {
	watchProc(Tcl_GetChannelInstanceData(below), mask);
    }
    if ((mask & TCL_READABLE) && ZovBufferSize(&state->readBuffer) > 0) {
	ArmTimer(state);
    } else {
	KillTimer(state);
    }
}

/*
 * ZovEventHandler --
 *	Sees every event of the channel below on its way up. A real event
 *	makes the timer unnecessary; the watch procedure re-arms it if
 *	decoded bytes still wait after the script's handlers ran.
 */
int
ZovEventHandler(ClientData instanceData, int interestMask)
{
    KillTimer(static_cast<Zov_ChannelState *>(instanceData));
    return interestMask;
}

int
ZovDriverGetHandle(ClientData instanceData, int direction,
	ClientData *handlePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);

    return Tcl_GetChannelHandle(ZovChannelBelow(state), direction, handlePtr);
}
