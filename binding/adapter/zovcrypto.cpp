/*
 * zovcrypto.cpp --
 *
 *	The adapter library: the crypto library's MD2 functions, SHA-3 and
 *	BLAKE2 in the crypto library's Init / Update / Final shape, and the
 *	crypt library's MD5 functions and crypt, as thin forwarders to
 *	nettle, OpenSSL's libcrypto and libxcrypt. No hash is computed here.
 *	Every function is reentrant: the hash functions touch only the
 *	caller's context, and crypt hashes into a buffer of the calling
 *	thread; nothing is shared.
 */

#include "zovcrypto.h"

#include <crypt.h>

#include <cstring>

#define ZOVCRYPTO_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(MD2_DIGEST_SIZE == ZOVCRYPTO_MD2_DIGEST);
static_assert(MD5_DIGEST_LENGTH == ZOVCRYPTO_MD5_DIGEST);
static_assert(SHA_DIGEST_LENGTH == ZOVCRYPTO_SHA1_DIGEST);

/* MD2 with OpenSSL's signatures; every call reports success as it does. */

ZOVCRYPTO_EXPORT int
MD2_Init(ZovCrypto_MD2Context *context)
{
    nettle_md2_init(context);
    return 1;
}

ZOVCRYPTO_EXPORT int
MD2_Update(ZovCrypto_MD2Context *context, const unsigned char *data,
	size_t length)
{
    nettle_md2_update(context, length, data);
    return 1;
}

/* Writes the 16-byte digest; the context is left restarted. */
ZOVCRYPTO_EXPORT int
MD2_Final(unsigned char *digest, ZovCrypto_MD2Context *context)
{
    nettle_md2_digest(context, MD2_DIGEST_SIZE, digest);
    return 1;
}

/* MD5 with the crypt library's signatures. */

ZOVCRYPTO_EXPORT void
md5_init_ctx(ZovCrypto_MD5Context *context)
{
    MD5_Init(context);
}

ZOVCRYPTO_EXPORT void
md5_process_bytes(const void *data, size_t length,
	ZovCrypto_MD5Context *context)
{
    MD5_Update(context, data, length);
}

/* Writes the 16-byte digest into `digest` and returns it. */
ZOVCRYPTO_EXPORT void *
md5_finish_ctx(ZovCrypto_MD5Context *context, void *digest)
{
    MD5_Final(static_cast<unsigned char *>(digest), context);
    return digest;
}

/*
 * crypt --
 *	The system's crypt: the same hashes and, for a setting it cannot
 *	use, the same failure token ("*0", or "*1" when the setting itself
 *	begins with "*0", so the token never equals its own setting); the
 *	result is never null. The output lives in a buffer of the calling
 *	thread until that thread's next call, so callers in different
 *	threads never share it. The library's scratch area, which held state
 *	derived from the passphrase, is wiped before returning.
 *
 *	crypt_rn is the variant that reports failure instead of writing the
 *	token, and the one that sanitizer runtimes leave alone (they replace
 *	crypt and crypt_r by wrappers that cannot reach a libcrypt loaded
 *	after them).
 */
ZOVCRYPTO_EXPORT char *
crypt(const char *phrase, const char *setting)
{
    static thread_local struct crypt_data data;

    char *hash = crypt_rn(phrase, setting, &data, sizeof(data));
    explicit_bzero(data.internal, sizeof(data.internal));
    if (hash == nullptr) {
	bool tokenLikeSetting = setting != nullptr && setting[0] == '*'
		&& setting[1] == '0';
	strcpy(data.output, tokenLikeSetting ? "*1" : "*0");
	hash = data.output;
    }
    return hash;
}

/*
 * SHA-3 and BLAKE2 through libcrypto's EVP interface. The methods are
 * libcrypto's own static descriptions; the implementation each start
 * uses is found in libcrypto's cache of fetched methods and released
 * with the state, so the adapter holds nothing of libcrypto's and can
 * be unloaded at any time.
 */
namespace {

typedef const EVP_MD *(EvpMethod)(void);

/* Starts a context: 1, or 0 (the record left empty) when libcrypto
 * lacks the algorithm or memory. */
template <EvpMethod *Method>
int
EvpInit(ZovCrypto_EVPContext *context)
{
    context->state = nullptr;
    const EVP_MD *method = Method();
    if (method == nullptr) {
	return 0;
    }
    EVP_MD_CTX *state = EVP_MD_CTX_new();
    if (state == nullptr) {
	return 0;
    }
    if (EVP_DigestInit_ex2(state, method, nullptr) != 1) {
	EVP_MD_CTX_free(state);
	return 0;
    }
    context->state = state;
    return 1;
}

int
EvpUpdate(ZovCrypto_EVPContext *context, const void *data, size_t length)
{
    if (context->state == nullptr) {
	return 0;
    }
    return EVP_DigestUpdate(context->state, data, length);
}

/* Writes the digest and releases the state (wiped by libcrypto). */
int
EvpFinal(unsigned char *digest, ZovCrypto_EVPContext *context)
{
    if (context->state == nullptr) {
	return 0;
    }
    int ok = EVP_DigestFinal_ex(context->state, digest, nullptr);
    EVP_MD_CTX_free(context->state);
    context->state = nullptr;
    return ok;
}

} // namespace

#define ZOVCRYPTO_EVP_FAMILY(NAME, METHOD, SIZE)				\
    static_assert(SIZE <= EVP_MAX_MD_SIZE);				\
    ZOVCRYPTO_EXPORT int						\
    NAME##_Init(ZovCrypto_EVPContext *context)				\
    {									\
	return EvpInit<METHOD>(context);					\
    }									\
    ZOVCRYPTO_EXPORT int						\
    NAME##_Update(ZovCrypto_EVPContext *context, const void *data,	\
	    size_t length)						\
    {									\
	return EvpUpdate(context, data, length);			\
    }									\
    ZOVCRYPTO_EXPORT int						\
    NAME##_Final(unsigned char *digest, ZovCrypto_EVPContext *context)	\
    {									\
	return EvpFinal(digest, context);				\
    }

ZOVCRYPTO_EVP_FAMILY(SHA3_224, EVP_sha3_224, ZOVCRYPTO_SHA3_224_DIGEST)
ZOVCRYPTO_EVP_FAMILY(SHA3_256, EVP_sha3_256, ZOVCRYPTO_SHA3_256_DIGEST)
ZOVCRYPTO_EVP_FAMILY(SHA3_384, EVP_sha3_384, ZOVCRYPTO_SHA3_384_DIGEST)
ZOVCRYPTO_EVP_FAMILY(SHA3_512, EVP_sha3_512, ZOVCRYPTO_SHA3_512_DIGEST)
ZOVCRYPTO_EVP_FAMILY(BLAKE2B512, EVP_blake2b512, ZOVCRYPTO_BLAKE2B512_DIGEST)
ZOVCRYPTO_EVP_FAMILY(BLAKE2S256, EVP_blake2s256, ZOVCRYPTO_BLAKE2S256_DIGEST)

ZOVCRYPTO_EXPORT void
ZovCrypto_Discard(ZovCrypto_EVPContext *context)
{
    if (context->state != nullptr) {
	EVP_MD_CTX_free(context->state);
	context->state = nullptr;
    }
}
