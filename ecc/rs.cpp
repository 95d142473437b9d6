/*
 * rs.cpp --
 *
 *	Reed-Solomon RS(255,249) over GF(256): the field arithmetic, the
 *	systematic encoder and a decoder that corrects up to three wrong
 *	bytes. The decoder solves the error locator with closed formulas for
 *	one, two and three errors, searches the locator's roots over every
 *	nonzero element and computes the error values in closed form; those
 *	formulas also decide what becomes of a block with more errors.
 *
 *	Field: polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), primitive element
 *	2. Codeword w[0..254] is the polynomial w[0] + w[1] x + ... + w[254]
 *	x^254; w[0..5] are the parity bytes and message byte i sits at
 *	w[254 - i]. The generator has the roots 2^1 .. 2^6.
 *
 *	Every function is stateless and allocates nothing; all tables are
 *	computed at compile time.
 */

#include "zovInt.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kPolynomial = 0x11D;
constexpr int kParityBytes = 6;
constexpr int kMessageBytes = 249;
constexpr int kCodewordBytes = 255;

/* ------------------------------------------------------------------ */
/* Compile-time tables. */

struct FieldTables {
    unsigned char e2v[256];
    unsigned char v2e[256];
};

constexpr FieldTables
MakeFieldTables()
{
    FieldTables t{};
    unsigned x = 1;
    for (int i = 0; i < 255; i++) {
	t.e2v[i] = static_cast<unsigned char>(x);
	t.v2e[x] = static_cast<unsigned char>(i);
	x <<= 1;
	if (x & 0x100) {
	    x ^= kPolynomial;
	}
    }
    t.e2v[255] = 1;
    t.v2e[0] = 255;		/* no logarithm takes this value */
    return t;
}

constexpr FieldTables kField = MakeFieldTables();

static_assert(kField.e2v[8] == 29 && kField.e2v[10] == 116);
static_assert(kField.v2e[3] == 25 && kField.v2e[7] == 198);
static_assert(kField.e2v[255] == 1 && kField.v2e[0] == 255);

/*
 * Logarithms with 0 mapped to a sentinel, and powers of 2 repeated far
 * enough that a sum of up to four logarithms (or a logarithm plus up to
 * three times an exponent below 255) needs no reduction. Any sum that
 * involves the sentinel lands in the zero tail, so products with 0 come
 * out 0 without a branch.
 */
constexpr unsigned kLogZero = 1020;
constexpr unsigned kExpSize = 2048;

constexpr auto
MakeExpTable()
{
    std::array<unsigned char, kExpSize> t{};
    for (unsigned i = 0; i < kLogZero; i++) {
	t[i] = kField.e2v[i % 255];
    }
    return t;
}

constexpr auto
MakeLogTable()
{
    std::array<std::uint16_t, 256> t{};
    for (unsigned x = 1; x < 256; x++) {
	t[x] = kField.v2e[x];
    }
    t[0] = kLogZero;
    return t;
}

constexpr auto kExp = MakeExpTable();
constexpr auto kLog = MakeLogTable();

static_assert(kLogZero + kLogZero < kExpSize && kExp[kLogZero + 254] == 0);
static_assert(254 + 3 * 254 < kLogZero);
static_assert(kExp[255] == 1 && kExp[1019] == kField.e2v[1019 % 255]);

constexpr unsigned
Mul(unsigned a, unsigned b)
{
    return kExp[kLog[a] + kLog[b]];
}

/* Inverse; 0 for 0, which the decoder never asks for. */
constexpr unsigned
Inv(unsigned a)
{
    return a == 0 ? 0 : kExp[255 - kLog[a]];
}

constexpr unsigned
Div(unsigned a, unsigned b)
{
    return Mul(a, Inv(b));
}

static_assert(Mul(2, 128) == 29 && Inv(2) == 142 && Inv(1) == 1);
static_assert(Mul(0, 7) == 0 && Mul(7, 0) == 0 && Mul(0, 0) == 0);

