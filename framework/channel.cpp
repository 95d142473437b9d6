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
 *
 *	Tcl hands a layer no interpreter for its reads and writes, and
 *	drops the close status of every layer but the bottom one: failures
 *	reach the script as the channel's error (Tcl_SetChannelError), with
 *	the codec's own message, which it leaves in a private interpreter.
 */

#include "channel.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

/* Delay of the timer that reports decoded bytes still waiting. */
constexpr int kEventDelayMs = 5;

/*
 * The writing side's output is handed below in writes of about this size:
 * large enough that a codec writing a few bytes at a time costs few
 * system calls, small enough to stay in the processor's caches.
 */
constexpr int kGatherSize = 64 * 1024;

/* A piece at least this large is not worth gathering (Tcl's buffer). */
constexpr int kDirectWrite = 4096;

/* A read below should decode to about this much; it asks for no less. */
constexpr int kDecodedPerRead = 64 * 1024;
constexpr int kMinRawRead = 64;
/*
 * A codec whose output is smaller than its input (text decoded) fills a
 * script's buffer only in part from a read below of that buffer's size,
 * and Tcl calls again for the rest, a read below each time. The next
 * read below asks instead for as many bytes as the last one's shrinkage
 * says decode to 15/16 of the buffer, up to kMaxShrunkRead: aiming short
 * of the whole buffer keeps what a varying shrinkage overshoots from
 * queueing, which would cost a read that delivers only that. A codec
 * that shrinks by less than a sixteenth is read as before.
 */
constexpr int kMaxShrunkRead = 1 << 20;

/*
 * A codec that builds its output in place (ZovSinkRoom) decodes into
 * readBuffer in runs of about kStagedRun bytes instead of into a script's
 * buffer smaller than kStageBelow, and the script's reads copy from
 * there: zlib costs much more per call, per byte near the end of its
 * output room and per match that reaches back before the call's output
 * than that copy. Its reads below are sized for such a run, up to
 * kMaxStagedRead bytes; the run stays small enough for the caches.
 */
constexpr int kStageBelow = 32 * 1024;
/*
 * A codec with a window of its own (ZovSinkWindow) fills a script's
 * buffer from this size straight, however far below kStageBelow: its
 * calls cost little, and the copy out of a staged run is saved.
 */
constexpr int kOwnWindowMin = 1024;
constexpr int kStagedRun = 128 * 1024;
constexpr int kMaxStagedRead = 1 << 20;

Zov_WriteProc SinkToParent;
Zov_WriteProc ZovSinkToReadBuffer;
Tcl_TimerProc EventTimer;
Tcl_TimerProc FlushTimer;

/*
 * Codecs leave a message only when they are given an interpreter, and a
 * driver procedure has none of its own: each thread keeps one private
 * interpreter that codecs report into from inside the driver. Its result
 * is taken as the channel's error message, so an interpreter a script
 * runs in is never disturbed.
 */
struct ThreadMessages {
    Tcl_Interp *interp;
    int finished;		/* the thread is exiting: no new one */
};

Tcl_ThreadDataKey messagesKey;

/*
 * Tcl flushes and closes the channels left open only after the process's
 * exit handlers ran, and no interpreter can be made from then on: a
 * channel first used by then reports nothing instead.
 */
std::atomic<bool> processExiting{false};
std::once_flag exitWatched;

Tcl_ExitProc DeleteMessageInterp;
Tcl_ExitProc NoteProcessExit;

void
NoteProcessExit(ClientData)
{
    processExiting = true;
}

void
DeleteMessageInterp(ClientData clientData)
{
    ThreadMessages *messages = static_cast<ThreadMessages *>(clientData);

    messages->finished = 1;
    if (messages->interp != nullptr) {
	Tcl_DeleteInterp(messages->interp);
	messages->interp = nullptr;
    }
}

Tcl_Interp *
MessageInterp()
{
    ThreadMessages *messages = static_cast<ThreadMessages *>(
	    Tcl_GetThreadData(&messagesKey, sizeof(ThreadMessages)));

    if (messages->interp == nullptr && !messages->finished
	    && !processExiting) {
	messages->interp = Tcl_CreateInterp();
	Tcl_CreateThreadExitHandler(DeleteMessageInterp, messages);
    }
    return messages->interp;
}

/*
 * ChannelError --
 *	A channel error in the form Tcl_SetChannelError expects: a list of
 *	return options (-code, -level, -errorcode) followed by the message.
 *	Holds one reference.
 */
Tcl_Obj *
ChannelError(Tcl_Obj *errorCode, Tcl_Obj *message)
{
    Tcl_Obj *words[7] = {
	Tcl_NewStringObj("-code", -1), Tcl_NewIntObj(TCL_ERROR),
	Tcl_NewStringObj("-level", -1), Tcl_NewIntObj(0),
	Tcl_NewStringObj("-errorcode", -1), errorCode, message,
    };
    Tcl_Obj *error = Tcl_NewListObj(7, words);
    Tcl_IncrRefCount(error);
    return error;
}

/*
 * PosixError --
 *	The channel error of a failed read or write (`doing`), worded as Tcl
 *	words its own. Holds one reference.
 */
Tcl_Obj *
PosixError(Zov_ChannelState *state, const char *doing, int error)
{
    Tcl_Obj *code = Tcl_NewListObj(0, nullptr);

    Tcl_SetErrno(error);
    Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("POSIX", -1));
    Tcl_ListObjAppendElement(nullptr, code,
	    Tcl_NewStringObj(Tcl_ErrnoId(), -1));
    Tcl_ListObjAppendElement(nullptr, code,
	    Tcl_NewStringObj(Tcl_ErrnoMsg(error), -1));
    return ChannelError(code, Tcl_ObjPrintf("error %s \"%s\": %s", doing,
	    Tcl_GetChannelName(ZovChannelBelow(state)), Tcl_ErrnoMsg(error)));
}

