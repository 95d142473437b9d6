/*
 * zstd.cpp --
 *
 *	The zstd transformation: Zstandard frames through libzstd, every
 *	call made through the table zstdf, bound on the first use of the
 *	command; zstd.h serves only for the types. The step engine
 *	(steps.cpp) does the streaming.
 *
 *	The encoder writes one frame with its content checksum, as the zstd
 *	command does; with -threads above 1 the library's own workers
 *	compress it, and any number of them gives the same bytes. The decoder reads frames one after the other (skippable
 *	frames included) until the data ends; data that stops inside a frame,
 *	or that goes on with something that is no frame, is an error.
 */

#include "compress.h"

/* For ZSTD_customMem and ZSTD_createDCtx_advanced, bound like the rest. */
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using CreateCCtxFn = decltype(&::ZSTD_createCCtx);
using FreeCCtxFn = decltype(&::ZSTD_freeCCtx);
using CCtxSetParameterFn = decltype(&::ZSTD_CCtx_setParameter);
using CompressStream2Fn = decltype(&::ZSTD_compressStream2);
using CCtxResetFn = decltype(&::ZSTD_CCtx_reset);
using CreateDCtxFn = decltype(&::ZSTD_createDCtx);
using CreateDCtxAdvancedFn = decltype(&::ZSTD_createDCtx_advanced);
using FreeDCtxFn = decltype(&::ZSTD_freeDCtx);
using DecompressStreamFn = decltype(&::ZSTD_decompressStream);
using DCtxResetFn = decltype(&::ZSTD_DCtx_reset);
using IsErrorFn = decltype(&::ZSTD_isError);
using GetErrorNameFn = decltype(&::ZSTD_getErrorName);
using GetErrorCodeFn = decltype(&::ZSTD_getErrorCode);

template <typename Fn>
Fn
Zstd(int slot)
{
    return reinterpret_cast<Fn>(zstdf[slot]);
}

constexpr int kDefaultLevel = 3;
constexpr int kMaxLevel = 19;

/* Whether a result is an error; if so, *text is its description. */
bool
Failed(size_t result, const char **text)
{
    if (!Zstd<IsErrorFn>(ZOV_ZSTD_IS_ERROR)(result)) {
	return false;
    }
    *text = Zstd<GetErrorNameFn>(ZOV_ZSTD_GET_ERROR_NAME)(result);
    return true;
}

/* ------------------------------------------------------------------ */

void *
CreateEncoder(const ZovCompressOptions *options, const char **text)
{
    ZSTD_CCtx *cctx = Zstd<CreateCCtxFn>(ZOV_ZSTD_CREATE_CCTX)();
    if (cctx == nullptr) {
	*text = "not enough memory available";
	return nullptr;
    }
    auto set = Zstd<CCtxSetParameterFn>(ZOV_ZSTD_CCTX_SET_PARAMETER);
    int workers = options->threads > 1 ? ZovCompressWorkers(options) : 0;
    if (Failed(set(cctx, ZSTD_c_compressionLevel, options->level), text)
	    || Failed(set(cctx, ZSTD_c_checksumFlag, 1), text)
	    || Failed(set(cctx, ZSTD_c_nbWorkers, workers), text)) {
	Zstd<FreeCCtxFn>(ZOV_ZSTD_FREE_CCTX)(cctx);
	return nullptr;
    }
    return cctx;
}

void
DestroyEncoder(void *context)
{
    Zstd<FreeCCtxFn>(ZOV_ZSTD_FREE_CCTX)(static_cast<ZSTD_CCtx *>(context));
}

int
EncodeStep(void *context, bool finish, ZovStepBuffers *buffers,
	const char **text)
{
    ZSTD_inBuffer in = {buffers->in, buffers->inLeft, 0};
    ZSTD_outBuffer out = {buffers->out, buffers->outLeft, 0};
    size_t left = Zstd<CompressStream2Fn>(ZOV_ZSTD_COMPRESS_STREAM2)(
	    static_cast<ZSTD_CCtx *>(context), &out, &in,
	    finish ? ZSTD_e_end : ZSTD_e_continue);
    if (Failed(left, text)) {
	return kStepError;
    }
    buffers->in += in.pos;
    buffers->inLeft -= in.pos;
    buffers->out += out.pos;
    buffers->outLeft -= out.pos;
    return finish && left == 0 ? kStepEnd : kStepMore;
}

void
ResetEncoder(void *context)
{
    Zstd<CCtxResetFn>(ZOV_ZSTD_CCTX_RESET)(static_cast<ZSTD_CCtx *>(context),
	    ZSTD_reset_session_only);
}

/* ------------------------------------------------------------------ */

/*
 * The decoder's context. `hint` is the library's last answer: 0 once a
 * frame is decoded and given out in full, which is where the data may
 * end or the next frame begin.
 */
struct Decoder {
    ZSTD_DCtx *dctx;
    size_t hint;
};

/*
 * The decoder gives out its bytes by copying them from a window of its
 * own: for an attached channel into Tcl's 4 KiB buffer, again and again
 * at the same distance from the window. So the window, the one large
 * block the library allocates, starts half a page in (ZovHalfPageIn).
 * Every block keeps malloc's alignment and records where it begins, just
 * before the address handed out.
 */
