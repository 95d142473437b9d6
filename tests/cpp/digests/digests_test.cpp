// digests_test.cpp -- the package's own digest cores and descriptors,
// reached directly: exported interfaces, stdio helpers on real files,
// independence from run sizes, and agreement with independent
// implementations on many messages.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../digests/digest.h"

#include <gtest/gtest.h>
#include <mhash.h>
#include <nettle/ripemd160.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Two lowercase digits per byte, high nibble first: 0x0F becomes "0f". Comparing digests in this
// form makes a failed expectation print them readably.
std::string Hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
	s += digits[p[i] >> 4];
	s += digits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes &b) { return Hex(b.data(), b.size()); }

// The seed fixes the contents, since the standard defines mt19937's sequence. The same n and seed
// give the same message on every run, so a failing length can be replayed.
Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b) {
	x = static_cast<unsigned char>(gen());
    }
    return b;
}

// The descriptor behind a registered digest command.
const MD_Desc *DescOf(const char *name)
{
    // Created on the first call and kept, so the descriptor pointers handed out stay usable in
    // later tests.
    static Tcl_Interp *interp = ZovTestInterpWithPackage();
    Zov_Registry *registry = ZovGetRegistry(interp);
    Tcl_HashEntry *h = Tcl_FindHashEntry(registry->table, name);
    // A name with no registered command yields null; the tests that loop over digest names assert
    // on this before using the result.
    if (h == nullptr) {
	return nullptr;
    }
    auto *entry = static_cast<Zov_RegistryEntry *>(Tcl_GetHashValue(h));
    return static_cast<const MD_Desc *>(entry->spec->clientData);
}

// Digest of data fed through the descriptor in runs of `run` bytes; run 0
// means byte by byte through updateProc. Runs cycle through `pattern`
// when it is given.
Bytes DigestInRuns(const MD_Desc *d, const Bytes &data, size_t run,
	const std::vector<size_t> &pattern = {})
{
    // The state is opaque here: contextSize alone says how much room the procedures get, so a
    // descriptor that understates it would have them write past this buffer.
    std::vector<unsigned char> context(d->contextSize);
    Bytes out(d->digestSize);
    d->startProc(context.data());
    // updateBufProc takes a non-const pointer, so it works on a copy and the caller's message
    // stays intact for the next comparison.
    Bytes copy = data;
    size_t pos = 0, k = 0;
    // Empty data skips the loop, and the result is then startProc followed directly by finalProc,
    // the digest of the empty message.
    while (pos < copy.size()) {
	// With 300 bytes and the pattern {1, 0, 200, 3, 0, 64, 500}, pos goes 1, 2, 202, 205, 206,
	// 270, and the 500 is then clipped to the last 30 bytes.
	size_t n = pattern.empty() ? run : pattern[k++ % pattern.size()];
	if (n == 0) {
	    d->updateProc(context.data(), copy[pos]);
	    pos++;
	    continue;
	}
	n = std::min(n, copy.size() - pos);
	d->updateBufProc(context.data(), copy.data() + pos,
		static_cast<int>(n));
	pos += n;
    }
    d->finalProc(context.data(), out.data());
    return out;
}

Bytes Digest(const MD_Desc *d, const Bytes &data)
{
    // Feeds the message as a single run. Run 0 would select the byte-wise path, hence the 1 for
    // empty data.
    return DigestInRuns(d, data, data.size() > 0 ? data.size() : 1);
}

// A temporary file with the given contents; removed with the object.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes &data)
    {
	// mkstemp overwrites the X's in place, so this must be a writable array, and the path can be
	// taken from it only after the call.
	char name[] = "/tmp/zov_digest_XXXXXX";
	int fd = mkstemp(name);
	path = name;
	// The stream takes over the descriptor, so the fclose below releases both.
	FILE *f = fdopen(fd, "wb");
	if (!data.empty()) {
	    fwrite(data.data(), 1, data.size(), f);
	}
	fclose(f);
    }
    // The file goes away with the object, so a test has to open it while its TempFile is still in
    // scope.
    ~TempFile() { remove(path.c_str()); }
};

