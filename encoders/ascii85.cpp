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
#include "output.h"

#include <array>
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

/* The two digit characters of every value below 85 * 85. */
constexpr auto
MakePairTable()
{
    std::array<std::array<unsigned char, 2>, 85 * 85> table{};
    for (unsigned v = 0; v < 85 * 85; v++) {
	table[v][0] = static_cast<unsigned char>(kFirstDigit + v / 85);
	table[v][1] = static_cast<unsigned char>(kFirstDigit + v % 85);
    }
    return table;
}

constexpr auto kPairs = MakePairTable();
static_assert(kPairs[84 * 85 + 3][0] == 'u' && kPairs[84 * 85 + 3][1] == '$');

constexpr uint32_t kPower4 = 85u * 85u * 85u * 85u;

/*
 * The five digit characters of v, most significant first: the first
 * alone (v / 85^4 < 85 since 85^5 > 2^32), the other four as two pairs.
 */
inline void
Digits(uint32_t v, unsigned char *out)
{
    uint32_t rest = v % kPower4;
    out[0] = static_cast<unsigned char>(kFirstDigit + v / kPower4);
    memcpy(out + 1, kPairs[rest / (85 * 85)].data(), 2);
    memcpy(out + 3, kPairs[rest % (85 * 85)].data(), 2);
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

void
PutBigEndian(uint32_t v, unsigned char *p)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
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

/*
 * EncodeRun --
 *	Encodes a run: a group begun by earlier calls is completed first,
 *	then whole groups are encoded straight from the input into one
 *	output piece, and 0..3 bytes are left waiting.
 *
 * Results:
 *	TCL_OK, or the status of a failed write (the groups handed to that
 *	write count as consumed).
 */
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    Ascii85EncoderState *state = static_cast<Ascii85EncoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    (state->byteCount + static_cast<long long>(length)) / 4 * 5);
    int i = 0;

    while (state->byteCount != 0 && state->byteCount < 4 && i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
    }
    if (state->byteCount == 4) {
	uint32_t v = BigEndian(state->bytes);
	state->byteCount = 0;
	memset(state->bytes, 0, 4);
	unsigned char *p = out.End();
	if (v == 0) {
	    *p = kZeroGroup;
	    out.length += 1;
	} else {
	    Digits(v, p);
	    out.length += 5;
	}
    }
    while (length - i >= 4) {
	int status = out.Reserve(5);
	if (status != TCL_OK) {
	    return status;
	}
	int groups = (length - i) / 4;
	int fit = out.Room() / 5;
	unsigned char *p = out.End();
	for (int g = groups < fit ? groups : fit; g > 0; g--, i += 4) {
	    uint32_t v = BigEndian(bytes + i);
	    if (v == 0) {
		*p++ = kZeroGroup;
	    } else {
		Digits(v, p);
		p += 5;
	    }
	}
	out.length = static_cast<int>(p - out.data);
    }
    while (i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
    }
    return out.Deliver();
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
 * DecodeStep --
 *	Takes one character, putting any bytes it completes into `out`
 *	(which has room for 4). A full group that is not valid stays held (it
 *	is not consumed): every further character and the flush fail with
 *	that group's message until the decoder is cleared.
 */
int
DecodeStep(Ascii85DecoderState *state, unsigned char c, ZovOutput *out,
	Tcl_Interp *interp)
{
    if (state->charCount == 5) {
	return FullGroupError(interp, state->chars);
    }
    unsigned char *p = out->End();
    if (state->charCount == 0 && c == kZeroGroup) {
	memset(p, 0, 4);
	out->length += 4;
	return TCL_OK;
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
    PutBigEndian(v, p);
    out->length += 4;
    return TCL_OK;
}

/*
 * DecodeGroups --
 *	Decodes whole valid groups ('z' or five digits worth at most
 *	2^32 - 1) from the start of a run into at most `room` / 4 groups of
 *	output at `p`; stops before anything else. Returns the characters
 *	taken; *made is the bytes written.
 */
int
DecodeGroups(const unsigned char *in, int length, unsigned char *p,
	int room, int *made)
{
    int i = 0;
    int o = 0;

    while (i < length && room - o >= 4) {
	if (in[i] == kZeroGroup) {
	    memset(p + o, 0, 4);
	    o += 4;
	    i++;
	    continue;
	}
	if (length - i < 5) {
	    break;
	}
	unsigned d[5];
	unsigned bad = 0;
	for (int k = 0; k < 5; k++) {
	    d[k] = static_cast<unsigned>(in[i + k]) - kFirstDigit;
	    bad |= d[k] > kLastDigit - kFirstDigit;
	}
	/* Independent products: no chain of multiplications per group. */
	uint64_t v = static_cast<uint64_t>(d[0]) * kPower4
		+ (d[1] * (85u * 85u * 85u) + d[2] * (85u * 85u))
		+ (d[3] * 85u + d[4]);
	if (bad || v > kMaxGroup) {
	    break;
	}
	PutBigEndian(static_cast<uint32_t>(v), p + o);
	o += 4;
	i += 5;
    }
    *made = o;
    return i;
}

/*
 * DecodeRun --
 *	Decodes a run: whole valid groups at full speed, everything else
 *	(a group begun earlier, bad groups, the start of a group the run ends
 *	inside) one character at a time through DecodeStep.
 *
 * Results:
 *	TCL_OK, or an error at the character where DecodeStep failed: the
 *	output of the characters before it is delivered first, and the
 *	state is the one DecodeStep left.
 */
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    Ascii85DecoderState *state = static_cast<Ascii85DecoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    (static_cast<long long>(length) / 5 + 1) * 4);
    int i = 0;

    while (i < length) {
	int status = out.Reserve(4);
	if (status != TCL_OK) {
	    return status;
	}
	if (state->charCount == 0) {
	    int made = 0;
	    i += DecodeGroups(bytes + i, length - i, out.End(), out.Room(),
		    &made);
	    out.length += made;
	    if (i == length || out.Room() < 4) {
		continue;
	    }
	}
	status = DecodeStep(state, bytes[i++], &out, interp);
	if (status != TCL_OK) {
	    int delivered = out.Deliver();
	    return delivered != TCL_OK ? delivered : status;
	}
    }
    return out.Deliver();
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

    unsigned char out[4];
    PutBigEndian(v, out);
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
	    ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush,
	    EncoderClear, nullptr},
    {ZovCreateCodecState<Ascii85DecoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<DecodeRun>, DecodeRun, DecoderFlush,
	    DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_Ascii85(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &ascii85Spec);
}
