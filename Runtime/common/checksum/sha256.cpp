// SHA-256 through libcrypto: the one-shot digest function and an EVP digest context for the
// incremental form.
#include <rt/err.h>
#include <rt/sha256.h>

#include "crypto-internal.h"
#include "digest-evp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

// Offers SHA-256 as a single call over one buffer and as a context fed piece by piece. The context
// form goes through the shared EVP helpers in the order init, update, final, and its destructor
// passes the state to evpFree.
void rtCryptoInit() noexcept
{
    // Makes libcrypto load its configuration file; repeated calls have no further effect.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

// Needs the whole input in memory but no context, so there is nothing to release afterwards.
void RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept
{
    ::SHA256(static_cast<const unsigned char *>(pvBuf), cbBuf, pabHash);
}

RTSHA256CONTEXT::~RTSHA256CONTEXT()
{
    rt::digest::evpFree(pvState);
}

int RTSha256Init(PRTSHA256CONTEXT pCtx) noexcept
{
    return rt::digest::evpInit(&pCtx->pvState, EVP_sha256());
}

void RTSha256Update(PRTSHA256CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept
{
    rt::digest::evpUpdate(pCtx->pvState, pvBuf, cbBuf);
}

void RTSha256Final(PRTSHA256CONTEXT pCtx, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept
{
    rt::digest::evpFinal(&pCtx->pvState, pabHash, RTSHA256_HASH_SIZE);
}

int RTSha256ToString(const uint8_t pabHash[RTSHA256_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept
{
    return rt::digest::hashToString(pabHash, RTSHA256_HASH_SIZE, pszDigest, cchDigest);
}
