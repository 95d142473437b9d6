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

/*
 * StageRun --
 *	Adds a run to a block buffer `held` of Size bytes holding *count of
 *	them; both sides' convertBufProc. Whole blocks go to emitHeld() (the
 *	topped-up buffer, *count already 0) or to emitAt(pointer) straight
 *	from the run, the latter only while at least Size + Spare bytes
 *	remain (the encoder needs one byte after a block to stand in for its
 *	length byte). The remainder is kept; a remainder of a whole block
 *	(possible with Spare) is emitted from the buffer. Returns the first
 *	failing emit's status at once, or TCL_OK.
 */
template <int Size, int Spare, typename EmitHeld, typename EmitAt>
int
StageRun(unsigned char *held, unsigned char *count, unsigned char *bytes,
	int length, EmitHeld emitHeld, EmitAt emitAt)
{
    int room = Size - *count;

    if (length < room) {
	memcpy(held + *count, bytes, length);
	*count = static_cast<unsigned char>(*count + length);
	return TCL_OK;
    }
    if (*count > 0) {
	memcpy(held + *count, bytes, room);
	*count = 0;
	if (emitHeld() != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += room;
	length -= room;
    }
    while (length >= Size + Spare) {
	if (emitAt(bytes) != TCL_OK) {
	    return TCL_ERROR;
	}
	bytes += Size;
	length -= Size;
    }
    memcpy(held, bytes, length);
    *count = static_cast<unsigned char>(length);
    if (length == Size) {
	*count = 0;
	return emitHeld();
    }
    return TCL_OK;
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

/* Encodes the full block held in the state (its count already 0). */
int
EmitHeldBlock(RsEncoderState *state, Tcl_Interp *interp)
{
    state->message[kDataBytes] = kDataBytes;
    return EmitBlock(state, state->message, interp);
}

/*
 * EncodeRun --
 *	Encodes a run. Full blocks inside the run are encoded where they
 *	lie: the length byte goes temporarily over the input byte after
 *	them, which is restored at once, so the run is unchanged on return.
 *	A failing write ends the call; blocks encoded before count as
 *	consumed.
 */
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);

    return StageRun<kDataBytes, 1>(state->message, &state->count, bytes,
	    length, [&] {
		return EmitHeldBlock(state, interp);
	    }, [&](unsigned char *data) {
		unsigned char saved = data[kDataBytes];
		unsigned char codeword[kBlockBytes];
		data[kDataBytes] = kDataBytes;
		rsencode(data, codeword);
		data[kDataBytes] = saved;
		return state->writeProc(state->writeClientData, codeword,
			kBlockBytes, interp);
	    });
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

    return StageRun<kBlockBytes, 0>(state->codeword, &state->count, bytes,
	    length, [&] {
		return DeliverBlock(state, state->codeword, interp);
	    }, [&](unsigned char *block) {
		return DeliverBlock(state, block, interp);
	    });
}

/* Data that ends inside a block is an error; the partial block is lost. */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    if (state->count == 0) {
	return TCL_OK;
    }
    return ZovCodecError(interp, "INCOMPLETE",
	    "can not decode incomplete block at end of input");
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
    {ZovCreateCodecState<RsEncoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush,
	    EncoderClear, nullptr},
    {ZovCreateCodecState<RsDecoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<DecodeRun>, DecodeRun, DecoderFlush,
	    DecoderClear, nullptr},
    {kDataBytes, kBlockBytes},
};

} // namespace

int
ZovInit_RS_ECC(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &rsEccSpec);
}
