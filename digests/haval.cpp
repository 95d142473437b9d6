/*
 * haval.cpp --
 *
 *	HAVAL in one configuration: 3 passes, 256-bit fingerprint, version 1.
 *	The exported core (haval_start, haval_hash, haval_end,
 *	haval_hash_block, haval_string, haval_file) and the `haval` digest
 *	command, whose descriptor calls the core directly.
 */

#include "digest.h"
#include "blocks.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

using zov_blocks::LoadLE32;
using zov_blocks::Rotr;
using zov_blocks::StoreLE32;

using Order = std::array<unsigned char, 32>;

/* Message-word order of each pass. */
constexpr std::array<Order, 3> kWordOrder = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
    {5, 14, 26, 18, 11, 28, 7, 16, 0, 23, 20, 22, 1, 10, 4, 8,
     30, 3, 21, 9, 17, 24, 29, 6, 19, 12, 15, 13, 2, 25, 31, 27},
    {19, 9, 4, 20, 28, 17, 8, 22, 29, 14, 25, 12, 24, 30, 16, 26,
     31, 15, 7, 3, 1, 0, 18, 27, 13, 6, 21, 10, 23, 11, 5, 2},
}};

constexpr bool
IsPermutation(const Order &order)
{
    uint64_t seen = 0;
    for (unsigned char w : order) {
	seen |= uint64_t{1} << w;
    }
    return seen == 0xFFFFFFFFu;
}
static_assert(IsPermutation(kWordOrder[0]) && IsPermutation(kWordOrder[1])
	&& IsPermutation(kWordOrder[2]));

/* Additive constants: the fraction digits of pi after the initial words. */
constexpr std::array<std::array<uint32_t, 32>, 3> kConstants = {{
    {},
    {0x452821E6, 0x38D01377, 0xBE5466CF, 0x34E90C6C, 0xC0AC29B7, 0xC97C50DD,
     0x3F84D5B5, 0xB5470917, 0x9216D5D9, 0x8979FB1B, 0xD1310BA6, 0x98DFB5AC,
     0x2FFD72DB, 0xD01ADFB7, 0xB8E1AFED, 0x6A267E96, 0xBA7C9045, 0xF12C7F99,
     0x24A19947, 0xB3916CF7, 0x0801F2E2, 0x858EFC16, 0x636920D8, 0x71574E69,
     0xA458FEA3, 0xF4933D7E, 0x0D95748F, 0x728EB658, 0x718BCD58, 0x82154AEE,
     0x7B54A41D, 0xC25A59B5},
    {0x9C30D539, 0x2AF26013, 0xC5D1B023, 0x286085F0, 0xCA417918, 0xB8DB38EF,
     0x8E79DCB0, 0x603A180E, 0x6C9E0E8B, 0xB01E8A3E, 0xD71577C1, 0xBD314B27,
     0x78AF2FDA, 0x55605C60, 0xE65525F3, 0xAA55AB94, 0x57489862, 0x63E81440,
     0x55CA396A, 0x2AAB10B6, 0xB4CC5C34, 0x1141E8CE, 0xA15486AF, 0x7C72E993,
     0xB3EE1411, 0x636FBC2A, 0x2BA9C55D, 0x741831F6, 0xCE5C3E16, 0x9B87931E,
     0xAFD6BA33, 0x6C24CF5C},
}};

constexpr uint32_t kInitial[8] = {0x243F6A88, 0x85A308D3, 0x13198A2E,
	0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89};

/*
 * Keeps the compiler from reassociating a step's operations: the word
 * the previous step produced (x0 below) must enter last, so that one
 * step's result reaches the next in as few operations as possible.
 */
#if defined(__GNUC__)
#define HAVAL_KEEP(x) __asm__("" : "+r"(x))
#else
#define HAVAL_KEEP(x) ((void) 0)
#endif

