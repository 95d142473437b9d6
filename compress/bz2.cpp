/*
 * bz2.cpp --
 *
 *	The bz2 transformation: bzip2's stream format through libbz2, every
 *	call made through the table bz, bound on the first use of the
 *	command; bzlib.h serves only for the types.
 *
 *	Like the bzip2 command, the decoder reads concatenated streams as
 *	one and ignores what follows the last stream when it does not begin
 *	like a stream. Data that stops inside a stream is an error.
 */

#include "compress.h"

#include <bzlib.h>

#include <cstring>

namespace {

using CompressFn = decltype(&::BZ2_bzCompress);
using EndFn = decltype(&::BZ2_bzCompressEnd);
using CompressInitFn = decltype(&::BZ2_bzCompressInit);
using DecompressFn = decltype(&::BZ2_bzDecompress);
using DecompressInitFn = decltype(&::BZ2_bzDecompressInit);

template <typename Fn>
Fn
Bzip2(int slot)
{
    return reinterpret_cast<Fn>(bz[slot]);
}

constexpr int kVerbosity = 0;
constexpr int kDefaultWorkFactor = 0;
constexpr int kDefaultLevel = 9;

/* The four bytes every stream begins with: "BZh" and the block size. */
constexpr char kSignature[] = "BZh";
constexpr int kSignatureLength = 4;

/*
 * The control block of either side. The decoder's `lastStatus` is the
 * answer of its latest bzDecompress in a conversion; after a stream's
 * end it gathers the signature of a following stream in `next`, and
 * `trailing` is set once the bytes after the end turned out not to be
 * one.
 */
struct Bz2State {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    bz_stream stream;
    unsigned char *buffer;
    int lastStatus;
    ZovPacing pacing;		/* decoder: pacing of attached reads */
    int ended;			/* encoder: stream finished */
    int trailing;
    int nextLength;
    unsigned char next[kSignatureLength];
    /*
     * A decoder that stopped because its reader had a run of output
     * waiting (ZovSinkBacklog) keeps the input bzip2 has not taken yet,
     * and goes on when run next, with or without more.
     */
    int stopped;
    Zov_ResultBuffer held;
};

Bz2State *
State(ClientData control)
{
    return static_cast<Bz2State *>(control);
}

const char *
Bz2Text(int code)
{
    switch (code) {
    case BZ_SEQUENCE_ERROR:	return "sequence error";
    case BZ_PARAM_ERROR:	return "param error";
    case BZ_MEM_ERROR:		return "not enough memory available";
    case BZ_DATA_ERROR:		return "incoming data corrupted";
    case BZ_DATA_ERROR_MAGIC:	return "magic number corrupted";
    case BZ_IO_ERROR:		return "io error";
    case BZ_UNEXPECTED_EOF:	return "unexpected eof";
    case BZ_OUTBUFF_FULL:	return "output buffer full";
    default:			return "?";
    }
}

int
Bz2Error(Tcl_Interp *interp, const char *context, int code)
{
    ZovCompressError(interp, "bz2lib", context, Bz2Text(code));
    return TCL_ERROR;
}

/*
 * Runs one bzip2 call (compress with an action, or decompress) over the
 * input until it is consumed and the buffer is no longer filled, the
 * stream has ended, or a call makes no progress. Compressing, bzip2
 * answers "param error" for a call that can make no progress; that only
 * ends this call's work.
 *
 * A decoder that `mayStop` stops early, with `stopped` set, when its
 * reader has a run of output waiting.
 *
 * Results:
 *	TCL_OK (the stream points past what was consumed), the write
 *	procedure's failure, or TCL_ERROR for a bzip2 error.
 */
int
Pump(Bz2State *state, char *bytes, int count, int action,
	const char *context, Tcl_Interp *interp, bool mayStop = false)
{
    bz_stream *stream = &state->stream;
    bool decoding = action < 0;

    stream->next_in = bytes;
    stream->avail_in = static_cast<unsigned>(count);
    for (;;) {
	unsigned before = stream->avail_in;
	ZovOutputSpace output = decoding
		? ZovOutputPlace(state->writeProc, state->writeClientData,
			state->buffer)
		: ZovOutputSpace{state->buffer, kCompressBuffer, false};
	stream->next_out = reinterpret_cast<char *>(output.at);
	stream->avail_out = static_cast<unsigned>(output.size);
	int code = decoding
		? Bzip2<DecompressFn>(ZOV_BZ_DECOMPRESS)(stream)
		: Bzip2<CompressFn>(ZOV_BZ_COMPRESS)(stream, action);
	int produced = output.size - static_cast<int>(stream->avail_out);
	bool progress = produced > 0 || stream->avail_in != before;
	if (decoding) {
	    state->lastStatus = code;
	}
	if (code < 0) {
	    if (code == BZ_PARAM_ERROR && !decoding && !progress) {
		break;
	    }
	    return Bz2Error(interp, context, code);
	}
	state->pacing.produced += produced;
	int status = ZovOutputDone(output, state->writeProc,
		state->writeClientData, produced, interp);
	if (status != TCL_OK) {
	    return status;
	}
	if (code == BZ_STREAM_END) {
	    state->ended = 1;
	    break;
	}
	if (mayStop && (produced == output.size || stream->avail_in > 0)
		&& ZovSinkBacklog(state->writeProc, state->writeClientData)) {
	    state->stopped = 1;
	    break;
	}
	if (produced == output.size) {
	    continue;
	}
	if (!progress || stream->avail_in == 0) {
	    break;
	}
    }
    return TCL_OK;
}

constexpr int kDecompress = -1;

/* ------------------------------------------------------------------ */

Zov_CreateProc CreateEncoder;
Zov_CreateProc CreateDecoder;
Zov_DeleteProc DeleteEncoder;
Zov_DeleteProc DeleteDecoder;
Zov_ConvertBufProc EncodeRun;
Zov_ConvertBufProc DecodeStreams;
Zov_FlushProc EncoderFlush;
Zov_FlushProc DecoderFlush;
Zov_ClearProc ClearNothing;

Bz2State *
NewState(ClientData writeClientData, Zov_WriteProc *writeProc)
{
    Bz2State *state = reinterpret_cast<Bz2State *>(
	    Tcl_Alloc(sizeof(Bz2State)));
    memset(state, 0, sizeof(Bz2State));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->pacing.limit = kPaceFirst;
    state->buffer = reinterpret_cast<unsigned char *>(
	    Tcl_Alloc(kCompressBuffer));
    ZovBufferInit(&state->held);
    return state;
}

void
FreeState(Bz2State *state)
{
    ZovBufferRelease(&state->held);
    Tcl_Free(reinterpret_cast<char *>(state->buffer));
    Tcl_Free(reinterpret_cast<char *>(state));
}

ClientData
InitDone(Bz2State *state, int code, const char *context, Tcl_Interp *interp)
{
    if (code != BZ_OK) {
	Bz2Error(interp, context, code);
	FreeState(state);
	return nullptr;
    }
    return state;
}

ClientData
CreateEncoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData)
{
    const ZovCompressOptions *options =
	    static_cast<const ZovCompressOptions *>(block);
    Bz2State *state = NewState(writeClientData, writeProc);
    int code = Bzip2<CompressInitFn>(ZOV_BZ_COMPRESS_INIT)(&state->stream,
	    options->level, kVerbosity, kDefaultWorkFactor);
    return InitDone(state, code, "compressor/init", interp);
}

