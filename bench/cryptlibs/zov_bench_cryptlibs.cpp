// zov_bench_cryptlibs -- the package's digests that libcrypto computes
// (md5, sha1, the SHA-2, SHA-3 and BLAKE2 commands, and sha256 -key), as
// a script calls them on a 64 MiB byte array, against the same algorithm
// called directly in C from libcrypto: the library that serves them, or
// (MD5) the one the adapter's functions forward to. The two are timed
// alternately, so that a change in the machine's load touches both; each
// row gives MB/s of the package and of the direct call as medians of the
// runs, their ratio (package / direct, median of the per-run ratios) and
// the range of that ratio over the runs.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr size_t kSize = 64 * kMiB;
constexpr int kRuns = 7;

double
Seconds(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now()
	    - start).count();
}

double
Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/* libcrypto's one-call digest with a method fetched once. */
void
EvpDigest(const char *name, const std::vector<unsigned char> &data,
	unsigned char *digest)
{
    static std::vector<std::pair<std::string, EVP_MD *>> fetched;
    EVP_MD *md = nullptr;
    for (auto &entry : fetched) {
	if (entry.first == name) {
	    md = entry.second;
	}
    }
    if (md == nullptr) {
	md = EVP_MD_fetch(nullptr, name, nullptr);
	fetched.emplace_back(name, md);
    }
    EVP_Digest(data.data(), data.size(), digest, nullptr, md, nullptr);
}

} // namespace

int
main(int, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    const char *build = getenv("ZOV_BUILD_DIR");
    std::string script = "set auto_path [linsert $auto_path 0 {"
	    + std::string(build != nullptr ? build : ZOV_BUILD_DIR)
	    + "}]; package require Zov 2.0";
    if (Tcl_Init(interp) != TCL_OK
	    || Tcl_Eval(interp, script.c_str()) != TCL_OK) {
	fprintf(stderr, "zov_bench_cryptlibs: %s\n", Tcl_GetStringResult(interp));
	return 1;
    }

    std::vector<unsigned char> data(kSize);
    std::mt19937 random(64);
    for (auto &byte : data) {
	byte = static_cast<unsigned char>(random());
    }
    Tcl_Obj *dataObj = Tcl_NewByteArrayObj(data.data(), kSize);
    Tcl_IncrRefCount(dataObj);

    struct Case {
	std::vector<const char *> words;	/* the command, before the data */
	const char *label;
	std::function<void(unsigned char *)> direct;
	int digestSize;
    };
    auto evp = [&](const char *name) {
	return [&data, name](unsigned char *digest) {
	    EvpDigest(name, data, digest);
	};
    };
    const Case cases[] = {
	{{"md5"}, "md5 (vs libcrypto MD5_*)",
	    [&](unsigned char *digest) {
		MD5_CTX ctx;
		MD5_Init(&ctx);
		MD5_Update(&ctx, data.data(), kSize);
		MD5_Final(digest, &ctx);
	    }, 16},
	{{"sha1"}, "sha1 (vs libcrypto SHA1_*)",
	    [&](unsigned char *digest) {
		SHA_CTX ctx;
		SHA1_Init(&ctx);
		SHA1_Update(&ctx, data.data(), kSize);
		SHA1_Final(digest, &ctx);
	    }, 20},
	{{"sha224"}, "sha224 (vs libcrypto EVP SHA2-224)", evp("SHA2-224"), 28},
	{{"sha256"}, "sha256 (vs libcrypto EVP SHA2-256)", evp("SHA2-256"), 32},
	{{"sha384"}, "sha384 (vs libcrypto EVP SHA2-384)", evp("SHA2-384"), 48},
	{{"sha512"}, "sha512 (vs libcrypto EVP SHA2-512)", evp("SHA2-512"), 64},
	{{"sha3-224"}, "sha3-224 (vs libcrypto EVP SHA3-224)", evp("SHA3-224"), 28},
	{{"sha3-256"}, "sha3-256 (vs libcrypto EVP SHA3-256)", evp("SHA3-256"), 32},
	{{"sha3-384"}, "sha3-384 (vs libcrypto EVP SHA3-384)", evp("SHA3-384"), 48},
	{{"sha3-512"}, "sha3-512 (vs libcrypto EVP SHA3-512)", evp("SHA3-512"), 64},
	{{"blake2b"}, "blake2b (vs libcrypto EVP BLAKE2B-512)", evp("BLAKE2B-512"), 64},
	{{"blake2s"}, "blake2s (vs libcrypto EVP BLAKE2S-256)", evp("BLAKE2S-256"), 32},
	{{"sha256", "-key", "secret"}, "sha256 -key (vs libcrypto HMAC())",
	    [&](unsigned char *digest) {
		HMAC(EVP_sha256(), "secret", 6, data.data(), kSize, digest,
			nullptr);
	    }, 32},
    };

    printf("%-40s %10s %10s %7s  %s\n", "digest, 64 MiB", "Zov MB/s",
	    "direct MB/s", "ratio", "ratio range");
    int status = 0;
    for (const Case &c : cases) {
	std::vector<Tcl_Obj *> words;
	for (const char *word : c.words) {
	    words.push_back(Tcl_NewStringObj(word, -1));
	    Tcl_IncrRefCount(words.back());
	}
	words.push_back(dataObj);
	unsigned char direct[64];
	std::vector<double> tOurs, tDirect, ratios;
	for (int run = 0; run < kRuns; run++) {
	    tOurs.push_back(Seconds([&] {
		if (Tcl_EvalObjv(interp, static_cast<int>(words.size()),
			words.data(), 0) != TCL_OK) {
		    status = 1;
		}
	    }));
	    tDirect.push_back(Seconds([&] { c.direct(direct); }));
	    ratios.push_back(tDirect.back() / tOurs.back());
	}

	int length = 0;
	unsigned char *ours = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp),
		&length);
	if (length != c.digestSize || memcmp(ours, direct, length) != 0) {
	    fprintf(stderr, "zov_bench_cryptlibs: %s digests differ\n",
		    c.label);
	    status = 1;
	}
	double mb = kSize / 1e6;
	printf("%-40s %10.1f %10.1f %7.2f  %.2f-%.2f\n", c.label,
		mb / Median(tOurs), mb / Median(tDirect), Median(ratios),
		*std::min_element(ratios.begin(), ratios.end()),
		*std::max_element(ratios.begin(), ratios.end()));
	for (size_t i = 0; i + 1 < words.size(); i++) {
	    Tcl_DecrRefCount(words[i]);
	}
    }
    Tcl_DecrRefCount(dataObj);
    Tcl_DeleteInterp(interp);
    return status;
}
