// encoders_fuzz.cpp -- the encodings fed both ways the framework can (byte
// by byte, and in runs cut at a fuzzer-chosen size), which must agree in
// output, messages and behaviour after an error; and every encoding's
// round trip, which must give back the input. The first byte picks the
// codec and side, the second the run size, the rest is the input.
#include "codec_paths.h"
#include "fuzz_support.h"

#include <cstdlib>
#include <cstdio>
#include <string>

namespace {

const char *const kNames[] = {"base64", "uuencode", "ascii85", "otp_words",
	"quoted-printable", "base32"};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// The result of a command that must succeed on `input`.
std::string
MustRun(Tcl_Interp *interp, const std::string &command,
	const std::string &input)
{
    if (FuzzRun(command.c_str(),
	    reinterpret_cast<const uint8_t *>(input.data()), input.size())
	    != TCL_OK) {
	fprintf(stderr, "%s failed: %s\n", command.c_str(),
		Tcl_GetStringResult(interp));
	abort();
    }
    return FuzzResultBytes();
}

// The encoding of `input` decoded again; CR LF becomes LF in
// quoted-printable, and otp_words takes whole 8-byte blocks only.
void
RoundTrip(Tcl_Interp *interp, const char *name, std::string input)
{
    std::string cmd = name;
    if (cmd == "otp_words") {
	input.resize(input.size() / 8 * 8);
    }
    std::string encoded = MustRun(interp, cmd + " -mode encode --", input);
    std::string back = MustRun(interp, cmd + " -mode decode --", encoded);
    std::string expected = input;
    if (cmd == "quoted-printable") {
	for (size_t at = 0;
		(at = expected.find("\r\n", at)) != std::string::npos; at++) {
	    expected.erase(at, 1);
	}
    }
    if (back != expected) {
	fprintf(stderr, "%s: round trip changed the data\n", name);
	abort();
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
	return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const char *name = kNames[(data[0] >> 1) % kNameCount];
    bool encoder = data[0] & 1;
    size_t piece = 1 + data[1] % 16;
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);

    const Zov_TransformSpec *spec = codec_paths::FindSpec(interp, name);
    if (spec == nullptr) {
	abort();
    }
    std::string difference = codec_paths::Compare(interp, spec, encoder,
	    input, piece);
    if (!difference.empty()) {
	fprintf(stderr, "%s\n", difference.c_str());
	abort();
    }
    if (encoder) {
	RoundTrip(interp, name, input);
    }
    Tcl_ResetResult(interp);
    return 0;
}
