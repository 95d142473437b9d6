/*
 * digits.cpp --
 *
 *	The digit-string encoders hex, oct and bin: one codec that writes
 *	every byte as a fixed-width group of digits and reads such groups
 *	back. The three commands are three constant formats of it; each
 *	format's procedures are instantiated from the same templates, so the
 *	group width and digit size are compile-time constants in the loops.
 */

#include "zovInt.h"
#include "output.h"
#include "../framework/cpu.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#define ZOV_DIGITS_AVX2 1
#endif

namespace {

struct DigitFormat {
    const char *name;
    unsigned width;		/* digits per byte */
    unsigned bitsPerDigit;
    const char *digits;		/* digit characters by value, upper case */
    Zov_Ratio ratio;
};

constexpr DigitFormat kHex = {"hex", 2, 4, "0123456789ABCDEF", {1, 2}};
constexpr DigitFormat kOct = {"oct", 3, 3, "01234567", {1, 3}};
constexpr DigitFormat kBin = {"bin", 8, 1, "01", {1, 8}};

constexpr unsigned char kNotADigit = 0xFF;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

/* The digit group of every byte value, most significant digit first. */
template <const DigitFormat &F>
constexpr auto
MakeGroupTable()
{
    std::array<std::array<char, F.width>, 256> table{};
    for (unsigned byte = 0; byte < 256; byte++) {
	for (unsigned k = 0; k < F.width; k++) {
	    unsigned shift = F.bitsPerDigit * (F.width - 1 - k);
	    unsigned value = (byte >> shift) & ((1u << F.bitsPerDigit) - 1);
	    table[byte][k] = F.digits[value];
	}
    }
    return table;
}

/* Digit value of every character; both cases of the letters count. */
template <const DigitFormat &F>
constexpr auto
MakeValueTable()
{
    std::array<unsigned char, 256> table{};
    for (auto &entry : table) {
	entry = kNotADigit;
    }
    for (unsigned value = 0; value < (1u << F.bitsPerDigit); value++) {
	char c = F.digits[value];
	table[static_cast<unsigned char>(c)] = static_cast<unsigned char>(value);
	if (c >= 'A' && c <= 'F') {
	    table[static_cast<unsigned char>(c - 'A' + 'a')] =
		    static_cast<unsigned char>(value);
	}
    }
    return table;
}

template <const DigitFormat &F>
constexpr auto kGroups = MakeGroupTable<F>();

template <const DigitFormat &F>
constexpr auto kValues = MakeValueTable<F>();

/*
 * Two-digit groups as the 16-bit words that hold them in memory (little-
 * endian: the first digit in the low byte), for the wide encoding loop.
 */
template <const DigitFormat &F>
constexpr auto
MakePairTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; byte++) {
	table[byte] = static_cast<uint16_t>(
		static_cast<unsigned char>(kGroups<F>[byte][0])
		| static_cast<unsigned char>(kGroups<F>[byte][F.width > 1 ? 1 : 0]) << 8);
    }
    return table;
}

template <const DigitFormat &F>
constexpr auto kPairs = MakePairTable<F>();

/*
 * A group as the little-endian word that holds its digits, with zeros
 * after them: one store writes a whole oct or bin group.
 */
template <const DigitFormat &F>
constexpr auto
MakeWordTable()
{
    std::array<uint64_t, 256> table{};
    for (unsigned byte = 0; byte < 256; byte++) {
	for (unsigned k = 0; k < F.width; k++) {
	    table[byte] |= static_cast<uint64_t>(
		    static_cast<unsigned char>(kGroups<F>[byte][k])) << (8 * k);
	}
    }
    return table;
}

template <const DigitFormat &F>
constexpr auto kWords = MakeWordTable<F>();

static_assert(kWords<kBin>[0x81] == 0x3130303030303031u);
static_assert(kWords<kOct>[0xFF] == 0x373733u);

