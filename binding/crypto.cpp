/*
 * crypto.cpp --
 *
 *	Binding of the crypto library (MD2, SHA-1, SHA-2, SHA-3, BLAKE2) and
 *	of the crypt library (MD5 and crypt). The crypto library is bound
 *	once into the package's table cryptof; md2f and sha1f are copied
 *	from it, the newer digests call through it, so every family shares
 *	one opening and a library that lacks one family serves the others. The crypt library fills md5f directly; none of its
 *	names is required, and each user checks the slots it calls.
 *
 *	This platform has no library that exports all these names (libcrypto
 *	has no MD2 and nothing exports the crypt library's MD5 functions), so
 *	both names are served by the package's adapter library, which lives
 *	beside the package's own library and forwards to nettle, libcrypto
 *	and libxcrypt. The binder is handed the adapter's full path: the
 *	system's search path (and any environment variable steering it) plays
 *	no part in which file is opened.
 */

#include "binding.h"

#include "zovcrypto.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

/* The library that serves each portable name here. */
struct CryptoLibrary {
    const char *name;		/* the package's portable name */
    const char *fileName;	/* relative: beside the package's library */
};

#if defined(__APPLE__)
constexpr const char *kAdapterFile = "libzovcrypto.dylib";
#else
constexpr const char *kAdapterFile = "libzovcrypto.so";
#endif

constexpr CryptoLibrary kCryptoLibrary = {"libeay32.dll", kAdapterFile};
constexpr CryptoLibrary kCryptLibrary = {"crypt.dll", kAdapterFile};

/* Test overrides of the file names; null means the platform's choice. */
const char *cryptoFileOverride = nullptr;
const char *cryptFileOverride = nullptr;

/* The names of the crypto library's table, in the order of its slots. */
const char *const kCryptofSymbols[] = {
    "MD2_Init", "MD2_Update", "MD2_Final",
    "SHA1_Init", "SHA1_Update", "SHA1_Final",
    "SHA224_Init", "SHA224_Update", "SHA224_Final",
    "SHA256_Init", "SHA256_Update", "SHA256_Final",
    "SHA384_Init", "SHA384_Update", "SHA384_Final",
    "SHA512_Init", "SHA512_Update", "SHA512_Final",
    "SHA3_224_Init", "SHA3_224_Update", "SHA3_224_Final",
    "SHA3_256_Init", "SHA3_256_Update", "SHA3_256_Final",
    "SHA3_384_Init", "SHA3_384_Update", "SHA3_384_Final",
    "SHA3_512_Init", "SHA3_512_Update", "SHA3_512_Final",
    "BLAKE2B512_Init", "BLAKE2B512_Update", "BLAKE2B512_Final",
    "BLAKE2S256_Init", "BLAKE2S256_Update", "BLAKE2S256_Final",
    "ZovCrypto_Discard", nullptr,
};
static_assert(sizeof(kCryptofSymbols) / sizeof(kCryptofSymbols[0])
	== ZOV_CRYPTOF_SLOTS + 1, "one crypto library name per slot");

const char *const kMd5fSymbols[] = {
    "md5_init_ctx", "md5_process_bytes", "md5_finish_ctx", "crypt", nullptr,
};
static_assert(sizeof(kMd5fSymbols) / sizeof(kMd5fSymbols[0])
	== ZOV_MD5F_SLOTS + 1, "one crypt library name per slot of md5f");

/*
 * Room for the package's folder (a directory and a relative name joined,
 * each as long as any path the system can name) and for a file name
 * after it: nothing is cut short here, and the binder refuses what is
 * too long for it.
 */
constexpr size_t kPathBuffer = 2 * PATH_MAX + 2;

struct LibraryPath {
    char path[kPathBuffer + PATH_MAX];
};

/*
 * The folder of the object that holds this code (the package's shared
 * library), found through the loader's own record of it. The loader
 * names a program it started by the word it was started with, which may
 * lack a folder; the folder then comes from the kernel's link to the
 * program. The loader keeps a relative name as it was opened, relative
 * to the directory current then: it is made absolute once, when the
 * package is initialised, so that no later change of directory moves it.
 */
char packageFolder[kPathBuffer];
std::once_flag packageFolderNoted;

