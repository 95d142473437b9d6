/*
 * sha.cpp --
 *
 *	SHA as first published (the algorithm later called SHA-0): the
 *	exported core (sha_init, sha_update, sha_final, sha_stream,
 *	sha_print) and the `sha` digest command built on it. It differs from
 *	SHA-1 only in its message schedule, which has no rotation.
 */

#include "digest.h"
#include "blocks.h"

#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace {

using zov_blocks::LoadBE32;
using zov_blocks::Rotl;
using zov_blocks::StoreBE32;

constexpr uint32_t kK1 = 0x5A827999;
constexpr uint32_t kK2 = 0x6ED9EBA1;
constexpr uint32_t kK3 = 0x8F1BBCDC;
constexpr uint32_t kK4 = 0xCA62C1D6;

/*
 * The step functions, each written as the terms it adds to E. A step
 * adds the schedule word first and ROTL5(A), the one term that depends
 * on the previous step, last: that keeps the chain from step to step at
 * two operations. Majority's two terms never share a bit, so their sum
 * is their OR.
 */
#define SHA_CHOOSE(b, c, d, e) \
    e += (d) ^ ((b) & ((c) ^ (d)))
#define SHA_PARITY(b, c, d, e) \
    e += (b) ^ ((c) ^ (d))
#define SHA_MAJORITY(b, c, d, e) \
    do { \
	e += (c) & (d); \
	e += (b) & ((c) ^ (d)); \
    } while (0)

/*
 * Keeps the compiler from reassociating a step's additions: left alone it
 * adds E last, which puts three operations between one step's result and
 * the next step's instead of two.
 */
#if defined(__GNUC__)
#define SHA_KEEP_ORDER(x) __asm__("" : "+r"(x))
#else
#define SHA_KEEP_ORDER(x) ((void) 0)
#endif

#define SHA_STEP(f, k, a, b, c, d, e, wt) \
    do { \
	e += (wt) + (k); \
	f(b, c, d, e); \
	SHA_KEEP_ORDER(e); \
	e += Rotl(a, 5); \
	b = Rotl(b, 30); \
    } while (0)

/* Five steps, rotating the roles of the working variables. */
#define SHA_FIVE(f, k, t, W) \
    SHA_STEP(f, k, a, b, c, d, e, W(t)); \
    SHA_STEP(f, k, e, a, b, c, d, W((t) + 1)); \
    SHA_STEP(f, k, d, e, a, b, c, W((t) + 2)); \
    SHA_STEP(f, k, c, d, e, a, b, W((t) + 3)); \
    SHA_STEP(f, k, b, c, d, e, a, W((t) + 4))

/* Adds a block's result to the chaining words and starts the next. */
#define SHA_CHAIN() \
    do { \
	a = h[0] += a; \
	b = h[1] += b; \
	c = h[2] += c; \
	d = h[3] += d; \
	e = h[4] += e; \
    } while (0)

#define SHA_TWENTY(f, k, t, W) \
    SHA_FIVE(f, k, t, W); \
    SHA_FIVE(f, k, (t) + 5, W); \
    SHA_FIVE(f, k, (t) + 10, W); \
    SHA_FIVE(f, k, (t) + 15, W)

#if defined(__SSE2__)

/*
 * The message schedule four words at a time, with the step constant
 * added. Without SHA-1's rotation a word is the XOR of four earlier ones,
 * so a vector of four needs one correction only: its last word depends
 * on its first. The schedule of the next block is computed between the
 * steps of the current one, where the vector unit is otherwise idle.
 */
inline __m128i
ByteSwapWords(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, 0xB1);
    return _mm_shufflehi_epi16(v, 0xB1);
}

