/*
 * load.cpp --
 *
 *	Run-time binding of the optional libraries. Nothing links zlib,
 *	libbz2, libzstd or liblzma: the first use of a transformation that
 *	needs one opens it by name and copies the addresses of the functions
 *	it uses into a small process-wide table. A failure marks the table
 *	for good, so later uses report it at once without trying again.
 *
 *	The package knows each library by one portable name ("zlib.dll",
 *	"bz2.dll", ...); a per-platform table, fixed when the package is
 *	built, maps that name to the file the system loader opens and to the
 *	prefix the library puts before its function names. Messages always
 *	name the portable name.
 */

#include "binding.h"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

/* The system loader's "resolve everything now" flag, as POSIX numbers it. */
constexpr int kOpenNow = 2;
static_assert(kOpenNow == RTLD_NOW, "RTLD_NOW is 2 on POSIX systems");

/*
 * Room for any path the system can name plus the ".sl" suffix (the
 * adapter library is named by its full path), and for a symbol plus "_".
 */
constexpr size_t kFileNameBuffer = PATH_MAX + sizeof(".sl");
constexpr size_t kSymbolBuffer = 256;

/*
 * This platform's names for the libraries. A portable name missing from
 * the table is handed to the system loader as it is.
 */
constexpr Zov_LibraryName kPlatformLibraries[] = {
#if defined(__APPLE__)
    {"zlib.dll", "libz.1.dylib", ""},
    {"bz2.dll", "libbz2.1.0.dylib", "BZ2_"},
    {"libeay32.dll", "libcrypto.3.dylib", ""},
    {"crypt.dll", "libc.dylib", ""},
    {"libzstd.dll", "libzstd.1.dylib", ""},
    {"liblzma.dll", "liblzma.5.dylib", ""},
#elif defined(__linux__)
    {"zlib.dll", "libz.so.1", ""},
    {"bz2.dll", "libbz2.so.1.0", "BZ2_"},
    {"libeay32.dll", "libcrypto.so.3", ""},
    {"crypt.dll", "libcrypt.so.1", ""},
    {"libzstd.dll", "libzstd.so.1", ""},
    {"liblzma.dll", "liblzma.so.5", ""},
#else
    {"zlib.dll", "libz.so", ""},
    {"bz2.dll", "libbz2.so", "BZ2_"},
    {"libeay32.dll", "libcrypto.so", ""},
    {"crypt.dll", "libcrypt.so", ""},
    {"libzstd.dll", "libzstd.so", ""},
    {"liblzma.dll", "liblzma.so", ""},
#endif
    {nullptr, nullptr, nullptr},
};

const Zov_LibraryName *libraryNames = kPlatformLibraries;

const Zov_LibraryName *
FindLibrary(const char *libName)
{
    for (const Zov_LibraryName *entry = libraryNames; entry->name != nullptr;
	    entry++) {
	if (strcmp(entry->name, libName) == 0) {
	    return entry;
	}
    }
    return nullptr;
}

/* Appends "cannot open " + libName + the pieces; no-op without interp. */
void
AppendMessage(Tcl_Interp *interp, const char *libName, const char *piece1,
	const char *piece2, const char *piece3)
{
    ZovError(interp, {"LIBRARY", libName},
	    {"cannot open ", libName, piece1, piece2, piece3});
}

void
MarkFailed(void **table)
{
    __atomic_store_n(&table[0], ZOV_LOAD_FAILED, __ATOMIC_RELEASE);
}

bool
IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/*
 * Opens the library, retrying a versioned file name with one trailing
 * number fewer at a time, and a name without any dot once more with
 * ".sl" appended. Returns the handle, or null with the message appended
 * and the table marked failed.
 */
