// rs_test.cpp -- the Reed-Solomon coder and the rs_ecc codecs.
//
// Three independent references check the coder: slow field arithmetic
// written from its definition (shift-and-add multiplication, brute-force
// inverses), a literal step-by-step transcription of the decoder's closed
// formulas (which also fixes the results for blocks with more than three
// errors), and libfec, a real Reed-Solomon library configured for the
// same code (8-bit symbols, polynomial 0x11d, first root 1, primitive 1,
// 6 roots); its blocks are ours in reverse byte order.
#include "tcl_env.h"
#include "zovInt.h"

extern "C" {
#include <fec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

using Block = std::array<unsigned char, 255>;
using Message = std::array<unsigned char, 249>;

// ---- Reference field arithmetic, from the definition ---------------------

unsigned RefMul(unsigned a, unsigned b)
{
    // Adds up the copies of a selected by the bits of b, doubling a each round. Doubling can set
    // bit 8, and folding 0x11D in at once keeps a in one byte. Example: RefMul(2, 128) doubles a
    // seven times, 256 becomes 256 ^ 0x11D = 29, and the last bit of b puts 29 into product.
    unsigned product = 0;
    while (b != 0) {
	if (b & 1) {
	    product ^= a;
	}
	b >>= 1;
	a <<= 1;
	if (a & 0x100) {
	    a ^= 0x11D;
	}
    }
    return product;
}

// Tries each nonzero x in turn. Zero has no inverse and falls through to 0, so RefDiv by zero
// gives 0 instead of stopping the test.
unsigned RefInv(unsigned a)
{
    for (unsigned x = 1; x < 256; x++) {
	if (RefMul(a, x) == 1) {
	    return x;
	}
    }
    return 0;
}

unsigned RefDiv(unsigned a, unsigned b) { return RefMul(a, RefInv(b)); }

// A zero base gives 0 for each exponent, 0 included, so 0^0 is 0 here. That is the convention the
// tests also expect from gfexp.
unsigned RefPow(unsigned a, unsigned n)
{
    if (a == 0) {
	return 0;
    }
    unsigned r = 1;
    while (n-- > 0) {
	r = RefMul(r, a);
    }
    return r;
}

// Takes w[i] as the coefficient of x^i. At x = 0 the starting power is already 0, so the sum is 0
// whatever w[0] holds.
unsigned RefEval(const unsigned char *w, unsigned x)
{
    unsigned sum = 0, power = RefPow(x, 0);
    for (unsigned i = 0; i < 255; i++, power = RefMul(power, x)) {
	sum ^= RefMul(w[i], power);
    }
    return sum;
}

// Walks the nonzero elements as the powers 1, 2, 4, ... of 2, so roots come out in order of
// exponent and a repeated root is listed once. Zero is not tried as a root. The RsPolysolve test
// relies on this order when it compares roots by index.
int RefRoots(const unsigned char *p, std::vector<unsigned> &roots)
{
    roots.clear();
    unsigned x = 1;
    for (unsigned i = 0; i < 255; i++, x = RefMul(x, 2)) {
	unsigned v = p[0] ^ RefMul(p[1], x) ^ RefMul(p[2], RefPow(x, 2))
		^ RefMul(p[3], RefPow(x, 3));
	if (v == 0) {
	    roots.push_back(x);
	}
    }
    return static_cast<int>(roots.size());
}

// The exponent of 2 that gives x, from 0 to 254. Zero is no power of 2 and gets 255, the same mark
// v2e[0] carries.
unsigned RefLog(unsigned x)
{
    unsigned power = 1;
    for (unsigned i = 0; i < 255; i++, power = RefMul(power, 2)) {
	if (power == x) {
	    return i;
	}
    }
    return 255;
}

// The decoder, step by step as its formulas read.
int RefDecode(const Block &w, Message &m)
{
    // The message is stored highest coefficient first: m[0] is w[254] and the length byte m[248]
    // is w[6]. It is copied before any check, so a refused block still leaves the received bytes,
    // uncorrected, in m.
    for (int i = 0; i < 249; i++) {
	m[i] = w[254 - i];
    }
    unsigned S[7] = {0};
    for (int k = 1; k <= 6; k++) {
	S[k] = RefEval(w.data(), RefPow(2, k));
    }
    if ((S[1] | S[2] | S[3] | S[4] | S[5] | S[6]) == 0) {
	return 0;
    }
    auto M = RefMul;
    unsigned S1 = S[1], S2 = S[2], S3 = S[3], S4 = S[4], S5 = S[5], S6 = S[6];
    unsigned D3 = M(M(S2, S4), S6) ^ M(S2, M(S5, S5)) ^ M(M(S3, S3), S6)
	    ^ M(M(S4, S4), S4);
    unsigned D2 = M(S2, S4) ^ M(S3, S3);
    // A root z is the inverse of 2^p, where p is the index of the wrong byte in w. Indexes 0 to 5
    // are parity, which has no place in m, so they are left out. Example: p = 6 changes m[248] and
    // p = 254 changes m[0].
    auto correct = [&](unsigned z, unsigned y) {
	unsigned p = RefLog(RefInv(z));
	if (p >= 6) {
	    m[254 - p] ^= static_cast<unsigned char>(y);
	}
    };
    std::vector<unsigned> roots;
    // The largest error count is tried first. A nonzero D3 selects three errors, otherwise a
    // nonzero D2 selects two, otherwise one is assumed.
    if (D3 != 0) {
	unsigned D = D3;
	unsigned a2 = RefDiv(M(M(S1, S4), S6) ^ M(S1, M(S5, S5))
		^ M(M(S3, S3), S5) ^ M(S3, M(S4, S4)) ^ M(M(S2, S4), S5)
		^ M(M(S2, S3), S6), D);
	unsigned a1 = RefDiv(M(M(S1, S3), S6) ^ M(M(S1, S4), S5)
		^ M(M(S3, S3), S4) ^ M(S2, M(S4, S4)) ^ M(M(S2, S3), S5)
		^ M(M(S2, S2), S6), D);
	unsigned a0 = RefDiv(M(M(S1, S3), S5) ^ M(S1, M(S4, S4))
		^ M(M(S3, S3), S3) ^ M(M(S2, S2), S5), D);
	// Coefficients of a0 + a1 z + a2 z^2 + z^3, lowest first. Dividing by D has already made the
	// leading coefficient 1.
	unsigned char p[4] = {(unsigned char) a0, (unsigned char) a1,
		(unsigned char) a2, 1};
	// Three errors need three different nonzero roots. With fewer there is no consistent set of
	// positions, and the block is refused before m is touched.
	if (RefRoots(p, roots) != 3) {
	    return 4;
	}
	// A, B and E are the three lowest coefficients of the product of the root polynomial and S1 +
	// S2 z + S3 z^2. Their value at a root, divided by the polynomial's derivative there, is the
	// error value. In this field the even-power terms vanish from the derivative, leaving a1 +
	// z^2.
	unsigned A = M(a0, S1), B = M(a0, S2) ^ M(a1, S1),
		E = M(a2, S1) ^ M(a1, S2) ^ M(a0, S3);
	for (unsigned z : roots) {
	    correct(z, RefDiv(A ^ M(B, z) ^ M(E, M(z, z)), a1 ^ M(z, z)));
	}
	return 3;
    }
    if (D2 != 0) {
	unsigned a0 = RefDiv(M(S1, S3) ^ M(S2, S2), D2);
	unsigned a1 = RefDiv(M(S1, S4) ^ M(S2, S3), D2);
	// The two-error polynomial a0 + a1 z + z^2, padded with a zero cubic term so that RefRoots can
	// take it. Its derivative is just a1, the divisor used below.
	unsigned char p[4] = {(unsigned char) a0, (unsigned char) a1, 1, 0};
	if (RefRoots(p, roots) != 2) {
	    return 4;
	}
	unsigned A = M(a0, S1), B = M(a0, S2) ^ M(a1, S1);
	for (unsigned z : roots) {
	    correct(z, RefDiv(A ^ M(B, z), a1));
	}
	return 2;
    }
    if (S1 == 0) {
	return 4;
    }
    if (S2 == 0) {
	return 4;
    }
    // A single error Y at index p gives S1 = Y 2^p and S2 = Y 2^(2p). So S2 / S1 is 2^p and S1^2 /
    // S2 is Y. Both quotients need nonzero syndromes, hence the two refusals above.
    unsigned X = RefDiv(S2, S1), Y = RefDiv(M(S1, S1), S2);
    unsigned p = RefLog(X);
    if (p >= 6) {
	m[254 - p] ^= static_cast<unsigned char>(Y);
    }
    return 1;
}

// A received word with the given syndromes S1..S6: the zero codeword plus
// the remainder polynomial R (degree < 6) with R(2^k) = S_k, found by
// Gaussian elimination on the Vandermonde system.
Block WordWithSyndromes(const std::array<unsigned, 6> &S)
{
    // Row k holds the powers 0 to 5 of 2^(k+1), with S_(k+1) as the right-hand side in column 6.
    unsigned a[6][7];
    for (int k = 0; k < 6; k++) {
	for (int j = 0; j < 6; j++) {
	    a[k][j] = RefPow(RefPow(2, k + 1), j);
	}
	a[k][6] = S[k];
    }
    for (int col = 0; col < 6; col++) {
	int pivot = col;
	// The search has no bound of its own. It ends because the six points 2, 4, ..., 64 differ,
	// which makes the system invertible and leaves a nonzero entry at or below the diagonal.
	while (a[pivot][col] == 0) {
	    pivot++;
	}
	std::swap(a[pivot], a[col]);
	unsigned inv = RefInv(a[col][col]);
	for (int j = 0; j < 7; j++) {
	    a[col][j] = RefMul(a[col][j], inv);
	}
	for (int r = 0; r < 6; r++) {
	    if (r != col && a[r][col] != 0) {
		// The factor is copied first, because the loop below overwrites a[r][col] at j = col.
		// Addition and subtraction are both XOR, so adding f times the pivot row clears the entry.
		unsigned f = a[r][col];
		for (int j = 0; j < 7; j++) {
		    a[r][j] ^= RefMul(f, a[col][j]);
		}
	    }
	}
    }
    // Only the six parity positions are filled. The message part of the word is all zeros, so any
    // nonzero byte in a decoded message comes from a correction.
    Block w{};
    for (int j = 0; j < 6; j++) {
	w[j] = static_cast<unsigned char>(a[j][6]);
    }
    return w;
}

std::mt19937 &Rng()
{
    // One generator with a fixed seed serves all tests in the process. The values a test sees
    // therefore depend on which tests drew from it before, so running a test alone can give it
    // other data.
    static std::mt19937 rng(20261222);
    return rng;
}

unsigned RandomByte() { return Rng()() & 0xFF; }
// Between 1 and 255, so XORing it into a byte is certain to change that byte.
unsigned RandomNonzero() { return 1 + Rng()() % 255; }

Message RandomMessage()
{
    Message m;
    for (auto &b : m) {
	b = static_cast<unsigned char>(RandomByte());
    }
    return m;
}

Block Encode(const Message &m)
{
    // The block starts uninitialized. Comparing it whole, as the tests do, relies on rsencode
    // filling all 255 bytes.
    Block w;
    rsencode(m.data(), w.data());
    return w;
}

// ---- Field -----------------------------------------------------------------

TEST(RsField, KnownValues)
{
    EXPECT_EQ(gfmul(2, 128), 29);
    EXPECT_EQ(gfinv(2), 142);
    EXPECT_EQ(gfinv(1), 1);
    EXPECT_EQ(gfinv(0), 0);
    EXPECT_EQ(gfexp(0, 0), 0);
    EXPECT_EQ(gfexp(5, 0), 1);
    EXPECT_EQ(gfadd(0x5A, 0xFF), 0xA5);
    EXPECT_EQ(e2v[8], 29);
    EXPECT_EQ(v2e[3], 25);
    const unsigned char e2vStart[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116};
    const unsigned char v2eStart[] = {255, 0, 1, 25, 2, 50, 26, 198};
    EXPECT_EQ(memcmp(e2v, e2vStart, sizeof(e2vStart)), 0);
    EXPECT_EQ(memcmp(v2e, v2eStart, sizeof(v2eStart)), 0);
    // The exponent table wraps: 2^255 is 1 again, the same as e2v[0].
    EXPECT_EQ(e2v[255], 1);
}

TEST(RsField, TablesAreInverse)
{
    std::set<int> seen;
    for (int i = 0; i < 255; i++) {
	EXPECT_EQ(e2v[i], RefPow(2, i)) << i;
	EXPECT_EQ(v2e[e2v[i]], i) << i;
	seen.insert(e2v[i]);
    }
    EXPECT_EQ(seen.size(), 255u) << "2 must generate every nonzero element";
}

TEST(RsField, ArithmeticMatchesDefinitionExhaustively)
{
    // Mismatches are collected so that a broken table gives one failure instead of thousands. The
    // streamed text, bad[0] included, is evaluated only when the check fails, so an empty vector
    // is not indexed.
    std::vector<std::string> bad;
    for (unsigned a = 0; a < 256; a++) {
	if (a != 0 && RefMul(a, gfinv(a)) != 1) {
	    bad.push_back("inv " + std::to_string(a));
	}
	for (unsigned b = 0; b < 256; b++) {
	    if (static_cast<unsigned>(gfmul(a, b)) != RefMul(a, b)) {
		bad.push_back("mul " + std::to_string(a) + "," + std::to_string(b));
	    }
	    if (static_cast<unsigned>(gfexp(a, b)) != RefPow(a, b)) {
		bad.push_back("exp " + std::to_string(a) + "," + std::to_string(b));
	    }
	}
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " mismatches, first " << bad[0];
}

TEST(RsField, OnlyLowEightBitsOfArgumentsCount)
{
    // The arguments reduce to 2 and 0x80, whose product is 29. The last line likewise reduces to
    // 2^8, which is 29 again.
    EXPECT_EQ(gfmul(0x102, 0x180), 29);
    EXPECT_EQ(gfadd(0x1FF, 0x200), 0xFF);
    EXPECT_EQ(gfinv(0x302), 142);
    EXPECT_EQ(gfexp(0x102, 0x108), 29);
}

TEST(RsField, EvalpolyAndSyndromeFollowTheirDefinitions)
{
    for (int trial = 0; trial < 40; trial++) {
	Block w;
	for (auto &b : w) {
	    b = static_cast<unsigned char>(RandomByte());
	}
	// Odd trials use a codeword with one changed byte, so the syndromes of nearly correct blocks
	// are covered as well as those of random ones.
	if (trial % 2) {
	    w = Encode(RandomMessage());
	    w[RandomByte() % 255] ^= static_cast<unsigned char>(RandomNonzero());
	}
	for (unsigned x : {0u, 1u, 2u, 3u, 29u, 142u, 255u, RandomByte()}) {
	    EXPECT_EQ(static_cast<unsigned>(evalpoly(w.data(), x)),
		    x == 0 ? 0 : RefEval(w.data(), x)) << x;
	}
	unsigned char s[7];
	syndrome(w.data(), s);
	unsigned any = 0;
	for (int k = 1; k <= 6; k++) {
	    EXPECT_EQ(s[k], RefEval(w.data(), RefPow(2, k)));
	    any |= s[k];
	}
	// Slot 0 is the OR of the six syndromes, so it is zero exactly when all of them are.
	EXPECT_EQ(s[0], any);
    }
}

// ---- errnum and polysolve ---------------------------------------------------

TEST(RsErrnum, DecisionOnChosenSyndromes)
{
    struct Case {
	std::array<unsigned char, 7> s;
	int count;
	int det;
    };
    // s[0] is not looked at. D3 = S2 S4 S6 + S2 S5^2 + S3^2 S6 + S4^3.
    const Case cases[] = {
	{{0, 0, 0, 0, 1, 0, 0}, 3, 1},		// S4^3
	{{0, 0, 1, 0, 0, 0, 0}, 4, 0},		// only S2: D3 = D2 = S1 = 0
	{{0, 0, 1, 0, 1, 0, 1}, 2, 1},		// D3 = 1 + 1 = 0, D2 = 1
	{{0, 5, 0, 0, 0, 0, 0}, 1, 5},
	{{0, 0, 0, 0, 0, 0, 7}, 4, 0},
	{{1, 0, 0, 0, 0, 0, 0}, 4, 0},
    };
    // The fourth case counts one error although S2 is zero, while RefDecode returns 4 for the same
    // syndromes: that refusal is a separate step after the count. The last case shows that
    // all-zero syndromes give 4, not 0, so a block without errors has to be recognized before
    // errnum is asked.
    for (const Case &c : cases) {
	unsigned char det = 0xEE;
	int count = -1;
	errnum(c.s.data(), &det, &count);
	EXPECT_EQ(count, c.count);
	// For a count of 4 the determinant is left unchecked.
	if (c.count != 4) {
	    EXPECT_EQ(det, c.det);
	}
    }
}

TEST(RsPolysolve, MatchesExhaustiveReference)
{
    for (int trial = 0; trial < 300; trial++) {
	unsigned char p[4];
	for (auto &c : p) {
	    // Each fifth trial draws coefficients from 0 to 2 only, which makes zero leading
	    // coefficients, and so lower degrees, common.
	    c = static_cast<unsigned char>(trial % 5 == 0 ? RandomByte() % 3
		    : RandomByte());
	}
	// Any other polynomial of degree three or less has at most three roots, so the three-byte
	// array below is enough. The zero polynomial has 255 and gets its own test.
	if ((p[0] | p[1] | p[2] | p[3]) == 0) {
	    continue;
	}
	// Also polynomials with three known roots.
	if (trial % 3 == 0) {
	    // Multiplies out (x + r0)(x + r1)(x + r2). Example: the roots 1, 2 and 4 give p[2] = 7,
	    // p[1] = 14 and p[0] = 8.
	    unsigned r[3] = {RandomNonzero(), RandomNonzero(), RandomNonzero()};
	    p[3] = 1;
	    p[2] = static_cast<unsigned char>(r[0] ^ r[1] ^ r[2]);
	    p[1] = static_cast<unsigned char>(RefMul(r[0], r[1])
		    ^ RefMul(r[0], r[2]) ^ RefMul(r[1], r[2]));
	    p[0] = static_cast<unsigned char>(RefMul(RefMul(r[0], r[1]), r[2]));
	}
	std::vector<unsigned> ref;
	int refCount = RefRoots(p, ref);
	unsigned char roots[3] = {0, 0, 0};
	int count = -1;
	polysolve(p, roots, &count);
	// Fatal on purpose of safety for the loop below, which uses count to index both root lists.
	ASSERT_EQ(count, refCount);
	for (int k = 0; k < count; k++) {
	    EXPECT_EQ(roots[k], ref[k]);
	}
    }
}

TEST(RsPolysolve, ZeroPolynomialStaysInsideRoomForThree)
{
    const unsigned char zero[4] = {0, 0, 0, 0};
    unsigned char roots[4] = {0, 0, 0, 0xAB};
    int count = 0;
    polysolve(zero, roots, &count);
    // The count covers all the roots found, while only the first three are stored. A caller must
    // not use the count as the number of valid entries without checking it.
    EXPECT_EQ(count, 255);
    EXPECT_EQ(roots[0], 1);
    EXPECT_EQ(roots[1], 2);
    EXPECT_EQ(roots[2], 4);
    EXPECT_EQ(roots[3], 0xAB) << "wrote past the room for three roots";
}

// ---- Encoder ---------------------------------------------------------------

TEST(RsEncode, KnownCodewords)
{
    Message m{};
    EXPECT_EQ(Encode(m), Block{}) << "all-zero message";

    // This message is the single term x^6, so the codeword is the monic polynomial of degree 6
    // with roots 2, 4, ..., 64. Its constant term is their product, 2^21 = 117, and its x^5
    // coefficient is their sum, 126.
    m[248] = 1;
    Block w = Encode(m);
    const unsigned char parity[] = {117, 49, 58, 158, 4, 126};
    EXPECT_EQ(memcmp(w.data(), parity, 6), 0);
    EXPECT_EQ(w[6], 1);
    EXPECT_TRUE(std::all_of(w.begin() + 7, w.end(), [](int b) { return b == 0; }));

    m = Message{};
    m[0] = 0x61;
    m[1] = 0x62;
    m[2] = 0x63;
    m[248] = 3;
    w = Encode(m);
    const unsigned char abc[] = {0x61, 0xC7, 0x5F, 0x06, 0x52, 0xAA, 0x03};
    EXPECT_EQ(memcmp(w.data(), abc, 7), 0);
    EXPECT_EQ(w[252], 0x63);
    EXPECT_EQ(w[253], 0x62);
    EXPECT_EQ(w[254], 0x61);
}

class Libfec : public ::testing::Test {
  protected:
    void SetUp() override
    {
	// Each test gets its own codec, which TearDown frees. The last argument is the padding: 0
	// keeps the full block length of 255.
	rs = init_rs_char(8, 0x11D, 1, 1, 6, 0);
	ASSERT_NE(rs, nullptr);
    }
    void TearDown() override { free_rs_char(rs); }

    // Our codeword in libfec's order: the message, then the parity.
    static Block Reversed(const Block &w)
    {
	Block r;
	std::reverse_copy(w.begin(), w.end(), r.begin());
	return r;
    }
    void *rs = nullptr;
};

TEST_F(Libfec, EncodersAgree)
{
    for (int trial = 0; trial < 2000; trial++) {
	Message m = RandomMessage();
	Block ours = Encode(m);
	unsigned char parity[6];
	// The message needs no reversal, since m[0] is the highest coefficient for both coders. Only
	// the finished block differs in order.
	encode_rs_char(rs, m.data(), parity);
	Block theirs;
	memcpy(theirs.data(), m.data(), 249);
	memcpy(theirs.data() + 249, parity, 6);
	ASSERT_EQ(Reversed(ours), theirs) << "trial " << trial;
	for (int k = 1; k <= 6; k++) {
	    ASSERT_EQ(evalpoly(ours.data(), e2v[k]), 0);
	}
    }
}

// 1, 2 and 3 errors over every mix of regions of a block: parity
// (w[0..5]), length byte (w[6]), data (w[7..254]). Both decoders must give
// back the encoded message and locate the same number of errors.
TEST_F(Libfec, DecodersAgreeOnUpToThreeErrorsInEveryRegion)
{
    struct Region {
	int first;
	int size;
    };
    const Region regions[3] = {{0, 6}, {6, 1}, {7, 248}};
    int blocks = 0;
    for (int errors = 1; errors <= 3; errors++) {
	// The number of ways to assign a region to each error, 3^errors. The digits of mix in base 3
	// are the regions: with two errors, mix 5 picks region 2 and then region 1, a data byte and
	// the length byte.
	int mixes = errors == 1 ? 3 : errors == 2 ? 9 : 27;
	for (int mix = 0; mix < mixes; mix++) {
	    int pick[3], v = mix, lengthHits = 0;
	    for (int e = 0; e < errors; e++) {
		pick[e] = v % 3;
		v /= 3;
		lengthHits += pick[e] == 1;
	    }
	    // The length region is a single byte, and two different positions cannot be drawn from it.
	    // Without this skip the do loop below would not end.
	    if (lengthHits > 1) {
		continue;
	    }
	    for (int trial = 0; trial < 150; trial++, blocks++) {
		Message m = RandomMessage();
		Block w = Encode(m);
		std::set<int> positions;
		for (int e = 0; e < errors; e++) {
		    int pos;
		    do {
			const Region &r = regions[pick[e]];
			pos = r.first + static_cast<int>(Rng()() % r.size);
		    } while (!positions.insert(pos).second);
		    // Different positions and nonzero changes together guarantee exactly the intended
		    // number of wrong bytes.
		    w[pos] ^= static_cast<unsigned char>(RandomNonzero());
		}
		const Block received = w;

		Message ours;
		int status = -1;
		rsdecode(w.data(), ours.data(), &status);
		ASSERT_EQ(w, received) << "rsdecode changed its input";
		ASSERT_EQ(status, errors);
		ASSERT_EQ(ours, m);

		Block theirs = Reversed(received);
		int located[6];
		int corrected = decode_rs_char(rs, theirs.data(), located, 0);
		ASSERT_EQ(corrected, errors);
		ASSERT_EQ(memcmp(theirs.data(), ours.data(), 249), 0);
		std::set<int> theirPositions;
		for (int k = 0; k < corrected; k++) {
		    // libfec corrects the reversed block in place and reports indexes into it, so index i
		    // there is 254 - i in our order.
		    theirPositions.insert(254 - located[k]);
		}
		ASSERT_EQ(theirPositions, positions);
	    }
	}
    }
    // The skips leave 3 + 8 + 20 = 31 mixes of 150 blocks, 4650 in all.
    EXPECT_GT(blocks, 3000);
}

TEST_F(Libfec, CleanBlocksDecodeWithStatusZero)
{
    for (int trial = 0; trial < 200; trial++) {
	Message m = RandomMessage();
	Block w = Encode(m);
	Message out;
	int status = -1;
	rsdecode(w.data(), out.data(), &status);
	ASSERT_EQ(status, 0);
	ASSERT_EQ(out, m);
	Block theirs = Reversed(w);
	ASSERT_EQ(decode_rs_char(rs, theirs.data(), nullptr, 0), 0);
    }
}

// ---- Decoder against its own formulas ---------------------------------------

void ExpectSameAsReference(const Block &w)
{
    // An ASSERT in a helper returns from the helper only, so the calling loop goes on to its next
    // block after a failure.
    Message ref, ours;
    int refStatus = RefDecode(w, ref);
    int status = -1;
    rsdecode(w.data(), ours.data(), &status);
    ASSERT_EQ(status, refStatus);
    ASSERT_EQ(ours, ref);
}

TEST(RsDecode, BlocksWithFourOrMoreErrorsGiveTheFormulasResults)
{
    std::array<int, 5> statuses{};
    for (int trial = 0; trial < 3000; trial++) {
	Block w = Encode(RandomMessage());
	// From 4 to 11 changes. Positions may repeat here, so a few blocks end up with fewer wrong
	// bytes.
	int errors = 4 + trial % 8;
	if (trial % 10 == 9) {
	    for (auto &b : w) {
		b = static_cast<unsigned char>(RandomByte());
	    }
	} else {
	    for (int e = 0; e < errors; e++) {
		w[Rng()() % 255] ^= static_cast<unsigned char>(RandomNonzero());
	    }
	}
	Message ref;
	statuses[RefDecode(w, ref)]++;
	ExpectSameAsReference(w);
    }
    // Most such blocks are refused; some are turned into wrong messages.
    EXPECT_GT(statuses[4], 2000);
    // About 0.16 of random words, (255 choose 3) * 255^3 / 256^6, lie exactly three bytes from
    // some codeword and are decoded to it. Over 3000 blocks that leaves both bounds a wide margin.
    EXPECT_GT(statuses[3], 0);
}

TEST(RsDecode, RareBranchesOfTheDecision)
{
    std::vector<std::array<unsigned, 6>> syndromes;
    for (int trial = 0; trial < 40; trial++) {
	unsigned a = RandomNonzero(), b = RandomByte(), c = RandomByte();
	// One error claimed but S2 = 0: refused.
	syndromes.push_back({a, 0, 0, 0, b, c});
	// S1 = D2 = D3 = 0 with other syndromes nonzero: count 4.
	syndromes.push_back({0, 0, 0, 0, 0, a});
	// With S3 = S4 = 0, D3 comes down to a b^2. A nonzero b therefore leads to the three-error
	// branch, and b = 0 to the final refusal.
	syndromes.push_back({0, a, 0, 0, b, c});
	// D3 = 0, D2 != 0: the two-error branch, mostly without two roots.
	unsigned s1 = RandomByte(), s2 = RandomNonzero(), s3 = RandomByte(),
		s4 = RandomNonzero(), s5 = RandomByte();
	unsigned d2 = RefMul(s2, s4) ^ RefMul(s3, s3);
	if (d2 != 0) {
	    // D3 is S6 D2 + S2 S5^2 + S4^3, so this S6 makes it zero. Example: S2 = S4 = 1 with S3 =
	    // S5 = 0 gives D2 = 1 and S6 = 1.
	    unsigned s6 = RefDiv(RefMul(s2, RefMul(s5, s5))
		    ^ RefMul(RefMul(s4, s4), s4), d2);
	    syndromes.push_back({s1, s2, s3, s4, s5, s6});
	}
    }
    std::set<int> seen;
    for (const auto &s : syndromes) {
	Block w = WordWithSyndromes(s);
	unsigned char got[7];
	syndrome(w.data(), got);
	// Checks the constructed word first, so that a mistake in WordWithSyndromes is not taken for a
	// decoder error.
	for (int k = 0; k < 6; k++) {
	    ASSERT_EQ(got[k + 1], s[k]);
	}
	Message ref;
	seen.insert(RefDecode(w, ref));
	ExpectSameAsReference(w);
    }
    EXPECT_TRUE(seen.count(4));
}

TEST(RsDecode, ParityErrorsLeaveTheMessageAlone)
{
    Message m = RandomMessage();
    Block w = Encode(m);
    w[0] ^= 1;
    w[3] ^= 0x80;
    w[5] ^= 0xFF;
    Message out;
    int status = -1;
    rsdecode(w.data(), out.data(), &status);
    // The status counts wrong parity bytes too, even though no message byte needs correcting.
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, m);
}

// ---- The rs_ecc codecs, driven directly ----------------------------------

struct Sink {
    std::vector<unsigned char> bytes;
    int calls = 0;		// successful writes
    int attempts = 0;
    int failAfter = -1;		// fail the call after this many
};

int SinkWrite(ClientData cd, unsigned char *bytes, int count, Tcl_Interp *)
{
    Sink *sink = static_cast<Sink *>(cd);
    // Attempts are counted before the failure check and calls after it. With failAfter = 2 the
    // third write fails, leaving calls at 2 and attempts at 3, which shows whether a codec wrote
    // on after an error.
    sink->attempts++;
    if (sink->failAfter >= 0 && sink->calls >= sink->failAfter) {
	return TCL_ERROR;
    }
    sink->calls++;
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + count);
    return TCL_OK;
}