// ---------------------------------------------------------------------------
// An independent SHA-0, written straight from FIPS PUB 180 with the whole
// message padded in memory and the full 80-word schedule.

uint32_t RefRotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

Bytes RefSha0(const Bytes &msg)
{
    Bytes m = msg;
    // The length field counts the bits of the original message, so it is taken from msg and not
    // from the padded copy.
    uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
    m.push_back(0x80);
    // Stops 8 bytes short of a block end to leave room for the length. A 55-byte message plus 0x80
    // is exactly 56 and stays in one block; a 56-byte one is padded to 120 and takes two.
    while (m.size() % 64 != 56) {
	m.push_back(0);
    }
    for (int i = 7; i >= 0; i--) {
	m.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
	    0xC3D2E1F0};
    for (size_t off = 0; off < m.size(); off += 64) {
	uint32_t w[80];
	for (int t = 0; t < 16; t++) {
	    w[t] = (uint32_t(m[off + 4 * t]) << 24)
		    | (uint32_t(m[off + 4 * t + 1]) << 16)
		    | (uint32_t(m[off + 4 * t + 2]) << 8) | m[off + 4 * t + 3];
	}
	for (int t = 16; t < 80; t++) {
	    // The XOR is not rotated. That is the whole difference between SHA-0 and SHA-1: rotating
	    // this word left by one bit would give SHA-1 digests.
	    w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
	}
	uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
	for (int t = 0; t < 80; t++) {
	    uint32_t f, k;
	    if (t < 20) {
		f = (b & c) | (~b & d);
		k = 0x5A827999;
	    } else if (t < 40) {
		f = b ^ c ^ d;
		k = 0x6ED9EBA1;
	    } else if (t < 60) {
		f = (b & c) | (b & d) | (c & d);
		k = 0x8F1BBCDC;
	    } else {
		f = b ^ c ^ d;
		k = 0xCA62C1D6;
	    }
	    // Computed before the shuffle below because it needs the old a and e. The additions wrap
	    // modulo 2^32, as the algorithm requires.
	    uint32_t temp = RefRotl(a, 5) + f + e + w[t] + k;
	    e = d;
	    d = c;
	    c = RefRotl(b, 30);
	    b = a;
	    a = temp;
	}
	// Adding the block's result to the previous state chains the blocks; the next one starts from
	// these sums.
	h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    Bytes out;
    for (uint32_t v : h) {
	// SHA words go out most significant byte first, unlike those of the RIPEMD digests.
	for (int i = 3; i >= 0; i--) {
	    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
	}
    }
    return out;
}

// ---------------------------------------------------------------------------

// The package's own digests, with the lengths that cross their blocks
// and staging buffers.
const char *const kOwnDigests[] = {"sha", "ripemd160", "ripemd128", "haval",
	"crc"};

TEST(DigestRuns, AnyCutGivesTheSameDigest)
{
    for (const char *name : kOwnDigests) {
	const MD_Desc *d = DescOf(name);
	ASSERT_NE(d, nullptr) << name;
	// The lengths sit on both sides of 56, where padding spills into another 64-byte block, and of
	// the multiples 64, 128 and 256.
	for (size_t len : {0, 1, 55, 56, 63, 64, 65, 127, 128, 255, 256, 257,
		 300, 513, 1000, 4097}) {
	    Bytes data = RandomBytes(len, static_cast<unsigned>(len));
	    Bytes whole = Digest(d, data);
	    // Run 0 goes through updateProc and the others through updateBufProc; runs longer than the
	    // message are clipped to a single one.
	    for (size_t run : {0, 1, 2, 3, 19, 20, 21, 63, 64, 65, 127, 128,
		     129, 255, 256, 257, 1024}) {
		EXPECT_EQ(Hex(DigestInRuns(d, data, run)), Hex(whole))
			<< name << " length " << len << " run " << run;
	    }
	    // Alternates the two update procedures within one message, so each has to pick up a
	    // partial block that the other left behind.
	    EXPECT_EQ(Hex(DigestInRuns(d, data, 0, {1, 0, 200, 3, 0, 64, 500})),
		    Hex(whole)) << name << " mixed runs, length " << len;
	}
    }
}

TEST(Sha, AgreesWithReferenceOnEveryLengthTo300)
{
    const MD_Desc *d = DescOf("sha");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->digestSize, 20);
    // Pins the size of the context, so a change to its layout has to be matched here and in the
    // Descriptors test.
    EXPECT_EQ(d->contextSize, 352);
    for (size_t len = 0; len <= 300; len++) {
	Bytes data = RandomBytes(len, 1000 + static_cast<unsigned>(len));
	EXPECT_EQ(Hex(Digest(d, data)), Hex(RefSha0(data))) << "length " << len;
    }
    // 65536 is a whole number of 64-byte blocks, while 1000003 leaves 3 bytes over.
    for (size_t len : {65536u, 1000003u}) {
	Bytes data = RandomBytes(len, 7);
	EXPECT_EQ(Hex(Digest(d, data)), Hex(RefSha0(data))) << "length " << len;
    }
}