void *
OpenLibrary(Tcl_Interp *interp, const char *libName, const char *fileName,
	void **table)
{
    char buffer[kFileNameBuffer];

    if (strlen(fileName) + sizeof(".sl") > sizeof(buffer)) {
	AppendMessage(interp, libName, ": library name too long", "", "");
	MarkFailed(table);
	return nullptr;
    }
    strcpy(buffer, fileName);
    void *handle = dlopen(buffer, kOpenNow);
    while (handle == nullptr) {
	char *dot = strrchr(buffer, '.');
	if (dot != nullptr) {
	    if (!IsDigit(dot[1])) {
		const char *why = dlerror();
		AppendMessage(interp, libName, ": ",
			why != nullptr ? why : "unknown error", "");
		MarkFailed(table);
		return nullptr;
	    }
	    *dot = '\0';
	}
	if (strchr(buffer, '.') == nullptr) {
	    strcat(buffer, ".sl");
	}
	dlerror();
	handle = dlopen(buffer, kOpenNow);
    }
    return handle;
}

/*
 * Looks up one function: the library's prefix and the name, then the
 * same with a leading underscore (the convention of some object formats).
 */
void *
FindSymbol(void *handle, const char *prefix, const char *name)
{
    char buffer[kSymbolBuffer];
    size_t prefixLen = strlen(prefix);
    size_t nameLen = strlen(name);

    if (prefixLen + nameLen + 2 > sizeof(buffer)) {
	return nullptr;
    }
    buffer[0] = '_';
    memcpy(buffer + 1, prefix, prefixLen);
    memcpy(buffer + 1 + prefixLen, name, nameLen + 1);
    void *address = dlsym(handle, buffer + 1);
    if (address == nullptr) {
	address = dlsym(handle, buffer);
    }
    return address;
}

const char *const kZlibSymbols[] = {
    "deflate", "deflateEnd", "deflateInit2_", "deflateReset",
    "inflate", "inflateEnd", "inflateInit2_", "inflateReset",
    "adler32", "crc32",
    "deflateSetDictionary", "adler32_combine", "crc32_combine", nullptr,
};
static_assert(sizeof(kZlibSymbols) / sizeof(kZlibSymbols[0])
	== ZOV_ZF_SLOTS + 1, "one zlib name per slot of zf");

const char *const kBz2Symbols[] = {
    "bzCompress", "bzCompressEnd", "bzCompressInit",
    "bzDecompress", "bzDecompressEnd", "bzDecompressInit", nullptr,
};
static_assert(sizeof(kBz2Symbols) / sizeof(kBz2Symbols[0])
	== ZOV_BZ_SLOTS + 1, "one bzip2 name per slot of bz");

const char *const kZstdSymbols[] = {
    "ZSTD_createCCtx", "ZSTD_freeCCtx", "ZSTD_CCtx_setParameter",
    "ZSTD_compressStream2", "ZSTD_CCtx_reset", "ZSTD_createDCtx",
    "ZSTD_freeDCtx", "ZSTD_decompressStream", "ZSTD_DCtx_reset",
    "ZSTD_isError", "ZSTD_getErrorName", "ZSTD_getErrorCode",
    "ZSTD_createDCtx_advanced", nullptr,
};
static_assert(sizeof(kZstdSymbols) / sizeof(kZstdSymbols[0])
	== ZOV_ZSTD_SLOTS + 1, "one zstd name per slot of zstdf");

const char *const kLzmaSymbols[] = {
    "lzma_easy_encoder", "lzma_stream_decoder", "lzma_code", "lzma_end",
    "lzma_stream_encoder_mt", nullptr,
};
static_assert(sizeof(kLzmaSymbols) / sizeof(kLzmaSymbols[0])
	== ZOV_LZMA_SLOTS + 1, "one liblzma name per slot of lzmaf");

/*
 * Runs one package loader under the global lock. A table found bound
 * needs no lock: Zov_LoadLibrary stores its handle last, after every
 * slot, so a thread that sees the handle sees the slots.
 */
int
LoadLocked(Tcl_Interp *interp, const char *libName, void **table,
	const char *const *symbols, int required)
{
    void *handle = __atomic_load_n(&table[0], __ATOMIC_ACQUIRE);
    if (handle != nullptr && handle != ZOV_LOAD_FAILED) {
	return TCL_OK;
    }
    ZovLockIt();
    int status = Zov_LoadLibrary(interp, libName, table,
	    const_cast<const char **>(symbols), required);
    ZovUnlockIt();
    return status;
}

} // namespace

