/*
 * qp.cpp --
 *
 *	quoted-printable: printable characters stay as they are, other bytes
 *	become '=' and two upper-case hexadecimal digits, lines longer than
 *	75 characters are broken with a soft line break ('=' at the end of
 *	the line), white space before a line end is protected, and a line
 *	starting with '.' or "From " has its first character escaped. Line
 *	ends are written as a single LF; CR LF in the input becomes LF, while
 *	a CR not followed by LF is escaped so that it survives decoding.
 */

#include "zovInt.h"
#include "output.h"
#include "../framework/cpu.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#define ZOV_QP_SSE2 1
#endif

namespace {

/* A line is broken when a character arrives while it holds this many. */
constexpr int kBreakAt = 75;

struct QpEncoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    int length;			/* characters in line */
    char line[80];		/* at most 77 characters and a 2-character break */
};

struct QpDecoderState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    int escapeState;		/* 0 text, 1 after '=', 2 after '=' and a digit */
    unsigned char escapeValue;	/* the first digit of an escape */
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

/* Writes the three characters of the escape of c at p. */
inline void
PutEscape(char *p, unsigned char c)
{
    p[0] = '=';
    p[1] = kHexDigits[c >> 4];
    p[2] = kHexDigits[c & 15];
}

void
AppendEscape(QpEncoderState *state, unsigned char c)
{
    PutEscape(state->line + state->length, c);
    state->length += 3;
}

/* Which bytes an encoded line carries as themselves. */
constexpr auto
MakeLiteralTable()
{
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; c++) {
	table[c] = c == '\t' || c == '\r' || c == ' '
		|| (c >= '!' && c <= '~' && c != '=');
    }
    return table;
}

constexpr auto kLiteral = MakeLiteralTable();

/* Which bytes decoded text carries as themselves ('=' begins an escape). */
constexpr auto
MakeTextTable()
{
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; c++) {
	table[c] = c == '\t' || c == '\n' || c == ' '
		|| (c >= '!' && c <= '~' && c != '=');
    }
    return table;
}

constexpr auto kText = MakeTextTable();
static_assert(kLiteral['\r'] && !kText['\r'] && !kLiteral['='] && kText['~']);

/*
 * A CR is buffered raw in case an LF follows (CR LF becomes LF); once
 * anything else follows it, or the line ends without an LF, it is
 * escaped like any other control character.
 */
void
EscapeTrailingCR(QpEncoderState *state)
{
    if (state->length > 0 && state->line[state->length - 1] == '\r') {
	state->length--;
	AppendEscape(state, '\r');
    }
}

/*
 * OutputLine --
 *	Moves the buffered line to `out`, which has room for the whole line
 *	buffer: a line without its LF gets a soft break; white space before
 *	an LF is followed by a soft break and the LF on a line of its own.
 */
void
OutputLine(QpEncoderState *state, ZovOutput *out)
{
    if (state->length == 0) {
	return;
    }
    EscapeTrailingCR(state);
    char *line = state->line;
    int n = state->length;
    if (line[n - 1] != '\n') {
	line[n++] = '=';
	line[n++] = '\n';
    } else if (n > 1 && (line[n - 2] == '\t' || line[n - 2] == ' ')) {
	line[n - 1] = '=';
	line[n++] = '\n';
	line[n++] = '\n';
    }
    /* The whole buffer, a copy of constant size, is cheaper than n. */
    memcpy(out->End(), line, sizeof state->line);
    out->length += n;
    state->length = 0;
}

/*
 * The room one step may need: OutputLine copies its whole buffer, and a
 * step may end two lines (a soft break, then the LF that arrived).
 */
constexpr int kLineRoom = 2 * sizeof QpEncoderState::line;

/*
 * EncodeStep --
 *	Takes one byte into the line; a line that is complete goes to `out`
 *	(which has room for kLineRoom).
 */
inline void
EncodeStep(QpEncoderState *state, unsigned char c, ZovOutput *out)
{
    char *line = state->line;

    if (c != '\n') {
	EscapeTrailingCR(state);
    }
    if (state->length >= kBreakAt
	    && !(c == '\n' && line[state->length - 1] == '\r')) {
	OutputLine(state, out);
    }

    /* Protect a line start that mail transport treats specially. */
    if (state->length == 1 && line[0] == '.') {
	state->length = 0;
	AppendEscape(state, '.');
    } else if (state->length == 5 && memcmp(line, "From ", 5) == 0) {
	memcpy(line, "=46rom ", 7);
	state->length = 7;
    }

    if (c == '\n') {
	if (state->length > 0 && line[state->length - 1] == '\r') {
	    state->length--;
	}
	line[state->length++] = '\n';
	OutputLine(state, out);
    } else if (kLiteral[c]) {
	line[state->length++] = static_cast<char>(c);
    } else {
	AppendEscape(state, c);
    }
}

#if defined(ZOV_QP_SSE2)
/*
 * PlainPrefix16 --
 *	Copies 16 bytes to `line` (which has room for them) and returns how
 *	many of them, from the first, a line carries as themselves with
 *	nothing else to do: every literal but CR (LF is not one).
 */
inline int
PlainPrefix16(const unsigned char *in, char *line)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(line), bytes);
    /* ' ' to '~' but '=', or a tab; bytes from 0x80 compare negative. */
    __m128i printable = _mm_and_si128(
	    _mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1F)),
	    _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x7F)));
    __m128i plain = _mm_or_si128(
	    _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('=')),
		printable),
	    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')));
    unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(plain));
    return __builtin_ctz(stop | 0x10000u);
}
#endif

