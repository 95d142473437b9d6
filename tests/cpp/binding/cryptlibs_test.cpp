// cryptlibs_test.cpp -- the adapter library checked against independent
// implementations (libmd's MD2, MD5 and SHA-1, nettle's SHA-2 and SHA-3,
// libxcrypt's crypt_rn), the records it works on and the release of
// libcrypto's state, the package's md2f / sha1f / md5f / cryptof tables
// as the loaders fill them, the descriptors' context sizes, and crypt
// called from many threads at once.
#include "tcl_env.h"
#include "zovInt.h"
#include "../../../binding/binding.h"
#include "zovcrypto.h"

#include <crypt.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nettle/nettle-meta.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A failure is recorded but does not end the test, so callers may get null back. RTLD_NOW resolves
// the library's functions at once: a missing dependency shows here, not at a later call. Each
// successful open adds a reference that a dlclose must drop.
void *
Open(const char *file)
{
    void *handle = dlopen(file, RTLD_NOW);
    EXPECT_NE(handle, nullptr) << dlerror();
    return handle;
}

void *
Symbol(void *handle, const char *name)
{
    // A null handle must not reach dlsym: glibc reads it as RTLD_DEFAULT and would search the
    // whole process, where the libcrypto linked into this test could answer in place of the
    // library under test.
    void *address = handle != nullptr ? dlsym(handle, name) : nullptr;
    EXPECT_NE(address, nullptr) << name;
    return address;
}

// The full path of a system library, found by the system's own search.
std::string
PathOf(const char *library, const char *symbol)
{
    Dl_info info;
    void *handle = Open(library);
    EXPECT_NE(dladdr(Symbol(handle, symbol), &info), 0);
    // Copied before dlclose, because dli_fname points into the loader's own record of the library.
    std::string path = info.dli_fname;
    dlclose(handle);
    return path;
}

// Lower-case hex, high half of each byte first: 0xA5 gives digits[10] and digits[5], "a5". The
// case matters, since digests are compared as strings with libmd's output.
std::string
Hex(const unsigned char *bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; i++) {
	text += digits[bytes[i] >> 4];
	text += digits[bytes[i] & 15];
    }
    return text;
}

// One algorithm as the adapter serves it, through the names the package
// binds, and as libmd computes it in one call.
struct Algorithm {
    // Doubles as the prefix of the function names (_Init, _Update, _Final), except for "MD5",
    // which Hash compares by name and sends through the md5_* functions.
    const char *name;
    size_t contextSize;
    size_t digestSize;
    const char *libmdData;	// libmd's one-call function, hex output
};

const Algorithm kAlgorithms[] = {
    {"MD2", sizeof(ZovCrypto_MD2Context), ZOVCRYPTO_MD2_DIGEST, "MD2Data"},
    {"MD5", sizeof(ZovCrypto_MD5Context), ZOVCRYPTO_MD5_DIGEST, "MD5Data"},
    {"SHA1", sizeof(ZovCrypto_SHA1Context), ZOVCRYPTO_SHA1_DIGEST,
	    "SHA1Data"},
};

using LibmdData = char *(const unsigned char *, size_t, char *);

struct Adapter : ::testing::Test {
    void *adapter = Open(ZOV_ADAPTER_LIB);
    void *libmd = Open("libmd.so.0");

    ~Adapter() override
    {
	// Open may have returned null, which dlclose must not be given.
	if (adapter != nullptr) dlclose(adapter);
	if (libmd != nullptr) dlclose(libmd);
    }

