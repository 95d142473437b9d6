/*
 * zip.cpp --
 *
 *	The zip transformation: zlib's deflate and inflate, over zlib's own
 *	stream format, bare deflate data (-format raw, or -nowrap) or gzip
 *	members (-format gzip). Every zlib call goes through the table zf,
 *	bound on the first use of the command; zlib.h serves only for the
 *	types.
 *
 *	Both directions share one pump: point the stream at the input in
 *	place, let zlib fill the output buffer, hand each filled (or last)
 *	buffer to the write procedure. "No progress possible" (Z_BUF_ERROR)
 *	only means this call's work is done. Input after the end of a zlib
 *	or raw stream is dropped, as Tcl's own zlib commands drop it. gzip
 *	data is read as the gzip command reads it: members one after the
 *	other, then nothing but zero bytes; anything else after a member is
 *	an error.
 */

#include "compress.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {

using DeflateFn = decltype(&::deflate);
using DeflateEndFn = decltype(&::deflateEnd);
using DeflateInit2Fn = decltype(&::deflateInit2_);
using DeflateResetFn = decltype(&::deflateReset);
using InflateFn = decltype(&::inflate);
using InflateEndFn = decltype(&::inflateEnd);
using InflateInit2Fn = decltype(&::inflateInit2_);
using InflateResetFn = decltype(&::inflateReset);

template <typename Fn>
Fn
Zlib(int slot)
{
    return reinterpret_cast<Fn>(zf[slot]);
}

constexpr int kMemLevel = 9;

/* zlib's window bits of each format: negative is raw, +16 is gzip. */
constexpr int kWindowBits[] = {15, -15, 15 + 16};

/* The two bytes every gzip member begins with. */
constexpr unsigned char kGzipMagic = 0x1f;

/* Which zlib calls one direction makes, and its error contexts. */
struct ZipDirection {
    int runSlot;		/* deflate or inflate */
    int resetSlot;
    int endSlot;
    const char *initContext;
    const char *runContext;
    const char *flushContext;
};

constexpr ZipDirection kDeflate = {ZOV_ZF_DEFLATE, ZOV_ZF_DEFLATE_RESET,
	ZOV_ZF_DEFLATE_END, "compressor/init", "compressor", "compressor/flush"};
constexpr ZipDirection kInflate = {ZOV_ZF_INFLATE, ZOV_ZF_INFLATE_RESET,
	ZOV_ZF_INFLATE_END, "decompressor/init", "decompressor",
	"decompressor/flush"};

/*
 * The decoder of zlib's format reads the stream's header and trailer
 * itself and has zlib inflate only the bare deflate data between them:
 * the sum zlib would check goes a byte at a time and costs as much as a
 * sixth of inflating, ZovAdler32 far less. The stages of such a decoder:
 */
enum WrapStage {
    kWrapNone,			/* zlib reads the format (or there is none) */
    kWrapHeader,		/* gathering the two header bytes (and a
				 * preset dictionary's id) */
    kWrapBody,			/* inflating */
    kWrapTrailer,		/* gathering the four bytes of the sum */
    kWrapDone			/* checked: what follows is dropped */
};

/* A header's bytes and the dictionary id that its flag announces. */
constexpr int kHeaderLength = 2;
constexpr int kDictionaryIdLength = 4;
constexpr int kTrailerLength = 4;
constexpr unsigned char kPresetDictionary = 0x20;

/*
 * The control block of either direction. `ended` is set once zlib has
 * reported the end of the stream: the encoder after its flush, the
 * decoder when it has decoded the stream's last block (and, gzip,
 * trailer).
 */