void
NotePackageFolder()
{
    Dl_info info;
    char program[PATH_MAX];
    const char *object = "";

    if (dladdr(reinterpret_cast<void *>(&ZovLoadMD5), &info) != 0
	    && info.dli_fname != nullptr) {
	object = info.dli_fname;
    }
    if (strchr(object, '/') == nullptr) {
	ssize_t len = readlink("/proc/self/exe", program, sizeof(program) - 1);
	program[len > 0 ? len : 0] = '\0';
	object = program;
    }
    const char *slash = strrchr(object, '/');
    int folderLen = slash != nullptr ? static_cast<int>(slash - object) : 0;
    char current[PATH_MAX];
    if (object[0] != '/' && getcwd(current, sizeof(current)) != nullptr) {
	snprintf(packageFolder, sizeof(packageFolder), "%s/%.*s", current,
		folderLen, object);
    } else {
	snprintf(packageFolder, sizeof(packageFolder), "%.*s", folderLen,
		object);
    }
}

/* The file the binder opens for a library: a relative name is taken in
 * the package's folder. The current directory never serves. */
LibraryPath
ResolveLibrary(const char *fileName)
{
    LibraryPath result;

    if (fileName[0] == '/') {
	snprintf(result.path, sizeof(result.path), "%s", fileName);
	return result;
    }
    ZovNotePackageFolder();
    snprintf(result.path, sizeof(result.path), "%s/%s", packageFolder,
	    fileName);
    return result;
}

LibraryPath
CryptoPath()
{
    return ResolveLibrary(cryptoFileOverride != nullptr
	    ? cryptoFileOverride : kCryptoLibrary.fileName);
}

LibraryPath
CryptPath()
{
    return ResolveLibrary(cryptFileOverride != nullptr
	    ? cryptFileOverride : kCryptLibrary.fileName);
}

/*
 * Names a library that is bound but lacks a function a command needs
 * (what: "symbol \"", trail: "\" not found"), or whose function fails.
 */
int
UnusableFunction(Tcl_Interp *interp, const char *library,
	const char *function, const char *what, const char *trail)
{
    return ZovError(interp, {"LIBRARY", library, function},
	    {"cannot use ", library, ": ", what, function, trail});
}

/*
 * Binds the crypto library and checks that the slots first .. first +
 * count - 1 are set. Runs under the global lock.
 */
int
BindCryptoSlots(Tcl_Interp *interp, int first, int count)
{
    /* Once bound, every use of a digest comes here: skip finding the file. */
    bool bound = cryptof[0] != nullptr && cryptof[0] != ZOV_LOAD_FAILED;
    for (int slot = first; bound && slot < first + count; slot++) {
	bound = cryptof[slot] != nullptr;
    }
    if (bound) {
	return TCL_OK;
    }
    LibraryPath library = CryptoPath();
    if (Zov_LoadLibrary(interp, library.path, cryptof,
	    const_cast<const char **>(kCryptofSymbols), 0) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int slot = first; slot < first + count; slot++) {
	if (cryptof[slot] == nullptr) {
	    return UnusableFunction(interp, library.path,
		    kCryptofSymbols[slot - 1], "symbol \"", "\" not found");
	}
    }
    return TCL_OK;
}

/*
 * Families whose Init has succeeded once. libcrypto may lack an
 * algorithm its names serve (a configuration without the provider that
 * has it); trying the family once, before any use, turns that into a
 * clear error instead of a digest that cannot start.
 */
bool familyStarted[ZOV_CRYPTOF_SLOTS + 1];

int
TryFamily(Tcl_Interp *interp, int first)
{
    ZovCrypto_EVPContext trial;
    if (reinterpret_cast<Zov_HashInitProc *>(cryptof[first])(&trial) != 1) {
	return UnusableFunction(interp, CryptoPath().path,
		kCryptofSymbols[first - 1], "\"", "\" failed: algorithm not available");
    }
    reinterpret_cast<Zov_HashDiscardProc *>(cryptof[ZOV_CRYPTOF_DISCARD])(
	    &trial);
    familyStarted[first] = true;
    return TCL_OK;
}

/*
 * Binds md2f or sha1f from the crypto library's table: `first` is the
 * table's slot of the family's Init function. Runs under the global lock.
 */
int
LoadFromCrypto(Tcl_Interp *interp, void **table, int first)
{
    if (table[0] != nullptr) {
	return TCL_OK;
    }
    if (BindCryptoSlots(interp, first, ZOV_HASHF_SLOTS) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int i = 0; i < ZOV_HASHF_SLOTS; i++) {
	table[ZOV_HASHF_INIT + i] = cryptof[first + i];
    }
    table[0] = reinterpret_cast<void *>(1);
    return TCL_OK;
}

