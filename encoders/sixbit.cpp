/*
 * sixbit.cpp --
 *
 *	base64 and uuencode: one codec that turns every 3 bytes into 4
 *	characters of 6 bits each and reads such groups back. The two
 *	commands are two constant formats of it, differing in the alphabet
 *	(with its padding character) and in their line rules: base64 writes
 *	lines of 76 characters and a final line feed and ignores CR and LF
 *	when decoding; uuencode writes the bare groups and skips nothing.
 *
 *	Single bytes and runs take the same path: a run encodes or decodes
 *	whole groups in a tight loop straight from the input and hands the
 *	output over in large pieces, and anything that is not a plain full
 *	group (a group split across calls, line ends, padding, bad
 *	characters) goes through the one-character step, so outputs,
 *	messages and the state after an error do not depend on how the input
 *	was cut.
 */

#include "zovInt.h"
#include "output.h"
#include "../framework/cpu.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZOV_SIXBIT_SSSE3 1
#endif

namespace {

struct SixBitFormat {
    const char *name;
    const char *alphabet;	/* 64 characters by value, then padding */
    int groupsPerLine;		/* groups per output line; 0: no lines */
    bool skipLineEnds;		/* the decoder ignores CR and LF */
};

constexpr SixBitFormat kBase64 = {"base64",
	"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
	19, true};
constexpr SixBitFormat kUuencode = {"uuencode",
	"`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_~",
	0, false};

constexpr unsigned char kInvalid = 0x80;

/* The value of every alphabet character; all others, padding too, invalid. */
template <const SixBitFormat &F>
constexpr auto
MakeReverseTable()
{
    std::array<unsigned char, 256> table{};
    for (auto &entry : table) {
	entry = kInvalid;
    }
    for (unsigned value = 0; value < 64; value++) {
	table[static_cast<unsigned char>(F.alphabet[value])] =
		static_cast<unsigned char>(value);
    }
    return table;
}

template <const SixBitFormat &F>
constexpr auto kReverse = MakeReverseTable<F>();

/* Every value maps back to itself: the 64 characters are distinct. */
template <const SixBitFormat &F>
constexpr bool
AlphabetIsSound()
{
    for (unsigned value = 0; value < 64; value++) {
	if (kReverse<F>[static_cast<unsigned char>(F.alphabet[value])]
		!= value) {
	    return false;
	}
    }
    return kReverse<F>[static_cast<unsigned char>(F.alphabet[64])]
	    == kInvalid;
}

/* uuencode: value 0 is the grave accent, 1..63 are '!'..'_' in order. */
constexpr bool
UuAlphabetByRule()
{
    for (unsigned value = 1; value < 64; value++) {
	if (kUuencode.alphabet[value] != static_cast<char>(0x20 + value)) {
	    return false;
	}
    }
    return kUuencode.alphabet[0] == '`' && kUuencode.alphabet[64] == '~';
}

static_assert(AlphabetIsSound<kBase64>() && AlphabetIsSound<kUuencode>());
static_assert(UuAlphabetByRule());
static_assert(kReverse<kBase64>['/'] == 63 && kReverse<kBase64>[' '] == kInvalid);
static_assert(kReverse<kUuencode>[' '] == kInvalid);

struct SixBitEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char byteCount;	/* input bytes waiting for a full group */
    unsigned char bytes[3];
    int groupsOnLine;		/* base64: groups on the current line */
};

struct Base64DecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    unsigned char charCount;	/* 0..3; 4 holds a group that failed */
    unsigned char chars[4];
    unsigned char paddingSeen;	/* a padded group was decoded */
};

constexpr const char *kIllegalPadding = "illegal padding inside the string";
constexpr const char *kIllegalCharacter = "illegal character found in input";

/* ------------------------------------------------------------------ */

/*
 * The characters of every 12-bit value, two per entry, so that a group is
 * encoded with two lookups.
 */
template <const SixBitFormat &F>
constexpr auto
MakePairTable()
{
    std::array<std::array<unsigned char, 2>, 4096> table{};
    for (unsigned v = 0; v < 4096; v++) {
	table[v][0] = static_cast<unsigned char>(F.alphabet[v >> 6]);
	table[v][1] = static_cast<unsigned char>(F.alphabet[v & 63]);
    }
    return table;
}

template <const SixBitFormat &F>
constexpr auto kPairs = MakePairTable<F>();

