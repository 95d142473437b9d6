/* probe_lib.c -- a small shared library for the binding tests: zlib's
 * names but crc32, one name exported only with a leading underscore, and
 * one behind a prefix. The functions only tell themselves apart. */
#define PROBE(name, value) int name(void) { return value; }

PROBE(deflate, 1)
PROBE(deflateEnd, 2)
PROBE(deflateInit2_, 3)
PROBE(deflateReset, 4)
PROBE(inflate, 5)
PROBE(inflateEnd, 6)
PROBE(inflateInit2_, 7)
PROBE(inflateReset, 8)
PROBE(adler32, 9)
PROBE(plainName, 10)
PROBE(_onlyUnderscored, 11)
PROBE(pre_prefixed, 12)
