// The proof that the kernel loaded the very bits the client prepared: a byte comparison that
// tolerates differences only inside the import name-table arrays of a PE32+ image (which the
// kernel's loader may rewrite).
#include "../SUPDrvInternal.h"

#include <rt/err.h>
#include <rt/format.h>

#include <algorithm>
#include <cstring>

namespace {

struct Range
{
    uint32_t off, cb;
};

template <typename T> T Rd(const uint8_t *pb, size_t off)
{
    T v;
    memcpy(&v, pb + off, sizeof(v));
    return v;
}

/** Compares [offStart, offEnd); prints the first difference. */
bool CompareSpan(SUPDRVLDRIMAGE *pImage, const uint8_t *pbNative, const uint8_t *pbOurs, uint32_t offStart,
                 uint32_t offEnd) noexcept
{
    for (uint32_t off = offStart; off < offEnd; off++)
        if (pbNative[off] != pbOurs[off])
        {
            int const cb = int(std::min<uint32_t>(12, pImage->cbImageBits - off));
            char szText[128];
            RTStrPrintf(szText, sizeof(szText), "native: %.*Rhxs  our: %.*Rhxs", cb, &pbNative[off], cb, &pbOurs[off]);
            SUPR0Printf("QuilDrv: Mismatch at %#x of %s: %s\n", off, pImage->szName, szText);
            return false;
        }
    return true;
}

} // namespace

int supdrvNtCompareImage(SUPDRVLDRIMAGE *pImage, const uint8_t *pbNative, const uint8_t *pbOurs) noexcept
{
    uint32_t const cbImage = pImage->cbImageBits;
    if (!memcmp(pbNative, pbOurs, cbImage))
        return VINF_SUCCESS;

    // Find the import directory of the prepared bits.
    uint32_t offHdr = 0;
    if (cbImage >= 0x40 && pbOurs[0] == 'M' && pbOurs[1] == 'Z')
        offHdr = Rd<uint32_t>(pbOurs, 0x3C);
    bool fPe = uint64_t(offHdr) + 0x90 + 16 <= cbImage && !memcmp(pbOurs + offHdr, "PE\0\0", 4) &&
               Rd<uint16_t>(pbOurs, offHdr + 24) == 0x20B && Rd<uint32_t>(pbOurs, offHdr + 24 + 108) >= 2;
    uint32_t offImports = 0, cbImports = 0;
    if (fPe)
    {
        offImports = Rd<uint32_t>(pbOurs, offHdr + 24 + 112 + 8);
        cbImports = Rd<uint32_t>(pbOurs, offHdr + 24 + 112 + 12);
        fPe = cbImports >= 20 && offImports > 0x108 && offImports < cbImage;
    }
    if (!fPe)
    {
        CompareSpan(pImage, pbNative, pbOurs, 0, cbImage);
        return VERR_LDR_MISMATCH_NATIVE;
    }

    // Up to 16 name-table arrays to skip, sorted by start.
    Range aRanges[16];
    unsigned cRanges = 0;
    for (uint32_t offDesc = offImports; cRanges < 16 && offDesc + 20 <= cbImage && offDesc + 20 <= offImports + cbImports;
         offDesc += 20)
    {
        uint32_t const offNames = Rd<uint32_t>(pbOurs, offDesc);
        uint32_t const offAddrs = Rd<uint32_t>(pbOurs, offDesc + 16);
        if (offNames <= 0x108 || offNames > cbImage - 8 || offNames == offAddrs)
            continue;
        uint32_t cb = 0;
        while (offNames + cb + 8 <= cbImage && Rd<uint64_t>(pbOurs, offNames + cb) != 0)
            cb += 8;
        Range r{offNames, cb};
        unsigned i = cRanges++;
        while (i > 0 && aRanges[i - 1].off > r.off)
        {
            aRanges[i] = aRanges[i - 1];
            i--;
        }
        aRanges[i] = r;
    }

    uint32_t off = 0;
    for (unsigned i = 0; i < cRanges; i++)
    {
        if (aRanges[i].off > off && !CompareSpan(pImage, pbNative, pbOurs, off, aRanges[i].off))
            return VERR_LDR_MISMATCH_NATIVE;
        off = std::max(off, aRanges[i].off + aRanges[i].cb);
    }
    if (!CompareSpan(pImage, pbNative, pbOurs, off, cbImage))
        return VERR_LDR_MISMATCH_NATIVE;
    return VINF_SUCCESS;
}
