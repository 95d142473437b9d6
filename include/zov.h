/*
 * zov.h --
 *
 *	Public interface of the Zov package: the transformation contract that
 *	every codec is written against, the message digest descriptor, the
 *	exported helpers and the layout of the package's stub table.
 *
 *	This header is valid C and C++. Other extensions compile against it
 *	and reach the package either by linking its exported names or through
 *	the stub table `zovStubs` that `package require Zov` hands out as the
 *	package's client data.
 */

#ifndef ZOV_H
#define ZOV_H

#include <stddef.h>
#include <stdio.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOV_PACKAGE_NAME "Zov"
#define ZOV_VERSION "2.0"

#if defined(BUILD_zov) && defined(__GNUC__)
#define ZOV_EXTERN extern __attribute__((visibility("default")))
#else
#define ZOV_EXTERN extern
#endif

/*
 * ------------------------------------------------------------------------
 * The transformation contract.
 * ------------------------------------------------------------------------
 */

/* Tuple sizes above (script side) and below (channel side) a transform. */
typedef struct Zov_Ratio {
    int upBytes;
    int downBytes;
} Zov_Ratio;

/* The generic options of one command invocation, handed to validateProc. */
typedef struct Zov_GenericOptions {
    Tcl_Channel attach;		/* -attach channel, or NULL */
    int attachMode;		/* TCL_READABLE / TCL_WRITABLE of it */
    Tcl_Channel source;		/* -in channel, or NULL */
    Tcl_Channel destination;	/* -out channel, or NULL */
    Tcl_Obj *seekPolicy;	/* -seekpolicy value, or NULL */
} Zov_GenericOptions;

/* Output sink of a codec. */
typedef int (Zov_WriteProc)(ClientData writeClientData,
	unsigned char *bytes, int count, Tcl_Interp *interp);

/* Option procedures: block is the transformation's option block. */
typedef ClientData (Zov_MakeOptionProc)(ClientData clientData);
typedef void (Zov_FreeOptionProc)(ClientData block, ClientData clientData);
typedef int (Zov_ValidateOptionProc)(ClientData block, Tcl_Interp *interp,
	Zov_GenericOptions *generic, ClientData clientData);
typedef int (Zov_SetStringOptionProc)(ClientData block, Tcl_Interp *interp,
	const char *optName, const char *optValue, ClientData clientData);
typedef int (Zov_SetValueOptionProc)(ClientData block, Tcl_Interp *interp,
	const char *optName, Tcl_Obj *optValue, ClientData clientData);
typedef int (Zov_IsEncoderProc)(ClientData block, ClientData clientData);
typedef void (Zov_RatioProc)(Tcl_Interp *interp, ClientData block,
	Zov_Ratio *ratio, ClientData clientData);

typedef struct Zov_OptionProcs {
    Zov_MakeOptionProc *makeProc;
    Zov_FreeOptionProc *freeProc;
    Zov_ValidateOptionProc *validateProc;
    Zov_SetStringOptionProc *setStringProc;
    Zov_SetValueOptionProc *setValueProc;
    Zov_IsEncoderProc *isEncoderProc;
    Zov_RatioProc *ratioProc;
} Zov_OptionProcs;

/* Codec procedures: control is the codec's own state record. */
typedef ClientData (Zov_CreateProc)(ClientData writeClientData,
	Zov_WriteProc *writeProc, ClientData block, Tcl_Interp *interp,
	ClientData clientData);
typedef void (Zov_DeleteProc)(ClientData control, ClientData clientData);
typedef int (Zov_ConvertProc)(ClientData control, unsigned int character,
	Tcl_Interp *interp, ClientData clientData);
typedef int (Zov_ConvertBufProc)(ClientData control, unsigned char *buffer,
	int bufLen, Tcl_Interp *interp, ClientData clientData);
typedef int (Zov_FlushProc)(ClientData control, Tcl_Interp *interp,
	ClientData clientData);
typedef void (Zov_ClearProc)(ClientData control, ClientData clientData);
typedef int (Zov_MaxReadProc)(ClientData control, ClientData clientData);

typedef struct Zov_CodecProcs {
    Zov_CreateProc *createProc;
    Zov_DeleteProc *deleteProc;
    Zov_ConvertProc *convertProc;
    Zov_ConvertBufProc *convertBufProc;
    Zov_FlushProc *flushProc;
    Zov_ClearProc *clearProc;
    Zov_MaxReadProc *maxReadProc;
} Zov_CodecProcs;

/*
 * The definition of one transformation. The framework keeps a pointer to
 * it and never copies it: it must live as long as the command.
 */
typedef struct Zov_TransformSpec {
    const char *name;
    ClientData clientData;
    Zov_OptionProcs *options;
    Zov_CodecProcs encoder;
    Zov_CodecProcs decoder;
    Zov_Ratio naturalRatio;
} Zov_TransformSpec;

/*
 * ------------------------------------------------------------------------
 * Converter options (-mode encode|decode), shared by every encoder.
 * ------------------------------------------------------------------------
 */

#define ZOV_MODE_UNSET 0
#define ZOV_MODE_ENCODE 1
#define ZOV_MODE_DECODE 2

/*
 * ------------------------------------------------------------------------
 * Message digests.
 * ------------------------------------------------------------------------
 */

typedef void (MD_StartProc)(void *context);
typedef void (MD_UpdateProc)(void *context, unsigned int character);
typedef void (MD_UpdateBufProc)(void *context, unsigned char *buffer,
	int bufLen);
typedef void (MD_FinalProc)(void *context, unsigned char *digest);
typedef int (MD_CheckProc)(Tcl_Interp *interp);

