/*
 * compress.h --
 *
 *	What the compressors share: their option block and its parsing, the
 *	completion rule that binds the library first, the size of the output
 *	buffer every control block owns, the pacing of attached decoders,
 *	and the engine that drives the libraries that compress in steps
 *	(zstd, xz).
 */

#ifndef ZOV_COMPRESS_H
#define ZOV_COMPRESS_H

#include "zovInt.h"

/*
 * Output leaves a codec in pieces of at most this many bytes. Large
 * pieces matter for speed: zlib copies the last 32 KiB of every call's
 * output into its window.
 */
constexpr int kCompressBuffer = 1 << 20;

constexpr int kModeUnset = 0;
constexpr int kModeCompress = 1;
constexpr int kModeDecompress = 2;

/* zip's stream formats: -format zlib|raw|gzip (-nowrap 1 is raw). */
constexpr int kFormatZlib = 0;
constexpr int kFormatRaw = 1;
constexpr int kFormatGzip = 2;

/* An option of zip's that was not given. */
constexpr int kNotGiven = -1;

/*
 * The option block of the compressors. Only zip has -nowrap and -format,
 * and the libraries read "default" as different levels. `threads` above
 * 1 makes the compressor work on several threads; `threadsGiven` records
 * that the script asked, which a decompressor refuses.
 */
struct ZovCompressOptions {
    int mode;			/* kModeUnset, kModeCompress or kModeDecompress */
    int level;			/* within the format's range */
    int nowrap;			/* zip: -nowrap as given, or kNotGiven */
    int format;			/* zip: kFormat..., settled by completion */
    int threads;		/* 1: the one-stream compressor */
    int threadsGiven;
};

/* How one command reads its options. */
struct ZovCompressFormat {
    int defaultLevel;		/* what "-level default" stores */
    int minLevel;
    int maxLevel;
    bool hasFormat;		/* zip's -format and -nowrap */
    int (*load)(Tcl_Interp *interp);	/* binds the library */
};

ClientData ZovMakeCompressOptions(const ZovCompressFormat &format);
void ZovFreeCompressOptions(ClientData block);

/*
 * Parses -mode, -level, -threads and (when the format has them) -nowrap
 * and -format. Returns TCL_ERROR with the message appended; the block
 * keeps its old value.
 */
int ZovSetCompressOption(const ZovCompressFormat &format, ClientData block,
	Tcl_Interp *interp, const char *optName, Tcl_Obj *value);

/*
 * Binds the library (at every invocation, before any data), then makes
 * an attachment without -mode compress and requires -mode otherwise;
 * -threads with -mode decompress is refused; zip's format is settled
 * from -format and -nowrap, which must agree.
 */
int ZovCompleteCompressOptions(const ZovCompressFormat &format,
	ClientData block, Tcl_Interp *interp, Zov_GenericOptions *generic);

int ZovCompressIsEncoder(ClientData block);

/*
 * The threads -threads asks for: at most one per processor this process
 * may run on (and at most 256).
 */
int ZovCompressWorkers(const ZovCompressOptions *options);

/*
 * The option table of one command, instantiated from its format: every
 * procedure forwards to the shared ones above.
 */
template <const ZovCompressFormat &F>
ClientData
ZovCompressMake(ClientData)
{
    return ZovMakeCompressOptions(F);
}

inline void
ZovCompressFree(ClientData block, ClientData)
{
    ZovFreeCompressOptions(block);
}

template <const ZovCompressFormat &F>
int
ZovCompressComplete(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData)
{
    return ZovCompleteCompressOptions(F, block, interp, generic);
}

template <const ZovCompressFormat &F>
int
ZovCompressSet(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *value, ClientData)
{
    return ZovSetCompressOption(F, block, interp, optName, value);
}

inline int
ZovCompressEncodes(ClientData block, ClientData)
{
    return ZovCompressIsEncoder(block);
}

template <const ZovCompressFormat &F>
Zov_OptionProcs ZovCompressOptionTable = {
    ZovCompressMake<F>, ZovCompressFree, ZovCompressComplete<F>, nullptr,
    ZovCompressSet<F>, ZovCompressEncodes, nullptr,
};

/*
 * Compression on several threads. The encoder procedures of zip and bz2
 * are these: with -threads 1 they hand everything to the one-stream
 * encoder `serial` (so its output stays byte for byte what it was), and
 * above 1 to the block engine of parallel.cpp, which compresses blocks
 * of the input on worker threads and writes them in order.
 */
