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
 *
 *	The algorithm cores and tables the package exports under their
 *	historical, unprefixed names (sha_init, rsdecode, errnum, e2v, zf, ...)
 *	are declared only when the includer defines ZOV_CORE_NAMES before
 *	including this header, so that an extension keeps those everyday
 *	names for itself unless it asks for them. Their types always exist
 *	under prefixed names (Zov_ShaContext, Zov_HavalContext,
 *	Zov_TransformState) and every function is also a slot of the stub
 *	table.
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

/* Operation of a digest (-mode) and kind of a digest destination. */
#define ZOV_DIGEST_UNSET 0
#define ZOV_DIGEST_ABSORB 1
#define ZOV_DIGEST_WRITE 2
#define ZOV_DIGEST_TRANSPARENT 3

#define ZOV_TARGET_VARIABLE 0
#define ZOV_TARGET_CHANNEL 1

/*
 * The package's own digest algorithms, exported for direct use. Words are
 * unsigned 32-bit; every context is a plain record the caller owns.
 */

/* SHA as first published (SHA-0): 160-bit digest. */
typedef struct Zov_ShaContext {
    unsigned int digest[5];	/* H0..H4 */
    unsigned int count_lo;	/* message length in bits, low word */
    unsigned int count_hi;	/* and high word */
    unsigned int data[16];	/* block being assembled */
} Zov_ShaContext;

/* HAVAL, 3 passes, 256-bit fingerprint. */
typedef struct Zov_HavalContext {
    unsigned int bit_count[2];	/* message length in bits, low word first */
    unsigned int fingerprint[8];
    unsigned char block[128];	/* words read least significant byte first */
} Zov_HavalContext;

#ifdef ZOV_CORE_NAMES
typedef Zov_ShaContext sha_context;
typedef Zov_HavalContext haval_context;

/*
 * sha_update: every call but the last before sha_final must pass a
 * multiple of 64 bytes; a remainder is kept only for sha_final.
 * sha_final leaves the digest in `digest` as five host-order words.
 * sha_stream hashes a whole stdio stream from its current position.
 * sha_print writes the five words in hexadecimal to standard output.
 */
ZOV_EXTERN void sha_init(sha_context *context);
ZOV_EXTERN void sha_update(sha_context *context, const unsigned char *buffer,
	int count);
ZOV_EXTERN void sha_final(sha_context *context);
ZOV_EXTERN void sha_stream(sha_context *context, FILE *stream);
ZOV_EXTERN void sha_print(sha_context *context);

/*
 * haval_end writes the 32-byte fingerprint and clears the context.
 * haval_file returns 1 (writing nothing) when the file cannot be opened,
 * else 0 with the fingerprint of its contents.
 */
ZOV_EXTERN void haval_start(haval_context *state);
ZOV_EXTERN void haval_hash(haval_context *state, const unsigned char *bytes,
	unsigned int length);
ZOV_EXTERN void haval_end(haval_context *state, unsigned char *fingerprint);
ZOV_EXTERN void haval_hash_block(haval_context *state);
ZOV_EXTERN void haval_string(const char *text, unsigned char *fingerprint);
ZOV_EXTERN int haval_file(const char *fileName, unsigned char *fingerprint);

/*
 * RIPEMD-160 (five chaining words) and RIPEMD-128 (four). compress takes
 * a block of sixteen words read least significant byte first; MDfinish
 * takes the message's last (lswlen mod 64) bytes and its whole length in
 * bytes as two words, pads and compresses the final block(s).
 */
ZOV_EXTERN void ripemd160_MDinit(unsigned int *MDbuf);
ZOV_EXTERN void ripemd160_compress(unsigned int *MDbuf,
	const unsigned int *X);
ZOV_EXTERN void ripemd160_MDfinish(unsigned int *MDbuf,
	const unsigned char *strptr, unsigned int lswlen,
	unsigned int mswlen);
ZOV_EXTERN void ripemd128_MDinit(unsigned int *MDbuf);
ZOV_EXTERN void ripemd128_compress(unsigned int *MDbuf,
	const unsigned int *X);
