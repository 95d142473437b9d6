/*
 * sixbit.cpp --
 *
 *	base64, uuencode and base32: one codec that turns every group of
 *	bytes into a group of characters of 6 bits (3 bytes, 4 characters)
 *	or 5 bits (5 bytes, 8 characters) each, padded at the end, and reads
 *	such groups back. The commands are descriptors of it that differ in
 *	the group shape, the alphabets they offer (each with its padding
 *	character) and their line rules: base64 writes lines (76 characters
 *	and a line feed unless -maxlen and -wrapchar say otherwise) and a
 *	final line end, and skips CR, LF and its line end characters when
 *	decoding; base32 writes one line and skips CR and LF; uuencode writes
 *	the bare groups and skips nothing.
 *
 *	Single bytes and runs take the same path: a run encodes or decodes
 *	whole groups in a tight loop straight from the input and hands the
 *	output over in large pieces, and anything that is not a plain full
 *	group (a group split across calls, line ends, padding, bad
 *	characters) goes through the one-character step, so outputs,
 *	messages and the state after an error do not depend on how the input
 *	was cut. The wide loops (AVX2, SSSE3) are tried first where the
 *	processor has them and stop where the portable loop takes over.
 */

#include "zovInt.h"
#include "converter.h"
#include "output.h"
#include "../framework/cpu.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZOV_SIXBIT_X86 1
#endif

