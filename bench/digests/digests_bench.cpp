// digests_bench.cpp -- throughput of the package's own digest cores next
// to the fastest implementation of each algorithm on this machine, in one
// process on the same data:
//
//   ripemd160   OpenSSL (EVP) and libmhash
//   ripemd128   libmhash
//   haval       libmhash HAVAL-256/3
//   sha         OpenSSL SHA-1 with its SHA instructions masked; the same
//               work but for one rotate per schedule word
//   crc         zlib crc32
//
// and each Tcl command, immediate on 64 MiB and attached in transparent
// mode to a file, next to its core on the bytes in memory; the attached
// command also next to a script that reads the same file and hands each
// piece to the core itself. Prints MB/s and the ratio.
#include "zovInt.h"

#include <mhash.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

Tcl_Interp *ZovBenchInterp();

namespace {

using Clock = std::chrono::steady_clock;
volatile unsigned sink;

// Best time of `runs` runs, in seconds: the machine's load only adds.
double Time(const std::function<void()> &fn, int runs = 7)
{
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
	auto t0 = Clock::now();
	fn();
	best = std::min(best,
		std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Best times of two functions run alternately, so that a change in the
// machine's load affects both alike.
std::pair<double, double> Compare(const std::function<void()> &a,
	const std::function<void()> &b, int runs = 9)
{
    double ta = 1e30, tb = 1e30;
    for (int r = 0; r < runs; r++) {
	ta = std::min(ta, Time(a, 1));
	tb = std::min(tb, Time(b, 1));
    }
    return {ta, tb};
}

void Row(const char *name, size_t bytes, double ours, const char *peer,
	double theirs)
{
    double a = bytes / 1e6 / ours, b = bytes / 1e6 / theirs;
    printf("%-44s %9.1f %9.1f %6.2f  (peer: %s)\n", name, a, b, a / b, peer);
}

void Mhash(hashid id, const unsigned char *p, size_t n)
{
    MHASH h = mhash_init(id);
    mhash(h, p, static_cast<mutils_word32>(n));
    void *d = mhash_end(h);
    sink = *static_cast<unsigned char *>(d);
    free(d);
}

void Evp(const EVP_MD *md, const unsigned char *p, size_t n)
{
    unsigned char out[64];
    unsigned len = 0;
    EVP_Digest(p, n, out, &len, md, nullptr);
    sink = out[0];
}

// A RIPEMD core over whole blocks straight from the buffer, then its
// finishing routine: exactly what the command's adapter does.
template <int Words, void (*Init)(unsigned *),
	void (*Compress)(unsigned *, const unsigned *),
	void (*Finish)(unsigned *, const unsigned char *, unsigned, unsigned)>
void OursRipemd(const unsigned char *p, size_t n)
{
    unsigned h[Words];
    Init(h);
    size_t whole = n & ~size_t{63};
    for (size_t off = 0; off < whole; off += 64) {
	Compress(h, reinterpret_cast<const unsigned *>(p + off));
    }
    Finish(h, p + whole, static_cast<unsigned>(n),
	    static_cast<unsigned>(uint64_t(n) >> 32));
    sink = h[0];
}

constexpr auto OursRipemd160 = OursRipemd<5, ripemd160_MDinit,
	ripemd160_compress, ripemd160_MDfinish>;
constexpr auto OursRipemd128 = OursRipemd<4, ripemd128_MDinit,
	ripemd128_compress, ripemd128_MDfinish>;

void OursHaval(const unsigned char *p, size_t n)
{
    haval_context c;
    unsigned char out[32];
    haval_start(&c);
    haval_hash(&c, p, static_cast<unsigned>(n));
    haval_end(&c, out);
    sink = out[0];
}

void OursSha(const unsigned char *p, size_t n)
{
    sha_context c;
    sha_init(&c);
    sha_update(&c, p, static_cast<int>(n));
    sha_final(&c);
    sink = c.digest[0];
}

// The crc core is the descriptor's run procedure, found through the
// command's registry entry.
const MD_Desc *crcDesc;

void OursCrc(const unsigned char *p, size_t n)
{
    uint32_t reg;
    unsigned char out[4];
    crcDesc->startProc(&reg);
    crcDesc->updateBufProc(&reg, const_cast<unsigned char *>(p),
	    static_cast<int>(n));
    crcDesc->finalProc(&reg, out);
    sink = out[0];
}

void Zlib(const unsigned char *p, size_t n)
{
    sink = static_cast<unsigned>(crc32(0, p, static_cast<uInt>(n)));
}

// The descriptor behind a digest command, found through its registry
// entry.
const MD_Desc *DescFor(Tcl_Interp *interp, const char *name)
{
    Zov_Registry *registry = ZovGetRegistry(interp);
    return static_cast<const MD_Desc *>(static_cast<Zov_RegistryEntry *>(
	    Tcl_GetHashValue(Tcl_FindHashEntry(registry->table, name)))
	    ->spec->clientData);
}

// "benchcore start NAME | update DATA | finish": the descriptor's own
// procedures called from a script, so that a script reading a file and
// digesting each piece itself can be timed against the attached command:
// the difference is what attaching adds.
struct BenchCore {
    const MD_Desc *desc = nullptr;
    std::vector<unsigned char> context;
};

int BenchCoreCmd(ClientData cd, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    BenchCore *core = static_cast<BenchCore *>(cd);
    std::string op = objc > 1 ? Tcl_GetString(objv[1]) : "";
    if (op == "start" && objc == 3) {
	core->desc = DescFor(interp, Tcl_GetString(objv[2]));
	core->context.assign(core->desc->contextSize, 0);
	core->desc->startProc(core->context.data());
    } else if (op == "update" && objc == 3 && core->desc != nullptr) {
	int length = 0;
	unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[2], &length);
	core->desc->updateBufProc(core->context.data(), bytes, length);
    } else if (op == "finish" && core->desc != nullptr) {
	unsigned char out[64];
	core->desc->finalProc(core->context.data(), out);
	sink = out[0];
    } else {
	Tcl_SetResult(interp, const_cast<char *>("benchcore: bad call"),
		TCL_STATIC);
	return TCL_ERROR;
    }
    return TCL_OK;
}

std::function<void()> TclRun(Tcl_Interp *interp, const std::string &script)
{
    return [interp, script] {
	if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
	    fprintf(stderr, "%s: %s\n", script.c_str(),
		    Tcl_GetStringResult(interp));
	    exit(1);
	}
    };
}

} // namespace

