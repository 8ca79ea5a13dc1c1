// The guest's pointer shape as the module takes it: a 32 x 32 colour pointer whose rows run
// bottom-up, cropped around the visible pixels and the hot spot.
#include "qrdp-internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/** A shape larger than this is refused (its sizes come from the guest). */
constexpr uint32_t kcMaxShapeSide = 8192;

bool maskBitClear(const uint8_t *pu8Mask, size_t cbMaskLine, uint32_t x, uint32_t y)
{
    return !(pu8Mask[y * cbMaskLine + x / 8] & (0x80 >> (x % 8)));
}

uint32_t pixelAt(const uint8_t *pu8Color, uint32_t uWidth, uint32_t x, uint32_t y)
{
    uint32_t u32;
    std::memcpy(&u32, pu8Color + (size_t(y) * uWidth + x) * 4, 4);
    return u32;
}

} // namespace

/** Rebuilds the AND mask from the alpha bytes: a pixel with alpha 0x80 or more is opaque. */
static void qrdeMaskFromAlpha(const uint8_t *pu8Color, uint32_t uWidth, uint32_t uHeight, uint8_t *pu8Mask,
                              size_t cbMaskLine)
{
    std::memset(pu8Mask, 0xFF, cbMaskLine * uHeight);
    for (uint32_t y = 0; y < uHeight; ++y)
        for (uint32_t x = 0; x < uWidth; ++x)
            if (pu8Color[(size_t(y) * uWidth + x) * 4 + 3] & 0x80)
                pu8Mask[y * cbMaskLine + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
}

/** The first row with a visible pixel and, from it down, the first such column, in mask and colour. */
static void qrdeFindTopLeftBorder(const uint8_t *pu8Mask, size_t cbMaskLine, const uint8_t *pu8Color,
                                  uint32_t uWidth, uint32_t uHeight, uint32_t *pxSkip, uint32_t *pySkip)
{
    auto const search = [&](auto const &fnVisible, uint32_t &rx, uint32_t &ry) {
        rx = ry = 0;
        uint32_t y = 0;
        for (; y < uHeight; ++y)
        {
            bool fFound = false;
            for (uint32_t x = 0; x < uWidth && !fFound; ++x)
                fFound = fnVisible(x, y);
            if (fFound)
                break;
        }
        if (y == uHeight)
            return;
        ry = y;
        for (uint32_t x = 0; x < uWidth; ++x)
            for (uint32_t yy = y; yy < uHeight; ++yy)
                if (fnVisible(x, yy))
                {
                    rx = x;
                    return;
                }
    };
    uint32_t xMask, yMask, xColor, yColor;
    search([&](uint32_t x, uint32_t y) { return maskBitClear(pu8Mask, cbMaskLine, x, y); }, xMask, yMask);
    search([&](uint32_t x, uint32_t y) { return pixelAt(pu8Color, uWidth, x, y) != 0; }, xColor, yColor);
    *pxSkip = std::min(xMask, xColor);
    *pySkip = std::min(yMask, yColor);
}

bool qrdpConvertPointerShape(bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t uWidth, uint32_t uHeight,
                             const uint8_t *pu8Shape, size_t cbShape, QRDECOLORPOINTER *pPointer) noexcept
{
    if (!uWidth || !uHeight || uWidth > kcMaxShapeSide || uHeight > kcMaxShapeSide)
        return false;
    size_t const cbMaskLine = (uWidth + 7) / 8;
    size_t const cbMask = (cbMaskLine * uHeight + 3) & ~size_t(3);
    size_t const cbColor = size_t(uWidth) * uHeight * 4;
    if (cbShape < cbMask + cbColor)
        return false;
    const uint8_t *pu8Color = pu8Shape + cbMask;
    std::vector<uint8_t> mask(pu8Shape, pu8Shape + cbMaskLine * uHeight);
    if (fAlpha)
        qrdeMaskFromAlpha(pu8Color, uWidth, uHeight, mask.data(), cbMaskLine);

    uint32_t xSkip = 0, ySkip = 0;
    qrdeFindTopLeftBorder(mask.data(), cbMaskLine, pu8Color, uWidth, uHeight, &xSkip, &ySkip);
    uint32_t const xCrop = std::min(xSkip, xHot);
    uint32_t const yCrop = std::min(ySkip, yHot);
    uint32_t const cxCopy = std::min<uint32_t>(32, uWidth - xCrop);
    uint32_t const cyCopy = std::min<uint32_t>(32, uHeight - yCrop);

    std::memset(pPointer, 0, sizeof(*pPointer));
    pPointer->u16HotX = uint16_t(xHot - xCrop);
    pPointer->u16HotY = uint16_t(yHot - yCrop);
    pPointer->u16Width = 32;
    pPointer->u16Height = 32;
    pPointer->u16MaskLen = sizeof(pPointer->au8Mask);
    pPointer->u16DataLen = sizeof(pPointer->au8Data);
    std::memset(pPointer->au8Mask, 0xFF, sizeof(pPointer->au8Mask));
    for (uint32_t y = 0; y < cyCopy; ++y)
    {
        uint32_t const yDst = 31 - y; // the record's first row is the bottom one
        for (uint32_t x = 0; x < cxCopy; ++x)
        {
            uint32_t const xSrc = xCrop + x, ySrc = yCrop + y;
            if (maskBitClear(mask.data(), cbMaskLine, xSrc, ySrc))
                pPointer->au8Mask[yDst * 4 + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
            std::memcpy(&pPointer->au8Data[(yDst * 32 + x) * 3], pu8Color + (size_t(ySrc) * uWidth + xSrc) * 4, 3);
        }
    }
    return true;
}