namespace {

/* ------------------------------------------------------------------ */
/* Group shapes and alphabets. */

struct GroupShape {
    int bits;			/* bits per character */
    int bytes;			/* bytes per group */
    int chars;			/* characters per group */
};

constexpr GroupShape kSixBits = {6, 3, 4};
constexpr GroupShape kFiveBits = {5, 5, 8};

/*
 * The bytes a group yields when `pads` of its characters are padding
 * (given or missing at the end); 0 where that count is not a valid end.
 * A group of b bytes is written as the ceil(8b / bits) characters that
 * carry them, then padding.
 */
template <const GroupShape &S>
constexpr auto
MakeBytesForPads()
{
    std::array<int, 9> table{};
    for (int pads = 0; pads <= S.chars; pads++) {
	int used = S.chars - pads;
	int bytes = used * S.bits / 8;
	bool exact = bytes >= 1 && (bytes * 8 + S.bits - 1) / S.bits == used;
	table[pads] = exact ? bytes : 0;
    }
    return table;
}

template <const GroupShape &S>
constexpr auto kBytesForPads = MakeBytesForPads<S>();

static_assert(kBytesForPads<kSixBits>[0] == 3 && kBytesForPads<kSixBits>[2] == 1
	&& kBytesForPads<kSixBits>[3] == 0 && kBytesForPads<kSixBits>[4] == 0);
static_assert(kBytesForPads<kFiveBits>[1] == 4 && kBytesForPads<kFiveBits>[2] == 0
	&& kBytesForPads<kFiveBits>[3] == 3 && kBytesForPads<kFiveBits>[4] == 2
	&& kBytesForPads<kFiveBits>[5] == 0 && kBytesForPads<kFiveBits>[6] == 1);

constexpr unsigned char kInvalid = 0x80;

/* The characters of every value of one alphabet, then its padding. */
struct AlphabetText {
    const char *chars;
    int bits;
};

constexpr AlphabetText kBase64Text = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 6};
constexpr AlphabetText kBase64UrlText = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=", 6};
constexpr AlphabetText kUuencodeText = {
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_~", 6};
constexpr AlphabetText kBase32Text = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=", 5};
constexpr AlphabetText kBase32HexText = {"0123456789ABCDEFGHIJKLMNOPQRSTUV=", 5};

/* The value of every alphabet character; all others, padding too, invalid. */
template <const AlphabetText &A>
constexpr auto
MakeReverseTable()
{
    std::array<unsigned char, 256> table{};
    for (auto &entry : table) {
	entry = kInvalid;
    }
    for (unsigned value = 0; value < (1u << A.bits); value++) {
	table[static_cast<unsigned char>(A.chars[value])] =
		static_cast<unsigned char>(value);
    }
    return table;
}

template <const AlphabetText &A>
constexpr auto kReverse = MakeReverseTable<A>();

/* Every value maps back to itself (the characters are distinct) and the
 * padding character is none of them. */
template <const AlphabetText &A>
constexpr bool
AlphabetIsSound()
{
    for (unsigned value = 0; value < (1u << A.bits); value++) {
	if (kReverse<A>[static_cast<unsigned char>(A.chars[value])] != value) {
	    return false;
	}
    }
    return kReverse<A>[static_cast<unsigned char>(A.chars[1u << A.bits])]
	    == kInvalid;
}

/* uuencode: value 0 is the grave accent, 1..63 are '!'..'_' in order. */
constexpr bool
UuAlphabetByRule()
{
    for (unsigned value = 1; value < 64; value++) {
	if (kUuencodeText.chars[value] != static_cast<char>(0x20 + value)) {
	    return false;
	}
    }
    return kUuencodeText.chars[0] == '`' && kUuencodeText.chars[64] == '~';
}

static_assert(AlphabetIsSound<kBase64Text>() && AlphabetIsSound<kBase64UrlText>()
	&& AlphabetIsSound<kUuencodeText>() && AlphabetIsSound<kBase32Text>()
	&& AlphabetIsSound<kBase32HexText>());
static_assert(UuAlphabetByRule());
static_assert(kReverse<kBase64Text>['/'] == 63
	&& kReverse<kBase64Text>[' '] == kInvalid
	&& kReverse<kBase64UrlText>['_'] == 63
	&& kReverse<kBase64UrlText>['+'] == kInvalid
	&& kReverse<kBase32Text>['7'] == 31 && kReverse<kBase32Text>['1'] == kInvalid
	&& kReverse<kBase32HexText>['V'] == 31);

/*
 * The characters of every value of two characters' bits (12 or 10), two
 * per entry, so that a group is encoded with two or four lookups.
 */
template <const AlphabetText &A>
constexpr auto
MakePairTable()
{
    std::array<std::array<unsigned char, 2>, (1u << (2 * A.bits))> table{};
    unsigned mask = (1u << A.bits) - 1;
    for (unsigned v = 0; v < table.size(); v++) {
	table[v][0] = static_cast<unsigned char>(A.chars[v >> A.bits]);
	table[v][1] = static_cast<unsigned char>(A.chars[v & mask]);
    }
    return table;
}

template <const AlphabetText &A>
constexpr auto kPairs = MakePairTable<A>();

static_assert(kPairs<kBase64Text>[0x4D6][0] == 'T'
	&& kPairs<kBase64Text>[0x4D6][1] == 'W');

/*
 * base64's characters with their value already at its place in a group,
 * for the group's first to fourth character; kNoValue marks characters
 * outside the alphabet.
 */
constexpr uint32_t kNoValue = 1u << 24;

template <const AlphabetText &A>
constexpr auto
MakePlacedTable()
{
    std::array<std::array<uint32_t, 256>, 4> table{};
    for (unsigned place = 0; place < 4; place++) {
	for (unsigned c = 0; c < 256; c++) {
	    unsigned value = kReverse<A>[c];
	    table[place][c] = (value & kInvalid) ? kNoValue
		    : value << (18 - 6 * place);
	}
    }
    return table;
}

template <const AlphabetText &A>
constexpr auto kPlaced = MakePlacedTable<A>();

static_assert(kPlaced<kBase64Text>[0]['B'] == (1u << 18)
	&& kPlaced<kBase64Text>[3]['='] == kNoValue);

/*
 * The alphabet as the wide decoder looks it up, by the two halves of a
 * character c below 0x80: c is in the alphabet when the bit of its high
 * half is set in the entry of its low half, and its value is c plus the
 * offset of its high half, corrected for the few characters whose
 * offset differs from the others' of that high half. An alphabet that
 * needs more corrections, or has characters past 0x7F, has no tables.
 */
constexpr int kMaxCorrections = 2;

struct NibbleTables {
    bool usable;
    unsigned char highsOfLow[16];	/* bit h: character h*16 + low */
    signed char offsetOfHigh[16];
    int corrections;
    unsigned char correctedChar[kMaxCorrections];
    signed char correction[kMaxCorrections];	/* added to the offset */
};

template <const AlphabetText &A>
constexpr NibbleTables
MakeNibbleTables()
{
    NibbleTables t{};
    bool offsetSet[16] = {};
    unsigned values = 1u << A.bits;
    for (unsigned v = 0; v < values; v++) {
	int c = static_cast<unsigned char>(A.chars[v]);
	if (c > 0x7F) {
	    return NibbleTables{};
	}
	int high = c >> 4;
	int offset = static_cast<int>(v) - c;
	t.highsOfLow[c & 15] |= static_cast<unsigned char>(1u << high);
	if (!offsetSet[high]) {
	    offsetSet[high] = true;
	    t.offsetOfHigh[high] = static_cast<signed char>(offset);
	} else if (offset != t.offsetOfHigh[high]) {
	    if (t.corrections == kMaxCorrections) {
		return NibbleTables{};
	    }
	    t.correctedChar[t.corrections] = static_cast<unsigned char>(c);
	    t.correction[t.corrections++] = static_cast<signed char>(
		    offset - t.offsetOfHigh[high]);
	}
    }
    t.usable = true;
    return t;
}

static_assert(MakeNibbleTables<kBase64Text>().usable
	&& MakeNibbleTables<kBase64Text>().corrections == 1
	&& MakeNibbleTables<kBase64UrlText>().usable
	&& MakeNibbleTables<kUuencodeText>().usable
	&& MakeNibbleTables<kBase64Text>().offsetOfHigh[3] == 4);

/* One alphabet as the codec uses it: characters and derived tables. */
struct Alphabet {
    const char *chars;		/* by value, then the padding character */
    const unsigned char *reverse;
    const unsigned char (*pairs)[2];
    const std::array<uint32_t, 256> *placed;	/* 6-bit alphabets only */
    NibbleTables nibbles;	/* 6-bit alphabets only */
};

template <const AlphabetText &A>
constexpr Alphabet
MakeAlphabet()
{
    if constexpr (A.bits == 6) {
	return Alphabet{A.chars, kReverse<A>.data(),
		reinterpret_cast<const unsigned char (*)[2]>(kPairs<A>.data()),
		kPlaced<A>.data(), MakeNibbleTables<A>()};
    } else {
	return Alphabet{A.chars, kReverse<A>.data(),
		reinterpret_cast<const unsigned char (*)[2]>(kPairs<A>.data()),
		nullptr, NibbleTables{}};
    }
}

const Alphabet kBase64Alphabet = MakeAlphabet<kBase64Text>();
const Alphabet kBase64UrlAlphabet = MakeAlphabet<kBase64UrlText>();
const Alphabet kUuencodeAlphabet = MakeAlphabet<kUuencodeText>();
const Alphabet kBase32Alphabet = MakeAlphabet<kBase32Text>();
const Alphabet kBase32HexAlphabet = MakeAlphabet<kBase32HexText>();

/* ------------------------------------------------------------------ */
/* Commands of the family. */

struct GroupFamily {
    const char *name;
    const Alphabet *const *alphabets;	/* the first is the default */
    const Zov_Word *alphabetNames;	/* the values of -alphabet */
    int alphabetCount;		/* 1: no -alphabet option */
    bool lines;			/* -maxlen/-wrapchar, 76 + LF by default */
    bool skipLineEnds;		/* the decoder skips CR and LF */
};

constexpr int kDefaultLineLength = 76;

const Alphabet *const kBase64Alphabets[] = {&kBase64Alphabet,
	&kBase64UrlAlphabet};
constexpr Zov_Word kBase64AlphabetNames[] = {{"standard", 1}, {"url", 1}};
const Alphabet *const kUuencodeAlphabets[] = {&kUuencodeAlphabet};
const Alphabet *const kBase32Alphabets[] = {&kBase32Alphabet,
	&kBase32HexAlphabet};
constexpr Zov_Word kBase32AlphabetNames[] = {{"standard", 1}, {"hex", 1}};

const GroupFamily kBase64Family = {"base64", kBase64Alphabets,
	kBase64AlphabetNames, 2, true, true};
const GroupFamily kUuencodeFamily = {"uuencode", kUuencodeAlphabets, nullptr,
	1, false, false};
const GroupFamily kBase32Family = {"base32", kBase32Alphabets,
	kBase32AlphabetNames, 2, false, true};

/*
 * The option block of base64 and base32. The converter options (-mode,
 * the completion rule, the side, the exchanged ratio) are the shared
 * table's, which sees the block as its own: its first field is the mode.
 */
struct GroupOptions {
    int mode;			/* ZOV_MODE_..., first field */
    int alphabet;		/* index into the family's choices */
    int lineLength;		/* characters per line, 0: one line */
    Tcl_Obj *wrap;		/* line end, or NULL for a line feed */
};

/* ------------------------------------------------------------------ */
/* Codec states. */

/* A run up to this long that starts a group may take the short way. */
constexpr int kShortRun = 240;

struct GroupEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    const Alphabet *alphabet;
    unsigned char byteCount;	/* input bytes waiting for a full group */
    unsigned char bytes[5];
    int lineLength;		/* characters per line; 0: no line ends */
    int onLine;			/* characters on the current line */
    int wrapLength;
    unsigned char wrap[1];	/* wrapLength bytes, allocated with the state */
};

struct GroupDecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    const Alphabet *alphabet;
    unsigned char charCount;	/* 0..chars-1; chars holds a group that failed */
    unsigned char chars[8];
    unsigned char paddingSeen;	/* a padded group was decoded */
    bool skip[256];		/* characters taken and ignored */
};

constexpr const char *kIllegalPadding = "illegal padding inside the string";
constexpr const char *kIllegalCharacter = "illegal character found in input";

const Alphabet *
ChosenAlphabet(const GroupFamily *family, const GroupOptions *options)
{
    return family->alphabets[options != nullptr ? options->alphabet : 0];
}

/* The option block, when the command takes the family's own options. */
const GroupOptions *
OwnOptions(const GroupFamily *family, ClientData block)
{
    return family->alphabetCount > 1 || family->lines
	    ? static_cast<const GroupOptions *>(block) : nullptr;
}

/* The line end bytes: -wrapchar's, else a line feed. */
const unsigned char *
LineEnd(const GroupOptions *options, int *length)
{
    static const unsigned char lineFeed = '\n';
    if (options != nullptr && options->wrap != nullptr) {
	return Tcl_GetByteArrayFromObj(options->wrap, length);
    }
    *length = 1;
    return &lineFeed;
}

