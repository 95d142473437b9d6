/*
 * ripemd.cpp --
 *
 *	RIPEMD-160 and RIPEMD-128: one family. Both run two parallel lines
 *	of steps over the same block and differ only in the number of
 *	chaining words and rounds, the boolean functions and constants of
 *	each round and the final combination; the word selections and
 *	rotation amounts of RIPEMD-128 are the first four rounds of those of
 *	RIPEMD-160. One template serves both compression functions, one
 *	finishing routine and one digest adapter serve both commands.
 */

#include "digest.h"
#include "blocks.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

using zov_blocks::LoadLE32;
using zov_blocks::Rotl;
using zov_blocks::StoreLE32;

using Table = std::array<std::array<unsigned char, 16>, 5>;

/* Message word selected by each step, left and right line, per round. */
constexpr Table kWordLeft = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
    {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
    {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2},
    {4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13},
}};
constexpr Table kWordRight = {{
    {5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
    {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
    {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
    {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14},
    {12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11},
}};

/* Rotation amounts, left and right line, per round. */
constexpr Table kShiftLeft = {{
    {11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
    {7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12},
    {11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5},
    {11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12},
    {9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6},
}};
constexpr Table kShiftRight = {{
    {8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6},
    {9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11},
    {9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5},
    {15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8},
    {8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11},
}};

/* Each line selects every word exactly once per round. */
constexpr bool
IsPermutationPerRound(const Table &t)
{
    for (const auto &row : t) {
	unsigned seen = 0;
	for (unsigned char w : row) {
	    seen |= 1u << w;
	}
	if (seen != 0xFFFF) {
	    return false;
	}
    }
    return true;
}
static_assert(IsPermutationPerRound(kWordLeft)
	&& IsPermutationPerRound(kWordRight));

/* The five boolean functions, numbered as the rounds of the left line. */
template <int F>
inline uint32_t
Boolean(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (F == 0) {
	return x ^ y ^ z;
    } else if constexpr (F == 1) {
	return z ^ (x & (y ^ z));
    } else if constexpr (F == 2) {
	return (x | ~y) ^ z;
    } else if constexpr (F == 3) {
	return y ^ (z & (x ^ y));
    } else {
	return x ^ (y | ~z);
    }
}

/*
 * The two members of the family. Words: chaining words; Rounds: rounds
 * per line; the right line runs the boolean functions in reverse order.
 */
struct Ripemd160 {
    static constexpr int Words = 5;
    static constexpr int Rounds = 5;
    static constexpr uint32_t KLeft[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1,
	    0x8F1BBCDC, 0xA953FD4E};
    static constexpr uint32_t KRight[5] = {0x50A28BE6, 0x5C4DD124,
	    0x6D703EF3, 0x7A6D76E9, 0x00000000};
};

struct Ripemd128 {
    static constexpr int Words = 4;
    static constexpr int Rounds = 4;
    static constexpr uint32_t KLeft[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1,
	    0x8F1BBCDC};
    static constexpr uint32_t KRight[4] = {0x50A28BE6, 0x5C4DD124,
	    0x6D703EF3, 0x00000000};
};

/*
 * Step J of both lines. The roles of the working words rotate by one
 * every step; with the step number known at compile time the words stay
 * in registers. RIPEMD-160 also adds the fifth word and rotates the
 * third by ten.
 */
template <typename A, int J>
inline __attribute__((always_inline)) void
Step(uint32_t (&l)[A::Words], uint32_t (&r)[A::Words], const uint32_t *x)
{
    constexpr int N = A::Words;
    constexpr int round = J / 16;
    constexpr int i = J % 16;
    constexpr int a = (N - J % N) % N;
    constexpr int b = (a + 1) % N, c = (a + 2) % N, d = (a + 3) % N;

    uint32_t left = l[a] + Boolean<round>(l[b], l[c], l[d])
	    + x[kWordLeft[round][i]] + A::KLeft[round];
    uint32_t right = r[a] + Boolean<A::Rounds - 1 - round>(r[b], r[c], r[d])
	    + x[kWordRight[round][i]] + A::KRight[round];
    if constexpr (N == 5) {
	constexpr int e = (a + 4) % N;
	l[a] = Rotl(left, kShiftLeft[round][i]) + l[e];
	r[a] = Rotl(right, kShiftRight[round][i]) + r[e];
	l[c] = Rotl(l[c], 10);
	r[c] = Rotl(r[c], 10);
    } else {
	l[a] = Rotl(left, kShiftLeft[round][i]);
	r[a] = Rotl(right, kShiftRight[round][i]);
    }
}

template <typename A, size_t... J>
inline __attribute__((always_inline)) void
AllSteps(uint32_t (&l)[A::Words], uint32_t (&r)[A::Words], const uint32_t *x,
	std::index_sequence<J...>)
{
    (Step<A, static_cast<int>(J)>(l, r, x), ...);
}

/* One application of the compression function to the block x. */
template <typename A>
inline void
CompressWords(uint32_t *h, const uint32_t *x)
{
    constexpr int N = A::Words;
    uint32_t l[N], r[N];

    for (int k = 0; k < N; k++) {
	l[k] = r[k] = h[k];
    }
    AllSteps<A>(l, r, x, std::make_index_sequence<16 * A::Rounds>{});
    uint32_t t = h[1] + l[2] + r[3];
    if constexpr (N == 5) {
	h[1] = h[2] + l[3] + r[4];
	h[2] = h[3] + l[4] + r[0];
	h[3] = h[4] + l[0] + r[1];
	h[4] = h[0] + l[1] + r[2];
    } else {
	h[1] = h[2] + l[3] + r[0];
	h[2] = h[3] + l[0] + r[1];
	h[3] = h[0] + l[1] + r[2];
    }
    h[0] = t;
}

/* Compresses `blocks` consecutive 64-byte blocks of message bytes. */
template <typename A>
void
CompressBytes(uint32_t *h, const unsigned char *bytes, size_t blocks)
{
    for (; blocks > 0; blocks--, bytes += 64) {
	uint32_t x[16];
	for (int k = 0; k < 16; k++) {
	    x[k] = LoadLE32(bytes + 4 * k);
	}
	CompressWords<A>(h, x);
    }
}

template <typename A>
void
MDinit(uint32_t *h)
{
    constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
	    0x10325476, 0xC3D2E1F0};
    for (int k = 0; k < A::Words; k++) {
	h[k] = kInit[k];
    }
}

/*
 * MDfinish --
 *	Pads the message's last (lswlen mod 64) bytes, appends the length in
 *	bits (least significant word first) and compresses the final one or
 *	two blocks.
 */
template <typename A>
void
MDfinish(uint32_t *h, const unsigned char *bytes, uint32_t lswlen,
	uint32_t mswlen)
{
    uint32_t x[16] = {};
    unsigned rest = lswlen & 63;

    for (unsigned k = 0; k < rest; k++) {
	x[k >> 2] ^= static_cast<uint32_t>(bytes[k]) << (8 * (k & 3));
    }
    x[rest >> 2] ^= 0x80u << (8 * (rest & 3));
    if (rest > 55) {
	CompressWords<A>(h, x);
	memset(x, 0, sizeof(x));
    }
    x[14] = lswlen << 3;
    x[15] = (lswlen >> 29) | (mswlen << 3);
    CompressWords<A>(h, x);
}

/* ------------------------------------------------------------------ */

/* The running state of both commands' adapters. */
struct ZovRipemdState {
    uint32_t chain[5];
    unsigned char block[64];
    unsigned char fill;		/* bytes in block */
    uint32_t bytes_lo;		/* message bytes counted so far */
    uint32_t bytes_hi;
};

constexpr unsigned short kRipemdContextSize = 96;
static_assert(sizeof(ZovRipemdState) == kRipemdContextSize,
	"the descriptors' context size is the state's");

void
CountBytes(ZovRipemdState *state, size_t count)
{
    uint32_t before = state->bytes_lo;
    state->bytes_lo = before + static_cast<uint32_t>(count);
    state->bytes_hi += static_cast<uint32_t>(
	    static_cast<uint64_t>(count) >> 32);
    if (state->bytes_lo < before) {
	state->bytes_hi++;
    }
}

template <typename A>
void
AdapterStart(void *context)
{
    ZovRipemdState *state = static_cast<ZovRipemdState *>(context);

    memset(state, 0, sizeof(*state));
    MDinit<A>(state->chain);
}

template <typename A>
void
AdapterUpdateBuf(void *context, unsigned char *bytes, int length)
{
    ZovRipemdState *state = static_cast<ZovRipemdState *>(context);

    zov_blocks::StageRun<64>(state->block, &state->fill, bytes,
	    static_cast<size_t>(length),
	    [state](const unsigned char *p, size_t n) {
		CountBytes(state, n);
		CompressBytes<A>(state->chain, p, n / 64);
	    });
}

template <typename A>
void
AdapterUpdate(void *context, unsigned int character)
{
    unsigned char byte = static_cast<unsigned char>(character);

    AdapterUpdateBuf<A>(context, &byte, 1);
}

template <typename A>
void
AdapterFinal(void *context, unsigned char *digest)
{
    ZovRipemdState *state = static_cast<ZovRipemdState *>(context);

    CountBytes(state, state->fill);
    MDfinish<A>(state->chain, state->block, state->bytes_lo,
	    state->bytes_hi);
    for (int k = 0; k < A::Words; k++) {
	StoreLE32(digest + 4 * k, state->chain[k]);
    }
}

template <typename A>
constexpr MD_Desc
MakeDesc(const char *name)
{
    return MD_Desc{name, kRipemdContextSize,
	    static_cast<unsigned short>(4 * A::Words), AdapterStart<A>,
	    AdapterUpdate<A>, AdapterUpdateBuf<A>, AdapterFinal<A>, nullptr};
}

/* Their block, for HMAC. */
constexpr ZovHashTraits kRipemdTraits = {64, nullptr};

const MD_Desc kRipemd160Desc = MakeDesc<Ripemd160>("ripemd160");
const MD_Desc kRipemd128Desc = MakeDesc<Ripemd128>("ripemd128");

} // namespace

void
ripemd160_MDinit(unsigned int *MDbuf)
{
    MDinit<Ripemd160>(MDbuf);
}

void
ripemd160_compress(unsigned int *MDbuf, const unsigned int *X)
{
    CompressWords<Ripemd160>(MDbuf, X);
}

void
ripemd160_MDfinish(unsigned int *MDbuf, const unsigned char *strptr,
	unsigned int lswlen, unsigned int mswlen)
{
    MDfinish<Ripemd160>(MDbuf, strptr, lswlen, mswlen);
}

void
ripemd128_MDinit(unsigned int *MDbuf)
{
    MDinit<Ripemd128>(MDbuf);
}

void
ripemd128_compress(unsigned int *MDbuf, const unsigned int *X)
{
    CompressWords<Ripemd128>(MDbuf, X);
}

void
ripemd128_MDfinish(unsigned int *MDbuf, const unsigned char *strptr,
	unsigned int lswlen, unsigned int mswlen)
{
    MDfinish<Ripemd128>(MDbuf, strptr, lswlen, mswlen);
}

int
ZovInit_RIPEMD160(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kRipemd160Desc, &kRipemdTraits);
}

int
ZovInit_RIPEMD128(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kRipemd128Desc, &kRipemdTraits);
}
