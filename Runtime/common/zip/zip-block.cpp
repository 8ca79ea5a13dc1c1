// Single-block compression: store, zlib, LZF, LZJB and LZO.
#include "zip-internal.h"

#include <rt/err.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <lzf.h>
#include <zlib.h>

// Compresses or unpacks one whole block in a single call, with no state kept between calls; the
// type argument picks the codec. Both directions check their arguments, zero the size outputs, and
// then either copy, call zlib or LZF here, or hand over to the LZJB and LZO helpers. Each
// library's own failure signals are turned into runtime status codes. A size output becomes
// nonzero only on success, so after a codec failure it reads 0. The block carries no type tag
// added here, so the caller has to remember which type it was packed with.
int RTZipBlockCompress(RTZIPTYPE enmType, RTZIPLEVEL enmLevel, uint32_t fFlags, const void *pvSrc,
                       size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    // A null source is accepted only with a zero length, while the destination and the size output
    // are mandatory here.
    if ((!pvSrc && cbSrc) || !pvDst || !pcbDstActual)
        return VERR_INVALID_POINTER;
    *pcbDstActual = 0;
    switch (enmType)
    {
        case RTZIPTYPE_STORE:
            if (cbSrc > cbDst)
                return VERR_BUFFER_OVERFLOW;
            // memcpy must not be given a null pointer even for zero bytes, and an empty source may
            // be null.
            if (cbSrc)
                memcpy(pvDst, pvSrc, cbSrc);
            *pcbDstActual = cbSrc;
            return VINF_SUCCESS;

        // AUTO means zlib when packing; unpacking has no such case and rejects it, so pass ZLIB
        // there.
        case RTZIPTYPE_AUTO:
        case RTZIPTYPE_ZLIB:
        {
            uLongf cbOut = static_cast<uLongf>(cbDst);
            int rcZ = compress2(static_cast<Bytef *>(pvDst), &cbOut, static_cast<const Bytef *>(pvSrc),
                                static_cast<uLong>(cbSrc), rtZipZlibLevel(enmLevel));
            if (rcZ == Z_BUF_ERROR)
                return VERR_BUFFER_OVERFLOW;
            if (rcZ != Z_OK)
                return rcZ == Z_MEM_ERROR ? VERR_ZIP_NO_MEMORY : VERR_ZIP_ERROR;
            *pcbDstActual = cbOut;
            return VINF_SUCCESS;
        }

        case RTZIPTYPE_LZF:
        {
            if (cbSrc > UINT_MAX)
                return VERR_INVALID_PARAMETER;
            // lzf_compress answers 0 for failure, so empty input has to succeed here, as a block
            // of zero bytes.
            if (cbSrc == 0)
                return VINF_SUCCESS;
            // LZF takes unsigned lengths. Clamping keeps a large capacity from wrapping: a plain
            // cast of 4 GiB would give 0.
            unsigned cbOut = lzf_compress(pvSrc, static_cast<unsigned>(cbSrc), pvDst,
                                          static_cast<unsigned>(cbDst > UINT_MAX ? UINT_MAX : cbDst));
            if (cbOut == 0)
                return VERR_BUFFER_OVERFLOW;
            *pcbDstActual = cbOut;
            return VINF_SUCCESS;
        }

        case RTZIPTYPE_LZJB:
            return rtZipLzjbCompress(pvSrc, cbSrc, pvDst, cbDst, pcbDstActual);
        case RTZIPTYPE_LZO:
            return rtZipLzoCompress(pvSrc, cbSrc, pvDst, cbDst, pcbDstActual);

        case RTZIPTYPE_BZLIB:
            return VERR_NOT_SUPPORTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
}

int RTZipBlockDecompress(RTZIPTYPE enmType, uint32_t fFlags, const void *pvSrc, size_t cbSrc,
                         size_t *pcbSrcActual, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;
    if ((!pvSrc && cbSrc) || (!pvDst && cbDst))
        return VERR_INVALID_POINTER;
    if (pcbSrcActual)
        *pcbSrcActual = 0;
    if (pcbDstActual)
        *pcbDstActual = 0;
    switch (enmType)
    {
        case RTZIPTYPE_STORE:
            if (cbSrc > cbDst)
                return VERR_BUFFER_OVERFLOW;
            if (cbSrc)
                memcpy(pvDst, pvSrc, cbSrc);
            if (pcbDstActual)
                *pcbDstActual = cbSrc;
            break;

        case RTZIPTYPE_ZLIB:
        {
            uLongf cbOut = static_cast<uLongf>(cbDst);
            uLong cbIn = static_cast<uLong>(cbSrc);
            int rcZ = uncompress2(static_cast<Bytef *>(pvDst), &cbOut, static_cast<const Bytef *>(pvSrc), &cbIn);
            if (rcZ == Z_BUF_ERROR && cbOut == cbDst)
                return VERR_BUFFER_OVERFLOW;
            if (rcZ != Z_OK)
                return rcZ == Z_MEM_ERROR ? VERR_ZIP_NO_MEMORY : VERR_ZIP_CORRUPTED;
            if (pcbDstActual)
                *pcbDstActual = cbOut;
            // uncompress2 has set cbIn to the bytes it consumed. With a 100-byte stream in a
            // 120-byte buffer, the caller is told 100; the other types report the whole input.
            cbSrc = cbIn;
            break;
        }

        case RTZIPTYPE_LZF:
        {
            if (cbSrc > UINT_MAX)
                return VERR_INVALID_PARAMETER;
            if (cbSrc == 0)
                break;
            // A 0 from lzf_decompress is explained only by errno, so a stale E2BIG must not
            // survive from an earlier call.
            errno = 0;
            unsigned cbOut = lzf_decompress(pvSrc, static_cast<unsigned>(cbSrc), pvDst,
                                            static_cast<unsigned>(cbDst > UINT_MAX ? UINT_MAX : cbDst));
            if (cbOut == 0)
                return errno == E2BIG ? VERR_BUFFER_OVERFLOW : VERR_ZIP_CORRUPTED;
            if (pcbDstActual)
                *pcbDstActual = cbOut;
            break;
        }

        case RTZIPTYPE_LZJB:
        case RTZIPTYPE_LZO:
        {
            // The helpers store through their size pointer unchecked, whereas the caller's may be
            // null here.
            size_t cbOut = 0;
            int const rc = enmType == RTZIPTYPE_LZJB ? rtZipLzjbDecompress(pvSrc, cbSrc, pvDst, cbDst, &cbOut)
                                                     : rtZipLzoDecompress(pvSrc, cbSrc, pvDst, cbDst, &cbOut);
            if (RT_FAILURE(rc))
                return rc;
            if (pcbDstActual)
                *pcbDstActual = cbOut;
            break;
        }

        case RTZIPTYPE_BZLIB:
            return VERR_NOT_SUPPORTED;
        default:
            return VERR_INVALID_PARAMETER;
    }
    // Reached only on success; every failure has returned before this with the consumed size still
    // 0.
    if (pcbSrcActual)
        *pcbSrcActual = cbSrc;
    return VINF_SUCCESS;
}
