/*
 * rot13.c --
 *
 *	An extension of the Zov package that uses nothing but the installed
 *	header zov.h and the stub library libzovstub.a. It adds
 *
 *	  rot13      a transformation of its own (letters rotated by 13
 *	             places), with the package's -mode encode|decode option
 *	             handling, usable immediately and attached to channels;
 *	  fnv1a32    a digest of its own (32-bit FNV-1a, big-endian result),
 *	             with every digest mode the package offers;
 *	  zlibversion ?library?
 *	             the version text of a zlib bound at run time through the
 *	             package's binder;
 *	  sha0 data  the SHA-0 digest of data, from the package's exported
 *	             algorithm core, called through the stub table.
 *
 *	Load it with `package require Rot13` once Zov is on the package path.
 */

#include <string.h>

/* The package's algorithm cores (sha_init ...) under their own names. */
#define ZOV_CORE_NAMES
#include <zov.h>

/*
 * ------------------------------------------------------------------------
 * rot13: one codec serves both directions, since the rotation is its own
 * inverse.
 * ------------------------------------------------------------------------
 */

typedef struct Rot13Control {
    ClientData writeClientData;
    Zov_WriteProc *writeProc;
} Rot13Control;

static Zov_CreateProc Rot13Create;
static Zov_DeleteProc Rot13Delete;
static Zov_ConvertProc Rot13Convert;
static Zov_ConvertBufProc Rot13ConvertBuf;
static Zov_FlushProc Rot13Flush;
static Zov_ClearProc Rot13Clear;

static unsigned char
Rot13Byte(unsigned char c)
{
    if (c >= 'a' && c <= 'z') {
	return (unsigned char) ('a' + (c - 'a' + 13) % 26);
    }
    if (c >= 'A' && c <= 'Z') {
	return (unsigned char) ('A' + (c - 'A' + 13) % 26);
    }
    return c;
}

static ClientData
Rot13Create(ClientData writeClientData, Zov_WriteProc *writeProc,
	ClientData block, Tcl_Interp *interp, ClientData clientData)
{
    Rot13Control *control = (Rot13Control *) Tcl_Alloc(sizeof(Rot13Control));

    control->writeClientData = writeClientData;
    control->writeProc = writeProc;
    return control;
}

static void
Rot13Delete(ClientData control, ClientData clientData)
{
    Tcl_Free((char *) control);
}

static int
Rot13Convert(ClientData controlData, unsigned int character,
	Tcl_Interp *interp, ClientData clientData)
{
    Rot13Control *control = (Rot13Control *) controlData;
    unsigned char out = Rot13Byte((unsigned char) character);

    return control->writeProc(control->writeClientData, &out, 1, interp);
}

/*
 * Rotates a run in pieces through a small local buffer, so that the
 * caller's bytes stay as they were.
 */
static int
Rot13ConvertBuf(ClientData controlData, unsigned char *buffer, int bufLen,
	Tcl_Interp *interp, ClientData clientData)
{
    Rot13Control *control = (Rot13Control *) controlData;
    unsigned char out[512];

    while (bufLen > 0) {
	int n = bufLen < (int) sizeof(out) ? bufLen : (int) sizeof(out);
	int i;

	for (i = 0; i < n; i++) {
	    out[i] = Rot13Byte(buffer[i]);
	}
	if (control->writeProc(control->writeClientData, out, n, interp)
		!= TCL_OK) {
	    return TCL_ERROR;
	}
	buffer += n;
	bufLen -= n;
    }
    return TCL_OK;
}

/* Nothing is ever held back: flushing and clearing have nothing to do. */
static int
Rot13Flush(ClientData control, Tcl_Interp *interp, ClientData clientData)
{
    return TCL_OK;
}

static void
Rot13Clear(ClientData control, ClientData clientData)
{
}

/*
 * The option table comes from the package at run time; it is stored once,
 * under the lock, by the first initialisation in the process.
 */
static Zov_TransformSpec rot13Spec = {
    "rot13",
    NULL,
    NULL,
    {Rot13Create, Rot13Delete, Rot13Convert, Rot13ConvertBuf, Rot13Flush,
	    Rot13Clear, NULL},
    {Rot13Create, Rot13Delete, Rot13Convert, Rot13ConvertBuf, Rot13Flush,
	    Rot13Clear, NULL},
    {1, 1}			/* one byte above is one byte below */
};

/*
 * ------------------------------------------------------------------------
 * fnv1a32: the digest engine of the package does everything else; the
 * descriptor gives only the algorithm.
 * ------------------------------------------------------------------------
 */

static MD_StartProc Fnv1aStart;
static MD_UpdateProc Fnv1aUpdate;
static MD_UpdateBufProc Fnv1aUpdateBuf;
static MD_FinalProc Fnv1aFinal;

#define FNV32_OFFSET 2166136261u
#define FNV32_PRIME 16777619u

static void
Fnv1aStart(void *context)
{
    unsigned int hash = FNV32_OFFSET;

    memcpy(context, &hash, sizeof(hash));
}