struct ZipState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    const ZipDirection *direction;
    int format;			/* kFormatZlib, kFormatRaw or kFormatGzip */
    int ended;
    int padding;		/* gzip decoder: zero bytes after a member */
    ZovPacing pacing;		/* decoder: pacing of attached reads */
    int wrap;			/* a WrapStage */
    int wrapHave;		/* bytes gathered in wrapBytes */
    unsigned char wrapBytes[kHeaderLength + kDictionaryIdLength];
    uint32_t check;		/* the sum of the output so far */
    const char *failure;	/* a fault of the header or the sum, or
				 * bytes after the last gzip member, which
				 * every later call reports again */
    z_stream stream;
    unsigned char *buffer;
};

ZipState *
State(ClientData control)
{
    return static_cast<ZipState *>(control);
}

const char *
ZlibText(const z_stream &stream, int code)
{
    if (stream.msg != nullptr) {
	return stream.msg;
    }
    switch (code) {
    case Z_OK:			return "ok";
    case Z_STREAM_END:		return "stream ends here, flushed out";
    case Z_NEED_DICT:		return "dictionary required";
    case Z_STREAM_ERROR:	return "inconsistent stream state";
    case Z_DATA_ERROR:		return "incoming data corrupted";
    case Z_MEM_ERROR:		return "not enough memory available";
    case Z_BUF_ERROR:		return "no progress was possible";
    case Z_VERSION_ERROR:	return "inconsistent version";
    default:			return "?";
    }
}

/*
 * zlib's words for gzip's checks name the zlib format's; a gzip reader
 * is told which part of the member failed.
 */
constexpr const char *kGzipTexts[][2] = {
    {"incorrect header check", "not a gzip member (bad magic number)"},
    {"incorrect data check", "CRC-32 mismatch in gzip member"},
    {"incorrect length check", "length mismatch in gzip member"},
};

int
ZlibError(ZipState *state, Tcl_Interp *interp, const char *context, int code)
{
    const char *text = ZlibText(state->stream, code);
    if (state->format == kFormatGzip) {
	for (const auto &pair : kGzipTexts) {
	    if (strcmp(text, pair[0]) == 0) {
		text = pair[1];
	    }
	}
    }
    ZovCompressError(interp, "zlib", context, text);
    return TCL_ERROR;
}

/*
 * Runs zlib over the input with the given flush mode until the input is
 * consumed and the buffer is no longer filled, the stream has ended, or
 * no progress is possible.
 *
 * Results:
 *	TCL_OK (the stream points past what was consumed), the write
 *	procedure's failure, or TCL_ERROR for a zlib error (and, decoding,
 *	for a dictionary request).
 */
int
Pump(ZipState *state, unsigned char *bytes, int count, int flush,
	const char *context, Tcl_Interp *interp)
{
    z_stream *stream = &state->stream;
    auto run = Zlib<DeflateFn>(state->direction->runSlot);

    stream->next_in = bytes;
    stream->avail_in = static_cast<uInt>(count);
    for (;;) {
	ZovOutputSpace output = state->direction == &kInflate
		? ZovOutputPlace(state->writeProc, state->writeClientData,
			state->buffer)
		: ZovOutputSpace{state->buffer, kCompressBuffer, false};
	stream->next_out = output.at;
	stream->avail_out = static_cast<uInt>(output.size);
	int code = run(stream, flush);
	if (code == Z_NEED_DICT) {
	    /* A preset dictionary cannot be supplied: the data is unusable. */
	    return ZlibError(state, interp, context, code);
	}
	if (code < 0 && code != Z_BUF_ERROR) {
	    return ZlibError(state, interp, context, code);
	}
	int produced = output.size - static_cast<int>(stream->avail_out);
	state->pacing.produced += produced;
	if (state->wrap == kWrapBody) {
	    state->check = ZovAdler32(state->check, output.at,
		    static_cast<size_t>(produced));
	}
	int status = ZovOutputDone(output, state->writeProc,
		state->writeClientData, produced, interp);
	if (status != TCL_OK) {
	    return status;
	}
	if (code == Z_STREAM_END) {
	    state->ended = 1;
	    break;
	}
	/* A full buffer may leave more behind, whatever zlib answered. */
	if (produced == output.size) {
	    continue;
	}
	if (code == Z_BUF_ERROR || stream->avail_in == 0) {
	    break;
	}
    }
    return TCL_OK;
}

