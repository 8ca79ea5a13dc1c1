// Devices, allocations (user mode's resources and the platform's standard surfaces), opened
// allocations and scheduling contexts.
#include "QuilWddmMp.h"
#include "QuilWddmSwapchain.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmMisc.h>

#include <nt/ex.h>
#include <nt/ob.h>

#include <cstring>

namespace {

// Normal is the default for each allocation; shared resources are raised to high and
// synchronisation buffers to maximum.
constexpr UINT kPriorityNormal = 0x78000000;
constexpr UINT kPriorityHigh = 0xA0000000;
constexpr UINT kPriorityMaximum = 0xC8000000;
constexpr UINT kAllocCpuVisible = 0x1;

// The adapter handle the platform passes back is the device extension itself.
QuilMpDevExt *allocDevExt(HANDLE h)
{
    return static_cast<QuilMpDevExt *>(h);
}

// The count is one for the creator plus one for each allocation living in the block: a resource
// with three allocations stands at 4. Whoever drops the last one frees the whole block.
void resourceRelease(QuilWddmResource *pRc)
{
    if (!__atomic_sub_fetch(&pRc->cRefs, 1, __ATOMIC_SEQ_CST))
        ExFreePoolWithTag(pRc, QUILWDDM_POOL_TAG);
}

// An allocation of a resource is a slot in the resource's own block and must not be freed by
// itself; it only gives up its share. A standalone one has its own pool block.
void allocationFree(QuilWddmAllocation *pAlloc)
{
    if (pAlloc->pResource)
        resourceRelease(pAlloc->pResource);
    else
        ExFreePoolWithTag(pAlloc, QUILWDDM_POOL_TAG);
}

// Detaches the allocation from whatever still points at it or is held by it: the source that shows
// it, its synchronisation object and its swapchain. The memory is not touched here.
void allocationCleanup(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc)
{
    switch (pAlloc->enmType)
    {
        case QUILWDDM_ALLOC_SHARED_PRIMARY:
        case QUILWDDM_ALLOC_RESOURCE:
            // An unassigned allocation has source id ~0u, so both the flag and the range are
            // tested before the id is used as an index.
            if (pAlloc->bAssigned && pAlloc->VidPnSourceId < QUIL_VIDEO_MAX_SOURCES)
            {
                QuilWddmSource &src = pDevExt->aSources[pAlloc->VidPnSourceId];
                // Another allocation may have taken this place since; the source's pointer is
                // cleared only if it still names this one.
                if (src.pPrimaryAllocation == pAlloc)
                    src.pPrimaryAllocation = nullptr;
                pAlloc->bVisible = pAlloc->bAssigned = false;
            }
            break;
        case QUILWDDM_ALLOC_SHADOW:
            if (pAlloc->bAssigned && pAlloc->VidPnSourceId < QUIL_VIDEO_MAX_SOURCES)
            {
                QuilWddmSource &src = pDevExt->aSources[pAlloc->VidPnSourceId];
                if (src.pShadowAllocation == pAlloc)
                    src.pShadowAllocation = nullptr;
                pAlloc->bVisible = pAlloc->bAssigned = false;
                pAlloc->VidPnSourceId = ~0u;
            }
            break;
        case QUILWDDM_ALLOC_SYNCH_BUFFER:
            if (pAlloc->pSynchObject)
            {
                // Gives back the reference that allocationCreate took through the user's handle.
                ObDereferenceObject(pAlloc->pSynchObject);
                pAlloc->pSynchObject = nullptr;
            }
            break;
        default:
            break;
    }
    // Done for each type, after the type's own cleanup.
    quilWddmSwapchainRemoveAllocation(pDevExt, pAlloc);
}

/** Cleans up and frees an allocation whose other holders let go. */
void allocationDestroy(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc, bool fWait)
{
    // Waits until only the creation reference is left. Undoing a failed create passes false, since
    // its allocations were never handed out.
    if (fWait)
        KmWaitUntilEqual(&pAlloc->cRefs, 1);
    // Must come before the count is dropped: after that the memory may be gone.
    allocationCleanup(pDevExt, pAlloc);
    if (!__atomic_sub_fetch(&pAlloc->cRefs, 1, __ATOMIC_SEQ_CST))
        allocationFree(pAlloc);
}

/** A surface description the caller laid out fits the size it gives: its rows lie inside that
 *  size, and its bits per pixel are its format's (or none, as user mode gives them for
 *  compressed and unknown formats). Blits and fills trust both. */
bool surfaceFits(const QUILWDDM_SURFACE_DESC &d)
{
    // The product is formed in 64 bits. A pitch of 65536 with 65536 rows would wrap to 0 in 32
    // bits and pass for any size. A usual case: 1920 x 1080 at 32 bits has a pitch of 7680 and
    // needs 8294400 bytes.
    return (!d.bpp || d.bpp == quilWddmBitsForFormat(d.format)) && uint64_t(d.pitch) * d.height <= d.cbSize;
}

// Turns one private data record into an allocation and fills in what the platform needs to place
// it. With a resource the allocation is its slot iSlot, without one a pool block of its own. On
// failure everything taken here is given back and hAllocation is null.
NTSTATUS allocationCreate(QuilMpDevExt *pDevExt, QuilWddmResource *pRc, uint32_t iSlot, DXGK_ALLOCATIONINFO *pInfo)
{
    // The record is read through a cast below, so the buffer has to hold a whole one.
    if (pInfo->PrivateDriverDataSize < sizeof(QUILWDDM_ALLOCINFO))
    {
        quilWddmLog(__func__, "ERROR: PrivateDriverDataSize(%d) less than header size(%d)",
                    int(pInfo->PrivateDriverDataSize), int(sizeof(QUILWDDM_ALLOCINFO)));
        return STATUS_INVALID_PARAMETER;
    }
    const auto *pAi = static_cast<const QUILWDDM_ALLOCINFO *>(pInfo->pPrivateDriverData);
    QuilWddmAllocation *pAlloc = nullptr;
    if (pRc)
    {
        // A slot beyond the resource's array leaves pAlloc null and ends in the same failure as a
        // lack of memory.
        if (iSlot < pRc->cAllocations)
        {
            pAlloc = &pRc->aAllocations[iSlot];
            memset(pAlloc, 0, sizeof(*pAlloc));
            pAlloc->pResource = pRc;
            pAlloc->iIndex = iSlot;
            // The slot's share in the block, dropped again by allocationFree.
            __atomic_add_fetch(&pRc->cRefs, 1, __ATOMIC_SEQ_CST);
        }
    }
    else if ((pAlloc = static_cast<QuilWddmAllocation *>(
                  ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmAllocation), QUILWDDM_POOL_TAG))))
        memset(pAlloc, 0, sizeof(*pAlloc));
    if (!pAlloc)
    {
        quilWddmLog(__func__, "ERROR: failed to create allocation description");
        return STATUS_NO_MEMORY;
    }

    // Defaults that hold for each type; the switch below then sets the size and, where needed,
    // changes flags, priority and usage hint.
    pInfo->PitchAlignedSize = 0;
    pInfo->HintedBank = 0;
    pInfo->PreferredSegment = 0;
    // A segment set is a bit mask; the value 1 names just the first segment.
    pInfo->SupportedReadSegmentSet = 1;
    pInfo->SupportedWriteSegmentSet = 1;
    pInfo->EvictionSegmentSet = 0;
    pInfo->MaximumRenamingListLength = 0;
    pInfo->hAllocation = pAlloc;
    pInfo->Flags = 0;
    pInfo->pAllocationUsageHint = nullptr;
    pInfo->AllocationPriority = kPriorityNormal;
    pAlloc->enmType = pAi->enmType;
    pAlloc->cRefs = 1;
    // The allocation has no place in VRAM and no source yet; both marks are values that cannot be
    // mistaken for offset 0 or source 0.
    pAlloc->offVram = QUILWDDM_OFFSET_NONE;
    pAlloc->VidPnSourceId = ~0u;

    NTSTATUS rc = STATUS_SUCCESS;
    switch (pAi->enmType)
    {
        case QUILWDDM_ALLOC_SHARED_PRIMARY:
        case QUILWDDM_ALLOC_SHADOW:
        case QUILWDDM_ALLOC_STAGING:
        case QUILWDDM_ALLOC_RESOURCE:
        {
            pAlloc->fFlags = pAi->fFlags;
            // Copied into the allocation because the caller's buffer belongs to the caller, and
            // because the host may rewrite the description of a shared surface.
            pAlloc->SurfDesc = pAi->SurfDesc;
            pInfo->Size = pAi->SurfDesc.cbSize;
            // A shared surface is laid out by the host below; any other one as described.
            bool const fHostLayout = pAi->enmType == QUILWDDM_ALLOC_RESOURCE && (pAi->fFlags & QUILWDDM_ALLOCFLAG_SHARED);
            if (!fHostLayout && !surfaceFits(pAi->SurfDesc))
            {
                const QUILWDDM_SURFACE_DESC &d = pAi->SurfDesc;
                quilWddmLog(__func__, "ERROR: surface of %u x %u at %u bits, pitch %u, does not fit its size %u (format %u)",
                            unsigned(d.width), unsigned(d.height), unsigned(d.bpp), unsigned(d.pitch), unsigned(d.cbSize),
                            unsigned(d.format));
                // Leaves the switch only; the common failure path at the end frees the allocation.
                rc = STATUS_INVALID_PARAMETER;
                break;
            }
            if (pAi->enmType == QUILWDDM_ALLOC_SHADOW || pAi->enmType == QUILWDDM_ALLOC_STAGING)
                pInfo->Flags = kAllocCpuVisible;
            else if (pAi->enmType == QUILWDDM_ALLOC_RESOURCE)
            {
                if (pAlloc->fFlags & QUILWDDM_ALLOCFLAG_SHARED)
                {
                    // Shared surfaces are laid out by the host's overlay support (the first
                    // source that has it), which answers their size and pitch.
                    rc = STATUS_UNSUCCESSFUL;
                    // The status is set to failure beforehand, so a shared resource is accepted
                    // only if the host answers. The answer lands in the allocation's SurfDesc, and
                    // its cbSize replaces the size taken from the caller.
                    if (quilVhwaSurfaceGetInfo(pDevExt, pAlloc) >= 0)
                    {
                        rc = STATUS_SUCCESS;
                        pInfo->Flags = 0x101;
                        pInfo->AllocationPriority = kPriorityHigh;
                        pInfo->Size = pAlloc->SurfDesc.cbSize;
                        pAlloc->cbHostSize = pAlloc->SurfDesc.cbSize;
                    }
                }
                else if (!(pAlloc->fFlags & QUILWDDM_ALLOCFLAG_NOT_CPU_VISIBLE))
                    pInfo->Flags = kAllocCpuVisible;
            }
            if (rc == STATUS_SUCCESS)
            {
                // Filled from the allocation's own description, which for a shared surface now has
                // the host's pitch, not from the caller's record. The hint lives inside the
                // allocation, so the pointer given to the platform stays valid after this function
                // returns.
                DXGK_ALLOCATIONUSAGEHINT &h = pAlloc->UsageHint;
                h = DXGK_ALLOCATIONUSAGEHINT{};
                h.Format = pAlloc->SurfDesc.format;
                h.Width = pAlloc->SurfDesc.width;
                h.Height = pAlloc->SurfDesc.height;
                h.Pitch = pAlloc->SurfDesc.pitch;
                pInfo->pAllocationUsageHint = &h;
            }
            break;
        }
        case QUILWDDM_ALLOC_SYNCH_BUFFER:
        {
            // A synchronisation buffer is plain memory with a size but no width, height or format,
            // so it gets no usage hint.
            pInfo->Size = pAi->cbBuffer;
            pAlloc->SurfDesc.cbSize = pAi->cbBuffer;
            pAlloc->enmSynchType = pAi->enmSynchType;
            pInfo->Flags = kAllocCpuVisible;
            pInfo->AllocationPriority = kPriorityMaximum;
            switch (pAi->enmSynchType)
            {
                case 0:
                    break;
                case 1:
                case 2:
                    // Type 1 is an event and type 2 a semaphore; a handle to the wrong kind fails.
                    // The reference keeps the object alive when the process closes its handle,
                    // until allocationCleanup drops it.
                    rc = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t(pAi->hSynch)),
                                                   EVENT_MODIFY_STATE,
                                                   pAi->enmSynchType == 1 ? ExEventObjectType : ExSemaphoreObjectType,
                                                   UserMode, &pAlloc->pSynchObject, nullptr);
                    break;
                default:
                    quilWddmLog(__func__, "ERROR: invalid synch info type(%d)", int(pAi->enmSynchType));
                    rc = STATUS_INVALID_PARAMETER;
                    break;
            }
            break;
        }
        default:
            quilWddmLog(__func__, "ERROR: invalid alloc info type(%d)", int(pAi->enmType));
            rc = STATUS_INVALID_PARAMETER;
            break;
    }
    if (rc != STATUS_SUCCESS)
    {
        pInfo->hAllocation = nullptr;
        // Enough as an undo, since no failing path leaves an object reference behind: for a slot
        // it drops the share in the resource, otherwise it frees the block.
        allocationFree(pAlloc);
    }
    return rc;
}

} // namespace

