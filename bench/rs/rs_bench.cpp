// rs_bench.cpp -- the Reed-Solomon coder against libfec's general coder
// configured for the same code (8-bit symbols, polynomial 0x11d, first
// root 1, primitive 1, 6 roots), on the same blocks in one run.
//
// Prints one row per case: MB/s of message data (249 bytes per block)
// for rsencode/rsdecode and for encode_rs_char/decode_rs_char, and their
// ratio, each the median of the runs.
//
//	zov_bench_rs ?-size MiB? ?-runs N?
#define ZOV_CORE_NAMES
#include "zov.h"

extern "C" {
#include <fec.h>
}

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

constexpr int kPool = 4096;		// distinct blocks, cycled

struct Blocks {
    std::vector<unsigned char> messages;	// kPool x 249
    std::vector<unsigned char> ours;		// kPool x 255, our order
    std::vector<unsigned char> theirs;		// kPool x 255, libfec order
};

Blocks MakeBlocks(int errors)
{
    std::mt19937 rng(7 + errors);
    Blocks b;
    b.messages.resize(kPool * 249);
    b.ours.resize(kPool * 255);
    b.theirs.resize(kPool * 255);
    for (auto &c : b.messages) {
	c = static_cast<unsigned char>(rng());
    }
    for (int i = 0; i < kPool; i++) {
	unsigned char *w = &b.ours[i * 255];
	rsencode(&b.messages[i * 249], w);
	for (int e = 0; e < errors; e++) {
	    w[(i * 31 + e * 83) % 255] ^= static_cast<unsigned char>(1 + rng() % 255);
	}
	std::reverse_copy(w, w + 255, &b.theirs[i * 255]);
    }
    return b;
}

double Seconds(const std::function<void()> &f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

volatile int sink;

} // namespace

int main(int argc, char **argv)
{
    double mib = 64;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
	if (!strcmp(argv[i], "-size")) {
	    mib = atof(argv[i + 1]);
	} else if (!strcmp(argv[i], "-runs")) {
	    runs = atoi(argv[i + 1]);
	}
    }
    // Keep the C++ cases short beside the Tcl ones: a quarter of -size.
    long blocks = std::max(1L, static_cast<long>(mib / 4 * 1048576 / 249));
    double mb = blocks * 249 / 1e6;

    void *rs = init_rs_char(8, 0x11D, 1, 1, 6, 0);
    if (rs == nullptr) {
	fprintf(stderr, "zov_bench_rs: init_rs_char failed\n");
	return 1;
    }
    auto row = [&](const char *name, const std::function<void()> &ours,
	    const std::function<void()> &peer) {
	std::vector<double> a, b;
	for (int r = 0; r < runs; r++) {
	    a.push_back(Seconds(ours));
	    b.push_back(Seconds(peer));
	}
	double x = mb / Median(a), y = mb / Median(b);
	printf("%-40s %10.1f %10.1f %7.2f\n", name, x, y, x / y);
	fflush(stdout);
    };

    Blocks clean = MakeBlocks(0);
    unsigned char out[255];
    row("rsencode (vs libfec encode_rs_char)", [&] {
	for (long i = 0; i < blocks; i++) {
	    rsencode(&clean.messages[(i % kPool) * 249], out);
	}
	sink = out[0];
    }, [&] {
	for (long i = 0; i < blocks; i++) {
	    encode_rs_char(rs, &clean.messages[(i % kPool) * 249], out);
	}
	sink = out[0];
    });

    // libfec corrects in place: it works on a copy, as rsdecode does.
    for (int errors = 0; errors <= 3; errors++) {
	Blocks b = errors == 0 ? clean : MakeBlocks(errors);
	std::string name = "rsdecode " + std::to_string(errors)
		+ " errors (vs decode_rs_char)";
	row(name.c_str(), [&] {
	    int status = 0, total = 0;
	    for (long i = 0; i < blocks; i++) {
		rsdecode(&b.ours[(i % kPool) * 255], out, &status);
		total += status;
	    }
	    sink = total;
	}, [&] {
	    int total = 0;
	    for (long i = 0; i < blocks; i++) {
		memcpy(out, &b.theirs[(i % kPool) * 255], 255);
		total += decode_rs_char(rs, out, nullptr, 0);
	    }
	    sink = total;
	});
    }
    free_rs_char(rs);
    return 0;
}
