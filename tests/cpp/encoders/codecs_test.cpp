// codecs_test.cpp -- the encoders fed both ways the framework can: byte by
// byte through convertProc and in runs through convertBufProc. Output,
// messages and what happens to input after an error must not depend on
// how the input was cut.
#include "codec_paths.h"
#include "tcl_env.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

class CodecPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interp = ZovTestInterpWithPackage(); }
    static Tcl_Interp *interp;

    // Every piece size from 1 to 13 and one larger than the input.
    void ExpectSameBothWays(const char *name, bool encoder,
	    const std::vector<std::string> &inputs)
    {
	const Zov_TransformSpec *spec = codec_paths::FindSpec(interp, name);
	ASSERT_NE(spec, nullptr) << name;
	for (const std::string &input : inputs) {
	    for (size_t piece : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 4096}) {
		EXPECT_EQ(codec_paths::Compare(interp, spec, encoder, input, piece),
			"");
	    }
	}
    }
};
Tcl_Interp *CodecPaths::interp = nullptr;

std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; i++) {
	s += static_cast<char>(i);
    }
    return s;
}

// Valid text with single bytes replaced by every kind of character.
std::vector<std::string> Corrupted(const std::string &text,
	const std::string &replacements)
{
    std::vector<std::string> out{text};
    for (size_t pos : {size_t(0), size_t(1), size_t(5), text.size() / 2,
	    text.size() - 1}) {
	for (char c : replacements) {
	    std::string t = text;
	    t[pos] = c;
	    out.push_back(t);
	}
    }
    return out;
}

TEST_F(CodecPaths, Base64)
{
    std::string text = ZovTestEval(interp,
	    "base64 -mode encode [string repeat abcdefg 20]");
    std::string odd("\r\n =~\x80\0*A", 9);
    ExpectSameBothWays("base64", false, Corrupted(text, odd));
    ExpectSameBothWays("base64", false, {"TQ==TQ==", "TQ==\r\nTQ==",
	    "TWE", "T", "TWFu\r\n\r\nTWFu", "TW\nE=\r\n", std::string(9, '=')});
    ExpectSameBothWays("base64", true, {"", "M", "Ma", AllBytes(),
	    std::string(57 * 3 + 1, 'x')});
}

TEST_F(CodecPaths, Base32)
{
    std::string text = ZovTestEval(interp,
	    "base32 -mode encode [string repeat abcdefg 20]");
    std::string odd("\r\n =1a\x80\0", 8);
    ExpectSameBothWays("base32", false, Corrupted(text, odd));
    ExpectSameBothWays("base32", false, {"MY======MY======", "MZXW6YQ=\r\n",
	    "MZXW6YT", "MZX", "MZXW6Y==", std::string(17, '=')});
    ExpectSameBothWays("base32", true, {"", "f", "foob", AllBytes()});
}

TEST_F(CodecPaths, Uuencode)
{
    std::string text = ZovTestEval(interp,
	    "uuencode -mode encode [string repeat abcdefg 20]");
    std::string odd("\r\n ~`\x80\0_a", 9);
    ExpectSameBothWays("uuencode", false, Corrupted(text, odd));
    ExpectSameBothWays("uuencode", false, {"30~~30~~", "36$", "3"});
    ExpectSameBothWays("uuencode", true, {"", "M", AllBytes()});
}

TEST_F(CodecPaths, WordsAndQuotedPrintable)
{
    std::string words = ZovTestEval(interp,
	    "otp_words -mode encode [string repeat abcdefgh 4]");
    ExpectSameBothWays("otp_words", false,
	    Corrupted(words, std::string(" ,\n\x80XQ0", 7)));
    std::string qp = ZovTestEval(interp,
	    "quoted-printable -mode encode [string repeat {a=b .From \r} 20]");
    ExpectSameBothWays("quoted-printable", false,
	    Corrupted(qp, std::string("=G\x80\r\n ", 6)));
    ExpectSameBothWays("quoted-printable", true, {AllBytes(), "a\rb\r\r\n"});
}

// Random bytes, random cuts: the fuzzing harness in miniature.
TEST_F(CodecPaths, RandomInput)
{
    std::mt19937 random(2045);
    for (const char *name : {"base64", "uuencode", "base32"}) {
	const Zov_TransformSpec *spec = codec_paths::FindSpec(interp, name);
	for (int round = 0; round < 200; round++) {
	    std::string input(random() % 64, '\0');
	    for (char &c : input) {
		// Mostly alphabet characters, so that groups complete.
		c = random() % 4 ? "QUJDtw+/`!~=27"[random() % 14]
			: static_cast<char>(random());
	    }
	    for (bool encoder : {false, true}) {
		EXPECT_EQ(codec_paths::Compare(interp, spec, encoder, input,
			1 + random() % 9), "");
	    }
	}
    }
}

} // namespace