/* The generator (x - 2^1) ... (x - 2^6), coefficients from x^0 up. */
constexpr auto
MakeGenerator()
{
    std::array<unsigned char, kParityBytes + 1> g{};
    g[0] = 1;
    for (int root = 1; root <= kParityBytes; root++) {
	unsigned a = kField.e2v[root];
	for (int j = kParityBytes; j > 0; j--) {
	    g[j] = static_cast<unsigned char>(g[j - 1] ^ Mul(g[j], a));
	}
	g[0] = static_cast<unsigned char>(Mul(g[0], a));
    }
    return g;
}

constexpr auto kGenerator = MakeGenerator();

static_assert(kGenerator[0] == 117 && kGenerator[1] == 49
	&& kGenerator[2] == 58 && kGenerator[3] == 158 && kGenerator[4] == 4
	&& kGenerator[5] == 126 && kGenerator[6] == 1);

/*
 * For every feedback byte f, the six products f * g_j packed into one
 * word (byte j holds f * g_j), so one step of the parity register is one
 * look-up, one shift and one XOR. Row k holds what the feedback f adds
 * to the register when k more (zero) bytes follow it: the register is
 * linear, so three bytes take one shift and three independent look-ups.
 */
constexpr int kSlice = 3;
constexpr std::uint64_t kRegisterMask = (std::uint64_t{1} << 48) - 1;

constexpr auto
MakeFeedbackTables()
{
    std::array<std::array<std::uint64_t, 256>, kSlice> t{};
    for (unsigned f = 0; f < 256; f++) {
	std::uint64_t word = 0;
	for (int j = 0; j < kParityBytes; j++) {
	    word |= static_cast<std::uint64_t>(Mul(f, kGenerator[j])) << (8 * j);
	}
	t[0][f] = word;
    }
    for (int k = 1; k < kSlice; k++) {
	for (unsigned f = 0; f < 256; f++) {
	    std::uint64_t word = t[k - 1][f];
	    t[k][f] = ((word << 8) & kRegisterMask) ^ t[0][word >> 40];
	}
    }
    return t;
}

constexpr auto kFeedback = MakeFeedbackTables();

static_assert(kFeedback[0][1] == 0x7E049E3A3175ull);
/* Row 1 is row 0 run once more through the register; rows are linear. */
static_assert(kFeedback[1][1] == (((0x7E049E3A3175ull << 8) & kRegisterMask)
	^ kFeedback[0][0x7E]));
static_assert((kFeedback[0][0x80] ^ kFeedback[0][0x01]) == kFeedback[0][0x81]);

/* ------------------------------------------------------------------ */

/*
 * Runs the division register over bytes given highest power first:
 * returns the register, byte j holding the coefficient of x^j of
 * (b(x) x^6 mod g(x)). With step -1 the bytes are read backwards from
 * `bytes`; `copy`, when not null, receives them in reading order.
 */
template <int Step>
inline std::uint64_t
DivisionRegister(const unsigned char *bytes, int count, unsigned char *copy)
{
    std::uint64_t r = 0;
    int i = 0;
    for (; i + kSlice <= count; i += kSlice) {
	unsigned char b0 = bytes[Step * i];
	unsigned char b1 = bytes[Step * (i + 1)];
	unsigned char b2 = bytes[Step * (i + 2)];
	if (copy != nullptr) {
	    copy[i] = b0;
	    copy[i + 1] = b1;
	    copy[i + 2] = b2;
	}
	r = ((r << 24) & kRegisterMask) ^ kFeedback[2][b0 ^ (r >> 40)]
		^ kFeedback[1][b1 ^ ((r >> 32) & 0xFF)]
		^ kFeedback[0][b2 ^ ((r >> 24) & 0xFF)];
    }
    for (; i < count; i++) {
	unsigned char b = bytes[Step * i];
	if (copy != nullptr) {
	    copy[i] = b;
	}
	r = ((r << 8) & kRegisterMask) ^ kFeedback[0][b ^ (r >> 40)];
    }
    return r;
}