ZOV_EXTERN void ripemd128_MDfinish(unsigned int *MDbuf,
	const unsigned char *strptr, unsigned int lswlen,
	unsigned int mswlen);
#endif /* ZOV_CORE_NAMES */

/*
 * ------------------------------------------------------------------------
 * Script-defined transformation (transform -command): the control of
 * either side, and what RefExecuteCallback does with a callback's result.
 * A caller that fills a TransformState itself sets busy and deleted to 0.
 * ------------------------------------------------------------------------
 */

typedef struct Zov_TransformState {
    Zov_WriteProc *writeProc;
    ClientData writeClientData;
    Tcl_Obj *command;		/* the command prefix; one reference held */
    Tcl_Interp *interp;		/* every callback runs in it */
    int maxRead;		/* last answer of "query/maxRead", or -1 */
    Zov_Ratio ratio;		/* answer of "query/ratio" */
    int side;			/* 0: the writing operations, 1: reading */
    int busy;			/* callbacks of this control now running */
    int deleted;		/* deleted; freed when no callback runs */
} Zov_TransformState;

#define ZOV_TRANSMIT_NOTHING 0	/* the result is discarded */
#define ZOV_TRANSMIT_DATA 1	/* the result is output: to writeProc */
#define ZOV_TRANSMIT_NUM 4	/* the result is an integer: maxRead */
#define ZOV_TRANSMIT_RATIO 5	/* the result is two integers: ratio */

#ifdef ZOV_CORE_NAMES
typedef Zov_TransformState TransformState;
#define TRANSMIT_NOTHING ZOV_TRANSMIT_NOTHING
#define TRANSMIT_DATA ZOV_TRANSMIT_DATA
#define TRANSMIT_NUM ZOV_TRANSMIT_NUM
#define TRANSMIT_RATIO ZOV_TRANSMIT_RATIO
#endif

/*
 * ------------------------------------------------------------------------
 * Library binding: a function table is an array of pointer-sized words;
 * word 0 is the library handle, 0 before the first attempt, or
 * ZOV_LOAD_FAILED once binding failed for good.
 * ------------------------------------------------------------------------
 */

#define ZOV_LOAD_FAILED ((void *) (ptrdiff_t) -114)

/*
 * zf: zlib, bound by ZovLoadZlib. Slot numbers of its functions. The
 * slots after ZOV_ZF_REQUIRED serve compression on several threads and
 * stay null when the library lacks them.
 */
enum {
    ZOV_ZF_DEFLATE = 1, ZOV_ZF_DEFLATE_END, ZOV_ZF_DEFLATE_INIT2,
    ZOV_ZF_DEFLATE_RESET, ZOV_ZF_INFLATE, ZOV_ZF_INFLATE_END,
    ZOV_ZF_INFLATE_INIT2, ZOV_ZF_INFLATE_RESET, ZOV_ZF_ADLER32,
    ZOV_ZF_CRC32,
    ZOV_ZF_REQUIRED = ZOV_ZF_CRC32,
    ZOV_ZF_DEFLATE_SET_DICTIONARY, ZOV_ZF_ADLER32_COMBINE,
    ZOV_ZF_CRC32_COMBINE,
    ZOV_ZF_SLOTS = ZOV_ZF_CRC32_COMBINE
};

/* bz: libbz2, bound by ZovLoadBZ2lib. */
enum {
    ZOV_BZ_COMPRESS = 1, ZOV_BZ_COMPRESS_END, ZOV_BZ_COMPRESS_INIT,
    ZOV_BZ_DECOMPRESS, ZOV_BZ_DECOMPRESS_END, ZOV_BZ_DECOMPRESS_INIT,
    ZOV_BZ_SLOTS = ZOV_BZ_DECOMPRESS_INIT
};

/*
 * zstdf: libzstd, bound by ZovLoadZstd. The slot after ZOV_ZSTD_REQUIRED
 * (a decoder with an allocator of its own) stays null when the library
 * lacks it.
 */
