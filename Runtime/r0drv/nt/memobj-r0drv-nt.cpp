// Memory objects, the NT back end: pool with a memory descriptor list (MDL) per object, pages
// for MDLs, contiguous memory, device space, probe-and-lock in 24 MiB chunks, and mappings of
// an object's one MDL. Kernel faults while probing or mapping are raised statuses caught here.
//
// Linux notes:
// - Kernel views of pool MDLs are made read-write, not execute-read-write: nothing but the
//   executable heap is writable and executable.
// - A user mapping whose protection lacks write access is made read-only (never executable)
//   through the simulated kernel's user-view protection, so a client cannot write memory it
//   was only meant to read.
#include "../memobj-internal.h"
#include "the-nt-kernel.h"

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/mm.h>

#include <cstddef>

namespace {

constexpr size_t kMaxAlloc = size_t(1) << 30;          ///< page, low and contiguous allocations
constexpr size_t kLockChunk = 0x1800000;               ///< 24 MiB per MDL of a locked range
constexpr size_t kLockChunkPages = kLockChunk / RTPAGE_SIZE;
constexpr size_t kPhysSmall = 128 * 1024;
constexpr RTHCPHYS k4G = RTHCPHYS(1) << 32;

struct RTR0MEMOBJNT
{
    RTR0MEMOBJINTERNAL Core;
    bool fAllocatedPagesForMdl;
    HANDLE pvSecureMem;
    uint32_t cMdls;
    PMDL apMdls[1];
};

size_t RecordSize(size_t cMdls) noexcept
{
    return offsetof(RTR0MEMOBJNT, apMdls) + (cMdls ? cMdls : 1) * sizeof(PMDL);
}

RTR0MEMOBJNT *NewNt(RTR0MEMOBJTYPE enmType, void *pv, size_t cb, size_t cMdls = 1) noexcept
{
    return reinterpret_cast<RTR0MEMOBJNT *>(rtR0MemObjNew(RecordSize(cMdls), enmType, pv, cb));
}

RTR0MEMOBJNT *Nt(PRTR0MEMOBJINTERNAL pMem) noexcept
{
    return reinterpret_cast<RTR0MEMOBJNT *>(pMem);
}

PHYSICAL_ADDRESS Pa(RTHCPHYS u) noexcept
{
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(u);
    return pa;
}

RTHCPHYS PfnAddr(PMDL pMdl, size_t i) noexcept
{
    return RTHCPHYS(MmGetMdlPfnArray(pMdl)[i]) << PAGE_SHIFT;
}

/** An MDL describing non-paged memory, with a read-write kernel view. */
PMDL NewPoolMdl(void *pv, size_t cb) noexcept
{
    PMDL pMdl = IoAllocateMdl(pv, static_cast<ULONG>(cb), FALSE, FALSE, nullptr);
    if (!pMdl)
        return nullptr;
    MmBuildMdlForNonPagedPool(pMdl);
    MmProtectMdlSystemAddress(pMdl, PAGE_READWRITE);
    return pMdl;
}

/** Maps an MDL's pages; null for a failure or a raised fault. */
void *MapMdl(PMDL pMdl, KPROCESSOR_MODE enmMode, void *pvFixed) noexcept
{
    void *pv = nullptr;
    NTSTATUS rc = NtGuard([&] {
        pv = MmMapLockedPagesSpecifyCache(pMdl, enmMode, MmCached, pvFixed, FALSE, NormalPagePriority);
    });
    return rc == STATUS_SUCCESS ? pv : nullptr;
}

void FreePagesMdl(PMDL pMdl) noexcept
{
    MmFreePagesFromMdl(pMdl);
    IoFreeMdl(pMdl);
}

/** Pages for an MDL covering all of cb bytes, or null. */
PMDL AllocPagesForMdl(size_t cb, RTHCPHYS PhysHighest) noexcept
{
    PMDL pMdl = MmAllocatePagesForMdl(Pa(0), Pa(PhysHighest), Pa(0), cb);
    if (pMdl && MmGetMdlByteCount(pMdl) != cb)
    {
        FreePagesMdl(pMdl);
        return nullptr;
    }
    return pMdl;
}

int AllocContWorker(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, RTHCPHYS PhysHighest, size_t uAlignment) noexcept
{
    void *pv = MmAllocateContiguousMemorySpecifyCache(cb, Pa(0), Pa(PhysHighest),
                                                      Pa(uAlignment == RTPAGE_SIZE ? 0 : uAlignment), MmCached);
    if (!pv)
        return VERR_NO_MEMORY;
    PMDL pMdl = NewPoolMdl(pv, cb);
    if (pMdl)
    {
        RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_CONT, pv, cb);
        if (pMem)
        {
            pMem->Core.u.Cont.Phys = PfnAddr(pMdl, 0);
            pMem->cMdls = 1;
            pMem->apMdls[0] = pMdl;
            *ppMem = &pMem->Core;
            return VINF_SUCCESS;
        }
        IoFreeMdl(pMdl);
    }
    MmFreeContiguousMemory(pv);
    return VERR_NO_MEMORY;
}

