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
 * Script-defined transformation (transform -command): the control of
 * either side, and what RefExecuteCallback does with a callback's result.
 * ------------------------------------------------------------------------
 */

typedef struct TransformState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    Tcl_Obj *command;		/* the command prefix; one reference held */
    Tcl_Interp *interp;		/* every callback runs in it */
    int maxRead;		/* last answer of "query/maxRead", or -1 */
    Zov_Ratio ratio;		/* answer of "query/ratio" */
    int side;			/* 0: the writing operations, 1: reading */
    int busy;			/* callbacks of this control now running */
    int deleted;		/* deleted; freed when no callback runs */
} TransformState;

#define TRANSMIT_NOTHING 0	/* the result is discarded */
#define TRANSMIT_DATA 1		/* the result is output: to writeProc */
#define TRANSMIT_NUM 4		/* the result is an integer: maxRead */
#define TRANSMIT_RATIO 5	/* the result is two integers: ratio */

/*
 * ------------------------------------------------------------------------
 * Library binding: a function table is an array of pointer-sized words;
 * word 0 is the library handle, 0 before the first attempt, or
 * ZOV_LOAD_FAILED once binding failed for good.
 * ------------------------------------------------------------------------
 */

#define ZOV_LOAD_FAILED ((void *) (ptrdiff_t) -114)

/* zf: zlib, bound by ZovLoadZlib. Slot numbers of its functions. */
enum {
    ZOV_ZF_DEFLATE = 1, ZOV_ZF_DEFLATE_END, ZOV_ZF_DEFLATE_INIT2,
    ZOV_ZF_DEFLATE_RESET, ZOV_ZF_INFLATE, ZOV_ZF_INFLATE_END,
    ZOV_ZF_INFLATE_INIT2, ZOV_ZF_INFLATE_RESET, ZOV_ZF_ADLER32,
    ZOV_ZF_CRC32,
    ZOV_ZF_SLOTS = ZOV_ZF_CRC32
};

/* bz: libbz2, bound by ZovLoadBZ2lib. */
enum {
    ZOV_BZ_COMPRESS = 1, ZOV_BZ_COMPRESS_END, ZOV_BZ_COMPRESS_INIT,
    ZOV_BZ_DECOMPRESS, ZOV_BZ_DECOMPRESS_END, ZOV_BZ_DECOMPRESS_INIT,
    ZOV_BZ_SLOTS = ZOV_BZ_DECOMPRESS_INIT
};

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

/* Script-defined transformation. */
ZOV_EXTERN Zov_OptionProcs *ZovTransformOptions(void);
ZOV_EXTERN int RefExecuteCallback(TransformState *state, Tcl_Interp *interp,
	const char *operation, unsigned char *data, int length, int transmit,
	int preserve);

/* Library binding. */
ZOV_EXTERN int Zov_LoadLibrary(Tcl_Interp *interp, const char *libName,
	void **handlePtr, const char **symbols, int num);
ZOV_EXTERN void Zov_LoadFailed(void **handlePtr);
ZOV_EXTERN void *zf[ZOV_ZF_SLOTS + 1];
ZOV_EXTERN void *bz[ZOV_BZ_SLOTS + 1];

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