/* Eight bytes, the first in the lowest bits. */
inline uint64_t
LoadWord(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

constexpr uint64_t kEachByte = 0x0101010101010101u;

/*
 * Whether eight characters are all '0' or '1': only the lowest bit of
 * each may differ from '0'.
 */
constexpr bool
BinWordValid(uint64_t w)
{
    return (w & ~kEachByte) == kEachByte * '0';
}

/*
 * The byte eight valid bin digits stand for, the first digit the most
 * significant bit: one multiplication gathers the eight low bits into
 * the top byte, the first character's bit topmost (no two products meet,
 * so nothing carries).
 */
constexpr unsigned char
BinWordValue(uint64_t w)
{
    return static_cast<unsigned char>(
	    ((w & kEachByte) * 0x8040201008040201u) >> 56);
}

static_assert(BinWordValue(0x3030303030303031u) == 0x80);
static_assert(BinWordValue(0x3130303030303030u) == 0x01);
static_assert(BinWordValue(0x3131313131313131u) == 0xFF);

/*
 * Three oct digits from the low bytes of w: whether they are digits with
 * the first at most '3', and the byte they stand for. A byte below '0'
 * borrows from the next, but is found out itself.
 */
constexpr bool
OctGroupValid(uint32_t w)
{
    return ((w - 0x303030u) & 0xF8F8FCu) == 0;
}

constexpr unsigned char
OctGroupValue(uint32_t w)
{
    return static_cast<unsigned char>(((w & 7) << 6) | ((w >> 5) & 0x38)
	    | ((w >> 16) & 7));
}

static_assert(OctGroupValue(0x373733u) == 0xFF && OctGroupValid(0x373733u));
static_assert(!OctGroupValid(0x373734u) && !OctGroupValid(0x382F30u));

#if defined(ZOV_DIGITS_AVX2)
/* Pieces of this many bytes or more are encoded to bin with streaming stores. */
constexpr int kStreamFrom = 1 << 16;

/*
 * BinDigits4 --
 *	The 32 bin digits of 4 bytes: each byte is spread over 8 lanes, and
 *	a lane becomes '1' where its bit is set.
 */
__attribute__((target("avx2"))) inline __m256i
BinDigits4(const unsigned char *in)
{
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0,
	    1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
	    3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(
	    static_cast<long long>(0x0102040810204080u));
    uint32_t four;
    memcpy(&four, in, 4);
    __m256i x = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)),
	    spread);
    __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(x, bits), bits);
    return _mm256_sub_epi8(_mm256_set1_epi8('0'), set);
}

/* Whether 32 characters are all '0' or '1'. */
__attribute__((target("avx2"))) inline bool
BinValid32(const unsigned char *in)
{
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    __m256i ok = _mm256_cmpeq_epi8(
	    _mm256_and_si256(c, _mm256_set1_epi8(static_cast<char>(0xFE))),
	    _mm256_set1_epi8('0'));
    return static_cast<uint32_t>(_mm256_movemask_epi8(ok)) == 0xFFFFFFFFu;
}

/*
 * BinDecode32 --
 *	The 4 bytes of 32 valid bin digits: the digits of each group are
 *	put in reverse order, so that the lowest bit of each, moved to the
 *	top of its lane, gives the byte in one mask.
 */
__attribute__((target("avx2"))) inline void
BinDecode32(const unsigned char *in, unsigned char *out)
{
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0,
	    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
	    15, 14, 13, 12, 11, 10, 9, 8);
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    __m256i top = _mm256_slli_epi16(_mm256_shuffle_epi8(c, reverse), 7);
    uint32_t four = static_cast<uint32_t>(_mm256_movemask_epi8(top));
    memcpy(out, &four, 4);
}

/*
 * The loops over whole runs are compiled for AVX2 as a whole, so that
 * the steps above are inlined into them: each returns how far it got.
 */
__attribute__((target("avx2"))) int
BinEncodeWide(const unsigned char *in, int n, unsigned char *out)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i),
		BinDigits4(in + i));
    }
    return i;
}

