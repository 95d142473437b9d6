/*
 * init.cpp --
 *
 *	Package entry: binds the Tcl stub table, creates the per-interpreter
 *	registry, provides the package with its stub table and runs every
 *	transformation's initialiser in a fixed order. Also owns the one
 *	process-wide lock of the package.
 */

#include "zovInt.h"
#include "cpu.h"

namespace {

Tcl_Mutex zovGlobalMutex;

/*
 * The initialisers, in the order in which Zov_Init runs them. A
 * transformation appears here only once the command it creates works.
 */
Tcl_PackageInitProc *const kInitialisers[] = {
    ZovInit_Unstack,
    ZovInit_Info,
    ZovInit_RS_ECC,
    ZovInit_ZIP,
    ZovInit_BZ2,
    ZovInit_ZSTD,
    ZovInit_XZ,
    ZovInit_CRC,
    ZovInit_ADLER,
    ZovInit_CRC_ZLIB,
    ZovInit_MD5,
    ZovInit_OTP_MD5,
    ZovInit_MD2,
    ZovInit_HAVAL,
    ZovInit_SHA,
    ZovInit_SHA1,
    ZovInit_OTP_SHA1,
    ZovInit_SHA224,
    ZovInit_SHA256,
    ZovInit_SHA384,
    ZovInit_SHA512,
    ZovInit_SHA3_224,
    ZovInit_SHA3_256,
    ZovInit_SHA3_384,
    ZovInit_SHA3_512,
    ZovInit_BLAKE2B,
    ZovInit_BLAKE2S,
    ZovInit_RIPEMD160,
    ZovInit_RIPEMD128,
    ZovInit_Transform,
    ZovInit_Crypt,
    ZovInit_Ascii85,
    ZovInit_UU,
    ZovInit_B64,
    ZovInit_B32,
    ZovInit_Bin,
    ZovInit_Oct,
    ZovInit_OTP_WORDS,
    ZovInit_QP,
    ZovInit_Hex,
};

Tcl_InterpDeleteProc RegistryDeleted;

/*
 * RegistryDeleted --
 *	Runs when the interpreter is deleted. The entries themselves are
 *	released by the command deletion procedure of each command.
 */
void
RegistryDeleted(ClientData clientData, Tcl_Interp *)
{
    Zov_Registry *registry = static_cast<Zov_Registry *>(clientData);

    Tcl_DeleteHashTable(registry->table);
    Tcl_Free(reinterpret_cast<char *>(registry->table));
    Tcl_Free(reinterpret_cast<char *>(registry));
}

/* The stub table's hooks: the (empty) internal table. */
const ZovStubHooks kStubHooks = {
    &zovIntStubs,
};

} // namespace