static_assert(kPairs<kBase64>[0x4D6][0] == 'T' && kPairs<kBase64>[0x4D6][1] == 'W');

/* Encodes three bytes as four characters at `p`. */
template <const SixBitFormat &F>
inline void
PutGroup(const unsigned char *in, unsigned char *p)
{
    unsigned v = (static_cast<unsigned>(in[0]) << 16)
	    | (static_cast<unsigned>(in[1]) << 8) | in[2];

    memcpy(p, kPairs<F>[v >> 12].data(), 2);
    memcpy(p + 2, kPairs<F>[v & 0xFFF].data(), 2);
}

#if defined(ZOV_SIXBIT_SSSE3)
/*
 * PutGroupsWide --
 *	Encodes groups four at a time (12 bytes into 16 characters) with
 *	SSSE3 byte shuffles, and returns how many it did. Each step loads 16
 *	bytes, so it stops while at least two groups remain for the scalar
 *	loop. The characters come from the format's alphabet as four tables
 *	of 16.
 */
template <const SixBitFormat &F>
__attribute__((target("ssse3"))) int
PutGroupsWide(const unsigned char *in, int count, unsigned char *p)
{
    const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
	    10, 9, 11, 10);
    __m128i quarter[4];
    for (int q = 0; q < 4; q++) {
	quarter[q] = _mm_loadu_si128(
		reinterpret_cast<const __m128i *>(F.alphabet + 16 * q));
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
	__m128i chars = _mm_setzero_si128();
	for (int q = 0; q < 4; q++) {
	    chars = _mm_or_si128(chars, _mm_and_si128(
		    _mm_cmpeq_epi8(row, _mm_set1_epi8(static_cast<char>(q))),
		    _mm_shuffle_epi8(quarter[q], column)));
	}
	_mm_storeu_si128(reinterpret_cast<__m128i *>(p), chars);
    }
    return done;
}

#endif

/*
 * PutGroups --
 *	Encodes `count` groups from `in` at `p`, with the line feed that ends
 *	every full base64 line, and returns the position after them. The
 *	caller has made room for 5 bytes per group.
 */
template <const SixBitFormat &F>
inline unsigned char *
PutGroups(SixBitEncoderState *state, const unsigned char *in, int count,
	unsigned char *p)
{
    while (count > 0) {
	int n = count;
	if (F.groupsPerLine != 0 && n > F.groupsPerLine - state->groupsOnLine) {
	    n = F.groupsPerLine - state->groupsOnLine;
	}
	int k = 0;
#if defined(ZOV_SIXBIT_SSSE3)
	if (ZovCpuHas(ZOV_CPU_SSSE3)) {
	    k = PutGroupsWide<F>(in, n, p);
	    in += 3 * k;
	    p += 4 * k;
	}
#endif
	for (; k < n; k++, in += 3, p += 4) {
	    PutGroup<F>(in, p);
	}
	count -= n;
	if (F.groupsPerLine != 0
		&& (state->groupsOnLine += n) == F.groupsPerLine) {
	    state->groupsOnLine = 0;
	    *p++ = '\n';
	}
    }
    return p;
}

/*
 * EncodeRun --
 *	Encodes a run of bytes: a group waiting from earlier calls is
 *	completed first, then whole groups are encoded straight from the
 *	input, and 0..2 bytes are left waiting.
 *
 * Results:
 *	TCL_OK, or the status of a failed write (the bytes of the groups
 *	handed to that write count as consumed).
 */
template <const SixBitFormat &F>
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    SixBitEncoderState *state = static_cast<SixBitEncoderState *>(control);
    long long groups = (state->byteCount + static_cast<long long>(length)) / 3;
    ZovOutput out(state->writeProc, state->writeClientData, interp, groups * 5);
    int i = 0;
    int status;

    while (state->byteCount != 0 && i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
	if (state->byteCount == 3) {
	    unsigned char group[3];
	    memcpy(group, state->bytes, 3);
	    state->byteCount = 0;
	    memset(state->bytes, 0, 3);
	    out.length = static_cast<int>(
		    PutGroups<F>(state, group, 1, out.data + out.length)
		    - out.data);
	}
    }
    while (length - i >= 3) {
	if ((status = out.Reserve(5)) != TCL_OK) {
	    return status;
	}
	int fit = out.Room() / 5;
	int left = (length - i) / 3;
	int n = left < fit ? left : fit;
	out.length = static_cast<int>(
		PutGroups<F>(state, bytes + i, n, out.data + out.length)
		- out.data);
	i += 3 * n;
    }
    while (i < length) {
	state->bytes[state->byteCount++] = bytes[i++];
    }
    return out.Deliver();
}

