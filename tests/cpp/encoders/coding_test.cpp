// coding_test.cpp -- the exported coding helpers: the 6-bit split and
// merge, table mapping both ways with padding, the byte-register helpers
// (also through the stub table), the dumps, and the panics on the two
// illegal lengths.
#include "tcl_env.h"
#include "zovInt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Index 64 holds '=', so the value 64 that the split stores for a missing position maps straight
// to the padding character.
const char kBase64[] =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The reverse table of the base64 alphabet, built here independently.
std::vector<unsigned char> Base64Reverse()
{
    // 0x80 marks a byte outside the alphabet. The loop stops at 63, so '=' keeps that mark too and
    // counts as padding only through the separate pad argument.
    std::vector<unsigned char> table(256, 0x80);
    for (int v = 0; v < 64; v++) {
	table[static_cast<unsigned char>(kBase64[v])] =
		static_cast<unsigned char>(v);
    }
    return table;
}

class Coding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interp = ZovTestInterp(); }
    static Tcl_Interp *interp;
};
Tcl_Interp *Coding::interp = nullptr;

using Bytes = std::vector<unsigned char>;

TEST_F(Coding, SplitPadsMissingPositions)
{
    // Worked case: 0x4D is 01001101, so the first six bits give 19 and the remaining 01, filled up
    // with zeros, gives 16. The two positions without input become 64.
    struct Case { Bytes in; Bytes values; std::string text; };
    for (const Case &c : std::vector<Case>{
	    {{0x4D}, {19, 16, 64, 64}, "TQ=="},
	    {{0x4D, 0x61}, {19, 22, 4, 64}, "TWE="},
	    {{0x4D, 0x61, 0x6E}, {19, 22, 5, 46}, "TWFu"},
	    {{0xFF, 0xFF, 0xFF}, {63, 63, 63, 63}, "////"}}) {
	unsigned char out[4];
	ZovSplit3to4(c.in.data(), out, static_cast<int>(c.in.size()));
	EXPECT_EQ(Bytes(out, out + 4), c.values);
	// Maps in place, so the raw values must be compared before this call overwrites them.
	ZovApplyEncoding(out, 4, kBase64);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), c.text);
    }
}

TEST_F(Coding, ReverseEncodingCountsPadding)
{
    std::vector<unsigned char> reverse = Base64Reverse();
    struct Case { std::string text; int result; int pad; Bytes values; };
    // Missing trailing characters count as padding: "TQ" reports 2 just like "TQ==", but only the
    // two bytes present are rewritten. More than two padding positions are refused before the
    // count is stored, so pad stays -1.
    for (const Case &c : std::vector<Case>{
	    {"TQ==", 0, 2, {19, 16, 0, 0}},
	    {"TWE=", 0, 1, {19, 22, 4, 0}},
	    {"TWFu", 0, 0, {19, 22, 5, 46}},
	    {"TQ", 0, 2, {19, 16}},
	    {"TWE", 0, 1, {19, 22, 4}},
	    {"T===", 1, -1, {}},
	    {"====", 1, -1, {}},
	    {"T", 1, -1, {}},
	    // A bad character is found after the count was stored.
	    {"=QQQ", 1, 0, {}},
	    {"TQ=A", 1, 0, {}},
	    {"T Q=", 1, 1, {}}}) {
	Bytes buf(c.text.begin(), c.text.end());
	// No real count is -1, so this start value shows whether the function stored one before
	// failing.
	int pad = -1;
	int result = ZovReverseEncoding(buf.data(), static_cast<int>(buf.size()),
		reverse.data(), '=', &pad);
	EXPECT_EQ(result, c.result) << c.text;
	EXPECT_EQ(pad, c.pad) << c.text;
	if (result == 0) {
	    EXPECT_EQ(buf, c.values) << c.text;
	}
    }
}

TEST_F(Coding, MergeKeepsThreeMinusPaddingBytes)
{
    // 19 << 2 plus 16 >> 4 is 77, or 0x4D. The merge takes no padding count and writes all three
    // bytes, so dropping the surplus is left to the caller.
    unsigned char values[4] = {19, 16, 0, 0};
    unsigned char out[3];
    ZovMerge4to3(values, out);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x4D, 0x00, 0x00}));
}

