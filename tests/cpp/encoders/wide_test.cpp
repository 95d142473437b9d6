// wide_test.cpp -- the wide loops of base64, uuencode and base32 against
// the portable ones: the same command gives the same result, message and
// error code with the processor's features and without them, on every
// length up to a few hundred bytes, on lines of several lengths, and on
// text damaged at random places.
#include "outcome.h"
#include "tcl_env.h"
#include "../../../framework/cpu.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <random>
#include <string>
#include <vector>

namespace {

class WidePaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interp = ZovTestInterpWithPackage(); }
    void TearDown() override { ZovCpuForcePortable(false); }
    static Tcl_Interp *interp;

    // The command's outcome on `data`: status, result bytes, error code.
    static std::string Run(const std::string &command, const std::string &data)
    {
	Tcl_SetVar2Ex(interp, "data", nullptr, Tcl_NewByteArrayObj(
		reinterpret_cast<const unsigned char *>(data.data()),
		static_cast<int>(data.size())), 0);
	return CommandOutcome(interp,
		Tcl_EvalEx(interp, (command + " -- $data").c_str(), -1, 0));
    }

    // Empty when the wide and the portable paths agree on the command.
    static std::string Differ(const std::string &command, const std::string &data)
    {
	ZovCpuForcePortable(false);
	std::string wide = Run(command, data);
	ZovCpuForcePortable(true);
	std::string portable = Run(command, data);
	ZovCpuForcePortable(false);
	if (wide == portable) {
	    return "";
	}
	return command + " on " + std::to_string(data.size()) + " bytes:\n  wide "
		+ wide.substr(0, 200) + "\n  portable " + portable.substr(0, 200);
    }

    static std::string Encoded(const std::string &command, const std::string &data)
    {
	std::string outcome = Run(command, data);
	return outcome.substr(2);
    }
};
Tcl_Interp *WidePaths::interp = nullptr;

std::string Random(std::mt19937 &random, size_t n)
{
    std::string s(n, '\0');
    for (char &c : s) {
	c = static_cast<char>(random());
    }
    return s;
}

const std::vector<std::string> kEncoders = {
    "base64 -mode encode", "base64 -mode encode -maxlen 0",
    "base64 -mode encode -maxlen 32 -wrapchar \\r\\n",
    "base64 -mode encode -maxlen 100", "base64 -mode encode -maxlen 10",
    "base64 -mode encode -alphabet url -maxlen 0",
    "uuencode -mode encode", "base32 -mode encode",
    "base32 -mode encode -alphabet hex",
};

TEST_F(WidePaths, EveryLengthEncodes)
{
    std::mt19937 random(17);
    for (size_t n = 0; n <= 400; n++) {
	std::string data = Random(random, n);
	for (const std::string &command : kEncoders) {
	    EXPECT_EQ(Differ(command, data), "");
	}
    }
}

TEST_F(WidePaths, EveryLengthDecodes)
{
    std::mt19937 random(18);
    for (size_t n = 0; n <= 400; n++) {
	std::string data = Random(random, n);
	for (const std::string &command : kEncoders) {
	    std::string decoder = command;
	    decoder.replace(decoder.find("encode"), 6, "decode");
	    EXPECT_EQ(Differ(decoder, Encoded(command, data)), "");
	}
    }
}

// Text with single characters replaced, removed or line ends added:
// every error must be reported alike, at the same place.
TEST_F(WidePaths, DamagedTextDecodesAlike)
{
    std::mt19937 random(19);
    const std::string odd("=\r\n \x80\x00-_+/`~AQ", 15);
    for (int round = 0; round < 3000; round++) {
	const std::string &command = kEncoders[random() % kEncoders.size()];
	std::string decoder = command;
	decoder.replace(decoder.find("encode"), 6, "decode");
	std::string text = Encoded(command, Random(random, random() % 300));
	for (int damage = random() % 3; damage > 0 && !text.empty(); damage--) {
	    size_t at = random() % text.size();
	    switch (random() % 3) {
	    case 0: text[at] = odd[random() % odd.size()]; break;
	    case 1: text.erase(at, 1); break;
	    default: text.insert(at, random() % 2 ? "\n" : "\r\n"); break;
	    }
	}
	EXPECT_EQ(Differ(decoder, text), "");
    }
}

// Feature bits as the processor reports them: the tests above compared
// something only where the wide loops can run.
TEST_F(WidePaths, WideLoopsRunHere)
{
    ZovCpuInit();
    if (!ZovCpuHas(ZOV_CPU_AVX2)) {
	GTEST_SKIP() << "no AVX2 on this processor";
    }
    SUCCEED();
}

} // namespace
