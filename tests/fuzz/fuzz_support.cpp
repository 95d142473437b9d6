// fuzz_support.cpp -- compiled without USE_TCL_STUBS: creates the
// interpreter through libtcl and binds the stub table for the package.
#include "fuzz_support.h"

#include "zov.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#undef Tcl_InitStubs
// Keeps one interpreter for the whole process and runs fuzzer bytes through package commands in
// it. A harness calls FuzzRun, then reads the outcome with FuzzResultBytes or hands the status to
// FuzzCheck, before another command replaces the result. Since the interpreter is not deleted
// between inputs, state left by one is there for the next.
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version,
	int exact);

Tcl_Interp *
FuzzInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
	Tcl_FindExecutable(nullptr);
	interp = Tcl_CreateInterp();
	if (Tcl_InitStubs(interp, "8.6", 0) == nullptr
		|| Zov_Init(interp) != TCL_OK) {
	    abort();
	}
    }
    return interp;
}

int
FuzzRun(const char *command, const uint8_t *data, size_t size)
{
    Tcl_Interp *interp = FuzzInterp();
    Tcl_Obj *script = Tcl_NewStringObj(command, -1);
    Tcl_IncrRefCount(script);
    Tcl_Obj *words = nullptr;
    int count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(interp, script, &count, &elements) != TCL_OK) {
	abort();
    }
    // The bytes become one word and are not parsed as script: "fuzzAbsorb 3 7" plus data runs as
    // four words.
    words = Tcl_NewListObj(count, elements);
    Tcl_ListObjAppendElement(nullptr, words,
	    Tcl_NewByteArrayObj(data, static_cast<int>(size)));
    Tcl_IncrRefCount(words);
    // Fetched again because count and elements still describe the prefix, without the data word.
    Tcl_ListObjGetElements(nullptr, words, &count, &elements);
    int status = Tcl_EvalObjv(interp, count, elements, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(words);
    Tcl_DecrRefCount(script);
    return status;
}

std::string
FuzzResultBytes()
{
    int length = 0;
    unsigned char *bytes = Tcl_GetByteArrayFromObj(
	    Tcl_GetObjResult(FuzzInterp()), &length);
    return std::string(reinterpret_cast<char *>(bytes), length);
}

void
FuzzLoadScript(const char *here, const char *name)
{
    static std::set<std::string> loaded;
    std::string path = here;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, leaving just the name.
    path = path.substr(0, path.rfind('/') + 1) + name;
    if (!loaded.insert(path).second) {
	return;
    }
    if (Tcl_EvalFile(FuzzInterp(), path.c_str()) != TCL_OK) {
	fprintf(stderr, "%s\n", Tcl_GetStringResult(FuzzInterp()));
	abort();
    }
}

void
FuzzCheck(int status)
{
    if (status != TCL_OK) {
	const char *message = Tcl_GetStringResult(FuzzInterp());
	if (strncmp(message, "MISMATCH", 8) == 0) {
	    fprintf(stderr, "%s\n", message);
	    abort();
	}
    }
    Tcl_ResetResult(FuzzInterp());
}