class RsEcc : public ::testing::Test {
  protected:
    void SetUp() override
    {
	interp = ZovTestInterpWithPackage();
	Tcl_HashEntry *h = Tcl_FindHashEntry(ZovPeekForRegistry(interp)->table,
		"rs_ecc");
	ASSERT_NE(h, nullptr);
	// The spec is borrowed from the registry entry and is not freed by the fixture.
	spec = static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(h))->spec;
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // Runs data through one side in pieces of `piece` bytes (0: byte by
    // byte through convertProc); returns the flush status in *status.
    std::vector<unsigned char> Run(const Zov_CodecProcs &procs,
	    const std::vector<unsigned char> &data, size_t piece,
	    int *status = nullptr, ClientData block = nullptr)
    {
	// The codec keeps the address of this local sink, so it is deleted on both ways out before the
	// function returns.
	Sink sink;
	ClientData control = procs.createProc(&sink, SinkWrite, block,
		nullptr, nullptr);
	for (size_t at = 0; at < data.size();) {
	    if (piece == 0) {
		EXPECT_EQ(procs.convertProc(control, data[at++], nullptr,
			nullptr), TCL_OK);
		continue;
	    }
	    size_t n = std::min(piece, data.size() - at);
	    // The codec works on a copy, so that any change it leaves in its input shows up against
	    // data.
	    std::vector<unsigned char> copy(data.begin() + at,
		    data.begin() + at + n);
	    int converted = procs.convertBufProc(control, copy.data(),
		    static_cast<int>(n), nullptr, nullptr);
	    // Without a status pointer, conversion must succeed. With one, the first failing
	    // convertBufProc call ends the run: its code goes to *status, the flush is skipped, and
	    // the bytes written so far are returned.
	    if (status == nullptr) {
		EXPECT_EQ(converted, TCL_OK);
	    } else if (converted != TCL_OK) {
		*status = converted;
		procs.deleteProc(control, nullptr);
		return sink.bytes;
	    }
	    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), data.begin() + at))
		    << "convertBufProc left its input changed";
	    at += n;
	}
	int flushed = procs.flushProc(control, nullptr, nullptr);
	if (status != nullptr) {
	    *status = flushed;
	}
	procs.deleteProc(control, nullptr);
	return sink.bytes;
    }

    Tcl_Interp *interp = nullptr;
    const Zov_TransformSpec *spec = nullptr;
};

