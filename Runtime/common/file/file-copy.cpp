// Copying files with progress in whole percents.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>

#include <memory>

namespace {

// Copies a whole file between two handles through one buffer and reports progress to an optional
// callback, which can stop the copy by returning a failure. The path version opens both files and
// hands them to the handle version, which measures the source, picks the buffer and puts the
// source position back afterwards. In between, copyContent moves the bytes.
constexpr size_t kcbStackBuf = 8 * 1024;
constexpr size_t kcbHeapBuf = 128 * 1024;
constexpr uint64_t kcbUseHeapBuf = 512 * 1024;

struct TmpFree
{
    void operator()(void *pv) const noexcept { RTMemTmpFree(pv); }
};

// Both handles are rewound first, so the copy covers the source from its start wherever the caller
// left the positions. cbSrc was measured beforehand: bytes appended to the source during the copy
// are not picked up.
int copyContent(RTFILEHANDLE FileSrc, RTFILEHANDLE FileDst, uint64_t cbSrc, uint8_t *pbBuf, size_t cbBuf,
                PFNRTPROGRESS pfnProgress, void *pvUser) noexcept
{
    int rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_BEGIN, nullptr);
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(FileDst, 0, RTFILE_SEEK_BEGIN, nullptr);
    // Cuts off old destination content beyond cbSrc, which the write loop would otherwise leave in
    // place.
    if (RT_SUCCESS(rc))
        rc = RTFileSetSize(FileDst, cbSrc);
    if (RT_SUCCESS(rc) && pfnProgress)
        rc = pfnProgress(0, pvUser);
    if (RT_FAILURE(rc))
        return rc;

    unsigned uPercentage = 0;
    // For 1048576 bytes one step is 10485 bytes. After a first chunk of 131072 bytes twelve steps
    // lie below off, so the callback gets 12 at once, not twelve separate calls.
    uint64_t const cbPercent = cbSrc / 100;
    uint64_t offNextPercent = cbPercent;
    uint64_t off = 0;
    while (off < cbSrc)
    {
        size_t const cbChunk = cbSrc - off < cbBuf ? static_cast<size_t>(cbSrc - off) : cbBuf;
        rc = RTFileRead(FileSrc, pbBuf, cbChunk, nullptr);
        if (RT_SUCCESS(rc))
            rc = RTFileWrite(FileDst, pbBuf, cbChunk, nullptr);
        if (RT_FAILURE(rc))
            return rc;
        off += cbChunk;

        // Below 100 bytes one step would be 0 bytes: there are no steps in between then.
        if (cbPercent == 0)
            continue;
        unsigned const uOld = uPercentage;
        // A size that is no multiple of 100 has more steps than 100: the last ones count as 99.
        while (offNextPercent < off && uPercentage < 99)
        {
            offNextPercent += cbPercent;
            uPercentage++;
        }
        if (uPercentage != uOld && pfnProgress)
        {
            rc = pfnProgress(uPercentage, pvUser);
            if (RT_FAILURE(rc))
                return rc;
        }
    }
    // The loop stops counting at 99, so 100 is reported here, after the last write. An empty
    // source skips the loop and gets 0 and then 100.
    if (uPercentage < 100 && pfnProgress)
        rc = pfnProgress(100, pvUser);
    return rc;
}

} // namespace

int RTFileCopyByHandlesEx(RTFILEHANDLE FileSrc, RTFILEHANDLE FileDst, PFNRTPROGRESS pfnProgress,
                          void *pvUser) noexcept
{
    if (!RTFileIsValid(FileSrc) || !RTFileIsValid(FileDst))
        return VERR_INVALID_PARAMETER;
    if (pfnProgress && !RT_VALID_PTR(reinterpret_cast<void *>(pfnProgress)))
        return VERR_INVALID_PARAMETER;

    // Measuring by seeking to the end loses the caller's position, so it is saved first.
    uint64_t offSrcSaved;
    int rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_CURRENT, &offSrcSaved);
    uint64_t cbSrc = 0;
    if (RT_SUCCESS(rc))
        rc = RTFileSeek(FileSrc, 0, RTFILE_SEEK_END, &cbSrc);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t abStackBuf[kcbStackBuf];
    std::unique_ptr<void, TmpFree> pvHeapBuf;
    uint8_t *pbBuf = abStackBuf;
    size_t cbBuf = sizeof(abStackBuf);
    if (cbSrc >= kcbUseHeapBuf)
    {
        pvHeapBuf.reset(RTMemTmpAllocTag(kcbHeapBuf, RTMEM_TAG_HERE));
        pbBuf = static_cast<uint8_t *>(pvHeapBuf.get());
        cbBuf = kcbHeapBuf;
    }
    // A failed heap allocation does not return at once, so the source position is still restored
    // below.
    if (!pbBuf)
        rc = VERR_NO_MEMORY;
    else
        rc = copyContent(FileSrc, FileDst, cbSrc, pbBuf, cbBuf, pfnProgress, pvUser);

    RTFileSeek(FileSrc, static_cast<int64_t>(offSrcSaved), RTFILE_SEEK_BEGIN, nullptr);
    return rc;
}

int RTFileCopyByHandles(RTFILEHANDLE FileSrc, RTFILEHANDLE FileDst) noexcept
{
    return RTFileCopyByHandlesEx(FileSrc, FileDst, nullptr, nullptr);
}

int RTFileCopyEx(const char *pszSrc, const char *pszDst, uint32_t fFlags, PFNRTPROGRESS pfnProgress,
                 void *pvUser) noexcept
{
    if (!RT_VALID_PTR(pszSrc) || !*pszSrc || !RT_VALID_PTR(pszDst) || !*pszDst)
        return VERR_INVALID_PARAMETER;
    if (pfnProgress && !RT_VALID_PTR(reinterpret_cast<void *>(pfnProgress)))
        return VERR_INVALID_PARAMETER;
    if (fFlags >= 4)
        return VERR_INVALID_PARAMETER;

    RTFILEHANDLE FileSrc;
    int rc = RTFileOpen(&FileSrc, pszSrc,
                        RTFILE_O_READ | RTFILE_O_OPEN
                            | (fFlags & RTFILECOPY_FLAGS_NO_SRC_DENY_WRITE ? RTFILE_O_DENY_NONE : RTFILE_O_DENY_WRITE));
    if (RT_FAILURE(rc))
        return rc;
    RTFILEHANDLE FileDst;
    rc = RTFileOpen(&FileDst, pszDst,
                    RTFILE_O_WRITE | RTFILE_O_CREATE
                        | (fFlags & RTFILECOPY_FLAGS_NO_DST_DENY_WRITE ? RTFILE_O_DENY_NONE : RTFILE_O_DENY_WRITE));
    // If the destination did not open, rc keeps that failure and just the source is closed.
    if (RT_SUCCESS(rc))
    {
        rc = RTFileCopyByHandlesEx(FileSrc, FileDst, pfnProgress, pvUser);
        int const rcClose = RTFileClose(FileDst);
        // Write errors may surface as late as the close, so its status counts, but a failure of
        // the copy itself takes precedence.
        if (RT_SUCCESS(rc))
            rc = rcClose;
    }
    int const rcClose = RTFileClose(FileSrc);
    if (RT_SUCCESS(rc))
        rc = rcClose;
    return rc;
}
