/*
 * ascii85.cpp --
 *
 *	ascii85: every 4 bytes become 5 digits of base 85 (characters '!' to
 *	'u', most significant first; 'z' alone stands for four zero bytes),
 *	written as a bare character stream without delimiters or line breaks.
 *	A last group of 1..3 bytes is written as its first 2..4 digits and
 *	read back by completing it with the highest digit.
 */

#include "zovInt.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kFirstDigit = '!';	/* digit 0 */
constexpr unsigned char kLastDigit = 'u';	/* digit 84 */
constexpr unsigned char kZeroGroup = 'z';

/* The largest group, "s8W-!", is 2^32 - 1. */
constexpr uint64_t kMaxGroup = 0xFFFFFFFFu;

struct Ascii85EncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char byteCount;	/* input bytes waiting, 0..3 */
    unsigned char bytes[4];
};

struct Ascii85DecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char charCount;	/* 0..4; 5 holds a group that failed */
    unsigned char chars[5];
};

/* The five digit characters of v, most significant first. */
void
Digits(uint32_t v, unsigned char *out)
{
    for (int k = 4; k >= 0; k--) {
	out[k] = static_cast<unsigned char>(kFirstDigit + v % 85);
	v /= 85;
    }
}

/* Value of five digit characters, all in range; may exceed 2^32 - 1. */
uint64_t
GroupValue(const unsigned char *chars)
{
    uint64_t v = 0;
    for (int k = 0; k < 5; k++) {
	v = v * 85 + (chars[k] - kFirstDigit);
    }
    return v;
}

bool
AllDigits(const unsigned char *chars, int count)
{
    for (int k = 0; k < count; k++) {
	if (chars[k] < kFirstDigit || chars[k] > kLastDigit) {
	    return false;
	}
    }
    return true;
}

uint32_t
BigEndian(const unsigned char *bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24)
	    | (static_cast<uint32_t>(bytes[1]) << 16)
	    | (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

/*
 * GroupError --
 *	The message for a group: "illegal quintuple '", the group's
 *	characters (each byte one character, so NUL and bytes above 0x7F show
 *	as themselves), then the text `where`.
 */
int
GroupError(Tcl_Interp *interp, const char *kind, const unsigned char *chars,
	int count, const char *where)
{
    char message[128] = "illegal quintuple '";
    char *p = message + strlen(message);

    for (int k = 0; k < count; k++) {
	p += Tcl_UniCharToUtf(chars[k], p);
    }
    *p = '\0';
    strcat(p, where);
    return ZovCodecError(interp, kind, message);
}

/* ------------------------------------------------------------------ */

int
EncodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    Ascii85EncoderState *state = static_cast<Ascii85EncoderState *>(control);

    state->bytes[state->byteCount++] = static_cast<unsigned char>(character);
    if (state->byteCount < 4) {
	return TCL_OK;
    }
    uint32_t v = BigEndian(state->bytes);
    state->byteCount = 0;
    memset(state->bytes, 0, 4);

    unsigned char out[5];
    if (v == 0) {
	out[0] = kZeroGroup;
	return state->writeProc(state->writeClientData, out, 1, interp);
    }
    Digits(v, out);
    return state->writeProc(state->writeClientData, out, 5, interp);
}

/*
 * EncoderFlush --
 *	A last group of k = 1..3 bytes is padded with zero bytes and written
 *	as its first k + 1 digits, never as 'z'.
 */
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    Ascii85EncoderState *state = static_cast<Ascii85EncoderState *>(control);
    int count = state->byteCount;

    if (count == 0) {
	return TCL_OK;
    }
    unsigned char out[5];
    Digits(BigEndian(state->bytes), out);
    state->byteCount = 0;
    memset(state->bytes, 0, 4);
    return state->writeProc(state->writeClientData, out, count + 1, interp);
}

void
EncoderClear(ClientData control, ClientData)
{
    Ascii85EncoderState *state = static_cast<Ascii85EncoderState *>(control);

    state->byteCount = 0;
    memset(state->bytes, 0, 4);
}

/* ------------------------------------------------------------------ */

/* Reports why the full group in chars[0..4] cannot be decoded. */
int
FullGroupError(Tcl_Interp *interp, const unsigned char *chars)
{
    if (!AllDigits(chars, 5)) {
	return GroupError(interp, "ILLEGAL", chars, 5,
		"' in input (illegal characters)");
    }
    return GroupError(interp, "RANGE", chars, 5, "' in input (> 2^32-1)");
}

bool
FullGroupValid(const unsigned char *chars)
{
    return AllDigits(chars, 5) && GroupValue(chars) <= kMaxGroup;
}

/*
 * DecodeCharacter --
 *	Takes one character. A full group that is not valid stays held (it
 *	is not consumed): every further character and the flush fail with
 *	that group's message until the decoder is cleared.
 */
int
DecodeCharacter(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData)
{
    Ascii85DecoderState *state = static_cast<Ascii85DecoderState *>(control);
    unsigned char c = static_cast<unsigned char>(character);

    if (state->charCount == 5) {
	return FullGroupError(interp, state->chars);
    }
    if (state->charCount == 0 && c == kZeroGroup) {
	unsigned char zeros[4] = {0, 0, 0, 0};
	return state->writeProc(state->writeClientData, zeros, 4, interp);
    }
    state->chars[state->charCount++] = c;
    if (state->charCount < 5) {
	return TCL_OK;
    }
    if (!FullGroupValid(state->chars)) {
	return FullGroupError(interp, state->chars);
    }
    uint32_t v = static_cast<uint32_t>(GroupValue(state->chars));
    state->charCount = 0;
    memset(state->chars, 0, 5);

    unsigned char out[4] = {
	static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
	static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return state->writeProc(state->writeClientData, out, 4, interp);
}

/*
 * DecoderFlush --
 *	A last group of k = 2..4 characters is completed with the highest
 *	digit and yields k - 1 bytes (its value taken modulo 2^32); a single
 *	character is too short. On failure the state stays as it was.
 */
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    Ascii85DecoderState *state = static_cast<Ascii85DecoderState *>(control);
    int count = state->charCount;

    if (count == 0) {
	return TCL_OK;
    }
    if (count == 5) {
	return FullGroupError(interp, state->chars);
    }
    if (count == 1) {
	return ZovCodecError(interp, "TRUNCATED",
		"partial character sequence at end to "
		"short (2 characters required at least)");
    }
    if (!AllDigits(state->chars, count)) {
	return GroupError(interp, "ILLEGAL", state->chars, count,
		"' at end of input (illegal characters)");
    }
    unsigned char group[5];
    memcpy(group, state->chars, count);
    memset(group + count, kLastDigit, 5 - count);
    uint32_t v = static_cast<uint32_t>(GroupValue(group));
    state->charCount = 0;
    memset(state->chars, 0, 5);

    unsigned char out[4] = {
	static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
	static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return state->writeProc(state->writeClientData, out, count - 1, interp);
}

void
DecoderClear(ClientData control, ClientData)
{
    Ascii85DecoderState *state = static_cast<Ascii85DecoderState *>(control);

    state->charCount = 0;
    memset(state->chars, 0, 5);
}

Zov_TransformSpec ascii85Spec = {
    "ascii85",
    nullptr,
    nullptr,
    {ZovCreateCodecState<Ascii85EncoderState>, ZovDeleteCodecState,
	    EncodeByte, nullptr, EncoderFlush, EncoderClear, nullptr},
    {ZovCreateCodecState<Ascii85DecoderState>, ZovDeleteCodecState,
	    DecodeCharacter, nullptr, DecoderFlush, DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_Ascii85(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &ascii85Spec);
}
