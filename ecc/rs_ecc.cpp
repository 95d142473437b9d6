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
 *	Decoding is strict by default: a block beyond repair (the decoder
 *	gives up, or its repair is no codeword near the block read), a
 *	length byte of 0 or above 248, or a short block that is not the
 *	last, is an error naming the block, raised after the blocks before
 *	it have been delivered. -strict 0 delivers every block as the
 *	decoder leaves it.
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
    bool lenient;		/* -strict 0: no block is refused */
    Tcl_WideInt blocks;		/* blocks decoded so far */
    int heldLength;		/* data bytes of a short block, kept until
				 * the input ends (strict only), or 0 */
    Tcl_WideInt refused;	/* the block refused, from 1; 0: none */
    unsigned char held[kDataBytes];
};

/* The option block of rs_ecc: the converter's -mode, and -strict. */
struct RsEccOptions {
    ClientData converter;
    int strict;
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

/*
 * The codewords of a run are written kBatchBlocks at a time rather than
 * one by one: a write procedure costs about as much per call as per
 * codeword, and a channel's takes a piece of its buffer's size below
 * without a copy.
 */
constexpr int kBatchBlocks = 32;

struct CodewordBatch {
    RsEncoderState *state;
    Tcl_Interp *interp;
    int blocks;
    unsigned char bytes[kBatchBlocks * kBlockBytes];

    unsigned char *Next() { return bytes + blocks * kBlockBytes; }

    int Write()
    {
	int count = blocks * kBlockBytes;
	blocks = 0;
	return count == 0 ? TCL_OK : state->writeProc(state->writeClientData,
		bytes, count, interp);
    }

    /* Counts the codeword just built at Next(). */
    int Add()
    {
	return ++blocks == kBatchBlocks ? Write() : TCL_OK;
    }
};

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
    CodewordBatch batch;	/* its bytes left uninitialized: 8 KiB */
    batch.state = state;
    batch.interp = interp;
    batch.blocks = 0;

    auto encode = [&](unsigned char *data) {
	unsigned char saved = data[kDataBytes];
	data[kDataBytes] = kDataBytes;
	rsencode(data, batch.Next());
	data[kDataBytes] = saved;
	return batch.Add();
    };
    int status = StageRun<kDataBytes, 1>(state->message, &state->count,
	    bytes, length, [&] {
		return encode(state->message);
	    }, encode);
    return status == TCL_OK ? batch.Write() : status;
}

/*
 * A short last block records its data count in the length byte; its
 * filler positions are zero, so that the same data gives the same stream
 * however it was written, and no earlier data stays behind in it.
 */
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    RsEncoderState *state = static_cast<RsEncoderState *>(control);

    if (state->count == 0) {
	return TCL_OK;
    }
    memset(state->message + state->count, 0, kDataBytes - state->count);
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

int
Uncorrectable(Tcl_Interp *interp, Tcl_WideInt block)
{
    if (interp == nullptr) {
	return TCL_ERROR;
    }
    Tcl_Obj *number = Tcl_NewWideIntObj(block);
    Tcl_IncrRefCount(number);
    Tcl_ResetResult(interp);
    const char *text = Tcl_GetString(number);
    ZovError(interp, {"DATA", "UNCORRECTABLE", text},
	    {"rs_ecc: block ", text, " cannot be corrected"});
    Tcl_DecrRefCount(number);
    return TCL_ERROR;
}

/*
 * Whether a repaired message is the one the block was meant to carry, as
 * far as the code can tell: its codeword must lie within three bytes of
 * the block read. A block with more damage that the decoder "repairs"
 * into something else fails this; one that lies within three bytes of
 * another codeword cannot be told from a repairable block.
 */
bool
RepairHolds(const unsigned char *block, const unsigned char *message)
{
    unsigned char codeword[kBlockBytes];
    int differ = 0;

    rsencode(message, codeword);
    for (int i = 0; i < kBlockBytes && differ <= 3; i++) {
	differ += codeword[i] != block[i];
    }
    return differ <= 3;
}

/*
 * Decodes one 255-byte block (left unchanged) and delivers its data
 * bytes: as many as the length byte says. Strict decoding refuses a
 * block beyond repair and a length byte no encoder writes, and keeps a
 * short block back until the input ends, refusing it when another block
 * follows. Lenient decoding delivers at most 248 bytes, none for 0, and
 * a block beyond repair as the decoder left it.
 */
int
DeliverBlock(RsDecoderState *state, const unsigned char *block,
	Tcl_Interp *interp)
{
    unsigned char message[kMessageBytes];
    int status;

    rsdecode(block, message, &status);
    state->blocks++;
    int length = message[kDataBytes];
    if (state->lenient) {
	if (length > kDataBytes) {
	    length = kDataBytes;
	}
	if (length == 0) {
	    return TCL_OK;
	}
	return state->writeProc(state->writeClientData, message, length,
		interp);
    }
    if (state->heldLength > 0) {
	state->refused = state->blocks - 1;
	return TCL_ERROR;
    }
    if ((status != 0 && (status > 3 || !RepairHolds(block, message)))
	    || length == 0 || length > kDataBytes) {
	state->refused = state->blocks;
	return TCL_ERROR;
    }
    if (length < kDataBytes) {
	memcpy(state->held, message, length);
	state->heldLength = length;
	return TCL_OK;
    }
    return state->writeProc(state->writeClientData, message, length, interp);
}