int main(int argc, char **argv)
{
    // OpenSSL reads its capability mask when it is loaded, before main:
    // start again with the SHA extensions masked.
    if (getenv("OPENSSL_ia32cap") == nullptr) {
	setenv("OPENSSL_ia32cap", ":~0x20000000", 1);
	execv("/proc/self/exe", argv);
    }
    (void) argc;

    const size_t kCore = 16u << 20;
    const size_t kTcl = 64u << 20;
    std::vector<unsigned char> data(kTcl);
    std::mt19937 gen(42);
    for (auto &b : data) {
	b = static_cast<unsigned char>(gen());
    }
    const unsigned char *p = data.data();

    Tcl_Interp *interp = ZovBenchInterp();
    static BenchCore benchCore;
    Tcl_CreateObjCommand(interp, "benchcore", BenchCoreCmd, &benchCore,
	    nullptr);
    crcDesc = DescFor(interp, "crc");

    printf("%-44s %9s %9s %6s\n", "digest core (16 MiB)", "Zov MB/s",
	    "peer MB/s", "ratio");
    struct {
	const char *name;
	std::function<void()> ours;
	const char *peerName;
	std::function<void()> peer;
    } cores[] = {
	{"ripemd160 vs OpenSSL EVP", [&] { OursRipemd160(p, kCore); },
		"EVP_ripemd160", [&] { Evp(EVP_ripemd160(), p, kCore); }},
	{"ripemd160 vs libmhash", [&] { OursRipemd160(p, kCore); },
		"MHASH_RIPEMD160", [&] { Mhash(MHASH_RIPEMD160, p, kCore); }},
	{"ripemd128 vs libmhash", [&] { OursRipemd128(p, kCore); },
		"MHASH_RIPEMD128", [&] { Mhash(MHASH_RIPEMD128, p, kCore); }},
	{"haval vs libmhash", [&] { OursHaval(p, kCore); },
		"MHASH_HAVAL256", [&] { Mhash(MHASH_HAVAL256, p, kCore); }},
	{"sha (SHA-0) vs OpenSSL SHA-1, SHA-NI masked",
		[&] { OursSha(p, kCore); },
		"EVP_sha1, OPENSSL_ia32cap=:~0x20000000",
		[&] { Evp(EVP_sha1(), p, kCore); }},
	{"crc vs zlib crc32", [&] { OursCrc(p, kCore); }, "zlib crc32",
		[&] { Zlib(p, kCore); }},
    };
    for (auto &c : cores) {
	auto [ours, peer] = Compare(c.ours, c.peer);
	Row(c.name, kCore, ours, c.peerName, peer);
    }

    // The Tcl level: immediate on 64 MiB, attached in transparent mode to
    // a file, each against its core on the same bytes.
    Tcl_Obj *value = Tcl_NewByteArrayObj(p, static_cast<int>(kTcl));
    Tcl_SetVar2Ex(interp, "data", nullptr, value, TCL_GLOBAL_ONLY);
    char path[] = "/tmp/zov_bench_digest_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, p, kTcl) != static_cast<ssize_t>(kTcl)) {
	perror("bench file");
	return 1;
    }
    close(fd);
    Tcl_SetVar(interp, "path", path, TCL_GLOBAL_ONLY);

    struct {
	const char *name;
	std::function<void()> core;
    } cmds[] = {
	{"ripemd160", [&] { OursRipemd160(p, kTcl); }},
	{"ripemd128", [&] { OursRipemd128(p, kTcl); }},
	{"haval", [&] { OursHaval(p, kTcl); }},
	{"sha", [&] { OursSha(p, kTcl); }},
	{"crc", [&] { OursCrc(p, kTcl); }},
    };
    printf("\n%-44s %9s %9s %6s\n", "Tcl command vs its core (64 MiB)",
	    "Tcl MB/s", "core MB/s", "ratio");
    for (auto &c : cmds) {
	std::string name = c.name;
	auto [imm, core] = Compare(TclRun(interp, name + " $data"), c.core, 5);
	Row((name + " immediate").c_str(), kTcl, imm, "core", core);
	std::string attach = "set f [open $path rb]; "
		+ name + " -attach $f -mode transparent -read-destination ::d;"
		" fconfigure $f -translation binary -buffersize 1048576;"
		" while {![eof $f]} {read $f 1048576}; close $f";
	auto [att, core2] = Compare(TclRun(interp, attach), c.core, 5);
	Row((name + " attached transparent, file").c_str(), kTcl, att,
		"core", core2);
	auto [att2, read] = Compare(TclRun(interp, attach), TclRun(interp,
		"benchcore start " + name + "; set f [open $path rb];"
		" fconfigure $f -translation binary -buffersize 1048576;"
		" while {![eof $f]} {benchcore update [read $f 1048576]};"
		" close $f; benchcore finish"), 5);
	Row((name + " attached transparent, file").c_str(), kTcl, att2,
		"a script reading the file, core per piece", read);
    }
    unlink(path);
    return 0;
}
