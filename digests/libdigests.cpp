/*
 * libdigests.cpp --
 *
 *	The digests whose hash functions come from libraries bound at run
 *	time: md2 and sha1 from the crypto library (through md2f and sha1f),
 *	md5 from the crypt library (through md5f), and otp_md5 and otp_sha1,
 *	one MD5 or SHA-1 hash folded to the 64 bits that one-time passwords
 *	use. Each is a descriptor of the digest engine; its running state is
 *	the library's own context record, which is never looked into here.
 *	The check procedure of every descriptor binds the library first, so
 *	no slot is called before its loader said it is set.
 */

#include "digest.h"

#include "zovcrypto.h"

#include <cstring>

namespace {

/* One character is a run of one byte. */
template <MD_UpdateBufProc *UpdateBuf>
void
UpdateByte(void *context, unsigned int character)
{
    unsigned char byte = static_cast<unsigned char>(character);
    UpdateBuf(context, &byte, 1);
}

/*
 * The crypto library's digests, in its Init / Update / Final shape,
 * called through the slots of cryptof from the family's first. Init
 * reports failure only for want of memory (the check procedure tried
 * the family once before any use), which the interpreter's own
 * allocator does not survive either.
 */
template <int Family>
void
CryptoStart(void *context)
{
    if (reinterpret_cast<Zov_HashInitProc *>(cryptof[Family])(context) != 1) {
	Tcl_Panic("the crypto library cannot start a digest");
    }
}

template <int Family>
void
CryptoUpdateBuf(void *context, unsigned char *bytes, int length)
{
    reinterpret_cast<Zov_HashUpdateProc *>(cryptof[Family + 1])(context,
	    bytes, static_cast<size_t>(length));
}

template <int Family>
void
CryptoFinal(void *context, unsigned char *digest)
{
    reinterpret_cast<Zov_HashFinalProc *>(cryptof[Family + 2])(digest,
	    context);
}

/* Binds the library and checks the family's functions. */
template <int Family, bool OwnsState>
int
CryptoCheck(Tcl_Interp *interp)
{
    return ZovLoadCryptoFamily(interp, Family, OwnsState);
}

/*
 * Releases the state libcrypto allocated for a started context that will
 * not be finished (SHA-3 and BLAKE2).
 */
void
CryptoDiscard(void *context)
{
    reinterpret_cast<Zov_HashDiscardProc *>(cryptof[ZOV_CRYPTOF_DISCARD])(
	    context);
}

/* MD5: the crypt library's shape (data before context). */

void
Md5Start(void *context)
{
    reinterpret_cast<Zov_MD5InitProc *>(md5f[ZOV_MD5F_INIT])(context);
}

void
Md5UpdateBuf(void *context, unsigned char *bytes, int length)
{
    reinterpret_cast<Zov_MD5ProcessProc *>(md5f[ZOV_MD5F_PROCESS])(bytes,
	    static_cast<size_t>(length), context);
}

void
Md5Final(void *context, unsigned char *digest)
{
    reinterpret_cast<Zov_MD5FinishProc *>(md5f[ZOV_MD5F_FINISH])(context,
	    digest);
}

/*
 * The 64-bit one-time-password folds. MD5: the two halves of the digest
 * XORed. SHA-1: the words H0^H2^H4 and H1^H3, each written least
 * significant byte first.
 */
void
OtpMd5Final(void *context, unsigned char *digest)
{
    unsigned char full[ZOVCRYPTO_MD5_DIGEST];

    Md5Final(context, full);
    for (int i = 0; i < 8; i++) {
	digest[i] = full[i] ^ full[i + 8];
    }
}

void
OtpSha1Final(void *context, unsigned char *digest)
{
    unsigned char full[ZOVCRYPTO_SHA1_DIGEST];

    CryptoFinal<ZOV_CRYPTOF_SHA1>(context, full);
    for (int i = 0; i < 8; i++) {
	digest[i] = full[i] ^ full[i + 8];
    }
    for (int i = 0; i < 4; i++) {
	digest[i] ^= full[i + 16];
    }
    Zov_FlipRegisterLong(digest, 8);
}

int
CheckMd5(Tcl_Interp *interp)
{
    return ZovLoadMD5Slots(interp, ZOV_MD5F_INIT, ZOV_MD5F_FINISH);
}

constexpr unsigned short kMd2Context = sizeof(ZovCrypto_MD2Context);
constexpr unsigned short kMd5Context = sizeof(ZovCrypto_MD5Context);
constexpr unsigned short kSha1Context = sizeof(ZovCrypto_SHA1Context);
static_assert(kMd2Context == sizeof(ZovCrypto_MD2Context)
	&& kMd5Context == sizeof(ZovCrypto_MD5Context)
	&& kSha1Context == sizeof(ZovCrypto_SHA1Context)
	&& sizeof(ZovCrypto_SHA512Context) < 0x10000,
	"context records fit the descriptor's 16-bit size");

/* A descriptor of one of the crypto library's digests. */
template <int Family>
constexpr MD_Desc
CryptoDesc(const char *name, unsigned short contextSize,
	unsigned short digestSize, MD_CheckProc *check)
{
    return MD_Desc{
	name, contextSize, digestSize, CryptoStart<Family>,
	UpdateByte<CryptoUpdateBuf<Family>>, CryptoUpdateBuf<Family>,
	CryptoFinal<Family>, check,
    };
}

constexpr MD_Desc kMd2 = CryptoDesc<ZOV_CRYPTOF_MD2>("md2", kMd2Context,
	ZOVCRYPTO_MD2_DIGEST, ZovLoadMD2);
constexpr MD_Desc kSha1 = CryptoDesc<ZOV_CRYPTOF_SHA1>("sha1", kSha1Context,
	ZOVCRYPTO_SHA1_DIGEST, ZovLoadSHA1);

constexpr MD_Desc kOtpSha1 = {
    "otp_sha1", kSha1Context, 8,
    CryptoStart<ZOV_CRYPTOF_SHA1>,
    UpdateByte<CryptoUpdateBuf<ZOV_CRYPTOF_SHA1>>,
    CryptoUpdateBuf<ZOV_CRYPTOF_SHA1>, OtpSha1Final, ZovLoadSHA1,
};

/*
 * The newer digests: the descriptor with the traits that give it -key.
 * SHA-3's block is its rate (200 bytes of state less twice the digest).
 * Where libcrypto owns the running state (SHA-3, BLAKE2: the record is
 * one pointer), the check also tries the family once and the traits
 * release a context that is not finished.
 */
struct HashDigest {
    MD_Desc desc;
    ZovHashTraits traits;
};

template <int Family, bool OwnsState>
constexpr HashDigest
LibcryptoDigest(const char *name, unsigned short contextSize,
	unsigned short digestSize, unsigned short blockSize)
{
    return HashDigest{
	CryptoDesc<Family>(name, contextSize, digestSize,
		CryptoCheck<Family, OwnsState>),
	ZovHashTraits{blockSize, OwnsState ? CryptoDiscard : nullptr},
    };
}

constexpr unsigned short kSha256Context = sizeof(ZovCrypto_SHA256Context);
constexpr unsigned short kSha512Context = sizeof(ZovCrypto_SHA512Context);
constexpr unsigned short kEvpContext = sizeof(ZovCrypto_EVPContext);

constexpr HashDigest kSha224 = LibcryptoDigest<ZOV_CRYPTOF_SHA224, false>(
	"sha224", kSha256Context, ZOVCRYPTO_SHA224_DIGEST, 64);
constexpr HashDigest kSha256 = LibcryptoDigest<ZOV_CRYPTOF_SHA256, false>(
	"sha256", kSha256Context, ZOVCRYPTO_SHA256_DIGEST, 64);
constexpr HashDigest kSha384 = LibcryptoDigest<ZOV_CRYPTOF_SHA384, false>(
	"sha384", kSha512Context, ZOVCRYPTO_SHA384_DIGEST, 128);
constexpr HashDigest kSha512 = LibcryptoDigest<ZOV_CRYPTOF_SHA512, false>(
	"sha512", kSha512Context, ZOVCRYPTO_SHA512_DIGEST, 128);
constexpr HashDigest kSha3_224 = LibcryptoDigest<ZOV_CRYPTOF_SHA3_224, true>(
	"sha3-224", kEvpContext, ZOVCRYPTO_SHA3_224_DIGEST, 144);
constexpr HashDigest kSha3_256 = LibcryptoDigest<ZOV_CRYPTOF_SHA3_256, true>(
	"sha3-256", kEvpContext, ZOVCRYPTO_SHA3_256_DIGEST, 136);
constexpr HashDigest kSha3_384 = LibcryptoDigest<ZOV_CRYPTOF_SHA3_384, true>(
	"sha3-384", kEvpContext, ZOVCRYPTO_SHA3_384_DIGEST, 104);
constexpr HashDigest kSha3_512 = LibcryptoDigest<ZOV_CRYPTOF_SHA3_512, true>(
	"sha3-512", kEvpContext, ZOVCRYPTO_SHA3_512_DIGEST, 72);
constexpr HashDigest kBlake2b = LibcryptoDigest<ZOV_CRYPTOF_BLAKE2B512, true>(
	"blake2b", kEvpContext, ZOVCRYPTO_BLAKE2B512_DIGEST, 128);
constexpr HashDigest kBlake2s = LibcryptoDigest<ZOV_CRYPTOF_BLAKE2S256, true>(
	"blake2s", kEvpContext, ZOVCRYPTO_BLAKE2S256_DIGEST, 64);

/* The blocks of the older hashes, for HMAC. */
constexpr ZovHashTraits kBlock16 = {16, nullptr};
constexpr ZovHashTraits kBlock64 = {64, nullptr};

constexpr MD_Desc kMd5 = {
    "md5", kMd5Context, ZOVCRYPTO_MD5_DIGEST,
    Md5Start, UpdateByte<Md5UpdateBuf>, Md5UpdateBuf, Md5Final, CheckMd5,
};

constexpr MD_Desc kOtpMd5 = {
    "otp_md5", kMd5Context, 8,
    Md5Start, UpdateByte<Md5UpdateBuf>, Md5UpdateBuf, OtpMd5Final, CheckMd5,
};

} // namespace

extern "C" {

int
ZovInit_MD5(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kMd5, &kBlock64);
}

int
ZovInit_OTP_MD5(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kOtpMd5);
}

int
ZovInit_MD2(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kMd2, &kBlock16);
}

int
ZovInit_SHA1(Tcl_Interp *interp)
{
    return ZovRegisterHashDigest(interp, &kSha1, &kBlock64);
}

int
ZovInit_OTP_SHA1(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kOtpSha1);
}

/* sha224 .. blake2s, one initialiser each like the other digests. */
#define ZOV_CRYPTO_DIGEST_INIT(INIT, DIGEST)				\
    int									\
    INIT(Tcl_Interp *interp)						\
    {									\
	return ZovRegisterHashDigest(interp, &DIGEST.desc, &DIGEST.traits); \
    }

ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA224, kSha224)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA256, kSha256)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA384, kSha384)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA512, kSha512)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA3_224, kSha3_224)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA3_256, kSha3_256)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA3_384, kSha3_384)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_SHA3_512, kSha3_512)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_BLAKE2B, kBlake2b)
ZOV_CRYPTO_DIGEST_INIT(ZovInit_BLAKE2S, kBlake2s)

} // extern "C"