/*
 * The remainder w(x) mod g(x) of a codeword, byte j holding the
 * coefficient of x^j; 0 exactly when w is a codeword. Fills m with the
 * received message when m is not null.
 */
inline std::uint64_t
Remainder(const unsigned char *w, unsigned char *m)
{
    std::uint64_t r = DivisionRegister<-1>(w + kCodewordBytes - 1,
	    kMessageBytes, m);
    std::uint64_t low = 0;
    for (int j = 0; j < kParityBytes; j++) {
	low |= static_cast<std::uint64_t>(w[j]) << (8 * j);
    }
    return r ^ low;
}

/*
 * The syndromes w(2^k), k = 1..6, from the remainder: g(2^k) is 0, so
 * w and its remainder agree there. s[0] is their OR.
 */
inline void
SyndromesOfRemainder(std::uint64_t rem, unsigned char *s)
{
    unsigned any = 0;
    for (int k = 1; k <= kParityBytes; k++) {
	unsigned value = 0;
	for (int j = 0; j < kParityBytes; j++) {
	    value ^= kExp[kLog[(rem >> (8 * j)) & 0xFF] + k * j];
	}
	s[k] = static_cast<unsigned char>(value);
	any |= value;
    }
    s[0] = static_cast<unsigned char>(any);
}

/* The error-count decision: count 1..3 with its determinant, or 4. */
inline int
ErrorCount(const unsigned char *s, unsigned *det)
{
    unsigned s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5],
	    s6 = s[6];
    unsigned s3s3 = Mul(s3, s3);

    unsigned d3 = Mul(Mul(s2, s4), s6) ^ Mul(s2, Mul(s5, s5))
	    ^ Mul(s3s3, s6) ^ Mul(Mul(s4, s4), s4);
    if (d3 != 0) {
	*det = d3;
	return 3;
    }
    unsigned d2 = Mul(s2, s4) ^ s3s3;
    if (d2 != 0) {
	*det = d2;
	return 2;
    }
    if (s1 != 0) {
	*det = s1;
	return 1;
    }
    *det = 0;
    return 4;
}

/*
 * Exhaustive root search of p[0] + p[1] x + p[2] x^2 + p[3] x^3 over the
 * nonzero elements in increasing order of their exponent. Returns the
 * number of roots; stores the first three exponents in `exponents`.
 */
inline int
RootExponents(const unsigned char *p, unsigned *exponents)
{
    unsigned p0 = p[0];
    const unsigned char *e1 = kExp.data() + kLog[p[1]];
    const unsigned char *e2 = kExp.data() + kLog[p[2]];
    const unsigned char *e3 = kExp.data() + kLog[p[3]];
    int count = 0;

    for (unsigned i = 0; i < 255; i++) {
	if ((p0 ^ e1[i] ^ e2[2 * i] ^ e3[3 * i]) == 0) {
	    if (count < 3) {
		exponents[count] = i;
	    }
	    count++;
	}
    }
    return count;
}

/*
 * Adds the error value y at the position whose locator is the inverse of
 * the root 2^i: the coefficient of x^p, p = (255 - i) mod 255. Positions
 * below 6 are parity and leave the message alone.
 */
inline void
CorrectAt(unsigned char *m, unsigned i, unsigned y)
{
    unsigned p = (255 - i) % 255;
    if (p >= static_cast<unsigned>(kParityBytes)) {
	m[kCodewordBytes - 1 - p] ^= static_cast<unsigned char>(y);
    }
}

/*
 * Corrects the received message m from nonzero syndromes; returns the
 * status (1..3, or 4 when the block cannot be corrected, m unchanged).
 */
