// Reading a whole file into memory, with a limit on its size.
//
// Linux notes:
// - Only regular files are read whole: a FIFO, socket or device (whose open or reads could
//   wait for ever or never end) is VERR_NOT_A_FILE, found without waiting.
// - Files in /proc report size 0: they are read until their end (or until the limit is
//   passed), never trusted to be empty.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include "../alloc/mem-deleters.h"

#include "file-internal.h"

#include <memory>

namespace {

struct FileCloser
{
    void operator()(RTFILEHANDLE *phFile) const noexcept { RTFileClose(*phFile); }
};


// The first block holds a reported size in one piece; without one (pipes, /proc files) we
// start small and double.
constexpr size_t g_cbFirstUnknown = 64 * 1024;

} // namespace

int RTFileReadAllEx(const char *pszFilename, int64_t off, int64_t cbMax, uint32_t fFlags, void **ppvFile,
                    size_t *pcbFile) noexcept
{
    if (!RT_VALID_PTR(ppvFile) || !RT_VALID_PTR(pcbFile) || !RT_VALID_PTR(pszFilename))
        return VERR_INVALID_POINTER;
    *ppvFile = nullptr;
    *pcbFile = 0;
    if ((fFlags & ~RTFILE_RDALL_VALID_MASK) || off < 0 || cbMax < 0)
        return VERR_INVALID_PARAMETER;
    // The whole block must be addressable, the terminator and the one probing byte included.
    uint64_t const cbLimit = static_cast<uint64_t>(cbMax) < SIZE_MAX - 2 ? static_cast<uint64_t>(cbMax) : SIZE_MAX - 2;
    size_t const cbTail = (fFlags & RTFILE_RDALL_F_TRAILING_ZERO_BYTE) ? 1 : 0;

    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int rc = rtFileOpenRegularForRead(&hFile, pszFilename, fFlags & RTFILE_RDALL_O_DENY_MASK);
    if (RT_FAILURE(rc))
        return rc;
    std::unique_ptr<RTFILEHANDLE, FileCloser> pCloser(&hFile);

    uint64_t cbReported = 0;
    if (RT_SUCCESS(RTFileGetSize(hFile, &cbReported)) && cbReported > static_cast<uint64_t>(off)
        && cbReported - static_cast<uint64_t>(off) > cbLimit)
        return VERR_FILE_TOO_BIG;
    if (off > 0)
    {
        rc = RTFileSeek(hFile, off, RTFILE_SEEK_BEGIN, nullptr);
        if (RT_FAILURE(rc))
            return rc;
    }

    // Room for the expected data plus one byte, so that the end of the file is seen without
    // another block; the size a file reports is only a hint (it may grow or report nothing).
    uint64_t const cbExpected = cbReported > static_cast<uint64_t>(off) ? cbReported - static_cast<uint64_t>(off) : 0;
    size_t cbBlock = static_cast<size_t>(cbExpected ? cbExpected + 1 : (g_cbFirstUnknown < cbLimit + 1 ? g_cbFirstUnknown : cbLimit + 1));
    std::unique_ptr<void, RTMemDeleter> pvData(RTMemAlloc(cbBlock + cbTail));
    if (!pvData)
        return VERR_NO_MEMORY;
    size_t cbData = 0;
    for (;;)
    {
        if (cbData == cbBlock)
        {
            if (cbData > cbLimit)
                return VERR_FILE_TOO_BIG;
            size_t const cbNew = cbBlock <= (cbLimit + 1) / 2 ? cbBlock * 2 : static_cast<size_t>(cbLimit + 1);
            void *pvNew = RTMemRealloc(pvData.get(), cbNew + cbTail);
            if (!pvNew)
                return VERR_NO_MEMORY;
            pvData.release();
            pvData.reset(pvNew);
            cbBlock = cbNew;
        }
        size_t cbRead = 0;
        rc = RTFileRead(hFile, static_cast<uint8_t *>(pvData.get()) + cbData, cbBlock - cbData, &cbRead);
        if (RT_FAILURE(rc))
            return rc;
        if (cbRead == 0)
            break;
        cbData += cbRead;
    }
    if (cbData > cbLimit)
        return VERR_FILE_TOO_BIG;
    if (cbTail)
        static_cast<uint8_t *>(pvData.get())[cbData] = 0;
    *ppvFile = pvData.release();
    *pcbFile = cbData;
    return VINF_SUCCESS;
}

void RTFileReadAllFree(void *pvFile, size_t) noexcept
{
    RTMemFree(pvFile);
}
