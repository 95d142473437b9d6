/*
 * otp_words.cpp --
 *
 *	otp_words: the six-word form of one-time passwords. Every 64-bit
 *	block and its 2-bit checksum (66 bits) become six 11-bit indices into
 *	the standard dictionary, written as upper-case words separated by
 *	blanks, blocks separated by a line feed. The decoder accepts either
 *	case, blanks, tabs, line feeds or commas between words, and the
 *	digits 0, 1 and 5 for the letters O, L and S.
 */

#include "zovInt.h"
#include "otp_dictionary.h"
#include "output.h"
#include "../framework/cpu.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#define ZOV_OTP_SSE2 1
#endif

namespace {

using zov_otp::kShortWords;
using zov_otp::kWordCount;
using zov_otp::kWordList;

/* A dictionary entry: up to 4 letters, padded with NUL bytes. */
using Entry = std::array<unsigned char, 4>;

constexpr Entry
MakeEntry(const char *word)
{
    Entry entry{};
    for (int k = 0; k < 4 && word[k] != '\0'; k++) {
	entry[k] = static_cast<unsigned char>(word[k]);
    }
    return entry;
}

constexpr auto
MakeDictionary()
{
    std::array<Entry, kWordCount> table{};
    for (int i = 0; i < kWordCount; i++) {
	table[i] = MakeEntry(kWordList[i]);
    }
    return table;
}

constexpr auto kDictionary = MakeDictionary();

/* Byte order of two entries: <0, 0 or >0, as memcmp. */
constexpr int
Compare(const Entry &a, const Entry &b)
{
    for (int k = 0; k < 4; k++) {
	if (a[k] != b[k]) {
	    return a[k] < b[k] ? -1 : 1;
	}
    }
    return 0;
}

constexpr int
WordLength(const Entry &entry)
{
    int n = 0;
    while (n < 4 && entry[n] != 0) {
	n++;
    }
    return n;
}

/* The ranges the lookup searches: short words, then four-letter words. */
constexpr bool
DictionaryIsSound()
{
    for (int i = 0; i < kWordCount; i++) {
	int n = WordLength(kDictionary[i]);
	if ((i < kShortWords) ? (n < 1 || n > 3) : (n != 4)) {
	    return false;
	}
	if (i != 0 && i != kShortWords
		&& Compare(kDictionary[i - 1], kDictionary[i]) >= 0) {
	    return false;
	}
    }
    return true;
}

static_assert(DictionaryIsSound());

/* An entry as one number, its letters big-endian: a word's key. */
constexpr uint32_t
Key(const Entry &entry)
{
    return (static_cast<uint32_t>(entry[0]) << 24)
	    | (static_cast<uint32_t>(entry[1]) << 16)
	    | (static_cast<uint32_t>(entry[2]) << 8) | entry[3];
}

/*
 * The dictionary as an open-addressing hash table. Its words are of the
 * letters A..Z only, so a key packs into 20 bits (5 per letter, 0 for
 * none) and a slot holds that and the word's index in 32 bits; 16384
 * slots keep nearly every lookup to one probe.
 */
constexpr int kSlotBits = 14;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

/* The packed form of a key, or 0 when a letter is not in A..Z. */
constexpr uint32_t
Packed(uint32_t key)
{
    uint32_t packed = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
	uint32_t letter = (key >> shift) & 0xFF;
	if (letter != 0 && letter - 'A' >= 26) {
	    return 0;
	}
	packed = (packed << 5) | (letter == 0 ? 0 : letter - 'A' + 1);
    }
    return packed;
}

constexpr uint32_t
Slot(uint32_t packed)
{
    return (packed * 0x9E3779B1u) >> (32 - kSlotBits);
}

constexpr auto
MakeWordTable()
{
    std::array<uint32_t, 1u << kSlotBits> table{};
    for (int i = 0; i < kWordCount; i++) {
	uint32_t packed = Packed(Key(kDictionary[i]));
	uint32_t slot = Slot(packed);
	while (table[slot] != 0) {
	    slot = (slot + 1) & kSlotMask;
	}
	table[slot] = packed << 11 | static_cast<uint32_t>(i);
    }
    return table;
}

constexpr auto kWordTable = MakeWordTable();

/* The index of a packed key, or -1. */
constexpr int
FindPacked(uint32_t packed)
{
    for (uint32_t slot = Slot(packed); kWordTable[slot] != 0;
	    slot = (slot + 1) & kSlotMask) {
	if (kWordTable[slot] >> 11 == packed) {
	    return static_cast<int>(kWordTable[slot] & 0x7FF);
	}
    }
    return -1;
}

