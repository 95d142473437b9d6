/*
 * blocks.h --
 *
 *	Small helpers shared by the package's own digest algorithms: word
 *	loads and stores in both byte orders, rotations, and the staging of
 *	arbitrary runs into whole blocks. Private to digests/.
 */

#ifndef ZOV_DIGEST_BLOCKS_H
#define ZOV_DIGEST_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zov_blocks {

/* A 32-bit word stored most (Big) or least significant byte first. */
template <bool Big>
inline uint32_t
Load32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    if ((__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) != Big) {
	v = __builtin_bswap32(v);
    }
    return v;
}

template <bool Big>
inline void
Store32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
	p[i] = static_cast<unsigned char>(v >> (Big ? 24 - 8 * i : 8 * i));
    }
}

constexpr auto LoadLE32 = Load32<false>;
constexpr auto LoadBE32 = Load32<true>;
constexpr auto StoreLE32 = Store32<false>;
constexpr auto StoreBE32 = Store32<true>;

constexpr uint32_t
Rotl(uint32_t x, unsigned n)
{
    return (x << n) | (x >> ((32 - n) & 31));
}

constexpr uint32_t
Rotr(uint32_t x, unsigned n)
{
    return (x >> n) | (x << ((32 - n) & 31));
}

/*
 * StageRun --
 *	Adds a run to a staging buffer of `Size` bytes holding *fill bytes.
 *	Every whole block's worth is handed to consume(pointer, count), with
 *	count a multiple of Size: first the topped-up buffer, then the run's
 *	whole blocks straight from the input. The remainder (less than Size
 *	bytes) is left in the buffer. The bytes reach consume in order.
 */
template <size_t Size, typename Fill, typename Consume>
inline void
StageRun(unsigned char *buffer, Fill *fill, const unsigned char *bytes,
	size_t length, Consume consume)
{
    size_t have = *fill;

    if (have + length < Size) {
	memcpy(buffer + have, bytes, length);
	*fill = static_cast<Fill>(have + length);
	return;
    }
    if (have > 0) {
	size_t top = Size - have;
	memcpy(buffer + have, bytes, top);
	consume(static_cast<const unsigned char *>(buffer), Size);
	bytes += top;
	length -= top;
    }
    size_t whole = length - length % Size;
    if (whole > 0) {
	consume(bytes, whole);
    }
    memcpy(buffer, bytes + whole, length - whole);
    *fill = static_cast<Fill>(length - whole);
}

} // namespace zov_blocks

#endif
