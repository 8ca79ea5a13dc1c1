// SHA-512 digests fed piece by piece, and their text form (as sha512sum prints it).
#pragma once

#include <rt/types.h>

/** Size of a SHA-512 digest in bytes. */
inline constexpr size_t RTSHA512_HASH_SIZE = 64;
/** Length of the digest's hexadecimal text, without its terminator. */
inline constexpr size_t RTSHA512_DIGEST_LEN = 128;

/**
 * A digest computed piece by piece: RTSha512Init, any number of RTSha512Update, RTSha512Final.
 * The context owns the digest state from init to final; one dropped before final releases it.
 */
struct RTSHA512CONTEXT
{
    RTSHA512CONTEXT() noexcept = default;
    ~RTSHA512CONTEXT();
    RTSHA512CONTEXT(const RTSHA512CONTEXT &) = delete;
    RTSHA512CONTEXT &operator=(const RTSHA512CONTEXT &) = delete;

    void *pvState = nullptr;    ///< the library's digest state; null outside init..final
};
using PRTSHA512CONTEXT = RTSHA512CONTEXT *;

/** Starts a digest (a running one starts over). VERR_NO_MEMORY when no state can be had. */
int RTSha512Init(PRTSHA512CONTEXT pCtx) noexcept;
/** Adds cbBuf bytes; ignored when the context was not started. */
void RTSha512Update(PRTSHA512CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept;
/** The digest of everything added; the context is released and may be started again. */
void RTSha512Final(PRTSHA512CONTEXT pCtx, uint8_t pabDigest[RTSHA512_HASH_SIZE]) noexcept;

/**
 * The digest as 128 lower-case hexadecimal digits. VINF_SUCCESS, or VERR_BUFFER_OVERFLOW when
 * cchDigest is below RTSHA512_DIGEST_LEN + 1 (pszDigest is then left untouched).
 */
int RTSha512ToString(const uint8_t pabDigest[RTSHA512_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept;
