// LZO blocks through liblzo2 (LZO1X-1, decoded by the checking decoder). The library's
// compressor writes up to its worst-case size whatever room it was given, so a destination
// smaller than that is written through a buffer of the worst-case size.
#include "zip-internal.h"

#include <rt/err.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <lzo/lzo1x.h>

namespace {

bool lzoReady()
{
    static std::once_flag s_once;
    static bool s_fReady = false;
    std::call_once(s_once, [] { s_fReady = lzo_init() == LZO_E_OK; });
    return s_fReady;
}

/** The compressor's dictionary, one per thread, made on first use. */
void *lzoWorkMemory()
{
    thread_local std::unique_ptr<uint8_t[]> t_pabWork;
    if (!t_pabWork)
        t_pabWork.reset(new (std::nothrow) uint8_t[LZO1X_1_MEM_COMPRESS]);
    return t_pabWork.get();
}

} // namespace

int rtZipLzoCompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    if (!lzoReady())
        return VERR_ZIP_ERROR;
    void *pvWork = lzoWorkMemory();
    if (!pvWork)
        return VERR_ZIP_NO_MEMORY;
    size_t const cbWorst = cbSrc + cbSrc / 16 + 64 + 3;
    std::unique_ptr<uint8_t[]> pabSpill;
    auto *pbOut = static_cast<uint8_t *>(pvDst);
    if (cbDst < cbWorst)
    {
        pabSpill.reset(new (std::nothrow) uint8_t[cbWorst]);
        if (!pabSpill)
            return VERR_ZIP_NO_MEMORY;
        pbOut = pabSpill.get();
    }
    lzo_uint cbOut = 0;
    if (lzo1x_1_compress(static_cast<const unsigned char *>(pvSrc), cbSrc, pbOut, &cbOut, pvWork) != LZO_E_OK)
        return VERR_ZIP_ERROR;
    if (cbOut > cbDst)
        return VERR_BUFFER_OVERFLOW;
    if (pabSpill)
        memcpy(pvDst, pabSpill.get(), cbOut);
    *pcbDstActual = cbOut;
    return VINF_SUCCESS;
}

int rtZipLzoDecompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    if (!lzoReady())
        return VERR_ZIP_ERROR;
    lzo_uint cbOut = cbDst;
    int const rcLzo = lzo1x_decompress_safe(static_cast<const unsigned char *>(pvSrc), cbSrc,
                                            static_cast<unsigned char *>(pvDst), &cbOut, nullptr);
    if (rcLzo == LZO_E_OUTPUT_OVERRUN)
        return VERR_BUFFER_OVERFLOW;
    /* Anything else, bytes after the end marker among them, is not one block. */
    if (rcLzo != LZO_E_OK)
        return VERR_ZIP_CORRUPTED;
    *pcbDstActual = cbOut;
    return VINF_SUCCESS;
}
