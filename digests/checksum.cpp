/*
 * checksum.cpp --
 *
 *	The short checksums, each a digest descriptor whose running state is
 *	one 32-bit register:
 *
 *	crc	 the 24-bit CRC of OpenPGP's ASCII armor, computed here
 *	crc-zlib zlib's crc32, least significant byte first
 *	adler	 zlib's adler32, most significant byte first
 *
 *	The two zlib sums run through the table zf; their descriptors bind
 *	zlib before any other of their procedures runs.
 */

#include "digest.h"
#include "blocks.h"

#include "../framework/cpu.h"

#include <zlib.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <type_traits>

namespace {

using zov_blocks::LoadBE32;
using zov_blocks::StoreBE32;
using zov_blocks::StoreLE32;

/* ------------------------------------------------------------------ */
/* crc: CRC-24, most significant bit first, no reflection, no final XOR. */

constexpr uint32_t kCrc24Poly = 0x864CFB;
constexpr uint32_t kCrc24Init = 0xB704CE;

/*
 * The CRC-24 of every byte value, built by doubling: entry 2i and 2i+1
 * follow from entry i, one of them with the generator added.
 */
constexpr std::array<uint32_t, 256>
MakeCrc24Table()
{
    std::array<uint32_t, 256> table{};
    table[1] = kCrc24Poly;
    for (unsigned i = 1; i < 128; i++) {
	uint32_t v = table[i];
	uint32_t twice = v << 1;
	bool carry = (v & 0x800000) != 0;
	table[2 * i] = (carry ? twice ^ kCrc24Poly : twice) & 0xFFFFFF;
	table[2 * i + 1] = (carry ? twice : twice ^ kCrc24Poly) & 0xFFFFFF;
    }
    return table;
}

constexpr auto kCrc24Table = MakeCrc24Table();
static_assert(kCrc24Table[0] == 0 && kCrc24Table[1] == kCrc24Poly);

/*
 * For eight bytes at a time the register is kept left-aligned in 32 bits
 * (CRC in bits 31..8). Slice k maps a byte to its contribution k bytes
 * before the end of an eight-byte group.
 */
constexpr std::array<std::array<uint32_t, 256>, 8>
MakeCrc24Slices()
{
    std::array<std::array<uint32_t, 256>, 8> slices{};
    for (unsigned b = 0; b < 256; b++) {
	slices[0][b] = kCrc24Table[b] << 8;
    }
    for (unsigned k = 1; k < 8; k++) {
	for (unsigned b = 0; b < 256; b++) {
	    uint32_t prev = slices[k - 1][b];
	    slices[k][b] = (prev << 8) ^ slices[0][prev >> 24];
	}
    }
    return slices;
}

constexpr auto kCrc24Slices = MakeCrc24Slices();

/* The byte-wise step of the register, as the checksum defines it. */
constexpr uint32_t
Crc24Step(uint32_t reg, unsigned char byte)
{
    return (reg << 8) ^ kCrc24Table[((reg >> 16) ^ byte) & 0xFF];
}

constexpr uint32_t
Crc24Of(const char *text, uint32_t reg = kCrc24Init)
{
    while (*text != '\0') {
	reg = Crc24Step(reg, static_cast<unsigned char>(*text++));
    }
    return reg & 0xFFFFFF;
}
static_assert(Crc24Of("123456789") == 0x21CF02, "CRC-24/OPENPGP check value");

MD_StartProc CrcStart;
MD_UpdateProc CrcUpdate;
MD_UpdateBufProc CrcUpdateBuf;
MD_FinalProc CrcFinal;

void
CrcStart(void *context)
{
    *static_cast<uint32_t *>(context) = kCrc24Init;
}

void
CrcUpdate(void *context, unsigned int character)
{
    uint32_t *reg = static_cast<uint32_t *>(context);

    *reg = Crc24Step(*reg, static_cast<unsigned char>(character));
}

/*
 * Eight bytes per round through the slices, the rest byte by byte; the
 * register is left-aligned (CRC in bits 31..8).
 */
uint32_t
Crc24Slices(uint32_t crc, const unsigned char *p, size_t n)
{
    const auto &s = kCrc24Slices;

    for (; n >= 8; n -= 8, p += 8) {
	uint32_t hi = LoadBE32(p) ^ crc;
	uint32_t lo = LoadBE32(p + 4);
	crc = s[7][hi >> 24] ^ s[6][(hi >> 16) & 0xFF] ^ s[5][(hi >> 8) & 0xFF]
		^ s[4][hi & 0xFF] ^ s[3][lo >> 24] ^ s[2][(lo >> 16) & 0xFF]
		^ s[1][(lo >> 8) & 0xFF] ^ s[0][lo & 0xFF];
    }
    for (; n > 0; n--, p++) {
	crc = (crc << 8) ^ s[0][(crc >> 24) ^ *p];
    }
    return crc;
}

#if defined(__x86_64__) || defined(__i386__)
/*
 * Carry-less multiplication folding. With the register left-aligned the
 * checksum is the 32-bit CRC of the generator times x^8, so 16-byte
 * blocks are folded as in any MSB-first CRC-32: a block B followed d
 * bits later by C leaves the same remainder as (B's high half times
 * x^(d+64) mod P) + (its low half times x^d mod P) + C, which fits in
 * 128 bits again. The 16 bytes that remain are run through the slices.
 */
constexpr uint64_t kCrc24Poly32 = (0x1000000ull | kCrc24Poly) << 8;

constexpr uint64_t
XPowMod(unsigned n)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; i++) {
	r <<= 1;
	if (r & (1ull << 32)) {
	    r ^= kCrc24Poly32;
	}
    }
    return r;
}