static void
Fnv1aUpdateBuf(void *context, unsigned char *buffer, int bufLen)
{
    unsigned int hash;
    int i;

    memcpy(&hash, context, sizeof(hash));
    for (i = 0; i < bufLen; i++) {
	hash = (hash ^ buffer[i]) * FNV32_PRIME;
    }
    memcpy(context, &hash, sizeof(hash));
}

static void
Fnv1aUpdate(void *context, unsigned int character)
{
    unsigned char c = (unsigned char) character;

    Fnv1aUpdateBuf(context, &c, 1);
}

static void
Fnv1aFinal(void *context, unsigned char *digest)
{
    unsigned int hash;

    memcpy(&hash, context, sizeof(hash));
    digest[0] = (unsigned char) (hash >> 24);
    digest[1] = (unsigned char) (hash >> 16);
    digest[2] = (unsigned char) (hash >> 8);
    digest[3] = (unsigned char) hash;
}

static const MD_Desc fnv1aDesc = {
    "fnv1a32",
    sizeof(unsigned int),
    4,
    Fnv1aStart,
    Fnv1aUpdate,
    Fnv1aUpdateBuf,
    Fnv1aFinal,
    NULL
};

/*
 * ------------------------------------------------------------------------
 * zlibversion: binds one function of zlib through the package's binder.
 * The binder takes no lock of its own; callers serialise.
 * ------------------------------------------------------------------------
 */

typedef const char *(ZlibVersionProc)(void);

static const char *zlibSymbols[] = {"zlibVersion", NULL};
static void *zlibTable[2];	/* handle, zlibVersion */
static Tcl_Mutex exampleMutex;

static Tcl_ObjCmdProc ZlibVersionCmd;

/*
 *----------------------------------------------------------------------
 *
 * ZlibVersionCmd --
 *
 *	zlibversion ?library?: binds zlibVersion from the system's zlib
 *	(once per process, kept bound), or from the named library (bound
 *	for this call only), and returns what it answers.
 *
 * Results:
 *	The version text, or the binder's message ("cannot open ...").
 *
 *----------------------------------------------------------------------
 */

static int
ZlibVersionCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    void *ownTable[2] = {NULL, NULL};
    void **table = zlibTable;
    const char *libName = "libz.so.1";
    ZlibVersionProc *versionProc;
    int status;

    if (objc > 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "?library?");
	return TCL_ERROR;
    }
    if (objc == 2) {
	libName = Tcl_GetString(objv[1]);
	table = ownTable;
    }
    Tcl_MutexLock(&exampleMutex);
    status = Zov_LoadLibrary(interp, libName, table, zlibSymbols, 1);
    Tcl_MutexUnlock(&exampleMutex);
    if (status != TCL_OK) {
	return TCL_ERROR;
    }
    versionProc = (ZlibVersionProc *) table[1];
    Tcl_SetObjResult(interp, Tcl_NewStringObj(versionProc(), -1));
    if (table == ownTable) {
	/* Marking a private table failed is how the library is closed. */
	Zov_LoadFailed(ownTable);
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Sha0Cmd --
 *
 *	sha0 data: the 20-byte SHA-0 digest of data, computed by the
 *	package's core (sha_init, sha_update, sha_final), which this
 *	extension reaches only through the stub table. sha_update takes
 *	whole 64-byte blocks until the last call.
 *
 *----------------------------------------------------------------------
 */

static Tcl_ObjCmdProc Sha0Cmd;

static int
Sha0Cmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    sha_context context;
    unsigned char digest[20];
    const unsigned char *bytes;
    int length, whole, i;

    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "data");
	return TCL_ERROR;
    }
    bytes = Tcl_GetByteArrayFromObj(objv[1], &length);
    whole = length - length % 64;
    sha_init(&context);
    sha_update(&context, bytes, whole);
    sha_update(&context, bytes + whole, length - whole);
    sha_final(&context);
    for (i = 0; i < 5; i++) {
	digest[4 * i] = (unsigned char) (context.digest[i] >> 24);
	digest[4 * i + 1] = (unsigned char) (context.digest[i] >> 16);
	digest[4 * i + 2] = (unsigned char) (context.digest[i] >> 8);
	digest[4 * i + 3] = (unsigned char) context.digest[i];
    }
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(digest, 20));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * Rot13_Init --
 *
 *	Binds the Tcl and Zov stub tables and registers the commands.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message (Zov missing, or a name taken).
 *
 *----------------------------------------------------------------------
 */

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int
Rot13_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) {
	return TCL_ERROR;
    }
    if (Zov_InitStubs(interp, ZOV_VERSION, 0) == NULL) {
	return TCL_ERROR;
    }
    Tcl_MutexLock(&exampleMutex);
    rot13Spec.options = Zov_ConverterOptions();
    Tcl_MutexUnlock(&exampleMutex);

    if (Zov_Register(interp, &rot13Spec) != TCL_OK
	    || Zov_RegisterMessageDigest(interp, &fnv1aDesc) != TCL_OK) {
	Tcl_AppendResult(interp, "rot13: a command of this extension is "
		"already registered", NULL);
	return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "zlibversion", ZlibVersionCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "sha0", Sha0Cmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "Rot13", "1.0");
}