TEST(Sha, CoreInterface)
{
    sha_context ctx;
    sha_init(&ctx);
    const unsigned char abc[] = "abc";
    // The array also holds the terminating zero, so the length is given as 3 to keep it out of the
    // digest.
    sha_update(&ctx, abc, 3);
    sha_final(&ctx);
    EXPECT_EQ(ctx.digest[0], 0x0164b8a9u);
    EXPECT_EQ(ctx.digest[4], 0xf1edf880u);

    testing::internal::CaptureStdout();
    sha_print(&ctx);
    // Pushes out what sha_print left in the stdio buffer before the captured text is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
	    "0164b8a9 14cd2a5e 74c4f7ff 082c4d97 f1edf880\n");
}

TEST(Sha, StreamHashesRealFiles)
{
    for (size_t len : {0u, 1u, 63u, 64u, 8191u, 8192u, 8193u, 100000u}) {
	Bytes data = RandomBytes(len, 99 + static_cast<unsigned>(len));
	TempFile file(data);
	FILE *f = fopen(file.path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	sha_context ctx;
	// The context is passed in uninitialised and its digest is read right afterwards, so
	// sha_stream has to do both the start and the finish itself. Closing the file remains the
	// caller's job.
	sha_stream(&ctx, f);
	fclose(f);
	Bytes expect = RefSha0(data);
	unsigned char got[20];
	for (int i = 0; i < 5; i++) {
	    for (int j = 0; j < 4; j++) {
		// Unpacks the words high byte first, to match the byte order RefSha0 returns: j = 0 shifts
		// by 24, j = 3 by 0.
		got[4 * i + j] = static_cast<unsigned char>(
			ctx.digest[i] >> (24 - 8 * j));
	    }
	}
	EXPECT_EQ(Hex(got, 20), Hex(expect)) << "length " << len;
    }
}

// ---------------------------------------------------------------------------
// The independent implementations.

Bytes OpenSslRipemd160(const Bytes &m)
{
    Bytes out(20);
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), out.data(), &len, EVP_ripemd160(), nullptr);
    return out;
}

Bytes NettleRipemd160(const Bytes &m)
{
    ripemd160_ctx ctx;
    Bytes out(RIPEMD160_DIGEST_SIZE);
    ripemd160_init(&ctx);
    // Nettle takes the length before the data pointer, here and in the digest call.
    ripemd160_update(&ctx, m.size(), m.data());
    ripemd160_digest(&ctx, out.size(), out.data());
    return out;
}

Bytes Mhash(hashid id, const Bytes &m)
{
    MHASH h = mhash_init(id);
    mhash(h, m.data(), static_cast<mutils_word32>(m.size()));
    unsigned char *d = static_cast<unsigned char *>(mhash_end(h));
    // Despite its name, mhash_get_block_size gives the length of the digest. mhash_end returns
    // malloc'ed memory, which is why it is copied and then freed.
    Bytes out(d, d + mhash_get_block_size(id));
    free(d);
    return out;
}