/*
 * EncoderFlush --
 *	Writes the last group padded to four characters, then (base64) the
 *	final line feed, which ends every encoding, the empty one included.
 */
template <const SixBitFormat &F>
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    SixBitEncoderState *state = static_cast<SixBitEncoderState *>(control);

    if (state->byteCount != 0) {
	unsigned char group[4];
	ZovSplit3to4(state->bytes, group, state->byteCount);
	ZovApplyEncoding(group, 4, F.alphabet);
	state->byteCount = 0;
	memset(state->bytes, 0, 3);
	int status = state->writeProc(state->writeClientData, group, 4, interp);
	if (status != TCL_OK) {
	    return status;
	}
    }
    if (F.groupsPerLine == 0) {
	return TCL_OK;
    }
    state->groupsOnLine = 0;
    unsigned char lineEnd = '\n';
    return state->writeProc(state->writeClientData, &lineEnd, 1, interp);
}

/* Drops waiting bytes; the position on the output line is kept. */
void
EncoderClear(ClientData control, ClientData)
{
    SixBitEncoderState *state = static_cast<SixBitEncoderState *>(control);

    state->byteCount = 0;
    memset(state->bytes, 0, 3);
}

/* ------------------------------------------------------------------ */

/*
 * TakeCharacter --
 *	The decoder's step for one character. A completed group yields its
 *	bytes in out[0 .. *produced - 1].
 *
 * Results:
 *	nullptr when the character was taken, else the message. A character
 *	after a padded group is refused; a completed group that is not valid
 *	stays held (it is not consumed), so every further character and the
 *	flush fail with the same message until the decoder is cleared. Line
 *	ends that base64 skips are taken in every state.
 */
template <const SixBitFormat &F>
inline const char *
TakeCharacter(Base64DecoderState *state, unsigned char c, unsigned char *out,
	int *produced)
{
    *produced = 0;
    if (F.skipLineEnds && (c == '\r' || c == '\n')) {
	return nullptr;
    }
    if (state->paddingSeen) {
	return kIllegalPadding;
    }
    if (state->charCount == 4) {
	return kIllegalCharacter;
    }
    state->chars[state->charCount++] = c;
    if (state->charCount < 4) {
	return nullptr;
    }

    unsigned char values[4];
    int padCount = 0;
    memcpy(values, state->chars, 4);
    if (ZovReverseEncoding(values, 4, kReverse<F>.data(), F.alphabet[64],
	    &padCount) != 0) {
	return kIllegalCharacter;
    }
    if (padCount != 0) {
	state->paddingSeen = 1;
    }
    ZovMerge4to3(values, out);
    state->charCount = 0;
    memset(state->chars, 0, 4);
    *produced = 3 - padCount;
    return nullptr;
}

/*
 * The value of every character already at its place in a group, for the
 * group's first to fourth character; kNoValue marks characters outside
 * the alphabet.
 */
constexpr uint32_t kNoValue = 1u << 24;

template <const SixBitFormat &F, unsigned Shift>
constexpr auto
MakePlacedTable()
{
    std::array<uint32_t, 256> table{};
    for (unsigned c = 0; c < 256; c++) {
	unsigned value = kReverse<F>[c];
	table[c] = (value & kInvalid) ? kNoValue : value << Shift;
    }
    return table;
}

template <const SixBitFormat &F, unsigned Shift>
constexpr auto kPlaced = MakePlacedTable<F, Shift>();

static_assert(kPlaced<kBase64, 18>['B'] == (1u << 18)
	&& kPlaced<kBase64, 0>['='] == kNoValue);

/*
 * TakeGroups --
 *	Decodes up to `count` groups of four alphabet characters from `in`
 *	into 3 bytes each at `out`, stopping before the first group that
 *	holds any other character. Returns the groups decoded.
 */