extern "C" {

const ZovIntStubs zovIntStubs = {
    TCL_STUB_MAGIC,
    nullptr,
};

const ZovStubs zovStubs = {
    TCL_STUB_MAGIC,
    &kStubHooks,
    Zov_IsInitialized,
    Zov_Register,
    Zov_ConverterOptions,
    Zov_LoadLibrary,
    Zov_LoadFailed,
    Zov_RegisterMessageDigest,
    Zov_XorBuffer,
    Zov_ShiftRegister,
    Zov_FlipRegisterLong,
    Zov_FlipRegisterShort,
    /* Appended slots, in the order of zov.h. */
    Zov_Init, Zov_SafeInit, ZovTransformOptions, RefExecuteCallback,
    ZovSplit3to4, ZovMerge4to3, ZovApplyEncoding, ZovReverseEncoding,
    ZovDumpHex, ZovDumpShort,
    sha_init, sha_update, sha_final, sha_stream, sha_print,
    haval_start, haval_hash, haval_end, haval_hash_block, haval_string,
    haval_file,
    ripemd160_MDinit, ripemd160_compress, ripemd160_MDfinish,
    ripemd128_MDinit, ripemd128_compress, ripemd128_MDfinish,
    gfadd, gfmul, gfinv, gfexp, evalpoly, syndrome, errnum, polysolve,
    rsencode, rsdecode,
    zf, bz, md2f, sha1f, md5f, e2v, v2e,
    ZovZIPOptions, ZovBZ2Options, ZovZSTDOptions, ZovXZOptions,
    zstdf, lzmaf,
};

void
ZovLockIt(void)
{
    Tcl_MutexLock(&zovGlobalMutex);
}

void
ZovUnlockIt(void)
{
    Tcl_MutexUnlock(&zovGlobalMutex);
}

Zov_Registry *
ZovPeekForRegistry(Tcl_Interp *interp)
{
    return static_cast<Zov_Registry *>(
	    Tcl_GetAssocData(interp, ZOV_ASSOC_KEY, nullptr));
}

int
Zov_IsInitialized(Tcl_Interp *interp)
{
    return ZovPeekForRegistry(interp) != nullptr;
}

/*
 * The life records of interpreters (Zov_InterpLife).
 */
namespace {

constexpr const char *kLifeKey = "zov-interp-life";

/* A channel moved to another thread lets go of its record there. */
Tcl_Mutex lifeLock;

Tcl_InterpDeleteProc LifeEnded;

void
LifeEnded(ClientData clientData, Tcl_Interp *)
{
    Zov_InterpLife *life = static_cast<Zov_InterpLife *>(clientData);

    life->interp = nullptr;
    ZovInterpLifeRelease(life);
}

} // namespace

Zov_InterpLife *
ZovInterpLifeOf(Tcl_Interp *interp)
{
    Zov_InterpLife *life = static_cast<Zov_InterpLife *>(
	    Tcl_GetAssocData(interp, kLifeKey, nullptr));

    if (life == nullptr) {
	life = reinterpret_cast<Zov_InterpLife *>(
		Tcl_Alloc(sizeof(Zov_InterpLife)));
	life->interp = interp;
	life->thread = Tcl_GetCurrentThread();
	life->refCount = 1;
	Tcl_SetAssocData(interp, kLifeKey, LifeEnded, life);
    }
    Tcl_MutexLock(&lifeLock);
    life->refCount++;
    Tcl_MutexUnlock(&lifeLock);
    return life;
}

void
ZovInterpLifeRelease(Zov_InterpLife *life)
{
    Tcl_MutexLock(&lifeLock);
    bool last = --life->refCount <= 0;
    Tcl_MutexUnlock(&lifeLock);
    if (last) {
	Tcl_Free(reinterpret_cast<char *>(life));
    }
}

int
ZovInterpLifeElsewhere(const Zov_InterpLife *life)
{
    return life->thread != Tcl_GetCurrentThread();
}

Tcl_Interp *
ZovLiveInterp(const Zov_InterpLife *life)
{
    /* The thread first: only the interpreter's own may look further. */
    if (life == nullptr || ZovInterpLifeElsewhere(life)
	    || life->interp == nullptr || Tcl_InterpDeleted(life->interp)) {
	return nullptr;
    }
    return life->interp;
}

/*
 * ZovGetRegistry --
 *	Returns the interpreter's registry, creating it on first use.
 */
Zov_Registry *
ZovGetRegistry(Tcl_Interp *interp)
{
    Zov_Registry *registry = ZovPeekForRegistry(interp);

    if (registry != nullptr) {
	return registry;
    }
    registry = reinterpret_cast<Zov_Registry *>(
	    Tcl_Alloc(sizeof(Zov_Registry)));
    registry->table = reinterpret_cast<Tcl_HashTable *>(
	    Tcl_Alloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(registry->table, TCL_STRING_KEYS);
    registry->coreVariant = 0;
    Tcl_SetAssocData(interp, ZOV_ASSOC_KEY, RegistryDeleted, registry);
    return registry;
}

int
ZovInit_Info(Tcl_Interp *)
{
    return TCL_OK;
}

int
ZovInit_Binio(Tcl_Interp *)
{
    return TCL_OK;
}

/*
 * Zov_Init --
 *	Package initialisation.
 *
 * Results:
 *	TCL_OK, or the status of the first initialiser that failed.
 *
 * Side effects:
 *	Asks the processor for its features (once per process), creates the
 *	registry, provides "Zov" "2.0" with zovStubs and creates the commands. A second call in the same interpreter does nothing.
 */
int
Zov_Init(Tcl_Interp *interp)
{
    const char *version = Tcl_InitStubs(interp, "8.1", 0);

    if (version == nullptr) {
	return TCL_ERROR;
    }
    if (Zov_IsInitialized(interp)) {
	return TCL_OK;
    }
    Zov_Registry *registry = ZovGetRegistry(interp);
    if (registry == nullptr) {
	return TCL_ERROR;
    }
    registry->coreVariant = (version[0] > '8')
	    || (version[0] == '8' && version[1] != '\0' && version[2] > '1');

    /* Before any codec can run: its fast paths read the answer. */
    ZovCpuInit();
    ZovNotePackageFolder();

    Tcl_PkgProvideEx(interp, ZOV_PACKAGE_NAME, ZOV_VERSION,
	    const_cast<ZovStubs *>(&zovStubs));

    int status = TCL_OK;
    for (Tcl_PackageInitProc *init : kInitialisers) {
	status = init(interp);
	if (status != TCL_OK) {
	    break;
	}
    }
    return status;
}

int
Zov_SafeInit(Tcl_Interp *interp)
{
    return Zov_Init(interp);
}

} // extern "C"