/* ------------------------------------------------------------------ */
/*
 * Wide loops for 6-bit groups. Each takes the same arguments and gives
 * the same bytes as the portable loop it precedes, and returns how many
 * groups it did; the portable loop does the rest.
 */

/* A decoding loop may store up to this many bytes past its groups. */
constexpr int kWideSlack = 8;

#if defined(ZOV_SIXBIT_X86)
/*
 * EncodeSsse3 --
 *	Encodes groups four at a time (12 bytes into 16 characters) with
 *	byte shuffles. Each step loads 16 bytes, so it stops while at least
 *	two groups remain. The characters come from the alphabet as four
 *	tables of 16.
 */
__attribute__((target("ssse3"))) int
EncodeSsse3(const char *chars, const unsigned char *in, int count,
	unsigned char *p)
{
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
	    10, 9, 11, 10);
    __m128i quarter[4];
    for (int q = 0; q < 4; q++) {
	quarter[q] = _mm_loadu_si128(
		reinterpret_cast<const __m128i *>(chars + 16 * q));
    }
    int done = 0;
    for (; count - done >= 6; done += 4, in += 12, p += 16) {
	__m128i x = _mm_shuffle_epi8(
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), spread);
	/* The four 6-bit values of each group, one per byte, in order. */
	__m128i high = _mm_mulhi_epu16(
		_mm_and_si128(x, _mm_set1_epi32(0x0FC0FC00)),
		_mm_set1_epi32(0x04000040));
	__m128i low = _mm_mullo_epi16(
		_mm_and_si128(x, _mm_set1_epi32(0x003F03F0)),
		_mm_set1_epi32(0x01000010));
	__m128i values = _mm_or_si128(high, low);
	__m128i column = _mm_and_si128(values, _mm_set1_epi8(0x0F));
	__m128i row = _mm_and_si128(_mm_srli_epi16(values, 4),
		_mm_set1_epi8(0x03));
	__m128i out = _mm_setzero_si128();
	for (int q = 0; q < 4; q++) {
	    out = _mm_or_si128(out, _mm_and_si128(
		    _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(q))),
		    _mm_shuffle_epi8(quarter[q], column)));
	}
	_mm_storeu_si128(reinterpret_cast<__m128i *>(p), out);
    }
    return done;
}

/* The four 6-bit values of each group of 3 bytes in the 4 bytes that
 * hold them (spread as 1,0,2,1), one value per byte, in order. */
__attribute__((target("avx2"))) inline __m256i
SplitValues(__m256i x)
{
    __m256i high = _mm256_mulhi_epu16(
	    _mm256_and_si256(x, _mm256_set1_epi32(0x0FC0FC00)),
	    _mm256_set1_epi32(0x04000040));
    __m256i low = _mm256_mullo_epi16(
	    _mm256_and_si256(x, _mm256_set1_epi32(0x003F03F0)),
	    _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(high, low);
}

/* The alphabet as four tables of 16, and the spreading shuffle. */
struct EncodeVectors {
    __m256i quarter[4];
    __m256i spread;
};

__attribute__((target("avx2"))) inline void
MakeEncodeVectors(const char *chars, EncodeVectors *v)
{
    /* The second lane's 12 bytes sit at 4..15 of a load from in + 8. */
    v->spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9,
	    11, 10, 5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
    for (int q = 0; q < 4; q++) {
	v->quarter[q] = _mm256_broadcastsi128_si256(_mm_loadu_si128(
		reinterpret_cast<const __m128i *>(chars + 16 * q)));
    }
}

/*
 * EncodeGroupsAvx2 --
 *	Encodes count >= 8 groups eight at a time (24 bytes into 32
 *	characters), each step reading exactly its 24 bytes; a count that is
 *	not a multiple of 8 ends with a step that overlaps the one before.
 */
__attribute__((target("avx2"))) inline void
EncodeGroupsAvx2(const EncodeVectors &v, const unsigned char *in, int count,
	unsigned char *p)
{
    for (int done = 0;;) {
	if (count - done < 8) {
	    done = count - 8;
	}
	const unsigned char *from = in + 3 * done;
	__m256i x = _mm256_set_m128i(
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8)),
		_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
	__m256i values = SplitValues(_mm256_shuffle_epi8(x, v.spread));
	__m256i column = _mm256_and_si256(values, _mm256_set1_epi8(0x0F));
	__m256i row = _mm256_and_si256(_mm256_srli_epi16(values, 4),
		_mm256_set1_epi8(0x03));
	__m256i out = _mm256_setzero_si256();
	for (int q = 0; q < 4; q++) {
	    out = _mm256_or_si256(out, _mm256_and_si256(
		    _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(q))),
		    _mm256_shuffle_epi8(v.quarter[q], column)));
	}
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 4 * done), out);
	done += 8;
	if (done == count) {
	    return;
	}
    }
}

/* Encodes count >= 8 groups. */
__attribute__((target("avx2"))) int
EncodeAvx2(const char *chars, const unsigned char *in, int count,
	unsigned char *p)
{
    EncodeVectors v;
    MakeEncodeVectors(chars, &v);
    EncodeGroupsAvx2(v, in, count, p);
    return count;
}

/* Encodes `lines` lines of perLine >= 8 groups, each followed by `wrap`. */
__attribute__((target("avx2"))) void
EncodeLinesAvx2(const char *chars, const unsigned char *in, int perLine,
	int lines, const unsigned char *wrap, int wrapLength, unsigned char *p)
{
    EncodeVectors v;
    MakeEncodeVectors(chars, &v);
    for (int line = 0; line < lines; line++) {
	EncodeGroupsAvx2(v, in, perLine, p);
	in += 3 * perLine;
	p += 4 * perLine;
	if (wrapLength == 1) {
	    *p = wrap[0];
	} else {
	    memcpy(p, wrap, wrapLength);
	}
	p += wrapLength;
    }
}

/* The nibble tables of an alphabet as vectors. */
struct NibbleVectors {
    __m256i highsOfLow;
    __m256i offsetOfHigh;
    __m256i correctedChar[kMaxCorrections];
    __m256i correction[kMaxCorrections];
};

__attribute__((target("avx2"))) inline void
MakeNibbleVectors(const NibbleTables &t, NibbleVectors *v)
{
    v->highsOfLow = _mm256_broadcastsi128_si256(_mm_loadu_si128(
	    reinterpret_cast<const __m128i *>(t.highsOfLow)));
    v->offsetOfHigh = _mm256_broadcastsi128_si256(_mm_loadu_si128(
	    reinterpret_cast<const __m128i *>(t.offsetOfHigh)));
    for (int k = 0; k < kMaxCorrections; k++) {
	/* An unused correction adds 0. */
	v->correctedChar[k] = _mm256_set1_epi8(static_cast<char>(
		k < t.corrections ? t.correctedChar[k] : 0));
	v->correction[k] = _mm256_set1_epi8(static_cast<char>(
		k < t.corrections ? t.correction[k] : 0));
    }
}

/*
 * DecodeStep --
 *	Decodes 32 characters into 24 bytes at `out`, storing 4 bytes more
 *	that the caller ignores, when all are in the alphabet; otherwise
 *	stores nothing and returns the mask of the characters outside it.
 */
