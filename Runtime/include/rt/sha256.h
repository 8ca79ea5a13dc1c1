// SHA-256 digests of memory blocks.
#pragma once

#include <rt/types.h>

/** Size of a SHA-256 digest in bytes. */
inline constexpr size_t RTSHA256_HASH_SIZE = 32;
/** Size of a buffer for the digest's lower-case hexadecimal text and its terminator. */
inline constexpr size_t RTSHA256_DIGEST_LEN = 64;

/** The digest of cbBuf bytes at pvBuf into pabHash. */
void RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept;

/**
 * The digest as lower-case hexadecimal text. VINF_SUCCESS, or VERR_BUFFER_OVERFLOW when
 * cchDigest is below RTSHA256_DIGEST_LEN + 1 (pszDigest is then left untouched).
 */
int RTSha256ToString(const uint8_t pabHash[RTSHA256_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept;
