// The kernel heap: each block is one pool allocation with a 16-byte header in front, which
// carries what a free and a reallocation need to know. A header whose magic is not the live
// one (freed, or never ours) makes the free do nothing.
#include "internal-r0drv.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/mem-ex.h>

#include <cstring>

namespace {

constexpr uint32_t kAllocMagic = UINT32_C(0x18090119);
constexpr uint32_t kFlagZeroed = 0x1;
constexpr uint32_t kFlagExec = 0x2;
constexpr uint32_t kFlagAnyCtx = 0xC;
constexpr uint32_t kFlagEx = 0x10;
/** An in-place shrink keeps the block while it wastes at most this much. */
constexpr size_t kMaxShrinkSlack = 128;

struct RTMEMHDR
{
    uint32_t u32Magic;
    uint32_t fFlags;
    uint32_t cb;      ///< the size asked for when the block was made
    uint32_t cbReq;   ///< the size asked for last (an in-place reallocation changes it)
};
static_assert(sizeof(RTMEMHDR) == 16);

RTMEMHDR *rtR0MemAlloc(size_t cb, uint32_t fFlags) noexcept
{
    if (cb > UINT32_MAX - sizeof(RTMEMHDR))
        return nullptr;
    auto *pHdr = static_cast<RTMEMHDR *>(rtR0MemAllocNative(sizeof(RTMEMHDR) + cb, fFlags & kFlagExec));
    if (!pHdr)
        return nullptr;
    pHdr->u32Magic = kAllocMagic;
    pHdr->fFlags = fFlags;
    pHdr->cb = static_cast<uint32_t>(cb);
    pHdr->cbReq = static_cast<uint32_t>(cb);
    if (fFlags & kFlagZeroed)
        memset(pHdr + 1, 0, cb);
    return pHdr;
}

void *rtR0MemBody(RTMEMHDR *pHdr) noexcept
{
    return pHdr ? pHdr + 1 : nullptr;
}

/** The header of a live block; nullptr for null or a block whose magic is not live. */
RTMEMHDR *rtR0MemLiveHdr(void *pv) noexcept
{
    if (!pv)
        return nullptr;
    RTMEMHDR *pHdr = static_cast<RTMEMHDR *>(pv) - 1;
    return pHdr->u32Magic == kAllocMagic ? pHdr : nullptr;
}

void rtR0MemFree(void *pv) noexcept
{
    RTMEMHDR *pHdr = rtR0MemLiveHdr(pv);
    if (!pHdr)
        return;
    pHdr->u32Magic += 1;
    rtR0MemFreeNative(pHdr, pHdr->fFlags & kFlagExec);
}

/** Small requests are rounded to the pointer size, larger ones to 16. */
size_t rtR0MemVarSize(size_t cb) noexcept
{
    return cb < 16 ? RT_ALIGN_T<size_t>(cb, sizeof(void *)) : RT_ALIGN_T<size_t>(cb, 16);
}

} // namespace

void *RTMemAllocTag(size_t cb, const char *) noexcept
{
    return rtR0MemBody(rtR0MemAlloc(cb, 0));
}

void *RTMemAllocZTag(size_t cb, const char *) noexcept
{
    return rtR0MemBody(rtR0MemAlloc(cb, kFlagZeroed));
}

void *RTMemTmpAllocTag(size_t cb, const char *pszTag) noexcept
{
    return RTMemAllocTag(cb, pszTag);
}

void *RTMemTmpAllocZTag(size_t cb, const char *pszTag) noexcept
{
    return RTMemAllocZTag(cb, pszTag);
}

void *RTMemAllocVarTag(size_t cbUnaligned, const char *pszTag) noexcept
{
    return RTMemAllocTag(rtR0MemVarSize(cbUnaligned), pszTag);
}

void *RTMemAllocZVarTag(size_t cbUnaligned, const char *pszTag) noexcept
{
    return RTMemAllocZTag(rtR0MemVarSize(cbUnaligned), pszTag);
}

void *RTMemExecAllocTag(size_t cb, const char *) noexcept
{
    return rtR0MemBody(rtR0MemAlloc(cb, kFlagExec));
}

int RTMemAllocExTag(size_t cb, size_t cbAlignment, uint32_t fFlags, const char *, void **ppv) noexcept
{
    if (cbAlignment > sizeof(void *))   // what the pool's blocks and the header guarantee
        return VERR_UNSUPPORTED_ALIGNMENT;
    if (cb < cbAlignment)
        cb = cbAlignment;
    if (fFlags > 0xF)
        return VERR_INVALID_PARAMETER;
    if (fFlags & kFlagAnyCtx)
        return VERR_NOT_SUPPORTED;
    RTMEMHDR *pHdr = rtR0MemAlloc(cb, kFlagEx | fFlags);
    if (!pHdr)
        return fFlags & kFlagExec ? VERR_NO_EXEC_MEMORY : VERR_NO_MEMORY;
    *ppv = pHdr + 1;
    return VINF_SUCCESS;
}

void RTMemFree(void *pv) noexcept
{
    rtR0MemFree(pv);
}

void RTMemTmpFree(void *pv) noexcept
{
    rtR0MemFree(pv);
}

void RTMemExecFree(void *pv) noexcept
{
    rtR0MemFree(pv);
}

void RTMemFreeEx(void *pv, size_t) noexcept
{
    rtR0MemFree(pv);
}

void *RTMemReallocTag(void *pvOld, size_t cbNew, const char *pszTag) noexcept
{
    if (!cbNew)
    {
        rtR0MemFree(pvOld);
        return nullptr;
    }
    if (!pvOld)
        return RTMemAllocTag(cbNew, pszTag);
    RTMEMHDR *pHdr = rtR0MemLiveHdr(pvOld);
    if (!pHdr)
        return nullptr;
    if (pHdr->cb >= cbNew && pHdr->cb - cbNew <= kMaxShrinkSlack)
    {
        pHdr->cbReq = static_cast<uint32_t>(cbNew);
        return pvOld;
    }
    void *pvNew = RTMemAllocTag(cbNew, pszTag);
    if (!pvNew)
        return nullptr;
    memcpy(pvNew, pvOld, pHdr->cb < cbNew ? pHdr->cb : cbNew);
    rtR0MemFree(pvOld);
    return pvNew;
}