/*
 * BinEncodeStreaming --
 *	BinEncodeWide for a large piece at an `out` aligned to 32 bytes: the
 *	digits, eight times the input, bypass the cache on their way to
 *	memory instead of first reading in the lines they fill.
 */
__attribute__((target("avx2"))) int
BinEncodeStreaming(const unsigned char *in, int n, unsigned char *out)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
	_mm256_stream_si256(reinterpret_cast<__m256i *>(out + 8 * i),
		BinDigits4(in + i));
    }
    _mm_sfence();
    return i;
}

/* The characters of a run found to be bin digits, a multiple of 32. */
__attribute__((target("avx2"))) int
BinValidWide(const unsigned char *in, int length)
{
    int i = 0;
    while (i + 32 <= length && BinValid32(in + i)) {
	i += 32;
    }
    return i;
}

/*
 * Checks and decodes 32 digits at a time while they are all bin digits;
 * returns the characters done.
 */
__attribute__((target("avx2"))) int
BinCheckDecodeWide(const unsigned char *in, int length, unsigned char *out)
{
    int i = 0;
    for (; i + 32 <= length && BinValid32(in + i); i += 32) {
	BinDecode32(in + i, out + i / 8);
    }
    return i;
}

/*
 * Oct digits 48 at a time (16 groups in three 16-byte lanes): for every
 * lane, the first, second and third digits of the groups it holds, as
 * byte shuffles that put each at the output byte of its group.
 */
struct OctGather {
    signed char index[3][3][16];	/* [lane][digit][output byte] */
};

constexpr OctGather
MakeOctGather()
{
    OctGather g{};
    for (int lane = 0; lane < 3; lane++) {
	for (int digit = 0; digit < 3; digit++) {
	    for (int k = 0; k < 16; k++) {
		int at = 3 * k + digit - 16 * lane;
		g.index[lane][digit][k] = static_cast<signed char>(
			at >= 0 && at < 16 ? at : -128);
	    }
	}
    }
    return g;
}

constexpr OctGather kOctGather = MakeOctGather();

/*
 * The highest digit value allowed at each place of the three lanes: a
 * group's first digit carries two bits only.
 */
constexpr auto
MakeOctLimits()
{
    std::array<std::array<unsigned char, 16>, 3> limits{};
    for (int at = 0; at < 48; at++) {
	limits[at / 16][at % 16] = at % 3 == 0 ? 3 : 7;
    }
    return limits;
}

constexpr auto kOctLimits = MakeOctLimits();

/*
 * OctCheckDecode48 --
 *	Decodes 48 oct digits that begin a group into 16 bytes; false,
 *	with `out` undefined, when one is not a digit allowed where it is.
 */
__attribute__((target("ssse3"))) inline bool
OctCheckDecode48(const unsigned char *in, unsigned char *out)
{
    __m128i digits[3];
    int valid = 0xFFFF;
    for (int lane = 0; lane < 3; lane++) {
	digits[lane] = _mm_sub_epi8(_mm_loadu_si128(
		reinterpret_cast<const __m128i *>(in + 16 * lane)),
		_mm_set1_epi8('0'));
	__m128i limit = _mm_loadu_si128(
		reinterpret_cast<const __m128i *>(kOctLimits[lane].data()));
	valid &= _mm_movemask_epi8(_mm_cmpeq_epi8(
		_mm_max_epu8(digits[lane], limit), limit));
    }
    if (valid != 0xFFFF) {
	return false;
    }
    __m128i place[3];
    for (int digit = 0; digit < 3; digit++) {
	place[digit] = _mm_setzero_si128();
	for (int lane = 0; lane < 3; lane++) {
	    place[digit] = _mm_or_si128(place[digit], _mm_shuffle_epi8(
		    digits[lane], _mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(
		    kOctGather.index[lane][digit]))));
	}
    }
    /* Digits that fit their places: no bit crosses into the next byte. */
    __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(place[0], 6),
	    _mm_slli_epi16(place[1], 3)), place[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    return true;
}

