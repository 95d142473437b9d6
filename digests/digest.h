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
    int behaviour;		/* 1 immediate use, 2 attached */
    int mode;			/* ZOV_DIGEST_... */
    char *readDestination;	/* owned */
    char *writeDestination;	/* owned */
    int readType;		/* ZOV_TARGET_... */
    int writeType;
    char *matchFlag;		/* owned */
    Tcl_Interp *interp;		/* that set the last text option */
    Tcl_Channel readChannel;	/* resolved read destination, or NULL */
    Tcl_Channel writeChannel;	/* resolved write destination, or NULL */
} Zov_DigestSettings;

/* The option table shared by every digest command. */
ZOV_EXTERN Zov_OptionProcs *ZovMDOptions(void);

/* Registers one of the package's own descriptors (they only read input). */
int ZovRegisterOwnDigest(Tcl_Interp *interp, const MD_Desc *desc);

} /* extern "C" */

#endif /* ZOV_DIGESTS_DIGEST_H */
