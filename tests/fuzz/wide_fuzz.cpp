// wide_fuzz.cpp -- the wide loops (AVX2, SSSE3, carry-less multiplication)
// against the portable ones: every command below must give the same
// result, or the same message and error code, with the processor's
// features and without them, on any input, valid or not. The first byte
// picks the command, the rest is the input.
#include "fuzz_support.h"
#include "outcome.h"
#include "../../framework/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kCommands[] = {
    "base64 -mode encode --",
    "base64 -mode decode --",
    "base64 -mode encode -maxlen 0 --",
    "base64 -mode encode -maxlen 32 -wrapchar \\r\\n --",
    "base64 -mode encode -maxlen 40 --",
    "base64 -mode decode -alphabet url --",
    "base64 -mode decode -wrapchar | --",
    "uuencode -mode encode --",
    "uuencode -mode decode --",
    "base32 -mode encode --",
    "base32 -mode decode --",
    "base32 -mode decode -alphabet hex --",
    "crc --",
};
constexpr int kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

std::string
Outcome(const char *command, const uint8_t *data, size_t size)
{
    Tcl_Interp *interp = FuzzInterp();
    std::string outcome = CommandOutcome(interp, FuzzRun(command, data, size));
    Tcl_ResetResult(interp);
    return outcome;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
	return 0;
    }
    const char *command = kCommands[data[0] % kCommandCount];
    ZovCpuForcePortable(false);
    std::string wide = Outcome(command, data + 1, size - 1);
    ZovCpuForcePortable(true);
    std::string portable = Outcome(command, data + 1, size - 1);
    ZovCpuForcePortable(false);
    if (wide != portable) {
	fprintf(stderr, "%s: the wide and the portable paths differ\n", command);
	abort();
    }
    return 0;
}