/* The channel error of a failed write below. */
Tcl_Obj *
WriteError(Zov_ChannelState *state, int error)
{
    return PosixError(state, "writing", error);
}

/*
 * TakeMessage --
 *	The failure a codec left in the message interpreter, as a channel
 *	error with its error code (one reference held), or NULL when it left
 *	neither a message nor an error code. (A script's error may have an
 *	empty message and still a code its handlers trap.) Resets the
 *	interpreter.
 */
Tcl_Obj *
TakeMessage(Tcl_Interp *interp)
{
    if (interp == nullptr) {
	return nullptr;
    }
    Tcl_Obj *message = Tcl_GetObjResult(interp);
    int length = 0;
    Tcl_GetStringFromObj(message, &length);
    Tcl_Obj *code = ZovErrorCodeOf(interp);
    if (length == 0 && (code == nullptr
	    || strcmp(Tcl_GetString(code), "NONE") == 0)) {
	if (code != nullptr) {
	    Tcl_DecrRefCount(code);
	}
	Tcl_ResetResult(interp);
	return nullptr;
    }
    Tcl_Obj *error = ChannelError(
	    code != nullptr ? code : Tcl_NewStringObj("NONE", -1), message);
    if (code != nullptr) {
	Tcl_DecrRefCount(code);
    }
    Tcl_ResetResult(interp);
    return error;
}

/*
 * ReportMessage --
 *	Makes the failure a codec left the channel's error, which Tcl hands
 *	to the script instead of the plain text of the error code.
 */
void
ReportMessage(Zov_ChannelState *state, Tcl_Obj *error)
{
    if (error != nullptr) {
	Tcl_SetChannelError(state->self, error);
	Tcl_DecrRefCount(error);
    }
}

/*
 * WriteBelow --
 *	Hands bytes below with Tcl_WriteRaw, looping over short writes.
 *	A non-blocking channel below takes what it can.
 *
 * Results:
 *	0 when every byte went down; EAGAIN when the channel below refused
 *	the rest for now; or the errno of a failed write below. *written
 *	is the count that went down.
 */
/*
 * WriteOnce --
 *	One Tcl_WriteRaw below: 0 with the count taken in *taken, EAGAIN
 *	when the channel below took nothing for now, or the errno of the
 *	failed write.
 */
int
WriteOnce(Tcl_Channel below, const unsigned char *bytes, int count,
	int *taken)
{
    *taken = Tcl_WriteRaw(below, reinterpret_cast<const char *>(bytes), count);
    if (*taken > 0) {
	return 0;
    }
    int error = *taken < 0 ? Tcl_GetErrno() : EAGAIN;
    *taken = 0;
    if (error == EAGAIN || error == EWOULDBLOCK) {
	return EAGAIN;
    }
    return error != 0 ? error : EIO;
}

int
WriteBelow(Zov_ChannelState *state, const unsigned char *bytes, int count,
	int *written)
{
    Tcl_Channel below = ZovChannelBelow(state);
    int error = 0;

    *written = 0;
    while (error == 0 && *written < count) {
	int taken = 0;
	error = WriteOnce(below, bytes + *written, count - *written, &taken);
	*written += taken;
    }
    return error;
}

/*
 * DropQueued --
 *	Drops what outQueue holds after a failure below. While a send hands
 *	the queue down (a script below failed a nested write), its memory
 *	stays: that send takes the queue's front anew and finds it empty.
 */
void
DropQueued(Zov_ChannelState *state)
{
    state->absorbed = 0;
    if (state->sending) {
	ZovBufferSkip(&state->outQueue, ZovBufferSize(&state->outQueue));
    } else {
	ZovBufferRelease(&state->outQueue);
    }
}

/*
 * SendQueued --
 *	Hands what outQueue holds below; what a non-blocking channel below
 *	refuses stays queued, in order.
 *
 * Results:
 *	0 when nothing is queued any more; EAGAIN when some still is; or
 *	the errno of a failed write below.
 */
int
SendQueued(Zov_ChannelState *state)
{
    Zov_ResultBuffer *queue = &state->outQueue;

    if (state->sending) {
	/*
	 * A script the channel below runs while it takes the queue (a
	 * scripted channel's handler) made this call: the send under way
	 * hands down what is queued, this one and what it adds included.
	 */
	return 0;
    }
    /*
     * The queue's front is taken anew after every write below, which may
     * run a script that adds to the queue or empties it. What is queued
     * was encoded before any unstack such a script makes: it goes below.
     */
    Tcl_Channel below = ZovChannelBelow(state);
    int error = 0;
    state->sending = 1;
    while (error == 0 && ZovBufferSize(queue) > 0) {
	int taken = 0;
	error = WriteOnce(below, ZovBufferFront(queue), ZovBufferSize(queue),
		&taken);
	ZovBufferSkip(queue, taken);
    }
    state->sending = 0;
    if (error == 0 && queue->capacity > 2 * kGatherSize && !state->detached) {
	/* A burst made it large: give the memory back. */
	ZovBufferRelease(queue);
    }
    return error;
}

/*
 * SinkToParent --
 *	Write procedure of the writing side: gathers its output in outQueue,
 *	which goes below whenever it holds kGatherSize bytes. A piece of a
 *	buffer's size or more, with nothing queued before it, goes down at
 *	once instead of being copied. A failure keeps the errno of the
 *	channel below for the driver to report.
 */