    // Hashes `data` through the adapter's functions for `algo`, fed in
    // runs of the given sizes (cycled), into a context followed by guard
    // bytes; returns the hex digest and reports writes past the record.
    std::string Hash(const Algorithm &algo, const std::string &data,
	    const std::vector<size_t> &runs)
    {
	constexpr size_t kGuard = 64;
	// The 0xA5 fill serves twice: behind the record it shows stray writes, and inside it proves
	// that the init functions set up everything themselves and do not rely on zeroed memory.
	std::vector<unsigned char> context(algo.contextSize + kGuard, 0xA5);
	// 64 bytes hold the longest digest in either table, that of SHA512, SHA3_512 and BLAKE2B512.
	unsigned char digest[64];
	void *ctx = context.data();
	size_t done = 0, run = 0;

	// The MD5 functions differ in argument order as well as in name: data, count, context here,
	// but context, data, count for the others; the finishing calls are swapped in the same way.
	if (strcmp(algo.name, "MD5") == 0) {
	    reinterpret_cast<Zov_MD5InitProc *>(
		    Symbol(adapter, "md5_init_ctx"))(ctx);
	    auto process = reinterpret_cast<Zov_MD5ProcessProc *>(
		    Symbol(adapter, "md5_process_bytes"));
	    while (done < data.size()) {
		// The last run is cut to what is left. With runs {3, 61, 7} and 65 bytes the calls get 3,
		// 61 and 1. Empty data makes no call at all, so init and finish alone must give the
		// digest.
		size_t n = std::min(runs[run++ % runs.size()], data.size() - done);
		process(data.data() + done, n, ctx);
		done += n;
	    }
	    // md5_finish_ctx must also return the digest pointer it was given.
	    EXPECT_EQ(reinterpret_cast<Zov_MD5FinishProc *>(
		    Symbol(adapter, "md5_finish_ctx"))(ctx, digest), digest);
	} else {
	    std::string prefix = algo.name;
	    reinterpret_cast<Zov_HashInitProc *>(
		    Symbol(adapter, (prefix + "_Init").c_str()))(ctx);
	    auto update = reinterpret_cast<Zov_HashUpdateProc *>(
		    Symbol(adapter, (prefix + "_Update").c_str()));
	    while (done < data.size()) {
		size_t n = std::min(runs[run++ % runs.size()], data.size() - done);
		update(ctx, data.data() + done, n);
		done += n;
	    }
	    reinterpret_cast<Zov_HashFinalProc *>(
		    Symbol(adapter, (prefix + "_Final").c_str()))(digest, ctx);
	}
	// Checked after the finishing call, so one pass covers writes by init, update and finish
	// alike.
	for (size_t i = algo.contextSize; i < context.size(); i++) {
	    EXPECT_EQ(context[i], 0xA5) << algo.name << " wrote past its record";
	}
	return Hex(digest, algo.digestSize);
    }

    std::string Libmd(const Algorithm &algo, const std::string &data)
    {
	// Room for the longest text asked for here, SHA-1's 40 digits and the closing null byte.
	char hex[64];
	reinterpret_cast<LibmdData *>(Symbol(libmd, algo.libmdData))(
		reinterpret_cast<const unsigned char *>(data.data()),
		data.size(), hex);
	return hex;
    }
};

TEST_F(Adapter, DigestsAgreeWithLibmdWhateverTheRuns)
{
    // A fixed seed makes every run hash the same bytes, so a failure can be repeated.
    std::mt19937 random(1319);
    // Byte by byte; runs whose first two add up to 64 and so end exactly on a block before the
    // third breaks the alignment; whole 64-byte blocks; and runs that span many blocks in one
    // call.
    std::vector<std::vector<size_t>> splits = {{1}, {3, 61, 7}, {64}, {1000}};
    for (const Algorithm &algo : kAlgorithms) {
	// Lengths on both sides of the block sizes, 16 for MD2 and 64 for the others. 55 and 56
	// straddle the padding limit: 55 bytes, the 0x80 byte and the 8-byte length fill one block
	// exactly, while 56 need a second.
	for (size_t len : {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 127, 128,
		129, 1000, 4099}) {
	    std::string data(len, '\0');
	    for (char &c : data) c = static_cast<char>(random());
	    std::string expected = Libmd(algo, data);
	    for (const auto &runs : splits) {
		EXPECT_EQ(Hash(algo, data, runs), expected)
			<< algo.name << " of " << len << " bytes";
	    }
	}
    }
}

