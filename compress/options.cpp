/*
 * options.cpp --
 *
 *	The option procedures the compressors share: -mode
 *	compress|decompress, -level with each library's range or default,
 *	-threads N|default, and zip's -nowrap and -format. Each command
 *	passes its format: its levels, whether it knows zip's options, and
 *	its loader.
 */

#include "compress.h"

#include <cstdio>
#include <cstring>

namespace {

/* Option words abbreviate to their first letter; only zip has the last
 * two. */
enum { kOptionLevel, kOptionMode, kOptionThreads, kOptionNowrap,
	kOptionFormat };
// The entries stand in the order of the enum above, because the index ZovMatchWord returns is
// compared with those constants.
constexpr Zov_Word kCompressOptions[] = {
    {"-level", 2}, {"-mode", 2}, {"-threads", 2}, {"-nowrap", 2},
    {"-format", 2},
};

/*
 * Any prefix of "default" means the default; the empty value is refused,
 * as Tcl's zlib refuses it.
 */
constexpr Zov_Word kDefault[] = {{"default", 1}};

constexpr Zov_Word kModes[] = {{"compress", 1}, {"decompress", 1}};
// Turns an index into kModes into a mode number. The two differ by one since 0 is kModeUnset:
// "decompress" has index 1 but is stored as 2.
constexpr int kModeOf[] = {kModeCompress, kModeDecompress};

/* zip's formats, in the order of the kFormat... numbers. */
constexpr Zov_Word kFormats[] = {{"zlib", 1}, {"raw", 1}, {"gzip", 1}};

ZovCompressOptions *
Options(ClientData block)
{
    return static_cast<ZovCompressOptions *>(block);
}

/* Workers only compress: a decompressor given -threads is refused. */
int
CheckThreads(const ZovCompressOptions *options, Tcl_Interp *interp)
{
    // Tests that the option was given, not its value, so even -threads 1 or -threads default is
    // refused when decompressing.
    if (options->threadsGiven && options->mode == kModeDecompress) {
	return ZovError(interp, {"OPTION", "MODE"},
		{"-threads works only with -mode compress"});
    }
    return TCL_OK;
}

/*
 * -nowrap only says whether the data is wrapped: true is raw, false is
 * zlib unless -format names gzip. Without -format, -nowrap decides.
 */
int
SettleFormat(ZovCompressOptions *options, Tcl_Interp *interp)
{
    int nowrap = options->nowrap;

    if (options->format == kNotGiven) {
	// kNotGiven is not 1, so with neither option the format becomes zlib. Formats without these
	// options pass through here too and end with the same number.
	options->format = nowrap == 1 ? kFormatRaw : kFormatZlib;
	return TCL_OK;
    }
    // Only raw against not raw is compared: -nowrap 0 with gzip gives false on both sides and
    // passes, while -nowrap 1 with gzip gives true against false and fails.
    if (nowrap != kNotGiven
	    && (nowrap == 1) != (options->format == kFormatRaw)) {
	return ZovError(interp, {"OPTION", "INCONSISTENT"},
		{"-nowrap ", nowrap ? "true" : "false", " contradicts -format ",
		kFormats[options->format].word});
    }
    return TCL_OK;
}

} // namespace

ClientData
ZovMakeCompressOptions(const ZovCompressFormat &format)
{
    ZovCompressOptions *options = reinterpret_cast<ZovCompressOptions *>(
	    Tcl_Alloc(sizeof(ZovCompressOptions)));
    // Tcl_Alloc does not clear the memory, so every field has to be set here, a new one included.
    options->mode = kModeUnset;
    options->level = format.defaultLevel;
    options->nowrap = kNotGiven;
    options->format = kNotGiven;
    options->threads = 1;
    options->threadsGiven = 0;
    return options;
}

void
ZovFreeCompressOptions(ClientData block)
{
    Tcl_Free(reinterpret_cast<char *>(block));
}

