/*
 * zovcrypto.h --
 *
 *	The adapter library that stands in for the crypto library and the
 *	crypt library on this platform. It exports the function names those
 *	libraries are bound by and forwards every call to an established
 *	implementation: MD2 to nettle, MD5, SHA-3 and BLAKE2 to OpenSSL's
 *	libcrypto, crypt to libxcrypt. The SHA-1 and SHA-2 functions
 *	(SHA1_Init .. SHA512_Final) are libcrypto's own: the adapter links
 *	libcrypto, so a lookup through the adapter's handle finds them there
 *	and those digests run with no call in between.
 *
 *	libcrypto reaches SHA-3 and BLAKE2 only through its EVP interface,
 *	whose running state it allocates itself. Their Init functions
 *	allocate that state and store it in a one-pointer record; Final
 *	releases it, and ZovCrypto_Discard releases the state of a context
 *	that was started and will not be finished. Init overwrites the
 *	record without looking at it, so a started context is either
 *	finished or discarded before it is started again.
 *
 *	This header names the records those functions work on, so that
 *	whoever allocates a context (the package's digest descriptors, the
 *	tests) allocates exactly the record the bound function uses.
 */

#ifndef ZOVCRYPTO_H
#define ZOVCRYPTO_H

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <stddef.h>

#include <nettle/md2.h>
#include <openssl/md5.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md2_ctx ZovCrypto_MD2Context;	/* MD2_Init .. MD2_Final */
typedef MD5_CTX ZovCrypto_MD5Context;	/* md5_init_ctx .. md5_finish_ctx */
typedef SHA_CTX ZovCrypto_SHA1Context;	/* SHA1_Init .. SHA1_Final */
typedef SHA256_CTX ZovCrypto_SHA256Context;	/* SHA224_*, SHA256_* */
typedef SHA512_CTX ZovCrypto_SHA512Context;	/* SHA384_*, SHA512_* */

/* SHA3_224_* .. SHA3_512_*, BLAKE2B512_*, BLAKE2S256_*. */
typedef struct ZovCrypto_EVPContext {
    EVP_MD_CTX *state;		/* libcrypto's, or NULL when not started */
} ZovCrypto_EVPContext;

#define ZOVCRYPTO_MD2_DIGEST 16
#define ZOVCRYPTO_MD5_DIGEST 16
#define ZOVCRYPTO_SHA1_DIGEST 20
#define ZOVCRYPTO_SHA224_DIGEST 28
#define ZOVCRYPTO_SHA256_DIGEST 32
#define ZOVCRYPTO_SHA384_DIGEST 48
#define ZOVCRYPTO_SHA512_DIGEST 64
#define ZOVCRYPTO_SHA3_224_DIGEST 28
#define ZOVCRYPTO_SHA3_256_DIGEST 32
#define ZOVCRYPTO_SHA3_384_DIGEST 48
#define ZOVCRYPTO_SHA3_512_DIGEST 64
#define ZOVCRYPTO_BLAKE2B512_DIGEST 64
#define ZOVCRYPTO_BLAKE2S256_DIGEST 32

/* Releases the libcrypto state of a started EVP context; idempotent. */
void ZovCrypto_Discard(ZovCrypto_EVPContext *context);

#ifdef __cplusplus
}
#endif

#endif /* ZOVCRYPTO_H */