// The newer digests as the adapter's names serve them, against nettle's
// SHA-2 and SHA-3 and against libcrypto's one-call digest for BLAKE2,
// whose only other implementation here is Python's (the script tests
// compare with it).
struct NewAlgorithm {
    Algorithm names;		// prefix of the names, record, digest size
    // Exactly one of nettle and evpName is set in each row; Oracle chooses by this one.
    const nettle_hash *nettle;	// or NULL: libcrypto's one-call digest
    const char *evpName;
};

// SHA224 works on SHA256's record and SHA384 on SHA512's, so only the digest size tells them
// apart. libmdData stays null throughout, as these rows go to Oracle and not to Libmd.
const NewAlgorithm kNewAlgorithms[] = {
    {{"SHA224", sizeof(ZovCrypto_SHA256Context), 28, nullptr}, &nettle_sha224, nullptr},
    {{"SHA256", sizeof(ZovCrypto_SHA256Context), 32, nullptr}, &nettle_sha256, nullptr},
    {{"SHA384", sizeof(ZovCrypto_SHA512Context), 48, nullptr}, &nettle_sha384, nullptr},
    {{"SHA512", sizeof(ZovCrypto_SHA512Context), 64, nullptr}, &nettle_sha512, nullptr},
    {{"SHA3_224", sizeof(ZovCrypto_EVPContext), 28, nullptr}, &nettle_sha3_224, nullptr},
    {{"SHA3_256", sizeof(ZovCrypto_EVPContext), 32, nullptr}, &nettle_sha3_256, nullptr},
    {{"SHA3_384", sizeof(ZovCrypto_EVPContext), 48, nullptr}, &nettle_sha3_384, nullptr},
    {{"SHA3_512", sizeof(ZovCrypto_EVPContext), 64, nullptr}, &nettle_sha3_512, nullptr},
    {{"BLAKE2B512", sizeof(ZovCrypto_EVPContext), 64, nullptr}, nullptr, "BLAKE2B-512"},
    {{"BLAKE2S256", sizeof(ZovCrypto_EVPContext), 32, nullptr}, nullptr, "BLAKE2S-256"},
};

std::string
Oracle(const NewAlgorithm &algo, const std::string &data)
{
    unsigned char digest[64];
    if (algo.nettle != nullptr) {
	// nettle describes each hash at run time, so the context is allocated by the size it reports.
	std::vector<unsigned char> context(algo.nettle->context_size);
	algo.nettle->init(context.data());
	// nettle takes the length before the data, unlike the adapter's update functions.
	algo.nettle->update(context.data(), data.size(),
		reinterpret_cast<const uint8_t *>(data.data()));
	algo.nettle->digest(context.data(), algo.nettle->digest_size, digest);
    } else {
	size_t length = 0;
	// The null arguments select libcrypto's default library context and no property query; 1 means
	// success.
	EXPECT_EQ(EVP_Q_digest(nullptr, algo.evpName, nullptr, data.data(),
		data.size(), digest, &length), 1);
    }
    return Hex(digest, algo.names.digestSize);
}

TEST_F(Adapter, NewerDigestsAgreeWithOraclesWhateverTheRuns)
{
    std::mt19937 random(7693);
    std::vector<std::vector<size_t>> splits = {{1}, {3, 61, 7}, {64}, {1000}};
    for (const NewAlgorithm &algo : kNewAlgorithms) {
	// Lengths around each block size: 64 for SHA-256 and BLAKE2s, 128 for SHA-512 and BLAKE2b, and
	// for SHA-3 200 minus twice the digest size, which gives 144, 136, 104 and 72 for digests of
	// 28, 32, 48 and 64 bytes.
	for (size_t len : {0, 1, 63, 64, 65, 71, 72, 73, 103, 104, 105, 127,
		128, 129, 135, 136, 137, 143, 144, 145, 1000, 4099}) {
	    std::string data(len, '\0');
	    for (char &c : data) c = static_cast<char>(random());
	    std::string expected = Oracle(algo, data);
	    for (const auto &runs : splits) {
		EXPECT_EQ(Hash(algo.names, data, runs), expected)
			<< algo.names.name << " of " << len << " bytes";
	    }
	}
    }
}