int
CorrectMessage(const unsigned char *s, unsigned char *m)
{
    unsigned s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5],
	    s6 = s[6];
    unsigned d;
    unsigned roots[3];
    int count = ErrorCount(s, &d);

    switch (count) {
    case 1: {
	if (s2 == 0) {
	    return 4;
	}
	unsigned x = Div(s2, s1);
	unsigned y = Div(Mul(s1, s1), s2);
	unsigned p = kLog[x];
	if (p >= static_cast<unsigned>(kParityBytes)) {
	    m[kCodewordBytes - 1 - p] ^= static_cast<unsigned char>(y);
	}
	return 1;
    }
    case 2: {
	unsigned dInv = Inv(d);
	unsigned a0 = Mul(Mul(s1, s3) ^ Mul(s2, s2), dInv);
	unsigned a1 = Mul(Mul(s1, s4) ^ Mul(s2, s3), dInv);
	const unsigned char p[4] = {static_cast<unsigned char>(a0),
		static_cast<unsigned char>(a1), 1, 0};
	if (RootExponents(p, roots) != 2) {
	    return 4;
	}
	unsigned a = Mul(a0, s1);
	unsigned b = Mul(a0, s2) ^ Mul(a1, s1);
	unsigned a1Inv = Inv(a1);
	for (int k = 0; k < 2; k++) {
	    unsigned z = kExp[roots[k]];
	    CorrectAt(m, roots[k], Mul(a ^ Mul(b, z), a1Inv));
	}
	return 2;
    }
    case 3: {
	unsigned dInv = Inv(d);
	unsigned s3s3 = Mul(s3, s3), s4s4 = Mul(s4, s4), s2s2 = Mul(s2, s2);
	unsigned a2 = Mul(Mul(Mul(s1, s4), s6) ^ Mul(s1, Mul(s5, s5))
		^ Mul(s3s3, s5) ^ Mul(s3, s4s4) ^ Mul(Mul(s2, s4), s5)
		^ Mul(Mul(s2, s3), s6), dInv);
	unsigned a1 = Mul(Mul(Mul(s1, s3), s6) ^ Mul(Mul(s1, s4), s5)
		^ Mul(s3s3, s4) ^ Mul(s2, s4s4) ^ Mul(Mul(s2, s3), s5)
		^ Mul(s2s2, s6), dInv);
	unsigned a0 = Mul(Mul(Mul(s1, s3), s5) ^ Mul(s1, s4s4)
		^ Mul(s3s3, s3) ^ Mul(s2s2, s5), dInv);
	const unsigned char p[4] = {static_cast<unsigned char>(a0),
		static_cast<unsigned char>(a1), static_cast<unsigned char>(a2),
		1};
	if (RootExponents(p, roots) != 3) {
	    return 4;
	}
	unsigned a = Mul(a0, s1);
	unsigned b = Mul(a0, s2) ^ Mul(a1, s1);
	unsigned e = Mul(a2, s1) ^ Mul(a1, s2) ^ Mul(a0, s3);
	for (int k = 0; k < 3; k++) {
	    unsigned z = kExp[roots[k]];
	    unsigned zz = Mul(z, z);
	    CorrectAt(m, roots[k], Div(a ^ Mul(b, z) ^ Mul(e, zz), a1 ^ zz));
	}
	return 3;
    }
    default:
	return 4;
    }
}

} // namespace

/* ------------------------------------------------------------------ */
/* Exported tables and functions. */

#define ZOV_ROW16(f, b) f(b + 0), f(b + 1), f(b + 2), f(b + 3), f(b + 4), \
	f(b + 5), f(b + 6), f(b + 7), f(b + 8), f(b + 9), f(b + 10), \
	f(b + 11), f(b + 12), f(b + 13), f(b + 14), f(b + 15)
#define ZOV_TABLE256(f) ZOV_ROW16(f, 0), ZOV_ROW16(f, 16), \
	ZOV_ROW16(f, 32), ZOV_ROW16(f, 48), ZOV_ROW16(f, 64), \
	ZOV_ROW16(f, 80), ZOV_ROW16(f, 96), ZOV_ROW16(f, 112), \
	ZOV_ROW16(f, 128), ZOV_ROW16(f, 144), ZOV_ROW16(f, 160), \
	ZOV_ROW16(f, 176), ZOV_ROW16(f, 192), ZOV_ROW16(f, 208), \
	ZOV_ROW16(f, 224), ZOV_ROW16(f, 240)
