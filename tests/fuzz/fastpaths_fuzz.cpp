// fastpaths_fuzz.cpp -- every codec's wide paths (chosen from the
// processor's features) against its portable paths, forced by the switch
// for tests: on any input, valid or not, cut into runs of a fuzzer-chosen
// size, both must give the same output, messages and behaviour after an
// error. The first byte picks the codec and side, and whether a decoder
// reads the rest as it is or the encoding of it (the way to reach the
// decoders' paths for long valid text), the second the run size and where
// such a text is spoilt; the rest is the input.
#include "codec_paths.h"
#include "fuzz_support.h"
#include "../../framework/cpu.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *const kNames[] = {"hex", "oct", "bin", "ascii85", "otp_words",
	"quoted-printable", "base64", "uuencode"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// The encoding of `input` (whole blocks of it for otp_words), or "" when
// the encoder refuses it.
std::string
Encoded(const char *name, std::string input)
{
    if (std::string(name) == "otp_words") {
	input.resize(input.size() / 8 * 8);
    }
    std::string command = std::string(name) + " -mode encode --";
    if (FuzzRun(command.c_str(), reinterpret_cast<const uint8_t *>(
	    input.data()), input.size()) != TCL_OK) {
	return "";
    }
    return FuzzResultBytes();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
	return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const char *name = kNames[(data[0] >> 2) % kNameCount];
    bool encoder = data[0] & 1;
    size_t piece = 1 + data[1] * 17 % 4096;
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    if (!encoder && (data[0] & 2)) {
	input = Encoded(name, input);
	if (!input.empty() && data[1] & 1) {
	    input[data[1] * 131 % input.size()] = static_cast<char>(data[1]);
	}
    }

    const Zov_TransformSpec *spec = codec_paths::FindSpec(interp, name);
    if (spec == nullptr) {
	abort();
    }
    std::string fast = codec_paths::RunTranscript(interp, spec, encoder,
	    input, piece);
    ZovCpuForcePortable(true);
    std::string portable = codec_paths::RunTranscript(interp, spec, encoder,
	    input, piece);
    ZovCpuForcePortable(false);
    if (fast != portable) {
	fprintf(stderr, "%s %s, runs of %zu:\n  fast: %s\n  portable: %s\n",
		name, encoder ? "encoder" : "decoder", piece, fast.c_str(),
		portable.c_str());
	abort();
    }
    Tcl_ResetResult(interp);
    return 0;
}