/* The index of a word's key (no NUL among its letters), or -1. */
constexpr int
Find(uint32_t key)
{
    uint32_t packed = Packed(key);
    return packed == 0 ? -1 : FindPacked(packed);
}

/* Each dictionary word is found at its own index. */
constexpr bool
WordTableIsSound()
{
    for (int i = 0; i < kWordCount; i++) {
	if (Find(Key(kDictionary[i])) != i) {
	    return false;
	}
    }
    return true;
}

static_assert(WordTableIsSound());
static_assert(Find(0x41424500u) == 1 && Find(0x41425A00u) == -1);

/* The first 8 bytes of a buffer as one number, the first byte on top. */
uint64_t
BlockValue(const unsigned char *buffer)
{
    uint64_t v;
    memcpy(&v, buffer, sizeof(v));
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap64(v) : v;
}

/* The letters of every dictionary word, looked up instead of counted. */
constexpr auto
MakeLengthTable()
{
    std::array<unsigned char, kWordCount> table{};
    for (int i = 0; i < kWordCount; i++) {
	table[i] = static_cast<unsigned char>(WordLength(kDictionary[i]));
    }
    return table;
}

constexpr auto kWordLengths = MakeLengthTable();

/*
 * The sum of the 32 two-bit groups of a block, modulo 4: the groups are
 * added pairwise into ever wider fields, then the eight byte sums at
 * once.
 */
constexpr unsigned
BlockChecksum(uint64_t v)
{
    uint64_t x = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    x = (x & 0x0F0F0F0F0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu);
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56) & 3;
}

static_assert(BlockChecksum(0xFFFFFFFFFFFFFFFFu) == (32 * 3) % 4);
static_assert(BlockChecksum(0x4000000000000001u) == 2);

/*
 * The 8 bytes of six dictionary indices: bits 0..63 of the 66 they hold
 * (the first index on top), and whether the last two match the checksum.
 */
bool
BlockFromIndices(const unsigned *index, unsigned char *out)
{
    uint64_t v = 0;
    for (int k = 0; k < 5; k++) {
	v |= static_cast<uint64_t>(index[k]) << (53 - 11 * k);
    }
    v |= index[5] >> 2;
    if (BlockChecksum(v) != (index[5] & 3)) {
	return false;
    }
    for (int k = 0; k < 8; k++) {
	out[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
    }
    return true;
}

struct OtpWordsEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    int byteCount;		/* bytes of the current block, 0..8 */
    unsigned char block[8];
};

struct OtpWordsDecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    int wordLength;		/* characters of the word being read, 0..4 */
    int wordCount;		/* words completed, 0..6 */
    char words[6][5];		/* each NUL-terminated */
    unsigned char lengths[6];	/* characters of each completed word */
};

/* ------------------------------------------------------------------ */

/* The longest line of a block: six words, five blanks and a line feed. */
constexpr int kLineRoom = 6 * 4 + 5 + 1;

/*
 * PutBlock --
 *	Writes the six words of an 8-byte block, blank-separated, at `p`
 *	(room for kLineRoom + 3: each word is stored as 4 bytes, the
 *	padding overwritten by what follows). Returns the end.
 */
unsigned char *
PutBlock(const unsigned char *block, unsigned char *p)
{
    uint64_t v = BlockValue(block);
    unsigned index[6];

    for (int k = 0; k < 5; k++) {
	index[k] = static_cast<unsigned>(v >> (53 - 11 * k)) & 0x7FF;
    }
    index[5] = static_cast<unsigned>((v & 0x1FF) << 2) | BlockChecksum(v);
    for (int k = 0; k < 6; k++) {
	memcpy(p, kDictionary[index[k]].data(), 4);
	p += kWordLengths[index[k]];
	*p++ = ' ';
    }
    return p - 1;
}