NTSTATUS DxgkDdiCreateDevice(HANDLE hAdapter, DXGKARG_CREATEDEVICE *pArgs) noexcept
{
    auto *pDev = static_cast<QuilWddmDevice *>(ExAllocatePoolWithTag(NonPagedPool, 24, QUILWDDM_POOL_TAG));
    if (!pDev)
        return STATUS_NO_MEMORY;
    memset(pDev, 0, 24);
    pDev->pAdapter = allocDevExt(hAdapter);
    pDev->fSystem = pArgs->Flags & 1;
    pArgs->hDevice = pDev;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyDevice(HANDLE hDevice) noexcept
{
    ExFreePoolWithTag(hDevice, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiCreateAllocation(HANDLE hAdapter, DXGKARG_CREATEALLOCATION *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = allocDevExt(hAdapter);
    QuilWddmResource *pRc = nullptr;
    // Only a call with resource data makes a resource. Otherwise the allocations stand alone and
    // hResource comes back null.
    if (pArgs->pPrivateDriverData)
    {
        quilWddmLog(__func__, "WARNING: Implement Resource Data Handling");
        if (pArgs->PrivateDriverDataSize < sizeof(QUILWDDM_RCINFO))
            return STATUS_INVALID_PARAMETER;
        // The header and the allocation slots share one block, so the slots' addresses stay fixed
        // and they are freed together. For three allocations that is the offset of the array plus
        // three slots.
        size_t const cb = offsetof(QuilWddmResource, aAllocations) + sizeof(QuilWddmAllocation) * pArgs->NumAllocations;
        pRc = static_cast<QuilWddmResource *>(ExAllocatePoolWithTag(NonPagedPool, cb, QUILWDDM_POOL_TAG));
        if (!pRc)
            return STATUS_NO_MEMORY;
        memset(pRc, 0, cb);
        const auto *pRcInfo = static_cast<const QUILWDDM_RCINFO *>(pArgs->pPrivateDriverData);
        pRc->fFlags = pRcInfo->fFlags;
        // The creator's reference. It keeps the block alive while slots are created or undone, and
        // the destroy call drops it last.
        pRc->cRefs = 1;
        memcpy(&pRc->RcDesc, &pRcInfo->RcDesc, sizeof(pRc->RcDesc));
        // Has to be set before the loop below, because allocationCreate checks each slot number
        // against it.
        pRc->cAllocations = pArgs->NumAllocations;
    }
    for (uint32_t i = 0; i < pArgs->NumAllocations; i++)
    {
        NTSTATUS rc = allocationCreate(pDevExt, pRc, i, &pArgs->pAllocationInfo[i]);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "ERROR: quilWddmAllocationCreate error (0x%x)", unsigned(rc));
            // The call creates all or nothing. Allocation i has already undone itself, so only
            // those before it are destroyed: if the third fails, i is 2 and entries 0 and 1 go.
            for (uint32_t j = 0; j < i; j++)
            {
                allocationDestroy(pDevExt, static_cast<QuilWddmAllocation *>(pArgs->pAllocationInfo[j].hAllocation), false);
                pArgs->pAllocationInfo[j].hAllocation = nullptr;
            }
            // Comes after the loop: the earlier slots live in this block, and dropping the
            // creator's reference now frees it.
            if (pRc)
                resourceRelease(pRc);
            return rc;
        }
    }
    pArgs->hResource = pRc;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyAllocation(HANDLE hAdapter, const DXGKARG_DESTROYALLOCATION *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = allocDevExt(hAdapter);
    for (uint32_t i = 0; i < pArgs->NumAllocations; i++)
        allocationDestroy(pDevExt, static_cast<QuilWddmAllocation *>(pArgs->pAllocationList[i]), true);
    if (auto *pRc = static_cast<QuilWddmResource *>(pArgs->hResource))
    {
        // Each destroyed slot has dropped its share, so the count falls to the creator's 1 unless
        // something else still uses the resource. Standalone allocations have no resource and skip
        // this.
        KmWaitUntilEqual(&pRc->cRefs, 1);
        resourceRelease(pRc);
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDescribeAllocation(HANDLE, DXGKARG_DESCRIBEALLOCATION *pArgs) noexcept
{
    const auto *pAlloc = static_cast<const QuilWddmAllocation *>(pArgs->hAllocation);
    pArgs->Width = pAlloc->SurfDesc.width;
    pArgs->Height = pAlloc->SurfDesc.height;
    pArgs->Format = pAlloc->SurfDesc.format;
    pArgs->MultisampleType = 0;
    pArgs->MultisampleQuality = 0;
    // A fixed answer of 60000 / 1000, that is 60 Hz, whatever mode is set.
    pArgs->RefreshNumerator = 60000;
    pArgs->RefreshDenominator = 1000;
    return STATUS_SUCCESS;
}

// Describes the surfaces the platform makes for itself in the same private record user mode would
// send, so that allocationCreate can treat both alike. The record is built in a zeroed local,
// which leaves no stale bytes in unset fields.
NTSTATUS DxgkDdiGetStandardAllocationDriverData(HANDLE, DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pArgs) noexcept
{
    auto *pAi = static_cast<QUILWDDM_ALLOCINFO *>(pArgs->pAllocationPrivateDriverData);
    QUILWDDM_ALLOCINFO Ai;
    memset(&Ai, 0, sizeof(Ai));
    QUILWDDM_SURFACE_DESC &d = Ai.SurfDesc;
    switch (pArgs->StandardAllocationType)
    {
        case D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE:
        {
            const D3DKMDT_SHAREDPRIMARYSURFACEDATA *p = pArgs->pCreateSharedPrimarySurfaceData;
            Ai.enmType = QUILWDDM_ALLOC_SHARED_PRIMARY;
            d.width = p->Width;
            d.height = p->Height;
            d.format = p->Format;
            d.bpp = quilWddmBitsForFormat(p->Format);
            // Bits are rounded up to whole bytes. At 32 bits, a width of 1024 gives a pitch of
            // 4096, and 768 rows give 3145728 bytes. Pitch and size computed this way agree with
            // what surfaceFits tests later.
            d.pitch = (d.bpp * d.width + 7) / 8;
            d.cbSize = d.height * d.pitch;
            d.VidPnSourceId = p->VidPnSourceId;
            d.RefreshRateNumerator = p->RefreshNumerator;
            d.RefreshRateDenominator = p->RefreshDenominator;
            break;
        }
        case D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE:
        {
            D3DKMDT_SHADOWSURFACEDATA *p = pArgs->pCreateShadowSurfaceData;
            uint32_t const cBits = quilWddmBitsForFormat(p->Format);
            // A format without a known pixel size would give a pitch of 0, so it is refused before
            // anything is computed from it.
            if (!cBits)
            {
                quilWddmLog(__func__, "Invalid format (%d)", int(p->Format));
                return STATUS_INVALID_PARAMETER;
            }
            Ai.enmType = QUILWDDM_ALLOC_SHADOW;
            d.width = p->Width;
            d.height = p->Height;
            d.format = p->Format;
            d.bpp = cBits;
            d.pitch = (cBits * d.width + 7) / 8;
            d.cbSize = d.height * d.pitch;
            // A shadow surface is not bound to a source at this point; ~0u says so, while 0 would
            // name the first source.
            d.VidPnSourceId = ~0u;
            d.RefreshRateDenominator = 1000;
            // The pitch is also returned in the platform's own structure.
            p->Pitch = d.pitch;
            break;
        }
        case D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE:
        {
            D3DKMDT_STAGINGSURFACEDATA *p = pArgs->pCreateStagingSurfaceData;
            Ai.enmType = QUILWDDM_ALLOC_STAGING;
            d.width = p->Width;
            d.height = p->Height;
            d.format = 22;
            d.bpp = 32;
            // Staging surfaces are made with 4 bytes per pixel whatever the request says, so a
            // width of 800 gives a pitch of 3200.
            d.pitch = p->Width * 4;
            d.cbSize = d.height * d.pitch;
            d.VidPnSourceId = ~0u;
            d.RefreshRateDenominator = 1000;
            p->Pitch = d.pitch;
            break;
        }
        default:
            quilWddmLog(__func__, "Invalid allocation type (%d)", int(pArgs->StandardAllocationType));
            return STATUS_INVALID_PARAMETER;
    }
    // The buffer is optional: a call without one still learns the needed size from the field set
    // below and can come back with a buffer.
    if (pAi)
        *pAi = Ai;
    pArgs->AllocationPrivateDriverDataSize = sizeof(QUILWDDM_ALLOCINFO);
    pArgs->ResourcePrivateDriverDataSize = 0;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiOpenAllocation(HANDLE hDevice, const DXGKARG_OPENALLOCATION *pArgs) noexcept
{
    auto *pDev = static_cast<QuilWddmDevice *>(hDevice);
    bool fShared = false;
    if (pArgs->pPrivateDriverData)
    {
        if (pArgs->PrivateDriverDataSize < sizeof(QUILWDDM_RCINFO))
            return STATUS_INVALID_PARAMETER;
        uint32_t fRcFlags;
        // Reads just the first word of RcDesc, which holds the resource's flags, by copying it out
        // of the raw private data.
        memcpy(&fRcFlags, static_cast<const uint8_t *>(pArgs->pPrivateDriverData) + offsetof(QUILWDDM_RCINFO, RcDesc),
               sizeof(fRcFlags));
        // Decides for the whole call whether each opener is handed the surface description, as the
        // loop below does for shared resources.
        fShared = fRcFlags & QUILWDDM_ALLOCFLAG_SHARED;
    }
    for (uint32_t i = 0; i < pArgs->NumAllocations; i++)
    {
        DXGK_OPENALLOCATIONINFO &o = pArgs->pOpenAllocation[i];
        NTSTATUS rc = STATUS_SUCCESS;
        auto *pOa = static_cast<QuilWddmOpenAllocation *>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmOpenAllocation), QUILWDDM_POOL_TAG));
        if (!pOa)
            rc = STATUS_INVALID_PARAMETER;
        else
        {
            // Keeps the platform's handle, not a pointer to the allocation.
            // quilWddmAllocationFromList turns it back into the allocation each time it is needed.
            pOa->hKernel = uint32_t(uintptr_t(o.hAllocation));
            o.hDeviceSpecificAllocation = pOa;
            if (fShared)
            {
                DXGKARGCB_GETHANDLEDATA Get{o.hAllocation, DXGK_HANDLE_ALLOCATION, 0};
                auto *pAlloc = static_cast<QuilWddmAllocation *>(
                    pDev->pAdapter->DxgkInterface.DxgkCbGetHandleData(&Get));
                // The size test protects the copy below, which writes into the opener's private
                // data.
                if (o.PrivateDriverDataSize < sizeof(QUILWDDM_ALLOCINFO) || !pAlloc)
                    rc = STATUS_INVALID_PARAMETER;
                else
                    memcpy(static_cast<uint8_t *>(o.pPrivateDriverData) + offsetof(QUILWDDM_ALLOCINFO, SurfDesc),
                           &pAlloc->SurfDesc, sizeof(pAlloc->SurfDesc));
            }
        }
        if (rc != STATUS_SUCCESS)
        {
            // All or nothing again. The loop includes i because the current record may already be
            // attached when the shared part fails; clearing the pointer keeps it from being freed
            // twice.
            for (uint32_t j = 0; j <= i; j++)
                if (pArgs->pOpenAllocation[j].hDeviceSpecificAllocation)
                {
                    ExFreePoolWithTag(pArgs->pOpenAllocation[j].hDeviceSpecificAllocation, QUILWDDM_POOL_TAG);
                    pArgs->pOpenAllocation[j].hDeviceSpecificAllocation = nullptr;
                }
            return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

// Frees only the records made by opening. The allocations behind them live on until
// DxgkDdiDestroyAllocation.
NTSTATUS DxgkDdiCloseAllocation(HANDLE, const DXGKARG_CLOSEALLOCATION *pArgs) noexcept
{
    for (uint32_t i = 0; i < pArgs->NumAllocations; i++)
        ExFreePoolWithTag(pArgs->pOpenHandleList[i], QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}

// Maps an entry of a submission's allocation list to the driver's allocation, by way of the open
// record and the platform's handle lookup. Null comes back for an entry without an open record, so
// callers have to test for it.
QuilWddmAllocation *quilWddmAllocationFromList(QuilMpDevExt *pDevExt, const DXGK_ALLOCATIONLIST *pEntry) noexcept
{
    auto *pOa = static_cast<const QuilWddmOpenAllocation *>(pEntry->hDeviceSpecificAllocation);
    if (!pOa)
        return nullptr;
    DXGKARGCB_GETHANDLEDATA Get{reinterpret_cast<HANDLE>(uintptr_t(pOa->hKernel)), DXGK_HANDLE_ALLOCATION, 0};
    return static_cast<QuilWddmAllocation *>(pDevExt->DxgkInterface.DxgkCbGetHandleData(&Get));
}

NTSTATUS DxgkDdiCreateContext(HANDLE hDevice, DXGKARG_CREATECONTEXT *pArgs) noexcept
{
    auto *pDev = static_cast<QuilWddmDevice *>(hDevice);
    QuilMpDevExt *pDevExt = pDev->pAdapter;
    // Two nodes exist, 0 and 1.
    if (pArgs->NodeOrdinal > 1)
        return STATUS_INVALID_PARAMETER;
    auto *pCtx = static_cast<QuilWddmContext *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilWddmContext), QUILWDDM_POOL_TAG));
    if (!pCtx)
        return STATUS_NO_MEMORY;
    // The zeroes matter at the end too: DxgkDdiDestroyContext tears down the session and swapchain
    // parts of each kind of context, including those that never set them up.
    memset(pCtx, 0, sizeof(*pCtx));
    pCtx->pDevice = pDev;
    // Saved now, because the same argument field is overwritten with the driver's own context
    // before returning.
    pCtx->hKernelContext = pArgs->hContext;
    pCtx->NodeOrdinal = pArgs->NodeOrdinal;
    pCtx->EngineAffinity = pArgs->EngineAffinity;
    // Bit 0 of the flags or the absence of private data makes it the system's context.
    if ((pArgs->Flags & 1) || !pArgs->pPrivateDriverData)
    {
        pCtx->enmType = QUILWDDM_CONTEXT_SYSTEM;
        for (uint32_t i = 0; i < pDevExt->cSources; i++)
        {
            QuilWddmSource &src = pDevExt->aSources[i];
            // A system context starts each source afresh: no known primary offset, and its desktop
            // position looked up again.
            src.offVram = QUILWDDM_OFFSET_NONE;
            quilWddmRegGetDisplayPosition(pDevExt, i, &src.xPos, &src.yPos);
        }
    }
    else if (pArgs->PrivateDriverDataSize == sizeof(QUILWDDM_CREATECONTEXT_INFO))
    {
        const auto *pInfo = static_cast<const QUILWDDM_CREATECONTEXT_INFO *>(pArgs->pPrivateDriverData);
        switch (pInfo->enmType)
        {
            case QUILWDDM_CONTEXT_3D:
            {
                pCtx->enmType = QUILWDDM_CONTEXT_3D;
                NTSTATUS rc = quilWddmSwapchainTableInit(pCtx);
                if (rc == STATUS_SUCCESS)
                {
                    // The swapchain table is made first, so if joining the session fails it is the
                    // one thing to destroy before the context is freed.
                    rc = quilCmSessionAddContext(pDevExt, &pCtx->CmContext,
                                                 reinterpret_cast<HANDLE>(uintptr_t(pInfo->hUmEvent)), pInfo->u64UmInfo);
                    if (rc != STATUS_SUCCESS)
                        quilWddmHTableDestroy(&pCtx->Swapchains);
                }
                if (rc != STATUS_SUCCESS)
                {
                    ExFreePoolWithTag(pCtx, QUILWDDM_POOL_TAG);
                    return rc;
                }
                // May be null when there is no video memory manager. The context is still created,
                // just without such buffers.
                pCtx->pAllocMgrCtx = quilWddmAllocMgrCtxCreate(pDevExt);
                // Counted only after the last step that can fail, so the decrement in
                // DxgkDdiDestroyContext matches exactly one increment.
                __atomic_add_fetch(&pDevExt->cContexts3D, 1, __ATOMIC_SEQ_CST);
                break;
            }
            case QUILWDDM_CONTEXT_PLAIN:
                pCtx->enmType = pInfo->enmType;
                break;
            // These two kinds get a buffer context like a 3D one, but no swapchain table, no
            // session entry and no place in the 3D count.
            case 4:
            case 5:
                pCtx->enmType = pInfo->enmType;
                pCtx->pAllocMgrCtx = quilWddmAllocMgrCtxCreate(pDevExt);
                break;
            default:
                ExFreePoolWithTag(pCtx, QUILWDDM_POOL_TAG);
                return STATUS_INVALID_PARAMETER;
        }
    }
    pArgs->hContext = pCtx;
    // The same buffer and list sizes are given to each kind of context.
    pArgs->ContextInfo.DmaBufferSize = 4096;
    pArgs->ContextInfo.DmaBufferSegmentSet = 0;
    pArgs->ContextInfo.DmaBufferPrivateDataSize = 0x4000;
    pArgs->ContextInfo.AllocationListSize = 3072;
    pArgs->ContextInfo.PatchLocationListSize = 3072;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDestroyContext(HANDLE hContext) noexcept
{
    auto *pCtx = static_cast<QuilWddmContext *>(hContext);
    if (pCtx->enmType == QUILWDDM_CONTEXT_3D)
        __atomic_sub_fetch(&pCtx->pDevice->pAdapter->cContexts3D, 1, __ATOMIC_SEQ_CST);
    // Destroys the context's remaining buffers and waits for submissions that still use them. It
    // accepts the null pointer of contexts without a buffer context.
    quilWddmAllocMgrCtxDestroy(pCtx->pAllocMgrCtx);
    QuilMpDevExt *pDevExt = pCtx->pDevice->pAdapter;
    quilCmSessionRemoveContext(pDevExt, &pCtx->CmContext);
    quilWddmSwapchainTableDestroy(pDevExt, pCtx);
    // Last, since the session and swapchain steps above still work on members of this block.
    ExFreePoolWithTag(pCtx, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}