__attribute__((target("avx2"))) inline unsigned
DecodeStep(const NibbleVectors &v, const unsigned char *in, unsigned char *out)
{
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
    /* 1 << high for the high halves 0..7, 0 for the others. */
    __m256i highBit = _mm256_shuffle_epi8(_mm256_setr_epi8(1, 2, 4, 8, 16,
	    32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128,
	    0, 0, 0, 0, 0, 0, 0, 0), high);
    __m256i highs = _mm256_shuffle_epi8(v.highsOfLow,
	    _mm256_and_si256(c, nibble));
    __m256i outsideBytes = _mm256_cmpeq_epi8(_mm256_and_si256(highs, highBit),
	    _mm256_setzero_si256());
    __m256i offset = _mm256_shuffle_epi8(v.offsetOfHigh, high);
    for (int k = 0; k < kMaxCorrections; k++) {
	offset = _mm256_add_epi8(offset, _mm256_and_si256(
		_mm256_cmpeq_epi8(c, v.correctedChar[k]), v.correction[k]));
    }
    unsigned outside = static_cast<unsigned>(_mm256_movemask_epi8(outsideBytes));
    if (outside != 0) {
	return outside;
    }
    __m256i values = _mm256_add_epi8(c, offset);
    /* Pairs of values into 12 bits, pairs of those into 24. */
    __m256i merged = _mm256_madd_epi16(
	    _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140)),
	    _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_shuffle_epi8(merged, _mm256_setr_epi8(2, 1, 0, 6,
	    5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
	    9, 8, 14, 13, 12, -1, -1, -1, -1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
	    _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12),
	    _mm256_extracti128_si256(bytes, 1));
    return 0;
}

/*
 * DecodeGroupsAvx2 --
 *	Decodes groups eight at a time, stopping before the first step that
 *	holds a character outside the alphabet; the groups before that
 *	character, and a count that is not a multiple of 8, are finished
 *	with a step that overlaps the one before. Returns the groups done.
 */
__attribute__((target("avx2"))) int
DecodeGroupsAvx2(const NibbleVectors &v, const unsigned char *in, int count,
	unsigned char *out)
{
    int done = 0;
    for (; count - done >= 8; done += 8) {
	unsigned outside = DecodeStep(v, in + 4 * done, out + 3 * done);
	if (outside != 0) {
	    int valid = done + __builtin_ctz(outside) / 4;
	    if (valid >= 8 && valid > done) {
		DecodeStep(v, in + 4 * (valid - 8), out + 3 * (valid - 8));
		return valid;
	    }
	    return done;
	}
    }
    if (done != count && count >= 8
	    && DecodeStep(v, in + 4 * (count - 8), out + 3 * (count - 8))
		    == 0) {
	return count;
    }
    return done;
}

/*
 * DecodeAvx2 --
 *	Decodes up to `room` groups from the `length` characters at `in`,
 *	passing over CR and LF between groups when `lineEnds` is set, and
 *	stops where the wide steps cannot go on. Returns the groups done and
 *	leaves the characters taken in *consumed.
 */
__attribute__((target("avx2"))) int
DecodeAvx2(const NibbleTables &tables, const unsigned char *in, int length,
	int room, bool lineEnds, unsigned char *out, int *consumed)
{
    NibbleVectors v;
    MakeNibbleVectors(tables, &v);
    int pos = 0;
    int groups = 0;
    int segment = 0;		/* groups between the last two line ends */
    int segmentStart = 0;
    for (;;) {
	int n = (length - pos) / 4;
	n = n < room - groups ? n : room - groups;
	/* Lines tend to be alike: try the last line's length first. */
	int want = segment != 0 && segment < n ? segment : n;
	int k = DecodeGroupsAvx2(v, in + pos, want, out + 3 * groups);
	pos += 4 * k;
	groups += k;
	if (k == n || !lineEnds) {
	    break;
	}
	int next = pos;
	while (next < length && (in[next] == '\n' || in[next] == '\r')) {
	    next++;
	}
	if (next == pos) {
	    if (k < want) {
		break;
	    }
	    segment = 0;
	    continue;
	}
	segment = groups - segmentStart;
	segmentStart = groups;
	pos = next;
    }
    *consumed = pos;
    return groups;
}
#endif

int
EncodeWide(const Alphabet *alphabet, const unsigned char *in, int count,
	unsigned char *p)
{
#if defined(ZOV_SIXBIT_X86)
    /* Both loops need six groups or more (the 16 bytes SSSE3 loads). */
    if (count < 6) {
	return 0;
    }
    if (count >= 8 && ZovCpuHas(ZOV_CPU_AVX2)) {
	return EncodeAvx2(alphabet->chars, in, count, p);
    }
    if (ZovCpuHas(ZOV_CPU_SSSE3)) {
	return EncodeSsse3(alphabet->chars, in, count, p);
    }
#endif
    return 0;
}

int
DecodeWide(const Alphabet *alphabet, const unsigned char *in, int length,
	int room, bool lineEnds, unsigned char *out, int *consumed)
{
    *consumed = 0;
#if defined(ZOV_SIXBIT_X86)
    if (length >= 32 && alphabet->nibbles.usable
	    && ZovCpuHas(ZOV_CPU_AVX2)) {
	return DecodeAvx2(alphabet->nibbles, in, length, room, lineEnds, out,
		consumed);
    }
#endif
    return 0;
}

/* ------------------------------------------------------------------ */
/* Encoding. */

/* Encodes one full group at `p` with the pair table. */
template <const GroupShape &S>
inline void
PutGroup(const Alphabet *alphabet, const unsigned char *in, unsigned char *p)
{
    if constexpr (S.bits == 6) {
	unsigned v = (static_cast<unsigned>(in[0]) << 16)
		| (static_cast<unsigned>(in[1]) << 8) | in[2];
	memcpy(p, alphabet->pairs[v >> 12], 2);
	memcpy(p + 2, alphabet->pairs[v & 0xFFF], 2);
    } else {
	uint64_t v = (static_cast<uint64_t>(in[0]) << 32)
		| (static_cast<uint64_t>(in[1]) << 24)
		| (static_cast<uint64_t>(in[2]) << 16)
		| (static_cast<uint64_t>(in[3]) << 8) | in[4];
	memcpy(p, alphabet->pairs[v >> 30], 2);
	memcpy(p + 2, alphabet->pairs[(v >> 20) & 0x3FF], 2);
	memcpy(p + 4, alphabet->pairs[(v >> 10) & 0x3FF], 2);
	memcpy(p + 6, alphabet->pairs[v & 0x3FF], 2);
    }
}

/*
 * Encodes the last 1..bytes-1 input bytes (or a full group) as a whole
 * group: the characters that carry them, then padding.
 */
template <const GroupShape &S>
void
PutLastGroup(const Alphabet *alphabet, const unsigned char *in, int count,
	unsigned char *p)
{
    if constexpr (S.bits == 6) {
	/* n bytes give n + 1 characters, then padding. */
	unsigned v = (static_cast<unsigned>(in[0]) << 16)
		| (count > 1 ? static_cast<unsigned>(in[1]) << 8 : 0u)
		| (count > 2 ? static_cast<unsigned>(in[2]) : 0u);
	const char *chars = alphabet->chars;
	p[0] = static_cast<unsigned char>(chars[v >> 18]);
	p[1] = static_cast<unsigned char>(chars[(v >> 12) & 63]);
	p[2] = static_cast<unsigned char>(
		chars[count > 1 ? (v >> 6) & 63 : 64]);
	p[3] = static_cast<unsigned char>(chars[count > 2 ? v & 63 : 64]);
	return;
    }
    uint64_t v = 0;
    for (int k = 0; k < S.bytes; k++) {
	v = (v << 8) | (k < count ? in[k] : 0);
    }
    int used = (count * 8 + S.bits - 1) / S.bits;
    for (int k = 0; k < S.chars; k++) {
	unsigned value = static_cast<unsigned>(
		v >> (S.bytes * 8 - S.bits * (k + 1))) & ((1u << S.bits) - 1);
	p[k] = static_cast<unsigned char>(
		alphabet->chars[k < used ? value : (1u << S.bits)]);
    }
}