/* Checks and decodes 48 digits at a time; returns the characters done. */
__attribute__((target("ssse3"))) int
OctCheckDecodeWide(const unsigned char *in, int length, unsigned char *out)
{
    int i = 0;
    for (; i + 48 <= length && OctCheckDecode48(in + i, out + i / 3);
	    i += 48) {
    }
    return i;
}

/* Decodes groups of valid digits four at a time; returns the groups done. */
__attribute__((target("avx2"))) int
BinDecodeWide(const unsigned char *in, int groups, unsigned char *out)
{
    int g = 0;
    for (; g + 4 <= groups; g += 4) {
	BinDecode32(in + 8 * g, out + g);
    }
    return g;
}
#endif

/*
 * The first digit of a group may not carry bits beyond the byte: for oct
 * that allows only '0'..'3'; hex and bin have no such digits.
 */
template <const DigitFormat &F>
constexpr unsigned kMaxFirstDigit =
	(1u << (8 - F.bitsPerDigit * (F.width - 1))) - 1;

static_assert(kGroups<kHex>[0xAB][0] == 'A' && kGroups<kHex>[0xAB][1] == 'B');
static_assert(kGroups<kOct>[255][0] == '3' && kGroups<kOct>[255][2] == '7');
static_assert(kGroups<kBin>[0x80][0] == '1' && kGroups<kBin>[0x80][7] == '0');
static_assert(kValues<kHex>['f'] == 15 && kValues<kHex>['g'] == kNotADigit);
static_assert(kMaxFirstDigit<kOct> == 3 && kMaxFirstDigit<kHex> == 15);

struct DigitEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
};

struct DigitDecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char digitCount;	/* digits of the current group so far */
    unsigned char partialByte;	/* their bits, at their final places */
};

/*
 * Reports a character that may not stand where it was found. The
 * description is the character in quotes when printable, else its code.
 */
int
IllegalCharacter(Tcl_Interp *interp, unsigned char c)
{
    if (interp != nullptr) {
	char description[8];
	if (c >= 0x20 && c <= 0x7F) {
	    snprintf(description, sizeof(description), "'%c'", c);
	} else {
	    snprintf(description, sizeof(description), "0x%02x", c);
	}
	Tcl_ResetResult(interp);
	ZovError(interp, {"DATA", "ILLEGAL"},
		{"illegal character ", description, " found in input"});
    }
    return TCL_ERROR;
}

/* ------------------------------------------------------------------ */

template <const DigitFormat &F>
int
EncodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    DigitEncoderState *state = static_cast<DigitEncoderState *>(control);
    char group[F.width];

    memcpy(group, kGroups<F>[character & 0xFF].data(), F.width);
    return state->writeProc(state->writeClientData,
	    reinterpret_cast<unsigned char *>(group), F.width, interp);
}

#if defined(__SSE2__)
/*
 * HexDigits16 --
 *	The 32 upper-case hex digits of 16 bytes: each nibble becomes
 *	'0' + n, plus 7 more for the letters.
 */
inline void
HexDigits16(const unsigned char *in, char *out)
{
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    __m128i low = _mm_and_si128(bytes, nibble);
    __m128i first = _mm_unpacklo_epi8(high, low);
    __m128i second = _mm_unpackhi_epi8(high, low);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letters = _mm_set1_epi8('A' - '0' - 10);
    first = _mm_add_epi8(_mm_add_epi8(first, zero),
	    _mm_and_si128(_mm_cmpgt_epi8(first, nine), letters));
    second = _mm_add_epi8(_mm_add_epi8(second, zero),
	    _mm_and_si128(_mm_cmpgt_epi8(second, nine), letters));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
}

/*
 * HexBytes16 --
 *	Decodes 32 hex digits (either case) into 16 bytes. Returns false,
 *	writing nothing, when any of them is not a digit.
 */