/*
 * EncodeRun --
 *	A full block is written only when the next byte arrives (followed by
 *	a line feed) or at flush (without one). The lines of a run are built
 *	in one output piece and delivered with one write.
 *
 * Results:
 *	TCL_OK, or the status of a failed write (the blocks handed to that
 *	write count as consumed).
 */
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    OtpWordsEncoderState *state = static_cast<OtpWordsEncoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    (static_cast<long long>(length) / 8 + 1) * (kLineRoom + 3));
    int i = 0;

    while (i < length) {
	int status = out.Reserve(kLineRoom + 3);
	if (status != TCL_OK) {
	    return status;
	}
	if (state->byteCount == 8) {
	    unsigned char *p = PutBlock(state->block, out.End());
	    *p++ = '\n';
	    out.length = static_cast<int>(p - out.data);
	    state->byteCount = 0;
	    memset(state->block, 0, 8);
	    continue;
	}
	if (state->byteCount == 0) {
	    /* Whole blocks straight from the input while a byte follows. */
	    unsigned char *p = out.End();
	    unsigned char *end = out.data + out.capacity - (kLineRoom + 3);
	    while (length - i > 8 && p <= end) {
		p = PutBlock(bytes + i, p);
		*p++ = '\n';
		i += 8;
	    }
	    out.length = static_cast<int>(p - out.data);
	    if (length - i > 8) {
		continue;
	    }
	}
	while (state->byteCount < 8 && i < length) {
	    state->block[state->byteCount++] = bytes[i++];
	}
    }
    return out.Deliver();
}

int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    OtpWordsEncoderState *state = static_cast<OtpWordsEncoderState *>(control);

    if (state->byteCount == 0) {
	return TCL_OK;
    }
    if (state->byteCount != 8) {
	return ZovCodecError(interp, "LENGTH",
		"input string must be a multiple of 64-bits");
    }
    unsigned char line[kLineRoom + 3];
    unsigned char *end = PutBlock(state->block, line);
    int status = state->writeProc(state->writeClientData, line,
	    static_cast<int>(end - line), interp);
    if (status == TCL_OK) {
	state->byteCount = 0;
	memset(state->block, 0, 8);
    }
    return status;
}

void
EncoderClear(ClientData control, ClientData)
{
    OtpWordsEncoderState *state = static_cast<OtpWordsEncoderState *>(control);

    state->byteCount = 0;
    memset(state->block, 0, 8);
}

/* ------------------------------------------------------------------ */

/*
 * Lookup --
 *	The index of a word (upper case, `length` characters) in the range of
 *	its length, or -1. A word holding a NUL character is no word at all,
 *	even though its stored bytes look like a shorter one.
 */
int
Lookup(const char *word, int length)
{
    Entry key = MakeEntry(word);
    if (WordLength(key) != length) {
	return -1;
    }
    return Find(Key(key));
}

/* "unknown word \"WORD\"", a NUL in the word shown as that character. */
int
UnknownWord(Tcl_Interp *interp, const char *word, int length)
{
    char message[32] = "unknown word \"";
    char *p = message + strlen(message);

    for (int k = 0; k < length; k++) {
	p += Tcl_UniCharToUtf(static_cast<unsigned char>(word[k]), p);
    }
    *p++ = '"';
    *p = '\0';
    return ZovCodecError(interp, "UNKNOWN", message);
}

/*
 * DecodeWords --
 *	Turns the six completed words into their 8 bytes, put into `out`
 *	(which has room for them).
 *	On success the decoder starts afresh; on an unknown word or a parity
 *	error the six words stay held (they are not consumed), so every
 *	further character and the flush fail the same way until the decoder
 *	is cleared.
 */
int
DecodeWords(OtpWordsDecoderState *state, ZovOutput *out, Tcl_Interp *interp)
{
    unsigned index[6];

    for (int k = 0; k < 6; k++) {
	int found = Lookup(state->words[k], state->lengths[k]);
	if (found < 0) {
	    return UnknownWord(interp, state->words[k], state->lengths[k]);
	}
	index[k] = static_cast<unsigned>(found);
    }
    if (!BlockFromIndices(index, out->End())) {
	return ZovCodecError(interp, "PARITY", "parity error");
    }
    out->length += 8;
    state->wordLength = 0;
    state->wordCount = 0;
    memset(state->words, 0, sizeof(state->words));
    memset(state->lengths, 0, sizeof(state->lengths));
    return TCL_OK;
}

constexpr bool
IsSeparator(unsigned char c)
{
    return c == '\t' || c == '\n' || c == ' ' || c == ',';
}

/* What the decoder reads a character as. */
enum CharClass : unsigned char { kRefused, kLetter, kSeparator };

constexpr auto
MakeClassTable()
{
    std::array<CharClass, 256> table{};
    for (unsigned c = 0; c < 0x80; c++) {
	table[c] = IsSeparator(static_cast<unsigned char>(c)) ? kSeparator
		: kLetter;
    }
    return table;
}