/* Encodes `count` full groups from `in` at `p`, wide where possible. */
template <const GroupShape &S>
inline void
PutGroups(const Alphabet *alphabet, const unsigned char *in, int count,
	unsigned char *p)
{
    int k = 0;
    if constexpr (S.bits == 6) {
	k = EncodeWide(alphabet, in, count, p);
    }
    for (; k < count; k++) {
	PutGroup<S>(alphabet, in + S.bytes * k, p + S.chars * k);
    }
}

/*
 * Encodes `lines` whole lines of `perLine` groups from `in` at `p`, each
 * followed by the line end.
 */
template <const GroupShape &S>
void
PutLines(const GroupEncoderState *state, const unsigned char *in, int perLine,
	int lines, unsigned char *p)
{
#if defined(ZOV_SIXBIT_X86)
    if constexpr (S.bits == 6) {
	if (perLine >= 8 && ZovCpuHas(ZOV_CPU_AVX2)) {
	    EncodeLinesAvx2(state->alphabet->chars, in, perLine, lines,
		    state->wrap, state->wrapLength, p);
	    return;
	}
    }
#endif
    for (int line = 0; line < lines; line++) {
	PutGroups<S>(state->alphabet, in, perLine, p);
	in += S.bytes * perLine;
	p += S.chars * perLine;
	memcpy(p, state->wrap, state->wrapLength);
	p += state->wrapLength;
    }
}

/* The line end, through the output buffer in pieces it can take. */
int
PutLineEnd(GroupEncoderState *state, ZovOutput &out)
{
    state->onLine = 0;
    if (out.Room() >= state->wrapLength) {
	memcpy(out.End(), state->wrap, state->wrapLength);
	out.length += state->wrapLength;
	return TCL_OK;
    }
    for (int done = 0; done < state->wrapLength;) {
	int piece = state->wrapLength - done;
	piece = piece < kZovOutputInline ? piece : kZovOutputInline;
	int status = out.Reserve(piece);
	if (status != TCL_OK) {
	    return status;
	}
	memcpy(out.End(), state->wrap + done, piece);
	out.length += piece;
	done += piece;
    }
    return TCL_OK;
}

/*
 * Puts a few characters (a group), ending the line where it is full;
 * the last group of an encoding leaves its full line to the final line
 * end.
 */
int
PutChars(GroupEncoderState *state, ZovOutput &out, const unsigned char *chars,
	int count, bool last = false)
{
    while (count > 0) {
	int take = count;
	if (state->lineLength != 0 && take > state->lineLength - state->onLine) {
	    take = state->lineLength - state->onLine;
	}
	int status = out.Reserve(take);
	if (status != TCL_OK) {
	    return status;
	}
	memcpy(out.End(), chars, take);
	out.length += take;
	chars += take;
	count -= take;
	if (state->lineLength != 0 && (state->onLine += take) == state->lineLength
		&& !(last && count == 0)
		&& (status = PutLineEnd(state, out)) != TCL_OK) {
	    return status;
	}
    }
    return TCL_OK;
}

/*
 * EncodeRun --
 *	Encodes a run of bytes: a group waiting from earlier calls is
 *	completed first, then whole groups are encoded straight from the
 *	input, a line's worth at a time, and the bytes short of a group are
 *	left waiting.
 *
 * Results:
 *	TCL_OK, or the status of a failed write (the bytes of the groups
 *	handed to that write count as consumed).
 */
template <const GroupShape &S>
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    GroupEncoderState *state = static_cast<GroupEncoderState *>(control);

    /*
     * A short run from a group start whose groups all fit on the line
     * with room to spare (a small value encoded at once): the groups go
     * into one reservation and the bytes short of a group wait.
     */
    if (state->byteCount == 0 && length <= kShortRun) {
	int full = length / S.bytes;
	int chars = full * S.chars;
	if (state->lineLength == 0
		|| state->onLine + chars < state->lineLength) {
	    ZovOutput out(state->writeProc, state->writeClientData, interp,
		    chars);
	    int status = out.Reserve(chars);
	    if (status != TCL_OK) {
		return status;
	    }
	    PutGroups<S>(state->alphabet, bytes, full, out.End());
	    out.length += chars;
	    if (state->lineLength != 0) {
		state->onLine += chars;
	    }
	    int rest = length - full * S.bytes;
	    state->byteCount = static_cast<unsigned char>(rest);
	    memcpy(state->bytes, bytes + full * S.bytes, rest);
	    return out.Deliver();
	}
    }
    long long groups = (state->byteCount + static_cast<long long>(length))
	    / S.bytes;
    long long expected = groups * S.chars;
    if (state->lineLength != 0) {
	expected += (expected / state->lineLength + 1) * state->wrapLength;
    }
    ZovOutput out(state->writeProc, state->writeClientData, interp, expected);
    unsigned char group[8];
    int i = 0;
    int status;

    while (state->byteCount != 0 && i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
	if (state->byteCount == S.bytes) {
	    PutGroup<S>(state->alphabet, state->bytes, group);
	    state->byteCount = 0;
	    memset(state->bytes, 0, sizeof(state->bytes));
	    if ((status = PutChars(state, out, group, S.chars)) != TCL_OK) {
		return status;
	    }
	}
    }
    /*
     * Whole lines that start at a line start, where groups fill lines: a
     * run that starts inside a line (a channel's runs seldom end at a line
     * end) finishes that line group by group and then goes on by lines.
     */
    bool byLines = state->lineLength != 0
	    && state->lineLength % S.chars == 0
	    && state->lineLength <= kZovOutputInline - state->wrapLength;
    int perLine = byLines ? state->lineLength / S.chars : 0;
    int lineIn = perLine * S.bytes;
    int lineOut = byLines ? state->lineLength + state->wrapLength : 0;
    while (length - i >= S.bytes) {
	if (byLines && state->onLine == 0 && length - i >= lineIn) {
	    if ((status = out.Reserve(lineOut)) != TCL_OK) {
		return status;
	    }
	    int lines = (length - i) / lineIn;
	    int fit = out.Room() / lineOut;
	    lines = lines < fit ? lines : fit;
	    PutLines<S>(state, bytes + i, perLine, lines, out.End());
	    out.length += lines * lineOut;
	    i += lines * lineIn;
	    continue;
	}
	int left = (length - i) / S.bytes;
	int room = state->lineLength != 0 ? state->lineLength - state->onLine
		: INT_MAX;
	if (room < S.chars) {
	    /* This group's characters are split by a line end. */
	    PutGroup<S>(state->alphabet, bytes + i, group);
	    i += S.bytes;
	    if ((status = PutChars(state, out, group, S.chars)) != TCL_OK) {
		return status;
	    }
	    continue;
	}
	if ((status = out.Reserve(S.chars)) != TCL_OK) {
	    return status;
	}
	int n = room / S.chars;
	int fit = out.Room() / S.chars;
	n = n < fit ? n : fit;
	n = n < left ? n : left;
	PutGroups<S>(state->alphabet, bytes + i, n, out.End());
	out.length += S.chars * n;
	i += S.bytes * n;
	if (state->lineLength != 0
		&& (state->onLine += S.chars * n) == state->lineLength
		&& (status = PutLineEnd(state, out)) != TCL_OK) {
	    return status;
	}
    }
    while (i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
    }
    return out.Deliver();
}

