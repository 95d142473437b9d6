// fastpaths_test.cpp -- the codecs' wide paths (chosen from the processor's
// features) against their portable paths, forced by the switch for tests:
// the same output, messages and state after an error for every length
// from 0 to a few hundred, valid and corrupted, cut into runs of several
// sizes.
#include "codec_paths.h"
#include "tcl_env.h"
#include "../../../framework/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

class FastPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interp = ZovTestInterpWithPackage(); }
    static Tcl_Interp *interp;

    // An empty string when both paths agree on `input` in runs of each size.
    std::string Differences(const char *name, bool encoder,
	    const std::string &input)
    {
	const Zov_TransformSpec *spec = codec_paths::FindSpec(interp, name);
	if (spec == nullptr) {
	    return std::string("no codec ") + name;
	}
	std::string found;
	for (size_t piece : {size_t(1) << 20, size_t(37), size_t(100)}) {
	    std::string fast = codec_paths::RunTranscript(interp, spec, encoder,
		    input, piece);
	    ZovCpuForcePortable(true);
	    std::string portable = codec_paths::RunTranscript(interp, spec,
		    encoder, input, piece);
	    ZovCpuForcePortable(false);
	    if (fast != portable) {
		found += std::string(name) + (encoder ? " encoder" : " decoder")
			+ ", " + std::to_string(input.size()) + " bytes in runs of "
			+ std::to_string(piece) + "\n  fast: " + fast
			+ "\n  portable: " + portable + "\n";
	    }
	}
	return found;
    }

    std::string Encode(const char *name, const std::string &bytes)
    {
	Tcl_Obj *script = Tcl_NewStringObj(name, -1);
	Tcl_IncrRefCount(script);
	Tcl_ListObjAppendElement(interp, script, Tcl_NewStringObj("-mode", -1));
	Tcl_ListObjAppendElement(interp, script, Tcl_NewStringObj("encode", -1));
	Tcl_ListObjAppendElement(interp, script, Tcl_NewStringObj("--", -1));
	Tcl_ListObjAppendElement(interp, script, Tcl_NewByteArrayObj(
		reinterpret_cast<const unsigned char *>(bytes.data()),
		static_cast<int>(bytes.size())));
	EXPECT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK)
		<< Tcl_GetStringResult(interp);
	Tcl_DecrRefCount(script);
	int length = 0;
	unsigned char *out = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp),
		&length);
	return std::string(reinterpret_cast<char *>(out), length);
    }

    // otp_words encodes whole blocks of 8 bytes only.
    static std::string Whole(const char *name, const std::string &bytes)
    {
	if (strcmp(name, "otp_words") != 0) {
	    return bytes;
	}
	return bytes.substr(0, bytes.size() / 8 * 8);
    }

    // Every length up to `longest`, as random bytes to encode, as a valid
    // text to decode and as that text with one character replaced.
    void ExpectAgreement(const char *name, const std::string &odd,
	    size_t longest = 300)
    {
	std::mt19937 random(17);
	for (size_t n = 0; n <= longest; n++) {
	    std::string bytes(n, '\0');
	    for (char &c : bytes) {
		c = static_cast<char>(random());
	    }
	    EXPECT_EQ(Differences(name, true, bytes), "");
	    std::string text = Encode(name, Whole(name, bytes));
	    EXPECT_EQ(Differences(name, false, text), "");
	    for (size_t cut : {n, n / 3}) {
		std::string part = text.substr(0, cut + text.size() % 7);
		if (part.empty()) {
		    continue;
		}
		part[random() % part.size()] = odd[random() % odd.size()];
		EXPECT_EQ(Differences(name, false, part), "");
		part[random() % part.size()] = static_cast<char>(random());
		EXPECT_EQ(Differences(name, false, part), "");
	    }
	}
    }
};
Tcl_Interp *FastPaths::interp = nullptr;

struct Case {
    const char *name;
    const char *odd;		// characters that break a valid text
};

const Case kCases[] = {
    {"hex", "gG:/ \n\x80"},
    {"oct", "4789/ \n"},
    {"bin", "2/ a\n\x80"},
    {"ascii85", "zuv~ \n\x80"},
    {"quoted-printable", "= \t\r\n?\x80"},
    {"otp_words", " \nAZz-"},
    {"base64", "=+/ \n\r\x80"},
    {"uuencode", "`~ \n\x80"},
};

TEST_F(FastPaths, AgreeWithPortable)
{
    for (const Case &c : kCases) {
	SCOPED_TRACE(c.name);
	ExpectAgreement(c.name, c.odd);
    }
}

// The long runs the wide loops take, in every alignment of a group.
TEST_F(FastPaths, LongRunsAgree)
{
    std::mt19937 random(5);
    std::string bytes(4099, '\0');
    for (char &c : bytes) {
	c = static_cast<char>(random() % 4 == 0 ? 0 : random());
    }
    for (const Case &c : kCases) {
	SCOPED_TRACE(c.name);
	std::string text = Encode(c.name, Whole(c.name, bytes));
	for (size_t skip = 0; skip < 9; skip++) {
	    EXPECT_EQ(Differences(c.name, true, bytes.substr(skip)), "");
	    EXPECT_EQ(Differences(c.name, false, text.substr(skip)), "");
	    std::string bad = text.substr(skip);
	    bad[bad.size() - 1 - skip * 97] = c.odd[skip % strlen(c.odd)];
	    EXPECT_EQ(Differences(c.name, false, bad), "");
	}
    }
}

} // namespace

namespace {

// Pieces large enough for the loops that bypass the cache, at every
// alignment of the output.
TEST_F(FastPaths, LargePiecesAgree)
{
    std::mt19937 random(9);
    std::string bytes((1 << 17) + 40, '\0');
    for (char &c : bytes) {
	c = static_cast<char>(random());
    }
    for (const Case &c : kCases) {
	SCOPED_TRACE(c.name);
	for (size_t skip : {0, 1, 3, 5}) {
	    EXPECT_EQ(Differences(c.name, true, bytes.substr(skip)), "");
	}
    }
}

} // namespace

namespace {

// Text, where quoted-printable's encoder copies long stretches of a line
// at once: lines of every length up to beyond a soft break, starting
// with what may need protection and holding what must be escaped.
TEST_F(FastPaths, TextLinesAgree)
{
    std::mt19937 random(23);
    const char *const starts[] = {"", ".", "F", "From ", "Fro", " ", "="};
    const std::string sprinkled("= \t\r\x7f\x80\x1f~", 8);
    std::string text;
    for (int line = 0; line < 2000; line++) {
	text += starts[random() % 7];
	for (size_t n = random() % 200; n > 0; n--) {
	    text += random() % 40 == 0 ? sprinkled[random() % sprinkled.size()]
		    : static_cast<char>('a' + random() % 26);
	}
	text += random() % 5 == 0 ? "\r\n" : "\n";
    }
    EXPECT_EQ(Differences("quoted-printable", true, text), "");
}

} // namespace
