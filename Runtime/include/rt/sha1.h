// SHA-1 digests fed piece by piece, and their text form (as sha1sum prints it).
#pragma once

#include <rt/file.h>
#include <rt/types.h>

/** Size of a SHA-1 digest in bytes. */
inline constexpr size_t RTSHA1_HASH_SIZE = 20;
/** Length of the digest's hexadecimal text, without its terminator. */
inline constexpr size_t RTSHA1_DIGEST_LEN = 40;

/**
 * A digest computed piece by piece: RTSha1Init, any number of RTSha1Update, RTSha1Final.
 * The context owns the digest state from init to final; one dropped before final releases it.
 */
struct RTSHA1CONTEXT
{
    RTSHA1CONTEXT() noexcept = default;
    ~RTSHA1CONTEXT();
    RTSHA1CONTEXT(const RTSHA1CONTEXT &) = delete;
    RTSHA1CONTEXT &operator=(const RTSHA1CONTEXT &) = delete;

    void *pvState = nullptr;    ///< the library's digest state; null outside init..final
};
using PRTSHA1CONTEXT = RTSHA1CONTEXT *;

/** Starts a digest (a running one starts over). VERR_NO_MEMORY when no state can be had. */
int RTSha1Init(PRTSHA1CONTEXT pCtx) noexcept;
/** Adds cbBuf bytes; ignored when the context was not started. */
void RTSha1Update(PRTSHA1CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept;
/** The digest of everything added; the context is released and may be started again. */
void RTSha1Final(PRTSHA1CONTEXT pCtx, uint8_t pabDigest[RTSHA1_HASH_SIZE]) noexcept;

/**
 * The digest as 40 lower-case hexadecimal digits. VINF_SUCCESS, or VERR_BUFFER_OVERFLOW when
 * cchDigest is below RTSHA1_DIGEST_LEN + 1 (pszDigest is then left untouched).
 */
int RTSha1ToString(const uint8_t pabDigest[RTSHA1_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept;

/**
 * The SHA-1 digest of a whole file, read in 64 KiB pieces: *ppszDigest gets its text, to be
 * freed with RTStrFree. The progress callback (optional) hears the percentage read after each
 * piece; a failure it returns ends the digest with that status.
 */
int RTSha1DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                         void *pvUser) noexcept;