/*
 * EncodeRun --
 *	Encodes a run, delivering its complete lines with one write (in
 *	pieces for a large run); the line it ends inside stays buffered.
 */
int
EncodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    QpEncoderState *state = static_cast<QpEncoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    static_cast<long long>(length) * 3 + kLineRoom);

#if defined(ZOV_QP_SSE2)
    bool wide = ZovCpuHas(ZOV_CPU_SSE2);
#endif
    for (int i = 0; i < length; i++) {
	int status = out.Reserve(kLineRoom);
	if (status != TCL_OK) {
	    return status;
	}
	/*
	 * Inside a line, with no CR waiting and past a start that may need
	 * protection (none can once the first character is neither '.' nor
	 * 'F'), bytes other than line ends only add to the line.
	 */
	char *line = state->line;
	int n = state->length;
	if (n > 0 && line[n - 1] != '\r'
		&& (n > 5 || (line[0] != '.' && line[0] != 'F'))) {
	    while (i < length && n < kBreakAt) {
#if defined(ZOV_QP_SSE2)
		if (wide && length - i >= 16 && kBreakAt - n >= 16) {
		    int plain = PlainPrefix16(bytes + i, line + n);
		    n += plain;
		    i += plain;
		    if (plain == 16) {
			continue;
		    }
		}
#endif
		unsigned char c = bytes[i];
		if (c == '\n' || c == '\r') {
		    break;
		}
		if (kLiteral[c]) {
		    line[n++] = static_cast<char>(c);
		} else {
		    PutEscape(line + n, c);
		    n += 3;
		}
		i++;
	    }
	    state->length = n;
	    if (i == length) {
		break;
	    }
	}
	EncodeStep(state, bytes[i], &out);
    }
    return out.Deliver();
}

/* An input that does not end with LF ends with a soft line break. */
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    QpEncoderState *state = static_cast<QpEncoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp,
	    kLineRoom);

    OutputLine(state, &out);
    return out.Deliver();
}

void
EncoderClear(ClientData control, ClientData)
{
    static_cast<QpEncoderState *>(control)->length = 0;
}

/* ------------------------------------------------------------------ */

int
HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
	return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
	return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
	return c - 'a' + 10;
    }
    return -1;
}

/*
 * DecodeRun --
 *	Decodes a run into one output piece (pieces for a large run). CR is
 *	dropped in text and after '=' (so '=' CR LF is a soft break too),
 *	but not between the two digits of an escape.
 *
 * Results:
 *	TCL_OK, or an error at the first character that may not stand where
 *	it is: the output of the characters before it is delivered first,
 *	and the refused character leaves the state unchanged.
 */
int
DecodeRun(ClientData control, unsigned char *bytes, int length,
	Tcl_Interp *interp, ClientData)
{
    QpDecoderState *state = static_cast<QpDecoderState *>(control);
    ZovOutput out(state->writeProc, state->writeClientData, interp, length);
    const char *refused = nullptr;
    int i = 0;

    while (i < length && refused == nullptr) {
	int status = out.Reserve(1);
	if (status != TCL_OK) {
	    return status;
	}
	/* Every character yields at most one byte. */
	int end = length - i < out.Room() ? length : i + out.Room();
	unsigned char *p = out.End();
	for (; i < end; i++) {
	    unsigned char c = bytes[i];
	    if (state->escapeState == 0) {
		if (kText[c]) {
		    *p++ = c;
		} else if (c == '=') {
		    state->escapeState = 1;
		} else if (c != '\r') {
		    refused = "expecting character in range [!..~]";
		    break;
		}
	    } else if (state->escapeState == 1) {
		if (c == '\n') {
		    state->escapeState = 0;
		} else if (c != '\r') {
		    if (HexValue(c) < 0) {
			refused = "expecting hexadecimal digit";
			break;
		    }
		    state->escapeValue = static_cast<unsigned char>(HexValue(c));
		    state->escapeState = 2;
		}
	    } else {
		if (HexValue(c) < 0) {
		    refused = "expecting hexadecimal digit";
		    break;
		}
		*p++ = static_cast<unsigned char>(
			state->escapeValue * 16 + HexValue(c));
		state->escapeState = 0;
		state->escapeValue = 0;
	    }
	}
	out.length = static_cast<int>(p - out.data);
    }
    int status = out.Deliver();
    if (status != TCL_OK || refused == nullptr) {
	return status;
    }
    return ZovCodecError(interp, "ILLEGAL", refused);
}

int
DecoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    QpDecoderState *state = static_cast<QpDecoderState *>(control);

    if (state->escapeState == 1) {
	return ZovCodecError(interp, "TRUNCATED",
		"expecting addition characters");
    }
    if (state->escapeState == 2) {
	return ZovCodecError(interp, "TRUNCATED",
		"expecting another hexadecimal digit");
    }
    state->escapeValue = 0;
    return TCL_OK;
}

void
DecoderClear(ClientData control, ClientData)
{
    QpDecoderState *state = static_cast<QpDecoderState *>(control);

    state->escapeState = 0;
    state->escapeValue = 0;
}

Zov_TransformSpec qpSpec = {
    "quoted-printable",
    nullptr,
    nullptr,
    {ZovCreateCodecState<QpEncoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<EncodeRun>, EncodeRun, EncoderFlush,
	    EncoderClear, nullptr},
    {ZovCreateCodecState<QpDecoderState>, ZovDeleteCodecState,
	    ZovConvertByteAsRun<DecodeRun>, DecodeRun, DecoderFlush,
	    DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_QP(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &qpSpec);
}
