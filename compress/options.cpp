/*
 * options.cpp --
 *
 *	The option procedures zip and bz2 share: -mode compress|decompress,
 *	-level 1..9|default, -threads N|default and zip's -nowrap. Each
 *	command passes its format: its default level, whether it knows
 *	-nowrap, and its loader.
 */

#include "compress.h"

#include <cstring>

namespace {

/* Option words abbreviate to their first letter; bz2 has no -nowrap. */
enum { kOptionLevel, kOptionMode, kOptionThreads, kOptionNowrap };
constexpr Zov_Word kCompressOptions[] = {
    {"-level", 2}, {"-mode", 2}, {"-threads", 2}, {"-nowrap", 2},
};

/*
 * Any prefix of "default" means the default; the empty value is refused,
 * as Tcl's zlib refuses it.
 */
constexpr Zov_Word kDefault[] = {{"default", 1}};

constexpr Zov_Word kModes[] = {{"compress", 1}, {"decompress", 1}};
constexpr int kModeOf[] = {kModeCompress, kModeDecompress};

ZovCompressOptions *
Options(ClientData block)
{
    return static_cast<ZovCompressOptions *>(block);
}

/* Workers only compress: a decompressor given -threads is refused. */
int
CheckThreads(const ZovCompressOptions *options, Tcl_Interp *interp)
{
    if (options->threadsGiven && options->mode == kModeDecompress) {
	return ZovError(interp, {"OPTION", "MODE"},
		{"-threads works only with -mode compress"});
    }
    return TCL_OK;
}

} // namespace

ClientData
ZovMakeCompressOptions(const ZovCompressFormat &format)
{
    ZovCompressOptions *options = reinterpret_cast<ZovCompressOptions *>(
	    Tcl_Alloc(sizeof(ZovCompressOptions)));
    options->mode = kModeUnset;
    options->level = format.defaultLevel;
    options->nowrap = 0;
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
	if (ZovMatchWord(text, length, kDefault) >= 0) {
	    options->level = format.defaultLevel;
	    return TCL_OK;
	}
	int level;
	if (Tcl_GetIntFromObj(interp, value, &level) != TCL_OK) {
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	if (level < 1 || level > 9) {
	    return ZovError(interp, {"OPTION", "RANGE"},
		    {"level out of range ", "1", "..", "9"});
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
	options->threads = threads;
	options->threadsGiven = 1;
	return TCL_OK;
    }
    if (format.hasNowrap && option == kOptionNowrap) {
	if (ZovMatchWord(text, length, kDefault) >= 0) {
	    options->nowrap = 0;
	    return TCL_OK;
	}
	int nowrap;
	if (Tcl_GetBooleanFromObj(interp, value, &nowrap) != TCL_OK) {
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	options->nowrap = nowrap;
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

    if (format.load(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (generic->attach != nullptr) {
	if (options->mode == kModeUnset) {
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
    Tcl_ResetResult(interp);
    ZovError(interp, {"DATA", library, context},
	    {library, " error (", context, "): ", text});
}

int
ZovPaceNext(int limit, int in, Tcl_WideInt out)
{
    if (out <= 0) {
	return limit < kPaceMax / 2 ? 2 * limit : kPaceMax;
    }
    Tcl_WideInt next = static_cast<Tcl_WideInt>(kPaceTarget) * in / out;
    if (next < 1) {
	return 1;
    }
    return next > kPaceMax ? kPaceMax : static_cast<int>(next);
}