int
SinkToParent(ClientData writeClientData, unsigned char *bytes, int count,
	Tcl_Interp *)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    int error = 0;

    if (state->writeError != 0 || state->detached) {
	/* Output made after an unstack from below belongs nowhere. */
	return TCL_ERROR;
    }
    state->lastWritten += count;
    if (count >= kDirectWrite && ZovBufferSize(&state->outQueue) == 0
	    && !state->sending) {
	int written = 0;
	state->sending = 1;
	error = WriteBelow(state, bytes, count, &written);
	state->sending = 0;
	bytes += written;
	count -= written;
    }
    if ((error == 0 || error == EAGAIN) && count > 0) {
	if (ZovBufferAppend(&state->outQueue, bytes, count) != TCL_OK) {
	    error = ENOMEM;
	} else if (ZovBufferSize(&state->outQueue) >= kGatherSize) {
	    error = SendQueued(state);
	}
    }
    if (error != 0 && error != EAGAIN) {
	state->writeError = error;
	DropQueued(state);
	return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * The read window (see Zov_ReadWindow).
 */

/*
 * WindowRawPlace --
 *	Where the raw bytes of a read of up to `toRead` bytes go: into the
 *	script's buffer itself, or apart once the codec has shown it makes
 *	bytes of its own. The storage apart starts half a page in
 *	(ZovHalfPageIn): the codec copies the raw bytes into a byte array
 *	that the allocator put near the start of a page.
 */
char *
WindowRawPlace(Zov_ReadWindow *window, char *buf, int toRead)
{
    if (!window->rawApart) {
	return buf;
    }
    if (window->apartSize < toRead) {
	if (window->apart != nullptr) {
	    Tcl_Free(reinterpret_cast<char *>(window->apart));
	}
	window->apart = reinterpret_cast<unsigned char *>(
		Tcl_Alloc(toRead + static_cast<int>(kZovPageSlack)));
	window->apartSize = toRead;
    }
    return reinterpret_cast<char *>(ZovHalfPageIn(window->apart));
}

/* Opens the window of a decoding over the script's buffer. */
void
WindowOpen(Zov_ReadWindow *window, char *buf, int toRead, const char *raw)
{
    window->start = reinterpret_cast<unsigned char *>(buf);
    window->count = 0;
    window->room = toRead;
    window->mode = raw == buf ? ZOV_READ_IN_PLACE : ZOV_READ_COPY;
}

/*
 * ZovSinkToReadBuffer --
 *	Write procedure of the reading side: accepts decoded bytes into the
 *	window or queues them for the script, as the window's mode says.
 */
int
ZovSinkToReadBuffer(ClientData writeClientData, unsigned char *bytes,
	int count, Tcl_Interp *interp)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    Zov_ReadWindow *window = &state->window;

    if (window->mode == ZOV_READ_IN_PLACE) {
	unsigned char *at = window->start + window->count;
	if (bytes == at && count <= window->room) {
	    window->count += count;
	    window->room -= count;
	    return TCL_OK;
	}
	/* The codec makes bytes of its own: keep raw bytes apart. */
	window->rawApart = 1;
	window->mode = ZOV_READ_QUEUE;
    } else if (window->mode == ZOV_READ_COPY) {
	int fit = count < window->room ? count : window->room;
	memcpy(window->start + window->count, bytes, fit);
	window->count += fit;
	window->room -= fit;
	bytes += fit;
	count -= fit;
	if (count == 0) {
	    return TCL_OK;
	}
	window->mode = ZOV_READ_QUEUE;
    } else if (window->mode == ZOV_READ_DISCARD) {
	return TCL_ERROR;
    }
    if (state->detached) {
	/* A script below removed the layer: nothing is queued any more. */
	return TCL_ERROR;
    }
    if (ZovBufferAppend(&state->readBuffer, bytes, count) != TCL_OK) {
	return ZovNoMemory(interp, static_cast<size_t>(
		ZovBufferSize(&state->readBuffer)) + count);
    }
    state->seekState.upBufEnd += count;
    return TCL_OK;
}

/*
 * WindowClose --
 *	Ends the window of a decoding and returns the count that stays
 *	delivered. When the decoding failed, what it delivered is queued
 *	again instead, ahead of the rest, for a later read.
 */
int
WindowClose(Zov_ChannelState *state, bool failed)
{
    Zov_ReadWindow *window = &state->window;
    int delivered = window->count;

    if (failed) {
	if (delivered > 0 && !state->detached
		&& ZovBufferPrepend(&state->readBuffer, window->start,
			delivered) == TCL_OK) {
	    state->seekState.upBufEnd += delivered;
	}
	delivered = 0;
    }
    window->mode = ZOV_READ_IDLE;
    window->start = nullptr;
    window->count = 0;
    window->room = 0;
    return delivered;
}

/*
 * LimitRawReads --
 *	Sizes the next read below from what the codec made of the last one.
 *	A codec that shrank its input records by how much (kMaxShrunkRead).
 *	A codec whose output is many times its input (zeros inflated) would
 *	make a queue of megabytes out of one read below, which the reads
 *	after it copy out of memory that no cache holds. The next read below
 *	then asks for only as many bytes as make about kDecodedPerRead, and
 *	at least kMinRawRead: what is queued stays small and close at hand.
 *	A staged codec's reads are sized from its last expansion for a run
 *	of kStagedRun, whether it expanded much or not at all.
 */
void
LimitRawReads(Zov_ReadWindow *window, int raw, int decoded)
{
    if (decoded > 0) {
	window->rawPerDecoded = decoded < raw
		? static_cast<int>(256LL * raw / decoded) : 0;
    }
    if (window->staged) {
	long long limit = decoded > 0
		? static_cast<long long>(raw) * kStagedRun / decoded
		: 2LL * raw;
	window->rawLimit = limit < kMinRawRead ? kMinRawRead
		: limit > kMaxStagedRead ? kMaxStagedRead
		: static_cast<int>(limit);
	return;
    }
    if (decoded <= kDecodedPerRead) {
	window->rawLimit = 0;
	return;
    }
    long long limit = static_cast<long long>(raw) * kDecodedPerRead / decoded;
    window->rawLimit = limit > kMinRawRead ? static_cast<int>(limit)
	    : kMinRawRead;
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
	state->timer = Tcl_CreateTimerHandler(
		state->timerPrompt ? 0 : kEventDelayMs, EventTimer, state);
    }
}

