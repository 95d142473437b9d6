/*
 * zovcrypto.h --
 *
 *	The adapter library that stands in for the crypto library and the
 *	crypt library on this platform. It exports the function names those
 *	libraries are bound by and forwards every call to an established
 *	implementation: MD2 to nettle, MD5 to OpenSSL's libcrypto, crypt to
 *	libxcrypt. SHA1_Init, SHA1_Update and SHA1_Final are libcrypto's own:
 *	the adapter links libcrypto, so a lookup through the adapter's handle
 *	finds them there and SHA-1 runs with no call in between.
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
#include <openssl/sha.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct md2_ctx ZovCrypto_MD2Context;	/* MD2_Init .. MD2_Final */
typedef MD5_CTX ZovCrypto_MD5Context;	/* md5_init_ctx .. md5_finish_ctx */
typedef SHA_CTX ZovCrypto_SHA1Context;	/* SHA1_Init .. SHA1_Final */

#define ZOVCRYPTO_MD2_DIGEST 16
#define ZOVCRYPTO_MD5_DIGEST 16
#define ZOVCRYPTO_SHA1_DIGEST 20

#ifdef __cplusplus
}
#endif

#endif /* ZOVCRYPTO_H */