enum {
    ZOV_ZSTD_CREATE_CCTX = 1, ZOV_ZSTD_FREE_CCTX, ZOV_ZSTD_CCTX_SET_PARAMETER,
    ZOV_ZSTD_COMPRESS_STREAM2, ZOV_ZSTD_CCTX_RESET, ZOV_ZSTD_CREATE_DCTX,
    ZOV_ZSTD_FREE_DCTX, ZOV_ZSTD_DECOMPRESS_STREAM, ZOV_ZSTD_DCTX_RESET,
    ZOV_ZSTD_IS_ERROR, ZOV_ZSTD_GET_ERROR_NAME, ZOV_ZSTD_GET_ERROR_CODE,
    ZOV_ZSTD_REQUIRED = ZOV_ZSTD_GET_ERROR_CODE,
    ZOV_ZSTD_CREATE_DCTX_ADVANCED,
    ZOV_ZSTD_SLOTS = ZOV_ZSTD_CREATE_DCTX_ADVANCED
};

/*
 * lzmaf: liblzma, bound by ZovLoadLzma. The slots after
 * ZOV_LZMA_REQUIRED serve compression on several threads and stay null
 * when the library lacks them.
 */
enum {
    ZOV_LZMA_EASY_ENCODER = 1, ZOV_LZMA_STREAM_DECODER, ZOV_LZMA_CODE,
    ZOV_LZMA_END,
    ZOV_LZMA_REQUIRED = ZOV_LZMA_END,
    ZOV_LZMA_STREAM_ENCODER_MT,
    ZOV_LZMA_SLOTS = ZOV_LZMA_STREAM_ENCODER_MT
};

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

/*
 * The compressors' option tables: -mode, -level, -threads and zip's
 * -format and -nowrap, for extensions that register compressors of their
 * own with the same options.
 */
ZOV_EXTERN Zov_OptionProcs *ZovZIPOptions(void);
ZOV_EXTERN Zov_OptionProcs *ZovBZ2Options(void);
ZOV_EXTERN Zov_OptionProcs *ZovZSTDOptions(void);
ZOV_EXTERN Zov_OptionProcs *ZovXZOptions(void);

/* Script-defined transformation. */
ZOV_EXTERN Zov_OptionProcs *ZovTransformOptions(void);
ZOV_EXTERN int RefExecuteCallback(Zov_TransformState *state,
	Tcl_Interp *interp,
	const char *operation, unsigned char *data, int length, int transmit,
	int preserve);

/* Library binding. */
ZOV_EXTERN int Zov_LoadLibrary(Tcl_Interp *interp, const char *libName,
	void **handlePtr, const char **symbols, int num);
ZOV_EXTERN void Zov_LoadFailed(void **handlePtr);
#ifdef ZOV_CORE_NAMES
ZOV_EXTERN void *zf[ZOV_ZF_SLOTS + 1];
ZOV_EXTERN void *bz[ZOV_BZ_SLOTS + 1];
ZOV_EXTERN void *zstdf[ZOV_ZSTD_SLOTS + 1];
ZOV_EXTERN void *lzmaf[ZOV_LZMA_SLOTS + 1];
ZOV_EXTERN void *md2f[ZOV_HASHF_SLOTS + 1];
ZOV_EXTERN void *sha1f[ZOV_HASHF_SLOTS + 1];
ZOV_EXTERN void *md5f[ZOV_MD5F_SLOTS + 1];
#endif

/*
 * Coding helpers of the 6-bit alphabets: a 6-bit value array is 4 bytes of
 * 0..63, or 64 for a padding position; an alphabet has at least 65
 * characters (index 64 is the padding character); a reverse table has 256
 * entries, the value of each alphabet character or 0x80 for any other.
 */
ZOV_EXTERN void ZovSplit3to4(const unsigned char *in, unsigned char *out,
	int length);
ZOV_EXTERN void ZovMerge4to3(const unsigned char *in, unsigned char *out);
ZOV_EXTERN void ZovApplyEncoding(unsigned char *buffer, int length,
	const char *alphabet);