inline bool
HexBytes16(const unsigned char *in, unsigned char *out)
{
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i caseBit = _mm_set1_epi8(0x20);
    __m128i words[2];
    for (int half = 0; half < 2; half++) {
	__m128i c = _mm_loadu_si128(
		reinterpret_cast<const __m128i *>(in + 16 * half));
	/* Unsigned "x - base < n" as a signed compare of biased bytes. */
	__m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
	__m128i isDigit = _mm_cmplt_epi8(_mm_xor_si128(digit, bias),
		_mm_set1_epi8(static_cast<char>(0x80 + 10)));
	__m128i letter = _mm_sub_epi8(_mm_or_si128(c, caseBit),
		_mm_set1_epi8('a'));
	__m128i isLetter = _mm_cmplt_epi8(_mm_xor_si128(letter, bias),
		_mm_set1_epi8(static_cast<char>(0x80 + 6)));
	if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) {
	    return false;
	}
	__m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
		_mm_andnot_si128(isDigit,
		_mm_add_epi8(letter, _mm_set1_epi8(10))));
	/* Each 16-bit word holds a pair: the first digit in its low byte. */
	words[half] = _mm_or_si128(
		_mm_and_si128(_mm_slli_epi16(value, 4), _mm_set1_epi16(0xF0)),
		_mm_srli_epi16(value, 8));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
	    _mm_packus_epi16(words[0], words[1]));
    return true;
}
#endif

/* Writes the digit groups of n bytes at p. */
template <const DigitFormat &F>
inline void
EncodePiece(const unsigned char *in, int n, char *p)
{
    int i = 0;
#if defined(__SSE2__)
    if constexpr (F.bitsPerDigit == 4) {
	for (; i + 16 <= n; i += 16) {
	    HexDigits16(in + i, p);
	    p += 32;
	}
    }
#endif
#if defined(ZOV_DIGITS_AVX2)
    if constexpr (F.bitsPerDigit == 1) {
	if (ZovCpuHas(ZOV_CPU_AVX2)) {
	    if (n >= kStreamFrom) {
		for (; reinterpret_cast<uintptr_t>(p) % 32 != 0; i++) {
		    memcpy(p, &kWords<F>[in[i]], 8);
		    p += 8;
		}
		int done = BinEncodeStreaming(in + i, n - i,
			reinterpret_cast<unsigned char *>(p));
		i += done;
		p += 8 * done;
	    }
	    int done = BinEncodeWide(in + i, n - i,
		    reinterpret_cast<unsigned char *>(p));
	    i += done;
	    p += 8 * done;
	}
    }
#endif
    if constexpr (F.width == 3 && kLittleEndian) {
	/* One store per group; the next group overwrites the zero after it. */
	for (; i + 2 <= n; i++) {
	    uint32_t word = static_cast<uint32_t>(kWords<F>[in[i]]);
	    memcpy(p, &word, sizeof(word));
	    p += 3;
	}
    }
    if constexpr (F.width == 8 && kLittleEndian) {
	for (; i < n; i++) {
	    memcpy(p, &kWords<F>[in[i]], 8);
	    p += 8;
	}
    }
    if constexpr (F.width == 2 && kLittleEndian) {
	/* Four groups per 64-bit store: the table lookups stay independent. */
	for (; i + 4 <= n; i += 4) {
	    uint64_t word = static_cast<uint64_t>(kPairs<F>[in[i]])
		    | static_cast<uint64_t>(kPairs<F>[in[i + 1]]) << 16
		    | static_cast<uint64_t>(kPairs<F>[in[i + 2]]) << 32
		    | static_cast<uint64_t>(kPairs<F>[in[i + 3]]) << 48;
	    memcpy(p, &word, sizeof(word));
	    p += sizeof(word);
	}
    }
    for (; i < n; i++) {
	memcpy(p, kGroups<F>[in[i]].data(), F.width);
	p += F.width;
    }
}

