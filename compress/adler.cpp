/*
 * adler.cpp --
 *
 *	The Adler-32 sum of zlib's stream format, for the zip decoder, which
 *	checks it itself: zlib's own sum goes a byte at a time and costs as
 *	much as a sixth of inflating. On processors with AVX2 the sum takes
 *	32 bytes a step; elsewhere it is zlib's.
 */

#include "compress.h"

#include <zlib.h>

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZOV_ADLER_AVX2 1
#endif

namespace {

constexpr uint32_t kAdlerBase = 65521;

using Adler32Fn = uLong (*)(uLong adler, const Bytef *buf, uInt len);

#ifdef ZOV_ADLER_AVX2

/*
 * Steps of 32 bytes between reductions: kept small enough that no lane
 * of the sums can overflow (zlib's NMAX, 5552 bytes).
 */
constexpr size_t kStepsPerReduction = 5552 / 32;

/*
 * Over n bytes b[0..n-1] the sum s1 grows by their total and s2 by n * s1
 * plus the sum of (n - j) * b[j]. In steps of 32 bytes that weight is 32
 * times the number of steps after the byte's own, plus 32 - i for the
 * byte at place i of its step: vs1Before collects the first part (the
 * byte totals of every step before each one), vs2 the second.
 */
__attribute__((target("avx2"))) uint32_t
Adler32Avx2(uint32_t adler, const unsigned char *bytes, size_t length)
{
    uint64_t s1 = adler & 0xffff;
    uint64_t s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26,
	    25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
	    8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();

    while (length >= 32) {
	size_t steps = length / 32;
	if (steps > kStepsPerReduction) {
	    steps = kStepsPerReduction;
	}
	__m256i vs1 = zero;
	__m256i vs1Before = zero;
	__m256i vs2 = zero;
	for (size_t k = 0; k < steps; k++) {
	    __m256i v = _mm256_loadu_si256(
		    reinterpret_cast<const __m256i *>(bytes + 32 * k));
	    vs1Before = _mm256_add_epi32(vs1Before, vs1);
	    vs1 = _mm256_add_epi32(vs1, _mm256_sad_epu8(v, zero));
	    vs2 = _mm256_add_epi32(vs2, _mm256_madd_epi16(
		    _mm256_maddubs_epi16(v, weights), ones));
	}
	alignas(32) uint32_t lanes1[8], lanesBefore[8], lanes2[8];
	_mm256_store_si256(reinterpret_cast<__m256i *>(lanes1), vs1);
	_mm256_store_si256(reinterpret_cast<__m256i *>(lanesBefore),
		vs1Before);
	_mm256_store_si256(reinterpret_cast<__m256i *>(lanes2), vs2);
	uint64_t total = 0, before = 0, weighted = 0;
	for (int i = 0; i < 8; i++) {
	    total += lanes1[i];
	    before += lanesBefore[i];
	    weighted += lanes2[i];
	}
	size_t n = 32 * steps;
	s2 = (s2 + s1 * n + 32 * before + weighted) % kAdlerBase;
	s1 = (s1 + total) % kAdlerBase;
	bytes += n;
	length -= n;
    }
    while (length-- > 0) {
	s1 += *bytes++;
	s2 += s1;
    }
    return static_cast<uint32_t>((s2 % kAdlerBase) << 16 | (s1 % kAdlerBase));
}

#endif

} // namespace

uint32_t
ZovAdler32(uint32_t adler, const unsigned char *bytes, size_t length)
{
#ifdef ZOV_ADLER_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
	return Adler32Avx2(adler, bytes, length);
    }
#endif
    auto sum = reinterpret_cast<Adler32Fn>(zf[ZOV_ZF_ADLER32]);
    while (length > 0) {
	uInt piece = length > (1u << 30) ? 1u << 30 : static_cast<uInt>(length);
	adler = static_cast<uint32_t>(sum(adler, bytes, piece));
	bytes += piece;
	length -= piece;
    }
    return adler;
}