std::vector<unsigned char> RandomData(size_t n)
{
    std::vector<unsigned char> data(n);
    for (auto &b : data) {
	b = static_cast<unsigned char>(RandomByte());
    }
    return data;
}

TEST_F(RsEcc, SpecRecord)
{
    EXPECT_STREQ(spec->name, "rs_ecc");
    EXPECT_NE(spec->options, nullptr);
    // A block of 255 bytes carries 248 data bytes, one length byte and six parity bytes.
    EXPECT_EQ(spec->naturalRatio.upBytes, 248);
    EXPECT_EQ(spec->naturalRatio.downBytes, 255);
    EXPECT_EQ(spec->encoder.maxReadProc, nullptr);
    EXPECT_EQ(spec->decoder.maxReadProc, nullptr);
}

// Every piece size from 1 to past two blocks, and byte by byte, over data
// lengths around the block boundaries; up to three corrupted bytes in
// every block.
TEST_F(RsEcc, RoundTripsInPiecesOfEverySize)
{
    std::vector<std::string> bad;
    for (size_t length : {0, 1, 247, 248, 249, 496, 1000}) {
	std::vector<unsigned char> data = RandomData(length);
	std::vector<unsigned char> encoded = Run(spec->encoder, data, 4096);
	// The number of blocks is rounded up: 0 bytes give no block, 249 bytes give two (510) and 1000
	// bytes give five (1275).
	ASSERT_EQ(encoded.size(), (length + 247) / 248 * 255);
	std::vector<unsigned char> damaged = encoded;
	for (size_t block = 0; block < damaged.size() / 255; block++) {
	    std::set<size_t> hit;
	    while (hit.size() < 1 + block % 3) {
		hit.insert(Rng()() % 255);
	    }
	    for (size_t pos : hit) {
		damaged[block * 255 + pos] ^= static_cast<unsigned char>(RandomNonzero());
	    }
	}
	for (size_t piece = 0; piece <= 520; piece++) {
	    std::vector<unsigned char> e = Run(spec->encoder, data, piece);
	    int status = -1;
	    std::vector<unsigned char> d = Run(spec->decoder, damaged, piece,
		    &status);
	    if (status != TCL_OK || d != data) {
		bad.push_back("decode length " + std::to_string(length)
			+ " piece " + std::to_string(piece));
	    }
	    // Same blocks, except the filler of a short last block.
	    size_t full = length / 248 * 255;
	    std::vector<unsigned char> back = Run(spec->decoder, e, 4096);
	    if (e.size() != encoded.size()
		    || !std::equal(e.begin(), e.begin() + full, encoded.begin())
		    || back != data) {
		bad.push_back("encode length " + std::to_string(length)
			+ " piece " + std::to_string(piece));
	    }
	}
    }
    EXPECT_TRUE(bad.empty()) << bad.size() << " failures, first " << bad[0];
}

