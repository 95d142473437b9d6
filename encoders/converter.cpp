/*
 * converter.cpp --
 *
 *	The one option table shared by every reversible encoding (and by
 *	rs_ecc): the -mode encode|decode option, which decides whether a
 *	command drives the transformation's encoder or its decoder.
 */

#include "zovInt.h"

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


Zov_MakeOptionProc MakeConverterSettings;
Zov_FreeOptionProc FreeConverterSettings;
Zov_ValidateOptionProc CompleteConverterSettings;
Zov_SetValueOptionProc SetConverterOption;
Zov_IsEncoderProc ConverterIsEncoder;
Zov_RatioProc ConverterRatio;

Zov_InitOptionProc InitConverterSettings;

void
InitConverterSettings(void *block, ClientData)
{
    Settings(block)->mode = ZOV_MODE_UNSET;
}

ClientData
MakeConverterSettings(ClientData clientData)
{
    void *block = Tcl_Alloc(sizeof(Zov_ConverterSettings));
    InitConverterSettings(block, clientData);
    return block;
}

void
FreeConverterSettings(ClientData block, ClientData)
{
    Tcl_Free(reinterpret_cast<char *>(block));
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
 * SetConverterOption --
 *	Parses -mode (any prefix of at least "-m") with a value that is a
 *	case-sensitive prefix of "encode" or "decode".
 */
int
SetConverterOption(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *optValue, ClientData)
{
    static constexpr Zov_Word kOptions[] = {{"-mode", 2}};
    static constexpr Zov_Word kModes[] = {{"encode", 1}, {"decode", 1}};
    static constexpr int kModeOf[] = {ZOV_MODE_ENCODE, ZOV_MODE_DECODE};

    if (ZovMatchWord(optName, kOptions) < 0) {
	return ZovError(interp, {"OPTION", "UNKNOWN"},
		{"unknown option '", optName, "'"});
    }

    int mode = ZovMatchWordObj(optValue, kModes);
    if (mode < 0) {
	return ZovError(interp, {"OPTION", "VALUE"},
		{"unknown mode '", Tcl_GetString(optValue), "'"});
    }
    Settings(block)->mode = kModeOf[mode];
    return TCL_OK;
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
	MakeConverterSettings,
	FreeConverterSettings,
	CompleteConverterSettings,
	nullptr,
	SetConverterOption,
	ConverterIsEncoder,
	ConverterRatio,
    },
    sizeof(Zov_ConverterSettings),
    InitConverterSettings,
    nullptr,			/* the settings hold nothing else */
};

} // namespace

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
