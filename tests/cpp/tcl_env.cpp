// tcl_env.cpp -- creates interpreters through libtcl itself; compiled
// without USE_TCL_STUBS, unlike everything else in the tests.
#include "tcl_env.h"

#include "zov.h"

#undef Tcl_InitStubs
// Creates a fresh interpreter per call, which the caller deletes, and evaluates test scripts in
// it; the prototype below replaces the macro tcl.h defines in builds without USE_TCL_STUBS.
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version,
	int exact);

Tcl_Interp *
ZovTestInterp()
{
    static bool found = false;
    if (!found) {
	Tcl_FindExecutable(nullptr);
	found = true;
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);
    // Must come before Zov_Init: the package's objects call Tcl through the pointers this fills.
    Tcl_InitStubs(interp, "8.6", 0);
    return interp;
}

Tcl_Interp *
ZovTestInterpWithPackage()
{
    Tcl_Interp *interp = ZovTestInterp();
    Zov_Init(interp);
    return interp;
}

std::string
ZovTestEval(Tcl_Interp *interp, const std::string &script)
{
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    std::string result = Tcl_GetStringResult(interp);
    return code == TCL_OK ? result : "ERROR: " + result;
}
