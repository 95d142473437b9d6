// decoder_fuzz.cpp -- feeds arbitrary bytes to one decoder, immediately;
// built once per decoder with ZOV_FUZZ_COMMAND naming the command prefix
// (for instance "hex -mode decode"). Errors are fine, crashes are not.
#include "fuzz_support.h"

#ifndef ZOV_FUZZ_COMMAND
#error "ZOV_FUZZ_COMMAND must name the command prefix to fuzz"
#endif

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzRun(ZOV_FUZZ_COMMAND, data, size);
    Tcl_ResetResult(FuzzInterp());
    return 0;
}
