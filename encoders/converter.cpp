/*
 * converter.cpp --
 *
 *	The one option table shared by every reversible encoding (and by
 *	rs_ecc): the -mode encode|decode option, which decides whether a
 *	command drives the transformation's encoder or its decoder.
 */

#include "converter.h"

#include <cstring>

namespace {

struct Zov_ConverterSettings {
    int mode;			/* ZOV_MODE_UNSET, _ENCODE or _DECODE */
};

Zov_ConverterSettings *
Settings(ClientData block)
{
    return static_cast<Zov_ConverterSettings *>(block);
}


Zov_ValidateOptionProc CompleteConverterSettings;
Zov_SetValueOptionProc SetConverterOption;
Zov_SetWordOptionProc SetConverterWord;
Zov_IsEncoderProc ConverterIsEncoder;
Zov_RatioProc ConverterRatio;

Zov_InitOptionProc InitConverterSettings;

void
InitConverterSettings(void *block, ClientData)
{
    Settings(block)->mode = ZOV_MODE_UNSET;
}

/*
 * CompleteConverterSettings --
 *	Attached use defaults to encoding; immediate use needs a -mode.
 */
int
CompleteConverterSettings(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData)
{
    Zov_ConverterSettings *settings = Settings(block);

    if (generic->attach != nullptr) {
	if (settings->mode == ZOV_MODE_UNSET) {
	    settings->mode = ZOV_MODE_ENCODE;
	}
	return TCL_OK;
    }
    if (settings->mode == ZOV_MODE_UNSET) {
	return ZovError(interp, {"OPTION", "MODE"}, {"mode not defined"});
    }
    return TCL_OK;
}

/*
 * The option word and its values: -mode (at least "-m"), a prefix of
 * "encode" or "decode".
 */
constexpr Zov_Word kOptions[] = {{"-mode", 2}};
constexpr Zov_Word kModes[] = {{"encode", 1}, {"decode", 1}};
constexpr int kModeOf[] = {ZOV_MODE_ENCODE, ZOV_MODE_DECODE};

/* The errors of SetMode, kept out of its way. */
[[gnu::noinline, gnu::cold]] int
UnknownMode(Tcl_Interp *interp, Tcl_Obj *optValue)
{
    return ZovError(interp, {"OPTION", "VALUE"},
	    {"unknown mode '", Tcl_GetString(optValue), "'"});
}

/*
 * SetMode --
 *	Sets -mode from its value once the option word is matched (option
 *	-1: it is none of ours; its text is then optName). Matching is
 *	case-sensitive.
 */
int
SetMode(ClientData block, Tcl_Interp *interp, int option, const char *optName,
	Tcl_Obj *optValue)
{
    if (option < 0) {
	return ZovUnknownOption(interp, optName);
    }
    int mode = ZovMatchWordObj(optValue, kModes);
    if (mode < 0) {
	return UnknownMode(interp, optValue);
    }
    Settings(block)->mode = kModeOf[mode];
    return TCL_OK;
}

int
SetConverterOption(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *optValue, ClientData)
{
    return SetMode(block, interp, ZovMatchWord(optName, kOptions), optName,
	    optValue);
}

int
SetConverterWord(void *block, Tcl_Interp *interp, Tcl_Obj *word,
	Tcl_Obj *optValue, ClientData)
{
    int option = ZovMatchWordObj(word, kOptions);
    return SetMode(block, interp, option,
	    option < 0 ? Tcl_GetString(word) : nullptr, optValue);
}

int
ConverterIsEncoder(ClientData block, ClientData)
{
    return Settings(block)->mode == ZOV_MODE_ENCODE;
}

/* A decoding attachment sees the natural ratio the other way round. */
void
ConverterRatio(Tcl_Interp *, ClientData block, Zov_Ratio *ratio, ClientData)
{
    if (Settings(block)->mode == ZOV_MODE_DECODE) {
	int up = ratio->upBytes;
	ratio->upBytes = ratio->downBytes;
	ratio->downBytes = up;
    }
}

Zov_PlacedOptions converterOptions = {
    {
	ZovMakePlacedBlock<Zov_ConverterSettings, InitConverterSettings>,
	ZovFreePlacedBlock<nullptr>,
	CompleteConverterSettings,
	nullptr,
	SetConverterOption,
	ConverterIsEncoder,
	ConverterRatio,
    },
    sizeof(Zov_ConverterSettings),
    InitConverterSettings,
    nullptr,			/* the settings hold nothing else */
    SetConverterWord,
    nullptr,
};

} // namespace

int
ZovConverterSetMode(ClientData block, Tcl_Interp *interp, Tcl_Obj *optValue)
{
    return SetMode(block, interp, 0, nullptr, optValue);
}

Zov_OptionProcs *
Zov_ConverterOptions(void)
{
    return &converterOptions.procs;
}

/*
 * ZovRegisterConverter --
 *	Registers an encoder that takes the converter options: the option
 *	table is stored into its static record under the package lock.
 */
int
ZovRegisterConverter(Tcl_Interp *interp, Zov_TransformSpec *spec)
{
    return ZovRegisterPlaced(interp, spec, &converterOptions, true);
}

void
ZovDeleteCodecState(ClientData control, ClientData)
{
    ZovCodecFree(control);
}
