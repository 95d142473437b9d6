// differential_fuzz.cpp -- random data, a random transformation and random
// chunk sizes: the immediate result and the attached channel's must agree
// byte for byte, and reversible transformations must round-trip. The
// comparisons live in differential.tcl beside this file.
#include "fuzz_support.h"

#include <cstdio>

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
	return 0;
    }
    FuzzLoadScript(__FILE__, "differential.tcl");
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "fuzzDifferential %u %u", data[0], data[1]);
    FuzzCheck(FuzzRun(prefix, data + 2, size - 2));
    return 0;
}
