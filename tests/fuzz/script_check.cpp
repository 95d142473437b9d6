// script_check.cpp -- runs one checking procedure of differential.tcl
// (beside this file) over fuzzer bytes; built once per procedure with
// ZOV_FUZZ_PROC naming it. The first byte picks the transformation, the
// second seeds the chunk sizes, the rest is the data. A check that fails
// with a message beginning MISMATCH is a finding.
//   fuzzDifferential: immediate against attached writing and reading, and
//                     round trips of reversible transformations;
//   fuzzAbsorb:       absorb reading with a valid or random trailer.
#include "fuzz_support.h"

#include <cstdio>

#ifndef ZOV_FUZZ_PROC
#error "ZOV_FUZZ_PROC must name the checking procedure"
#endif

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
	return 0;
    }
    FuzzLoadScript(__FILE__, "differential.tcl");
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "%s %u %u", ZOV_FUZZ_PROC, data[0],
	    data[1]);
    FuzzCheck(FuzzRun(prefix, data + 2, size - 2));
    return 0;
}