/* ------------------------------------------------------------------ */

Zov_CreateProc CreateEncoder;
Zov_CreateProc CreateDecoder;
Zov_DeleteProc DeleteZip;
Zov_ConvertBufProc ConvertRun;
Zov_FlushProc FlushZip;
Zov_ClearProc ClearZip;

ZipState *
NewState(ClientData writeClientData, Zov_WriteProc *writeProc,
	const ZipDirection &direction, int format)
{
    ZipState *state = reinterpret_cast<ZipState *>(
	    Tcl_Alloc(sizeof(ZipState)));
    memset(state, 0, sizeof(ZipState));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->direction = &direction;
    state->format = format;
    state->pacing.limit = kPaceFirst;
    state->buffer = reinterpret_cast<unsigned char *>(
	    Tcl_Alloc(kCompressBuffer));
    return state;
}

void
FreeState(ZipState *state)
{
    Tcl_Free(reinterpret_cast<char *>(state->buffer));
    Tcl_Free(reinterpret_cast<char *>(state));
}

ClientData
InitDone(ZipState *state, int code, Tcl_Interp *interp)
{
    if (code != Z_OK) {
	ZlibError(state, interp, state->direction->initContext, code);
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
    ZipState *state = NewState(writeClientData, writeProc, kDeflate,
	    options->format);
    int code = Zlib<DeflateInit2Fn>(ZOV_ZF_DEFLATE_INIT2)(&state->stream,
	    options->level, Z_DEFLATED, kWindowBits[state->format], kMemLevel,
	    Z_DEFAULT_STRATEGY, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    return InitDone(state, code, interp);
}

/* The state a decoder of zlib's format starts each stream in. */
void
StartWrap(ZipState *state)
{
    state->wrap = kWrapHeader;
    state->wrapHave = 0;
    state->check = 1;
    state->failure = nullptr;
}

ClientData
CreateDecoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData)
{
    const ZovCompressOptions *options =
	    static_cast<const ZovCompressOptions *>(block);
    ZipState *state = NewState(writeClientData, writeProc, kInflate,
	    options->format);
    bool wrapped = state->format == kFormatZlib;
    int code = Zlib<InflateInit2Fn>(ZOV_ZF_INFLATE_INIT2)(&state->stream,
	    wrapped ? kWindowBits[kFormatRaw] : kWindowBits[state->format],
	    ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (wrapped) {
	StartWrap(state);
    }
    return InitDone(state, code, interp);
}

void
DeleteZip(ClientData control, ClientData)
{
    ZipState *state = State(control);

    Zlib<DeflateEndFn>(state->direction->endSlot)(&state->stream);
    FreeState(state);
}

/*
 * Input for an ended stream is dropped: after the encoder's flush there
 * is nothing to add to, and after the decoder's last block the rest is
 * not part of the stream.
 */
int
ConvertRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    ZipState *state = State(control);

    if (state->ended) {
	return TCL_OK;
    }
    return Pump(state, bytes, count, Z_NO_FLUSH, state->direction->runContext,
	    interp);
}

int
WrapFailure(ZipState *state, Tcl_Interp *interp, const char *context,
	const char *text)
{
    state->failure = text;
    ZovCompressError(interp, "zlib", context, text);
    return TCL_ERROR;
}

/*
 * Moves input into wrapBytes until `wanted` bytes are there. Returns
 * whether they are.
 */
bool
Gather(ZipState *state, unsigned char **bytes, int *count, int wanted)
{
    while (state->wrapHave < wanted && *count > 0) {
	state->wrapBytes[state->wrapHave++] = **bytes;
	(*bytes)++;
	(*count)--;
    }
    return state->wrapHave >= wanted;
}

/* What zlib would say of a header, in zlib's words, or null. */
const char *
HeaderFault(const unsigned char *header)
{
    if ((header[0] * 256 + header[1]) % 31 != 0) {
	return "incorrect header check";
    }
    if ((header[0] & 0x0f) != Z_DEFLATED) {
	return "unknown compression method";
    }
    if ((header[0] >> 4) + 8 > 15) {
	return "invalid window size";
    }
    return nullptr;
}

/*
 * The decoder of zlib's format: the header (a preset dictionary cannot
 * be supplied, which fails once its id is read, as zlib fails), the
 * deflate data, the sum. Faults are zlib's, in zlib's words.
 */
int
DecodeWrapped(ZipState *state, unsigned char *bytes, int count,
	Tcl_Interp *interp)
{
    const char *context = state->direction->runContext;

    if (state->failure != nullptr) {
	return WrapFailure(state, interp, context, state->failure);
    }
    if (state->wrap == kWrapHeader) {
	if (!Gather(state, &bytes, &count, kHeaderLength)) {
	    return TCL_OK;
	}
	const char *fault = HeaderFault(state->wrapBytes);
	if (fault != nullptr) {
	    return WrapFailure(state, interp, context, fault);
	}
	if (state->wrapBytes[1] & kPresetDictionary) {
	    if (!Gather(state, &bytes, &count,
		    kHeaderLength + kDictionaryIdLength)) {
		return TCL_OK;
	    }
	    return WrapFailure(state, interp, context,
		    ZlibText(state->stream, Z_NEED_DICT));
	}
	state->wrap = kWrapBody;
	state->wrapHave = 0;
    }
    if (state->wrap == kWrapBody) {
	if (count == 0) {
	    return TCL_OK;
	}
	int status = Pump(state, bytes, count, Z_NO_FLUSH, context, interp);
	if (status != TCL_OK || !state->ended) {
	    return status;
	}
	bytes = state->stream.next_in;
	count = static_cast<int>(state->stream.avail_in);
	state->wrap = kWrapTrailer;
    }
    if (state->wrap == kWrapTrailer) {
	if (!Gather(state, &bytes, &count, kTrailerLength)) {
	    return TCL_OK;
	}
	const unsigned char *sum = state->wrapBytes;
	uint32_t expected = static_cast<uint32_t>(sum[0]) << 24
		| static_cast<uint32_t>(sum[1]) << 16
		| static_cast<uint32_t>(sum[2]) << 8 | sum[3];
	if (expected != state->check) {
	    return WrapFailure(state, interp, context, "incorrect data check");
	}
	state->wrap = kWrapDone;
    }
    return TCL_OK;
}

int
TrailingGarbage(ZipState *state, Tcl_Interp *interp)
{
    state->failure = "trailing garbage after the last gzip member";
    ZovCompressError(interp, "zlib", "decompressor", state->failure);
    return TCL_ERROR;
}

/*
 * The gzip decoder: after a member's end a magic byte starts the next
 * member (zlib checks the rest of its header), a zero byte starts the
 * padding that may close the data, and anything else is an error.
 */
int
DecodeMembers(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData)
{
    ZipState *state = State(control);

    if (state->failure != nullptr) {
	ZovCompressError(interp, "zlib", "decompressor", state->failure);
	return TCL_ERROR;
    }
    while (count > 0) {
	if (state->padding) {
	    for (int i = 0; i < count; i++) {
		if (bytes[i] != 0) {
		    return TrailingGarbage(state, interp);
		}
	    }
	    return TCL_OK;
	}
	if (state->ended) {
	    if (bytes[0] == 0) {
		state->padding = 1;
		continue;
	    }
	    if (bytes[0] != kGzipMagic) {
		return TrailingGarbage(state, interp);
	    }
	    Zlib<InflateResetFn>(ZOV_ZF_INFLATE_RESET)(&state->stream);
	    state->ended = 0;
	}
	int status = Pump(state, bytes, count, Z_NO_FLUSH, "decompressor",
		interp);
	if (status != TCL_OK || !state->ended) {
	    return status;
	}
	bytes = state->stream.next_in;
	count = static_cast<int>(state->stream.avail_in);
    }
    return TCL_OK;
}


/*
 * Ends the stream: the encoder writes the last block and the trailer;
 * the decoder gives out what zlib still holds and fails when the data
 * stopped before the stream's end ("no progress was possible"). Only
 * real input is offered: a decoder never sees a byte it was not given.
 */
int
FlushZip(ClientData control, Tcl_Interp *interp, ClientData)
{
    ZipState *state = State(control);
    const char *context = state->direction->flushContext;

    if (state->wrap != kWrapNone) {
	if (state->wrap == kWrapDone) {
	    return TCL_OK;
	}
	if (state->failure != nullptr) {
	    return WrapFailure(state, interp, context, state->failure);
	}
	if (state->wrap == kWrapBody) {
	    int status = Pump(state, nullptr, 0, Z_FINISH, context, interp);
	    if (status != TCL_OK) {
		return status;
	    }
	}
	/* Cut short: before the end of the deflate data or of the sum. */
	return ZlibError(state, interp, context, Z_BUF_ERROR);
    }
    if (state->failure != nullptr) {
	ZovCompressError(interp, "zlib", context, state->failure);
	return TCL_ERROR;
    }
    if (state->ended) {
	return TCL_OK;
    }
    int status = Pump(state, nullptr, 0, Z_FINISH, context, interp);
    if (status == TCL_OK && !state->ended) {
	/* Only a stream cut short leaves zlib without progress here. */
	if (state->format == kFormatGzip) {
	    ZovCompressError(interp, "zlib", context, "truncated gzip member");
	    return TCL_ERROR;
	}
	return ZlibError(state, interp, context, Z_BUF_ERROR);
    }
    return status;
}

void
ClearZip(ClientData control, ClientData)
{
    ZipState *state = State(control);

    Zlib<DeflateResetFn>(state->direction->resetSlot)(&state->stream);
    state->ended = 0;
    state->padding = 0;
    state->failure = nullptr;
    if (state->wrap != kWrapNone) {
	StartWrap(state);
    }
}

/* ------------------------------------------------------------------ */

/*
 * One stream of zlib or raw data, or gzip's members: the decoder paces
 * its reads by how far the last run expanded.
 */
int
DecodeFormat(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData cd)
{
    ZipState *state = State(control);

    if (state->format == kFormatGzip) {
	return DecodeMembers(control, bytes, count, interp, cd);
    }
    if (state->wrap != kWrapNone) {
	return DecodeWrapped(state, bytes, count, interp);
    }
    return ConvertRun(control, bytes, count, interp, cd);
}

constexpr Zov_ConvertBufProc *DecodeRun = ZovPacedRun<ZipState, DecodeFormat>;

const ZovCompressFormat kZipFormat = {Z_DEFAULT_COMPRESSION, 1, 9, true,
	ZovLoadZlib};

/* The one-stream encoder; -threads above 1 puts the block engine in its place. */
const Zov_CodecProcs kStreamEncoder = {CreateEncoder, DeleteZip,
	ZovConvertByteAsRun<ConvertRun>, ConvertRun, FlushZip, ClearZip,
	nullptr};

Zov_TransformSpec zipSpec = {
    "zip",
    nullptr,
    nullptr,
    ZovThreadedEncoder<kStreamEncoder, ZOV_BLOCKS_DEFLATE>,
    {CreateDecoder, DeleteZip, ZovConvertByteAsRun<DecodeRun>, DecodeRun,
	    FlushZip, ClearZip, ZovPacedLimit<ZipState>},
    {0, 0},
};

} // namespace

extern "C" {

Zov_OptionProcs *
ZovZIPOptions(void)
{
    return &ZovCompressOptionTable<kZipFormat>;
}

int
ZovInit_ZIP(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &zipSpec, ZovZIPOptions(), true);
}

} // extern "C"