enum ZovBlockKind {
    ZOV_BLOCKS_DEFLATE,		/* deflate blocks in one zlib or bare stream */
    ZOV_BLOCKS_BZIP2		/* one bzip2 stream per block, concatenated */
};


ClientData ZovCreateThreadedEncoder(const Zov_CodecProcs &serial,
	ZovBlockKind kind, ClientData writeClientData,
	Zov_WriteProc *writeProc, ClientData block, Tcl_Interp *interp,
	ClientData clientData);
Zov_DeleteProc ZovThreadedDelete;
Zov_ConvertBufProc ZovThreadedRun;
Zov_FlushProc ZovThreadedFlush;
Zov_ClearProc ZovThreadedClear;

template <const Zov_CodecProcs &Serial, ZovBlockKind Kind>
ClientData
ZovThreadedCreate(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData clientData)
{
    return ZovCreateThreadedEncoder(Serial, Kind, writeClientData, writeProc,
	    block, interp, clientData);
}

/* The encoder record of a command whose one-stream encoder is Serial. */
template <const Zov_CodecProcs &Serial, ZovBlockKind Kind>
constexpr Zov_CodecProcs ZovThreadedEncoder = {
    ZovThreadedCreate<Serial, Kind>, ZovThreadedDelete,
    ZovConvertByteAsRun<ZovThreadedRun>, ZovThreadedRun, ZovThreadedFlush,
    ZovThreadedClear, nullptr,
};

/* Appends an error "<library> error (<context>): <text>" and its code. */
void ZovCompressError(Tcl_Interp *interp, const char *library,
	const char *context, const char *text);

/*
 * Pacing of an attached decompressor's reads from below. Compressed data
 * can expand a thousandfold (deflate) or far more (bzip2), and all that
 * one read produces waits in the channel's read buffer. So the decoder
 * reads little while it knows nothing, doubles that while reads give no
 * output, and otherwise takes as many bytes as last expanded to about
 * kPaceTarget bytes, but at most kPaceGrowth times as many as before:
 * the first bytes of a stream (headers, the start of a long match) can
 * expand far less than the ones after them. Ordinary data soon reads in
 * full buffers.
 */
constexpr int kPaceFirst = 64;
constexpr int kPaceTarget = 1 << 20;
constexpr int kPaceMax = 1 << 20;
constexpr int kPaceGrowth = 4;

/* Updates the limit after one run of `in` bytes gave `out` bytes. */
int ZovPaceNext(int limit, int in, Tcl_WideInt out);

/* The pacing of one decoder: its limit and all the output it gave. */
struct ZovPacing {
    int limit;
    Tcl_WideInt produced;
};

/*
 * The decoder's convertBufProc and maxReadProc, for a control block
 * State with a ZovPacing member `pacing` that Run keeps counting.
 */
template <typename State, Zov_ConvertBufProc *Run>
int
ZovPacedRun(ClientData control, unsigned char *bytes, int count,
	Tcl_Interp *interp, ClientData cd)
{
    ZovPacing *pacing = &static_cast<State *>(control)->pacing;
    Tcl_WideInt before = pacing->produced;

    int status = Run(control, bytes, count, interp, cd);
    /* A run on held input alone says nothing of the reads' expansion. */
    if (count > 0) {
	pacing->limit = ZovPaceNext(pacing->limit, count,
		pacing->produced - before);
    }
    return status;
}

template <typename State>
int
ZovPacedLimit(ClientData control, ClientData)
{
    return static_cast<State *>(control)->pacing.limit;
}

/*
 * ZovDecodeWithHeld --
 *	Runs a decoder that may stop early (ZovSinkBacklog) and keeps the
 *	input it did not take in `held`: new bytes go after what it kept,
 *	and `decode(in, length, &left)` gets them all, setting left to the
 *	count at the end of them that it did not take. A failure drops what
 *	was kept.
 */
