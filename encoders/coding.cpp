/*
 * coding.cpp --
 *
 *	Byte-level helpers exported for the package's encoders and digests
 *	and for other extensions. All are stateless and allocate nothing.
 */

#include "zovInt.h"

/*
 * ZovCodecError --
 *	Reports malformed input the way every decoder does: replaces the
 *	interpreter result by the message and sets the error code
 *	{ZOV DATA kind}. Without an interpreter it only returns TCL_ERROR.
 */
int
ZovCodecError(Tcl_Interp *interp, const char *kind, const char *message)
{
    if (interp != nullptr) {
	Tcl_ResetResult(interp);
    }
    return ZovError(interp, {"DATA", kind}, {message});
}

void
Zov_XorBuffer(unsigned char *buffer, unsigned char *data, int length)
{
    for (int i = 0; i < length; i++) {
	buffer[i] ^= data[i];
    }
}

/*
 * Zov_ShiftRegister --
 *	Shifts `shift` new bytes into a register of `regLength` bytes from
 *	the right. The caller guarantees 1 <= shift <= regLength.
 */
void
Zov_ShiftRegister(unsigned char *buffer, unsigned char *in, int shift,
	int regLength)
{
    if (shift != regLength) {
	for (int i = 0; i < regLength - shift; i++) {
	    buffer[i] = buffer[i + shift];
	}
    }
    for (int i = 0; i < shift; i++) {
	buffer[regLength - shift + i] = in[i];
    }
}

/* Exchanges the bytes of every whole 2-byte unit. */
void
Zov_FlipRegisterShort(unsigned char *buffer, int length)
{
    for (int i = 0; i + 1 < length; i += 2) {
	unsigned char t = buffer[i];
	buffer[i] = buffer[i + 1];
	buffer[i + 1] = t;
    }
}

/* Reverses every whole 4-byte unit: big- to little-endian and back. */
void
Zov_FlipRegisterLong(unsigned char *buffer, int length)
{
    for (int i = 0; i + 3 < length; i += 4) {
	unsigned char t = buffer[i];
	buffer[i] = buffer[i + 3];
	buffer[i + 3] = t;
	t = buffer[i + 1];
	buffer[i + 1] = buffer[i + 2];
	buffer[i + 2] = t;
    }
}

/*
 * ZovSplit3to4 --
 *	Splits 1..3 input bytes into four 6-bit values, most significant bits
 *	first. Positions beyond the input become the padding mark 64. Any
 *	other length is a caller's bug and ends the process before anything
 *	is read or written.
 */
void
ZovSplit3to4(const unsigned char *in, unsigned char *out, int length)
{
    if (length < 1 || length > 3) {
	Tcl_Panic("illegal length given to ZovSplit3to4");
    }
    unsigned b0 = in[0];
    unsigned b1 = length > 1 ? in[1] : 0;
    unsigned b2 = length > 2 ? in[2] : 0;

    out[0] = static_cast<unsigned char>(b0 >> 2);
    out[1] = static_cast<unsigned char>(((b0 & 3) << 4) | (b1 >> 4));
    out[2] = static_cast<unsigned char>(((b1 & 15) << 2) | (b2 >> 6));
    out[3] = static_cast<unsigned char>(b2 & 63);
    if (length < 3) {
	out[3] = 64;
    }
    if (length < 2) {
	out[2] = 64;
    }
}

/*
 * ZovMerge4to3 --
 *	Joins four 6-bit values into three bytes; padding positions must hold
 *	0 (as ZovReverseEncoding leaves them) and merge as zero bits.
 */
void
ZovMerge4to3(const unsigned char *in, unsigned char *out)
{
    out[0] = static_cast<unsigned char>((in[0] << 2) | ((in[1] >> 4) & 3));
    out[1] = static_cast<unsigned char>((in[1] << 4) | ((in[2] >> 2) & 15));
    out[2] = static_cast<unsigned char>((in[2] << 6) | (in[3] & 63));
}

/* Maps every value of the buffer through the alphabet, in place. */
void
ZovApplyEncoding(unsigned char *buffer, int length, const char *alphabet)
{
    for (int i = 0; i < length; i++) {
	buffer[i] = static_cast<unsigned char>(alphabet[buffer[i]]);
    }
}

/*
 * ZovReverseEncoding --
 *	Turns a group of 1..4 characters back into 6-bit values, in place.
 *	Missing characters of a short group and a trailing run of padding
 *	characters count as padding and become 0.
 *
 * Results:
 *	0, with the number of padding positions (0..2) in *padCount and the
 *	values in the buffer; 1 when the group has more than two padding
 *	positions or a character the reverse table marks invalid (high bit
 *	set). On failure the buffer may be partly converted and *padCount is
 *	not stored. Another length is a caller's bug and ends the process.
 */
int
ZovReverseEncoding(unsigned char *buffer, int length,
	const unsigned char *reverse, int padChar, int *padCount)
{
    if (length < 1 || length > 4) {
	Tcl_Panic("illegal length given to ZovReverseEncoding");
    }
    int count = 4 - length;
    int end = length;

    while (end > 0 && buffer[end - 1] == padChar) {
	buffer[--end] = 0;
	count++;
    }
    if (count > 2) {
	return 1;
    }
    *padCount = count;
    for (int i = 0; i < end; i++) {
	unsigned char value = reverse[buffer[i]];
	if (value & 0x80) {
	    return 1;
	}
	buffer[i] = value;
    }
    return 0;
}

namespace {

/*
 * Debugging dumps for other extensions. The suffix selector adds three
 * blanks (1), a line feed (2) or nothing (any other value).
 */
void
DumpSuffix(FILE *stream, int suffix)
{
    constexpr int kSuffixBlanks = 1;
    constexpr int kSuffixLineFeed = 2;

    if (suffix == kSuffixBlanks) {
	fprintf(stream, "   ");
    } else if (suffix == kSuffixLineFeed) {
	fprintf(stream, "\n");
    }
}

} // namespace

/* Prints the bytes as two lower-case hex digits each, without separators. */
void
ZovDumpHex(FILE *stream, const unsigned char *bytes, int length, int suffix)
{
    for (int i = 0; i < length; i++) {
	fprintf(stream, "%02x", bytes[i]);
    }
    DumpSuffix(stream, suffix);
}

/* Prints length / 2 16-bit values (length counts bytes) as "%06d ". */
void
ZovDumpShort(FILE *stream, const unsigned short *values, int length,
	int suffix)
{
    for (int i = 0; i < length / 2; i++) {
	fprintf(stream, "%06d ", values[i]);
    }
    DumpSuffix(stream, suffix);
}