// CRC-24 bit by bit, as the OpenPGP standard's sample code computes it.
Bytes BitwiseCrc24(const Bytes &m)
{
    uint32_t crc = 0xB704CE;
    for (unsigned char c : m) {
	crc ^= static_cast<uint32_t>(c) << 16;
	for (int i = 0; i < 8; i++) {
	    crc <<= 1;
	    if (crc & 0x1000000) {
		// The constant has bit 24 set, so the XOR also clears the bit just shifted out and the
		// register is back within 24 bits after every step.
		crc ^= 0x1864CFB;
	    }
	}
    }
    // High byte first, with no final inversion; an empty message therefore gives the initial
    // value, b704ce.
    return Bytes{static_cast<unsigned char>(crc >> 16),
	    static_cast<unsigned char>(crc >> 8),
	    static_cast<unsigned char>(crc)};
}

// Pairs a registered digest name with an outside implementation; oracle is just the label for
// failure messages. compute is a plain function pointer, so a lambda in the table must not capture
// anything.
struct Oracle {
    const char *digest;
    const char *oracle;
    Bytes (*compute)(const Bytes &);
};

const Oracle kOracles[] = {
    {"sha", "reference SHA-0", RefSha0},
    {"ripemd160", "OpenSSL EVP", OpenSslRipemd160},
    {"ripemd160", "nettle", NettleRipemd160},
    {"ripemd160", "libmhash",
	    [](const Bytes &m) { return Mhash(MHASH_RIPEMD160, m); }},
    {"ripemd128", "libmhash",
	    [](const Bytes &m) { return Mhash(MHASH_RIPEMD128, m); }},
    {"haval", "libmhash HAVAL-256/3",
	    [](const Bytes &m) { return Mhash(MHASH_HAVAL256, m); }},
    {"crc", "bitwise CRC-24", BitwiseCrc24},
};

TEST(Oracles, EveryLengthTo300AndLargeMessages)
{
    for (const Oracle &o : kOracles) {
	const MD_Desc *d = DescOf(o.digest);
	ASSERT_NE(d, nullptr) << o.digest;
	for (size_t len = 0; len <= 300; len++) {
	    Bytes data = RandomBytes(len, 5000 + static_cast<unsigned>(len));
	    EXPECT_EQ(Hex(Digest(d, data)), Hex(o.compute(data)))
		    << o.digest << " vs " << o.oracle << ", length " << len;
	}
	// These are fed in runs of 4096 rather than whole. 65599 bytes, for example, make 16 full runs
	// and a last one of 63.
	for (size_t len : {4096u, 65599u, 1u << 20, 3000017u}) {
	    Bytes data = RandomBytes(len, static_cast<unsigned>(len));
	    EXPECT_EQ(Hex(DigestInRuns(d, data, 4096)), Hex(o.compute(data)))
		    << o.digest << " vs " << o.oracle << ", length " << len;
	}
    }
}

TEST(Descriptors, SizesAndNames)
{
    struct {
	const char *name;
	int context, digest;
    } expect[] = {{"sha", 352, 20}, {"ripemd160", 96, 20},
	    {"ripemd128", 96, 16}, {"haval", 296, 32}, {"crc", 4, 3}};
    for (auto &e : expect) {
	const MD_Desc *d = DescOf(e.name);
	ASSERT_NE(d, nullptr) << e.name;
	EXPECT_STREQ(d->name, e.name);
	EXPECT_EQ(d->contextSize, e.context) << e.name;
	EXPECT_EQ(d->digestSize, e.digest) << e.name;
	EXPECT_NE(d->updateBufProc, nullptr) << e.name;
	EXPECT_EQ(d->checkProc, nullptr) << e.name;
    }
}

// ---------------------------------------------------------------------------
// The exported cores used directly.