TEST_F(Adapter, EvpContextsAreReleasedByFinalOrDiscard)
{
    // A started context holds libcrypto's state, which Final and Discard
    // release (the sanitizer run reports any left); Discard of a released
    // or never started record does nothing.
    auto discard = reinterpret_cast<void (*)(ZovCrypto_EVPContext *)>(
	    Symbol(adapter, "ZovCrypto_Discard"));
    for (const char *name : {"SHA3_256", "BLAKE2B512"}) {
	std::string prefix = name;
	auto init = reinterpret_cast<int (*)(ZovCrypto_EVPContext *)>(
		Symbol(adapter, (prefix + "_Init").c_str()));
	auto final = reinterpret_cast<int (*)(unsigned char *,
		ZovCrypto_EVPContext *)>(Symbol(adapter,
		(prefix + "_Final").c_str()));
	// Discard looks at the state pointer, so a record that was never started has to hold null
	// before it is handed over.
	ZovCrypto_EVPContext context{nullptr};
	discard(&context);
	ASSERT_EQ(init(&context), 1);
	EXPECT_NE(context.state, nullptr);
	discard(&context);
	EXPECT_EQ(context.state, nullptr);
	discard(&context);
	// Discard leaves the record reusable: the same one starts again and this time ends through
	// Final.
	ASSERT_EQ(init(&context), 1);
	unsigned char digest[64];
	EXPECT_EQ(final(digest, &context), 1);
	EXPECT_EQ(context.state, nullptr);
	// Final has cleared the state, so a second call has nothing to finish and must report 0.
	EXPECT_EQ(final(digest, &context), 0) << "finished twice";
    }
}

TEST_F(Adapter, Sha2IsLibcryptoItself)
{
    void *libcrypto = Open("libcrypto.so.3");
    for (const char *prefix : {"SHA224", "SHA256", "SHA384", "SHA512"}) {
	for (const char *suffix : {"_Init", "_Update", "_Final"}) {
	    std::string name = std::string(prefix) + suffix;
	    // dlsym searches the adapter before the libraries it depends on, so a wrapper of the same
	    // name in the adapter would be found first and the addresses would differ.
	    EXPECT_EQ(Symbol(adapter, name.c_str()),
		    Symbol(libcrypto, name.c_str())) << name;
	}
    }
    dlclose(libcrypto);
}

TEST_F(Adapter, Sha1IsLibcryptoItself)
{
    // The adapter adds no call in front of SHA-1: a lookup through its
    // handle finds the functions of the libcrypto it links.
    void *libcrypto = Open("libcrypto.so.3");
    // Equal addresses are meaningful because opening libcrypto again yields the copy already
    // loaded, not a second one.
    for (const char *name : {"SHA1_Init", "SHA1_Update", "SHA1_Final"}) {
	EXPECT_EQ(Symbol(adapter, name), Symbol(libcrypto, name)) << name;
    }
    dlclose(libcrypto);
}

TEST_F(Adapter, CryptIsTheSystemsCryptWithItsFailureTokens)
{
    auto adapterCrypt = reinterpret_cast<Zov_CryptProc *>(
	    Symbol(adapter, "crypt"));
    struct crypt_data data;
    // One setting per hashing method: traditional DES, MD5, SHA-256 with an explicit round count,
    // SHA-512, and bcrypt at cost 04, its lowest.
    for (const char *setting : {"ab", "$1$salt", "$5$rounds=1000$salt",
	    "$6$salt", "$2b$04$abcdefghijklmnopqrstuu"}) {
	// crypt_rn expects its work area zeroed before first use; clearing it each time also keeps one
	// method's leftovers from the next.
	memset(&data, 0, sizeof(data));
	const char *expected = crypt_rn("secret", setting, &data, sizeof(data));
	ASSERT_NE(expected, nullptr) << setting;
	EXPECT_STREQ(adapterCrypt("secret", setting), expected) << setting;
    }
    // The expected tokens are written out because crypt_rn returns null for a bad setting. The
    // token is "*0", or "*1" when the setting itself begins with "*0", so a failed hash never
    // equals the setting it was given.
    EXPECT_STREQ(adapterCrypt("secret", "!!"), "*0");
    EXPECT_STREQ(adapterCrypt("secret", ""), "*0");
    EXPECT_STREQ(adapterCrypt("secret", "*0"), "*1");
}