/*
 * Pass P's boolean function of the six words x6..x0 after the input
 * permutation that 3-pass HAVAL prescribes for that pass, rewritten so
 * that the newest word x0 takes part in one AND (or AND-NOT) and one XOR
 * at the end:
 *
 *   pass 1: F1(x1,x0,x3,x5,x6,x2,x4) = x2(x3^x4) ^ x1x5 ^ x4 ^ x0x6
 *   pass 2: F2(x4,x2,x1,x0,x5,x3,x6) = x5(x1x2 ^ x4 ^ x6) ^ x1(x2^x3)
 *	     ^ x6 ^ P ^ x0(P ^ x2), with P = x3x5
 *   pass 3: F3(x6,x1,x2,x3,x4,x5,x0) = x3(x4x5 ^ x6) ^ x2x5 ^ x1x4
 *	     ^ x0~x3
 *
 * with F1(x6..x0) = x1(x0^x4) ^ x2x5 ^ x3x6 ^ x0,
 * F2(x6..x0) = x2(x1~x3 ^ x4x5 ^ x6 ^ x0) ^ x4(x1^x5) ^ x3x5 ^ x0 and
 * F3(x6..x0) = x3(x1x2 ^ x6 ^ x0) ^ x1x4 ^ x2x5 ^ x0 as HAVAL defines them.
 */
template <int P>
inline uint32_t
Phi(uint32_t x6, uint32_t x5, uint32_t x4, uint32_t x3, uint32_t x2,
	uint32_t x1, uint32_t x0)
{
    if constexpr (P == 0) {
	uint32_t early = (x2 & (x3 ^ x4)) ^ (x1 & x5) ^ x4;
	HAVAL_KEEP(early);
	return early ^ (x0 & x6);
    } else if constexpr (P == 1) {
	uint32_t p = x3 & x5;
	uint32_t early = (x5 & ((x1 & x2) ^ x4 ^ x6)) ^ (x1 & (x2 ^ x3)) ^ x6
		^ p;
	uint32_t mix = p ^ x2;
	HAVAL_KEEP(early);
	HAVAL_KEEP(mix);
	return early ^ (x0 & mix);
    } else {
	uint32_t early = (x3 & ((x4 & x5) ^ x6)) ^ (x2 & x5) ^ (x1 & x4);
	HAVAL_KEEP(early);
	return early ^ (x0 & ~x3);
    }
}

/*
 * Step J (0..95): the word playing x7 is replaced by
 * ROTR7(phi(x6..x0)) + ROTR11(x7) + message word + constant; the roles
 * move down by one word every step.
 */
template <int J>
inline __attribute__((always_inline)) void
Step(uint32_t (&t)[8], const uint32_t *w)
{
    constexpr int pass = J / 32;
    constexpr int i = J % 32;
    constexpr int s = (8 - i % 8) % 8;
    uint32_t &x7 = t[(s + 7) % 8];
    uint32_t rest = Rotr(x7, 11) + w[kWordOrder[pass][i]];
    if constexpr (pass > 0) {
	rest += kConstants[pass][i];
    }
    HAVAL_KEEP(rest);
    uint32_t f = Phi<pass>(t[(s + 6) % 8], t[(s + 5) % 8], t[(s + 4) % 8],
	    t[(s + 3) % 8], t[(s + 2) % 8], t[(s + 1) % 8], t[s]);
    x7 = Rotr(f, 7) + rest;
}

template <size_t... J>
inline __attribute__((always_inline)) void
AllSteps(uint32_t (&t)[8], const uint32_t *w, std::index_sequence<J...>)
{
    (Step<static_cast<int>(J)>(t, w), ...);
}

/* Compresses one 128-byte block of message bytes into the fingerprint. */
void
CompressBytes(uint32_t *fingerprint, const unsigned char *bytes)
{
    uint32_t w[32];
    uint32_t t[8];

    for (int k = 0; k < 32; k++) {
	w[k] = LoadLE32(bytes + 4 * k);
    }
    for (int k = 0; k < 8; k++) {
	t[k] = fingerprint[k];
    }
    AllSteps(t, w, std::make_index_sequence<96>{});
    for (int k = 0; k < 8; k++) {
	fingerprint[k] += t[k];
    }
}

/* The engine allocates this much for the state; the record uses less. */
constexpr unsigned short kHavalContextSize = 296;
static_assert(sizeof(haval_context) <= kHavalContextSize,
	"the descriptor's context size must hold the state");

MD_StartProc HavalStart;
MD_UpdateProc HavalUpdate;
MD_UpdateBufProc HavalUpdateBuf;
MD_FinalProc HavalFinal;

