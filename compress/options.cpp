/*
 * options.cpp --
 *
 *	The option procedures the compressors share: -mode
 *	compress|decompress, -level with each library's range or default,
 *	and zip's -nowrap and -format. Each command passes its format: its
 *	levels, whether it knows zip's options, and its loader.
 */

#include "compress.h"

#include <cstdio>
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

constexpr const char *kFormatNames[] = {"zlib", "raw", "gzip"};

/*
 * -nowrap only says whether the data is wrapped: true is raw, false is
 * zlib unless -format names gzip. Without -format, -nowrap decides.
 */
int
SettleFormat(ZovCompressOptions *options, Tcl_Interp *interp)
{
    int nowrap = options->nowrap;

    if (options->format == ZOV_COMPRESS_NOT_GIVEN) {
	options->format = nowrap == 1 ? ZOV_ZIP_RAW : ZOV_ZIP_ZLIB;
	return TCL_OK;
    }
    if (nowrap != ZOV_COMPRESS_NOT_GIVEN
	    && (nowrap == 1) != (options->format == ZOV_ZIP_RAW)) {
	Tcl_AppendResult(interp, "-nowrap ", nowrap ? "true" : "false",
		" contradicts -format ", kFormatNames[options->format],
		(char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "INCONSISTENT",
		(char *) nullptr);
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
    options->nowrap = ZOV_COMPRESS_NOT_GIVEN;
    options->format = ZOV_COMPRESS_NOT_GIVEN;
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
	if (level < format.minLevel || level > format.maxLevel) {
	    char range[32];
	    snprintf(range, sizeof(range), "%d..%d", format.minLevel,
		    format.maxLevel);
	    Tcl_AppendResult(interp, "level out of range ", range,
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
    if (format.hasFormat && OptionIs(optName, "-nowrap")) {
	if (ZovIsPrefix(text, textLen, "default")) {
	    options->nowrap = ZOV_COMPRESS_NOT_GIVEN;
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
    if (format.hasFormat && OptionIs(optName, "-format")) {
	if (text[0] == 'z' && ZovIsPrefix(text, textLen, "zlib")) {
	    options->format = ZOV_ZIP_ZLIB;
	} else if (text[0] == 'r' && ZovIsPrefix(text, textLen, "raw")) {
	    options->format = ZOV_ZIP_RAW;
	} else if (text[0] == 'g' && ZovIsPrefix(text, textLen, "gzip")) {
	    options->format = ZOV_ZIP_GZIP;
	} else {
	    return OptionError(interp, "format", text);
	}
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
    if (SettleFormat(options, interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (generic->attach != nullptr) {
	if (options->mode == ZOV_COMPRESS_UNSET) {
	    options->mode = ZOV_COMPRESS_COMPRESS;
	}
	return TCL_OK;
    }
    if (options->mode == ZOV_COMPRESS_UNSET) {
	Tcl_AppendResult(interp, "mode not defined", (char *) nullptr);
	Tcl_SetErrorCode(interp, "ZOV", "OPTION", "MODE", (char *) nullptr);
	return TCL_ERROR;
    }
    return TCL_OK;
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
    Tcl_WideInt most = static_cast<Tcl_WideInt>(ZOV_PACE_GROWTH) * limit;
    if (next < 1) {
	return 1;
    }
    next = next > most ? most : next;
    return next > ZOV_PACE_MAX ? ZOV_PACE_MAX : static_cast<int>(next);
}