ZOV_EXTERN int ZovReverseEncoding(unsigned char *buffer, int length,
	const unsigned char *reverse, int padChar, int *padCount);

/* Debugging dumps; suffix 1 adds three blanks, 2 a line feed. */
ZOV_EXTERN void ZovDumpHex(FILE *stream, const unsigned char *bytes,
	int length, int suffix);
ZOV_EXTERN void ZovDumpShort(FILE *stream, const unsigned short *values,
	int length, int suffix);

/* Byte-register helpers. */
ZOV_EXTERN void Zov_XorBuffer(unsigned char *buffer, unsigned char *data,
	int length);
ZOV_EXTERN void Zov_ShiftRegister(unsigned char *buffer, unsigned char *in,
	int shift, int regLength);
ZOV_EXTERN void Zov_FlipRegisterLong(unsigned char *buffer, int length);
ZOV_EXTERN void Zov_FlipRegisterShort(unsigned char *buffer, int length);

/*
 * Reed-Solomon RS(255,249) over GF(256) (polynomial 0x11D, first root 2^1).
 * Field elements travel in ints; only their low 8 bits count. A codeword
 * holds the 6 parity bytes, then the 249 message bytes in reverse order.
 * rsdecode's status: 0 clean, 1..3 errors located (corrected where they
 * lie in the message), 4 uncorrectable (message returned as received).
 * The int results of syndrome, errnum, polysolve, rsencode and rsdecode
 * are always 0; the out-arguments carry the answers.
 */
#ifdef ZOV_CORE_NAMES
ZOV_EXTERN const unsigned char e2v[256];	/* exponent -> value */
ZOV_EXTERN const unsigned char v2e[256];	/* value -> exponent, v2e[0]=255 */
ZOV_EXTERN int gfadd(int a, int b);
ZOV_EXTERN int gfmul(int a, int b);
ZOV_EXTERN int gfinv(int a);
ZOV_EXTERN int gfexp(int a, int n);
ZOV_EXTERN int evalpoly(const unsigned char *w, int x);
ZOV_EXTERN int syndrome(const unsigned char *w, unsigned char *s);
ZOV_EXTERN int errnum(const unsigned char *s, unsigned char *det,
	int *count);
ZOV_EXTERN int polysolve(const unsigned char *p, unsigned char *roots,
	int *count);
ZOV_EXTERN int rsencode(const unsigned char *m, unsigned char *w);
ZOV_EXTERN int rsdecode(const unsigned char *w, unsigned char *m,
	int *status);