/*
 * EncoderFlush --
 *	Writes the last group padded to a whole group, then (with lines) the
 *	final line end, which ends every such encoding, the empty one
 *	included.
 */
template <const GroupShape &S>
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    GroupEncoderState *state = static_cast<GroupEncoderState *>(control);
    long long expected = (state->byteCount != 0 ? S.chars : 0)
	    + (state->lineLength != 0 ? state->wrapLength : 0);
    ZovOutput out(state->writeProc, state->writeClientData, interp, expected);
    int status;

    if (state->byteCount != 0) {
	unsigned char group[8];
	PutLastGroup<S>(state->alphabet, state->bytes, state->byteCount, group);
	state->byteCount = 0;
	memset(state->bytes, 0, sizeof(state->bytes));
	if ((state->lineLength == 0
		    || S.chars <= state->lineLength - state->onLine)
		&& expected <= kZovOutputInline) {
	    /* The group and the line end fit on the line: one reserve. */
	    if ((status = out.Reserve(static_cast<int>(expected))) != TCL_OK) {
		return status;
	    }
	    memcpy(out.End(), group, S.chars);
	    out.length += S.chars;
	} else if ((status = PutChars(state, out, group, S.chars, true))
		!= TCL_OK) {
	    return status;
	}
    }
    if (state->lineLength != 0 && (status = PutLineEnd(state, out)) != TCL_OK) {
	return status;
    }
    return out.Deliver();
}

/*
 * Drops waiting bytes and starts a new line: the channel is positioned
 * only at line starts.
 */
void
EncoderClear(ClientData control, ClientData)
{
    GroupEncoderState *state = static_cast<GroupEncoderState *>(control);

    state->byteCount = 0;
    memset(state->bytes, 0, sizeof(state->bytes));
    state->onLine = 0;
}

ClientData
CreateEncoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *, ClientData clientData)
{
    const GroupFamily *family = static_cast<const GroupFamily *>(clientData);
    const GroupOptions *options = OwnOptions(family, block);
    int wrapLength = 0;
    const unsigned char *wrap = nullptr;
    int lineLength = 0;

    if (family->lines) {
	lineLength = options != nullptr ? options->lineLength
		: kDefaultLineLength;
	wrap = LineEnd(options, &wrapLength);
	if (wrapLength == 0) {
	    lineLength = 0;
	}
    }
    size_t size = sizeof(GroupEncoderState) + static_cast<size_t>(wrapLength);
    GroupEncoderState *state = static_cast<GroupEncoderState *>(
	    ZovCodecAlloc(writeProc, writeClientData, size));
    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->alphabet = ChosenAlphabet(family, options);
    state->lineLength = lineLength;
    state->wrapLength = lineLength != 0 ? wrapLength : 0;
    if (state->wrapLength != 0) {
	memcpy(state->wrap, wrap, wrapLength);
    }
    return state;
}

/* ------------------------------------------------------------------ */
/* Decoding. */

/*
 * DecodeGroup --
 *	Turns `length` (1..chars) characters of a group into bytes; missing
 *	characters and a trailing run of padding characters count as
 *	padding. Returns the bytes produced, or 0 when the group is not
 *	valid: a character outside the alphabet (padding before the end
 *	included) or padding that no number of bytes gives.
 */
template <const GroupShape &S>
int
DecodeGroup(const Alphabet *alphabet, const unsigned char *chars, int length,
	unsigned char *out)
{
    unsigned char padChar = static_cast<unsigned char>(
	    alphabet->chars[1u << S.bits]);
    int end = length;
    while (end > 0 && chars[end - 1] == padChar) {
	end--;
    }
    int produced = kBytesForPads<S>[S.chars - end];
    if (produced == 0) {
	return 0;
    }
    uint64_t v = 0;
    for (int k = 0; k < S.chars; k++) {
	unsigned value = k < end ? alphabet->reverse[chars[k]] : 0;
	if (value & kInvalid) {
	    return 0;
	}
	v = (v << S.bits) | value;
    }
    for (int k = 0; k < produced; k++) {
	out[k] = static_cast<unsigned char>(v >> (8 * (S.bytes - 1 - k)));
    }
    return produced;
}

/*
 * TakeCharacter --
 *	The decoder's step for one character. A completed group yields its
 *	bytes in out[0 .. *produced - 1].
 *
 * Results:
 *	nullptr when the character was taken, else the message. A character
 *	after a padded group is refused; a completed group that is not valid
 *	stays held (it is not consumed), so every further character and the
 *	flush fail with the same message until the decoder is cleared.
 *	Skipped characters are taken in every state.
 */
template <const GroupShape &S>
inline const char *
TakeCharacter(GroupDecoderState *state, unsigned char c, unsigned char *out,
	int *produced)
{
    *produced = 0;
    if (state->skip[c]) {
	return nullptr;
    }
    if (state->paddingSeen) {
	return kIllegalPadding;
    }
    if (state->charCount == S.chars) {
	return kIllegalCharacter;
    }
    state->chars[state->charCount++] = c;
    if (state->charCount < S.chars) {
	return nullptr;
    }
    int bytes = DecodeGroup<S>(state->alphabet, state->chars, S.chars, out);
    if (bytes == 0) {
	return kIllegalCharacter;
    }
    if (bytes != S.bytes) {
	state->paddingSeen = 1;
    }
    state->charCount = 0;
    memset(state->chars, 0, sizeof(state->chars));
    *produced = bytes;
    return nullptr;
}

/*
 * TakeGroups --
 *	Decodes up to `room` groups of alphabet characters from the
 *	`length` characters at `in` into whole groups of bytes at `out`,
 *	stopping before the first group that holds any other character. The
 *	wide loop also passes over CR and LF between groups when `lineEnds`
 *	is set (the decoder skips them in any state). Returns the groups
 *	decoded and leaves the characters taken in *consumed.
 */