int LockWorker(PRTR0MEMOBJINTERNAL *ppMem, void *pv, size_t cb, uint32_t fAccess, RTR0PROCESS R0Process) noexcept
{
    size_t const cMdls = (cb + kLockChunk - 1) / kLockChunk;
    if (cMdls >= UINT32_MAX)
        return VERR_OUT_OF_RANGE;
    RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_LOCK, pv, cb, cMdls);
    if (!pMem)
        return VERR_NO_MEMORY;

    KPROCESSOR_MODE const enmMode = R0Process == NIL_RTR0PROCESS ? KernelMode : UserMode;
    LOCK_OPERATION const enmOp = fAccess == RTMEMPROT_READ ? IoReadAccess
                               : fAccess == RTMEMPROT_WRITE ? IoWriteAccess : IoModifyAccess;
    int rc = VINF_SUCCESS;
    auto *pb = static_cast<uint8_t *>(pv);
    for (size_t cbLeft = cb; cbLeft > 0;)
    {
        size_t const cbChunk = cbLeft < kLockChunk ? cbLeft : kLockChunk;
        PMDL pMdl = IoAllocateMdl(pb, static_cast<ULONG>(cbChunk), FALSE, FALSE, nullptr);
        if (!pMdl)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
        if (NtGuard([&] { MmProbeAndLockPages(pMdl, enmMode, enmOp); }) != STATUS_SUCCESS)
        {
            IoFreeMdl(pMdl);
            rc = VERR_LOCK_FAILED;
            break;
        }
        pMem->apMdls[pMem->cMdls++] = pMdl;
        pb += cbChunk;
        cbLeft -= cbChunk;
    }
    if (RT_SUCCESS(rc) && R0Process != NIL_RTR0PROCESS)
    {
        pMem->pvSecureMem = MmSecureVirtualMemory(pv, cb, fAccess & RTMEMPROT_WRITE ? PAGE_READWRITE : PAGE_READONLY);
        if (!pMem->pvSecureMem)
            rc = VERR_NO_MEMORY;
    }
    if (RT_FAILURE(rc))
    {
        while (pMem->cMdls > 0)
        {
            PMDL pMdl = pMem->apMdls[--pMem->cMdls];
            MmUnlockPages(pMdl);
            IoFreeMdl(pMdl);
        }
        rtR0MemObjDelete(&pMem->Core);
        return rc;
    }
    pMem->Core.u.Owned.R0Process = R0Process;
    *ppMem = &pMem->Core;
    return VINF_SUCCESS;
}

