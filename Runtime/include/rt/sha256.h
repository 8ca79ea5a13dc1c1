// SHA-256 digests of memory blocks, in one call or fed piece by piece.
#pragma once

#include <rt/types.h>

/** Size of a SHA-256 digest in bytes. */
inline constexpr size_t RTSHA256_HASH_SIZE = 32;
/** Size of a buffer for the digest's lower-case hexadecimal text and its terminator. */
inline constexpr size_t RTSHA256_DIGEST_LEN = 64;

/** The digest of cbBuf bytes at pvBuf into pabHash. */
void RTSha256(const void *pvBuf, size_t cbBuf, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept;

/**
 * A digest computed piece by piece: RTSha256Init, any number of RTSha256Update, RTSha256Final.
 * The context owns the digest state from init to final; one dropped before final releases it.
 */
struct RTSHA256CONTEXT
{
    RTSHA256CONTEXT() noexcept = default;
    ~RTSHA256CONTEXT();
    RTSHA256CONTEXT(const RTSHA256CONTEXT &) = delete;
    RTSHA256CONTEXT &operator=(const RTSHA256CONTEXT &) = delete;

    void *pvState = nullptr;    ///< the library's digest state; null outside init..final
};
using PRTSHA256CONTEXT = RTSHA256CONTEXT *;

/** Starts a digest (a running one starts over). VERR_NO_MEMORY when no state can be had. */
int RTSha256Init(PRTSHA256CONTEXT pCtx) noexcept;
/** Adds cbBuf bytes; ignored when the context was not started. */
void RTSha256Update(PRTSHA256CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept;
/** The digest of everything added; the context is released and may be started again. */
void RTSha256Final(PRTSHA256CONTEXT pCtx, uint8_t pabHash[RTSHA256_HASH_SIZE]) noexcept;

/**
 * The digest as lower-case hexadecimal text. VINF_SUCCESS, or VERR_BUFFER_OVERFLOW when
 * cchDigest is below RTSHA256_DIGEST_LEN + 1 (pszDigest is then left untouched).
 */
int RTSha256ToString(const uint8_t pabHash[RTSHA256_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept;
