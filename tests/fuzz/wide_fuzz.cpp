// wide_fuzz.cpp -- the wide loops (AVX2, SSSE3, carry-less multiplication)
// against the portable ones: every command below must give the same
// result, or the same message and error code, with the processor's
// features and without them, on any input, valid or not. The first byte
// picks the command; with its high bit set a decoder is given the encoding
// of the input instead, with one byte spoilt (the second byte says which
// and with what), so that the wide loops see long valid text too.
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

// An encoder, and the decoder that reads what it writes.
const char *const kPairs[][2] = {
    {"base64 -mode encode --", "base64 -mode decode --"},
    {"base64 -mode encode -maxlen 0 --", "base64 -mode decode --"},
    {"base64 -mode encode -maxlen 36 -wrapchar \\r\\n --",
	    "base64 -mode decode --"},
    {"base64 -mode encode -maxlen 100 -alphabet url --",
	    "base64 -mode decode -alphabet url --"},
    {"base64 -mode encode -maxlen 40 -wrapchar | --",
	    "base64 -mode decode -wrapchar | --"},
    {"uuencode -mode encode --", "uuencode -mode decode --"},
    {"base32 -mode encode --", "base32 -mode decode --"},
};
constexpr int kPairCount = sizeof(kPairs) / sizeof(kPairs[0]);

const char kSpoilers[] = "=\r\n \x80-_+/`~AQz7";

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
    std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    if ((data[0] & 0x80) && size >= 2) {
	const char *const *pair = kPairs[(data[0] & 0x7F) % kPairCount];
	std::string outcome = Outcome(pair[0], data + 2, size - 2);
	std::string text = outcome.substr(2);
	unsigned spoil = data[1];
	if (spoil < 0xF0 && !text.empty()) {
	    text[(spoil * 7919u + size * 31u) % text.size()] =
		    kSpoilers[spoil % (sizeof(kSpoilers) - 1)];
	}
	command = pair[1];
	input = text;
    }
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(input.data());
    ZovCpuForcePortable(false);
    std::string wide = Outcome(command, bytes, input.size());
    ZovCpuForcePortable(true);
    std::string portable = Outcome(command, bytes, input.size());
    ZovCpuForcePortable(false);
    if (wide != portable) {
	fprintf(stderr, "%s: the wide and the portable paths differ\n", command);
	abort();
    }
    return 0;
}