/* Descriptor of one digest algorithm; must outlive its registration. */
typedef struct MD_Desc {
    const char *name;
    unsigned short contextSize;
    unsigned short digestSize;
    MD_StartProc *startProc;
    MD_UpdateProc *updateProc;
    MD_UpdateBufProc *updateBufProc;	/* may be NULL */
    MD_FinalProc *finalProc;
    MD_CheckProc *checkProc;		/* may be NULL */
} MD_Desc;

/*
 * ------------------------------------------------------------------------
 * Library binding: a function table is an array of pointer-sized words;
 * word 0 is the library handle, 0 before the first attempt, or
 * ZOV_LOAD_FAILED once binding failed for good.
 * ------------------------------------------------------------------------
 */

#define ZOV_LOAD_FAILED ((void *) (ptrdiff_t) -114)

/*
 * The crypto library's tables. md2f and sha1f are copied from one binding
 * of the crypto library; their word 0 is a flag, 1 once the three slots
 * are set. md5f is the crypt library's own table; all four of its names
 * are optional to the binder, so a user checks the slots it calls.
 */
enum {
    ZOV_HASHF_INIT = 1, ZOV_HASHF_UPDATE, ZOV_HASHF_FINAL,
    ZOV_HASHF_SLOTS = ZOV_HASHF_FINAL
};
enum {
    ZOV_MD5F_INIT = 1, ZOV_MD5F_PROCESS, ZOV_MD5F_FINISH, ZOV_MD5F_CRYPT,
    ZOV_MD5F_SLOTS = ZOV_MD5F_CRYPT
};

/* Signatures of the slots of md2f and sha1f (MD2_* and SHA1_*). */
typedef int (Zov_HashInitProc)(void *context);
typedef int (Zov_HashUpdateProc)(void *context, const void *data,
	size_t length);
typedef int (Zov_HashFinalProc)(unsigned char *digest, void *context);

/* Signatures of the slots of md5f. */
typedef void (Zov_MD5InitProc)(void *context);
typedef void (Zov_MD5ProcessProc)(const void *data, size_t length,
	void *context);
typedef void *(Zov_MD5FinishProc)(void *context, void *digest);
typedef char *(Zov_CryptProc)(const char *key, const char *salt);

/*
 * ------------------------------------------------------------------------
 * Exported functions.
 * ------------------------------------------------------------------------
 */

/* Package entry and registry. */
ZOV_EXTERN int Zov_Init(Tcl_Interp *interp);
ZOV_EXTERN int Zov_SafeInit(Tcl_Interp *interp);
ZOV_EXTERN int Zov_IsInitialized(Tcl_Interp *interp);

/* Registration. */
ZOV_EXTERN int Zov_Register(Tcl_Interp *interp, Zov_TransformSpec *spec);
ZOV_EXTERN Zov_OptionProcs *Zov_ConverterOptions(void);
ZOV_EXTERN int Zov_RegisterMessageDigest(Tcl_Interp *interp,
	const MD_Desc *desc);

/* Library binding. */
ZOV_EXTERN int Zov_LoadLibrary(Tcl_Interp *interp, const char *libName,
	void **handlePtr, const char **symbols, int num);
ZOV_EXTERN void Zov_LoadFailed(void **handlePtr);
ZOV_EXTERN void *md2f[ZOV_HASHF_SLOTS + 1];
ZOV_EXTERN void *sha1f[ZOV_HASHF_SLOTS + 1];
ZOV_EXTERN void *md5f[ZOV_MD5F_SLOTS + 1];

/* Byte-register helpers. */
ZOV_EXTERN void Zov_XorBuffer(unsigned char *buffer, unsigned char *data,
	int length);
ZOV_EXTERN void Zov_ShiftRegister(unsigned char *buffer, unsigned char *in,
	int shift, int regLength);
ZOV_EXTERN void Zov_FlipRegisterLong(unsigned char *buffer, int length);
ZOV_EXTERN void Zov_FlipRegisterShort(unsigned char *buffer, int length);

/*
 * ------------------------------------------------------------------------
 * The stub table. Slots in this order; extensions obtain it as the client
 * data of `package require Zov`.
 * ------------------------------------------------------------------------
 */

typedef struct ZovIntStubs {
    int magic;
    void *hooks;
} ZovIntStubs;

typedef struct ZovStubHooks {
    const ZovIntStubs *zovIntStubs;
} ZovStubHooks;

typedef struct ZovStubs {
    int magic;
    const ZovStubHooks *hooks;
    int (*zov_IsInitialized)(Tcl_Interp *interp);
    int (*zov_Register)(Tcl_Interp *interp, Zov_TransformSpec *spec);
    Zov_OptionProcs *(*zov_ConverterOptions)(void);
    int (*zov_LoadLibrary)(Tcl_Interp *interp, const char *libName,
	    void **handlePtr, const char **symbols, int num);
    void (*zov_LoadFailed)(void **handlePtr);
    int (*zov_RegisterMessageDigest)(Tcl_Interp *interp,
	    const MD_Desc *desc);
    void (*zov_XorBuffer)(unsigned char *buffer, unsigned char *data,
	    int length);
    void (*zov_ShiftRegister)(unsigned char *buffer, unsigned char *in,
	    int shift, int regLength);
    void (*zov_FlipRegisterLong)(unsigned char *buffer, int length);
    void (*zov_FlipRegisterShort)(unsigned char *buffer, int length);
} ZovStubs;

ZOV_EXTERN const ZovStubs zovStubs;
ZOV_EXTERN const ZovIntStubs zovIntStubs;

#ifdef __cplusplus
}
#endif

#endif /* ZOV_H */
