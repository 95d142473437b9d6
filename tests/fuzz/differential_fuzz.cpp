// differential_fuzz.cpp -- random data, a random transformation and random
// chunk sizes: the immediate result and the attached channel's must agree
// byte for byte, and reversible transformations must round-trip. The
// comparisons live in differential.tcl beside this file.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void
LoadScript()
{
    static bool loaded = false;
    if (loaded) {
	return;
    }
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/') + 1) + "differential.tcl";
    if (Tcl_EvalFile(FuzzInterp(), path.c_str()) != TCL_OK) {
	fprintf(stderr, "%s\n", Tcl_GetStringResult(FuzzInterp()));
	abort();
    }
    loaded = true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
	return 0;
    }
    LoadScript();
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "fuzzDifferential %u %u", data[0], data[1]);
    if (FuzzRun(prefix, data + 2, size - 2) != TCL_OK) {
	const char *message = Tcl_GetStringResult(FuzzInterp());
	if (strncmp(message, "MISMATCH", 8) == 0) {
	    fprintf(stderr, "%s\n", message);
	    abort();
	}
    }
    Tcl_ResetResult(FuzzInterp());
    return 0;
}
