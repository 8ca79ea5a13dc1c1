// The PNG encoder of screen pictures (libpng writing into a growing memory buffer) and the
// area-averaging scaler that limits the size of what it encodes.
#include <main/display-png.h>

#include "display-png-internal.h"

#include <rt/err.h>
#include <rt/mem.h>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

/** Longest side of a picture encoded with the size limit. */
constexpr uint32_t kDisplayPNGLimitSide = 1024;

struct DisplayPNGMemFree
{
    void operator()(void *pv) const noexcept { RTMemFree(pv); }
};

void displayPNGWrite(png_structp pPng, png_bytep pb, png_size_t cb)
{
    displayPNGAppend(static_cast<DisplayPNGOutput *>(png_get_io_ptr(pPng)), pb, cb);
}

void displayPNGFlush(png_structp)
{
}

/**
 * The libpng calls from the header to the end of the file. A libpng error jumps back here, so
 * nothing in this frame may need destroying: the caller owns the structures and the rows.
 */
int displayPNGWriteFile(png_structp pPng, png_infop pInfo, DisplayPNGOutput *pOut, uint32_t cx, uint32_t cy,
                        png_bytepp papRows)
{
    if (setjmp(png_jmpbuf(pPng)))
        return VERR_GENERAL_FAILURE;
    png_set_write_fn(pPng, pOut, displayPNGWrite, displayPNGFlush);
    png_set_IHDR(pPng, pInfo, cx, cy, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(pPng, pInfo, papRows);
    png_write_info(pPng, pInfo);
    // Memory order blue, green, red, unused: the fourth byte is dropped, the three turned round.
    png_set_filler(pPng, 0, PNG_FILLER_AFTER);
    png_set_bgr(pPng);
    if (png_get_valid(pPng, pInfo, PNG_INFO_IDAT))
        png_write_image(pPng, png_get_rows(pPng, pInfo));
    png_write_end(pPng, pInfo);
    return VINF_SUCCESS;
}

/** Encodes the rows into pOut; the libpng structures live exactly as long as this call. */
int displayPNGEncode(DisplayPNGOutput *pOut, uint32_t cx, uint32_t cy, png_bytepp papRows)
{
    // The library's own version string: an older one gets no structure from a newer library.
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!pPng)
        return VERR_NO_MEMORY;
    png_infop pInfo = png_create_info_struct(pPng);
    if (!pInfo)
    {
        png_destroy_write_struct(&pPng, nullptr);
        return VERR_NO_MEMORY;
    }
    int const rc = displayPNGWriteFile(pPng, pInfo, pOut, cx, cy, papRows);
    png_destroy_write_struct(&pPng, &pInfo);
    return rc;
}

} // namespace

void displayPNGAppend(DisplayPNGOutput *pOut, const void *pv, size_t cb) noexcept
{
    if (!pOut || RT_FAILURE(pOut->rc))
        return;
    if (cb > pOut->cbAllocated - pOut->cbPNG)
    {
        uint64_t const cbNeeded = uint64_t(pOut->cbPNG) + cb;
        if (cb > pOut->cbMax || cbNeeded > pOut->cbMax)
        {
            pOut->rc = VERR_TOO_MUCH_DATA;
            return;
        }
        uint64_t const cbNew = RT_ALIGN_T<uint64_t>(cbNeeded, 4096) + 4096;
        void *pvNew = RTMemRealloc(pOut->pu8PNG, static_cast<size_t>(cbNew));
        if (!pvNew)
        {
            pOut->rc = VERR_NO_MEMORY;
            return;
        }
        pOut->pu8PNG = static_cast<uint8_t *>(pvNew);
        pOut->cbAllocated = static_cast<uint32_t>(cbNew);
    }
    std::memcpy(pOut->pu8PNG + pOut->cbPNG, pv, cb);
    pOut->cbPNG += static_cast<uint32_t>(cb);
}