TEST_F(Adapter, CryptFromManyThreadsAtOnce)
{
    // No lock here: the adapter itself must keep the outputs apart.
    auto adapterCrypt = reinterpret_cast<Zov_CryptProc *>(
	    Symbol(adapter, "crypt"));
    constexpr int kThreads = 8;
    std::vector<std::string> expected;
    // The expected outputs are computed before any thread starts. Each thread has its own salt, so
    // an output taken from another thread cannot pass for the right one.
    for (int t = 0; t < kThreads; t++) {
	std::string setting = "$1$thread" + std::to_string(t);
	expected.push_back(adapterCrypt("secret", setting.c_str()));
    }
    // One int per thread: each thread writes only its own element, so the counters need no lock. A
    // vector of bool would pack several into one byte.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
	// t is captured by value because the loop goes on changing it; the vectors taken by reference
	// outlive the threads, which are joined below.
	threads.emplace_back([&, t] {
	    std::string setting = "$1$thread" + std::to_string(t);
	    for (int i = 0; i < 200; i++) {
		if (expected[t] != adapterCrypt("secret", setting.c_str())) {
		    failures[t]++;
		}
	    }
	});
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// ---------------------------------------------------------------------------
// The package's tables. Every test starts from unbound tables.

struct Tables : ::testing::Test {
    Tcl_Interp *interp = ZovTestInterp();

    // The tables belong to the process, not to the interpreter, so they are reset here and again
    // in the destructor. With null for both paths the loaders use the adapter beside the package.
    Tables() { ZovSetCryptoLibraries(nullptr, nullptr); }
    ~Tables() override
    {
	ZovSetCryptoLibraries(nullptr, nullptr);
	Tcl_DeleteInterp(interp);
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
};

TEST_F(Tables, LoadersFillTheTablesFromTheAdapterBesideThePackage)
{
    ASSERT_EQ(ZovLoadMD2(interp), TCL_OK) << Result();
    ASSERT_EQ(ZovLoadSHA1(interp), TCL_OK) << Result();
    ASSERT_EQ(ZovLoadMD5Slots(interp, ZOV_MD5F_INIT, ZOV_MD5F_CRYPT), TCL_OK)
	    << Result();
    EXPECT_EQ(Result(), "");

    // Slot 0 of md2f and sha1f holds the plain mark 1 once bound, not a library handle, so it must
    // not be passed to dlclose or dlsym.
    EXPECT_EQ(md2f[0], reinterpret_cast<void *>(1));
    EXPECT_EQ(sha1f[0], reinterpret_cast<void *>(1));
    ASSERT_NE(md5f[0], nullptr);
    ASSERT_NE(md5f[0], ZOV_LOAD_FAILED);

    // Opening the same file again gives the copy the loaders use, so the addresses can be compared
    // directly.
    void *adapter = Open(ZOV_ADAPTER_BESIDE);
    const char *md2Names[] = {"MD2_Init", "MD2_Update", "MD2_Final"};
    const char *sha1Names[] = {"SHA1_Init", "SHA1_Update", "SHA1_Final"};
    const char *md5Names[] = {"md5_init_ctx", "md5_process_bytes",
	    "md5_finish_ctx", "crypt"};
    for (int i = 0; i < 3; i++) {
	// The functions start at slot 1, behind the state kept in slot 0.
	EXPECT_EQ(md2f[i + 1], Symbol(adapter, md2Names[i]));
	EXPECT_EQ(sha1f[i + 1], Symbol(adapter, sha1Names[i]));
    }
    for (int i = 0; i < 4; i++) {
	EXPECT_EQ(md5f[i + 1], Symbol(adapter, md5Names[i]));
    }
    dlclose(adapter);

    // Bound once: later uses change nothing.
    void *handle = md5f[0];
    void *md2Init = md2f[ZOV_HASHF_INIT];
    EXPECT_EQ(ZovLoadMD5(interp), TCL_OK);
    EXPECT_EQ(ZovLoadMD2(interp), TCL_OK);
    EXPECT_EQ(md5f[0], handle);
    EXPECT_EQ(md2f[ZOV_HASHF_INIT], md2Init);
}

TEST_F(Tables, ACryptoLibraryWithoutMd2ServesSha1AndLeavesMd2Unbound)
{
    std::string libcrypto = PathOf("libcrypto.so.3", "SHA1_Init");
    ZovSetCryptoLibraries(libcrypto.c_str(), nullptr);
    // The second round must give the same full message: a missing function leaves slot 0 null and
    // is looked up again, unlike a library that cannot be opened.
    for (int use = 0; use < 2; use++) {
	Tcl_ResetResult(interp);
	EXPECT_EQ(ZovLoadMD2(interp), TCL_ERROR);
	EXPECT_EQ(Result(), "cannot use " + libcrypto
		+ ": symbol \"MD2_Init\" not found");
	EXPECT_EQ(md2f[0], nullptr);
    }
    Tcl_ResetResult(interp);
    EXPECT_EQ(ZovLoadSHA1(interp), TCL_OK) << Result();
    EXPECT_EQ(sha1f[0], reinterpret_cast<void *>(1));
}

TEST_F(Tables, ACryptLibraryWithoutMd5ServesCrypt)
{
    std::string libcrypt = PathOf("libcrypt.so.1", "crypt_rn");
    ZovSetCryptoLibraries(nullptr, libcrypt.c_str());
    // The whole-table load succeeds although the MD5 functions are absent. Whether a slot is
    // needed is decided by ZovLoadMD5Slots, which fails only if one in the range asked for, both
    // ends included, is missing.
    EXPECT_EQ(ZovLoadMD5(interp), TCL_OK) << Result();
    EXPECT_EQ(md5f[ZOV_MD5F_INIT], nullptr);
    EXPECT_NE(md5f[ZOV_MD5F_CRYPT], nullptr);
    EXPECT_EQ(ZovLoadMD5Slots(interp, ZOV_MD5F_CRYPT, ZOV_MD5F_CRYPT), TCL_OK);
    EXPECT_EQ(ZovLoadMD5Slots(interp, ZOV_MD5F_INIT, ZOV_MD5F_FINISH),
	    TCL_ERROR);
    EXPECT_EQ(Result(), "cannot use " + libcrypt
	    + ": symbol \"md5_init_ctx\" not found");
}

TEST_F(Tables, EveryDigestFamilyBindsFromTheAdapter)
{
    void *adapter = Open(ZOV_ADAPTER_BESIDE);
    // The families lie one after another, ZOV_HASHF_SLOTS apart, from MD2 up to the single discard
    // slot; the loop and the comparison below rely on that order.
    for (int family = ZOV_CRYPTOF_MD2; family < ZOV_CRYPTOF_DISCARD;
	    family += ZOV_HASHF_SLOTS) {
	bool ownsState = family >= ZOV_CRYPTOF_SHA3_224;
	ASSERT_EQ(ZovLoadCryptoFamily(interp, family, ownsState), TCL_OK)
		<< Result();
	for (int slot = family; slot < family + ZOV_HASHF_SLOTS; slot++) {
	    Dl_info info;
	    // dladdr succeeds only for an address inside a loaded object, so neither null nor a small
	    // mark value would pass.
	    ASSERT_NE(dladdr(cryptof[slot], &info), 0) << slot;
	}
    }
    // No call asked for this slot by name: it is bound along with the families loaded with
    // ownsState set.
    EXPECT_EQ(cryptof[ZOV_CRYPTOF_DISCARD], Symbol(adapter, "ZovCrypto_Discard"));
    EXPECT_EQ(cryptof[ZOV_CRYPTOF_SHA3_512], Symbol(adapter, "SHA3_512_Init"));
    dlclose(adapter);
}

TEST_F(Tables, ALibraryWithoutAFamilyNamesItsFirstFunction)
{
    std::string libcrypto = PathOf("libcrypto.so.3", "SHA1_Init");
    ZovSetCryptoLibraries(libcrypto.c_str(), nullptr);
    // libcrypto has no ZovCrypto_Discard, yet SHA-512 loads, because the 0 says that this family
    // keeps no state to release.
    EXPECT_EQ(ZovLoadCryptoFamily(interp, ZOV_CRYPTOF_SHA512, 0), TCL_OK)
	    << Result();
    EXPECT_EQ(ZovLoadCryptoFamily(interp, ZOV_CRYPTOF_BLAKE2S256, 1),
	    TCL_ERROR);
    EXPECT_EQ(Result(), "cannot use " + libcrypto
	    + ": symbol \"BLAKE2S256_Init\" not found");
}

// The hash functions take a bare pointer and cannot check its size, so each descriptor's
// contextSize has to equal the record they write. For SHA-3 and BLAKE2 that record is a single
// pointer to libcrypto's own context.
TEST(Descriptors, ContextSizesAreTheRecordsTheFunctionsUse)
{
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    Zov_Registry *registry = ZovGetRegistry(interp);
    struct {
	const char *command;
	size_t contextSize;
	size_t digestSize;
    } expected[] = {
	{"md2", sizeof(ZovCrypto_MD2Context), 16},
	{"md5", sizeof(ZovCrypto_MD5Context), 16},
	{"sha1", sizeof(ZovCrypto_SHA1Context), 20},
	{"sha224", sizeof(SHA256_CTX), 28},
	{"sha256", sizeof(SHA256_CTX), 32},
	{"sha384", sizeof(SHA512_CTX), 48},
	{"sha512", sizeof(SHA512_CTX), 64},
	{"sha3-224", sizeof(EVP_MD_CTX *), 28},
	{"sha3-256", sizeof(EVP_MD_CTX *), 32},
	{"sha3-384", sizeof(EVP_MD_CTX *), 48},
	{"sha3-512", sizeof(EVP_MD_CTX *), 64},
	{"blake2b", sizeof(EVP_MD_CTX *), 64},
	{"blake2s", sizeof(EVP_MD_CTX *), 32},
    };
    for (const auto &e : expected) {
	Tcl_HashEntry *h = Tcl_FindHashEntry(registry->table, e.command);
	ASSERT_NE(h, nullptr) << e.command;
	// The registry entry leads to the command's spec, whose clientData is the digest descriptor.
	auto *desc = static_cast<const MD_Desc *>(static_cast<
		Zov_RegistryEntry *>(Tcl_GetHashValue(h))->spec->clientData);
	EXPECT_EQ(desc->contextSize, e.contextSize) << e.command;
	EXPECT_EQ(desc->digestSize, e.digestSize) << e.command;
    }
    Tcl_DeleteInterp(interp);
}

TEST_F(Tables, AMissingLibraryFailsForGood)
{
    ZovSetCryptoLibraries("/nonexistent/libzovcrypto.so", nullptr);
    EXPECT_EQ(ZovLoadSHA1(interp), TCL_ERROR);
    EXPECT_EQ(Result().rfind("cannot open /nonexistent/libzovcrypto.so: ", 0),
	    0u) << Result();
    Tcl_ResetResult(interp);
    // Another table, but the same library: the failure is remembered for the library, so this
    // loader gives the short message without the system's reason, and both tables stay unbound.
    EXPECT_EQ(ZovLoadMD2(interp), TCL_ERROR);
    EXPECT_EQ(Result(), "cannot open /nonexistent/libzovcrypto.so");
    EXPECT_EQ(md2f[0], nullptr);
    EXPECT_EQ(sha1f[0], nullptr);
}

// ---------------------------------------------------------------------------
// A crypt that gives no output, or one too short for md5crypt to strip
// "$1$" from: a clear error, and nothing read past the output.

TEST(CryptCommands, NoOutputIsAClearError)
{
    // Set before any command runs, so that the first use binds the probe.
    ZovSetCryptoLibraries(nullptr, ZOV_CRYPT_PROBE);
    Tcl_Interp *interp = ZovTestInterpWithPackage();
    // md5crypt puts "$1$" before the first two salt characters and drops three characters from the
    // output. For "abc" the setting is "$1$ab", the probe answers "hash:$1$ab" and "h:$1$ab" is
    // left. "ex" yields just "$1$", hence an empty result, while the two characters for "sh" are
    // too few and count as no output.
    const char *noOutput[][2] = {
	{"crypt pw nullsalt",
	    "ERROR: crypt: the crypt library gave no output for this salt"},
	{"md5crypt pw nu",
	    "ERROR: md5crypt: the crypt library gave no output for this salt"},
	{"md5crypt pw sh",
	    "ERROR: md5crypt: the crypt library gave no output for this salt"},
	{"md5crypt pw ex", ""},
	{"crypt pw ab", "hash:ab"},
	{"md5crypt pw abc", "h:$1$ab"},
	{"md5 abc", "ERROR: cannot use " ZOV_CRYPT_PROBE
	    ": symbol \"md5_init_ctx\" not found"},
    };
    for (const auto &c : noOutput) {
	EXPECT_EQ(ZovTestEval(interp, c[0]), c[1]) << c[0];
    }
    Tcl_DeleteInterp(interp);
    // No fixture resets the libraries here, and the probe would otherwise stay in force for later
    // tests.
    ZovSetCryptoLibraries(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The crypt commands from interpreters in several threads: the package's
// lock and the adapter keep every result the thread's own.

TEST(CryptCommands, ManyThreadsGetTheirOwnResults)
{
    ZovTestInterp();	// finds the executable once, before any thread
    constexpr int kThreads = 6;
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
	threads.emplace_back([&problems, t] {
	    // A Tcl interpreter may be used only by the thread that created it, so each thread makes
	    // and deletes its own.
	    Tcl_Interp *interp = ZovTestInterpWithPackage();
	    std::string salt = "s" + std::to_string(t);
	    std::string crypt1 = ZovTestEval(interp, "crypt pw {$1$" + salt + "}");
	    std::string md5 = ZovTestEval(interp, "md5crypt pw " + salt);
	    // md5crypt returns the hash without its "$1$", so the same three characters are cut from
	    // crypt's result before comparing.
	    if (crypt1.substr(3) != md5) {
		problems[t] = crypt1 + " vs " + md5;
	    }
	    // Stops at the first problem, and does not start if the two commands already disagreed, so
	    // the first message is kept.
	    for (int i = 0; i < 100 && problems[t].empty(); i++) {
		if (ZovTestEval(interp, "md5crypt pw " + salt) != md5
			|| ZovTestEval(interp, "crypt pw {$1$" + salt + "}") != crypt1) {
		    problems[t] = "result changed in round " + std::to_string(i);
		}
	    }
	    Tcl_DeleteInterp(interp);
	    // Frees Tcl's per-thread data, and so has to come after the interpreter is gone.
	    Tcl_FinalizeThread();
	});
    }
    for (auto &thread : threads) thread.join();
    // Comparing whole vectors of messages, rather than a flag, makes a failure print what went
    // wrong in which thread.
    EXPECT_EQ(problems, std::vector<std::string>(kThreads));
}

} // namespace