int MapWorker(PRTR0MEMOBJINTERNAL *ppMem, PRTR0MEMOBJINTERNAL pMemToMap, uintptr_t uFixed, size_t uAlignment,
              unsigned fProt, RTR0PROCESS R0Process) noexcept
{
    if (uAlignment > RTPAGE_SIZE)
        return VERR_NOT_SUPPORTED;
    RTR0MEMOBJNT *pParent = Nt(pMemToMap);
    bool const fUser = R0Process != NIL_RTR0PROCESS;

    if (!pParent->cMdls)
    {
        // Only an entered physical range can be mapped without an MDL, and only for the kernel.
        if (pParent->Core.enmType != RTR0MEMOBJTYPE_PHYS || pParent->Core.u.Phys.fAllocated)
            return VERR_INTERNAL_ERROR;
        if (fUser)
            return VERR_NOT_SUPPORTED;
        void *pv = MmMapIoSpace(Pa(pParent->Core.u.Phys.PhysBase), pParent->Core.cb, MmCached);
        if (!pv)
            return VERR_MAP_FAILED;
        RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_MAPPING, pv, pParent->Core.cb, 0);
        if (!pMem)
        {
            MmUnmapIoSpace(pv, pParent->Core.cb);
            return VERR_NO_MEMORY;
        }
        pMem->Core.u.Owned.R0Process = NIL_RTR0PROCESS;
        *ppMem = &pMem->Core;
        return VINF_SUCCESS;
    }
    if (pParent->cMdls > 1 || uFixed == 0)
        return VERR_NOT_SUPPORTED;
    if (!fUser && pParent->Core.uRel.Parent.cMappings)
        return VERR_NOT_SUPPORTED;

    void *pvFixed = uFixed == ~uintptr_t(0) ? nullptr : reinterpret_cast<void *>(uFixed);
    void *pv = MapMdl(pParent->apMdls[0], fUser ? UserMode : KernelMode, pvFixed);
    if (!pv)
        return VERR_MAP_FAILED;
    if (fUser && !(fProt & RTMEMPROT_WRITE) && NtSimProtectUserView(pv, PAGE_READONLY) != STATUS_SUCCESS)
    {
        MmUnmapLockedPages(pv, pParent->apMdls[0]);
        return VERR_MAP_FAILED;
    }
    RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_MAPPING, pv, pParent->Core.cb, 0);
    if (!pMem)
    {
        MmUnmapLockedPages(pv, pParent->apMdls[0]);
        return VERR_NO_MEMORY;
    }
    pMem->Core.u.Owned.R0Process = R0Process;
    *ppMem = &pMem->Core;
    return VINF_SUCCESS;
}

} // namespace

int rtR0MemObjNativeFree(PRTR0MEMOBJINTERNAL pCore) noexcept
{
    RTR0MEMOBJNT *pMem = Nt(pCore);
    switch (pCore->enmType)
    {
        case RTR0MEMOBJTYPE_PAGE:
            ExFreePoolWithTag(pCore->pv, RTR0NT_POOL_TAG);
            IoFreeMdl(pMem->apMdls[0]);
            break;
        case RTR0MEMOBJTYPE_LOW:
            MmUnmapLockedPages(pCore->pv, pMem->apMdls[0]);
            if (pMem->pvSecureMem)
                MmUnsecureVirtualMemory(pMem->pvSecureMem);
            FreePagesMdl(pMem->apMdls[0]);
            break;
        case RTR0MEMOBJTYPE_CONT:
            MmFreeContiguousMemory(pCore->pv);
            IoFreeMdl(pMem->apMdls[0]);
            break;
        case RTR0MEMOBJTYPE_LOCK:
            if (pMem->pvSecureMem)
                MmUnsecureVirtualMemory(pMem->pvSecureMem);
            for (uint32_t i = 0; i < pMem->cMdls; i++)
            {
                MmUnlockPages(pMem->apMdls[i]);
                IoFreeMdl(pMem->apMdls[i]);
            }
            break;
        case RTR0MEMOBJTYPE_PHYS:
            if (pCore->u.Phys.fAllocated && pMem->fAllocatedPagesForMdl)
                FreePagesMdl(pMem->apMdls[0]);
            break;
        case RTR0MEMOBJTYPE_PHYS_NC:
            FreePagesMdl(pMem->apMdls[0]);
            break;
        case RTR0MEMOBJTYPE_MAPPING:
        {
            RTR0MEMOBJNT *pParent = Nt(pCore->uRel.Child.pParent);
            if (pParent->cMdls)
                MmUnmapLockedPages(pCore->pv, pParent->apMdls[0]);
            else
                MmUnmapIoSpace(pCore->pv, pCore->cb);
            break;
        }
        default:
            return VERR_INTERNAL_ERROR;
    }
    pCore->pv = nullptr;
    for (uint32_t i = 0; i < pMem->cMdls; i++)
        pMem->apMdls[i] = nullptr;
    pMem->cMdls = 0;
    pMem->pvSecureMem = nullptr;
    return VINF_SUCCESS;
}

int rtR0MemObjNativeAllocPage(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool) noexcept
{
    if (cb > kMaxAlloc)
        return VERR_OUT_OF_RANGE;
    void *pv = ExAllocatePoolWithTag(NonPagedPoolNx, cb, RTR0NT_POOL_TAG);
    if (!pv)
        return VERR_NO_PAGE_MEMORY;
    PMDL pMdl = NewPoolMdl(pv, cb);
    if (!pMdl)
    {
        ExFreePoolWithTag(pv, RTR0NT_POOL_TAG);
        return VERR_NO_PAGE_MEMORY;
    }
    RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_PAGE, pv, cb);
    if (!pMem)
    {
        IoFreeMdl(pMdl);
        ExFreePoolWithTag(pv, RTR0NT_POOL_TAG);
        return VERR_NO_MEMORY;
    }
    pMem->cMdls = 1;
    pMem->apMdls[0] = pMdl;
    *ppMem = &pMem->Core;
    return VINF_SUCCESS;
}

