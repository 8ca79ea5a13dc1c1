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

/**
 * The source pixels a destination pixel covers along one axis, [uStart, uEnd) in sixteenths of a
 * source pixel: every one weighs 16 but the first and the last, which weigh their overlap.
 */
struct DisplayScaleSpan
{
    uint64_t iFirst = 0;
    uint64_t iLast = 0;
    uint64_t wFirst = 0;
    uint64_t wLast = 0;
    uint64_t cCovered = 0; ///< uEnd - uStart; 0 covers nothing

    uint64_t weight(uint64_t i) const noexcept { return i == iFirst ? wFirst : i == iLast ? wLast : 16; }
};

DisplayScaleSpan displayScaleSpan(uint64_t uStart, uint64_t uEnd)
{
    DisplayScaleSpan span;
    span.cCovered = uEnd - uStart;
    if (!span.cCovered)
        return span;
    span.iFirst = uStart / 16;
    span.iLast = (uEnd - 1) / 16;
    if (span.iFirst == span.iLast)
        span.wFirst = span.wLast = span.cCovered;
    else
    {
        span.wFirst = (span.iFirst + 1) * 16 - uStart;
        span.wLast = uEnd - span.iLast * 16;
    }
    return span;
}

/**
 * floor(uSum / uArea) with one division per new area: for 32-bit values the quotient is the
 * high half of the sum times ceil(2^64 / area), exactly; larger ones divide.
 */
class DisplayScaleDivider
{
public:
    uint64_t divide(uint64_t uSum, uint64_t uArea) noexcept
    {
        if (uArea <= 1)
            return uArea ? uSum : 0;
        if (uSum > UINT32_MAX || uArea > UINT32_MAX)
            return uSum / uArea;
        if (uArea != m_uArea)
        {
            m_uArea = uArea;
            m_uMagic = UINT64_MAX / uArea + 1;
        }
        return static_cast<uint64_t>((static_cast<unsigned __int128>(m_uMagic) * uSum) >> 64);
    }

private:
    uint64_t m_uArea = 0;
    uint64_t m_uMagic = 0;
};

/**
 * The scaler over column sums of type Sum. The weights are separable (overlap height × overlap
 * width), so each destination row first sums its covered source rows per column, weighted by
 * height, and then each destination pixel sums its covered columns of that, weighted by width:
 * the same integer sums as pixel by pixel, with each source pixel read once per destination
 * row it falls in. False when the working memory cannot be had.
 */
template <class Sum>
bool displayScaleRows(uint8_t *pu8Dst, uint32_t cxDst, uint32_t cyDst, const uint8_t *pu8Src, size_t cbSrcLine,
                      uint32_t cxSrc, uint32_t cySrc)
{
    size_t const cSums = size_t(cxSrc) * 4; // all four bytes of a pixel: a loop the compiler widens
    std::unique_ptr<DisplayScaleSpan[]> paColumns(new (std::nothrow) DisplayScaleSpan[cxDst]);
    std::unique_ptr<Sum[]> paSums(new (std::nothrow) Sum[std::max<size_t>(cSums, 1)]);
    if (!paColumns || !paSums)
        return false;
    uint64_t const cxSrc16 = uint64_t(cxSrc) * 16;
    uint64_t const cySrc16 = uint64_t(cySrc) * 16;
    for (uint32_t x = 0; x < cxDst; x++)
        paColumns[x] = displayScaleSpan(uint64_t(x) * cxSrc16 / cxDst, uint64_t(x + 1) * cxSrc16 / cxDst);

    DisplayScaleDivider divider;
    Sum *const paSum = paSums.get();
    for (uint32_t y = 0; y < cyDst; y++)
    {
        DisplayScaleSpan const rows =
            displayScaleSpan(uint64_t(y) * cySrc16 / cyDst, uint64_t(y + 1) * cySrc16 / cyDst);
        std::fill_n(paSum, cSums, Sum(0));
        for (uint64_t ySrc = rows.iFirst; rows.cCovered && ySrc <= rows.iLast; ySrc++)
        {
            auto const wY = static_cast<Sum>(rows.weight(ySrc));
            const uint8_t *pu8Row = pu8Src + ySrc * cbSrcLine;
            for (size_t i = 0; i < cSums; i++)
                paSum[i] += pu8Row[i] * wY;
        }

        uint8_t *pu8Out = pu8Dst + size_t(y) * cxDst * 4;
        for (uint32_t x = 0; x < cxDst; x++, pu8Out += 4)
        {
            DisplayScaleSpan const &cols = paColumns[x];
            uint64_t au[3] = {0, 0, 0};
            for (uint64_t xSrc = cols.iFirst; cols.cCovered && xSrc <= cols.iLast; xSrc++)
            {
                uint64_t const wX = cols.weight(xSrc);
                const Sum *pSum = &paSum[xSrc * 4];
                au[0] += pSum[0] * wX;
                au[1] += pSum[1] * wX;
                au[2] += pSum[2] * wX;
            }
            uint64_t const uArea = rows.cCovered * cols.cCovered;
            for (int i = 0; i < 3; i++)
                pu8Out[i] = static_cast<uint8_t>(std::min<uint64_t>(divider.divide(au[i], uArea), 255));
            pu8Out[3] = 0;
        }
    }
    return true;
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
    if (!cxDst || !cyDst)
        return;
    // A column sum is at most 255 × 16 per source row covered: 32 bits hold it for every
    // picture below a million rows.
    bool const fNarrowSums = uint64_t(cySrc) * 16 * 255 <= UINT32_MAX;
    bool const fDone = fNarrowSums
                           ? displayScaleRows<uint32_t>(pu8Dst, cxDst, cyDst, pu8Src, cbSrcLine, cxSrc, cySrc)
                           : displayScaleRows<uint64_t>(pu8Dst, cxDst, cyDst, pu8Src, cbSrcLine, cxSrc, cySrc);
    if (!fDone) // no memory for the sums: a black picture rather than none
        std::memset(pu8Dst, 0, size_t(cxDst) * cyDst * 4);
}
