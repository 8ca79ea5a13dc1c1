// The SHA-1 digest of a whole file.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/sha1.h>
#include <rt/string.h>

#include <memory>

// Feeds a file to a SHA-1 context in 64 KiB chunks and returns the digest as a newly duplicated
// string that the caller owns. Failures collect in rc, so the handle is closed in one place before
// the result is judged. On failure *ppszDigest stays null, provided both pointers were given.
int RTSha1DigestFromFile(const char *pszFile, char **ppszDigest, PFNRTPROGRESS pfnProgressCallback,
                         void *pvUser) noexcept
{
    if (!pszFile || !ppszDigest)
        return VERR_INVALID_POINTER;
    *ppszDigest = nullptr;

    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int rc = RTFileOpen(&hFile, pszFile, RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (RT_FAILURE(rc))
        return rc;
    uint64_t cbFile = 0;
    // Only the percentage needs the size, so it is not queried without a callback.
    if (pfnProgressCallback)
        rc = RTFileGetSize(hFile, &cbFile);

    RTSHA1CONTEXT ctx;
    if (RT_SUCCESS(rc))
        rc = RTSha1Init(&ctx);
    constexpr size_t s_cbChunk = 64 * 1024;
    std::unique_ptr<uint8_t[]> pabBuf(RT_SUCCESS(rc) ? new (std::nothrow) uint8_t[s_cbChunk] : nullptr);
    if (RT_SUCCESS(rc) && !pabBuf)
        rc = VERR_NO_MEMORY;
    uint64_t cbDone = 0;
    while (RT_SUCCESS(rc))
    {
        size_t cbRead = 0;
        rc = RTFileRead(hFile, pabBuf.get(), s_cbChunk, &cbRead);
        if (RT_FAILURE(rc) || cbRead == 0)
            break;
        RTSha1Update(&ctx, pabBuf.get(), cbRead);
        cbDone += cbRead;
        if (pfnProgressCallback)
        {
            // A file that grows while being read is capped at 100, and a zero size never divides.
            // Of 200000 bytes, the first chunk reports 32.
            unsigned const uPercent = cbFile ? unsigned(cbDone >= cbFile ? 100 : cbDone * 100 / cbFile) : 100;
            // A failure status from the callback ends the loop and becomes the result.
            rc = pfnProgressCallback(uPercent, pvUser);
        }
    }
    RTFileClose(hFile);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t abDigest[RTSHA1_HASH_SIZE];
    RTSha1Final(&ctx, abDigest);
    char szDigest[RTSHA1_DIGEST_LEN + 1];
    rc = RTSha1ToString(abDigest, szDigest, sizeof(szDigest));
    if (RT_FAILURE(rc))
        return rc;
    *ppszDigest = RTStrDup(szDigest);
    return *ppszDigest ? VINF_SUCCESS : VERR_NO_STR_MEMORY;
}
