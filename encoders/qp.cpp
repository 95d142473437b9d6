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

#include <cstdio>
#include <cstring>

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

void
AppendEscape(QpEncoderState *state, unsigned char c)
{
    snprintf(state->line + state->length, 4, "=%02X", c);
    state->length += 3;
}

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
 *	Writes the buffered line with one write: a line without its LF gets
 *	a soft break; white space before an LF is followed by a soft break
 *	and the LF on a line of its own. A failed write keeps the line.
 */
int
OutputLine(QpEncoderState *state, Tcl_Interp *interp)
{
    if (state->length == 0) {
	return TCL_OK;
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
    state->length = n;
    int status = state->writeProc(state->writeClientData,
	    reinterpret_cast<unsigned char *>(line), n, interp);
    if (status != TCL_OK) {
	return status;
    }
    state->length = 0;
    return TCL_OK;
}

int
EncodeByte(ClientData control, unsigned int character, Tcl_Interp *interp,
	ClientData)
{
    QpEncoderState *state = static_cast<QpEncoderState *>(control);
    unsigned char c = static_cast<unsigned char>(character);
    char *line = state->line;

    if (c != '\n') {
	EscapeTrailingCR(state);
    }
    if (state->length >= kBreakAt
	    && !(c == '\n' && line[state->length - 1] == '\r')) {
	int status = OutputLine(state, interp);
	if (status != TCL_OK) {
	    return status;
	}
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
	return OutputLine(state, interp);
    }
    if (c == '\t' || c == '\r' || c == ' ' || (c >= '!' && c <= '~' && c != '=')) {
	line[state->length++] = static_cast<char>(c);
    } else {
	AppendEscape(state, c);
    }
    return TCL_OK;
}

/* An input that does not end with LF ends with a soft line break. */
int
EncoderFlush(ClientData control, Tcl_Interp *interp, ClientData)
{
    return OutputLine(static_cast<QpEncoderState *>(control), interp);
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
 * DecodeCharacter --
 *	Takes one character. CR is dropped in text and after '=' (so '=' CR
 *	LF is a soft break too), but not between the two digits of an escape;
 *	a refused character leaves the state unchanged.
 */
int
DecodeCharacter(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData)
{
    QpDecoderState *state = static_cast<QpDecoderState *>(control);
    unsigned char c = static_cast<unsigned char>(character);

    switch (state->escapeState) {
    case 0:
	if (c == '\r') {
	    return TCL_OK;
	}
	if (c == '=') {
	    state->escapeState = 1;
	    return TCL_OK;
	}
	if (c == '\t' || c == '\n' || c == ' ' || (c >= '!' && c <= '~')) {
	    return state->writeProc(state->writeClientData, &c, 1, interp);
	}
	return ZovCodecError(interp, "ILLEGAL",
		"expecting character in range [!..~]");
    case 1:
	if (c == '\r') {
	    return TCL_OK;
	}
	if (c == '\n') {
	    state->escapeState = 0;
	    return TCL_OK;
	}
	if (HexValue(c) < 0) {
	    return ZovCodecError(interp, "ILLEGAL",
		    "expecting hexadecimal digit");
	}
	state->escapeValue = static_cast<unsigned char>(HexValue(c));
	state->escapeState = 2;
	return TCL_OK;
    default: {
	if (HexValue(c) < 0) {
	    return ZovCodecError(interp, "ILLEGAL",
		    "expecting hexadecimal digit");
	}
	unsigned char byte = static_cast<unsigned char>(
		state->escapeValue * 16 + HexValue(c));
	state->escapeState = 0;
	state->escapeValue = 0;
	return state->writeProc(state->writeClientData, &byte, 1, interp);
    }
    }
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
    {ZovCreateCodecState<QpEncoderState>, ZovDeleteCodecState, EncodeByte,
	    ZovConvertEach<EncodeByte>, EncoderFlush, EncoderClear, nullptr},
    {ZovCreateCodecState<QpDecoderState>, ZovDeleteCodecState,
	    DecodeCharacter, ZovConvertEach<DecodeCharacter>, DecoderFlush,
	    DecoderClear, nullptr},
    {0, 0},
};

} // namespace

int
ZovInit_QP(Tcl_Interp *interp)
{
    return ZovRegisterConverter(interp, &qpSpec);
}
