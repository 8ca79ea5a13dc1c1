// SHA-256 through libcrypto: the one-shot digest function and an EVP digest context for the
// incremental form.
#include <rt/err.h>
#include <rt/sha256.h>

#include "crypto-internal.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

void rtCryptoInit() noexcept
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

void RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept
{
    ::SHA256(static_cast<const unsigned char *>(pvBuf), cbBuf, pabHash);
}

RTSHA256CONTEXT::~RTSHA256CONTEXT()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(pvState));
}

int RTSha256Init(PRTSHA256CONTEXT pCtx) noexcept
{
    auto *pEvp = static_cast<EVP_MD_CTX *>(pCtx->pvState);
    if (!pEvp)
    {
        pEvp = EVP_MD_CTX_new();
        if (!pEvp)
            return VERR_NO_MEMORY;
        pCtx->pvState = pEvp;
    }
    if (EVP_DigestInit_ex(pEvp, EVP_sha256(), nullptr) != 1)
    {
        EVP_MD_CTX_free(pEvp);
        pCtx->pvState = nullptr;
        return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}

void RTSha256Update(PRTSHA256CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept
{
    if (pCtx->pvState)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(pCtx->pvState), pvBuf, cbBuf);
}

void RTSha256Final(PRTSHA256CONTEXT pCtx, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept
{
    auto *pEvp = static_cast<EVP_MD_CTX *>(pCtx->pvState);
    unsigned cbHash = 0;
    if (!pEvp || EVP_DigestFinal_ex(pEvp, pabHash, &cbHash) != 1 || cbHash != RTSHA256_HASH_SIZE)
        std::memset(pabHash, 0, RTSHA256_HASH_SIZE);
    EVP_MD_CTX_free(pEvp);
    pCtx->pvState = nullptr;
}

int RTSha256ToString(const uint8_t pabHash[RTSHA256_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept
{
    if (cchDigest < RTSHA256_DIGEST_LEN + 1)
        return VERR_BUFFER_OVERFLOW;
    static const char s_szHex[] = "0123456789abcdef";
    for (size_t i = 0; i < RTSHA256_HASH_SIZE; ++i)
    {
        pszDigest[i * 2] = s_szHex[pabHash[i] >> 4];
        pszDigest[i * 2 + 1] = s_szHex[pabHash[i] & 0xf];
    }
    pszDigest[RTSHA256_DIGEST_LEN] = '\0';
    return VINF_SUCCESS;
}
