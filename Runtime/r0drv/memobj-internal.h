// The memory-object record that the generic layer and the platform back end share, and the
// back end's entry points.
#pragma once

#include <rt/r0/memobj.h>

inline constexpr uint32_t RTR0MEMOBJ_MAGIC = UINT32_C(0x19611210);

enum RTR0MEMOBJTYPE : uint32_t
{
    RTR0MEMOBJTYPE_INVALID = 0,
    RTR0MEMOBJTYPE_PAGE,
    RTR0MEMOBJTYPE_LOW,
    RTR0MEMOBJTYPE_CONT,
    RTR0MEMOBJTYPE_LOCK,
    RTR0MEMOBJTYPE_PHYS,
    RTR0MEMOBJTYPE_PHYS_NC,
    RTR0MEMOBJTYPE_RES_VIRT,
    RTR0MEMOBJTYPE_MAPPING,
    RTR0MEMOBJTYPE_END,
};

/** Set in fFlags after a successful protection change. */
inline constexpr uint32_t RTR0MEMOBJ_FLAGS_PROT_CHANGED = 0x1;

struct RTR0MEMOBJINTERNAL
{
    uint32_t u32Magic;
    uint32_t cbSelf;
    RTR0MEMOBJTYPE enmType;
    uint32_t fFlags;
    size_t cb;
    void *pv;
    union
    {
        struct
        {
            uint32_t cMappingsAllocated;
            uint32_t cMappings;
            RTR0MEMOBJINTERNAL **papMappings;
        } Parent;
        struct
        {
            RTR0MEMOBJINTERNAL *pParent;
        } Child;
    } uRel;
    union
    {
        struct
        {
            RTHCPHYS Phys;
        } Cont;
        struct
        {
            RTHCPHYS PhysBase;
            bool fAllocated;
            uint32_t uCachePolicy;
        } Phys;
        struct
        {
            RTR0PROCESS R0Process;   ///< locked, reserved and mapping objects
        } Owned;
    } u;
};
using PRTR0MEMOBJINTERNAL = RTR0MEMOBJINTERNAL *;

inline bool rtR0MemObjIsMapping(const RTR0MEMOBJINTERNAL *pMem) noexcept
{
    return pMem->enmType == RTR0MEMOBJTYPE_MAPPING;
}

/** A zero-filled record of cbSelf bytes (the back end's record begins with the common part). */
PRTR0MEMOBJINTERNAL rtR0MemObjNew(size_t cbSelf, RTR0MEMOBJTYPE enmType, void *pv, size_t cb) noexcept;
/** Discards a record on a failure path inside the back end. */
void rtR0MemObjDelete(PRTR0MEMOBJINTERNAL pMem) noexcept;

// The back end. Sizes and addresses arrive checked and page aligned.
int rtR0MemObjNativeFree(PRTR0MEMOBJINTERNAL pMem) noexcept;
int rtR0MemObjNativeAllocPage(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool fExecutable) noexcept;
int rtR0MemObjNativeAllocLow(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool fExecutable) noexcept;
int rtR0MemObjNativeAllocCont(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool fExecutable) noexcept;
int rtR0MemObjNativeAllocPhys(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, RTHCPHYS PhysHighest, size_t uAlignment) noexcept;
int rtR0MemObjNativeAllocPhysNC(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, RTHCPHYS PhysHighest) noexcept;
int rtR0MemObjNativeEnterPhys(PRTR0MEMOBJINTERNAL *ppMem, RTHCPHYS Phys, size_t cb, uint32_t uCachePolicy) noexcept;
int rtR0MemObjNativeLockUser(PRTR0MEMOBJINTERNAL *ppMem, RTR3PTR R3Ptr, size_t cb, uint32_t fAccess,
                             RTR0PROCESS R0Process) noexcept;
int rtR0MemObjNativeLockKernel(PRTR0MEMOBJINTERNAL *ppMem, void *pv, size_t cb, uint32_t fAccess) noexcept;
int rtR0MemObjNativeReserveKernel(PRTR0MEMOBJINTERNAL *ppMem, void *pvFixed, size_t cb, size_t uAlignment) noexcept;
int rtR0MemObjNativeReserveUser(PRTR0MEMOBJINTERNAL *ppMem, RTR3PTR R3PtrFixed, size_t cb, size_t uAlignment,
                                RTR0PROCESS R0Process) noexcept;
int rtR0MemObjNativeMapKernel(PRTR0MEMOBJINTERNAL *ppMem, PRTR0MEMOBJINTERNAL pMemToMap, void *pvFixed,
                              size_t uAlignment, unsigned fProt, size_t offSub, size_t cbSub) noexcept;
int rtR0MemObjNativeMapUser(PRTR0MEMOBJINTERNAL *ppMem, PRTR0MEMOBJINTERNAL pMemToMap, RTR3PTR R3PtrFixed,
                            size_t uAlignment, unsigned fProt, RTR0PROCESS R0Process) noexcept;
int rtR0MemObjNativeProtect(PRTR0MEMOBJINTERNAL pMem, size_t offSub, size_t cbSub, uint32_t fProt) noexcept;
RTHCPHYS rtR0MemObjNativeGetPagePhysAddr(PRTR0MEMOBJINTERNAL pMem, size_t iPage) noexcept;