void
ArmFlushTimer(Zov_ChannelState *state)
{
    if (ZovBufferSize(&state->outQueue) > 0 && state->flushTimer == nullptr) {
	state->flushTimer = Tcl_CreateTimerHandler(kEventDelayMs,
		FlushTimer, state);
    }
}

/*
 * FlushTimer --
 *	Keeps sending queued output while the channel below refuses it.
 *	A write error is kept for the next output call or close to report.
 */
void
FlushTimer(ClientData clientData)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(clientData);

    state->flushTimer = nullptr;
    Zov_ChannelHold hold;
    ZovChannelHold(&hold, state, state->self);
    int error = SendQueued(state);
    if (!ZovChannelLetGo(&hold)) {
	return;
    }
    if (error == EAGAIN) {
	ArmFlushTimer(state);
    } else if (error != 0) {
	state->writeError = error;
	DropQueued(state);
    }
}

/*
 * SetModeBelow --
 *	Sets the blocking mode of every layer below through its own block
 *	mode procedure, so that queued output can be waited for without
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
    Zov_ChannelHold hold;

    state->timer = nullptr;
    ZovChannelHold(&hold, state, state->self);
    Tcl_WideInt position = state->seekState.up;
    int waiting = ZovBufferSize(&state->readBuffer);
    Tcl_NotifyChannel(state->self, TCL_READABLE);
    bool taken = state->seekState.up != position
	    || ZovBufferSize(&state->readBuffer) != waiting;
    if (!ZovChannelLetGo(&hold)) {
	return;
    }
    /*
     * A handler that took bytes gets the next event at once, as Tcl
     * gives one for input waiting in its own buffers: a background copy
     * takes one buffer per event, and the channel below, read empty
     * ahead, raises none. One that took nothing waits the delay.
     */
    state->timerPrompt = taken;
    if (taken && state->timer != nullptr) {
	KillTimer(state);
	ArmTimer(state);
    }
}

/*
 * FeedReadingSide --
 *	Decodes raw bytes read from below and keeps the read-ahead count in
 *	step. Returns the codec's status; a failure's message is in the
 *	message interpreter.
 */
int
FeedReadingSide(Zov_ChannelState *state, char *raw, int count)
{
    int status = ZovFeedCodec(state->inProcs, state->inControl,
	    reinterpret_cast<unsigned char *>(raw), count, MessageInterp(),
	    state->clientData);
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
 *
 * Results:
 *	The flush's status; a failure is kept in readError for the first
 *	read that has nothing else to deliver.
 */
int
FlushReadingSide(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;
    Tcl_WideInt before = seek->upBufEnd;
    Tcl_Interp *messages = MessageInterp();

    state->readFlushed = 1;
    state->endShown = 0;
    state->window.mode = ZOV_READ_QUEUE;
    int status = state->inProcs->flushProc(state->inControl, messages,
	    state->clientData);
    state->window.mode = ZOV_READ_IDLE;
    if (state->detached) {
	return TCL_ERROR;
    }
    if (status != TCL_OK) {
	if (state->readError != nullptr) {
	    Tcl_DecrRefCount(state->readError);
	}
	state->readError = TakeMessage(messages);
	state->readFailed = kReadFailed;
    } else if (messages != nullptr) {
	/* A codec may explain a flush that still succeeds: not kept. */
	Tcl_ResetResult(messages);
    }
    if (seek->seekable && seek->ratio.downBytes > 1 && seek->downAhead > 0
	    && seek->upBufEnd > before) {
	seek->downAhead -= seek->ratio.downBytes;
    }
    return status;
}

void
FreeState(Zov_ChannelState *state)
{
    if (state->window.apart != nullptr) {
	Tcl_Free(reinterpret_cast<char *>(state->window.apart));
    }
    Tcl_Free(reinterpret_cast<char *>(state));
}

Tcl_IdleProc CloseWhenIdle;
Tcl_ExitProc CloseAtThreadExit;

/*
 * Finish a close that a script made from inside a driver procedure: when
 * idle, or when the thread ends first (a script that never enters the
 * event loop, a thread released): Tcl's own clean-up at exit would close
 * only the top layer of a channel still referenced, and the layers below
 * would never write their ends.
 */
void
CloseLater(Tcl_Channel bottom)
{
    Tcl_DoWhenIdle(CloseWhenIdle, bottom);
    Tcl_CreateThreadExitHandler(CloseAtThreadExit, bottom);
}

void
CloseWhenIdle(ClientData clientData)
{
    Tcl_DeleteThreadExitHandler(CloseAtThreadExit, clientData);
    Tcl_UnregisterChannel(nullptr, static_cast<Tcl_Channel>(clientData));
}

void
CloseAtThreadExit(ClientData clientData)
{
    Tcl_CancelIdleCall(CloseWhenIdle, clientData);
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
 * FinishDiscard --
 *	Deletes whichever sides were created and frees the state record.
 */
void
FinishDiscard(Zov_ChannelState *state)
{
    if (state->outProcs != nullptr && state->outControl != nullptr) {
	state->outProcs->deleteProc(state->outControl, state->clientData);
	state->outControl = nullptr;
    }
    if (state->inProcs != nullptr && state->inControl != nullptr) {
	state->inProcs->deleteProc(state->inControl, state->clientData);
	state->inControl = nullptr;
    }
    ZovBufferRelease(&state->readBuffer);
    ZovBufferRelease(&state->outQueue);
    if (state->readError != nullptr) {
	Tcl_DecrRefCount(state->readError);
	state->readError = nullptr;
    }
    state->readFailed = 0;
    FreeState(state);
}

/*
 * DiscardState --
 *	Detaches the state. A driver procedure that holds it may be inside
 *	a codec's call, or handing the queue below, when a script there
 *	closes or unstacks the channel: the codecs and the buffers then
 *	stay until the last hold ends, and the procedure returns at once.
 */
void
DiscardState(Zov_ChannelState *state)
{
    state->detached = 1;
    if (state->holds == 0) {
	FinishDiscard(state);
    }
}

} // namespace


/*
 * ZovErrorCodeOf --
 *	The error code of the interpreter's failure, with a reference held
 *	for the caller, or NULL when it has none.
 */
Tcl_Obj *
ZovErrorCodeOf(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_Obj *code = nullptr;

    Tcl_IncrRefCount(options);
    Tcl_IncrRefCount(key);
    Tcl_DictObjGet(nullptr, options, key, &code);
    if (code != nullptr) {
	Tcl_IncrRefCount(code);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return code;
}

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
    state->holds++;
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
	/* The last owner closed it meanwhile: finish that later. */
	CloseLater(hold->bottom);
    } else {
	Tcl_UnregisterChannel(nullptr, hold->bottom);
    }
    Zov_ChannelState *state = hold->state;
    int attached = !state->detached;
    if (--state->holds == 0 && state->detached) {
	FinishDiscard(state);
    }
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
    std::call_once(exitWatched, [] {
	Tcl_CreateExitHandler(NoteProcessExit, nullptr);
    });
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
    state->scriptFree = entry->readsOnly;
    state->mode = Tcl_GetChannelMode(attach);
    ZovBufferInit(&state->readBuffer);
    ZovBufferInit(&state->outQueue);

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
	ZovError(interp, {"CHANNEL", "UNKNOWN", Tcl_GetString(name)},
		{"can not find channel named \"", Tcl_GetString(name), "\""});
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
 *	itself, top down. Output a non-blocking channel below refused is
 *	handed down now when the stack turns blocking, waiting for it; a
 *	failure is reported by the next output or close.
 */
int
ZovDriverBlockMode(ClientData instanceData, int mode)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);

    if (mode == TCL_MODE_NONBLOCKING) {
	state->flags |= kChannelNonblocking;
	return 0;
    }
    if (ZovBufferSize(&state->outQueue) > 0 && state->writeError == 0) {
	Zov_ChannelHold hold;
	ZovChannelHold(&hold, state, state->self);
	int error = ZovSendAllQueued(state);
	if (!ZovChannelLetGo(&hold)) {
	    return 0;
	}
	if (error != 0) {
	    state->writeError = error;
	    DropQueued(state);
	}
    }
    state->flags &= ~kChannelNonblocking;
    return 0;
}

