/*
 * channel.cpp --
 *
 *	The stacked-channel driver of attached transformations. Until the
 *	driver is in place, attaching fails with a clear message.
 */

#include "zovInt.h"

#include <cerrno>

int
ZovStackTransform(Zov_RegistryEntry *entry, Zov_GenericOptions *,
	ClientData, Tcl_Interp *interp)
{
    Tcl_AppendResult(interp, entry->spec->name,
	    ": attaching to a channel is not supported yet", (char *) nullptr);
    return TCL_ERROR;
}

int ZovDriverBlockMode(ClientData, int) { return EINVAL; }
int ZovDriverClose(ClientData, Tcl_Interp *) { return EINVAL; }
int ZovDriverInput(ClientData, char *, int, int *errorCodePtr)
{
    *errorCodePtr = EINVAL;
    return -1;
}
int ZovDriverOutput(ClientData, const char *, int, int *errorCodePtr)
{
    *errorCodePtr = EINVAL;
    return -1;
}
int ZovDriverSeek(ClientData, long, int, int *errorCodePtr)
{
    *errorCodePtr = EINVAL;
    return -1;
}
int ZovDriverSetOption(ClientData, Tcl_Interp *, const char *, const char *)
{
    return TCL_ERROR;
}
int ZovDriverGetOption(ClientData, Tcl_Interp *, const char *, Tcl_DString *)
{
    return TCL_ERROR;
}
void ZovDriverWatch(ClientData, int) {}
int ZovDriverGetHandle(ClientData, int, ClientData *) { return TCL_ERROR; }