constexpr size_t kPlacedFrom = 64 * 1024;
constexpr size_t kBlockHeader = 16;

void *
PlacedAlloc(void *, size_t size)
{
    bool placed = size >= kPlacedFrom;
    size_t extra = kBlockHeader + (placed ? kZovPageSlack : 0);
    if (size > SIZE_MAX - extra) {
	return nullptr;
    }
    unsigned char *block = static_cast<unsigned char *>(
	    std::malloc(size + extra));
    if (block == nullptr) {
	return nullptr;
    }
    unsigned char *at = placed ? ZovHalfPageIn(block + kBlockHeader)
	    : block + kBlockHeader;
    std::memcpy(at - sizeof block, &block, sizeof block);
    return at;
}

void
PlacedFree(void *, void *address)
{
    if (address == nullptr) {
	return;
    }
    unsigned char *block;
    std::memcpy(&block, static_cast<unsigned char *>(address) - sizeof block,
	    sizeof block);
    std::free(block);
}

void *
CreateDecoder(const ZovCompressOptions *, const char **text)
{
    CreateDCtxAdvancedFn createPlaced = Zstd<CreateDCtxAdvancedFn>(
	    ZOV_ZSTD_CREATE_DCTX_ADVANCED);
    ZSTD_DCtx *dctx = createPlaced != nullptr
	    ? createPlaced(ZSTD_customMem{PlacedAlloc, PlacedFree, nullptr})
	    : Zstd<CreateDCtxFn>(ZOV_ZSTD_CREATE_DCTX)();
    Decoder *decoder = dctx == nullptr ? nullptr
	    : reinterpret_cast<Decoder *>(Tcl_AttemptAlloc(sizeof(Decoder)));
    if (decoder == nullptr) {
	Zstd<FreeDCtxFn>(ZOV_ZSTD_FREE_DCTX)(dctx);
	*text = "not enough memory available";
	return nullptr;
    }
    decoder->dctx = dctx;
    decoder->hint = 1;
    return decoder;
}

void
DestroyDecoder(void *context)
{
    Decoder *decoder = static_cast<Decoder *>(context);

    Zstd<FreeDCtxFn>(ZOV_ZSTD_FREE_DCTX)(decoder->dctx);
    Tcl_Free(reinterpret_cast<char *>(decoder));
}

int
DecodeStep(void *context, bool finish, ZovStepBuffers *buffers,
	const char **text)
{
    Decoder *decoder = static_cast<Decoder *>(context);

    /*
     * At a frame's end the library would take a call without input for
     * the start of the next frame.
     */
    if (decoder->hint == 0 && buffers->inLeft == 0) {
	return finish ? kStepEnd : kStepMore;
    }
    ZSTD_inBuffer in = {buffers->in, buffers->inLeft, 0};
    ZSTD_outBuffer out = {buffers->out, buffers->outLeft, 0};
    size_t hint = Zstd<DecompressStreamFn>(ZOV_ZSTD_DECOMPRESS_STREAM)(
	    decoder->dctx, &out, &in);
    if (Failed(hint, text)) {
	if (decoder->hint == 0 && Zstd<GetErrorCodeFn>(
		ZOV_ZSTD_GET_ERROR_CODE)(hint) == ZSTD_error_prefix_unknown) {
	    *text = "trailing garbage after the last frame";
	}
	return kStepError;
    }
    buffers->in += in.pos;
    buffers->inLeft -= in.pos;
    buffers->out += out.pos;
    buffers->outLeft -= out.pos;
    decoder->hint = hint;
    if (finish && hint != 0 && out.pos == 0) {
	*text = "unexpected end of data";
	return kStepError;
    }
    return kStepMore;
}

void
ResetDecoder(void *context)
{
    Decoder *decoder = static_cast<Decoder *>(context);

    Zstd<DCtxResetFn>(ZOV_ZSTD_DCTX_RESET)(decoder->dctx,
	    ZSTD_reset_session_only);
    decoder->hint = 1;
}

/* ------------------------------------------------------------------ */

const ZovStepDirection kCompress = {"zstd", "compressor/init", "compressor",
	"compressor/flush", CreateEncoder, DestroyEncoder, EncodeStep,
	ResetEncoder,
	false, false};
const ZovStepDirection kDecompress = {"zstd", "decompressor/init",
	"decompressor", "decompressor/flush", CreateDecoder, DestroyDecoder,
	DecodeStep, ResetDecoder, true, true};

const ZovCompressFormat kZstdFormat = {kDefaultLevel, 1, kMaxLevel, false,
	ZovLoadZstd};

Zov_TransformSpec zstdSpec = {
    "zstd",
    nullptr,
    nullptr,
    ZovStepEncoderProcs(ZovStepCreateProc<kCompress>),
    ZovStepDecoderProcs(ZovStepCreateProc<kDecompress>),
    {0, 0},
};

} // namespace

extern "C" {

Zov_OptionProcs *
ZovZSTDOptions(void)
{
    return &ZovCompressOptionTable<kZstdFormat>;
}

int
ZovInit_ZSTD(Tcl_Interp *interp)
{
    return ZovRegisterWithOptions(interp, &zstdSpec, ZovZSTDOptions(), true);
}

} // extern "C"