/*
 * EncodeRun --
 *	Encodes a run, delivering the digits in pieces through the write
 *	procedure (the bytes and their order are those of one write of the
 *	whole run).
 */
template <const DigitFormat &F>
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    DigitEncoderState *state = static_cast<DigitEncoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    static_cast<long long>(length) * F.width);
    int done = 0;

    while (done < length) {
	int status = out.Reserve(F.width);
	if (status != TCL_OK) {
	    return status;
	}
	int fit = out.Room() / static_cast<int>(F.width);
	int n = length - done < fit ? length - done : fit;
	EncodePiece<F>(bytes + done, n, reinterpret_cast<char *>(out.End()));
	out.length += n * static_cast<int>(F.width);
	done += n;
    }
    return out.Deliver();
}

int
EncoderFlush(ClientData, Tcl_Interp *, ClientData)
{
    return TCL_OK;
}

void
EncoderClear(ClientData, ClientData)
{
}

/* ------------------------------------------------------------------ */

/*
 * AcceptDigit --
 *	Adds one character to the current group. Returns false, leaving the
 *	state unchanged, when the character is not a digit allowed there;
 *	sets *complete when it finished a byte (then in *byte).
 */
template <const DigitFormat &F>
inline bool
AcceptDigit(DigitDecoderState *state, unsigned char c, bool *complete,
	unsigned char *byte)
{
    unsigned value = kValues<F>[c];

    if (value == kNotADigit
	    || (state->digitCount == 0 && value > kMaxFirstDigit<F>)) {
	return false;
    }
    unsigned shift = F.bitsPerDigit * (F.width - 1 - state->digitCount);
    state->partialByte = static_cast<unsigned char>(
	    state->partialByte | (value << shift));
    if (++state->digitCount == F.width) {
	*byte = state->partialByte;
	*complete = true;
	state->partialByte = 0;
	state->digitCount = 0;
    } else {
	*complete = false;
    }
    return true;
}

template <const DigitFormat &F>
int
DecodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    DigitDecoderState *state = static_cast<DigitDecoderState *>(control);
    unsigned char c = static_cast<unsigned char>(character);
    bool complete = false;
    unsigned char byte = 0;

    if (!AcceptDigit<F>(state, c, &complete, &byte)) {
	return IllegalCharacter(interp, c);
    }
    if (!complete) {
	return TCL_OK;
    }
    return state->writeProc(state->writeClientData, &byte, 1, interp);
}

/*
 * FirstIllegalScalar --
 *	FirstIllegal one character at a time: the reference the wide loops
 *	above must agree with, and what finishes after them.
 */
template <const DigitFormat &F>
int
FirstIllegalScalar(unsigned digitCount, const unsigned char *bytes,
	int length)
{
    int i = 0;
    unsigned position = digitCount % F.width;
    for (; i < length; i++) {
	unsigned value = kValues<F>[bytes[i]];
	if (value == kNotADigit
		|| (position == 0 && value > kMaxFirstDigit<F>)) {
	    return i;
	}
	position = position + 1 == F.width ? 0 : position + 1;
    }
    return length;
}

/*
 * FirstIllegal --
 *	Index of the first character of a run that may not stand where it
 *	is, given the digits of the current group so far; length when
 *	every character may.
 */