/* Words t..t+3 from the vectors of words t-16.., t-12.., t-8.., t-4.. */
inline __m128i
NextWords(__m128i w16, __m128i w12, __m128i w8, __m128i w4)
{
    __m128i w14 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(w16),
	    _mm_castsi128_pd(w12), 1));
    __m128i v = _mm_xor_si128(_mm_xor_si128(_mm_srli_si128(w4, 4), w8),
	    _mm_xor_si128(w14, w16));
    return _mm_xor_si128(v, _mm_slli_si128(v, 12));
}

/* The last sixteen schedule words, four to a vector, oldest first. */
struct Schedule {
    __m128i w[4];
};

/* Group G (0..19) of a block's schedule: words 4G..4G+3 plus K, to wk. */
template <int G>
inline __attribute__((always_inline)) void
ScheduleGroup(Schedule &s, uint32_t *wk, const unsigned char *block)
{
    constexpr uint32_t k = G < 5 ? kK1 : G < 10 ? kK2 : G < 15 ? kK3 : kK4;
    __m128i v;

    if constexpr (G < 4) {
	v = ByteSwapWords(_mm_loadu_si128(
		reinterpret_cast<const __m128i *>(block + 16 * G)));
    } else {
	v = NextWords(s.w[0], s.w[1], s.w[2], s.w[3]);
    }
    s.w[0] = s.w[1];
    s.w[1] = s.w[2];
    s.w[2] = s.w[3];
    s.w[3] = v;
    _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * G),
	    _mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(k))));
}

template <size_t... G>
inline __attribute__((always_inline)) void
ScheduleAll(Schedule &s, uint32_t *wk, const unsigned char *block,
	std::index_sequence<G...>)
{
    (ScheduleGroup<static_cast<int>(G)>(s, wk, block), ...);
}

#define SHA_WK(t) (cur[t])
#define SHA_G(g) ScheduleGroup<g>(s, next, nextBlock)

/*
 * Compress --
 *	Runs the compression function over `blocks` consecutive 64-byte
 *	blocks whose words are stored most significant byte first.
 */
void
Compress(uint32_t *h, const unsigned char *bytes, size_t blocks)
{
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    alignas(16) uint32_t wk[2][80];
    Schedule s;

    if (blocks == 0) {
	return;
    }
    ScheduleAll(s, wk[0], bytes, std::make_index_sequence<20>{});
    for (size_t n = 0; n < blocks; n++, bytes += 64) {
	const uint32_t *cur = wk[n & 1];
	uint32_t *next = wk[(n + 1) & 1];
	/* After the last block the extra schedule is computed and unused. */
	const unsigned char *nextBlock = (n + 1 < blocks) ? bytes + 64 : bytes;

	SHA_STEP(SHA_CHOOSE, 0, a, b, c, d, e, cur[0]); SHA_G(0);
	SHA_STEP(SHA_CHOOSE, 0, e, a, b, c, d, cur[1]);
	SHA_STEP(SHA_CHOOSE, 0, d, e, a, b, c, cur[2]);
	SHA_STEP(SHA_CHOOSE, 0, c, d, e, a, b, cur[3]); SHA_G(1);
	SHA_STEP(SHA_CHOOSE, 0, b, c, d, e, a, cur[4]);
	SHA_STEP(SHA_CHOOSE, 0, a, b, c, d, e, cur[5]);
	SHA_STEP(SHA_CHOOSE, 0, e, a, b, c, d, cur[6]); SHA_G(2);
	SHA_STEP(SHA_CHOOSE, 0, d, e, a, b, c, cur[7]);
	SHA_STEP(SHA_CHOOSE, 0, c, d, e, a, b, cur[8]);
	SHA_STEP(SHA_CHOOSE, 0, b, c, d, e, a, cur[9]); SHA_G(3);
	SHA_FIVE(SHA_CHOOSE, 0, 10, SHA_WK); SHA_G(4);
	SHA_FIVE(SHA_CHOOSE, 0, 15, SHA_WK); SHA_G(5);
	SHA_FIVE(SHA_PARITY, 0, 20, SHA_WK); SHA_G(6);
	SHA_FIVE(SHA_PARITY, 0, 25, SHA_WK); SHA_G(7);
	SHA_FIVE(SHA_PARITY, 0, 30, SHA_WK); SHA_G(8);
	SHA_FIVE(SHA_PARITY, 0, 35, SHA_WK); SHA_G(9);
	SHA_FIVE(SHA_MAJORITY, 0, 40, SHA_WK); SHA_G(10);
	SHA_FIVE(SHA_MAJORITY, 0, 45, SHA_WK); SHA_G(11);
	SHA_FIVE(SHA_MAJORITY, 0, 50, SHA_WK); SHA_G(12);
	SHA_FIVE(SHA_MAJORITY, 0, 55, SHA_WK); SHA_G(13);
	SHA_FIVE(SHA_PARITY, 0, 60, SHA_WK); SHA_G(14); SHA_G(15);
	SHA_FIVE(SHA_PARITY, 0, 65, SHA_WK); SHA_G(16); SHA_G(17);
	SHA_FIVE(SHA_PARITY, 0, 70, SHA_WK); SHA_G(18); SHA_G(19);
	SHA_FIVE(SHA_PARITY, 0, 75, SHA_WK);
	SHA_CHAIN();
    }
}

