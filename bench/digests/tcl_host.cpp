// tcl_host.cpp -- a real interpreter for the benchmark, created through
// libtcl itself (this file is built without USE_TCL_STUBS).
#include "zov.h"

#undef Tcl_InitStubs
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version,
	int exact);

Tcl_Interp *
ZovBenchInterp()
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_InitStubs(interp, "8.6", 0);
    Zov_Init(interp);
    return interp;
}
