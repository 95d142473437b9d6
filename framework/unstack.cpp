/*
 * unstack.cpp --
 *
 *	The command "unstack channel": removes the topmost transformation
 *	from a channel without closing the channel. A transformation of this
 *	package flushes its writing side down as it goes.
 */

#include "channel.h"
#include "framework.h"

#include <cstring>

namespace {

Tcl_ObjCmdProc UnstackCmd;

/*
 * UnstackCmd --
 *	Implements "unstack channel".
 *
 * Results:
 *	TCL_OK with an empty result; TCL_ERROR for a wrong word count, an
 *	unknown channel, or when the channel's output could not be written
 *	down. A channel without a transformation stays as it is.
 */
int
UnstackCmd(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    if (tclStubsPtr->tcl_UnstackChannel == nullptr) {
	return ZovError(interp, {"UNSUPPORTED"}, {Tcl_GetString(objv[0]),
		" is not available as the required ",
		"patch to the core was not applied"});
    }
    if (objc != 2) {
	return ZovError(interp, {"WRONGARGS"},
		{"wrong # args: should be \"unstack channel\""});
    }
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[1]),
	    nullptr);
    if (chan == nullptr) {
	ZovUnknownChannel(interp, objv[1]);
	return TCL_ERROR;
    }
    /*
     * A script the unstack runs (the flush of the layer, or a layer
     * below) may unstack the same layer: Tcl would go on with a layer
     * freed under it. The hold keeps the state until the flag is reset.
     */
    Tcl_Channel top = Tcl_GetTopChannel(chan);
    Zov_ChannelState *state = ZovIsTransformationType(Tcl_GetChannelType(top))
	    ? static_cast<Zov_ChannelState *>(Tcl_GetChannelInstanceData(top))
	    : nullptr;
    if (state != nullptr && state->unstacking) {
	return ZovError(interp, {"CHANNEL", "BUSY"},
		{"illegal recursive call to unstack \"",
		Tcl_GetString(objv[1]), "\""});
    }
    Zov_ChannelHold hold;
    if (state != nullptr) {
	ZovChannelHold(&hold, state, top);
	state->unstacking = 1;
    }
    /*
     * Tcl flushes a non-blocking channel in the background, after the
     * transformation is gone, so what it could not hand down at once
     * would reach the channel below untransformed: the flush is made
     * blocking, and the mode given back afterwards.
     */
    Tcl_DString mode;
    Tcl_DStringInit(&mode);
    bool nonBlocking = Tcl_GetChannelOption(nullptr, chan, "-blocking",
	    &mode) == TCL_OK && strcmp(Tcl_DStringValue(&mode), "0") == 0;
    Tcl_DStringFree(&mode);
    if (nonBlocking) {
	Tcl_SetChannelOption(nullptr, chan, "-blocking", "1");
    }
    /*
     * A failed flush leaves the transformation in place, a failed final
     * write of its writing side loses data: either is reported.
     */
    Tcl_ResetResult(interp);
    int status = Tcl_UnstackChannel(interp, chan);
    if (state != nullptr) {
	state->unstacking = 0;
	ZovChannelLetGo(&hold);
    }
    if (nonBlocking) {
	Tcl_SetChannelOption(nullptr, chan, "-blocking", "0");
    }
    if (status != TCL_OK) {
	if (*Tcl_GetStringResult(interp) != '\0') {
	    /* A codec's or a script's failure keeps its own error code. */
	    Tcl_Obj *code = ZovErrorCodeOf(interp);
	    bool own = code != nullptr
		    && strcmp(Tcl_GetString(code), "NONE") != 0;
	    if (code != nullptr) {
		Tcl_DecrRefCount(code);
	    }
	    if (own) {
		return TCL_ERROR;
	    }
	    return ZovError(interp, {"IO", Tcl_ErrnoId()});
	}
	return ZovError(interp, {"IO", Tcl_ErrnoId()}, {"error unstacking \"",
		Tcl_GetString(objv[1]), "\": ", Tcl_PosixError(interp)});
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

int
ZovInit_Unstack(Tcl_Interp *interp)
{
    ZovCreateCommand(interp, "unstack", UnstackCmd, nullptr);
    return TCL_OK;
}