#undef SHA_WK
#undef SHA_G

#else

/* Schedule word t >= 16 in a ring of sixteen; no rotation in SHA-0. */
#define SHA_W(t) (w[(t) & 15] = w[((t) - 3) & 15] ^ w[((t) - 8) & 15] \
	^ w[((t) - 14) & 15] ^ w[(t) & 15])
#define SHA_W0(t) ((t) < 16 ? w[t] : SHA_W(t))

/*
 * Compress --
 *	Runs the compression function over `blocks` consecutive 64-byte
 *	blocks whose words are stored most significant byte first.
 */
void
Compress(uint32_t *h, const unsigned char *bytes, size_t blocks)
{
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

    for (; blocks > 0; blocks--, bytes += 64) {
	uint32_t w[16];
	for (int i = 0; i < 16; i++) {
	    w[i] = LoadBE32(bytes + 4 * i);
	}
	SHA_TWENTY(SHA_CHOOSE, kK1, 0, SHA_W0);
	SHA_TWENTY(SHA_PARITY, kK2, 20, SHA_W);
	SHA_TWENTY(SHA_MAJORITY, kK3, 40, SHA_W);
	SHA_TWENTY(SHA_PARITY, kK4, 60, SHA_W);
	SHA_CHAIN();
    }
}

#undef SHA_W
#undef SHA_W0

#endif

#undef SHA_CHAIN
#undef SHA_STEP
#undef SHA_FIVE
#undef SHA_TWENTY
#undef SHA_KEEP_ORDER
#undef SHA_CHOOSE
#undef SHA_PARITY
#undef SHA_MAJORITY

/* The running state the engine allocates for `sha`. */
struct ZovShaState {
    sha_context core;
    unsigned short fill;	/* bytes waiting in buffer */
    unsigned char buffer[256];	/* staging: four blocks */
};

constexpr unsigned short kShaContextSize = 352;
static_assert(sizeof(ZovShaState) <= kShaContextSize,
	"the descriptor's context size must hold the state");

MD_StartProc ShaStart;
MD_UpdateProc ShaUpdate;
MD_UpdateBufProc ShaUpdateBuf;
MD_FinalProc ShaFinal;

void
ShaStart(void *context)
{
    ZovShaState *state = static_cast<ZovShaState *>(context);

    memset(state, 0, sizeof(*state));
    sha_init(&state->core);
}

void
ShaUpdateBuf(void *context, unsigned char *bytes, int length)
{
    ZovShaState *state = static_cast<ZovShaState *>(context);

    zov_blocks::StageRun<sizeof(state->buffer)>(state->buffer, &state->fill,
	    bytes, static_cast<size_t>(length),
	    [state](const unsigned char *p, size_t n) {
		sha_update(&state->core, p, static_cast<int>(n));
	    });
}