template <const GroupShape &S>
inline int
TakeGroups(const Alphabet *alphabet, const unsigned char *in, int length,
	int room, bool lineEnds, unsigned char *out, int *consumed)
{
    int k = 0;
    int taken = 0;
    if constexpr (S.bits == 6) {
	k = DecodeWide(alphabet, in, length, room, lineEnds, out, &taken);
	in += taken;
	out += 3 * k;
    }
    int count = (length - taken) / S.chars;
    count = count < room - k ? count : room - k;
    int j = 0;
    if constexpr (S.bits == 6) {
	const auto *placed = alphabet->placed;
	for (; j < count; j++, in += 4, out += 3) {
	    uint32_t v = placed[0][in[0]] | placed[1][in[1]]
		    | placed[2][in[2]] | placed[3][in[3]];
	    if (v & ~0xFFFFFFu) {
		break;
	    }
	    out[0] = static_cast<unsigned char>(v >> 16);
	    out[1] = static_cast<unsigned char>(v >> 8);
	    out[2] = static_cast<unsigned char>(v);
	}
    } else {
	const unsigned char *reverse = alphabet->reverse;
	for (; j < count; j++, in += 8, out += 5) {
	    unsigned c0 = reverse[in[0]], c1 = reverse[in[1]];
	    unsigned c2 = reverse[in[2]], c3 = reverse[in[3]];
	    unsigned c4 = reverse[in[4]], c5 = reverse[in[5]];
	    unsigned c6 = reverse[in[6]], c7 = reverse[in[7]];
	    if ((c0 | c1 | c2 | c3 | c4 | c5 | c6 | c7) & kInvalid) {
		break;
	    }
	    uint64_t v = (static_cast<uint64_t>(c0) << 35)
		    | (static_cast<uint64_t>(c1) << 30)
		    | (static_cast<uint64_t>(c2) << 25)
		    | (static_cast<uint64_t>(c3) << 20) | (c4 << 15)
		    | (c5 << 10) | (c6 << 5) | c7;
	    out[0] = static_cast<unsigned char>(v >> 32);
	    out[1] = static_cast<unsigned char>(v >> 24);
	    out[2] = static_cast<unsigned char>(v >> 16);
	    out[3] = static_cast<unsigned char>(v >> 8);
	    out[4] = static_cast<unsigned char>(v);
	}
    }
    *consumed = taken + S.chars * j;
    return k + j;
}

/*
 * DecodeRun --
 *	Decodes a run of characters. Full groups of alphabet characters that
 *	start on a group boundary are decoded a group at a time; everything
 *	else goes through TakeCharacter.
 *
 * Results:
 *	TCL_OK; TCL_ERROR with the message of the first refused character,
 *	after the bytes of the groups before it have been written; or the
 *	status of a failed write.
 */
template <const GroupShape &S>
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    GroupDecoderState *state = static_cast<GroupDecoderState *>(control);
    long long expected = (state->charCount + static_cast<long long>(length))
	    / S.chars * S.bytes;
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    expected + kWideSlack);
    bool lineEnds = state->skip['\r'] && state->skip['\n'];
    int i = 0;
    int status;

    while (i < length) {
	if (state->charCount == 0 && !state->paddingSeen) {
	    while (length - i >= S.chars) {
		if ((status = out.Reserve(S.bytes + kWideSlack)) != TCL_OK) {
		    return status;
		}
		/* The wide loop may store a few bytes past its groups. */
		int fit = (out.Room() - kWideSlack) / S.bytes;
		int consumed = 0;
		int done = TakeGroups<S>(state->alphabet, bytes + i, length - i,
			fit, lineEnds, out.End(), &consumed);
		out.length += S.bytes * done;
		i += consumed;
		if (done == fit || length - i < S.chars) {
		    continue;
		}
		/* Line ends between groups change nothing. */
		if (!state->skip[bytes[i]]) {
		    break;
		}
		while (i < length && state->skip[bytes[i]]) {
		    i++;
		}
	    }
	    if (i == length) {
		break;
	    }
	}
	unsigned char group[8];
	int produced = 0;
	const char *message = TakeCharacter<S>(state, bytes[i], group,
		&produced);
	if (message != nullptr) {
	    if ((status = out.Deliver()) != TCL_OK) {
		return status;
	    }
	    return ZovCodecError(interp, message == kIllegalPadding
		    ? "PADDING" : "ILLEGAL", message);
	}
	i++;
	if (produced != 0) {
	    if ((status = out.Reserve(S.bytes)) != TCL_OK) {
		return status;
	    }
	    memcpy(out.End(), group, produced);
	    out.length += produced;
	}
    }
    return out.Deliver();
}

/*
 * DecoderFlush --
 *	Decodes a last group that lacks characters, whose missing characters
 *	count as padding. A last group too short to carry a byte, or a held
 *	group that failed, fails; the state then stays as it was.
 */
template <const GroupShape &S>
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    GroupDecoderState *state = static_cast<GroupDecoderState *>(control);

    if (state->charCount == 0) {
	return TCL_OK;
    }
    unsigned char out[8];
    int produced = state->charCount == S.chars ? 0
	    : DecodeGroup<S>(state->alphabet, state->chars, state->charCount,
		    out);
    if (produced == 0) {
	return ZovCodecError(interp, "ILLEGAL", kIllegalCharacter);
    }
    state->charCount = 0;
    memset(state->chars, 0, sizeof(state->chars));
    return state->writeProc(state->writeClientData, out, produced, interp);
}

void
DecoderClear(ClientData control, ClientData)
{
    GroupDecoderState *state = static_cast<GroupDecoderState *>(control);

    state->charCount = 0;
    memset(state->chars, 0, sizeof(state->chars));
    state->paddingSeen = 0;
}

/*
 * The decoder skips CR and LF where the family does, and the bytes of a
 * line end given with -wrapchar.
 */
ClientData
CreateDecoder(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *, ClientData clientData)
{
    const GroupFamily *family = static_cast<const GroupFamily *>(clientData);
    const GroupOptions *options = OwnOptions(family, block);
    GroupDecoderState *state = static_cast<GroupDecoderState *>(
	    ZovCodecAlloc(writeProc, writeClientData,
	    sizeof(GroupDecoderState)));

    state->writeProc = writeProc;
    state->writeClientData = writeClientData;
    state->alphabet = ChosenAlphabet(family, options);
    if (family->skipLineEnds) {
	state->skip['\r'] = true;
	state->skip['\n'] = true;
    }
    if (family->lines && options != nullptr && options->wrap != nullptr) {
	int wrapLength = 0;
	const unsigned char *wrap = LineEnd(options, &wrapLength);
	for (int k = 0; k < wrapLength; k++) {
	    state->skip[wrap[k]] = true;
	}
    }
    return state;
}

template <const GroupShape &S>
int
DecodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData clientData)
{
    unsigned char c = static_cast<unsigned char>(character);

    return DecodeRun<S>(control, &c, 1, interp, clientData);
}

/* ------------------------------------------------------------------ */
/* The options of base64 (-maxlen, -wrapchar, -alphabet) and base32
 * (-alphabet); -mode and the completion rule are the converter's. */

Zov_InitOptionProc InitGroupOptions;
Zov_ReleaseOptionProc ReleaseGroupOptions;
Zov_ValidateOptionProc CompleteGroupOptions;
Zov_SetValueOptionProc SetGroupOption;
Zov_SetWordOptionProc SetGroupWord;
Zov_IsEncoderProc GroupIsEncoder;
Zov_RatioProc GroupRatio;

GroupOptions *
Options(ClientData block)
{
    return static_cast<GroupOptions *>(block);
}

void
InitGroupOptions(void *block, ClientData)
{
    GroupOptions *options = Options(block);
    options->mode = ZOV_MODE_UNSET;
    options->alphabet = 0;
    options->lineLength = kDefaultLineLength;
    options->wrap = nullptr;
}

void
ReleaseGroupOptions(void *block, ClientData)
{
    GroupOptions *options = Options(block);
    if (options->wrap != nullptr) {
	Tcl_DecrRefCount(options->wrap);
    }
}

/*
 * A line end may not hold a character of the alphabet or the padding:
 * the decoder skips the line end's characters, and could not read back
 * what it wrote.
 */