int
LoadLocked(Tcl_Interp *interp, void **table, int first)
{
    ZovLockIt();
    int status = LoadFromCrypto(interp, table, first);
    ZovUnlockIt();
    return status;
}

} // namespace

extern "C" {

void
ZovNotePackageFolder(void)
{
    std::call_once(packageFolderNoted, NotePackageFolder);
}

void *cryptof[ZOV_CRYPTOF_SLOTS + 1];
void *md2f[ZOV_HASHF_SLOTS + 1];
void *sha1f[ZOV_HASHF_SLOTS + 1];
void *md5f[ZOV_MD5F_SLOTS + 1];

/*
 * ZovLoadMD2, ZovLoadSHA1 --
 *	Bind the crypto library on first use and copy its MD2 (SHA-1)
 *	functions into md2f (sha1f). Cheap once bound.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the binder's message, or with a message
 *	naming the library and the first of the three functions it lacks.
 *
 * Side effects:
 *	A table whose functions are missing stays unbound, so every use
 *	fails the same way again; the crypto library stays bound.
 */
int
ZovLoadMD2(Tcl_Interp *interp)
{
    return LoadLocked(interp, md2f, ZOV_CRYPTOF_MD2);
}

int
ZovLoadSHA1(Tcl_Interp *interp)
{
    return LoadLocked(interp, sha1f, ZOV_CRYPTOF_SHA1);
}

/*
 * ZovLoadCryptoFamily --
 *	Binds the crypto library on first use and checks the three slots
 *	of the digest family whose Init slot is `first`, and Discard too
 *	when the family's state is libcrypto's own allocation. Cheap once
 *	bound; the digests call through cryptof afterwards.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the binder's message, or with a message
 *	naming the library and the first function it lacks.
 */
int
ZovLoadCryptoFamily(Tcl_Interp *interp, int first, int ownsState)
{
    ZovLockIt();
    int status = BindCryptoSlots(interp, first, ZOV_HASHF_SLOTS);
    if (status == TCL_OK && ownsState) {
	status = BindCryptoSlots(interp, ZOV_CRYPTOF_DISCARD, 1);
    }
    if (status == TCL_OK && ownsState && !familyStarted[first]) {
	status = TryFamily(interp, first);
    }
    ZovUnlockIt();
    return status;
}

/*
 * ZovLoadMD5 --
 *	Binds the crypt library into md5f on first use; every name is
 *	optional, so a bound table may have empty slots.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the binder's message.
 */
int
ZovLoadMD5(Tcl_Interp *interp)
{
    int status = TCL_OK;

    ZovLockIt();
    /* Once bound, every use comes here: skip finding the file again. */
    if (md5f[0] == nullptr || md5f[0] == ZOV_LOAD_FAILED) {
	LibraryPath library = CryptPath();
	status = Zov_LoadLibrary(interp, library.path, md5f,
		const_cast<const char **>(kMd5fSymbols), 0);
    }
    ZovUnlockIt();
    return status;
}

/*
 * ZovLoadMD5Slots --
 *	ZovLoadMD5, then a check that md5f's slots first..last are set.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the binder's message or a message naming
 *	the library and the first function it lacks.
 */
int
ZovLoadMD5Slots(Tcl_Interp *interp, int first, int last)
{
    if (ZovLoadMD5(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    for (int slot = first; slot <= last; slot++) {
	if (md5f[slot] == nullptr) {
	    return UnusableFunction(interp, CryptPath().path,
		    kMd5fSymbols[slot - 1], "symbol \"", "\" not found");
	}
    }
    return TCL_OK;
}

void
ZovSetCryptoLibraries(const char *cryptoFile, const char *cryptFile)
{
    ZovLockIt();
    cryptoFileOverride = cryptoFile;
    cryptFileOverride = cryptFile;
    void **bound[] = {cryptof, md5f};
    for (void **table : bound) {
	if (table[0] != nullptr && table[0] != ZOV_LOAD_FAILED) {
	    dlclose(table[0]);
	}
    }
    memset(cryptof, 0, sizeof(cryptof));
    memset(md5f, 0, sizeof(md5f));
    memset(md2f, 0, sizeof(md2f));
    memset(sha1f, 0, sizeof(sha1f));
    memset(familyStarted, 0, sizeof(familyStarted));
    ZovUnlockIt();
}

} // extern "C"
