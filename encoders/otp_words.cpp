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

#include <array>
#include <cstring>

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

/*
 * Bit fields of the working buffer: the block's 64 bits, most significant
 * bit of the first byte being bit 0, then the checksum in bits 64..65.
 * A field spans at most three bytes; the buffer is 11 bytes long so that
 * reading from the byte of bit 64 stays inside it.
 */
constexpr int kWorkBytes = 11;

unsigned
Extract(const unsigned char *buffer, int start, int length)
{
    const unsigned char *p = buffer + start / 8;
    unsigned x = (static_cast<unsigned>(p[0]) << 16)
	    | (static_cast<unsigned>(p[1]) << 8) | p[2];

    return (x >> (24 - start % 8 - length)) & ((1u << length) - 1);
}

void
Insert(unsigned char *buffer, unsigned value, int start, int length)
{
    unsigned char *p = buffer + start / 8;
    unsigned x = value << (24 - start % 8 - length);

    p[0] = static_cast<unsigned char>(p[0] | (x >> 16));
    p[1] = static_cast<unsigned char>(p[1] | (x >> 8));
    p[2] = static_cast<unsigned char>(p[2] | x);
}

/* Sum of the 32 two-bit groups of bits 0..63, modulo 4. */
unsigned
Checksum(const unsigned char *buffer)
{
    unsigned sum = 0;
    for (int bit = 0; bit < 64; bit += 2) {
	sum += Extract(buffer, bit, 2);
    }
    return sum & 3;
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

/*
 * EmitBlock --
 *	Writes the six words of the full block: each word, and each blank
 *	between them, with its own write. On success the block is emptied;
 *	a failed write leaves it full and returns its status.
 */
int
EmitBlock(OtpWordsEncoderState *state, Tcl_Interp *interp)
{
    unsigned char work[kWorkBytes] = {};
    unsigned char blank = ' ';

    memcpy(work, state->block, 8);
    Insert(work, Checksum(work), 64, 2);
    for (int k = 0; k < 6; k++) {
	const Entry &word = kDictionary[Extract(work, 11 * k, 11)];
	unsigned char letters[4];
	memcpy(letters, word.data(), 4);
	int status = state->writeProc(state->writeClientData, letters,
		WordLength(word), interp);
	if (status == TCL_OK && k < 5) {
	    status = state->writeProc(state->writeClientData, &blank, 1,
		    interp);
	}
	if (status != TCL_OK) {
	    return status;
	}
    }
    state->byteCount = 0;
    memset(state->block, 0, 8);
    return TCL_OK;
}

/*
 * EncodeByte --
 *	A full block is written only when the next byte arrives (followed by
 *	a line feed) or at flush (without one).
 */
int
EncodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    OtpWordsEncoderState *state = static_cast<OtpWordsEncoderState *>(control);

    if (state->byteCount == 8) {
	int status = EmitBlock(state, interp);
	if (status != TCL_OK) {
	    return status;
	}
	unsigned char lineEnd = '\n';
	status = state->writeProc(state->writeClientData, &lineEnd, 1, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    state->block[state->byteCount++] = static_cast<unsigned char>(character);
    return TCL_OK;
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
    return EmitBlock(state, interp);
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
    int low = length < 4 ? 0 : kShortWords;
    int high = length < 4 ? kShortWords : kWordCount;

    while (low < high) {
	int mid = low + (high - low) / 2;
	int order = Compare(key, kDictionary[mid]);
	if (order == 0) {
	    return mid;
	}
	if (order < 0) {
	    high = mid;
	} else {
	    low = mid + 1;
	}
    }
    return -1;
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
 *	Turns the six completed words into their 8 bytes and writes them.
 *	On success the decoder starts afresh; on an unknown word or a parity
 *	error the six words stay held (they are not consumed), so every
 *	further character and the flush fail the same way until the decoder
 *	is cleared.
 */
int
DecodeWords(OtpWordsDecoderState *state, Tcl_Interp *interp)
{
    unsigned char work[kWorkBytes] = {};

    for (int k = 0; k < 6; k++) {
	int index = Lookup(state->words[k], state->lengths[k]);
	if (index < 0) {
	    return UnknownWord(interp, state->words[k], state->lengths[k]);
	}
	Insert(work, static_cast<unsigned>(index), 11 * k, 11);
    }
    if (Checksum(work) != Extract(work, 64, 2)) {
	return ZovCodecError(interp, "PARITY", "parity error");
    }
    int status = state->writeProc(state->writeClientData, work, 8, interp);
    if (status == TCL_OK) {
	state->wordLength = 0;
	state->wordCount = 0;
	memset(state->words, 0, sizeof(state->words));
	memset(state->lengths, 0, sizeof(state->lengths));
    }
    return status;
}

bool
IsSeparator(unsigned char c)
{
    return c == '\t' || c == '\n' || c == ' ' || c == ',';
}

/*
 * DecodeCharacter --
 *	Takes one character; six complete words are decoded when the next
 *	character arrives. A refused character (not ASCII, a separator where
 *	a word should start, a fifth letter) leaves the state unchanged.
 */
int
DecodeCharacter(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData)
{
    OtpWordsDecoderState *state = static_cast<OtpWordsDecoderState *>(control);
    unsigned char c = static_cast<unsigned char>(character);

    if (state->wordCount == 6) {
	int status = DecodeWords(state, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    if (c >= 0x80) {
	return ZovCodecError(interp, "ILLEGAL", "invalid character");
    }
    if (IsSeparator(c)) {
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
    if (c >= 'a' && c <= 'z') {
	c = static_cast<unsigned char>(c - 'a' + 'A');
    } else if (c == '0') {
	c = 'O';
    } else if (c == '1') {
	c = 'L';
    } else if (c == '5') {
	c = 'S';
    }
    char *word = state->words[state->wordCount];
    word[state->wordLength++] = static_cast<char>(c);
    word[state->wordLength] = '\0';
    return TCL_OK;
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
	return DecodeWords(state, interp);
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
	    EncodeByte, ZovConvertEach<EncodeByte>, EncoderFlush, EncoderClear,
	    nullptr},
    {ZovCreateCodecState<OtpWordsDecoderState>, ZovDeleteCodecState,
	    DecodeCharacter, ZovConvertEach<DecodeCharacter>, DecoderFlush,
	    DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_OTP_WORDS(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &otpWordsSpec);
}
