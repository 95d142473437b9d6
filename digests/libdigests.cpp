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

/* MD2 and SHA-1: the crypto library's Init / Update / Final shape. */
using HashTable = void *[ZOV_HASHF_SLOTS + 1];

template <HashTable &T>
void
HashStart(void *context)
{
    reinterpret_cast<Zov_HashInitProc *>(T[ZOV_HASHF_INIT])(context);
}

template <HashTable &T>
void
HashUpdateBuf(void *context, unsigned char *bytes, int length)
{
    reinterpret_cast<Zov_HashUpdateProc *>(T[ZOV_HASHF_UPDATE])(context,
	    bytes, static_cast<size_t>(length));
}

template <HashTable &T>
void
HashFinal(void *context, unsigned char *digest)
{
    reinterpret_cast<Zov_HashFinalProc *>(T[ZOV_HASHF_FINAL])(digest,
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

    HashFinal<sha1f>(context, full);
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
	&& kSha1Context == sizeof(ZovCrypto_SHA1Context),
	"context records fit the descriptor's 16-bit size");

constexpr MD_Desc kMd2 = {
    "md2", kMd2Context, ZOVCRYPTO_MD2_DIGEST,
    HashStart<md2f>, UpdateByte<HashUpdateBuf<md2f>>, HashUpdateBuf<md2f>,
    HashFinal<md2f>, ZovLoadMD2,
};

constexpr MD_Desc kSha1 = {
    "sha1", kSha1Context, ZOVCRYPTO_SHA1_DIGEST,
    HashStart<sha1f>, UpdateByte<HashUpdateBuf<sha1f>>, HashUpdateBuf<sha1f>,
    HashFinal<sha1f>, ZovLoadSHA1,
};

constexpr MD_Desc kOtpSha1 = {
    "otp_sha1", kSha1Context, 8,
    HashStart<sha1f>, UpdateByte<HashUpdateBuf<sha1f>>, HashUpdateBuf<sha1f>,
    OtpSha1Final, ZovLoadSHA1,
};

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
    return ZovRegisterOwnDigest(interp, &kMd5);
}

int
ZovInit_OTP_MD5(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kOtpMd5);
}

int
ZovInit_MD2(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kMd2);
}

int
ZovInit_SHA1(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kSha1);
}

int
ZovInit_OTP_SHA1(Tcl_Interp *interp)
{
    return ZovRegisterOwnDigest(interp, &kOtpSha1);
}

} // extern "C"
