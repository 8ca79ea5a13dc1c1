// Duplicating heap blocks, over whichever heap the build has (user or kernel).
#include <rt/mem.h>

#include "checked-size.h"

#include <cstdint>
#include <cstring>

// Allocates a block and copies the source into it, giving null when allocation fails; the extended
// variant also gives null when its two sizes overflow.
void *RTMemDupTag(const void *pvSrc, size_t cb, const char *pszTag) noexcept
{
    void *pvDst = RTMemAllocTag(cb, pszTag);
    if (pvDst && cb)
        std::memcpy(pvDst, pvSrc, cb);
    return pvDst;
}

void *RTMemDupExTag(const void *pvSrc, size_t cbSrc, size_t cbExtra, const char *pszTag) noexcept
{
    size_t cbDst;
    if (!rt::mem::addSizes(cbSrc, cbExtra, &cbDst))
        return nullptr;
    auto *pbDst = static_cast<uint8_t *>(RTMemAllocTag(cbDst, pszTag));
    if (pbDst)
    {
        if (cbSrc)
            std::memcpy(pbDst, pvSrc, cbSrc);
        // With cbSrc 10 and cbExtra 6, bytes 10 to 15 become zero.
        std::memset(pbDst + cbSrc, 0, cbExtra);
    }
    return pbDst;
}