template <const DigitFormat &F>
int
FirstIllegal(unsigned digitCount, const unsigned char *bytes, int length)
{
    int i = 0;
#if defined(__SSE2__)
    if constexpr (F.bitsPerDigit == 4) {
	/* Any hex digit may stand anywhere in a group. */
	unsigned char unused[16];
	while (i + 32 <= length && HexBytes16(bytes + i, unused)) {
	    i += 32;
	}
    }
#endif
    if constexpr (F.bitsPerDigit == 1) {
	/* Any bin digit may stand anywhere in a group. */
#if defined(ZOV_DIGITS_AVX2)
	if (ZovCpuHas(ZOV_CPU_AVX2)) {
	    i = BinValidWide(bytes, length);
	}
#endif
	while (i + 8 <= length && BinWordValid(LoadWord(bytes + i))) {
	    i += 8;
	}
    }
    if constexpr (F.width == 3 && kLittleEndian) {
	/* Whole groups from the first one that begins in the run. */
	unsigned skip = (F.width - digitCount % F.width) % F.width;
	if (static_cast<int>(skip) < length
		&& FirstIllegalScalar<F>(digitCount, bytes, skip)
			== static_cast<int>(skip)) {
	    i = skip;
	    for (; i + 4 <= length; i += 3) {
		uint32_t w;
		memcpy(&w, bytes + i, 4);
		if (!OctGroupValid(w)) {
		    break;
		}
	    }
	}
    }
    return i + FirstIllegalScalar<F>(digitCount + i, bytes + i, length - i);
}


/*
 * CheckDecodeWide --
 *	Decodes the digits at the start of a run that begins a group, with
 *	the widest loop the processor allows, up to where one is not allowed
 *	or too few are left for a step; returns the characters done (whole
 *	groups), their bytes at `out`.
 */
template <const DigitFormat &F>
int
CheckDecodeWide(const unsigned char *in, int length, unsigned char *out)
{
#if defined(ZOV_DIGITS_AVX2)
    if constexpr (F.bitsPerDigit == 1) {
	if (ZovCpuHas(ZOV_CPU_AVX2)) {
	    return BinCheckDecodeWide(in, length, out);
	}
    }
    if constexpr (F.width == 3) {
	if (ZovCpuHas(ZOV_CPU_SSSE3)) {
	    return OctCheckDecodeWide(in, length, out);
	}
    }
    if constexpr (F.bitsPerDigit == 4) {
	if (ZovCpuHas(ZOV_CPU_SSE2)) {
	    int i = 0;
	    while (i + 32 <= length && HexBytes16(in + i, out + i / 2)) {
		i += 32;
	    }
	    return i;
	}
    }
#endif
    return 0;
}

/*
 * DecodeRun --
 *	Decodes a run once the whole run was found legal, delivering the
 *	bytes in pieces (the bytes and their order are those of one write).
 *	On an illegal character nothing of the run is delivered, while the
 *	digits before it stay counted in the state.
 */