#define ZOV_E2V(i) kField.e2v[i]
#define ZOV_V2E(i) kField.v2e[i]

extern "C" {

constexpr unsigned char e2v[256] = {ZOV_TABLE256(ZOV_E2V)};
constexpr unsigned char v2e[256] = {ZOV_TABLE256(ZOV_V2E)};

}

static_assert(e2v[0] == 1 && e2v[7] == 128 && e2v[8] == 29 && e2v[255] == 1);
static_assert(v2e[0] == 255 && v2e[1] == 0 && v2e[2] == 1 && v2e[255] == 175);

int
gfadd(int a, int b)
{
    return (a ^ b) & 0xFF;
}

int
gfmul(int a, int b)
{
    return static_cast<int>(Mul(a & 0xFF, b & 0xFF));
}

/* The inverse of a nonzero element; gfinv(0) is 0. */
int
gfinv(int a)
{
    return static_cast<int>(Inv(a & 0xFF));
}

/* a^n, with 0^n = 0 for every n, including 0. */
int
gfexp(int a, int n)
{
    a &= 0xFF;
    if (a == 0) {
	return 0;
    }
    return kField.e2v[(kField.v2e[a] * static_cast<unsigned>(n & 0xFF)) % 255];
}

/*
 * The sum of w[i] * gfexp(x, i) over i = 0..254, by Horner's rule. Since
 * gfexp(0, 0) is 0, every term vanishes at x = 0.
 */
int
evalpoly(const unsigned char *w, int x)
{
    x &= 0xFF;
    if (x == 0) {
	return 0;
    }
    unsigned acc = 0;
    for (int i = kCodewordBytes - 1; i >= 0; i--) {
	acc = Mul(acc, x) ^ w[i];
    }
    return static_cast<int>(acc);
}

int
syndrome(const unsigned char *w, unsigned char *s)
{
    SyndromesOfRemainder(Remainder(w, nullptr), s);
    return 0;
}

int
errnum(const unsigned char *s, unsigned char *det, int *count)
{
    unsigned d = 0;
    *count = ErrorCount(s, &d);
    *det = static_cast<unsigned char>(d);	/* 0 with count 4 */
    return 0;
}

/*
 * Stores the roots in increasing order of their exponent, at most three
 * of them (the room of `roots`); *count is the number found, which only
 * the zero polynomial takes above three.
 */
int
polysolve(const unsigned char *p, unsigned char *roots, int *count)
{
    unsigned exponents[3];
    int found = RootExponents(p, exponents);
    for (int k = 0; k < found && k < 3; k++) {
	roots[k] = kExp[exponents[k]];
    }
    *count = found;
    return 0;
}

int
rsencode(const unsigned char *m, unsigned char *w)
{
    std::uint64_t r = DivisionRegister<1>(m, kMessageBytes, nullptr);
    for (int i = 0; i < kMessageBytes; i++) {
	w[kCodewordBytes - 1 - i] = m[i];
    }
    for (int j = 0; j < kParityBytes; j++) {
	w[j] = static_cast<unsigned char>(r >> (8 * j));
    }
    return 0;
}

/*
 * Decodes w (left unchanged) into m. A codeword is recognised by its
 * remainder modulo the generator alone; only a nonzero remainder leads to
 * the syndromes and the correction.
 */
int
rsdecode(const unsigned char *w, unsigned char *m, int *status)
{
    std::uint64_t rem = Remainder(w, m);
    if (rem == 0) {
	*status = 0;
	return 0;
    }
    unsigned char s[kParityBytes + 1];
    SyndromesOfRemainder(rem, s);
    *status = CorrectMessage(s, m);
    return 0;
}
