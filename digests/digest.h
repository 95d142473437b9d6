/*
 * digest.h --
 *
 *	What the digest commands share: the option block of one invocation,
 *	the option table every digest command uses, and the registration of
 *	the package's own descriptors. Private to digests/.
 */

#ifndef ZOV_DIGESTS_DIGEST_H
#define ZOV_DIGESTS_DIGEST_H

#include "zovInt.h"

extern "C" {

/* The digest options of one command invocation. */
typedef struct Zov_DigestSettings {
    int behaviour;		/* kDigestImmediate or kDigestAttached */
    int mode;			/* ZOV_DIGEST_... */
    char *readDestination;	/* owned */
    char *writeDestination;	/* owned */
    int readType;		/* ZOV_TARGET_... */
    int writeType;
    char *matchFlag;		/* owned */
    Tcl_Interp *interp;		/* that set the last text option */
    Tcl_Channel readChannel;	/* resolved read destination, or NULL */
    Tcl_Channel writeChannel;	/* resolved write destination, or NULL */
    unsigned char *key;		/* owned, wiped when freed; NULL: no -key */
    int keyLength;
} Zov_DigestSettings;

/* How a digest command is used: on a value or -in channel, or attached. */
constexpr int kDigestImmediate = 1;
constexpr int kDigestAttached = 2;

/*
 * The option table shared by every digest command, and the same as a
 * placed table, with which the package's own digests are registered.
 */
ZOV_EXTERN Zov_OptionProcs *ZovMDOptions(void);
const Zov_PlacedOptions *ZovMDPlacedOptions(void);

/* The digest of a value given alone, as the interpreter's result. */
int ZovDigestWholeValue(Tcl_Interp *interp, unsigned char *bytes,
	int length, ClientData clientData);

/* Registers one of the package's own descriptors (they only read input). */
int ZovRegisterOwnDigest(Tcl_Interp *interp, const MD_Desc *desc);

/*
 * What the engine knows of the package's hash digests beyond their
 * public descriptor. A digest registered with traits takes -key (its
 * HMAC); checksums, the one-time-password folds and digests registered
 * through the public interface have none.
 */
typedef void (ZovDiscardProc)(void *context);

typedef struct ZovHashTraits {
    unsigned short blockSize;	/* bytes of the hash's block, the HMAC
				 * key's padded length */
    ZovDiscardProc *discardProc;	/* releases what a started context
				 * holds outside itself (finalProc does so
				 * too); NULL when it holds nothing */
} ZovHashTraits;

int ZovRegisterHashDigest(Tcl_Interp *interp, const MD_Desc *desc,
	const ZovHashTraits *traits);

/* The traits a descriptor was registered with, or NULL. Takes no lock. */
const ZovHashTraits *ZovHashTraitsOf(const MD_Desc *desc);

/* Overwrites secret bytes in a way the compiler cannot drop. */
void ZovWipe(void *bytes, size_t count);

} /* extern "C" */

#endif /* ZOV_DIGESTS_DIGEST_H */
