// digests_test.cpp -- the package's own digest cores and descriptors,
// reached directly: exported interfaces, stdio helpers on real files,
// independence from run sizes, and agreement with independent
// implementations on many messages.
#include "tcl_env.h"
#include "zovInt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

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
    static Tcl_Interp *interp = ZovTestInterpWithPackage();
    Zov_Registry *registry = ZovGetRegistry(interp);
    Tcl_HashEntry *h = Tcl_FindHashEntry(registry->table, name);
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
    std::vector<unsigned char> context(d->contextSize);
    Bytes out(d->digestSize);
    d->startProc(context.data());
    Bytes copy = data;
    size_t pos = 0, k = 0;
    while (pos < copy.size()) {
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
    return DigestInRuns(d, data, data.size() > 0 ? data.size() : 1);
}

// A temporary file with the given contents; removed with the object.
struct TempFile {
    std::string path;
    explicit TempFile(const Bytes &data)
    {
	char name[] = "/tmp/zov_digest_XXXXXX";
	int fd = mkstemp(name);
	path = name;
	FILE *f = fdopen(fd, "wb");
	fwrite(data.data(), 1, data.size(), f);
	fclose(f);
    }
    ~TempFile() { remove(path.c_str()); }
};

// ---------------------------------------------------------------------------
// An independent SHA-0, written straight from FIPS PUB 180 with the whole
// message padded in memory and the full 80-word schedule.

uint32_t RefRotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

Bytes RefSha0(const Bytes &msg)
{
    Bytes m = msg;
    uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
    m.push_back(0x80);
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
	    uint32_t temp = RefRotl(a, 5) + f + e + w[t] + k;
	    e = d;
	    d = c;
	    c = RefRotl(b, 30);
	    b = a;
	    a = temp;
	}
	h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    Bytes out;
    for (uint32_t v : h) {
	for (int i = 3; i >= 0; i--) {
	    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
	}
    }
    return out;
}

// ---------------------------------------------------------------------------

// The package's own digests, with the lengths that cross their blocks
// and staging buffers.
const char *const kOwnDigests[] = {"sha"};

TEST(DigestRuns, AnyCutGivesTheSameDigest)
{
    for (const char *name : kOwnDigests) {
	const MD_Desc *d = DescOf(name);
	ASSERT_NE(d, nullptr) << name;
	for (size_t len : {0, 1, 55, 56, 63, 64, 65, 127, 128, 255, 256, 257,
		 300, 513, 1000, 4097}) {
	    Bytes data = RandomBytes(len, static_cast<unsigned>(len));
	    Bytes whole = Digest(d, data);
	    for (size_t run : {0, 1, 2, 3, 19, 20, 21, 63, 64, 65, 127, 128,
		     129, 255, 256, 257, 1024}) {
		EXPECT_EQ(Hex(DigestInRuns(d, data, run)), Hex(whole))
			<< name << " length " << len << " run " << run;
	    }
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
    EXPECT_EQ(d->contextSize, 352);
    for (size_t len = 0; len <= 300; len++) {
	Bytes data = RandomBytes(len, 1000 + static_cast<unsigned>(len));
	EXPECT_EQ(Hex(Digest(d, data)), Hex(RefSha0(data))) << "length " << len;
    }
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
    sha_update(&ctx, abc, 3);
    sha_final(&ctx);
    EXPECT_EQ(ctx.digest[0], 0x0164b8a9u);
    EXPECT_EQ(ctx.digest[4], 0xf1edf880u);

    testing::internal::CaptureStdout();
    sha_print(&ctx);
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
	sha_stream(&ctx, f);
	fclose(f);
	Bytes expect = RefSha0(data);
	unsigned char got[20];
	for (int i = 0; i < 5; i++) {
	    for (int j = 0; j < 4; j++) {
		got[4 * i + j] = static_cast<unsigned char>(
			ctx.digest[i] >> (24 - 8 * j));
	    }
	}
	EXPECT_EQ(Hex(got, 20), Hex(expect)) << "length " << len;
    }
}

} // namespace