template <typename Decode>
int
ZovDecodeWithHeld(Zov_ResultBuffer *held, const unsigned char *bytes,
	int count, Tcl_Interp *interp, Decode decode)
{
    bool fromHeld = ZovBufferSize(held) > 0;
    if (count < 0) {
	count = 0;
    }
    if (fromHeld && count > 0
	    && ZovBufferAppend(held, bytes, count) != TCL_OK) {
	return ZovNoMemory(interp, static_cast<size_t>(ZovBufferSize(held))
		+ static_cast<size_t>(count));
    }
    const unsigned char *in = fromHeld ? held->data + held->start : bytes;
    int length = fromHeld ? ZovBufferSize(held) : count;
    int left = 0;
    int status = decode(in, length, &left);
    if (status != TCL_OK) {
	ZovBufferRelease(held);
	return status;
    }
    if (fromHeld) {
	ZovBufferSkip(held, length - left);
    } else if (left > 0 && ZovBufferAppend(held, in + length - left, left)
	    != TCL_OK) {
	return ZovNoMemory(interp, static_cast<size_t>(left));
    }
    return TCL_OK;
}

/* zlib's Adler-32 sum of `length` more bytes (adler.cpp). */
uint32_t ZovAdler32(uint32_t adler, const unsigned char *bytes,
	size_t length);

/*
 * Where a decoder builds its next output: straight in the storage of its
 * sink when the sink offers room enough (an immediate result, the reader
 * of an attached channel), which saves copying every decoded byte once,
 * else in the decoder's own buffer of kCompressBuffer bytes.
 * ZovOutputDone hands over the `produced` bytes made there: a commit to
 * the sink, or a call of the write procedure.
 */
struct ZovOutputSpace {
    unsigned char *at;
    int size;
    bool inSink;
};

ZovOutputSpace ZovOutputPlace(Zov_WriteProc *writeProc,
	ClientData writeClientData, unsigned char *own, bool ownWindow = false);
int ZovOutputDone(const ZovOutputSpace &output, Zov_WriteProc *writeProc,
	ClientData writeClientData, int produced, Tcl_Interp *interp);

/*
 * ------------------------------------------------------------------------
 * The libraries that compress in steps over buffers the caller owns
 * (zstd, xz) are driven by one engine: a direction describes the
 * library's context and its step, the engine does the rest (pieces of
 * output, the end of the data, pacing, messages).
 * ------------------------------------------------------------------------
 */

constexpr int kStepMore = 0;
constexpr int kStepEnd = 1;
constexpr int kStepError = 2;

struct ZovStepBuffers {
    const unsigned char *in;
    size_t inLeft;
    unsigned char *out;
    size_t outLeft;
};

struct ZovStepDirection {
    const char *library;	/* "<library> error (<context>): ..." */
    const char *initContext;
    const char *runContext;
    const char *flushContext;
    /* Makes the library's context, or null with *text set. */
    void *(*create)(const ZovCompressOptions *options, const char **text);
    void (*destroy)(void *context);
    /*
     * Advances over the buffers; `finish` says the input ends with what
     * is left of it. Returns MORE, END once finishing has given out
     * everything, or ERROR with *text set.
     */
    int (*step)(void *context, bool finish, ZovStepBuffers *buffers,
	    const char **text);
    /* Forgets the data so far: what follows is a new stream. */
    void (*reset)(void *context);
    bool decodes;		/* output is built where the sink keeps it */
    /*
     * The library keeps decoded bytes in a window of its own and costs
     * little per step: it fills even a reader's small buffer straight
     * (ZovSinkWindow). liblzma's steps cost too much for that.
     */
    bool ownWindow;
};

ClientData ZovStepCreate(const ZovStepDirection &direction,
	ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp);

template <const ZovStepDirection &D>
ClientData
ZovStepCreateProc(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData)
{
    return ZovStepCreate(D, writeClientData, writeProc, block, interp);
}

extern Zov_DeleteProc ZovStepDelete;
extern Zov_ConvertProc ZovStepByte;
extern Zov_ConvertBufProc ZovStepRun;
extern Zov_ConvertProc ZovStepPacedByte;
extern Zov_ConvertBufProc ZovStepPacedRun;
extern Zov_FlushProc ZovStepFlush;
extern Zov_ClearProc ZovStepClear;
extern Zov_MaxReadProc ZovStepLimit;

/* The procedures of an encoder and of a decoder made by `create`. */
constexpr Zov_CodecProcs
ZovStepEncoderProcs(Zov_CreateProc *create)
{
    return {create, ZovStepDelete, ZovStepByte, ZovStepRun, ZovStepFlush,
	    ZovStepClear, nullptr};
}

constexpr Zov_CodecProcs
ZovStepDecoderProcs(Zov_CreateProc *create)
{
    return {create, ZovStepDelete, ZovStepPacedByte, ZovStepPacedRun,
	    ZovStepFlush, ZovStepClear, ZovStepLimit};
}

#endif /* ZOV_COMPRESS_H */