template <const SixBitFormat &F>
inline int
TakeGroups(const unsigned char *in, int count, unsigned char *out)
{
    int k = 0;
    for (; k < count; k++, in += 4, out += 3) {
	uint32_t v = kPlaced<F, 18>[in[0]] | kPlaced<F, 12>[in[1]]
		| kPlaced<F, 6>[in[2]] | kPlaced<F, 0>[in[3]];
	if (v & ~0xFFFFFFu) {
	    break;
	}
	out[0] = static_cast<unsigned char>(v >> 16);
	out[1] = static_cast<unsigned char>(v >> 8);
	out[2] = static_cast<unsigned char>(v);
    }
    return k;
}

/*
 * DecodeRun --
 *	Decodes a run of characters. Full groups of alphabet characters that
 *	start on a group boundary are decoded four characters at a time;
 *	everything else goes through TakeCharacter.
 *
 * Results:
 *	TCL_OK; TCL_ERROR with the message of the first refused character,
 *	after the bytes of the groups before it have been written; or the
 *	status of a failed write.
 */
template <const SixBitFormat &F>
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    Base64DecoderState *state = static_cast<Base64DecoderState *>(control);
    long long expected = (state->charCount + static_cast<long long>(length))
	    / 4 * 3;
    ZovOutput out(state->writeProc, state->writeClientData, interp, expected);
    int i = 0;
    int status;

    while (i < length) {
	if (state->charCount == 0 && !state->paddingSeen) {
	    while (length - i >= 4) {
		if ((status = out.Reserve(3)) != TCL_OK) {
		    return status;
		}
		int fit = out.Room() / 3;
		int left = (length - i) / 4;
		int n = left < fit ? left : fit;
		int done = TakeGroups<F>(bytes + i, n, out.data + out.length);
		out.length += 3 * done;
		i += 4 * done;
		if (done < n) {
		    break;
		}
	    }
	    if (i == length) {
		break;
	    }
	}
	unsigned char group[3];
	int produced = 0;
	const char *message = TakeCharacter<F>(state, bytes[i], group,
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
	    if ((status = out.Reserve(3)) != TCL_OK) {
		return status;
	    }
	    memcpy(out.data + out.length, group, produced);
	    out.length += produced;
	}
    }
    return out.Deliver();
}

template <const SixBitFormat &F>
int
DecodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData clientData)
{
    unsigned char c = static_cast<unsigned char>(character);

    return DecodeRun<F>(control, &c, 1, interp, clientData);
}

/*
 * DecoderFlush --
 *	Decodes a last group of 2 or 3 characters, whose missing characters
 *	count as padding. A single last character, or a held group that
 *	failed, fails; the state then stays as it was.
 */
template <const SixBitFormat &F>
int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    Base64DecoderState *state = static_cast<Base64DecoderState *>(control);

    if (state->charCount == 0) {
	return TCL_OK;
    }
    unsigned char values[4];
    int padCount = 0;
    memcpy(values, state->chars, 4);
    if (state->charCount == 4 || ZovReverseEncoding(values, state->charCount,
	    kReverse<F>.data(), F.alphabet[64], &padCount) != 0) {
	return ZovCodecError(interp, "ILLEGAL", kIllegalCharacter);
    }
    unsigned char out[3];
    ZovMerge4to3(values, out);
    state->charCount = 0;
    memset(state->chars, 0, 4);
    return state->writeProc(state->writeClientData, out, 3 - padCount,
	    interp);
}

void
DecoderClear(ClientData control, ClientData)
{
    Base64DecoderState *state = static_cast<Base64DecoderState *>(control);

    state->charCount = 0;
    memset(state->chars, 0, 4);
    state->paddingSeen = 0;
}

/* ------------------------------------------------------------------ */

template <const SixBitFormat &F>
Zov_TransformSpec
MakeSpec()
{
    return Zov_TransformSpec{
	F.name,
	nullptr,
	nullptr,
	{ZovCreateCodecState<SixBitEncoderState>, ZovDeleteCodecState,
		ZovConvertByteAsRun<EncodeRun<F>>, EncodeRun<F>, EncoderFlush<F>,
		EncoderClear, nullptr},
	{ZovCreateCodecState<Base64DecoderState>, ZovDeleteCodecState,
		DecodeByte<F>, DecodeRun<F>, DecoderFlush<F>, DecoderClear,
		nullptr},
	{3, 4},
    };
}

Zov_TransformSpec base64Spec = MakeSpec<kBase64>();
Zov_TransformSpec uuencodeSpec = MakeSpec<kUuencode>();

} // namespace

int
ZovInit_B64(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &base64Spec);
}

int
ZovInit_UU(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &uuencodeSpec);
}
