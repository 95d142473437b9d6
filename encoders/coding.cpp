/*
 * coding.cpp --
 *
 *	Byte-level helpers exported for the package's encoders and digests
 *	and for other extensions. All are stateless and allocate nothing.
 */

#include "zovInt.h"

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
