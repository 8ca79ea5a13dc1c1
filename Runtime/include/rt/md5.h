// MD5 digests fed piece by piece, and their text form (as md5sum prints it). MD5 is no
// protection against a forger: it identifies contents, as the manifests that name it do.
#pragma once

#include <rt/types.h>

/** Size of an MD5 digest in bytes. */
inline constexpr size_t RTMD5_HASH_SIZE = 16;
/** Length of the digest's hexadecimal text, without its terminator. */
inline constexpr size_t RTMD5_DIGEST_LEN = 32;

/**
 * A digest computed piece by piece: RTMd5Init, any number of RTMd5Update, RTMd5Final.
 * The context owns the digest state from init to final; one dropped before final releases it.
 */
struct RTMD5CONTEXT
{
    RTMD5CONTEXT() noexcept = default;
    ~RTMD5CONTEXT();
    RTMD5CONTEXT(const RTMD5CONTEXT &) = delete;
    RTMD5CONTEXT &operator=(const RTMD5CONTEXT &) = delete;

    void *pvState = nullptr;    ///< the library's digest state; null outside init..final
};
using PRTMD5CONTEXT = RTMD5CONTEXT *;

/** Starts a digest (a running one starts over). VERR_NO_MEMORY when no state can be had. */
int RTMd5Init(PRTMD5CONTEXT pCtx) noexcept;
/** Adds cbBuf bytes; ignored when the context was not started. */
void RTMd5Update(PRTMD5CONTEXT pCtx, const void *pvBuf, size_t cbBuf) noexcept;
/** The digest of everything added (the digest comes first here, unlike the SHA calls); the
 *  context is released and may be started again. */
void RTMd5Final(uint8_t pabDigest[RTMD5_HASH_SIZE], PRTMD5CONTEXT pCtx) noexcept;

/**
 * The digest as 32 lower-case hexadecimal digits. VINF_SUCCESS, or VERR_BUFFER_OVERFLOW when
 * cchDigest is below RTMD5_DIGEST_LEN + 1 (pszDigest is then left untouched).
 */
int RTMd5ToString(const uint8_t pabDigest[RTMD5_HASH_SIZE], char *pszDigest, size_t cchDigest) noexcept;
