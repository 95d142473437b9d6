/*
 * zovStubLib.c --
 *
 *	The stub library of the Zov package. An extension that wants to use
 *	the package's binary interface without linking the package's shared
 *	library by name compiles against zov.h with USE_ZOV_STUBS defined,
 *	links this library, and calls Zov_InitStubs once from its own
 *	initialisation (after Tcl_InitStubs). From then on every Zov_...
 *	call of the extension goes through the table the package handed out.
 *
 *	This file is compiled with USE_TCL_STUBS: the extension's own Tcl
 *	stub table must be bound before Zov_InitStubs is called.
 */

#ifndef USE_TCL_STUBS
#define USE_TCL_STUBS
#endif
#ifndef USE_ZOV_STUBS
#define USE_ZOV_STUBS
#endif

#include "zov.h"

const ZovStubs *zovStubsPtr = NULL;
const ZovIntStubs *zovIntStubsPtr = NULL;

/*
 *----------------------------------------------------------------------
 *
 * Zov_InitStubs --
 *
 *	Requires the package "Zov" in the interpreter and binds the stub
 *	table it provides.
 *
 * Results:
 *	The version of the package that was loaded, or NULL with a message
 *	in the interpreter result: the package could not be required, or
 *	it provides no stub table this library understands (the error code
 *	then is "ZOV STUBS").
 *
 * Side effects:
 *	Loads the package if it is not loaded yet; sets zovStubsPtr and
 *	zovIntStubsPtr. On failure both pointers keep their earlier value.
 *
 *----------------------------------------------------------------------
 */

const char *
Zov_InitStubs(
    Tcl_Interp *interp,		/* Interpreter to load the package into. */
    const char *version,	/* Version wanted; NULL means any. */
    int exact)			/* Nonzero: exactly that version. */
{
    ClientData clientData = NULL;
    const ZovStubs *stubs;
    const char *actual;

    actual = Tcl_PkgRequireEx(interp, ZOV_PACKAGE_NAME, version, exact,
	    &clientData);
    if (actual == NULL) {
	return NULL;
    }
    stubs = (const ZovStubs *) clientData;
    if (stubs == NULL || stubs->magic != TCL_STUB_MAGIC) {
	Tcl_ResetResult(interp);
	Tcl_AppendResult(interp, "package \"", ZOV_PACKAGE_NAME, "\" ", actual,
		" provides no stub table (wrong magic or none at all)", NULL);
	Tcl_SetErrorCode(interp, "ZOV", "STUBS", NULL);
	return NULL;
    }
    zovStubsPtr = stubs;
    zovIntStubsPtr = (stubs->hooks != NULL) ? stubs->hooks->zovIntStubs : NULL;
    return actual;
}
