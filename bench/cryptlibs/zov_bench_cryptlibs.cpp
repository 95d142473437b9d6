// zov_bench_cryptlibs -- md5 and sha1 of the package, as a script calls
// them on a 64 MiB byte array, against the same algorithm called directly
// in C from libcrypto (the library that serves sha1, and the one the
// adapter's MD5 functions forward to). Prints one row per algorithm in
// the format of bench.tcl: MB/s of the package, MB/s of the direct call,
// their ratio; each the median of the runs.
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
constexpr int kRuns = 5;

double
Seconds(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now()
	    - start).count();
}

double
MedianSeconds(const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; i++) {
	times.push_back(Seconds(work));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
	const char *command;
	const char *label;
	std::function<void(unsigned char *)> direct;
	int digestSize;
    };
    const Case cases[] = {
	{"md5", "md5 64 MiB (vs libcrypto MD5 in C)",
	    [&](unsigned char *digest) {
		MD5_CTX ctx;
		MD5_Init(&ctx);
		MD5_Update(&ctx, data.data(), kSize);
		MD5_Final(digest, &ctx);
	    }, 16},
	{"sha1", "sha1 64 MiB (vs libcrypto SHA1 in C)",
	    [&](unsigned char *digest) {
		SHA_CTX ctx;
		SHA1_Init(&ctx);
		SHA1_Update(&ctx, data.data(), kSize);
		SHA1_Final(digest, &ctx);
	    }, 20},
    };

    int status = 0;
    for (const Case &c : cases) {
	Tcl_Obj *words[2] = {Tcl_NewStringObj(c.command, -1), dataObj};
	Tcl_IncrRefCount(words[0]);
	unsigned char direct[20];
	double tOurs = MedianSeconds([&] {
	    if (Tcl_EvalObjv(interp, 2, words, 0) != TCL_OK) {
		status = 1;
	    }
	});
	double tDirect = MedianSeconds([&] { c.direct(direct); });

	int length = 0;
	unsigned char *ours = Tcl_GetByteArrayFromObj(Tcl_GetObjResult(interp),
		&length);
	if (length != c.digestSize || memcmp(ours, direct, length) != 0) {
	    fprintf(stderr, "zov_bench_cryptlibs: %s digests differ\n",
		    c.command);
	    status = 1;
	}
	double mb = kSize / 1e6;
	printf("%-40s %10.1f %10.1f %7.2f\n", c.label, mb / tOurs,
		mb / tDirect, tDirect / tOurs);
	Tcl_DecrRefCount(words[0]);
    }
    Tcl_DecrRefCount(dataObj);
    Tcl_DeleteInterp(interp);
    return status;
}