void
HavalStart(void *context)
{
    haval_start(static_cast<haval_context *>(context));
}

void
HavalUpdate(void *context, unsigned int character)
{
    unsigned char byte = static_cast<unsigned char>(character);

    haval_hash(static_cast<haval_context *>(context), &byte, 1);
}

void
HavalUpdateBuf(void *context, unsigned char *bytes, int length)
{
    haval_hash(static_cast<haval_context *>(context), bytes,
	    static_cast<unsigned int>(length));
}

void
HavalFinal(void *context, unsigned char *digest)
{
    haval_end(static_cast<haval_context *>(context), digest);
}

/* Its block, for HMAC. */
constexpr ZovHashTraits kHavalTraits = {128, nullptr};

const MD_Desc kHavalDesc = {
    "haval", kHavalContextSize, 32,
    HavalStart, HavalUpdate, HavalUpdateBuf, HavalFinal, nullptr,
};

#undef HAVAL_KEEP

} // namespace

void
haval_start(haval_context *state)
{
    state->bit_count[0] = 0;
    state->bit_count[1] = 0;
    memcpy(state->fingerprint, kInitial, sizeof(kInitial));
}

/*
 * haval_hash --
 *	Adds bytes to the message: whole blocks are compressed straight from
 *	the input, the remainder waits in `block`.
 */
void
haval_hash(haval_context *state, const unsigned char *bytes,
	unsigned int length)
{
    unsigned used = (state->bit_count[0] >> 3) & 127;
    uint32_t bits = length << 3;

    state->bit_count[0] += bits;
    if (state->bit_count[0] < bits) {
	state->bit_count[1]++;
    }
    state->bit_count[1] += length >> 29;

    if (used + length < 128) {
	memcpy(state->block + used, bytes, length);
	return;
    }
    unsigned top = 128 - used;
    if (used > 0) {
	memcpy(state->block + used, bytes, top);
	CompressBytes(state->fingerprint, state->block);
	bytes += top;
	length -= top;
    }
    for (; length >= 128; bytes += 128, length -= 128) {
	CompressBytes(state->fingerprint, bytes);
    }
    memcpy(state->block, bytes, length);
}

void
haval_hash_block(haval_context *state)
{
    CompressBytes(state->fingerprint, state->block);
}

/*
 * haval_end --
 *	Pads, appends the version/passes/length trailer and the bit count,
 *	writes the fingerprint least significant byte first and clears the
 *	context record.
 */
void
haval_end(haval_context *state, unsigned char *fingerprint)
{
    unsigned char trailer[10];
    static const unsigned char kPadding[128] = {0x01};

    trailer[0] = 0x19;		/* fingerprint length 256, 3 passes, v1 */
    trailer[1] = 0x40;
    StoreLE32(trailer + 2, state->bit_count[0]);
    StoreLE32(trailer + 6, state->bit_count[1]);

    unsigned used = (state->bit_count[0] >> 3) & 127;
    haval_hash(state, kPadding, used <= 117 ? 118 - used : 246 - used);
    haval_hash(state, trailer, sizeof(trailer));
    for (int k = 0; k < 8; k++) {
	StoreLE32(fingerprint + 4 * k, state->fingerprint[k]);
    }
    memset(state, 0, sizeof(*state));
}

void
haval_string(const char *text, unsigned char *fingerprint)
{
    haval_context state;

    haval_start(&state);
    haval_hash(&state, reinterpret_cast<const unsigned char *>(text),
	    static_cast<unsigned int>(strlen(text)));
    haval_end(&state, fingerprint);
}

int
haval_file(const char *fileName, unsigned char *fingerprint)
{
    FILE *file = fopen(fileName, "rb");

    if (file == nullptr) {
	return 1;
    }
    haval_context state;
    unsigned char piece[1024];
    size_t got;
    haval_start(&state);
    while ((got = fread(piece, 1, sizeof(piece), file)) > 0) {
	haval_hash(&state, piece, static_cast<unsigned int>(got));
    }
    fclose(file);
    haval_end(&state, fingerprint);
    return 0;
}

int
ZovInit_HAVAL(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kHavalDesc, &kHavalTraits);
}
