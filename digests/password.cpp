/*
 * password.cpp --
 *
 *	The password hashing commands crypt and md5crypt, plain commands
 *	over the crypt library's crypt function (bound into md5f). crypt
 *	returns its output in storage it reuses, so every call and the copy
 *	of its output happen under the package's global lock. The password
 *	is read in place from its Tcl value and never copied, shown in a
 *	message or kept.
 */

#include "zovInt.h"

#include <cstring>
#include <type_traits>

namespace {

/* The salt prefix that selects crypt's MD5-based method. */
constexpr char kMd5Method[] = "$1$";
constexpr int kMd5MethodLen = sizeof(kMd5Method) - 1;

/* How many characters of the salt argument md5crypt uses. */
constexpr int kMd5SaltChars = 2;

int
WrongArgs(Tcl_Interp *interp, const char *usage)
{
    return ZovError(interp, {"WRONGARGS"},
	    {"wrong # args: should be \"", usage, "\""});
}

int
NoOutput(Tcl_Interp *interp, const char *command)
{
    return ZovError(interp, {"CRYPT", "NOOUTPUT"},
	    {command, ": the crypt library gave no output for this salt"});
}

/*
 * Calls crypt under the global lock and returns a copy of its output
 * from character `skip` on, or null when crypt gave no output or an
 * output of fewer than `skip` characters.
 */
Tcl_Obj *
HashUnderLock(const char *password, const char *salt, int skip)
{
    Zov_CryptProc *cryptProc =
	    reinterpret_cast<Zov_CryptProc *>(md5f[ZOV_MD5F_CRYPT]);
    Tcl_Obj *result = nullptr;

    ZovLockIt();
    const char *output = cryptProc(password, salt);
    if (output != nullptr && memchr(output, '\0', skip) == nullptr) {
	result = Tcl_NewStringObj(output + skip, -1);
    }
    ZovUnlockIt();
    return result;
}

/* One of the two commands: its name and how it makes crypt's salt. */
struct PasswordCommand {
    const char *name;
    const char *usage;
    bool md5Method;		/* "$1$" and two characters of the salt */
};

constexpr PasswordCommand kCrypt = {"crypt", "crypt passwd salt", false};
constexpr PasswordCommand kMd5Crypt = {"md5crypt", "md5crypt passwd salt",
    true};

/*
 * PasswordCmd --
 *	crypt passwd salt: the output of the crypt library's crypt for the
 *	password and the salt, unchanged. md5crypt passwd salt: crypt's
 *	MD5-based hash of the password with the salt "$1$" and the first
 *	two characters of the salt argument, less the leading "$1$".
 *
 * Results:
 *	TCL_OK with the hash; TCL_ERROR when the library or its crypt
 *	function is missing (checked before the arguments), on a wrong
 *	number of arguments, or when crypt gives no output. For md5crypt an
 *	output shorter than "$1$" (the library's mark of a salt it could not
 *	use) counts as no output.
 */
template <const PasswordCommand &C>
int
PasswordCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (ZovLoadMD5Slots(interp, ZOV_MD5F_CRYPT, ZOV_MD5F_CRYPT) != TCL_OK) {
	return TCL_ERROR;
    }
    if (objc != 3) {
	return WrongArgs(interp, C.usage);
    }
    int saltLen = 0;
    const char *salt = Tcl_GetStringFromObj(objv[2], &saltLen);
    char setting[kMd5MethodLen + kMd5SaltChars + 1];

    if (C.md5Method) {
	int used = saltLen < kMd5SaltChars ? saltLen : kMd5SaltChars;
	memcpy(setting, kMd5Method, kMd5MethodLen);
	memcpy(setting + kMd5MethodLen, salt, used);
	setting[kMd5MethodLen + used] = '\0';
	salt = setting;
    }
    Tcl_Obj *hash = HashUnderLock(Tcl_GetString(objv[1]), salt,
	    C.md5Method ? kMd5MethodLen : 0);
    if (hash == nullptr) {
	return NoOutput(interp, C.name);
    }
    Tcl_SetObjResult(interp, hash);
    return TCL_OK;
}

static_assert(std::is_same_v<decltype(PasswordCmd<kCrypt>), Tcl_ObjCmdProc>,
	"the command procedure has the signature Tcl calls");

} // namespace

extern "C" {

int
ZovInit_Crypt(Tcl_Interp *interp)
{
    ZovCreateCommand(interp, kCrypt.name, PasswordCmd<kCrypt>, nullptr);
    ZovCreateCommand(interp, kMd5Crypt.name, PasswordCmd<kMd5Crypt>,
	    nullptr);
    return TCL_OK;
}

} // extern "C"
