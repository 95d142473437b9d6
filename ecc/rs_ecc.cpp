/*
 * rs_ecc.cpp --
 *
 *	The rs_ecc transformation: encoding cuts the data into 248-byte
 *	pieces and turns each into a 255-byte Reed-Solomon codeword whose
 *	message is the 248 data positions followed by a length byte (248 in
 *	full blocks, 1..247 in a short last block); decoding corrects up to
 *	three wrong bytes in every 255-byte block and delivers as many data
 *	bytes as its length byte says.
 *
 *	In the stream a block reads: 6 parity bytes, the length byte, then
 *	the 248 data positions in reverse order.
 */

#include "zovInt.h"

#include <cstring>

namespace {

constexpr int kDataBytes = 248;
constexpr int kMessageBytes = kDataBytes + 1;	/* data + length byte */
constexpr int kBlockBytes = 255;

struct RsEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char message[kMessageBytes];
    unsigned char count;	/* data bytes waiting in message, 0..247 */
};

struct RsDecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char codeword[kBlockBytes];
    unsigned char count;	/* block bytes waiting in codeword, 0..254 */
};

template <typename State>
ClientData
CreateState(ClientData writeClientData, Zov_WriteProc *writeProc, ClientData,
	Tcl_Interp *, ClientData)
{
    State *state = reinterpret_cast<State *>(Tcl_Alloc(sizeof(State)));
    memset(state, 0, sizeof(State));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    return state;
}

void
DeleteState(ClientData control, ClientData)
{
    Tcl_Free(reinterpret_cast<char *>(control));
}

/* ------------------------------------------------------------------ */

/*
 * Encodes a 249-byte message (data positions, then the length byte) and
 * delivers its codeword with one write.
 */
int
EmitBlock(RsEncoderState *state, const unsigned char *message,
	Tcl_Interp *interp)
{
    unsigned char codeword[kBlockBytes];

    rsencode(message, codeword);
    return state->writeProc(state->writeClientData, codeword, kBlockBytes,
	    interp);
}

/* Encodes the full block held in the state and empties it. */
int
EmitHeldBlock(RsEncoderState *state, Tcl_Interp *interp)
{
    state->message[kDataBytes] = kDataBytes;
    state->count = 0;
    return EmitBlock(state, state->message, interp);
}

int
EncodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);

    state->message[state->count++] = static_cast<unsigned char>(character);
    if (state->count < kDataBytes) {
	return TCL_OK;
    }
    return EmitHeldBlock(state, interp);
}

/*
 * EncodeRun --
 *	Encodes a run. Full blocks inside the run are encoded where they
 *	lie: the length byte goes temporarily over the input byte after
 *	them (there is one, as this runs only while more than 248 bytes
 *	remain), which is restored at once, so the run is unchanged on
 *	return. A failing write ends the call; blocks encoded before count
 *	as consumed.
 */
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);
    int room = kDataBytes - state->count;

    if (length < room) {
	memcpy(state->message + state->count, bytes, length);
	state->count = static_cast<unsigned char>(state->count + length);
	return TCL_OK;
    }
    if (state->count > 0) {
	memcpy(state->message + state->count, bytes, room);
	if (EmitHeldBlock(state, interp) != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += room;
	length -= room;
    }
    while (length > kDataBytes) {
	unsigned char saved = bytes[kDataBytes];
	unsigned char codeword[kBlockBytes];
	bytes[kDataBytes] = kDataBytes;
	rsencode(bytes, codeword);
	bytes[kDataBytes] = saved;
	if (state->writeProc(state->writeClientData, codeword, kBlockBytes,
		interp) != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += kDataBytes;
	length -= kDataBytes;
    }
    memcpy(state->message, bytes, length);
    state->count = static_cast<unsigned char>(length);
    if (length == kDataBytes) {
	return EmitHeldBlock(state, interp);
    }
    return TCL_OK;
}

/*
 * A short last block records its data count in the length byte; its
 * filler positions carry whatever the message buffer holds there.
 */
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);

    if (state->count == 0) {
	return TCL_OK;
    }
    state->message[kDataBytes] = state->count;
    return EmitBlock(state, state->message, interp);
}

void
EncoderClear(ClientData control, ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);

    memset(state->message, 0, sizeof(state->message));
    state->count = 0;
}

/* ------------------------------------------------------------------ */

/*
 * Decodes one 255-byte block (left unchanged) and delivers its data
 * bytes: as many as the length byte says, at most 248, none for 0. A
 * block beyond correction is delivered as the decoder left it.
 */
int
DeliverBlock(RsDecoderState *state, const unsigned char *block,
	Tcl_Interp *interp)
{
    unsigned char message[kMessageBytes];
    int status;

    rsdecode(block, message, &status);
    int length = message[kDataBytes];
    if (length > kDataBytes) {
	length = kDataBytes;
    }
    if (length == 0) {
	return TCL_OK;
    }
    return state->writeProc(state->writeClientData, message, length, interp);
}

int
DecodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    state->codeword[state->count++] = static_cast<unsigned char>(character);
    if (state->count < kBlockBytes) {
	return TCL_OK;
    }
    state->count = 0;
    return DeliverBlock(state, state->codeword, interp);
}

/*
 * DecodeRun --
 *	Decodes a run; whole blocks inside it are decoded where they lie.
 *	A failing write ends the call; blocks delivered before count as
 *	consumed.
 */
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);
    int room = kBlockBytes - state->count;

    if (length < room) {
	memcpy(state->codeword + state->count, bytes, length);
	state->count = static_cast<unsigned char>(state->count + length);
	return TCL_OK;
    }
    if (state->count > 0) {
	memcpy(state->codeword + state->count, bytes, room);
	state->count = 0;
	if (DeliverBlock(state, state->codeword, interp) != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += room;
	length -= room;
    }
    while (length >= kBlockBytes) {
	if (DeliverBlock(state, bytes, interp) != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += kBlockBytes;
	length -= kBlockBytes;
    }
    memcpy(state->codeword, bytes, length);
    state->count = static_cast<unsigned char>(length);
    return TCL_OK;
}

/* Data that ends inside a block is an error; the partial block is lost. */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    if (state->count == 0) {
	return TCL_OK;
    }
    if (interp != nullptr) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "can not decode incomplete block at end ",
		"of input", (char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "DATA", "INCOMPLETE",
		(char *) nullptr);
    }
    return TCL_ERROR;
}

void
DecoderClear(ClientData control, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    memset(state->codeword, 0, sizeof(state->codeword));
    state->count = 0;
}

Zov_TransformSpec rsEccSpec = {
    "rs_ecc",
    nullptr,
    nullptr,
    {CreateState<RsEncoderState>, DeleteState, EncodeByte, EncodeRun,
	    EncoderFlush, EncoderClear, nullptr},
    {CreateState<RsDecoderState>, DeleteState, DecodeByte, DecodeRun,
	    DecoderFlush, DecoderClear, nullptr},
    {kDataBytes, kBlockBytes},
};

} // namespace

int
ZovInit_RS_ECC(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &rsEccSpec);
}
