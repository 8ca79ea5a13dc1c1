// The mouse pointer: the platform's shapes converted into the host's pointer record (colour and
// monochrome, clamped to 64 x 64) and sent through the channel; visibility and the source the
// pointer is shown on.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilvideo/QuilVideoDisplay.h>

#include <algorithm>
#include <cstring>

namespace {

// These occupy the low 16 bits of fFlags; the hot spot shares the same word, with x in bits 16 to
// 23 and y in bits 24 to 31.
constexpr uint32_t kfVisible = 0x1, kfAlpha = 0x2, kfShape = 0x4;
constexpr uint32_t kKindMono = 2, kKindColor = 4;
constexpr uint32_t kcxMax = 64, kcyMax = 64;

// Rows are rounded up to whole bytes and the total to a multiple of 4, so the 32-bit pixels behind
// the mask start aligned. A 10 x 5 shape needs 2 bytes per row, 10 in all, rounded up to 12.
uint32_t andMaskSize(uint32_t cx, uint32_t cy)
{
    return (cy * ((cx + 7) / 8) + 3) & ~3u;
}

// Writes a 1-bit AND mask derived from the alpha channel, followed by the 32-bit pixels in tightly
// packed rows. Nothing is written before the size check, so a refused shape leaves the earlier
// size and pixels alone.
bool copyColorData(const DXGKARG_SETPOINTERSHAPE *pShape, QuilWddmPointerAttributes *pAttr)
{
    uint32_t const cx = std::min(pShape->Width, kcxMax);
    uint32_t const cy = std::min(pShape->Height, kcyMax);
    uint32_t const cbRow = (cx + 7) / 8;
    uint32_t const cbAnd = andMaskSize(cx, cy);
    // Width and height are already clamped, so the product cannot overflow. The largest case, 64 x
    // 64, gives 24 + 16384 + 512 = 16920 bytes.
    uint32_t const cbTotal = 24 + 4 * cx * cy + cbAnd;
    if (cbTotal > QUILWDDM_POINTER_ATTRIBUTES_SIZE)
    {
        quilWddmLog("quilWddmPointerCopyColorData", "QUILWDDM_POINTER_ATTRIBUTES_SIZE(%d) < cbPointerAttributes(%d)",
                    int(QUILWDDM_POINTER_ATTRIBUTES_SIZE), int(cbTotal));
        return false;
    }
    pAttr->Width = cx;
    pAttr->Height = cy;
    pAttr->WidthInBytes = 4 * cx;
    uint8_t *pbAnd = pAttr->abPixels;
    // Starts with every pixel transparent; the loop then clears the bit of each opaque one. The
    // padding bytes at the end stay 0xFF.
    memset(pbAnd, 0xFF, cbAnd);
    auto const *pbSrc = static_cast<const uint8_t *>(pShape->pPixels);
    for (uint32_t y = 0; y < cy; y++)
    {
        // Steps by the source's pitch, not by the clamped width, so a wider shape is cropped on
        // the right instead of being skewed.
        const uint8_t *pbRow = pbSrc + size_t(y) * pShape->Pitch;
        // An alpha of 0x80 or more counts as opaque. For x = 10 that clears bit 0x20 of the row's
        // second byte, as 0x80 >> 2 is 0x20.
        for (uint32_t x = 0; x < cx; x++)
            if (pbRow[x * 4 + 3] & 0x80)
                pbAnd[y * cbRow + x / 8] &= uint8_t(~(0x80u >> (x % 8)));
        memcpy(pAttr->abPixels + cbAnd + size_t(y) * 4 * cx, pbRow, 4 * size_t(cx));
    }
    return true;
}

// The source holds two 1-bit masks, AND above XOR. The AND rows are copied with their padding
// removed, and each XOR bit is widened to a 32-bit white or black pixel.
bool copyMonoData(const DXGKARG_SETPOINTERSHAPE *pShape, QuilWddmPointerAttributes *pAttr)
{
    uint32_t const cx = std::min(pShape->Width, kcxMax);
    uint32_t const cy = std::min(pShape->Height, kcyMax);
    uint32_t const cbRow = (cx + 7) / 8;
    uint32_t const cbAnd = andMaskSize(cx, cy);
    pAttr->Width = cx;
    pAttr->Height = cy;
    pAttr->WidthInBytes = 4 * cx;
    auto const *pbSrc = static_cast<const uint8_t *>(pShape->pPixels);
    memset(pAttr->abPixels, 0, cbAnd);
    for (uint32_t y = 0; y < cy; y++)
        memcpy(pAttr->abPixels + y * cbRow, pbSrc + size_t(y) * pShape->Pitch, cbRow);
    auto *pu32 = reinterpret_cast<uint32_t *>(pAttr->abPixels + cbAnd);
    for (uint32_t y = 0; y < cy; y++)
    {
        // The XOR mask starts after the full unclamped height. A shape 100 rows high is cropped to
        // 64, yet its XOR rows still begin at row 100.
        const uint8_t *pbXor = pbSrc + size_t(pShape->Height + y) * pShape->Pitch;
        for (uint32_t x = 0; x < cx; x++)
            *pu32++ = (pbXor[x / 8] & (0x80u >> (x % 8))) ? 0xFFFFFFu : 0u;
    }
    return true;
}

bool shapeToAttributes(const DXGKARG_SETPOINTERSHAPE *pShape, QuilWddmPointerInfo *pInfo)
{
    QuilWddmPointerAttributes *pAttr = &pInfo->Attributes;
    // Visibility belongs to the position call, so it survives a new shape. The old hot spot must
    // go, because the new one is ORed in: 5 left over from before and a new 2 would give 7.
    pAttr->fFlags &= kfVisible;
    // Colour is tested first, so a shape with both flags set is converted as colour.
    if (pShape->Flags & DXGK_POINTERFLAG_COLOR)
    {
        if (!copyColorData(pShape, pAttr))
        {
            quilWddmLog("quilVddmPointerShapeToAttributes", "quilWddmPointerCopyColorData failed");
            return false;
        }
        pAttr->fFlags |= kfAlpha;
        pAttr->enmKind = kKindColor;
    }
    else if (pShape->Flags & DXGK_POINTERFLAG_MONOCHROME)
    {
        if (!copyMonoData(pShape, pAttr))
        {
            quilWddmLog("quilVddmPointerShapeToAttributes", "quilWddmPointerCopyMonoData failed");
            return false;
        }
        pAttr->enmKind = kKindMono;
    }
    else
    {
        quilWddmLog("quilVddmPointerShapeToAttributes", "unsupported pointer type Flags.Value(0x%x)", pShape->Flags);
        return false;
    }
    // The masks keep each coordinate within its own byte. Hot spot (3, 5) on a visible colour
    // shape gives 0x05030007.
    pAttr->fFlags |= kfShape | ((pShape->XHot & 0xFF) << 16) | ((pShape->YHot & 0xFF) << 24);
    return true;
}

// Splits the packed word up again: 0x05030007 becomes flags 7, x 3 and y 5. The data length passed
// is the fixed buffer size, whatever the shape's dimensions.
bool sendShape(QuilMpDevExt *pDevExt, const QuilWddmPointerAttributes &a)
{
    return QuilHGSMIUpdatePointerShape(&pDevExt->HGSMI.guestCtx, a.fFlags & 0xFFFF, (a.fFlags >> 16) & 0xFF,
                                       (a.fFlags >> 24) & 0xFF, a.Width, a.Height, a.abPixels,
                                       QUILWDDM_POINTER_DATA_SIZE);
}

} // namespace