/*
 * ZovSendAllQueued --
 *	Hands every byte outQueue holds below, setting the layers below
 *	blocking for as long as it takes when the stack is not.
 *
 * Results:
 *	0, or the errno of a failed write below (EAGAIN from a channel that
 *	refuses bytes even when blocking).
 */
int
ZovSendAllQueued(Zov_ChannelState *state)
{
    if (state->flushTimer != nullptr) {
	Tcl_DeleteTimerHandler(state->flushTimer);
	state->flushTimer = nullptr;
    }
    if (ZovBufferSize(&state->outQueue) == 0) {
	return 0;
    }
    bool nonBlocking = (state->flags & kChannelNonblocking) != 0;
    if (nonBlocking) {
	SetModeBelow(state, TCL_MODE_BLOCKING);
    }
    int error = SendQueued(state);
    if (nonBlocking) {
	SetModeBelow(state, TCL_MODE_NONBLOCKING);
    }
    if (error == EAGAIN) {
	ArmFlushTimer(state);
    }
    return error;
}

/*
 * ZovDriverClose --
 *	Detaches the transformation, on close and on unstack.
 *
 * Results:
 *	0, or the errno of the channel below when what the writing side
 *	still held could not be written down, or EINVAL when its flush
 *	failed. The codec's message becomes the interpreter's channel
 *	error, which Tcl reports as the error of close or unstack.
 *
 * Side effects:
 *	The writing side's remaining output goes down; undelivered decoded
 *	input is discarded; the timer, both codecs, the state and the
 *	state's reference to the channel type are released.
 */
int
ZovDriverClose(ClientData instanceData, Tcl_Interp *interp)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    int result = 0;

    if (state->closing) {
	/* A script the close runs removed the layer again: the running
	 * close finishes it. */
	return 0;
    }
    /*
     * The writing side's flush may run a script that closes the channel:
     * the hold keeps the channel below alive until this close is done.
     */
    Zov_ChannelHold hold;
    ZovChannelHold(&hold, state, state->self);
    state->closing = 1;
    KillTimer(state);
    if (state->outProcs != nullptr) {
	/* Everything goes down now, waiting for the channel below. */
	Tcl_Interp *messages = MessageInterp();
	Tcl_Obj *error = nullptr;
	bool nonBlocking = (state->flags & kChannelNonblocking) != 0;
	/*
	 * At the process's exit nothing may wait for a reader (it may be
	 * this process): what the channel below refuses then is dropped,
	 * as Tcl drops its own output waiting.
	 */
	bool waitBelow = nonBlocking && !processExiting;
	if (waitBelow) {
	    SetModeBelow(state, TCL_MODE_BLOCKING);
	}
	result = state->writeError;
	state->writeError = 0;
	if (result == 0) {
	    result = SendQueued(state);
	}
	if (result == 0 && state->outProcs->flushProc(state->outControl,
		messages, state->clientData) != TCL_OK) {
	    result = state->writeError != 0 ? state->writeError : EINVAL;
	    if (state->writeError == 0) {
		error = TakeMessage(messages);
	    }
	    if (error == nullptr && state->writeError == 0) {
		/* A codec that reports into an interpreter of its own. */
		error = TakeMessage(interp);
	    }
	}
	if (result == 0) {
	    result = SendQueued(state);
	}
	if (waitBelow) {
	    SetModeBelow(state, TCL_MODE_NONBLOCKING);
	}
	if (messages != nullptr) {
	    Tcl_ResetResult(messages);
	}
	/*
	 * Tcl drops the status of every layer's close but the bottom
	 * one's: the interpreter's channel error makes the close fail.
	 */
	if (result != 0 && error == nullptr) {
	    /*
	     * A message the channel below or a codec left for the script
	     * (Tcl's close has moved it to the interpreter by now).
	     */
	    if (interp != nullptr) {
		Tcl_GetChannelErrorInterp(interp, &error);
	    }
	    if (error == nullptr) {
		Tcl_GetChannelError(state->self, &error);
	    }
	    if (error == nullptr) {
		error = WriteError(state, result);
	    }
	}
	if (error != nullptr) {
	    if (interp != nullptr) {
		Tcl_SetChannelErrorInterp(interp, error);
	    }
	    Tcl_DecrRefCount(error);
	}
    }
    if (state->flushTimer != nullptr) {
	Tcl_DeleteTimerHandler(state->flushTimer);
	state->flushTimer = nullptr;
    }
    if (state->readFailed && result == 0) {
	/*
	 * The script has not seen the reading side's failure yet (a codec
	 * may fail without a message: Tcl's own words for it then).
	 */
	result = EINVAL;
	if (interp != nullptr) {
	    Tcl_Obj *error = state->readError != nullptr ? state->readError
		    : PosixError(state, "reading", EINVAL);
	    if (error != state->readError) {
		/* Dropped with the state, as readError is. */
		state->readError = error;
	    }
	    Tcl_SetChannelErrorInterp(interp, error);
	}
    }
    if (state->inProcs != nullptr && !state->readFlushed) {
	state->readFlushed = 1;
	state->window.mode = ZOV_READ_DISCARD;
	state->inProcs->flushProc(state->inControl, nullptr,
		state->clientData);
    }
    Tcl_ChannelType *type = state->channelType;
    DiscardState(state);
    ZovChannelTypeRelease(type);
    ZovChannelLetGo(&hold);
    return result;
}