/*
 * DecodeRun --
 *	Decodes a run; whole blocks inside it are decoded where they lie.
 *	A failing write ends the call; blocks delivered before count as
 *	consumed. A refused block ends the decoding, but the call that
 *	meets it succeeds: the blocks before it are delivered as the output
 *	of this call, and the refusal is the error of every later call and
 *	of the flush, so that a reader gets them before the error.
 */
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    if (state->refused != 0) {
	return Uncorrectable(interp, state->refused);
    }
    int status = StageRun<kBlockBytes, 0>(state->codeword, &state->count,
	    bytes, length, [&] {
		return DeliverBlock(state, state->codeword, interp);
	    }, [&](unsigned char *block) {
		return DeliverBlock(state, block, interp);
	    });
    return state->refused != 0 ? TCL_OK : status;
}

/*
 * Data that ends inside a block is an error; the partial block is lost.
 * Otherwise a short last block kept back is delivered.
 */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    if (state->refused != 0) {
	return Uncorrectable(interp, state->refused);
    }
    if (state->count == 0) {
	int length = state->heldLength;
	state->heldLength = 0;
	if (length == 0) {
	    return TCL_OK;
	}
	return state->writeProc(state->writeClientData, state->held, length,
		interp);
    }
    return ZovCodecError(interp, "INCOMPLETE",
	    "can not decode incomplete block at end of input");
}

/* After a seek blocks are counted from the new position. */
void
DecoderClear(ClientData control, ClientData)
{
    RsDecoderState *state = static_cast<RsDecoderState *>(control);

    memset(state->codeword, 0, sizeof(state->codeword));
    state->count = 0;
    state->blocks = 0;
    state->heldLength = 0;
    state->refused = 0;
}

Zov_CreateProc CreateDecoder;

ClientData
CreateDecoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData cd)
{
    ClientData control = ZovCreateCodecState<RsDecoderState>(writeClientData,
	    writeProc, block, interp, cd);
    static_cast<RsDecoderState *>(control)->lenient = block != nullptr
	    && !static_cast<RsEccOptions *>(block)->strict;
    return control;
}

/* ------------------------------------------------------------------ */
/* Options: the converter's, and -strict boolean (default 1). */

Zov_MakeOptionProc MakeOptions;
Zov_FreeOptionProc FreeOptions;
Zov_ValidateOptionProc ValidateOptions;
Zov_SetValueOptionProc SetOption;
Zov_IsEncoderProc IsEncoder;
Zov_RatioProc OptionRatio;

ClientData
MakeOptions(ClientData cd)
{
    RsEccOptions *options = reinterpret_cast<RsEccOptions *>(
	    Tcl_Alloc(sizeof(RsEccOptions)));
    options->converter = Zov_ConverterOptions()->makeProc(cd);
    options->strict = 1;
    return options;
}

void
FreeOptions(ClientData block, ClientData cd)
{
    RsEccOptions *options = static_cast<RsEccOptions *>(block);

    Zov_ConverterOptions()->freeProc(options->converter, cd);
    Tcl_Free(reinterpret_cast<char *>(options));
}

int
ValidateOptions(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData cd)
{
    return Zov_ConverterOptions()->validateProc(
	    static_cast<RsEccOptions *>(block)->converter, interp, generic, cd);
}

/*
 * -strict (any prefix of at least "-st": "-s" abbreviates -seekpolicy)
 * takes a boolean.
 */
int
SetOption(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *optValue, ClientData cd)
{
    static constexpr Zov_Word kOptions[] = {{"-strict", 3}};
    RsEccOptions *options = static_cast<RsEccOptions *>(block);

    if (ZovMatchWord(optName, kOptions) == 0) {
	if (Tcl_GetBooleanFromObj(interp, optValue, &options->strict)
		!= TCL_OK) {
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	return TCL_OK;
    }
    return Zov_ConverterOptions()->setValueProc(options->converter, interp,
	    optName, optValue, cd);
}

int
IsEncoder(ClientData block, ClientData cd)
{
    return Zov_ConverterOptions()->isEncoderProc(
	    static_cast<RsEccOptions *>(block)->converter, cd);
}

void
OptionRatio(Tcl_Interp *interp, ClientData block, Zov_Ratio *ratio,
	ClientData cd)
{
    Zov_ConverterOptions()->ratioProc(interp,
	    static_cast<RsEccOptions *>(block)->converter, ratio, cd);
}

Zov_OptionProcs rsEccOptions = {
    MakeOptions,
    FreeOptions,
    ValidateOptions,
    nullptr,
    SetOption,
    IsEncoder,
    OptionRatio,
};

Zov_TransformSpec rsEccSpec = {
    "rs_ecc",
    nullptr,
    nullptr,
    {ZovCreateCodecState<RsEncoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush,
	    EncoderClear, nullptr},
    {CreateDecoder, ZovDeleteCodecState,
	    ZovConvertByteAsRun<DecodeRun>, DecodeRun, DecoderFlush,
	    DecoderClear, nullptr},
    {kDataBytes, kBlockBytes},
};

} // namespace

int
ZovInit_RS_ECC(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &rsEccSpec, &rsEccOptions, true);
}