TEST_F(RsEcc, FillerOfTheLastBlockIsZero)
{
    // Byte by byte every byte passes through the message buffer; all at
    // once the first block is encoded in place: the streams are the same.
    std::vector<unsigned char> data = RandomData(250);
    std::vector<unsigned char> bytewise = Run(spec->encoder, data, 0);
    ASSERT_EQ(bytewise.size(), 510u);
    // The second block holds the two bytes left over after 248. Data byte j of a block sits at
    // index 254 - j, so filler runs from j = 2 to j = 247, next to the length byte at index 6.
    EXPECT_EQ(bytewise[255 + 6], 2);
    for (int j = 2; j < 248; j++) {
	ASSERT_EQ(bytewise[255 + 254 - j], 0) << j;
    }
    EXPECT_EQ(Run(spec->encoder, data, 250), bytewise);
}

TEST_F(RsEcc, ClearDropsHeldBytes)
{
    Sink sink;
    std::vector<unsigned char> data = RandomData(300);
    ClientData enc = spec->encoder.createProc(&sink, SinkWrite, nullptr,
	    nullptr, nullptr);
    // Writes one full block and leaves 52 bytes held. After the clear, 'x' must form a block by
    // itself, with length 1.
    spec->encoder.convertBufProc(enc, data.data(), 300, nullptr, nullptr);
    spec->encoder.clearProc(enc, nullptr);
    unsigned char x = 'x';
    spec->encoder.convertBufProc(enc, &x, 1, nullptr, nullptr);
    spec->encoder.flushProc(enc, nullptr, nullptr);
    spec->encoder.deleteProc(enc, nullptr);
    ASSERT_EQ(sink.bytes.size(), 510u);
    Block expected{};
    Message m{};
    m[0] = 'x';
    m[248] = 1;
    expected = Encode(m);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
	    sink.bytes.begin() + 255)) << "filler must be zeros after clear";

    Sink out;
    ClientData dec = spec->decoder.createProc(&out, SinkWrite, nullptr,
	    nullptr, nullptr);
    spec->decoder.convertBufProc(dec, sink.bytes.data(), 100, nullptr, nullptr);
    spec->decoder.clearProc(dec, nullptr);
    // The 100 bytes fed in are a partial block, which would make the flush fail if they were still
    // held.
    EXPECT_EQ(spec->decoder.flushProc(dec, nullptr, nullptr), TCL_OK);
    spec->decoder.deleteProc(dec, nullptr);
    EXPECT_TRUE(out.bytes.empty());
}