NTSTATUS DxgkDdiSetPointerShape(HANDLE hAdapter, const DXGKARG_SETPOINTERSHAPE *pArgs) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    if (!quilVideoHostWantsAbsolute() || pArgs->VidPnSourceId >= pDevExt->cSources)
        return STATUS_NOT_SUPPORTED;
    QuilWddmPointerInfo *pInfo = &pDevExt->aPointers[pArgs->VidPnSourceId];
    if (!shapeToAttributes(pArgs, pInfo))
        return STATUS_NOT_SUPPORTED;
    // A position call that follows on this source then sees no change of source and does not send
    // the shape again.
    pDevExt->iPointerSource = pArgs->VidPnSourceId;
    if (!sendShape(pDevExt, pInfo->Attributes))
    {
        quilWddmLog(__func__, "quilUpdatePointerShape failed");
        return STATUS_NOT_SUPPORTED;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiSetPointerPosition(HANDLE hAdapter, const DXGKARG_SETPOINTERPOSITION *pArgs) noexcept
{
    auto *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    if (pArgs->VidPnSourceId >= pDevExt->cSources)
        return STATUS_INVALID_PARAMETER;
    QuilWddmPointerInfo *pInfo = &pDevExt->aPointers[pArgs->VidPnSourceId];
    // A reference into the stored record, so the visibility set below is already included when
    // sendShape sends these attributes.
    uint32_t &fFlags = pInfo->Attributes.fFlags;
    bool const fVisible = (pArgs->Flags & 1) != 0;
    bool const fWasVisible = (fFlags & kfVisible) != 0;
    bool fNeedUpdate = pDevExt->iPointerSource != pArgs->VidPnSourceId;
    if (fVisible != fWasVisible)
    {
        if (fVisible)
        {
            fNeedUpdate = fNeedUpdate || pDevExt->cPointersVisible > 0;
            pDevExt->cPointersVisible++;
            fFlags |= kfVisible;
        }
        else
        {
            // The test keeps the count from dropping below zero.
            if (pDevExt->cPointersVisible)
                pDevExt->cPointersVisible--;
            fNeedUpdate = fNeedUpdate || pDevExt->cPointersVisible > 0;
            fFlags &= ~kfVisible;
        }
    }
    // Must be worked out before iPointerSource is overwritten below; afterwards the comparison
    // would always find the two equal.
    bool const fSourceChanged = pDevExt->iPointerSource != pArgs->VidPnSourceId;
    pInfo->xPos = uint32_t(pArgs->X);
    pInfo->yPos = uint32_t(pArgs->Y);
    pDevExt->iPointerSource = pArgs->VidPnSourceId;
    if (!fNeedUpdate || !quilVideoHostWantsAbsolute())
        return STATUS_SUCCESS;
    // A change of source sends the whole stored shape along with its visibility; otherwise only
    // the visible flag goes out, with no pixels. Neither result is checked, so the call reports
    // success even if the host refuses.
    if (fSourceChanged)
        sendShape(pDevExt, pInfo->Attributes);
    else
        QuilHGSMIUpdatePointerShape(&pDevExt->HGSMI.guestCtx, fVisible ? kfVisible : 0, 0, 0, 0, 0, nullptr, 0);
    return STATUS_SUCCESS;
}