extern "C" {

void *zf[ZOV_ZF_SLOTS + 1];
void *bz[ZOV_BZ_SLOTS + 1];
void *zstdf[ZOV_ZSTD_SLOTS + 1];
void *lzmaf[ZOV_LZMA_SLOTS + 1];

/*
 * Zov_LoadLibrary --
 *	Binds a library into a function table: word 0 receives the handle,
 *	word i the address of symbols[i-1]. The first `required` names must
 *	be found; a later one that is missing leaves its slot null.
 *
 * Results:
 *	TCL_OK when the table is bound (now or earlier); TCL_ERROR with the
 *	message appended to the interpreter result otherwise.
 *
 * Side effects:
 *	A failure to open the library or to find a required name marks the
 *	table failed (ZOV_LOAD_FAILED in word 0) and closes the library;
 *	every later call then fails at once with "cannot open " and the name.
 *	Takes no lock: callers serialise.
 */
int
Zov_LoadLibrary(Tcl_Interp *interp, const char *libName, void **table,
	const char **symbols, int required)
{
    if (table[0] == ZOV_LOAD_FAILED) {
	AppendMessage(interp, libName, "", "", "");
	return TCL_ERROR;
    }
    if (table[0] != nullptr) {
	return TCL_OK;
    }

    const Zov_LibraryName *platform = FindLibrary(libName);
    const char *fileName = platform != nullptr ? platform->fileName : libName;
    const char *prefix = platform != nullptr ? platform->symbolPrefix : "";

    void *handle = OpenLibrary(interp, libName, fileName, table);
    if (handle == nullptr) {
	return TCL_ERROR;
    }
    int countdown = required;
    for (int i = 0; symbols[i] != nullptr; i++, countdown--) {
	table[i + 1] = FindSymbol(handle, prefix, symbols[i]);
	if (table[i + 1] == nullptr && countdown > 0) {
	    AppendMessage(interp, libName, ": symbol \"", symbols[i],
		    "\" not found");
	    dlclose(handle);
	    MarkFailed(table);
	    return TCL_ERROR;
	}
    }
    __atomic_store_n(&table[0], handle, __ATOMIC_RELEASE);
    return TCL_OK;
}

/*
 * Zov_LoadFailed --
 *	Marks a table failed for good, closing its library when it was
 *	bound. The slots keep their (now dangling) addresses: callers check
 *	word 0 first.
 */
void
Zov_LoadFailed(void **table)
{
    if (table[0] != nullptr && table[0] != ZOV_LOAD_FAILED) {
	dlclose(table[0]);
    }
    MarkFailed(table);
}

/*
 * ZovLoadZlib, ZovLoadBZ2lib --
 *	Bind zlib (the ten functions every use needs, and the three of
 *	block-parallel compression where the library has them) or libbz2
 *	(all six) on first use.
 *	Cheap once bound. TCL_ERROR carries the binder's message.
 */
int
ZovLoadZlib(Tcl_Interp *interp)
{
    return LoadLocked(interp, "zlib.dll", zf, kZlibSymbols, ZOV_ZF_REQUIRED);
}

int
ZovLoadBZ2lib(Tcl_Interp *interp)
{
    return LoadLocked(interp, "bz2.dll", bz, kBz2Symbols, ZOV_BZ_SLOTS);
}

/*
 * ZovLoadZstd, ZovLoadLzma --
 *	Bind libzstd (the twelve functions every use needs, and the
 *	decoder with an allocator of its own where the library has it) or
 *	liblzma (the four every use needs, and the encoder on several
 *	threads where the library has it)
 *	on first use. Cheap once bound. TCL_ERROR carries the binder's
 *	message.
 */
int
ZovLoadZstd(Tcl_Interp *interp)
{
    return LoadLocked(interp, "libzstd.dll", zstdf, kZstdSymbols,
	    ZOV_ZSTD_REQUIRED);
}

int
ZovLoadLzma(Tcl_Interp *interp)
{
    return LoadLocked(interp, "liblzma.dll", lzmaf, kLzmaSymbols,
	    ZOV_LZMA_REQUIRED);
}

const Zov_LibraryName *
ZovSetLibraryNames(const Zov_LibraryName *names)
{
    const Zov_LibraryName *previous = libraryNames;
    libraryNames = names != nullptr ? names : kPlatformLibraries;
    return previous;
}

} // extern "C"