#endif /* ZOV_CORE_NAMES */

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
    /*
     * Appended slots: every other function the header declares, then the
     * exported tables. Later slots only ever follow these.
     */
    int (*zov_Init)(Tcl_Interp *interp);
    int (*zov_SafeInit)(Tcl_Interp *interp);
    Zov_OptionProcs *(*zovTransformOptions)(void);
    int (*refExecuteCallback)(Zov_TransformState *state, Tcl_Interp *interp,
	    const char *operation, unsigned char *data, int length,
	    int transmit, int preserve);
    void (*zovSplit3to4)(const unsigned char *in, unsigned char *out,
	    int length);
    void (*zovMerge4to3)(const unsigned char *in, unsigned char *out);
    void (*zovApplyEncoding)(unsigned char *buffer, int length,
	    const char *alphabet);
    int (*zovReverseEncoding)(unsigned char *buffer, int length,
	    const unsigned char *reverse, int padChar, int *padCount);
    void (*zovDumpHex)(FILE *stream, const unsigned char *bytes, int length,
	    int suffix);
    void (*zovDumpShort)(FILE *stream, const unsigned short *values,
	    int length, int suffix);
    void (*sha_init)(Zov_ShaContext *context);
    void (*sha_update)(Zov_ShaContext *context, const unsigned char *buffer,
	    int count);
    void (*sha_final)(Zov_ShaContext *context);
    void (*sha_stream)(Zov_ShaContext *context, FILE *stream);
    void (*sha_print)(Zov_ShaContext *context);
    void (*haval_start)(Zov_HavalContext *state);
    void (*haval_hash)(Zov_HavalContext *state, const unsigned char *bytes,
	    unsigned int length);
    void (*haval_end)(Zov_HavalContext *state, unsigned char *fingerprint);
    void (*haval_hash_block)(Zov_HavalContext *state);
    void (*haval_string)(const char *text, unsigned char *fingerprint);
    int (*haval_file)(const char *fileName, unsigned char *fingerprint);
    void (*ripemd160_MDinit)(unsigned int *MDbuf);
    void (*ripemd160_compress)(unsigned int *MDbuf, const unsigned int *X);
    void (*ripemd160_MDfinish)(unsigned int *MDbuf,
	    const unsigned char *strptr, unsigned int lswlen,
	    unsigned int mswlen);
    void (*ripemd128_MDinit)(unsigned int *MDbuf);
    void (*ripemd128_compress)(unsigned int *MDbuf, const unsigned int *X);
    void (*ripemd128_MDfinish)(unsigned int *MDbuf,
	    const unsigned char *strptr, unsigned int lswlen,
	    unsigned int mswlen);
    int (*gfadd)(int a, int b);
    int (*gfmul)(int a, int b);
    int (*gfinv)(int a);
    int (*gfexp)(int a, int n);
    int (*evalpoly)(const unsigned char *w, int x);
    int (*syndrome)(const unsigned char *w, unsigned char *s);
    int (*errnum)(const unsigned char *s, unsigned char *det, int *count);
    int (*polysolve)(const unsigned char *p, unsigned char *roots,
	    int *count);
    int (*rsencode)(const unsigned char *m, unsigned char *w);
    int (*rsdecode)(const unsigned char *w, unsigned char *m, int *status);
    void **zfTable;
    void **bzTable;
    void **md2fTable;
    void **sha1fTable;
    void **md5fTable;
    const unsigned char *e2vTable;
    const unsigned char *v2eTable;
    Zov_OptionProcs *(*zovZIPOptions)(void);
    Zov_OptionProcs *(*zovBZ2Options)(void);
    Zov_OptionProcs *(*zovZSTDOptions)(void);
    Zov_OptionProcs *(*zovXZOptions)(void);
    void **zstdfTable;
    void **lzmafTable;
} ZovStubs;

ZOV_EXTERN const ZovStubs zovStubs;
ZOV_EXTERN const ZovIntStubs zovIntStubs;

/*
 * ------------------------------------------------------------------------
 * Using the package through its stub table. An extension defines
 * USE_ZOV_STUBS, links the stub library (libzovstub.a) and calls
 * Zov_InitStubs(interp, ZOV_VERSION, 0) once after Tcl_InitStubs; every
 * Zov_... call below then goes through the table the loaded package
 * handed out, so the extension does not link the package's library.
 * Without USE_ZOV_STUBS, Zov_InitStubs only requires the package.
 * ------------------------------------------------------------------------
 */

#ifdef USE_ZOV_STUBS

#if defined(__GNUC__) && !defined(_WIN32)
#define ZOV_STUB_SCOPE extern __attribute__((visibility("hidden")))
#else
#define ZOV_STUB_SCOPE extern
#endif

ZOV_STUB_SCOPE const ZovStubs *zovStubsPtr;
ZOV_STUB_SCOPE const ZovIntStubs *zovIntStubsPtr;
ZOV_STUB_SCOPE const char *Zov_InitStubs(Tcl_Interp *interp,
	const char *version, int exact);