int rtR0MemObjNativeAllocLow(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool fExecutable) noexcept
{
    if (cb > kMaxAlloc)
        return VERR_OUT_OF_RANGE;

    // Ordinary page memory may happen to lie below 4 GiB already.
    PRTR0MEMOBJINTERNAL pPage = nullptr;
    if (RT_SUCCESS(rtR0MemObjNativeAllocPage(&pPage, cb, fExecutable)))
    {
        PMDL pMdl = Nt(pPage)->apMdls[0];
        size_t i = cb / RTPAGE_SIZE;
        while (i > 0 && PfnAddr(pMdl, i - 1) < k4G)
            i--;
        if (i == 0)
        {
            *ppMem = pPage;
            return VINF_SUCCESS;
        }
        rtR0MemObjNativeFree(pPage);
        rtR0MemObjDelete(pPage);
    }

    if (PMDL pMdl = AllocPagesForMdl(cb, 0xFFFFFFFF))
    {
        if (void *pv = MapMdl(pMdl, KernelMode, nullptr))
        {
            if (RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_LOW, pv, cb))
            {
                pMem->fAllocatedPagesForMdl = true;
                pMem->cMdls = 1;
                pMem->apMdls[0] = pMdl;
                *ppMem = &pMem->Core;
                return VINF_SUCCESS;
            }
            MmUnmapLockedPages(pv, pMdl);
        }
        FreePagesMdl(pMdl);
    }
    return AllocContWorker(ppMem, cb, 0xFFFFFFFF, RTPAGE_SIZE);
}

int rtR0MemObjNativeAllocCont(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, bool) noexcept
{
    if (cb > kMaxAlloc)
        return VERR_OUT_OF_RANGE;
    return AllocContWorker(ppMem, cb, 0xFFFFFFFF, RTPAGE_SIZE);
}

int rtR0MemObjNativeAllocPhys(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, RTHCPHYS PhysHighest, size_t uAlignment) noexcept
{
    // Small page-aligned requests try the page allocator and keep its pages only when they
    // happen to be consecutive, sparing the contiguous allocator.
    if (cb < kPhysSmall && uAlignment == RTPAGE_SIZE)
    {
        RTHCPHYS const uHighest = PhysHighest == NIL_RTHCPHYS ? RTHCPHYS(0x7FFFFFFFFFFFFFFF) : PhysHighest;
        if (PMDL pMdl = AllocPagesForMdl(cb, uHighest))
        {
            size_t i = 1;
            while (i < cb / RTPAGE_SIZE && MmGetMdlPfnArray(pMdl)[i] == MmGetMdlPfnArray(pMdl)[i - 1] + 1)
                i++;
            if (i == cb / RTPAGE_SIZE)
            {
                if (RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_PHYS, nullptr, cb))
                {
                    pMem->Core.u.Phys.PhysBase = PfnAddr(pMdl, 0);
                    pMem->Core.u.Phys.fAllocated = true;
                    pMem->Core.u.Phys.uCachePolicy = 0;
                    pMem->fAllocatedPagesForMdl = true;
                    pMem->cMdls = 1;
                    pMem->apMdls[0] = pMdl;
                    *ppMem = &pMem->Core;
                    return VINF_SUCCESS;
                }
            }
            FreePagesMdl(pMdl);
        }
    }
    return AllocContWorker(ppMem, cb, PhysHighest, uAlignment);
}

int rtR0MemObjNativeAllocPhysNC(PRTR0MEMOBJINTERNAL *ppMem, size_t cb, RTHCPHYS PhysHighest) noexcept
{
    if (!g_frtNtHasAllocatePagesForMdl)
        return VERR_NOT_SUPPORTED;
    RTHCPHYS const uHighest = PhysHighest == NIL_RTHCPHYS ? RTHCPHYS(0x7FFFFFFFFFFFFFFF) : PhysHighest;
    PMDL pMdl = AllocPagesForMdl(cb, uHighest);
    if (!pMdl)
        return VERR_NO_MEMORY;
    RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_PHYS_NC, nullptr, cb);
    if (!pMem)
    {
        FreePagesMdl(pMdl);
        return VERR_NO_MEMORY;
    }
    pMem->fAllocatedPagesForMdl = true;
    pMem->cMdls = 1;
    pMem->apMdls[0] = pMdl;
    *ppMem = &pMem->Core;
    return VINF_SUCCESS;
}