int
StartDecoder(bz_stream *stream)
{
    return Bzip2<DecompressInitFn>(ZOV_BZ_DECOMPRESS_INIT)(stream,
	    kVerbosity, 0);
}

ClientData
CreateDecoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData, Tcl_Interp *interp, ClientData)
{
    Bz2State *state = NewState(writeClientData, writeProc);
    return InitDone(state, StartDecoder(&state->stream), "decompressor/init",
	    interp);
}

void
DeleteEncoder(ClientData control, ClientData)
{
    Bzip2<EndFn>(ZOV_BZ_COMPRESS_END)(&State(control)->stream);
    FreeState(State(control));
}

void
DeleteDecoder(ClientData control, ClientData)
{
    Bzip2<EndFn>(ZOV_BZ_DECOMPRESS_END)(&State(control)->stream);
    FreeState(State(control));
}

int
EncodeRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    return Pump(State(control), reinterpret_cast<char *>(bytes), count,
	    BZ_RUN, "compressor", interp);
}


int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    Bz2State *state = State(control);

    if (state->ended) {
	return TCL_OK;
    }
    int status = Pump(state, nullptr, 0, BZ_FINISH, "compressor/flush",
	    interp);
    if (status == TCL_OK && !state->ended) {
	return Bz2Error(interp, "compressor/flush", BZ_SEQUENCE_ERROR);
    }
    return status;
}

/*
 * Takes the bytes after a stream's end. While they may still begin
 * another stream they are held back; once four of them form a signature
 * the decoder restarts on them. Anything else is trailing data and is
 * dropped, with whatever follows it. Returns the bytes not yet used.
 */
