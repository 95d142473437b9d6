// absorb_fuzz.cpp -- the digest engine's absorb reading over random data,
// with a valid or a random trailer, read in random chunks: the data and
// the verdict must be what a direct comparison gives. The checks live in
// differential.tcl (fuzzAbsorb) beside this file.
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
    snprintf(prefix, sizeof(prefix), "fuzzAbsorb %u %u", data[0], data[1]);
    FuzzCheck(FuzzRun(prefix, data + 2, size - 2));
    return 0;
}