/* A letter as the dictionary spells it: upper case; 0, 1, 5 as O, L, S. */
constexpr unsigned char
Spelling(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A')
	    : c == '0' ? 'O' : c == '1' ? 'L' : c == '5' ? 'S' : c;
}

constexpr auto kClass = MakeClassTable();


/*
 * The 5-bit letter code of every character as the dictionary spells it
 * (A..Z as 1..26, either case, 0, 1 and 5 as O, L and S), kNoCode for any
 * other: only those letters make words.
 */
constexpr uint32_t kNoCode = 0x80;

constexpr auto
MakeCodeTable()
{
    std::array<uint32_t, 256> table{};
    for (unsigned c = 0; c < 256; c++) {
	unsigned char letter = Spelling(static_cast<unsigned char>(c));
	table[c] = letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1u : kNoCode;
    }
    return table;
}

constexpr auto kCodes = MakeCodeTable();

/*
 * The index of the n letters at `in` (1..4) as a dictionary word; -1
 * when they are no word or hold any other character.
 */
inline int
WordIndex(const unsigned char *in, int n)
{
    uint32_t packed = 0;
    uint32_t bad = 0;
    for (int j = 0; j < 4; j++) {
	uint32_t code = j < n ? kCodes[in[j]] : 0;
	bad |= code;
	packed = (packed << 5) | code;
    }
    return (bad & kNoCode) != 0 ? -1 : FindPacked(packed);
}

/*
 * BlockFromWords --
 *	The block of the six words at `in` of the given lengths, each
 *	followed by one separator: its bytes at `out`, or false when a word
 *	is not in the dictionary or the checksum is wrong.
 */
bool
BlockFromWords(const unsigned char *in, const int *lengths,
	unsigned char *out)
{
    unsigned index[6];

    for (int k = 0; k < 6; k++) {
	int found = WordIndex(in, lengths[k]);
	if (found < 0) {
	    return false;
	}
	index[k] = static_cast<unsigned>(found);
	in += lengths[k] + 1;
    }
    return BlockFromIndices(index, out);
}

#if defined(ZOV_OTP_SSE2)
/*
 * DecodeBlockWide --
 *	DecodeBlock for a run with at least 32 characters left: the
 *	separators among them are found at once, and each word is packed
 *	straight from its letter codes.
 */
int
DecodeBlockWide(const unsigned char *in, unsigned char *out)
{
    __m128i lanes[2];
    uint32_t separators = 0;
    for (int half = 0; half < 2; half++) {
	lanes[half] = _mm_loadu_si128(
		reinterpret_cast<const __m128i *>(in + 16 * half));
	__m128i c = lanes[half];
	__m128i is = _mm_or_si128(
		_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
			_mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))),
		_mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('\t')),
			_mm_cmpeq_epi8(c, _mm_set1_epi8(','))));
	separators |= static_cast<uint32_t>(_mm_movemask_epi8(is)) << (16 * half);
    }
    int lengths[6];
    int i = 0;
    for (int k = 0; k < 6; k++) {
	int n = __builtin_ctz((separators >> i) | (1u << 31));
	if (n == 0 || n > 4) {
	    return 0;
	}
	lengths[k] = n;
	i += n + 1;
    }
    return BlockFromWords(in, lengths, out) ? i : 0;
}
#endif

/*
 * DecodeBlock --
 *	Decodes a whole block at the start of a run in one go: six words,
 *	each followed by a separator, all in the dictionary, with the right
 *	checksum, and a character after them (a block is decoded only when
 *	the next character arrives). Returns the characters taken, the
 *	bytes put at `out`; 0 for anything else, which is left to
 *	DecodeStep, taking nothing.
 */
int
DecodeBlock(const unsigned char *in, int length, unsigned char *out)
{
    int lengths[6];
    int i = 0;

    for (int k = 0; k < 6; k++) {
	int n = 0;
	while (n < 5 && i + n < length && kClass[in[i + n]] == kLetter) {
	    n++;
	}
	if (n == 0 || n > 4 || i + n >= length
		|| kClass[in[i + n]] != kSeparator) {
	    return 0;
	}
	lengths[k] = n;
	i += n + 1;
    }
    return i < length && BlockFromWords(in, lengths, out) ? i : 0;
}