// Every 3-byte value survives split, mapping, reverse mapping and merge.
TEST_F(Coding, EveryGroupRoundTrips)
{
    std::vector<unsigned char> reverse = Base64Reverse();
    int bad = 0;
    // The step of 7 keeps the run short, at about 2.4 million groups. As 7 is odd, the low byte
    // still runs through all 256 values.
    for (unsigned v = 0; v < (1u << 24); v += 7) {
	unsigned char in[3] = {static_cast<unsigned char>(v >> 16),
		static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
	unsigned char group[4];
	unsigned char out[3];
	int pad = -1;
	ZovSplit3to4(in, group, 3);
	ZovApplyEncoding(group, 4, kBase64);
	if (ZovReverseEncoding(group, 4, reverse.data(), '=', &pad) != 0
		|| pad != 0) {
	    bad++;
	    continue;
	}
	ZovMerge4to3(group, out);
	// Mismatches are counted and asserted once after the loop, which avoids millions of separate
	// expectations.
	bad += memcmp(in, out, 3) != 0;
    }
    EXPECT_EQ(bad, 0);
}

using CodingDeathTest = Coding;

// GoogleTest runs suites whose names end in DeathTest before the others; the alias gives that name
// to the same fixture.
TEST_F(CodingDeathTest, SplitPanicsOnIllegalLengths)
{
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char out[4];
    // Lengths 1 to 3 are legal, so 0 and 4 sit just outside both ends.
    for (int length : {0, 4, -1}) {
	EXPECT_DEATH(ZovSplit3to4(in, out, length),
		"illegal length given to ZovSplit3to4") << length;
    }
}

TEST_F(CodingDeathTest, ReversePanicsOnIllegalLengths)
{
    std::vector<unsigned char> reverse = Base64Reverse();
    // Longer than the largest length tried, 5, so the buffer really covers it.
    unsigned char buf[8] = {'T', 'W', 'F', 'u', 'T', 'W', 'F', 'u'};
    int pad = 0;
    for (int length : {0, 5, -3}) {
	EXPECT_DEATH(ZovReverseEncoding(buf, length, reverse.data(), '=', &pad),
		"illegal length given to ZovReverseEncoding") << length;
    }
}

TEST_F(Coding, RegisterHelpers)
{
    Bytes reg{1, 2, 3, 4};
    Bytes in{9, 8};
    // Two new bytes enter at the end and the two oldest drop off the front; a shift by the full
    // width, below, replaces everything.
    Zov_ShiftRegister(reg.data(), in.data(), 2, 4);
    EXPECT_EQ(reg, (Bytes{3, 4, 9, 8}));
    Bytes in4{5, 6, 7, 8};
    Zov_ShiftRegister(reg.data(), in4.data(), 4, 4);
    EXPECT_EQ(reg, (Bytes{5, 6, 7, 8}));

    Bytes longs{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Each group of four is reversed; the ninth byte belongs to no full group and stays put.
    Zov_FlipRegisterLong(longs.data(), 9);
    EXPECT_EQ(longs, (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9}));
    Bytes shorts{1, 2, 3};
    Zov_FlipRegisterShort(shorts.data(), 3);
    EXPECT_EQ(shorts, (Bytes{2, 1, 3}));

    Bytes a{0xF0, 0x0F, 0xAA};
    Bytes b{0xFF, 0xFF, 0x55};
    Zov_XorBuffer(a.data(), b.data(), 3);
    EXPECT_EQ(a, (Bytes{0x0F, 0xF0, 0xFF}));
    // Lengths of zero and below must change nothing. A second real XOR would bring back the
    // original bytes and fail the comparison.
    Zov_XorBuffer(a.data(), b.data(), 0);
    Zov_XorBuffer(a.data(), b.data(), -1);
    EXPECT_EQ(a, (Bytes{0x0F, 0xF0, 0xFF}));
}

TEST_F(Coding, RegisterHelpersAreStubSlots)
{
    EXPECT_EQ(zovStubs.zov_XorBuffer, &Zov_XorBuffer);
    EXPECT_EQ(zovStubs.zov_ShiftRegister, &Zov_ShiftRegister);
    EXPECT_EQ(zovStubs.zov_FlipRegisterLong, &Zov_FlipRegisterLong);
    EXPECT_EQ(zovStubs.zov_FlipRegisterShort, &Zov_FlipRegisterShort);
    // Beyond comparing addresses, one call goes through the table itself.
    Bytes reg{1, 2, 3, 4};
    zovStubs.zov_FlipRegisterLong(reg.data(), 4);
    EXPECT_EQ(reg, (Bytes{4, 3, 2, 1}));
}

// What a dump prints, read back from a temporary file.
template <typename Dump>
std::string Printed(Dump dump)
{
    FILE *f = tmpfile();
    dump(f);
    // The position after the dump equals the number of bytes written, so it sizes the buffer.
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    // A stream needs repositioning between writing and reading.
    rewind(f);
    size_t got = fread(&text[0], 1, text.size(), f);
    fclose(f);
    text.resize(got);
    return text;
}

TEST_F(Coding, Dumps)
{
    unsigned char bytes[2] = {0x0A, 0xFF};
    // The last argument only changes the tail here: 1 adds three spaces, 2 a newline, 0 nothing.
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpHex(f, bytes, 2, 1); }), "0aff   ");
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpHex(f, bytes, 2, 2); }), "0aff\n");
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpHex(f, bytes, 2, 0); }), "0aff");
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpHex(f, bytes, 0, 2); }), "\n");

    unsigned short values[3] = {1, 65535, 42};
    // The length is in bytes, so 6 covers three shorts; with 5, below, the odd byte is ignored and
    // two are printed.
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpShort(f, values, 6, 2); }),
	    "000001 065535 000042 \n");
    EXPECT_EQ(Printed([&](FILE *f) { ZovDumpShort(f, values, 5, 1); }),
	    "000001 065535    ");
}

} // namespace