void
ShaUpdate(void *context, unsigned int character)
{
    unsigned char byte = static_cast<unsigned char>(character);

    ShaUpdateBuf(context, &byte, 1);
}

void
ShaFinal(void *context, unsigned char *digest)
{
    ZovShaState *state = static_cast<ZovShaState *>(context);

    if (state->fill > 0) {
	sha_update(&state->core, state->buffer, state->fill);
	state->fill = 0;
    }
    sha_final(&state->core);
    for (int i = 0; i < 5; i++) {
	StoreBE32(digest + 4 * i, state->core.digest[i]);
    }
}

/* Its block, for HMAC. */
constexpr ZovHashTraits kShaTraits = {64, nullptr};

const MD_Desc kShaDesc = {
    "sha", kShaContextSize, 20,
    ShaStart, ShaUpdate, ShaUpdateBuf, ShaFinal, nullptr,
};

} // namespace

void
sha_init(sha_context *context)
{
    context->digest[0] = 0x67452301;
    context->digest[1] = 0xEFCDAB89;
    context->digest[2] = 0x98BADCFE;
    context->digest[3] = 0x10325476;
    context->digest[4] = 0xC3D2E1F0;
    context->count_lo = 0;
    context->count_hi = 0;
}

/*
 * sha_update --
 *	Hashes the whole blocks of the run and keeps the remainder (0..63
 *	bytes) in `data` for sha_final; the next sha_update does not join
 *	it, so only the last call before sha_final may be partial.
 */
void
sha_update(sha_context *context, const unsigned char *buffer, int count)
{
    if (count <= 0) {
	return;
    }
    uint32_t bits = static_cast<uint32_t>(count) << 3;
    uint32_t before = context->count_lo;
    context->count_lo = before + bits;
    if (context->count_lo < before) {
	context->count_hi++;
    }
    context->count_hi += static_cast<uint32_t>(count) >> 29;

    size_t blocks = static_cast<size_t>(count) / 64;
    Compress(context->digest, buffer, blocks);
    memcpy(context->data, buffer + 64 * blocks, count - 64 * blocks);
}

/*
 * sha_final --
 *	Pads the remainder kept by the last sha_update, appends the length
 *	in bits and leaves the digest in `digest` as host-order words.
 */
void
sha_final(sha_context *context)
{
    unsigned char block[64];
    unsigned used = (context->count_lo >> 3) & 63;

    memcpy(block, context->data, used);
    block[used++] = 0x80;
    if (used > 56) {
	memset(block + used, 0, 64 - used);
	Compress(context->digest, block, 1);
	used = 0;
    }
    memset(block + used, 0, 56 - used);
    StoreBE32(block + 56, context->count_hi);
    StoreBE32(block + 60, context->count_lo);
    Compress(context->digest, block, 1);
    memset(context->data, 0, sizeof(context->data));
}

/* Hashes a stdio stream from its current position to its end. */
void
sha_stream(sha_context *context, FILE *stream)
{
    unsigned char piece[8192];
    size_t got;

    sha_init(context);
    while ((got = fread(piece, 1, sizeof(piece), stream)) > 0) {
	sha_update(context, piece, static_cast<int>(got));
	if (got < sizeof(piece)) {
	    break;
	}
    }
    sha_final(context);
}

void
sha_print(sha_context *context)
{
    printf("%08lx %08lx %08lx %08lx %08lx\n",
	    static_cast<unsigned long>(context->digest[0]),
	    static_cast<unsigned long>(context->digest[1]),
	    static_cast<unsigned long>(context->digest[2]),
	    static_cast<unsigned long>(context->digest[3]),
	    static_cast<unsigned long>(context->digest[4]));
}

int
ZovInit_SHA(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kShaDesc, &kShaTraits);
}