constexpr uint64_t kFold128Low = XPowMod(128);
constexpr uint64_t kFold128High = XPowMod(192);
constexpr uint64_t kFold512Low = XPowMod(512);
constexpr uint64_t kFold512High = XPowMod(576);

/* Folding pays from this many bytes on; shorter runs use the slices. */
constexpr size_t kFoldMinimum = 128;

__attribute__((target("pclmul,ssse3"))) inline __m128i
Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11),
	    _mm_clmulepi64_si128(x, k, 0x00)), next);
}

/* A block with its first byte in the most significant place. */
__attribute__((target("pclmul,ssse3"))) inline __m128i
LoadBlock(const unsigned char *q, __m128i reverse)
{
    return _mm_shuffle_epi8(
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), reverse);
}

/* Folds n >= kFoldMinimum bytes, four blocks abreast, then the rest. */
__attribute__((target("pclmul,ssse3"))) uint32_t
Crc24Folded(uint32_t crc, const unsigned char *p, size_t n)
{
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
	    5, 4, 3, 2, 1, 0);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High),
	    static_cast<long long>(kFold512Low));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
	    static_cast<long long>(kFold128Low));

    /* The register is added (XOR) to the first four bytes. */
    __m128i x0 = _mm_xor_si128(LoadBlock(p, reverse),
	    _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    __m128i x1 = LoadBlock(p + 16, reverse);
    __m128i x2 = LoadBlock(p + 32, reverse);
    __m128i x3 = LoadBlock(p + 48, reverse);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
	x0 = Fold(x0, k512, LoadBlock(p, reverse));
	x1 = Fold(x1, k512, LoadBlock(p + 16, reverse));
	x2 = Fold(x2, k512, LoadBlock(p + 32, reverse));
	x3 = Fold(x3, k512, LoadBlock(p + 48, reverse));
    }
    x1 = Fold(x0, k128, x1);
    x2 = Fold(x1, k128, x2);
    x3 = Fold(x2, k128, x3);
    for (; n >= 16; p += 16, n -= 16) {
	x3 = Fold(x3, k128, LoadBlock(p, reverse));
    }
    unsigned char rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rest),
	    _mm_shuffle_epi8(x3, reverse));
    return Crc24Slices(Crc24Slices(0, rest, 16), p, n);
}
#endif

