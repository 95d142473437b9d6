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
 * filled, or, finishing, until the library reports the end.
 *
 * Results:
 *	TCL_OK, the write procedure's failure, or TCL_ERROR for an error of
 *	the library (and for a library that stops making progress).
 */
int
Pump(StepState *state, const unsigned char *bytes, size_t count, bool finish,
	const char *context, Tcl_Interp *interp)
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
	ZovOutput output = state->direction->decodes
		? ZovOutputPlace(state->writeProc, state->writeClientData,
			state->buffer)
		: ZovOutput{state->buffer, kCompressBuffer, false};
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
	if (produced == output.size) {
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
    return state;
}

void
ZovStepDelete(ClientData control, ClientData)
{
    StepState *state = State(control);

    state->direction->destroy(state->context);
    Tcl_Free(reinterpret_cast<char *>(state->buffer));
    Tcl_Free(reinterpret_cast<char *>(state));
}

int
ZovStepRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    StepState *state = State(control);

    if (state->ended || count <= 0) {
	return TCL_OK;
    }
    return Pump(state, bytes, static_cast<size_t>(count), false,
	    state->direction->runContext, interp);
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
	return TCL_OK;
    }
    return Pump(state, nullptr, 0, true, state->direction->flushContext,
	    interp);
}

void
ZovStepClear(ClientData control, ClientData)
{
    StepState *state = State(control);

    state->direction->reset(state->context);
    state->ended = 0;
    state->failure = nullptr;
}