TEST(Ripemd, CoreInterfaceOverWholeAndPartialBlocks)
{
    // A tail of 55 bytes still fits its padding and length into one block (55 + 1 + 8 = 64), and
    // one of 56 does not. 119 and 120 repeat that pair after one whole block.
    for (size_t len : {0u, 3u, 55u, 56u, 64u, 119u, 120u, 1000u}) {
	Bytes data = RandomBytes(len, 77 + static_cast<unsigned>(len));
	unsigned int h160[5], h128[4];
	ripemd160_MDinit(h160);
	ripemd128_MDinit(h128);
	size_t whole = len - len % 64;
	for (size_t off = 0; off < whole; off += 64) {
	    unsigned int x[16];
	    for (int k = 0; k < 16; k++) {
		// RIPEMD reads its words little-endian. The top byte is cast to unsigned first because
		// shifting it by 24 as an int could reach the sign bit.
		x[k] = data[off + 4 * k] | (data[off + 4 * k + 1] << 8)
			| (data[off + 4 * k + 2] << 16)
			| (static_cast<unsigned>(data[off + 4 * k + 3]) << 24);
	    }
	    ripemd160_compress(h160, x);
	    ripemd128_compress(h128, x);
	}
	// The pointer is to the unprocessed tail, but the length is that of the whole message: for 120
	// bytes, the last 56 are passed together with 120. The final 0 is the high part of the length.
	ripemd160_MDfinish(h160, data.data() + whole,
		static_cast<unsigned>(len), 0);
	ripemd128_MDfinish(h128, data.data() + whole,
		static_cast<unsigned>(len), 0);
	Bytes got160, got128;
	for (unsigned v : h160) {
	    for (int i = 0; i < 4; i++) {
		got160.push_back(static_cast<unsigned char>(v >> (8 * i)));
	    }
	}
	for (unsigned v : h128) {
	    for (int i = 0; i < 4; i++) {
		got128.push_back(static_cast<unsigned char>(v >> (8 * i)));
	    }
	}
	EXPECT_EQ(Hex(got160), Hex(OpenSslRipemd160(data))) << len;
	EXPECT_EQ(Hex(got128), Hex(Mhash(MHASH_RIPEMD128, data))) << len;
    }
}

TEST(Haval, StringAndStateInterface)
{
    unsigned char out[32];
    haval_string("", out);
    EXPECT_EQ(Hex(out, 32),
	    "4f6938531f0bc8991f62da7bbd6f7de3fad44562b8c6f4ebf146d5b4e46f7c17");
    haval_string("HAVAL", out);
    EXPECT_EQ(Hex(out, 32),
	    "91850c6487c9829e791fc5b58e98e372f3063256bb7d313a93f1f83b426aedcc");

    // haval_hash_block compresses what haval_hash left in the block.
    haval_context a, b;
    // 128 bytes are exactly one HAVAL block, so haval_hash compresses once and the same step can
    // be reproduced by hand on b.
    Bytes data = RandomBytes(128, 3);
    haval_start(&a);
    haval_hash(&a, data.data(), 128);
    haval_start(&b);
    memcpy(b.block, data.data(), 128);
    haval_hash_block(&b);
    EXPECT_EQ(0, memcmp(a.fingerprint, b.fingerprint, sizeof(a.fingerprint)));

    // haval_end clears the state it finished.
    haval_end(&a, out);
    haval_context zero;
    memset(&zero, 0, sizeof(zero));
    // Compares the raw bytes of the struct, so the clearing must cover all of it, including any
    // padding between fields.
    EXPECT_EQ(0, memcmp(&a, &zero, sizeof(a)));
}

TEST(Haval, FileOfEveryKind)
{
    unsigned char out[32];
    // 0xAA prints as "aa", so an untouched buffer reads as 64 letters a, and practically any write
    // by the failing call would show.
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(haval_file("/nonexistent/zov/no-such-file", out), 1);
    EXPECT_EQ(Hex(out, 32), std::string(64, 'a')) << "nothing written";

    // HAVAL ends its last 128-byte block with 10 bytes of parameters and length. A tail of 117
    // bytes leaves room for the one padding byte before them, while 118 forces another block.
    for (size_t len : {0u, 1u, 117u, 118u, 1023u, 1024u, 1025u, 70000u}) {
	Bytes data = RandomBytes(len, 11 + static_cast<unsigned>(len));
	TempFile file(data);
	EXPECT_EQ(haval_file(file.path.c_str(), out), 0);
	EXPECT_EQ(Hex(out, 32), Hex(Mhash(MHASH_HAVAL256, data))) << len;
    }
}

