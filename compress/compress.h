/*
 * compress.h --
 *
 *	What zip and bz2 share: their option block and its parsing, the
 *	completion rule that binds the library first, and the size of the
 *	output buffer every control block owns.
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

/*
 * The option block of zip and bz2. bz2 has no -nowrap, and the two
 * libraries read "default" as different levels. `threads` above 1 makes
 * the compressor cut its input into blocks compressed side by side;
 * `threadsGiven` records that the script asked, which a decompressor
 * refuses.
 */
struct ZovCompressOptions {
    int mode;			/* kModeUnset, kModeCompress or kModeDecompress */
    int level;			/* 1..9, or the library's default */
    int nowrap;			/* zip only: bare deflate data */
    int threads;		/* 1: the one-stream compressor */
    int threadsGiven;
};

/* How one command reads its options. */
struct ZovCompressFormat {
    int defaultLevel;		/* what "-level default" stores */
    bool hasNowrap;
    int (*load)(Tcl_Interp *interp);	/* binds the library */
};

ClientData ZovMakeCompressOptions(const ZovCompressFormat &format);
void ZovFreeCompressOptions(ClientData block);

/*
 * Parses -mode, -level, -threads and (when the format has it) -nowrap.
 * Returns
 * TCL_ERROR with the message appended; the block keeps its old value.
 */
int ZovSetCompressOption(const ZovCompressFormat &format, ClientData block,
	Tcl_Interp *interp, const char *optName, Tcl_Obj *value);

/*
 * Binds the library (at every invocation, before any data), then makes
 * an attachment without -mode compress and requires -mode otherwise;
 * -threads with -mode decompress is refused.
 */
int ZovCompleteCompressOptions(const ZovCompressFormat &format,
	ClientData block, Tcl_Interp *interp, Zov_GenericOptions *generic);

int ZovCompressIsEncoder(ClientData block);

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

/* How deflate blocks are framed. */
constexpr int ZOV_FRAMING_ZLIB = 0;
constexpr int ZOV_FRAMING_RAW = 1;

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
 * kPaceTarget bytes. Ordinary data soon reads in full buffers.
 */
constexpr int kPaceFirst = 64;
constexpr int kPaceTarget = 1 << 20;
constexpr int kPaceMax = 1 << 20;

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
    pacing->limit = ZovPaceNext(pacing->limit, count,
	    pacing->produced - before);
    return status;
}

template <typename State>
int
ZovPacedLimit(ClientData control, ClientData)
{
    return static_cast<State *>(control)->pacing.limit;
}

#endif /* ZOV_COMPRESS_H */