int displayMakePNGLimited(const uint8_t *pu8Data, uint32_t cx, uint32_t cy, uint8_t **ppu8PNG, uint32_t *pcbPNG,
                          uint32_t *pcxPNG, uint32_t *pcyPNG, bool fLimitSize, uint32_t cbMax)
{
    const uint8_t *pu8Bitmap = pu8Data;
    uint32_t cxBitmap = cx;
    uint32_t cyBitmap = cy;
    std::unique_ptr<uint8_t, DisplayPNGMemFree> pScaled;
    if (fLimitSize && (cx >= kDisplayPNGLimitSide || cy >= kDisplayPNGLimitSide))
    {
        if (cx > cy)
        {
            cxBitmap = kDisplayPNGLimitSide;
            cyBitmap = static_cast<uint32_t>(uint64_t(cy) * kDisplayPNGLimitSide / cx);
        }
        else
        {
            cyBitmap = kDisplayPNGLimitSide;
            cxBitmap = static_cast<uint32_t>(uint64_t(cx) * kDisplayPNGLimitSide / cy);
        }
        // One byte at least, so that a scaled side of 0 reaches the library's own refusal.
        pScaled.reset(static_cast<uint8_t *>(RTMemAlloc(std::max<size_t>(size_t(cxBitmap) * cyBitmap * 4, 1))));
        if (!pScaled)
            return VERR_NO_MEMORY;
        DisplayScaleBitmap(pScaled.get(), cxBitmap, cyBitmap, pu8Data, size_t(cx) * 4, cx, cy);
        pu8Bitmap = pScaled.get();
    }

    std::unique_ptr<png_bytep[]> papRows(new (std::nothrow) png_bytep[std::max<uint32_t>(cyBitmap, 1)]);
    if (!papRows)
        return VERR_NO_MEMORY;
    size_t const cbLine = size_t(cxBitmap) * 4;
    for (uint32_t i = 0; i < cyBitmap; i++)
        papRows[i] = const_cast<png_bytep>(pu8Bitmap + i * cbLine);

    DisplayPNGOutput out;
    out.cbMax = cbMax;
    int rc = displayPNGEncode(&out, cxBitmap, cyBitmap, papRows.get());
    // A full buffer is the cause of whatever libpng made of it afterwards.
    if (RT_FAILURE(out.rc))
        rc = out.rc;
    if (RT_FAILURE(rc))
    {
        RTMemFree(out.pu8PNG);
        return rc;
    }
    *ppu8PNG = out.pu8PNG;
    *pcbPNG = out.cbPNG;
    *pcxPNG = cxBitmap;
    *pcyPNG = cyBitmap;
    return VINF_SUCCESS;
}

int DisplayMakePNG(const uint8_t *pu8Data, uint32_t cx, uint32_t cy, uint8_t **ppu8PNG, uint32_t *pcbPNG,
                   uint32_t *pcxPNG, uint32_t *pcyPNG, bool fLimitSize)
{
    return displayMakePNGLimited(pu8Data, cx, cy, ppu8PNG, pcbPNG, pcxPNG, pcyPNG, fLimitSize,
                                 kDisplayPNGMaxOutput);
}

void DisplayScaleBitmap(uint8_t *pu8Dst, uint32_t cxDst, uint32_t cyDst, const uint8_t *pu8Src, size_t cbSrcLine,
                        uint32_t cxSrc, uint32_t cySrc)
{
    // Positions are in sixteenths of a source pixel; a source pixel's weight is the area of its
    // overlap with the covered rectangle, in 1/256 of a pixel.
    for (uint32_t y = 0; y < cyDst; y++)
    {
        uint64_t const yStart = uint64_t(y) * cySrc * 16 / cyDst;
        uint64_t const yEnd = uint64_t(y + 1) * cySrc * 16 / cyDst;
        uint8_t *pu8Out = pu8Dst + size_t(y) * cxDst * 4;
        for (uint32_t x = 0; x < cxDst; x++, pu8Out += 4)
        {
            uint64_t const xStart = uint64_t(x) * cxSrc * 16 / cxDst;
            uint64_t const xEnd = uint64_t(x + 1) * cxSrc * 16 / cxDst;
            uint64_t uBlue = 0, uGreen = 0, uRed = 0;
            for (uint64_t ySrc = yStart / 16; ySrc * 16 < yEnd; ySrc++)
            {
                uint64_t const wY = std::min(ySrc * 16 + 16, yEnd) - std::max(ySrc * 16, yStart);
                const uint8_t *pu8Row = pu8Src + ySrc * cbSrcLine;
                for (uint64_t xSrc = xStart / 16; xSrc * 16 < xEnd; xSrc++)
                {
                    uint64_t const w = wY * (std::min(xSrc * 16 + 16, xEnd) - std::max(xSrc * 16, xStart));
                    const uint8_t *pu8Pixel = pu8Row + xSrc * 4;
                    uBlue += pu8Pixel[0] * w;
                    uGreen += pu8Pixel[1] * w;
                    uRed += pu8Pixel[2] * w;
                }
            }
            uint64_t const uArea = (yEnd - yStart) * (xEnd - xStart);
            if (uArea)
            {
                uBlue /= uArea;
                uGreen /= uArea;
                uRed /= uArea;
            }
            pu8Out[0] = static_cast<uint8_t>(std::min<uint64_t>(uBlue, 255));
            pu8Out[1] = static_cast<uint8_t>(std::min<uint64_t>(uGreen, 255));
            pu8Out[2] = static_cast<uint8_t>(std::min<uint64_t>(uRed, 255));
            pu8Out[3] = 0;
        }
    }
}