int
ZovChannelReadFailed(Tcl_Channel chan)
{
    for (Tcl_Channel layer = chan; layer != nullptr;
	    layer = Tcl_GetStackedChannel(layer)) {
	if (ZovIsTransformationType(Tcl_GetChannelType(layer))
		&& static_cast<Zov_ChannelState *>(
		    Tcl_GetChannelInstanceData(layer))->readFailed != 0) {
	    return 1;
	}
    }
    return 0;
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
	int *errorCodePtr, Zov_ChannelHold *hold);
} // namespace

int
ZovDriverInput(ClientData instanceData, char *buf, int toRead,
	int *errorCodePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);
    Zov_ChannelHold hold = {};

    int got = DriverInput(state, buf, toRead, errorCodePtr, &hold);
    if (hold.state != nullptr) {
	ZovChannelLetGo(&hold);
    }
    return got;
}

namespace {

/*
 * DropSkipped --
 *	A seek to a position inside the read buffer leaves the bytes before
 *	it there: drops them now.
 */
void
DropSkipped(Zov_ChannelState *state)
{
    Zov_SeekState *seek = &state->seekState;

    if (seek->up > seek->upBufStart) {
	Tcl_WideInt skip = seek->up - seek->upBufStart;
	if (skip >= ZovBufferSize(&state->readBuffer)) {
	    ZovReadBufferDrop(state);
	} else {
	    ZovBufferSkip(&state->readBuffer, static_cast<int>(skip));
	    seek->upBufStart = seek->up;
	}
    }
}

/*
 * ReportReadError --
 *	A read with nothing left to deliver after the reading side's flush
 *	failed: the first ends as at end of file, the next fails, once,
 *	with EINVAL and the codec's message as the channel's error.
 */
int
ReportReadError(Zov_ChannelState *state, int *errorCodePtr)
{
    if (state->readFailed == kReadFailed) {
	state->readFailed = kReadFailedEof;
	return 0;
    }
    state->readFailed = 0;
    ReportMessage(state, state->readError);
    state->readError = nullptr;
    *errorCodePtr = EINVAL;
    return -1;
}

/*
 * TakeQueued --
 *	Delivers decoded bytes that wait in readBuffer, after those a seek
 *	skipped. Returns the count.
 */
int
TakeQueued(Zov_ChannelState *state, char *buf, int toRead)
{
    Zov_SeekState *seek = &state->seekState;

    DropSkipped(state);
    int taken = ZovBufferTake(&state->readBuffer,
	    reinterpret_cast<unsigned char *>(buf), toRead);
    seek->up += taken;
    seek->upBufStart += taken;
    return taken;
}

/*
 * DriverInput --
 *	Delivers decoded bytes: those waiting, then what the codec makes of
 *	what it holds or of a read below. The hold (Zov_ChannelHold) is
 *	taken in `hold` before the first step that may run a script: a
 *	codec's call when the codec may, a read below always (the channel
 *	below may be a script's). Bytes waiting need neither: most reads.
 */
int
DriverInput(Zov_ChannelState *state, char *buf, int toRead,
	int *errorCodePtr, Zov_ChannelHold *hold)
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
    if (state->window.mode != ZOV_READ_IDLE) {
	*errorCodePtr = EBUSY;
	return -1;
    }
    while (toRead > 0) {
	int taken = TakeQueued(state, buf, toRead);
	buf += taken;
	got += taken;
	toRead -= taken;
	if (toRead == 0 || got > 0) {
	    return got;
	}
	if (state->readFailed) {
	    return ReportReadError(state, errorCodePtr);
	}
	/*
	 * Once the reading side was flushed at end of file below, the
	 * stream has ended, as for Tcl's own transformations: what comes
	 * below later (a terminal's next line) is not decoded, and every
	 * read reports the end, until a seek starts the stream again.
	 * A layer below that failed at its end gave that end first, which
	 * ended this one's input too: the end goes up once as well, so that
	 * the read under way keeps the bytes it gathered, and the failure
	 * below comes up with the next read.
	 */
	if (state->readFlushed && !state->codecHolds
		&& (!state->endShown || !ZovChannelReadFailed(below))) {
	    state->endShown = 1;
	    return got;
	}

	if (hold->state == nullptr
		&& (!state->scriptFree || !state->codecHolds)) {
	    ZovChannelHold(hold, state, state->self);
	}
	char *raw = nullptr;
	int n = 0;
	if (state->codecHolds) {
	    /* The codec goes on with what it holds before more is read. */
	    state->codecHolds = 0;
	} else {
	    /*
	     * A reading side that sets limits of its own (a script) costs
	     * much more per call than per byte: without a limit now, and
	     * with raw bytes read apart anyway, it is given kDecodedPerRead
	     * at a time. A limit bounds the raw read only: the window stays
	     * the script's whole buffer.
	     */
	    int rawWanted = toRead;
	    int limit = -1;
	    if (state->inProcs->maxReadProc != nullptr) {
		limit = state->inProcs->maxReadProc(state->inControl,
			state->clientData);
		if (state->detached) {
		    /* Its script unstacked the channel: not an end. */
		    *errorCodePtr = EINVAL;
		    return -1;
		}
		if (limit >= 0 && limit < rawWanted) {
		    rawWanted = limit;
		}
		if (rawWanted <= 0) {
		    return got;
		}
		if (limit < 0 && state->window.rawApart
			&& rawWanted < kDecodedPerRead) {
		    rawWanted = kDecodedPerRead;
		}
	    }
	    if (state->window.staged && state->window.rawApart) {
		/* Sized for a staged run, within the codec's own limit. */
		int staged = state->window.rawLimit > 0
			? state->window.rawLimit : rawWanted;
		if (limit >= 0 && limit < staged) {
		    staged = limit;
		}
		rawWanted = staged > 0 ? staged : rawWanted;
	    } else if (state->window.rawLimit > 0
		    && state->window.rawLimit < rawWanted) {
		rawWanted = state->window.rawLimit;
	    } else if (state->inProcs->maxReadProc == nullptr
		    && state->window.rawApart
		    && state->window.rawPerDecoded > 0) {
		long long shrunk = static_cast<long long>(toRead)
			* state->window.rawPerDecoded * 15 / (16 * 256);
		if (shrunk > kMaxShrunkRead) {
		    shrunk = kMaxShrunkRead;
		}
		if (shrunk > rawWanted) {
		    rawWanted = static_cast<int>(shrunk);
		}
	    }

	    /* Nothing is queued: decoded bytes may go straight to the
	     * script. */
	    raw = WindowRawPlace(&state->window, buf, rawWanted);
	    n = Tcl_ReadRaw(below, raw, rawWanted);
	    if (state->detached) {
		/* A script below closed or unstacked the channel. */
		*errorCodePtr = EINVAL;
		return -1;
	    }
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
		    state->endShown = 1;
		    return got;
		}
		FlushReadingSide(state);
		if (state->detached) {
		    return got;
		}
		if (ZovBufferSize(&state->readBuffer) == 0) {
		    if (state->readFailed) {
			return ReportReadError(state, errorCodePtr);
		    }
		    state->endShown = 1;
		    return got;
		}
		continue;
	    }
	}
	WindowOpen(&state->window, buf, toRead, raw);
	int queued = ZovBufferSize(&state->readBuffer);
	int status = FeedReadingSide(state, raw, n);
	queued = ZovBufferSize(&state->readBuffer) - queued;
	int delivered = WindowClose(state, status != TCL_OK);
	if (n > 0) {
	    LimitRawReads(&state->window, n, delivered + queued);
	}
	if (status != TCL_OK) {
	    ReportMessage(state, TakeMessage(MessageInterp()));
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
    bool closing = !hold.wasOpen;
    if (ZovChannelLetGo(&hold) && written < 0 && closing
	    && *errorCodePtr != EAGAIN && *errorCodePtr != EWOULDBLOCK) {
	/*
	 * Tcl's close drops a failed flush of every layer but the bottom
	 * one: the close procedure reports it instead (its message stays
	 * the channel's error until then). A channel below that refuses
	 * bytes for now has not failed: Tcl keeps them and flushes them in
	 * the background before it closes.
	 */
	state->writeError = *errorCodePtr;
	*errorCodePtr = 0;
	written = toWrite;
    }
    return written;
}