/*
 * DecodeStep --
 *	Takes one character; six complete words are decoded (into `out`,
 *	which has room for 8 bytes) when the next character arrives. A
 *	refused character (not ASCII, a separator where a word should start,
 *	a fifth letter) leaves the state unchanged.
 */
inline int
DecodeStep(OtpWordsDecoderState *state, unsigned char c, ZovOutput *out,
	Tcl_Interp *interp)
{
    if (state->wordCount == 6) {
	int status = DecodeWords(state, out, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    CharClass kind = kClass[c];
    if (kind == kRefused) {
	return ZovCodecError(interp, "ILLEGAL", "invalid character");
    }
    if (kind == kSeparator) {
	if (state->wordLength == 0) {
	    return ZovCodecError(interp, "EMPTY", "empty word");
	}
	state->lengths[state->wordCount++] =
		static_cast<unsigned char>(state->wordLength);
	state->wordLength = 0;
	return TCL_OK;
    }
    if (state->wordLength == 4) {
	return ZovCodecError(interp, "LENGTH", "word too long");
    }
    char *word = state->words[state->wordCount];
    word[state->wordLength++] = static_cast<char>(Spelling(c));
    word[state->wordLength] = '\0';
    return TCL_OK;
}

/*
 * DecodeRun --
 *	Decodes a run into one output piece (pieces for a large run).
 *
 * Results:
 *	TCL_OK, or the error of the first character DecodeStep refused: the
 *	blocks before it are delivered first.
 */
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    OtpWordsDecoderState *state = static_cast<OtpWordsDecoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    static_cast<long long>(length) / 4 + 8);

    for (int i = 0; i < length; i++) {
	int status = out.Reserve(8);
	if (status == TCL_OK && state->wordCount == 6) {
	    /*
	     * A character follows a block held from the run before (a
	     * channel's reads end anywhere): the block is complete, and
	     * the rest of this run can go a whole block at a time again.
	     */
	    status = DecodeWords(state, &out, interp);
	    if (status == TCL_OK) {
		status = out.Reserve(8);
	    }
	}
	if (status == TCL_OK && state->wordCount == 0
		&& state->wordLength == 0) {
	    int taken = 0;
#if defined(ZOV_OTP_SSE2)
	    if (length - i >= 32 && ZovCpuHas(ZOV_CPU_SSE2)) {
		taken = DecodeBlockWide(bytes + i, out.End());
	    } else
#endif
	    taken = DecodeBlock(bytes + i, length - i, out.End());
	    if (taken > 0) {
		out.length += 8;
		i += taken - 1;
		continue;
	    }
	}
	if (status == TCL_OK) {
	    status = DecodeStep(state, bytes[i], &out, interp);
	}
	if (status != TCL_OK) {
	    int delivered = out.Deliver();
	    return delivered != TCL_OK ? delivered : status;
	}
    }
    return out.Deliver();
}

/*
 * DecoderFlush --
 *	A sixth word being read at the end counts as complete; fewer than six
 *	words fail.
 */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    OtpWordsDecoderState *state = static_cast<OtpWordsDecoderState *>(control);

    if (state->wordCount == 5 && state->wordLength > 0) {
	state->lengths[5] = static_cast<unsigned char>(state->wordLength);
	state->wordCount = 6;
    }
    if (state->wordCount == 0 && state->wordLength == 0) {
	return TCL_OK;
    }
    if (state->wordCount == 6) {
	ZovOutput out(state->writeProc, state->writeClientData, interp, 8);
	int status = DecodeWords(state, &out, interp);
	int delivered = out.Deliver();
	return status != TCL_OK ? status : delivered;
    }
    return ZovCodecError(interp, "TRUNCATED", "too few words");
}

void
DecoderClear(ClientData control, ClientData)
{
    OtpWordsDecoderState *state = static_cast<OtpWordsDecoderState *>(control);

    state->wordLength = 0;
    state->wordCount = 0;
    memset(state->words, 0, sizeof(state->words));
    memset(state->lengths, 0, sizeof(state->lengths));
}

Zov_TransformSpec otpWordsSpec = {
    "otp_words",
    nullptr,
    nullptr,
    {ZovCreateCodecState<OtpWordsEncoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush,
	    EncoderClear, nullptr},
    {ZovCreateCodecState<OtpWordsDecoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<DecodeRun>, DecodeRun, DecoderFlush,
	    DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_OTP_WORDS(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &otpWordsSpec);
}