// Lenient decoding (-strict 0) delivers what the length byte says, at
// most 248 bytes; strict decoding refuses a length no encoder writes.
TEST_F(RsEcc, LengthByteDecidesWhatIsDelivered)
{
    ClientData lenient = spec->options->makeProc(nullptr);
    Tcl_Obj *zero = Tcl_NewIntObj(0);
    // Holds a reference across the call, since a Tcl object with a count of zero can be freed by a
    // callee that takes and drops one.
    Tcl_IncrRefCount(zero);
    ASSERT_EQ(spec->options->setValueProc(lenient, interp, "-strict", zero,
	    nullptr), TCL_OK);
    Tcl_DecrRefCount(zero);
    struct Case {
	int lengthByte;
	size_t delivered;
	bool strictRefuses;
    };
    for (Case c : {Case{0, 0, true}, Case{1, 1, false},
	     Case{247, 247, false}, Case{248, 248, false},
	     Case{249, 248, true}, Case{255, 248, true}}) {
	Message m = RandomMessage();
	m[248] = static_cast<unsigned char>(c.lengthByte);
	Block w = Encode(m);
	std::vector<unsigned char> block(w.begin(), w.end());
	block[100] ^= 0x55;		// corrected before the length is read
	std::vector<unsigned char> d = Run(spec->decoder, block, 255,
		nullptr, lenient);
	ASSERT_EQ(d.size(), c.delivered) << c.lengthByte;
	EXPECT_TRUE(std::equal(d.begin(), d.end(), m.begin()));
	int status = TCL_OK;
	// Without an option block the decoder is strict. Length 0 is refused as well, because the
	// encoder writes no block for empty input.
	d = Run(spec->decoder, block, 255, &status);
	EXPECT_EQ(status, c.strictRefuses ? TCL_ERROR : TCL_OK) << c.lengthByte;
	EXPECT_EQ(d.size(), c.strictRefuses ? 0 : c.delivered) << c.lengthByte;
    }
    spec->options->freeProc(lenient, nullptr);
}