namespace {

/*
 * TakenForWriting --
 *	Counts bytes written as taken: the script's position moves past
 *	them, and nothing read ahead is left. Returns the count.
 */
int
TakenForWriting(Zov_SeekState *seek, int count)
{
    seek->up += count;
    seek->upBufStart = seek->up;
    seek->upBufEnd = seek->up;
    return count;
}

int
DriverOutput(Zov_ChannelState *state, const char *buf, int toWrite,
	int *errorCodePtr)
{
    Zov_SeekState *seek = &state->seekState;

    if (state->writeError != 0) {
	/* A failure of an earlier background send. */
	*errorCodePtr = state->writeError;
	state->writeError = 0;
	state->absorbed = 0;
	return -1;
    }
    if (state->seekError != 0) {
	/* The position this write was meant for could not be reached. */
	*errorCodePtr = state->seekError;
	state->seekError = 0;
	return -1;
    }
    if (state->absorbed > 0) {
	/*
	 * Tcl offers again the bytes whose encoding the channel below
	 * refused for now: they are taken once that is all below.
	 */
	int error = SendQueued(state);
	if (error != 0) {
	    if (error != EAGAIN) {
		DropQueued(state);
	    }
	    *errorCodePtr = error;
	    return -1;
	}
	int taken = state->absorbed < toWrite ? state->absorbed : toWrite;
	state->absorbed -= taken;
	return TakenForWriting(seek, taken);
    }
    if (ZovBufferSize(&state->outQueue) > 0) {
	/* Nothing new is taken while the channel below refuses more. */
	int error = SendQueued(state);
	if (error != 0) {
	    *errorCodePtr = error;
	    return -1;
	}
    }
    int error = ZovSeekResync(state);
    if (state->detached) {
	*errorCodePtr = EINVAL;
	return -1;
    }
    if (error != 0) {
	*errorCodePtr = error;
	return -1;
    }

    state->lastWritten = 0;
    Tcl_Interp *messages = MessageInterp();
    int status = ZovFeedCodec(state->outProcs, state->outControl,
	    reinterpret_cast<unsigned char *>(const_cast<char *>(buf)), toWrite,
	    messages, state->clientData);
    if (state->detached) {
	*errorCodePtr = EINVAL;
	return -1;
    }
    seek->down += state->lastWritten;
    state->lastWritten = 0;
    if (status == TCL_OK) {
	/* What was gathered goes down before the call returns. */
	error = SendQueued(state);
	if (error == EAGAIN) {
	    /*
	     * The channel below takes no more for now: Tcl keeps these
	     * bytes as not yet written, and so knows that output waits (a
	     * close then finishes in the background, a flush does not
	     * block). It offers them again, and they are taken once their
	     * encoding is below.
	     */
	    state->absorbed = toWrite;
	    *errorCodePtr = EAGAIN;
	    return -1;
	}
	if (error != 0) {
	    state->writeError = error;
	    DropQueued(state);
	    status = TCL_ERROR;
	}
    }
    if (status != TCL_OK) {
	if (state->writeError != 0) {
	    *errorCodePtr = state->writeError;
	    state->writeError = 0;
	    if (messages != nullptr) {
		Tcl_ResetResult(messages);
	    }
	} else {
	    ReportMessage(state, TakeMessage(messages));
	    *errorCodePtr = EINVAL;
	}
	return -1;
    }
    ArmFlushTimer(state);
    return TakenForWriting(seek, toWrite);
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
    if ((mask & TCL_READABLE) && (ZovBufferSize(&state->readBuffer) > 0
	    || state->readFailed || state->codecHolds)) {
	ArmTimer(state);
    } else {
	KillTimer(state);
    }
}

/*
 * ZovEventHandler --
 *	Sees every event of the channel below on its way up. A real readable
 *	event makes the timer unnecessary; the watch procedure re-arms it if
 *	decoded bytes still wait after the script's handlers ran. Any other
 *	event says nothing of them: a writable channel has one on every pass
 *	of the event loop, which would otherwise put the timer off for good.
 */
int
ZovEventHandler(ClientData instanceData, int interestMask)
{
    if (interestMask & TCL_READABLE) {
	KillTimer(static_cast<Zov_ChannelState *>(instanceData));
    }
    return interestMask;
}

int
ZovDriverGetHandle(ClientData instanceData, int direction,
	ClientData *handlePtr)
{
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(instanceData);

    return Tcl_GetChannelHandle(ZovChannelBelow(state), direction, handlePtr);
}


/*
 * ZovChannelSinkRoom --
 *	Where a codec of the reading side may build decoded bytes itself:
 *	the rest of the script's buffer while the window copies into it and
 *	is large (not tiny for a codec with a window of its own), else room
 *	for a staged run at the end of readBuffer (the window then queues).
 *	While the raw bytes lie in the window (the first read), decoded
 *	bytes would overwrite them: that run is staged too, instead of being
 *	built in the codec's own buffer and copied. Nothing while no
 *	decoding runs.
 */
unsigned char *
ZovChannelSinkRoom(Zov_WriteProc *proc, ClientData writeClientData, int *room,
	int ownWindow)
{
    *room = 0;
    if (proc != ZovSinkToReadBuffer) {
	return nullptr;
    }
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    Zov_ReadWindow *window = &state->window;

    if (window->mode == ZOV_READ_IDLE || window->mode == ZOV_READ_DISCARD
	    || state->detached) {
	return nullptr;
    }
    if (window->mode == ZOV_READ_IN_PLACE) {
	/* A codec that asks for room makes bytes of its own: its raw
	 * bytes go apart from now on. Reads below stay sized as for a
	 * codec that wrote its first run. */
	window->rawApart = 1;
    } else if (window->mode == ZOV_READ_COPY
	    && window->room >= (ownWindow ? kOwnWindowMin : kStageBelow)) {
	/* Below kStageBelow the rest waits in the codec's own window:
	 * reads below are sized as usual. */
	window->staged = window->room >= kStageBelow;
	*room = window->room;
	return window->start + window->count;
    } else {
	/* A small window: the run is staged in readBuffer, after it. */
	window->staged = 1;
    }
    window->mode = ZOV_READ_QUEUE;
    return ZovBufferReserve(&state->readBuffer, kStagedRun, room);
}

/*
 * ZovSinkBacklog --
 *	A reading side whose queue holds a staged run, or whose script's
 *	buffer is full, lets its codec stop: the codec is run again once the
 *	script has taken what waits.
 */
int
ZovSinkBacklog(Zov_WriteProc *proc, ClientData writeClientData)
{
    if (proc != ZovSinkToReadBuffer) {
	return 0;
    }
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    Zov_ReadWindow *window = &state->window;

    bool full = window->mode == ZOV_READ_COPY && window->room == 0;
    bool queued = ZovBufferSize(&state->readBuffer) >= kStagedRun
	    && (window->mode == ZOV_READ_COPY
		|| window->mode == ZOV_READ_QUEUE);
    if (state->readFlushed || !(full || queued)) {
	return 0;
    }
    state->codecHolds = 1;
    return 1;
}

/*
 * ZovChannelSinkCommit --
 *	Takes `count` bytes a codec built where ZovChannelSinkRoom said, as
 *	its write procedure would have taken them.
 */
void
ZovChannelSinkCommit(Zov_WriteProc *proc, ClientData writeClientData,
	int count)
{
    if (proc != ZovSinkToReadBuffer || count <= 0) {
	return;
    }
    Zov_ChannelState *state = static_cast<Zov_ChannelState *>(writeClientData);
    Zov_ReadWindow *window = &state->window;

    if (window->mode == ZOV_READ_COPY && window->room > 0) {
	window->count += count;
	window->room -= count;
	return;
    }
    state->readBuffer.length += count;
    state->seekState.upBufEnd += count;
}
