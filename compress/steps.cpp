/*
 * steps.cpp --
 *
 *	The engine of the compressors whose library works in steps over
 *	buffers the caller owns (zstd, xz). The input is offered in place;
 *	each step fills the output buffer, each filled (or last) buffer goes
 *	to the write procedure. Finishing repeats steps until the library
 *	says the data is complete. Input after an encoder's end is dropped:
 *	there is nothing left to add it to.
 */

#include "compress.h"

#include <cstring>

namespace {

struct StepState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    const ZovStepDirection *direction;
    void *context;
    int ended;
    const char *failure;	/* the library's text once it failed, else null */
    ZovPacing pacing;		/* decoder: pacing of attached reads */
    unsigned char *buffer;
    /*
     * A decoder that stopped because its reader had a run of output
     * waiting (ZovSinkBacklog) keeps the input it has not given to the
     * library, and goes on when run next, with or without more.
     */
    int stopped;
    Zov_ResultBuffer held;
};

StepState *
State(ClientData control)
{
    return static_cast<StepState *>(control);
}

int
StepError(const StepState *state, Tcl_Interp *interp, const char *context,
	const char *text)
{
    ZovCompressError(interp, state->direction->library, context, text);
    return TCL_ERROR;
}

/*
 * Steps over the input until it is used up and the buffer is no longer
 * filled, or, finishing, until the library reports the end. A decoder
 * not finishing stops early when its reader has a run of output waiting:
 * *left is then the count of input bytes not given to the library, at
 * the end of the input, and `stopped` is set.
 *
 * Results:
 *	TCL_OK, the write procedure's failure, or TCL_ERROR for an error of
 *	the library (and for a library that stops making progress).
 */
int
Pump(StepState *state, const unsigned char *bytes, size_t count, bool finish,
	const char *context, Tcl_Interp *interp, size_t *left = nullptr)
{
    ZovStepBuffers buffers;

    /* A library that failed is not stepped again (liblzma would call
     * that a misuse): every later call fails with the first reason. */
    if (state->failure != nullptr) {
	return StepError(state, interp, context, state->failure);
    }
    buffers.in = bytes;
    buffers.inLeft = count;
    for (;;) {
	size_t before = buffers.inLeft;
	ZovOutputSpace output = state->direction->decodes
		? ZovOutputPlace(state->writeProc, state->writeClientData,
			state->buffer, state->direction->ownWindow)
		: ZovOutputSpace{state->buffer, kCompressBuffer, false};
	buffers.out = output.at;
	buffers.outLeft = static_cast<size_t>(output.size);
	const char *text = "?";
	int step = state->direction->step(state->context, finish, &buffers,
		&text);
	if (step == kStepError) {
	    state->failure = text;
	    return StepError(state, interp, context, text);
	}
	int produced = output.size - static_cast<int>(buffers.outLeft);
	state->pacing.produced += produced;
	int status = ZovOutputDone(output, state->writeProc,
		state->writeClientData, produced, interp);
	if (status != TCL_OK) {
	    return status;
	}
	if (step == kStepEnd) {
	    state->ended = 1;
	    return TCL_OK;
	}
	bool more = produced == output.size;
	if (left != nullptr && (more || buffers.inLeft > 0)
		&& ZovSinkBacklog(state->writeProc, state->writeClientData)) {
	    state->stopped = 1;
	    *left = buffers.inLeft;
	    return TCL_OK;
	}
	if (more) {
	    continue;
	}
	if (buffers.inLeft == 0 && !finish) {
	    return TCL_OK;
	}
	if (produced == 0 && buffers.inLeft == before) {
	    return StepError(state, interp, context,
		    "no progress was possible");
	}
    }
}

} // namespace

ClientData
ZovStepCreate(const ZovStepDirection &direction, ClientData writeClientData,
	Zov_WriteProc *writeProc, ClientData block, Tcl_Interp *interp)
{
    const char *text = "?";
    void *context = direction.create(
	    static_cast<const ZovCompressOptions *>(block), &text);
    if (context == nullptr) {
	ZovCompressError(interp, direction.library, direction.initContext,
		text);
	return nullptr;
    }
    StepState *state = reinterpret_cast<StepState *>(
	    Tcl_Alloc(sizeof(StepState)));
    memset(state, 0, sizeof(StepState));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->direction = &direction;
    state->context = context;
    state->pacing.limit = kPaceFirst;
    state->buffer = reinterpret_cast<unsigned char *>(
	    Tcl_Alloc(kCompressBuffer));
    ZovBufferInit(&state->held);
    return state;
}

void
ZovStepDelete(ClientData control, ClientData)
{
    StepState *state = State(control);

    state->direction->destroy(state->context);
    ZovBufferRelease(&state->held);
    Tcl_Free(reinterpret_cast<char *>(state->buffer));
    Tcl_Free(reinterpret_cast<char *>(state));
}

/*
 * A decoder that stopped goes on from the input it kept, with any new
 * input after it; the input it does not get to this time is kept.
 */
int
ZovStepRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    StepState *state = State(control);

    if (state->ended || (count <= 0 && !state->stopped)) {
	return TCL_OK;
    }
    if (!state->direction->decodes) {
	return Pump(state, bytes, static_cast<size_t>(count), false,
		state->direction->runContext, interp);
    }
    return ZovDecodeWithHeld(&state->held, bytes, count, interp,
	    [state, interp](const unsigned char *in, int length, int *left) {
		size_t rest = 0;
		state->stopped = 0;
		int status = Pump(state, in, static_cast<size_t>(length),
			false, state->direction->runContext, interp, &rest);
		*left = static_cast<int>(rest);
		return status;
	    });
}

int
ZovStepByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData cd)
{
    return ZovConvertByteAsRun<ZovStepRun>(control, character, interp, cd);
}

/* The decoder paces its reads by how far the last run expanded. */
int
ZovStepPacedRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData cd)
{
    return ZovPacedRun<StepState, ZovStepRun>(control, bytes, count, interp,
	    cd);
}

int
ZovStepPacedByte(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData cd)
{
    return ZovConvertByteAsRun<ZovStepPacedRun>(control, character, interp,
	    cd);
}

int
ZovStepLimit(ClientData control, ClientData cd)
{
    return ZovPacedLimit<StepState>(control, cd);
}

/*
 * Ends the data: the encoder writes what it holds and closes the
 * stream; the decoder gives out what it holds and fails when the data
 * stopped inside a frame or stream.
 */
int
ZovStepFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    StepState *state = State(control);

    if (state->ended) {
	ZovBufferRelease(&state->held);
	return TCL_OK;
    }
    /* What a decoder kept goes in first. */
    Zov_ResultBuffer *held = &state->held;
    int status = Pump(state, held->data + held->start,
	    static_cast<size_t>(ZovBufferSize(held)), true,
	    state->direction->flushContext, interp);
    state->stopped = 0;
    ZovBufferRelease(held);
    return status;
}

void
ZovStepClear(ClientData control, ClientData)
{
    StepState *state = State(control);

    state->direction->reset(state->context);
    state->ended = 0;
    state->failure = nullptr;
    state->stopped = 0;
    ZovBufferRelease(&state->held);
}
