// outcome.h -- what a command did, as one string to compare: its status,
// its result's bytes and, when it failed, its error code. Used where two
// ways of running the same command must agree.
#ifndef ZOV_OUTCOME_H
#define ZOV_OUTCOME_H

#include <tcl.h>

#include <string>

// The outcome of the command just run in `interp` with status `status`.
inline std::string
CommandOutcome(Tcl_Interp *interp, int status)
{
    int length = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(
	    Tcl_GetObjResult(interp), &length);
    std::string outcome = std::to_string(status) + " "
	    + std::string(reinterpret_cast<const char *>(bytes), length);
    if (status != TCL_OK) {
	const char *code = Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY);
	outcome += std::string(" / ") + (code != nullptr ? code : "");
    }
    return outcome;
}

#endif
