/*
 * xz.cpp --
 *
 *	The xz transformation: .xz streams through liblzma, every call made
 *	through the table lzmaf, bound on the first use of the command;
 *	lzma.h serves only for the types. The step engine (steps.cpp) does
 *	the streaming.
 *
 *	The encoder writes one stream with a CRC-64 check, as the xz command
 *	does; with -threads above 1 (and a liblzma that has it) the
 *	library's own workers compress it in blocks, and any number of them
 *	gives the same bytes. The decoder reads streams one after the other, with the zero
 *	padding the format allows between and after them (in multiples of
 *	four bytes); data that stops inside a stream, or that goes on with
 *	something that is no stream, is an error. The decoder finds the
 *	streams' ends itself so that it can tell garbage after the last one
 *	from a stream that is damaged.
 */

#include "compress.h"

#include <lzma.h>

#include <cstdint>
#include <cstring>

namespace {

using EasyEncoderFn = decltype(&::lzma_easy_encoder);
using StreamEncoderMtFn = decltype(&::lzma_stream_encoder_mt);
using StreamDecoderFn = decltype(&::lzma_stream_decoder);
using CodeFn = decltype(&::lzma_code);
using EndFn = decltype(&::lzma_end);

template <typename Fn>
Fn
Lzma(int slot)
{
    return reinterpret_cast<Fn>(lzmaf[slot]);
}

constexpr int kDefaultLevel = 6;
constexpr int kMaxLevel = 9;

/* Decoding takes the memory the data asks for, as the xz command does. */
constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

/* Stream padding comes in groups of this many zero bytes. */
constexpr size_t kPaddingUnit = 4;

/*
 * The bytes every stream begins with. liblzma looks at them only once it
 * has the whole header; checked as they come, even a few bytes of
 * garbage are known for what they are.
 */
constexpr unsigned char kMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t kMagicLength = sizeof(kMagic);

/* The xz command's words for liblzma's answers. */
const char *
LzmaText(lzma_ret code)
{
    switch (code) {
    case LZMA_MEM_ERROR:	return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:	return "memory usage limit reached";
    case LZMA_FORMAT_ERROR:	return "file format not recognized";
    case LZMA_OPTIONS_ERROR:	return "unsupported options";
    case LZMA_DATA_ERROR:	return "compressed data is corrupt";
    case LZMA_BUF_ERROR:	return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported type of integrity check";
    case LZMA_PROG_ERROR:	return "internal error (bug)";
    default:			return "?";
    }
}

/*
 * The context of either direction. The encoder keeps its preset for a
 * reset; the decoder notes the end of each stream, the zero bytes after
 * it, and how many streams it has read.
 */
struct Xz {
    lzma_stream stream;
    uint32_t preset;
    uint32_t workers;		/* encoder: 0 for the one-thread encoder */
    int ended;
    int streams;
    size_t padding;
    size_t magicSeen;		/* bytes of the stream's magic checked */
};

Xz *
NewContext()
{
    Xz *xz = reinterpret_cast<Xz *>(Tcl_AttemptAlloc(sizeof(Xz)));
    if (xz != nullptr) {
	memset(xz, 0, sizeof(Xz));
    }
    return xz;
}

/* Frees a context, or one that failed to start with *text set. */
void *
Started(Xz *xz, lzma_ret code, const char **text)
{
    if (xz == nullptr || code != LZMA_OK) {
	*text = LzmaText(xz == nullptr ? LZMA_MEM_ERROR : code);
	if (xz != nullptr) {
	    Lzma<EndFn>(ZOV_LZMA_END)(&xz->stream);
	    Tcl_Free(reinterpret_cast<char *>(xz));
	}
	return nullptr;
    }
    return xz;
}

void
Destroy(void *context)
{
    Xz *xz = static_cast<Xz *>(context);

    Lzma<EndFn>(ZOV_LZMA_END)(&xz->stream);
    Tcl_Free(reinterpret_cast<char *>(xz));
}

/* One lzma_code call over the buffers; returns liblzma's answer. */
lzma_ret
Code(Xz *xz, bool finish, ZovStepBuffers *buffers)
{
    lzma_stream *stream = &xz->stream;

    stream->next_in = buffers->in;
    stream->avail_in = buffers->inLeft;
    stream->next_out = buffers->out;
    stream->avail_out = buffers->outLeft;
    lzma_ret code = Lzma<CodeFn>(ZOV_LZMA_CODE)(stream,
	    finish ? LZMA_FINISH : LZMA_RUN);
    buffers->in = stream->next_in;
    buffers->inLeft = stream->avail_in;
    buffers->out = stream->next_out;
    buffers->outLeft = stream->avail_out;
    return code;
}

/* ------------------------------------------------------------------ */

lzma_ret
StartEncoder(Xz *xz)
{
    if (xz->workers > 0) {
	lzma_mt mt;
	memset(&mt, 0, sizeof(mt));
	mt.threads = xz->workers;
	mt.preset = xz->preset;
	mt.check = LZMA_CHECK_CRC64;
	return Lzma<StreamEncoderMtFn>(ZOV_LZMA_STREAM_ENCODER_MT)(
		&xz->stream, &mt);
    }
    return Lzma<EasyEncoderFn>(ZOV_LZMA_EASY_ENCODER)(&xz->stream,
	    xz->preset, LZMA_CHECK_CRC64);
}

void *
CreateEncoder(const ZovCompressOptions *options, const char **text)
{
    Xz *xz = NewContext();
    if (xz == nullptr) {
	return Started(xz, LZMA_MEM_ERROR, text);
    }
    xz->preset = static_cast<uint32_t>(options->level);
    if (options->threads > 1 && lzmaf[ZOV_LZMA_STREAM_ENCODER_MT] != nullptr) {
	xz->workers = static_cast<uint32_t>(ZovCompressWorkers(options));
    }
    return Started(xz, StartEncoder(xz), text);
}

int
EncodeStep(void *context, bool finish, ZovStepBuffers *buffers,
	const char **text)
{
    lzma_ret code = Code(static_cast<Xz *>(context), finish, buffers);
    if (code == LZMA_STREAM_END) {
	return kStepEnd;
    }
    if (code != LZMA_OK) {
	*text = LzmaText(code);
	return kStepError;
    }
    return kStepMore;
}

void
ResetEncoder(void *context)
{
    StartEncoder(static_cast<Xz *>(context));
}

/* ------------------------------------------------------------------ */

lzma_ret
StartDecoder(Xz *xz)
{
    xz->ended = 0;
    xz->padding = 0;
    xz->magicSeen = 0;
    return Lzma<StreamDecoderFn>(ZOV_LZMA_STREAM_DECODER)(&xz->stream,
	    kNoMemoryLimit, 0);
}

void *
CreateDecoder(const ZovCompressOptions *, const char **text)
{
    Xz *xz = NewContext();
    if (xz == nullptr) {
	return Started(xz, LZMA_MEM_ERROR, text);
    }
    return Started(xz, StartDecoder(xz), text);
}

int
BadPadding(const char **text)
{
    *text = "stream padding is not a multiple of four bytes";
    return kStepError;
}

/*
 * After a stream's end: zero bytes are padding, and anything else must
 * begin the next stream, for which the decoder starts again.
 */
int
AfterStream(Xz *xz, bool finish, ZovStepBuffers *buffers, const char **text)
{
    while (buffers->inLeft > 0 && buffers->in[0] == 0) {
	buffers->in++;
	buffers->inLeft--;
	xz->padding++;
    }
    if (buffers->inLeft == 0 && !finish) {
	return kStepMore;
    }
    if (xz->padding % kPaddingUnit != 0) {
	return BadPadding(text);
    }
    if (buffers->inLeft == 0) {
	return kStepEnd;
    }
    lzma_ret code = StartDecoder(xz);
    if (code != LZMA_OK) {
	*text = LzmaText(code);
	return kStepError;
    }
    return kStepMore;
}

/* Data where a stream should begin: the first, or one after the last. */
int
Unrecognised(const Xz *xz, const char **text)
{
    *text = xz->streams > 0 ? "trailing garbage after the last stream"
	    : LzmaText(LZMA_FORMAT_ERROR);
    return kStepError;
}

int
DecodeStep(void *context, bool finish, ZovStepBuffers *buffers,
	const char **text)
{
    Xz *xz = static_cast<Xz *>(context);

    if (xz->ended) {
	int step = AfterStream(xz, finish, buffers, text);
	if (step != kStepMore || xz->ended) {
	    return step;
	}
    }
    for (size_t i = 0; xz->magicSeen < kMagicLength && i < buffers->inLeft;
	    i++) {
	if (buffers->in[i] != kMagic[xz->magicSeen++]) {
	    return Unrecognised(xz, text);
	}
    }
    size_t inBefore = buffers->inLeft;
    size_t outBefore = buffers->outLeft;
    lzma_ret code = Code(xz, finish, buffers);
    switch (code) {
    case LZMA_OK:
	if (finish && buffers->inLeft == inBefore
		&& buffers->outLeft == outBefore) {
	    *text = LzmaText(LZMA_BUF_ERROR);
	    return kStepError;
	}
	return kStepMore;
    case LZMA_STREAM_END:
	xz->ended = 1;
	xz->streams++;
	return kStepMore;
    case LZMA_FORMAT_ERROR:
	return Unrecognised(xz, text);
    default:
	*text = LzmaText(code);
	return kStepError;
    }
}

void
ResetDecoder(void *context)
{
    Xz *xz = static_cast<Xz *>(context);

    StartDecoder(xz);
    xz->streams = 0;
}

/* ------------------------------------------------------------------ */

const ZovStepDirection kCompress = {"xz", "compressor/init", "compressor",
	"compressor/flush", CreateEncoder, Destroy, EncodeStep, ResetEncoder,
	false, false};
const ZovStepDirection kDecompress = {"xz", "decompressor/init",
	"decompressor", "decompressor/flush", CreateDecoder, Destroy,
	DecodeStep, ResetDecoder, true, false};

const ZovCompressFormat kXzFormat = {kDefaultLevel, 0, kMaxLevel, false,
	ZovLoadLzma};

Zov_TransformSpec xzSpec = {
    "xz",
    nullptr,
    nullptr,
    ZovStepEncoderProcs(ZovStepCreateProc<kCompress>),
    ZovStepDecoderProcs(ZovStepCreateProc<kDecompress>),
    {0, 0},
};

} // namespace

extern "C" {

Zov_OptionProcs *
ZovXZOptions(void)
{
    return &ZovCompressOptionTable<kXzFormat>;
}

int
ZovInit_XZ(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &xzSpec, ZovXZOptions(), true);
}

} // extern "C"