int
AfterStreamEnd(Bz2State *state, unsigned char **bytesPtr, int *countPtr,
	Tcl_Interp *interp)
{
    unsigned char *bytes = *bytesPtr;
    int count = *countPtr;

    while (count > 0 && state->nextLength < kSignatureLength) {
	unsigned char b = *bytes;
	bool fits = state->nextLength < 3
		? b == static_cast<unsigned char>(kSignature[state->nextLength])
		: b >= '1' && b <= '9';
	if (!fits) {
	    state->trailing = 1;
	    *countPtr = 0;
	    return TCL_OK;
	}
	state->next[state->nextLength++] = b;
	bytes++;
	count--;
    }
    *bytesPtr = bytes;
    *countPtr = count;
    if (state->nextLength < kSignatureLength) {
	return TCL_OK;
    }

    Bzip2<EndFn>(ZOV_BZ_DECOMPRESS_END)(&state->stream);
    memset(&state->stream, 0, sizeof(state->stream));
    int code = StartDecoder(&state->stream);
    if (code != BZ_OK) {
	return Bz2Error(interp, "decompressor/init", code);
    }
    state->lastStatus = BZ_OK;
    state->nextLength = 0;
    return Pump(state, reinterpret_cast<char *>(state->next),
	    kSignatureLength, kDecompress, "decompressor", interp);
}

/*
 * Decodes stream after stream; `resume` goes on with what bzip2 holds
 * even without input. When the decoder stops early, *left is the count
 * of input bytes it did not take, at the end of the input.
 */
int
DecodeFrom(Bz2State *state, unsigned char *bytes, int count, bool resume,
	Tcl_Interp *interp, int *left)
{
    *left = 0;
    while ((count > 0 || resume) && !state->trailing) {
	resume = false;
	if (state->lastStatus == BZ_STREAM_END) {
	    if (count == 0) {
		break;
	    }
	    int status = AfterStreamEnd(state, &bytes, &count, interp);
	    if (status != TCL_OK || count == 0) {
		return status;
	    }
	}
	int status = Pump(state, reinterpret_cast<char *>(bytes), count,
		kDecompress, "decompressor", interp, true);
	if (status != TCL_OK) {
	    return status;
	}
	bytes = reinterpret_cast<unsigned char *>(state->stream.next_in);
	count = static_cast<int>(state->stream.avail_in);
	if (state->stopped) {
	    *left = count;
	    break;
	}
    }
    return TCL_OK;
}

/*
 * A decoder that stopped goes on from the input it kept, with any new
 * input after it; the input it does not get to this time is kept.
 */
int
DecodeStreams(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    Bz2State *state = State(control);
    bool resume = state->stopped != 0;

    if (count <= 0 && !resume) {
	return TCL_OK;
    }
    return ZovDecodeWithHeld(&state->held, bytes, count, interp,
	    [state, resume, interp](const unsigned char *in, int length,
		    int *left) {
		state->stopped = 0;
		return DecodeFrom(state, const_cast<unsigned char *>(in),
			length, resume, interp, left);
	    });
}

/*
 * After a stream's end (and whatever trailing bytes) there is nothing to
 * do. Otherwise what bzip2 still holds is given out, and data that
 * stopped inside a stream fails with "unexpected eof".
 */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    Bz2State *state = State(control);

    /* What the decoder kept goes in first (nothing stops it now). */
    int kept = DecodeStreams(control, nullptr, 0, interp, nullptr);
    if (kept != TCL_OK) {
	return kept;
    }
    if (state->lastStatus == BZ_STREAM_END) {
	return TCL_OK;
    }
    int status = Pump(state, nullptr, 0, kDecompress, "decompressor/flush",
	    interp);
    if (status == TCL_OK && state->lastStatus != BZ_STREAM_END) {
	return Bz2Error(interp, "decompressor/flush", BZ_UNEXPECTED_EOF);
    }
    return status;
}

/* Neither side can be reset: the stream keeps its state. */
void
ClearNothing(ClientData, ClientData)
{
}

/* ------------------------------------------------------------------ */

/* The decoder paces its reads by how far the last run expanded. */
constexpr Zov_ConvertBufProc *DecodeRun =
	ZovPacedRun<Bz2State, DecodeStreams>;

const ZovCompressFormat kBz2Format = {kDefaultLevel, 1, 9, false,
	ZovLoadBZ2lib};

/* The one-stream encoder; -threads above 1 puts the block engine in its place. */
const Zov_CodecProcs kStreamEncoder = {CreateEncoder, DeleteEncoder,
	ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush, ClearNothing,
	nullptr};

Zov_TransformSpec bz2Spec = {
    "bz2",
    nullptr,
    nullptr,
    ZovThreadedEncoder<kStreamEncoder, ZOV_BLOCKS_BZIP2>,
    {CreateDecoder, DeleteDecoder, ZovConvertByteAsRun<DecodeRun>, DecodeRun,
	    DecoderFlush, ClearNothing, ZovPacedLimit<Bz2State>},
    {0, 0},
};

} // namespace

extern "C" {

Zov_OptionProcs *
ZovBZ2Options(void)
{
    return &ZovCompressOptionTable<kBz2Format>;
}

int
ZovInit_BZ2(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &bz2Spec, ZovBZ2Options(), true);
}

} // extern "C"