int
CompleteGroupOptions(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData clientData)
{
    const GroupFamily *family = static_cast<const GroupFamily *>(clientData);
    GroupOptions *options = Options(block);

    if (options->wrap != nullptr) {
	int wrapLength = 0;
	const unsigned char *wrap = LineEnd(options, &wrapLength);
	const Alphabet *alphabet = ChosenAlphabet(family, options);
	for (int k = 0; k < wrapLength; k++) {
	    if (alphabet->reverse[wrap[k]] != kInvalid || wrap[k] == '=') {
		return ZovError(interp, {"OPTION", "VALUE"},
			{"-wrapchar must not hold characters of the alphabet"
			" or padding"});
	    }
	}
    }
    return Zov_ConverterOptions()->validateProc(block, interp, generic,
	    clientData);
}

/*
 * The option words of the family and the converter's -mode, in one table
 * so that a word's match can be kept with it. No word matches two.
 */
constexpr Zov_Word kGroupWords[] = {{"-alphabet", 3}, {"-maxlen", 3},
	{"-wrapchar", 2}, {"-mode", 2}};
enum { kAlphabetWord, kMaxlenWord, kWrapcharWord, kModeWord };

/*
 * SetGroupMatched --
 *	Sets an option once its word is matched in kGroupWords (-1: none of
 *	them, or one this family lacks: the converter then reports the word,
 *	`optName`, as it reports any word it does not know).
 */
int
SetGroupMatched(ClientData block, Tcl_Interp *interp, int word,
	const char *optName, Tcl_Obj *optValue, ClientData clientData)
{
    const GroupFamily *family = static_cast<const GroupFamily *>(clientData);
    GroupOptions *options = Options(block);

    if (word == kAlphabetWord && family->alphabetCount > 1) {
	int valueLen = 0;
	const char *value = Tcl_GetStringFromObj(optValue, &valueLen);
	int alphabet = ZovMatchWord(value, static_cast<size_t>(valueLen),
		family->alphabetNames, family->alphabetCount);
	if (alphabet >= 0) {
	    options->alphabet = alphabet;
	    return TCL_OK;
	}
	return ZovError(interp, {"OPTION", "VALUE"},
		{"unknown alphabet '", value, "'"});
    }
    if (word == kMaxlenWord && family->lines) {
	int lineLength;
	if (Tcl_GetIntFromObj(interp, optValue, &lineLength) != TCL_OK) {
	    return ZovError(interp, {"OPTION", "VALUE"});
	}
	if (lineLength < 0) {
	    return ZovError(interp, {"OPTION", "RANGE"},
		    {"line length out of range"});
	}
	options->lineLength = lineLength;
	return TCL_OK;
    }
    if (word == kWrapcharWord && family->lines) {
	Tcl_IncrRefCount(optValue);
	if (options->wrap != nullptr) {
	    Tcl_DecrRefCount(options->wrap);
	}
	options->wrap = optValue;
	return TCL_OK;
    }
    if (word == kModeWord) {
	return ZovConverterSetMode(block, interp, optValue);
    }
    return Zov_ConverterOptions()->setValueProc(block, interp, optName,
	    optValue, clientData);
}

int
SetGroupOption(ClientData block, Tcl_Interp *interp, const char *optName,
	Tcl_Obj *optValue, ClientData clientData)
{
    return SetGroupMatched(block, interp, ZovMatchWord(optName, kGroupWords),
	    optName, optValue, clientData);
}

int
SetGroupWord(void *block, Tcl_Interp *interp, Tcl_Obj *word,
	Tcl_Obj *optValue, ClientData clientData)
{
    int matched = ZovMatchWordObj(word, kGroupWords);

    /* The word's text is wanted only to report it. */
    return SetGroupMatched(block, interp, matched,
	    matched == kModeWord ? nullptr : Tcl_GetString(word), optValue,
	    clientData);
}

int
GroupIsEncoder(ClientData block, ClientData clientData)
{
    return Zov_ConverterOptions()->isEncoderProc(block, clientData);
}

/*
 * GroupRatio --
 *	Positions follow whole lines: the fewest lines that hold whole
 *	groups (one line of 76 characters holds 57 bytes in 77 characters
 *	with its line feed). A ratio too large for an int leaves the channel
 *	unpositionable. Decoding reads it the other way round.
 */
void
GroupRatio(Tcl_Interp *interp, ClientData block, Zov_Ratio *ratio,
	ClientData clientData)
{
    const GroupFamily *family = static_cast<const GroupFamily *>(clientData);
    GroupOptions *options = Options(block);
    int wrapLength = 0;

    LineEnd(options, &wrapLength);
    if (family->lines && (options->lineLength == 0 || wrapLength == 0)) {
	ratio->upBytes = kSixBits.bytes;
	ratio->downBytes = kSixBits.chars;
    } else if (family->lines) {
	long long lineLength = options->lineLength;
	long long lines = 1;
	while ((lines * lineLength) % kSixBits.chars != 0) {
	    lines++;
	}
	long long up = lines * lineLength / kSixBits.chars * kSixBits.bytes;
	long long down = lines * (lineLength + wrapLength);
	if (up > INT_MAX || down > INT_MAX) {
	    ratio->upBytes = 0;
	    ratio->downBytes = 0;
	} else {
	    ratio->upBytes = static_cast<int>(up);
	    ratio->downBytes = static_cast<int>(down);
	}
    }
    Zov_ConverterOptions()->ratioProc(interp, block, ratio, clientData);
}

Zov_PlacedOptions groupOptions = {
    {
	ZovMakePlacedBlock<GroupOptions, InitGroupOptions>,
	ZovFreePlacedBlock<ReleaseGroupOptions>,
	CompleteGroupOptions,
	nullptr,
	SetGroupOption,
	GroupIsEncoder,
	GroupRatio,
    },
    sizeof(GroupOptions),
    InitGroupOptions,
    ReleaseGroupOptions,
    SetGroupWord,
    nullptr,
};

/* ------------------------------------------------------------------ */

/*
 * The ratio of a descriptor is that of its default lines (base64: 57
 * bytes in 76 characters and a line feed), which also sizes an immediate
 * result at once.
 */
template <const GroupShape &S>
Zov_TransformSpec
MakeSpec(const GroupFamily &family)
{
    return Zov_TransformSpec{
	family.name,
	const_cast<GroupFamily *>(&family),
	nullptr,
	{CreateEncoder, ZovDeleteCodecState, ZovConvertByteAsRun<EncodeRun<S>>,
		EncodeRun<S>, EncoderFlush<S>, EncoderClear, nullptr},
	{CreateDecoder, ZovDeleteCodecState, DecodeByte<S>, DecodeRun<S>,
		DecoderFlush<S>, DecoderClear, nullptr},
	family.lines ? Zov_Ratio{kDefaultLineLength / S.chars * S.bytes,
		kDefaultLineLength + 1} : Zov_Ratio{S.bytes, S.chars},
    };
}

Zov_TransformSpec base64Spec = MakeSpec<kSixBits>(kBase64Family);
Zov_TransformSpec uuencodeSpec = MakeSpec<kSixBits>(kUuencodeFamily);
Zov_TransformSpec base32Spec = MakeSpec<kFiveBits>(kBase32Family);

} // namespace

int
ZovInit_B64(Tcl_Interp *interp)
{
    return ZovRegisterPlaced(interp, &base64Spec, &groupOptions, true);
}

int
ZovInit_UU(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &uuencodeSpec);
}

int
ZovInit_B32(Tcl_Interp *interp)
{
    return ZovRegisterPlaced(interp, &base32Spec, &groupOptions, true);
}
