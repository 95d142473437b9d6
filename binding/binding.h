/*
 * binding.h --
 *
 *	What the two binders of binding/ (load.cpp: zlib, libbz2 and any
 *	named library; crypto.cpp: the crypto and crypt libraries) offer
 *	their tests besides the interface: the platform's table of library
 *	names and the files behind the crypto libraries, both replaceable.
 *	Private to binding/ and its tests.
 */

#ifndef ZOV_BINDING_BINDING_H
#define ZOV_BINDING_BINDING_H

#include "zovInt.h"

extern "C" {

/*
 * One library as this platform knows it: the package's portable name,
 * the file the system loader opens, and the prefix its function names
 * carry. A table of them ends with a null name.
 */
typedef struct Zov_LibraryName {
    const char *name;
    const char *fileName;
    const char *symbolPrefix;
} Zov_LibraryName;

/*
 * Replaces the platform's name table (null restores it) and returns the
 * one in use before. For tests only: the package itself never calls it.
 */
const Zov_LibraryName *ZovSetLibraryNames(const Zov_LibraryName *names);

/*
 * For tests only: the files that serve the crypto library and the crypt
 * library (a relative name is taken beside the package's own library;
 * null restores the platform's choice). Forgets every binding of md2f,
 * sha1f, md5f and the crypto library's table.
 */
void ZovSetCryptoLibraries(const char *cryptoFile, const char *cryptFile);

} /* extern "C" */

#endif /* ZOV_BINDING_BINDING_H */