TEST(Sha, StreamOfAnEmptyFilePrinted)
{
    TempFile file(Bytes{});
    FILE *f = fopen(file.path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    sha_context ctx;
    sha_stream(&ctx, f);
    fclose(f);
    testing::internal::CaptureStdout();
    sha_print(&ctx);
    fflush(stdout);
    Bytes empty = RefSha0(Bytes{});
    std::string hex = Hex(empty);
    std::string expect;
    for (int i = 0; i < 5; i++) {
	// The 40 digits are cut into five words of 8, separated by spaces and closed by a newline,
	// which is the layout sha_print writes.
	expect += hex.substr(8 * i, 8) + (i < 4 ? " " : "\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
}

// ---------------------------------------------------------------------------
// The engine's codecs driven directly: the hold-back window of absorb
// reading with every mix of single bytes (convertProc) and runs
// (convertBufProc), for a descriptor with a run procedure and for one
// without (byte-wise path).

int CollectSink(ClientData cd, unsigned char *bytes, int count, Tcl_Interp *)
{
    // Appends by count, so zero bytes in the decoded data are kept.
    static_cast<std::string *>(cd)->append(reinterpret_cast<char *>(bytes),
	    static_cast<size_t>(count));
    return TCL_OK;
}

// sha's procedures without the run procedure.
MD_Desc ByteWiseSha()
{
    // A copy by value, so dropping the run procedure leaves the registered sha descriptor as it
    // was.
    MD_Desc d = *DescOf("sha");
    d.name = "sha_bytewise";
    d.updateBufProc = nullptr;
    return d;
}

struct AbsorbOutcome {
    std::string data;
    std::string flag;	// "unset" when the flag variable was not set
    int flushStatus;
};

// Reads `stream` through an absorb decoder fed as `pattern` says: 0 is one
// byte through convertProc, n > 0 a run of n bytes through convertBufProc.
AbsorbOutcome AbsorbRead(const MD_Desc *desc, const Bytes &stream,
	const std::vector<size_t> &pattern)
{
    static Tcl_Interp *interp = ZovTestInterpWithPackage();
    ClientData cd = const_cast<MD_Desc *>(desc);
    Zov_OptionProcs *options = ZovMDOptions();
    ClientData block = options->makeProc(cd);
    Tcl_Obj *absorb = Tcl_NewStringObj("absorb", -1);
    Tcl_Obj *flag = Tcl_NewStringObj("absorbFlag", -1);
    // New Tcl objects start with a count of zero. Holding a reference keeps them alive through
    // setValueProc, whatever it does with their counts.
    Tcl_IncrRefCount(absorb);
    Tcl_IncrRefCount(flag);
    options->setValueProc(block, interp, "-mode", absorb, cd);
    options->setValueProc(block, interp, "-matchflag", flag, cd);
    Tcl_DecrRefCount(absorb);
    Tcl_DecrRefCount(flag);
    static_cast<Zov_DigestSettings *>(block)->behaviour = kDigestAttached;
    // The interpreter is shared between calls, so a leftover "ok" or "failed" would otherwise pass
    // for this read's verdict. The variable may not exist yet, and the error result is ignored.
    Tcl_UnsetVar(interp, "absorbFlag", TCL_GLOBAL_ONLY);

    Zov_RegistryEntry *entry = static_cast<Zov_RegistryEntry *>(
	    Tcl_GetHashValue(Tcl_FindHashEntry(ZovGetRegistry(interp)->table,
		    "sha")));
    // The decoder procedures come from sha's entry for both descriptors; cd, passed along on each
    // call, tells them which digest to use.
    const Zov_CodecProcs &dec = entry->spec->decoder;
    AbsorbOutcome out;
    ClientData control = dec.createProc(&out.data, CollectSink, block,
	    interp, cd);
    // The settings are released before any data flows, so the decoder must have taken all it needs
    // from them in createProc.
    options->freeProc(block, cd);
    Bytes copy = stream;
    size_t pos = 0, k = 0;
    while (pos < copy.size()) {
	// The pattern must not be empty, or the modulo divides by zero. With {7, 0, 0, 30}, a 40-byte
	// stream arrives as 7, 1, 1, 30 and a final 1.
	size_t n = pattern[k++ % pattern.size()];
	if (n == 0) {
	    dec.convertProc(control, copy[pos++], nullptr, cd);
	    continue;
	}
	n = std::min(n, copy.size() - pos);
	dec.convertBufProc(control, copy.data() + pos, static_cast<int>(n),
		nullptr, cd);
	pos += n;
    }
    out.flushStatus = dec.flushProc(control, nullptr, cd);
    dec.deleteProc(control, cd);
    const char *v = Tcl_GetVar(interp, "absorbFlag", TCL_GLOBAL_ONLY);
    // Copied into a string because the value belongs to the interpreter and the next call unsets
    // the variable.
    out.flag = v != nullptr ? v : "unset";
    return out;
}

TEST(Absorb, WindowIsIndependentOfHowBytesArrive)
{
    static const MD_Desc byteWise = ByteWiseSha();
    const MD_Desc *descs[] = {DescOf("sha"), &byteWise};
    // The sizes cluster around 20, sha's digest length and thus the number of bytes held back,
    // where a run just fills, misses or overshoots the window.
    const std::vector<std::vector<size_t>> patterns = {{0}, {1}, {2}, {19},
	    {20}, {21}, {64}, {0, 5}, {7, 0, 0, 30}, {0, 19, 0, 21},
	    {40, 0, 1}, {1000}};
    for (const MD_Desc *d : descs) {
	for (size_t len : {0u, 1u, 19u, 20u, 21u, 40u, 41u, 257u}) {
	    Bytes data = RandomBytes(len, 300 + static_cast<unsigned>(len));
	    Bytes stream = data;
	    Bytes digest = Digest(DescOf("sha"), data);
	    stream.insert(stream.end(), digest.begin(), digest.end());
	    Bytes tampered = stream;
	    // For length 0 this changes the first byte of the digest; for the other lengths it hits
	    // the data, such as byte 128 of 257.
	    tampered[len / 2] ^= 0x40;
	    std::string expect(data.begin(), data.end());
	    for (const auto &p : patterns) {
		AbsorbOutcome good = AbsorbRead(d, stream, p);
		EXPECT_EQ(good.data, expect) << d->name << " " << len;
		EXPECT_EQ(good.flag, "ok") << d->name << " " << len;
		AbsorbOutcome bad = AbsorbRead(d, tampered, p);
		// Tampered data is still delivered in full, because bytes leave the window before the
		// digest can be checked. The flag carries the verdict.
		EXPECT_EQ(bad.data.size(), len) << d->name << " " << len;
		EXPECT_EQ(bad.flag, "failed") << d->name << " " << len;
	    }
	}
	// Shorter than the digest: nothing delivered, the flag left unset;
	// reading an attached channel, that is no read error.
	for (size_t len : {0u, 1u, 19u}) {
	    AbsorbOutcome shortRead = AbsorbRead(d, RandomBytes(len, 1), {0, 3});
	    EXPECT_EQ(shortRead.data, "") << d->name << " " << len;
	    EXPECT_EQ(shortRead.flag, "unset") << d->name << " " << len;
	    EXPECT_EQ(shortRead.flushStatus, TCL_OK) << d->name << " " << len;
	}
    }
}

TEST(Registration, DigestThroughStubTableAndDuplicates)
{
    // An interpreter of its own, deleted at the end, so the extra command does not reach the one
    // DescOf uses.
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    // Static because registration keeps the descriptor's address as client data, so it has to
    // outlive the interpreter.
    static const MD_Desc byteWise = ByteWiseSha();
    EXPECT_EQ(zovStubs.zov_RegisterMessageDigest, &Zov_RegisterMessageDigest);
    EXPECT_EQ(zovStubs.zov_RegisterMessageDigest(interp, &byteWise), TCL_OK);
    EXPECT_EQ(ZovTestEval(interp, "binary encode hex [sha_bytewise abc]"),
	    "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
    // Clears the hex string left by the evaluation, so the empty result checked below can be put
    // down to the failed registration itself.
    Tcl_ResetResult(interp);
    EXPECT_EQ(Zov_RegisterMessageDigest(interp, &byteWise), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "");
    EXPECT_EQ(Zov_RegisterMessageDigest(interp, DescOf("sha")), TCL_ERROR);
    Tcl_DeleteInterp(interp);
}

} // namespace