void
CrcUpdateBuf(void *context, unsigned char *bytes, int length)
{
    uint32_t *reg = static_cast<uint32_t *>(context);
    uint32_t crc = (*reg & 0xFFFFFF) << 8;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;

#if defined(__x86_64__) || defined(__i386__)
    if (n >= kFoldMinimum && ZovCpuHas(ZOV_CPU_PCLMUL | ZOV_CPU_SSSE3)) {
	*reg = Crc24Folded(crc, bytes, n) >> 8;
	return;
    }
#endif
    *reg = Crc24Slices(crc, bytes, n) >> 8;
}

void
CrcFinal(void *context, unsigned char *digest)
{
    uint32_t reg = *static_cast<uint32_t *>(context);

    digest[0] = static_cast<unsigned char>(reg >> 16);
    digest[1] = static_cast<unsigned char>(reg >> 8);
    digest[2] = static_cast<unsigned char>(reg);
}

const MD_Desc kCrcDesc = {
    "crc", 4, 3, CrcStart, CrcUpdate, CrcUpdateBuf, CrcFinal, nullptr,
};

/* ------------------------------------------------------------------ */
/*
 * crc-zlib and adler: one register carried through a zlib sum function,
 * which also gives the start value for no data.
 */

using ZlibSumFn = decltype(&::crc32);
static_assert(std::is_same_v<ZlibSumFn, decltype(&::adler32)>,
	"crc32 and adler32 take the same arguments");

template <int Slot>
uint32_t
ZlibSum(uint32_t reg, const unsigned char *bytes, unsigned length)
{
    return static_cast<uint32_t>(
	    reinterpret_cast<ZlibSumFn>(zf[Slot])(reg, bytes, length));
}

template <int Slot>
void
ZlibSumStart(void *context)
{
    *static_cast<uint32_t *>(context) = ZlibSum<Slot>(0, nullptr, 0);
}

template <int Slot>
void
ZlibSumUpdate(void *context, unsigned int character)
{
    uint32_t *reg = static_cast<uint32_t *>(context);
    unsigned char byte = static_cast<unsigned char>(character);

    *reg = ZlibSum<Slot>(*reg, &byte, 1);
}

template <int Slot>
void
ZlibSumUpdateBuf(void *context, unsigned char *bytes, int length)
{
    uint32_t *reg = static_cast<uint32_t *>(context);

    if (length > 0) {
	*reg = ZlibSum<Slot>(*reg, bytes, static_cast<unsigned>(length));
    }
}

template <void (*Store)(unsigned char *, uint32_t)>
void
ZlibSumFinal(void *context, unsigned char *digest)
{
    Store(digest, *static_cast<uint32_t *>(context));
}

template <int Slot, void (*Store)(unsigned char *, uint32_t)>
constexpr MD_Desc
ZlibSumDesc(const char *name)
{
    return MD_Desc{name, 4, 4, ZlibSumStart<Slot>, ZlibSumUpdate<Slot>,
	    ZlibSumUpdateBuf<Slot>, ZlibSumFinal<Store>, ZovLoadZlib};
}

const MD_Desc kCrcZlibDesc =
	ZlibSumDesc<ZOV_ZF_CRC32, StoreLE32>("crc-zlib");
const MD_Desc kAdlerDesc = ZlibSumDesc<ZOV_ZF_ADLER32, StoreBE32>("adler");

} // namespace

int
ZovInit_CRC_ZLIB(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kCrcZlibDesc);
}

int
ZovInit_ADLER(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kAdlerDesc);
}

/* The table is computed at compile time: nothing to build here. */
int
ZovInit_CRC(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kCrcDesc);
}
