/*
 * options.cpp --
 *
 *	The option procedures zip and bz2 share: -mode compress|decompress,
 *	-level 1..9|default, -threads N|default and zip's -nowrap. Each command passes its
 *	format: its default level, whether it knows -nowrap, and its loader.
 */

#include "compress.h"

#include <cstring>

namespace {


/* Option words: matched on the second character, then as a prefix. */
bool
OptionIs(const char *optName, const char *name)
{
    return optName[1] == name[1] && ZovIsPrefix(optName, strlen(optName), name);
}

int
OptionError(Tcl_Interp *interp, const char *kind, const char *word)
{
    Tcl_AppendResult(interp, "unknown ", kind, " '", word, "'",
	    (char *) nullptr);
    Tcl_SetErrorCode(interp, "ZOV", "OPTION", "UNKNOWN", (char *) nullptr);
    return TCL_ERROR;
}

ZovCompressOptions *
Options(ClientData block)
{
    return static_cast<ZovCompressOptions *>(block);
}

/* Workers only compress: a decompressor given -threads is refused. */
int
CheckThreads(const ZovCompressOptions *options, Tcl_Interp *interp)
{
    if (options->threadsGiven && options->mode == ZOV_COMPRESS_DECOMPRESS) {
	Tcl_AppendResult(interp, "-threads works only with -mode compress",
		(char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "MODE", (char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

ClientData
ZovMakeCompressOptions(const ZovCompressFormat &format)
{
    ZovCompressOptions *options = reinterpret_cast<ZovCompressOptions *>(
	    Tcl_Alloc(sizeof(ZovCompressOptions)));
    options->mode = ZOV_COMPRESS_UNSET;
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

    if (OptionIs(optName, "-level")) {
	if (ZovIsPrefix(text, textLen, "default")) {
	    options->level = format.defaultLevel;
	    return TCL_OK;
	}
	int level;
	if (Tcl_GetIntFromObj(interp, value, &level) != TCL_OK) {
	    Tcl_SetErrorCode(interp, "ZOV", "OPTION", "VALUE", (char *) nullptr);
	    return TCL_ERROR;
	}
	if (level < 1 || level > 9) {
	    Tcl_AppendResult(interp, "level out of range ", "1", "..", "9",
		    (char *) nullptr);
	    Tcl_SetErrorCode(interp, "ZOV", "OPTION", "RANGE", (char *) nullptr);
	    return TCL_ERROR;
	}
	options->level = level;
	return TCL_OK;
    }
    if (OptionIs(optName, "-mode")) {
	if (text[0] == 'c' && ZovIsPrefix(text, textLen, "compress")) {
	    options->mode = ZOV_COMPRESS_COMPRESS;
	} else if (text[0] == 'd' && ZovIsPrefix(text, textLen, "decompress")) {
	    options->mode = ZOV_COMPRESS_DECOMPRESS;
	} else {
	    return OptionError(interp, "mode", text);
	}
	return TCL_OK;
    }
    if (OptionIs(optName, "-threads")) {
	int threads = 1;
	if (!ZovIsPrefix(text, textLen, "default")) {
	    if (Tcl_GetIntFromObj(interp, value, &threads) != TCL_OK) {
		Tcl_SetErrorCode(interp, "ZOV", "OPTION", "VALUE",
			(char *) nullptr);
		return TCL_ERROR;
	    }
	    if (threads < 1) {
		Tcl_AppendResult(interp, "threads must be at least 1",
			(char *) nullptr);
		Tcl_SetErrorCode(interp, "ZOV", "OPTION", "RANGE",
			(char *) nullptr);
		return TCL_ERROR;
	    }
	}
	options->threads = threads;
	options->threadsGiven = 1;
	return TCL_OK;
    }
    if (format.hasNowrap && OptionIs(optName, "-nowrap")) {
	if (ZovIsPrefix(text, textLen, "default")) {
	    options->nowrap = 0;
	    return TCL_OK;
	}
	int nowrap;
	if (Tcl_GetBooleanFromObj(interp, value, &nowrap) != TCL_OK) {
	    Tcl_SetErrorCode(interp, "ZOV", "OPTION", "VALUE", (char *) nullptr);
	    return TCL_ERROR;
	}
	options->nowrap = nowrap;
	return TCL_OK;
    }
    return OptionError(interp, "option", optName);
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
	if (options->mode == ZOV_COMPRESS_UNSET) {
	    options->mode = ZOV_COMPRESS_COMPRESS;
	}
	return CheckThreads(options, interp);
    }
    if (options->mode == ZOV_COMPRESS_UNSET) {
	Tcl_AppendResult(interp, "mode not defined", (char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "MODE", (char *) nullptr);
	return TCL_ERROR;
    }
    return CheckThreads(options, interp);
}

int
ZovCompressIsEncoder(ClientData block)
{
    return Options(block)->mode == ZOV_COMPRESS_COMPRESS;
}

void
ZovCompressError(Tcl_Interp *interp, const char *library, const char *context,
	const char *text)
{
    if (interp == nullptr) {
	return;
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, library, " error (", context, "): ", text,
	    (char *) nullptr);
    Tcl_SetErrorCode(interp, "ZOV", "DATA", library, context,
	    (char *) nullptr);
}

int
ZovPaceNext(int limit, int in, Tcl_WideInt out)
{
    if (out <= 0) {
	return limit < ZOV_PACE_MAX / 2 ? 2 * limit : ZOV_PACE_MAX;
    }
    Tcl_WideInt next = static_cast<Tcl_WideInt>(ZOV_PACE_TARGET) * in / out;
    if (next < 1) {
	return 1;
    }
    return next > ZOV_PACE_MAX ? ZOV_PACE_MAX : static_cast<int>(next);
}