TEST_F(RsEcc, IncompleteLastBlockFailsAfterTheCompleteOnes)
{
    std::vector<unsigned char> data = RandomData(248);
    std::vector<unsigned char> e = Run(spec->encoder, data, 4096);
    // One block is 255 bytes, so this lengthens the stream with 45 zero bytes, the start of a
    // second block that does not finish.
    e.resize(300);
    for (size_t piece : {0, 1, 45, 300}) {
	int status = TCL_OK;
	std::vector<unsigned char> d = Run(spec->decoder, e, piece, &status);
	EXPECT_EQ(status, TCL_ERROR);
	EXPECT_EQ(d, data);
    }
    // Run passes no interpreter, so the error message is checked by driving the decoder directly.
    Sink sink;
    ClientData dec = spec->decoder.createProc(&sink, SinkWrite, nullptr,
	    interp, nullptr);
    spec->decoder.convertBufProc(dec, e.data(), 300, interp, nullptr);
    EXPECT_EQ(spec->decoder.flushProc(dec, interp, nullptr), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
	    "can not decode incomplete block at end of input");
    spec->decoder.deleteProc(dec, nullptr);
}

TEST_F(RsEcc, FailingWriteEndsTheCallAtOnce)
{
    // The encoder writes 32 codewords at a time, the decoder each block's
    // data: enough blocks that both write more than three times.
    std::vector<unsigned char> data = RandomData(248 * 32 * 4 + 10);
    std::vector<unsigned char> encoded = Run(spec->encoder, data, 4096);
    for (const Zov_CodecProcs *procs : {&spec->encoder, &spec->decoder}) {
	std::vector<unsigned char> input = procs == &spec->encoder ? data
		: encoded;
	Sink sink;
	sink.failAfter = 2;
	ClientData c = procs->createProc(&sink, SinkWrite, nullptr, nullptr,
		nullptr);
	std::vector<unsigned char> copy = input;
	EXPECT_EQ(procs->convertBufProc(c, copy.data(),
		static_cast<int>(copy.size()), nullptr, nullptr), TCL_ERROR);
	EXPECT_EQ(copy, input);
	EXPECT_EQ(sink.calls, 2);
	EXPECT_EQ(sink.attempts, 3) << "wrote on after a failed write";
	procs->deleteProc(c, nullptr);
    }
}

} // namespace