template <const DigitFormat &F>
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    DigitDecoderState *state = static_cast<DigitDecoderState *>(control);
    bool complete = false;
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    length / static_cast<int>(F.width) + 1);
    int i = 0;

    /*
     * A run that begins inside a group (a channel's reads split groups
     * anywhere): its first digits end that group, on a copy of the state
     * until the whole run is found legal, and the rest starts on a group
     * boundary, where the wide loop can take it.
     */
    int lead = 0;
    if (state->digitCount != 0) {
	DigitDecoderState ended = *state;
	bool complete = false;
	lead = static_cast<int>(F.width) - state->digitCount;
	while (i < lead && i < length
		&& AcceptDigit<F>(&ended, bytes[i], &complete, out.End())) {
	    i++;
	}
	if (complete) {
	    out.length = 1;
	} else {
	    lead = 0;
	    i = 0;
	}
    }

    /*
     * When the whole output fits, the digits are checked and decoded in
     * one pass: nothing is delivered before the rest is found legal.
     */
    if ((state->digitCount == 0 || lead > 0)
	    && (length - i) / static_cast<int>(F.width) <= out.Room()) {
	int done = CheckDecodeWide<F>(bytes + i, length - i, out.End());
	i += done;
	out.length += done / static_cast<int>(F.width);
    }
    int illegal = i + FirstIllegal<F>(state->digitCount + i, bytes + i,
	    length - i);

    if (illegal < length) {
	unsigned char dropped;
	out.length = 0;
	for (int k = 0; k < illegal; k++) {
	    AcceptDigit<F>(state, bytes[k], &complete, &dropped);
	}
	return IllegalCharacter(interp, bytes[illegal]);
    }
    if (lead > 0) {
	state->digitCount = 0;
	state->partialByte = 0;
    }

    while (i < length) {
	/* Room for at least the byte that ends a group begun earlier. */
	int status = out.Reserve(1);
	if (status != TCL_OK) {
	    return status;
	}
	while (i < length && state->digitCount != 0) {
	    AcceptDigit<F>(state, bytes[i++], &complete, out.End());
	    out.length += complete;
	}
	int groups = (length - i) / static_cast<int>(F.width);
	if (groups > out.Room()) {
	    groups = out.Room();
	}
	int g = 0;
#if defined(__SSE2__)
	if constexpr (F.bitsPerDigit == 4) {
	    for (; g + 16 <= groups; g += 16) {
		HexBytes16(bytes + i, out.End());
		i += 32;
		out.length += 16;
	    }
	}
#endif
#if defined(ZOV_DIGITS_AVX2)
	if constexpr (F.bitsPerDigit == 1) {
	    if (ZovCpuHas(ZOV_CPU_AVX2)) {
		g = BinDecodeWide(bytes + i, groups, out.End());
		i += 8 * g;
		out.length += g;
	    }
	}
#endif
	if constexpr (F.width == 8 && kLittleEndian) {
	    for (; g < groups; g++) {
		out.data[out.length++] = BinWordValue(LoadWord(bytes + i));
		i += 8;
	    }
	}
	if constexpr (F.width == 3 && kLittleEndian) {
	    /* The last group of the run is left to the loop below. */
	    for (; g + 1 < groups; g++) {
		uint32_t w;
		memcpy(&w, bytes + i, 4);
		out.data[out.length++] = OctGroupValue(w);
		i += 3;
	    }
	}
	for (; g < groups; g++) {
	    unsigned byte = 0;
	    for (unsigned k = 0; k < F.width; k++) {
		byte = (byte << F.bitsPerDigit) | kValues<F>[bytes[i + k]];
	    }
	    out.data[out.length++] = static_cast<unsigned char>(byte);
	    i += F.width;
	}
	/* The start of a group that the run ends inside. */
	if (length - i < static_cast<int>(F.width)) {
	    unsigned char none;
	    while (i < length) {
		AcceptDigit<F>(state, bytes[i++], &complete, &none);
	    }
	}
    }
    return out.Deliver();
}

/* An incomplete last group counts its missing digits as zeros. */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    DigitDecoderState *state = static_cast<DigitDecoderState *>(control);

    if (state->digitCount == 0) {
	return TCL_OK;
    }
    unsigned char byte = state->partialByte;
    state->digitCount = 0;
    state->partialByte = 0;
    return state->writeProc(state->writeClientData, &byte, 1, interp);
}

void
DecoderClear(ClientData control, ClientData)
{
    DigitDecoderState *state = static_cast<DigitDecoderState *>(control);

    state->digitCount = 0;
    state->partialByte = 0;
}

/* ------------------------------------------------------------------ */

template <const DigitFormat &F>
Zov_TransformSpec MakeSpec()
{
    return Zov_TransformSpec{
	F.name,
	nullptr,
	nullptr,
	{ZovCreateCodecState<DigitEncoderState>, ZovDeleteCodecState,
		EncodeByte<F>, EncodeRun<F>, EncoderFlush, EncoderClear,
		nullptr},
	{ZovCreateCodecState<DigitDecoderState>, ZovDeleteCodecState,
		DecodeByte<F>, DecodeRun<F>, DecoderFlush, DecoderClear,
		nullptr},
	F.ratio,
    };
}

Zov_TransformSpec hexSpec = MakeSpec<kHex>();
Zov_TransformSpec octSpec = MakeSpec<kOct>();
Zov_TransformSpec binSpec = MakeSpec<kBin>();

} // namespace

int
ZovInit_Hex(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &hexSpec);
}

int
ZovInit_Oct(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &octSpec);
}

int
ZovInit_Bin(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &binSpec);
}
