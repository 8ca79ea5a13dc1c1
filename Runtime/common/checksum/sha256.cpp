// SHA-256 through libcrypto's one-shot digest function.
#include <rt/err.h>
#include <rt/sha256.h>

#include <openssl/sha.h>

void RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept
{
    ::SHA256(static_cast<const unsigned char *>(pvBuf), cbBuf, pabHash);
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