int
ZovSetCompressOption(const ZovCompressFormat &format, ClientData block,
	Tcl_Interp *interp, const char *optName, Tcl_Obj *value)
{
    ZovCompressOptions *options = Options(block);
    int textLen = 0;
    const char *text = Tcl_GetStringFromObj(value, &textLen);

    size_t length = static_cast<size_t>(textLen);
    int option = ZovMatchWord(optName, kCompressOptions);

    if (option == kOptionLevel) {
	// Tried before the number, since Tcl would reject the word as an integer. The default skips
	// the range check below, so it may lie outside minLevel..maxLevel.
	if (ZovMatchWord(text, length, kDefault) >= 0) {
	    options->level = format.defaultLevel;
	    return TCL_OK;
	}
	int level;
	if (Tcl_GetIntFromObj(interp, value, &level) != TCL_OK) {
	    // Tcl has already left its message in the interpreter, so only the error code is passed.
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	if (level < format.minLevel || level > format.maxLevel) {
	    char low[16];
	    char high[16];
	    snprintf(low, sizeof(low), "%d", format.minLevel);
	    snprintf(high, sizeof(high), "%d", format.maxLevel);
	    return ZovError(interp, {"OPTION", "RANGE"},
		    {"level out of range ", low, "..", high});
	}
	options->level = level;
	return TCL_OK;
    }
    if (option == kOptionMode) {
	int mode = ZovMatchWord(text, length, kModes);
	if (mode < 0) {
	    return ZovError(interp, {"OPTION", "UNKNOWN"},
		    {"unknown ", "mode", " '", text, "'"});
	}
	options->mode = kModeOf[mode];
	return TCL_OK;
    }
    if (option == kOptionThreads) {
	int threads = 1;
	if (ZovMatchWord(text, length, kDefault) < 0) {
	    if (Tcl_GetIntFromObj(interp, value, &threads) != TCL_OK) {
		return ZovError(interp, {"OPTION", "VALUE"});
	    }
	    if (threads < 1) {
		return ZovError(interp, {"OPTION", "RANGE"},
			{"threads must be at least 1"});
	    }
	}
	// There is no upper limit here; ZovCompressWorkers lowers the number later. "default" arrives
	// as 1 but still counts as given.
	options->threads = threads;
	options->threadsGiven = 1;
	return TCL_OK;
    }
    // For a command without zip's options this test fails and the word ends in the unknown option
    // error at the bottom.
    if (format.hasFormat && option == kOptionNowrap) {
	if (ZovMatchWord(text, length, kDefault) >= 0) {
	    // Takes back an earlier -nowrap, so -format alone decides again.
	    options->nowrap = kNotGiven;
	    return TCL_OK;
	}
	int nowrap;
	if (Tcl_GetBooleanFromObj(interp, value, &nowrap) != TCL_OK) {
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	// Tcl stores exactly 0 or 1, which SettleFormat relies on when it compares with 1.
	options->nowrap = nowrap;
	return TCL_OK;
    }
    if (format.hasFormat && option == kOptionFormat) {
	int chosen = ZovMatchWord(text, length, kFormats);
	if (chosen < 0) {
	    return ZovError(interp, {"OPTION", "UNKNOWN"},
		    {"unknown ", "format", " '", text, "'"});
	}
	options->format = chosen;
	return TCL_OK;
    }
    return ZovError(interp, {"OPTION", "UNKNOWN"},
	    {"unknown ", "option", " '", optName, "'"});
}

int
ZovCompleteCompressOptions(const ZovCompressFormat &format, ClientData block,
	Tcl_Interp *interp, Zov_GenericOptions *generic)
{
    ZovCompressOptions *options = Options(block);

    // The order matters: if the library cannot be loaded, that error is reported before any
    // complaint about the options.
    if (format.load(interp) != TCL_OK
	    || SettleFormat(options, interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (generic->attach != nullptr) {
	if (options->mode == kModeUnset) {
	    // Stored in the block, not just assumed, because ZovCompressIsEncoder reads the mode from
	    // there and takes an unset one for a decoder.
	    options->mode = kModeCompress;
	}
	return CheckThreads(options, interp);
    }
    if (options->mode == kModeUnset) {
	return ZovError(interp, {"OPTION", "MODE"}, {"mode not defined"});
    }
    return CheckThreads(options, interp);
}

int
ZovCompressIsEncoder(ClientData block)
{
    return Options(block)->mode == kModeCompress;
}

void
ZovCompressError(Tcl_Interp *interp, const char *library, const char *context,
	const char *text)
{
    if (interp == nullptr) {
	return;
    }
    // Clears what earlier calls left, so the message stands alone. `text` must therefore not point
    // into the interpreter's result.
    Tcl_ResetResult(interp);
    ZovError(interp, {"DATA", library, context},
	    {library, " error (", context, "): ", text});
}

int
ZovPaceNext(int limit, int in, Tcl_WideInt out)
{
    if (out <= 0) {
	// No output yet: 64 becomes 128, then 256. The test against half the maximum keeps the
	// doubling from passing kPaceMax.
	return limit < kPaceMax / 2 ? 2 * limit : kPaceMax;
    }
    // Multiplied in 64 bits, as the product can reach 2^40. With limit 64, 64 bytes in and 65536
    // out, next is 1024 but most is 256, so 256 is returned.
    Tcl_WideInt next = static_cast<Tcl_WideInt>(kPaceTarget) * in / out;
    Tcl_WideInt most = static_cast<Tcl_WideInt>(kPaceGrowth) * limit;
    if (next < 1) {
	// The division gives 0 once the output exceeds kPaceTarget times the input. A limit of 0 could
	// never grow again, since both doubling and the growth cap multiply it.
	return 1;
    }
    next = next > most ? most : next;
    return next > kPaceMax ? kPaceMax : static_cast<int>(next);
}

/* Less room than this in the sink is not worth a library call. */
constexpr int kSinkRoomMin = 1024;

ZovOutputSpace
ZovOutputPlace(Zov_WriteProc *writeProc, ClientData writeClientData,
	unsigned char *own, bool ownWindow)
{
    int room = 0;
    unsigned char *place = ownWindow
	    ? ZovSinkWindow(writeProc, writeClientData, &room)
	    : ZovSinkRoom(writeProc, writeClientData, &room);

    if (place != nullptr && room >= kSinkRoomMin) {
	// A larger sink is still filled in pieces of kCompressBuffer bytes, so the size fits an int
	// and one step's output stays bounded.
	return {place, room < kCompressBuffer ? room : kCompressBuffer, true};
    }
    // Reached with no sink storage or too little, such as 512 bytes. `own` must hold
    // kCompressBuffer bytes, as that size is promised to the caller.
    return {own, kCompressBuffer, false};
}

int
ZovOutputDone(const ZovOutputSpace &output, Zov_WriteProc *writeProc,
	ClientData writeClientData, int produced, Tcl_Interp *interp)
{
    // A step may consume input without giving output; then neither the sink nor the write
    // procedure is called.
    if (produced <= 0) {
	return TCL_OK;
    }
    if (output.inSink) {
	// The bytes already lie in the sink, so only their count is passed. A failure can be reported
	// only from the write procedure below.
	ZovSinkCommit(writeProc, writeClientData, produced);
	return TCL_OK;
    }
    return writeProc(writeClientData, output.at, produced, interp);
}
