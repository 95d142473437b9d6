// tcl_env.h -- real Tcl interpreters for the C++ tests.
#ifndef ZOV_TCL_ENV_H
#define ZOV_TCL_ENV_H

#include <tcl.h>

#include <string>

// A new interpreter with the stub table bound, so that the package's
// objects (compiled against the stubs) work in this process.
Tcl_Interp *ZovTestInterp();

// A new interpreter with the package initialised through Zov_Init.
Tcl_Interp *ZovTestInterpWithPackage();

// Evaluates a script; returns the result, or "ERROR: " and the message.
std::string ZovTestEval(Tcl_Interp *interp, const std::string &script);

#endif
