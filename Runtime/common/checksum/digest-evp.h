// The digest contexts' common part: an EVP digest state behind a context's opaque pointer,
// and the lower-case hexadecimal text of a digest.
#pragma once

#include <rt/err.h>

#include <cstring>

#include <openssl/evp.h>

namespace rt::digest {

/** Starts (or restarts) the digest pMd in the state at *ppvState, made on first use. */
inline int evpInit(void **ppvState, const EVP_MD *pMd) noexcept
{
    auto *pEvp = static_cast<EVP_MD_CTX *>(*ppvState);
    if (!pEvp)
    {
        pEvp = EVP_MD_CTX_new();
        if (!pEvp)
            return VERR_NO_MEMORY;
        *ppvState = pEvp;
    }
    if (EVP_DigestInit_ex(pEvp, pMd, nullptr) != 1)
    {
        EVP_MD_CTX_free(pEvp);
        *ppvState = nullptr;
        return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}

/** Adds bytes; a state that was never started ignores them. */
inline void evpUpdate(void *pvState, const void *pvBuf, size_t cbBuf) noexcept
{
    if (pvState)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(pvState), pvBuf, cbBuf);
}

/** The digest (cbHash bytes, zeros when there is none) and the state released. */
inline void evpFinal(void **ppvState, uint8_t *pabHash, size_t cbHash) noexcept
{
    auto *pEvp = static_cast<EVP_MD_CTX *>(*ppvState);
    unsigned cbDone = 0;
    if (!pEvp || EVP_DigestFinal_ex(pEvp, pabHash, &cbDone) != 1 || cbDone != cbHash)
        std::memset(pabHash, 0, cbHash);
    EVP_MD_CTX_free(pEvp);
    *ppvState = nullptr;
}

inline void evpFree(void *pvState) noexcept
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(pvState));
}

/** cbHash bytes as 2 * cbHash lower-case hexadecimal digits and a terminator. */
inline int hashToString(const uint8_t *pabHash, size_t cbHash, char *pszDigest, size_t cchDigest) noexcept
{
    if (cchDigest < cbHash * 2 + 1)
        return VERR_BUFFER_OVERFLOW;
    static const char s_szHex[] = "0123456789abcdef";
    for (size_t i = 0; i < cbHash; ++i)
    {
        pszDigest[i * 2] = s_szHex[pabHash[i] >> 4];
        pszDigest[i * 2 + 1] = s_szHex[pabHash[i] & 0xf];
    }
    pszDigest[cbHash * 2] = '\0';
    return VINF_SUCCESS;
}

} // namespace rt::digest