#define Zov_IsInitialized (zovStubsPtr->zov_IsInitialized)
#define Zov_Register (zovStubsPtr->zov_Register)
#define Zov_ConverterOptions (zovStubsPtr->zov_ConverterOptions)
#define Zov_LoadLibrary (zovStubsPtr->zov_LoadLibrary)
#define Zov_LoadFailed (zovStubsPtr->zov_LoadFailed)
#define Zov_RegisterMessageDigest (zovStubsPtr->zov_RegisterMessageDigest)
#define Zov_XorBuffer (zovStubsPtr->zov_XorBuffer)
#define Zov_ShiftRegister (zovStubsPtr->zov_ShiftRegister)
#define Zov_FlipRegisterLong (zovStubsPtr->zov_FlipRegisterLong)
#define Zov_FlipRegisterShort (zovStubsPtr->zov_FlipRegisterShort)
#define Zov_Init (zovStubsPtr->zov_Init)
#define Zov_SafeInit (zovStubsPtr->zov_SafeInit)
#define ZovTransformOptions (zovStubsPtr->zovTransformOptions)
#define ZovZIPOptions (zovStubsPtr->zovZIPOptions)
#define ZovBZ2Options (zovStubsPtr->zovBZ2Options)
#define ZovZSTDOptions (zovStubsPtr->zovZSTDOptions)
#define ZovXZOptions (zovStubsPtr->zovXZOptions)
#define RefExecuteCallback (zovStubsPtr->refExecuteCallback)
#define ZovSplit3to4 (zovStubsPtr->zovSplit3to4)
#define ZovMerge4to3 (zovStubsPtr->zovMerge4to3)
#define ZovApplyEncoding (zovStubsPtr->zovApplyEncoding)
#define ZovReverseEncoding (zovStubsPtr->zovReverseEncoding)
#define ZovDumpHex (zovStubsPtr->zovDumpHex)
#define ZovDumpShort (zovStubsPtr->zovDumpShort)
#ifdef ZOV_CORE_NAMES
#define sha_init (zovStubsPtr->sha_init)
#define sha_update (zovStubsPtr->sha_update)
#define sha_final (zovStubsPtr->sha_final)
#define sha_stream (zovStubsPtr->sha_stream)
#define sha_print (zovStubsPtr->sha_print)
#define haval_start (zovStubsPtr->haval_start)
#define haval_hash (zovStubsPtr->haval_hash)
#define haval_end (zovStubsPtr->haval_end)
#define haval_hash_block (zovStubsPtr->haval_hash_block)
#define haval_string (zovStubsPtr->haval_string)
#define haval_file (zovStubsPtr->haval_file)
#define ripemd160_MDinit (zovStubsPtr->ripemd160_MDinit)
#define ripemd160_compress (zovStubsPtr->ripemd160_compress)
#define ripemd160_MDfinish (zovStubsPtr->ripemd160_MDfinish)
#define ripemd128_MDinit (zovStubsPtr->ripemd128_MDinit)
#define ripemd128_compress (zovStubsPtr->ripemd128_compress)
#define ripemd128_MDfinish (zovStubsPtr->ripemd128_MDfinish)
#define gfadd (zovStubsPtr->gfadd)
#define gfmul (zovStubsPtr->gfmul)
#define gfinv (zovStubsPtr->gfinv)
#define gfexp (zovStubsPtr->gfexp)
#define evalpoly (zovStubsPtr->evalpoly)
#define syndrome (zovStubsPtr->syndrome)
#define errnum (zovStubsPtr->errnum)
#define polysolve (zovStubsPtr->polysolve)
#define rsencode (zovStubsPtr->rsencode)
#define rsdecode (zovStubsPtr->rsdecode)
#define zf (zovStubsPtr->zfTable)
#define bz (zovStubsPtr->bzTable)
#define md2f (zovStubsPtr->md2fTable)
#define sha1f (zovStubsPtr->sha1fTable)
#define md5f (zovStubsPtr->md5fTable)
#define e2v (zovStubsPtr->e2vTable)
#define v2e (zovStubsPtr->v2eTable)
#define zstdf (zovStubsPtr->zstdfTable)
#define lzmaf (zovStubsPtr->lzmafTable)
#endif

#else /* !USE_ZOV_STUBS */

#define Zov_InitStubs(interp, version, exact) \
	Tcl_PkgRequireEx((interp), ZOV_PACKAGE_NAME, (version), (exact), NULL)

#endif /* USE_ZOV_STUBS */

#ifdef __cplusplus
}
#endif

#endif /* ZOV_H */
