/*
 * interpose_host.c --
 *
 *	A host program, linked with -rdynamic, that defines functions under
 *	the names of the package's exported cores (rsdecode, rsencode,
 *	gfmul). The package loaded into its interpreter must keep calling its
 *	own: rs_ecc must still correct a damaged block. Exit status 0 when it
 *	does, 1 with the result on standard error when it does not.
 */

#include <string.h>

#include <tcl.h>

/* Wrong on purpose: zeros instead of a decoded message. */
int
rsdecode(const unsigned char *w, unsigned char *m, int *status)
{
    (void) w;
    memset(m, 0, 249);
    *status = 0;
    return 0;
}

int
rsencode(const unsigned char *m, unsigned char *w)
{
    (void) m;
    memset(w, 0, 255);
    return 0;
}

int
gfmul(int a, int b)
{
    (void) a;
    (void) b;
    return 0;
}

static const char kScript[] =
    "package require Zov 2.0\n"
    "set data [string repeat {interposed names stay the host's own } 20]\n"
    "set coded [rs_ecc -mode encode $data]\n"
    "set damaged [string replace $coded 10 10 [expr {[string index $coded 10] eq {X} ? {Y} : {X}}]]\n"
    "expr {[rs_ecc -mode decode $damaged] eq $data}\n";

int
main(int argc, char **argv)
{
    Tcl_Interp *interp;
    int ok = 0;

    (void) argc;
    Tcl_FindExecutable(argv[0]);
    interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) == TCL_OK
	    && Tcl_Eval(interp, kScript) == TCL_OK) {
	ok = strcmp(Tcl_GetStringResult(interp), "1") == 0;
    }
    if (!ok) {
	fprintf(stderr, "rs_ecc under interposed names: %s\n",
		Tcl_GetStringResult(interp));
    }
    Tcl_DeleteInterp(interp);
    return ok ? 0 : 1;
}