int rtR0MemObjNativeEnterPhys(PRTR0MEMOBJINTERNAL *ppMem, RTHCPHYS Phys, size_t cb, uint32_t uCachePolicy) noexcept
{
    if (uCachePolicy != 0)
        return VERR_NOT_SUPPORTED;
    RTR0MEMOBJNT *pMem = NewNt(RTR0MEMOBJTYPE_PHYS, nullptr, cb, 0);
    if (!pMem)
        return VERR_NO_MEMORY;
    pMem->Core.u.Phys.PhysBase = Phys;
    pMem->Core.u.Phys.fAllocated = false;
    pMem->Core.u.Phys.uCachePolicy = 0;
    *ppMem = &pMem->Core;
    return VINF_SUCCESS;
}

int rtR0MemObjNativeLockUser(PRTR0MEMOBJINTERNAL *ppMem, RTR3PTR R3Ptr, size_t cb, uint32_t fAccess,
                             RTR0PROCESS R0Process) noexcept
{
    if (R0Process != RTR0ProcHandleSelf())
        return VERR_NOT_SUPPORTED;
    return LockWorker(ppMem, reinterpret_cast<void *>(R3Ptr), cb, fAccess, R0Process);
}

int rtR0MemObjNativeLockKernel(PRTR0MEMOBJINTERNAL *ppMem, void *pv, size_t cb, uint32_t fAccess) noexcept
{
    return LockWorker(ppMem, pv, cb, fAccess, NIL_RTR0PROCESS);
}

int rtR0MemObjNativeReserveKernel(PRTR0MEMOBJINTERNAL *, void *, size_t, size_t) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int rtR0MemObjNativeReserveUser(PRTR0MEMOBJINTERNAL *, RTR3PTR, size_t, size_t, RTR0PROCESS) noexcept
{
    return VERR_NOT_SUPPORTED;
}

int rtR0MemObjNativeMapKernel(PRTR0MEMOBJINTERNAL *ppMem, PRTR0MEMOBJINTERNAL pMemToMap, void *pvFixed,
                              size_t uAlignment, unsigned fProt, size_t offSub, size_t cbSub) noexcept
{
    if (offSub || cbSub)
        return VERR_NOT_SUPPORTED;
    return MapWorker(ppMem, pMemToMap, reinterpret_cast<uintptr_t>(pvFixed), uAlignment, fProt, NIL_RTR0PROCESS);
}

int rtR0MemObjNativeMapUser(PRTR0MEMOBJINTERNAL *ppMem, PRTR0MEMOBJINTERNAL pMemToMap, RTR3PTR R3PtrFixed,
                            size_t uAlignment, unsigned fProt, RTR0PROCESS R0Process) noexcept
{
    if (R0Process != RTR0ProcHandleSelf())
        return VERR_NOT_SUPPORTED;
    return MapWorker(ppMem, pMemToMap, R3PtrFixed, uAlignment, fProt, R0Process);
}

int rtR0MemObjNativeProtect(PRTR0MEMOBJINTERNAL, size_t, size_t, uint32_t) noexcept
{
    return VERR_NOT_SUPPORTED;
}

RTHCPHYS rtR0MemObjNativeGetPagePhysAddr(PRTR0MEMOBJINTERNAL pCore, size_t iPage) noexcept
{
    RTR0MEMOBJNT *pMem = Nt(pCore);
    if (pMem->cMdls == 1)
        return PfnAddr(pMem->apMdls[0], iPage);
    if (pMem->cMdls > 1)
        return PfnAddr(pMem->apMdls[iPage / kLockChunkPages], iPage % kLockChunkPages);
    if (pCore->enmType == RTR0MEMOBJTYPE_PHYS)
        return pCore->u.Phys.PhysBase + iPage * RTPAGE_SIZE;
    if (pCore->enmType == RTR0MEMOBJTYPE_MAPPING)
        return rtR0MemObjNativeGetPagePhysAddr(pCore->uRel.Child.pParent, iPage);
    return NIL_RTHCPHYS;
}
