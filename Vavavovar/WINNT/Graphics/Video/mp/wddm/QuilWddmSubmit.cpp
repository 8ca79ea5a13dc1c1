// Command records: render and present build them in the DMA buffer's private data, patch fills
// in the final video memory addresses, and submission carries them out (dirty rectangles on the
// source's ring, queued blits, fills and flips, 3D command buffers to the host); also the paging
// buffer and the fence query.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilVdma.h>
#include <quilwddm/QuilWddmDmaOp.h>
#include <quilwddm/QuilWddmFence.h>
#include <quilwddm/QuilWddmIrq.h>

#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/mm.h>

#include <algorithm>
#include <cstring>

namespace {

// The command codes select the record layout in DxgkDdiPatch and DxgkDdiSubmitCommand. The no-op
// and 3D codes are also what a process puts in its own command, and the 3D code goes on to the
// host, so these values cannot be renumbered freely.
constexpr uint32_t kCmdBlt = 1;
constexpr uint32_t kCmdShadowToPrimary = 4;
constexpr uint32_t kCmdColorFill = 5;
constexpr uint32_t kCmdFlip = 6;
constexpr uint32_t kCmdNop = 7;
constexpr uint32_t kCmd3D = 8;

// Starts each record, so patch and submission can read the code before they know the layout. The
// second word is the entry count of a 3D command and zero in the other records built here.
struct BaseHdr
{
    uint32_t enmCmd;
    uint32_t u32Word2;
};

// One allocation reference inside a record. The pointer is widened to 64 bits so the layout is the
// same in 32-bit and 64-bit builds. Address and segment may be unknown when the record is built;
// DxgkDdiPatch then fills them in.
struct DmaAllocInfo
{
    uint64_t pAlloc;
    uint64_t offVram;
    uint32_t SegmentId;
    uint32_t VidPnSourceId;
};
static_assert(sizeof(DmaAllocInfo) == 24);

// A blit with a variable number of sub-rectangles; aRects is the start of a tail holding cRects of
// them.
struct BltCmd
{
    BaseHdr Hdr;
    DmaAllocInfo Src;
    DmaAllocInfo Dst;
    QuilWddmRect DstRect;
    QuilWddmRect SrcRect;
    uint32_t cRects;
    QuilWddmRect aRects[1];
};
// DxgkDdiPatch reaches the references through the literal offsets 8 and 32, so moving Dst would
// make it write an address over other fields.
static_assert(offsetof(BltCmd, Dst) == 32 && offsetof(BltCmd, DstRect) == 56 && offsetof(BltCmd, SrcRect) == 72);
static_assert(offsetof(BltCmd, cRects) == 88 && offsetof(BltCmd, aRects) == 92);
// Size without rectangles. sizeof would already count one rectangle and the tail padding, and give
// 112 instead of 92.
constexpr uint32_t kcbBltHdr = 92;

// Carries one bounding rectangle and no list, so its size is fixed and it needs no multipass. Only
// the shadow is referenced, since the primary itself is not copied to.
struct ShadowToPrimaryCmd
{
    BaseHdr Hdr;
    DmaAllocInfo Shadow;
    QuilWddmRect Rect;
    uint32_t VidPnSourceId;
    uint32_t u32Pad;
};
static_assert(sizeof(ShadowToPrimaryCmd) == 56);

// Like a blit, the record ends in cRects rectangles, here from offset 40.
struct ColorFillCmd
{
    BaseHdr Hdr;
    DmaAllocInfo Dst;
    uint32_t Color;
    uint32_t cRects;
    QuilWddmRect aRects[1];
};
static_assert(offsetof(ColorFillCmd, aRects) == 40);
constexpr uint32_t kcbFillHdr = 40;

struct FlipCmd
{
    BaseHdr Hdr;
    DmaAllocInfo Alloc;
};
static_assert(sizeof(FlipCmd) == 32);

// One buffer of a 3D command as kept in private data. offVram already includes the offset into the
// allocation, unlike the address in a DmaAllocInfo.
struct Cmd3DEntry
{
    uint64_t pAlloc;
    uint64_t offVram;
    uint32_t SegmentId;
    uint32_t VidPnSourceId;
    uint32_t cbData;
    uint32_t fFlags;
};
static_assert(sizeof(Cmd3DEntry) == 32);

// The entry as the process supplies it, 12 bytes each. Offset and size are unchecked until
// render3D has compared them with the allocation.
struct UmCmd3DEntry
{
    uint32_t fFlags;
    uint32_t offData;
    uint32_t cbData;
};

/** The shared command body of 3D command buffers. */
using Vdma3DBody = QuilVdma3DBody;
using Vdma3DEntry = QuilVdma3DEntry;

QuilMpDevExt *devExtOfContext(HANDLE hContext)
{
    return static_cast<QuilWddmContext *>(hContext)->pDevice->pAdapter;
}

// Turns the stored number back into a pointer without any check, so the allocation has to live
// until the record has been submitted.
QuilWddmAllocation *allocOf(const DmaAllocInfo &ai)
{
    return reinterpret_cast<QuilWddmAllocation *>(uintptr_t(ai.pAlloc));
}

// Segment 0 means the allocation has no video memory address yet. The offset is then marked as
// none and stays so unless DxgkDdiPatch supplies one. The source number is the one the allocation
// has at build time.
void fillAllocInfo(DmaAllocInfo *pAi, QuilWddmAllocation *pAlloc, const DXGK_ALLOCATIONLIST &e)
{
    pAi->pAlloc = uint64_t(uintptr_t(pAlloc));
    pAi->VidPnSourceId = pAlloc->VidPnSourceId;
    UINT const seg = DxgkAllocationListSegmentId(e);
    pAi->SegmentId = seg;
    pAi->offVram = seg ? uint64_t(e.PhysicalAddress.QuadPart) : QUILWDDM_OFFSET_NONE;
}

// Moving an output pointer forward is how these calls tell the graphics kernel how much of a
// buffer they used.
void advance(void **ppv, uint32_t cb)
{
    *ppv = static_cast<uint8_t *>(*ppv) + cb;
}

// Clearing first leaves AllocationOffset at 0, so the patched address is the start of the
// allocation.
void writePatch(DXGK_PATCHLOCATIONLIST *p, uint32_t iAlloc, uint32_t offPatch)
{
    memset(p, 0, sizeof(*p));
    p->AllocationIndex = iAlloc;
    p->PatchOffset = offPatch;
}

QuilWddmRect rectOf(const D3DKMT_RECT &r)
{
    return QuilWddmRect{r.left, r.top, r.right, r.bottom};
}

// Bounding box of the list, or the given whole when the list is empty. Rectangles (0,0,10,10) and
// (5,20,30,40) give (0,0,30,40), which may cover area that none of them touches.
QuilWddmRect unionOf(const QuilWddmRect *paRects, uint32_t cRects, const QuilWddmRect &whole)
{
    if (!cRects)
        return whole;
    QuilWddmRect u = paRects[0];
    for (uint32_t i = 1; i < cRects; i++)
    {
        u.left = std::min(u.left, paRects[i].left);
        u.top = std::min(u.top, paRects[i].top);
        u.right = std::max(u.right, paRects[i].right);
        u.bottom = std::max(u.bottom, paRects[i].bottom);
    }
    return u;
}

// A source counts as having a ring as soon as its buffer pointer is set. Dirty rectangles can then
// be reported directly and no queued host update is needed.
bool ringEnabled(const QuilWddmSource &src)
{
    return src.Qlva.Ctx.pQLVA != nullptr;
}

/** Places as many sub-rectangles behind a header as fit; the multipass rule of blts and fills. */
NTSTATUS placeRects(DXGKARG_PRESENT *pPresent, uint32_t cbHdr, QuilWddmRect *paOut, uint32_t *pcPlaced)
{
    // Unsigned subtraction: callers must have checked that the private data holds the header, or
    // the room would wrap to a huge value.
    uint32_t const cbRoom = pPresent->DmaBufferPrivateDataSize - cbHdr;
    uint32_t const cLeft = pPresent->SubRectCnt > pPresent->MultipassOffset
                             ? pPresent->SubRectCnt - pPresent->MultipassOffset : 0;
    // With 10 rectangles left and 100 bytes of room, 6 fit at 16 bytes each. The offset moves on
    // by 6, and the next pass starts there and places the other 4.
    uint32_t const cFit = std::min(cLeft, cbRoom / uint32_t(sizeof(QuilWddmRect)));
    for (uint32_t i = 0; i < cFit; i++)
        paOut[i] = rectOf(pPresent->pDstSubRects[pPresent->MultipassOffset + i]);
    *pcPlaced = cFit;
    if (cFit < cLeft)
    {
        // The graphics kernel keeps this offset between passes and calls present again with a
        // fresh buffer after this status, so the part already placed is not repeated.
        pPresent->MultipassOffset += cFit;
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    }
    return STATUS_SUCCESS;
}

QuilWddmAllocation *presentAlloc(QuilMpDevExt *pDevExt, const DXGKARG_PRESENT *p, uint32_t idx)
{
    // A list too short for the index gives null, which callers report in the same way as a handle
    // that cannot be resolved.
    if (p->AllocationListSize <= idx)
        return nullptr;
    return quilWddmAllocationFromList(pDevExt, &p->pAllocationList[idx]);
}

/** A queued operation for the context's node and fence; null (the fence reported as faulted)
 *  when it cannot be allocated. */
void queueOp(QuilMpDevExt *pDevExt, QuilWddmContext *pCtx, uint32_t uFence, uint32_t enmCmd, uint32_t cRects,
             uint32_t fFlags, QuilWddmDmaOp **ppOp)
{
    // The operation takes the node and fence with it, because the fence is completed when the
    // queued work is done and not when submission returns.
    QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(pDevExt, enmCmd, cRects, pCtx->NodeOrdinal, uFence);
    if (pOp)
    {
        pOp->pContext = pCtx;
        pOp->fFlags = fFlags;
    }
    else
        quilDdiReportFenceNow(pDevExt, pCtx->NodeOrdinal, uFence, DXGK_INTERRUPT_DMA_FAULTED);
    *ppOp = pOp;
}

// Completion callback of submit3D. The entries sit behind the body, which sits behind the
// descriptor, so one allocation holds everything it reads.
void complete3D(QuilMpDevExt *pDevExt, QuilDdiCommand *, void *pvContext)
{
    auto *pDr = static_cast<QuilVdmaCBufDr *>(pvContext);
    auto *pBody = reinterpret_cast<Vdma3DBody *>(pDr + 1);
    auto *paEntries = reinterpret_cast<Vdma3DEntry *>(pBody + 1);
    for (uint32_t i = 0; i < pBody->cEntries; i++)
    {
        auto *pAlloc = reinterpret_cast<QuilWddmAllocation *>(uintptr_t(paEntries[i].pvGuest));
        // Entries flagged in bit 0, and those that are not synch buffers with an object, have
        // nobody to wake. The flag comes from bit 3 of the process's flags, moved by render3D.
        if ((paEntries[i].fFlags & 1) || !pAlloc || pAlloc->enmType != QUILWDDM_ALLOC_SYNCH_BUFFER
            || !pAlloc->pSynchObject)
            continue;
        quilWddmSignalSynch(pAlloc->enmSynchType, pAlloc->pSynchObject);
    }
    // Freed last, since the entries walked above are part of this memory.
    quilVdmaCBufDrFree(&pDevExt->Vdma, pDr);
}

// Copies the 3D record into a host command whose completion later runs complete3D. On success the
// descriptor belongs to that callback.
NTSTATUS submit3D(QuilMpDevExt *pDevExt, QuilWddmContext *pCtx, const uint8_t *pbPriv, uint32_t uFence)
{
    // The count was checked against the buffer sizes when DxgkDdiRender built the record, so it is
    // used here as it stands.
    uint32_t const n = reinterpret_cast<const BaseHdr *>(pbPriv)->u32Word2;
    uint32_t const cbBody = uint32_t(sizeof(Vdma3DBody) + sizeof(Vdma3DEntry) * n);
    QuilVdmaCBufDr *pDr = quilVdmaCBufDrCreate(&pDevExt->Vdma, cbBody);
    if (!pDr)
    {
        quilWddmLog(__func__, "quilVdmaCBufDrCreate returned NULL");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pDr->fFlags = 2;
    pDr->cbBuf = uint16_t(cbBody);
    pDr->rc = -12;
    auto *pBody = reinterpret_cast<Vdma3DBody *>(pDr + 1);
    pBody->enmType = kCmd3D;
    pBody->cEntries = n;
    auto *paEntries = reinterpret_cast<Vdma3DEntry *>(pBody + 1);
    const auto *paIn = reinterpret_cast<const Cmd3DEntry *>(pbPriv + sizeof(BaseHdr));
    // The allocation pointer travels along as the guest's own value, so complete3D can find the
    // synch objects without another lookup.
    for (uint32_t i = 0; i < n; i++)
        paEntries[i] = Vdma3DEntry{paIn[i].offVram, paIn[i].cbData, paIn[i].fFlags, paIn[i].pAlloc};
    // Set up before submission, because the completion may run before the submit call returns.
    quilDdiCommandInit(quilVdmaCBufDrDdiCmd(pDr), pCtx->NodeOrdinal, uFence, complete3D, pDr);
    if (RT_FAILURE(quilVdmaCBufDrSubmitTracked(pDevExt, &pDevExt->Vdma, pDr)))
    {
        // After a failed submit no callback will come, so the descriptor is freed here; after a
        // successful one it must not be.
        quilVdmaCBufDrFree(&pDevExt->Vdma, pDr);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

/** A paging transfer's chunk as the host carries it out. */
struct VdmaTransferBody
{
    uint32_t enmType;        ///< 2
    uint32_t fFlags;         ///< bit 0: the source is video memory; bit 1: the destination is
    uint64_t uSrc;           ///< video memory offset or physical address
    uint64_t uDst;
    uint32_t cbChunk;
    uint32_t u32Reserved;
};
static_assert(sizeof(VdmaTransferBody) == 32);

/** Where one side of a transfer is after cbDone bytes, and how much of it is contiguous. */
uint64_t transferSide(UINT SegmentId, PHYSICAL_ADDRESS SegAddr, SIZE_T offTransfer, PMDL pMdl, UINT MdlOffset,
                      uint64_t cbDone, uint64_t cbLeft, uint64_t *pcbContiguous)
{
    // Video memory is contiguous, so the rest of the transfer fits in one piece. The transfer
    // offset applies to this side alone; system memory is positioned by MdlOffset, which counts
    // pages.
    if (SegmentId)
    {
        *pcbContiguous = cbLeft;
        return uint64_t(SegAddr.QuadPart) + offTransfer + cbDone;
    }
    PPFN_NUMBER paPfns = MmGetMdlPfnArray(pMdl);
    size_t iPage = size_t(cbDone / PAGE_SIZE) + MdlOffset;
    uint64_t const offInPage = cbDone % PAGE_SIZE;
    uint64_t cb = PAGE_SIZE - offInPage;
    // Extends the run while the next page frame directly follows. Frames 10, 11 and 20 with 12288
    // bytes left give 8192 bytes at 0xA000, and the third page becomes a chunk of its own. Testing
    // cb against cbLeft first keeps the look-ahead inside the pages of the transfer.
    while (cb < cbLeft && paPfns[iPage + 1] == paPfns[iPage] + 1)
    {
        cb += PAGE_SIZE;
        iPage++;
    }
    *pcbContiguous = std::min(cb, cbLeft);
    // The loop has moved iPage on to the end of the run, so the starting page is computed afresh.
    return (uint64_t(paPfns[size_t(cbDone / PAGE_SIZE) + MdlOffset]) << PAGE_SHIFT) + offInPage;
}

/** Carries a paging transfer out at once through the command-buffer channel, chunk by chunk
 *  (each as far as both sides stay physically contiguous), one command reused. */
NTSTATUS pagingTransfer(QuilMpDevExt *pDevExt, const DXGKARG_BUILDPAGINGBUFFER *pArgs)
{
    const auto &t = pArgs->Transfer;
    // Each side needs either a segment or an MDL; with neither, transferSide would have no pages
    // to read.
    if ((!t.SourceSegmentId && !t.pSourceMdl) || (!t.DestinationSegmentId && !t.pDestinationMdl))
        return STATUS_INVALID_PARAMETER;
    QuilVdmaCBufDr *pDr = quilVdmaCBufDrCreate(&pDevExt->Vdma, sizeof(VdmaTransferBody));
    if (!pDr)
    {
        quilWddmLog(__func__, "quilVdmaCBufDrCreate returned NULL");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    HGSMIHeap *pHeap = &pDevExt->Vdma.CmdHeap;
    auto *pBody = reinterpret_cast<VdmaTransferBody *>(pDr + 1);
    NTSTATUS rcRet = STATUS_SUCCESS;
    // A transfer of size zero sends nothing and succeeds.
    for (uint64_t cbDone = 0; cbDone < t.TransferSize;)
    {
        uint64_t const cbLeft = t.TransferSize - cbDone;
        uint64_t cbSrc = 0, cbDst = 0;
        uint64_t const uSrc = transferSide(t.SourceSegmentId, t.SourceSegmentAddress, t.TransferOffset, t.pSourceMdl,
                                           t.MdlOffset, cbDone, cbLeft, &cbSrc);
        uint64_t const uDst = transferSide(t.DestinationSegmentId, t.DestinationSegmentAddress, t.TransferOffset,
                                           t.pDestinationMdl, t.MdlOffset, cbDone, cbLeft, &cbDst);
        // The shorter run of the two sides sets the chunk. The third limit, 0xFFFFF000, keeps it
        // within the 32-bit field and a whole number of pages.
        uint32_t const cbChunk = uint32_t(std::min<uint64_t>({cbSrc, cbDst, UINT32_MAX & ~uint64_t(PAGE_SIZE - 1)}));
        // Set again for each chunk, because the descriptor is reused and rc still holds the
        // previous result. The negative start value counts as a failure unless it is replaced.
        pDr->fFlags = 2;
        pDr->cbBuf = sizeof(VdmaTransferBody);
        pDr->rc = -12;
        *pBody = VdmaTransferBody{2, (t.SourceSegmentId ? 1u : 0u) | (t.DestinationSegmentId ? 2u : 0u), uSrc, uDst,
                                  cbChunk, 0};
        QuilSharedCommandHeader *pHdr = quilSHGSMICommandPrepareSync(pHeap, pDr);
        HGSMIOFFSET const off = pHdr ? quilSHGSMICommandOffset(pHeap, pHdr) : HGSMIOFFSET_VOID;
        int rc = VERR_NO_MEMORY;
        // A header without an offset cannot be named to the host, so it is given back unsent and
        // the transfer fails.
        if (pHdr && off == HGSMIOFFSET_VOID)
        {
            quilSHGSMIReleaseLocked(pHeap, &pDevExt->Vdma.HeapLock, pHdr);
            rc = VERR_INVALID_PARAMETER;
        }
        else if (pHdr)
        {
            // Fetched before submission, so the header need not be read again once the command has
            // completed.
            auto *pEvent = reinterpret_cast<PKEVENT>(uintptr_t(pHdr->u64Context));
            // Writing the offset to the port hands the command to the host.
            quilWddmOutU32(pDevExt->HGSMI.guestCtx.port, off);
            quilSHGSMIDoneSubmitLocked(pHeap, &pDevExt->Vdma.HeapLock, pHdr);
            // Waits without a time limit, so the caller must be at an interrupt level where
            // blocking is allowed. The next chunk reuses the same descriptor, so it cannot start
            // before this wait is over.
            rc = KeWaitForSingleObject(pEvent, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS ? pDr->rc
                                                                                                         : VERR_INTERRUPTED;
            ExFreePoolWithTag(pEvent, QUILWDDM_POOL_TAG);
        }
        if (RT_FAILURE(rc))
        {
            // Chunks already carried out stay as they are; the caller just learns that the
            // transfer as a whole failed.
            rcRet = STATUS_UNSUCCESSFUL;
            break;
        }
        cbDone += cbChunk;
    }
    quilVdmaCBufDrFree(&pDevExt->Vdma, pDr);
    return rcRet;
}

/** A 3D command's entries, in the driver's own copy: each range checked against its allocation,
 *  then the command written for the host. */
NTSTATUS render3D(QuilMpDevExt *pDevExt, DXGKARG_RENDER *pArgs, const UmCmd3DEntry *paIn, uint32_t n)
{
    // The caller has made sure that private data, DMA buffer, patch list and allocation list each
    // have room for n entries.
    uint32_t const cbOut = uint32_t(sizeof(BaseHdr) + sizeof(Cmd3DEntry) * n);
    // Each range the host is to read lies inside its allocation, checked before a byte is
    // written: the process's offsets and sizes would otherwise reach any video memory.
    for (uint32_t i = 0; i < n; i++)
    {
        const QuilWddmAllocation *pAlloc = quilWddmAllocationFromList(pDevExt, &pArgs->pAllocationList[i]);
        uint32_t const cbAlloc = pAlloc ? pAlloc->SurfDesc.cbSize : 0;
        // Written with a subtraction so that it cannot overflow: offset 0xFFFFFFF0 plus size 0x20
        // would wrap to 0x10 and look small, but here the offset alone already fails. Since a null
        // allocation is refused too, the second loop can use the pointers without a test.
        if (!pAlloc || paIn[i].offData > cbAlloc || paIn[i].cbData > cbAlloc - paIn[i].offData)
        {
            quilWddmLog(__func__, "3D command buffer %u: %u bytes at %u outside its allocation of %u bytes",
                        unsigned(i), unsigned(paIn[i].cbData), unsigned(paIn[i].offData), unsigned(cbAlloc));
            return STATUS_INVALID_PARAMETER;
        }
    }
    auto *pbOut = static_cast<uint8_t *>(pArgs->pDmaBufferPrivateData);
    *reinterpret_cast<BaseHdr *>(pbOut) = BaseHdr{kCmd3D, n};
    advance(&pArgs->pDmaBufferPrivateData, uint32_t(cbOut));
    // The DMA buffer gets no content; the same length is just claimed there, since the real record
    // lives in the private data.
    advance(&pArgs->pDmaBuffer, uint32_t(cbOut));
    DXGK_PATCHLOCATIONLIST *paPatch = pArgs->pPatchLocationListOut;
    memset(paPatch, 0, sizeof(*paPatch) * n);
    pArgs->pPatchLocationListOut += n;
    auto *paEntries = reinterpret_cast<Cmd3DEntry *>(pbOut + sizeof(BaseHdr));
    for (uint32_t i = 0; i < n; i++)
    {
        const DXGK_ALLOCATIONLIST &e = pArgs->pAllocationList[i];
        QuilWddmAllocation *pAlloc = quilWddmAllocationFromList(pDevExt, &e);
        Cmd3DEntry &o = paEntries[i];
        memset(&o, 0, sizeof(o));
        o.pAlloc = uint64_t(uintptr_t(pAlloc));
        o.VidPnSourceId = pAlloc->VidPnSourceId;
        // An allocation outside video memory keeps segment and offset 0 from the clearing above
        // until DxgkDdiPatch supplies its address.
        if (UINT const seg = DxgkAllocationListSegmentId(e))
        {
            o.SegmentId = seg;
            o.offVram = uint64_t(e.PhysicalAddress.QuadPart) + paIn[i].offData;
        }
        o.cbData = paIn[i].cbData;
        // Bit 3 of the process's flags becomes bit 0, so 8 turns into 1 and the other bits are
        // dropped. complete3D signals nothing for such an entry.
        o.fFlags = (paIn[i].fFlags >> 3) & 1;
        paPatch[i].AllocationIndex = i;
        // Recorded so that DxgkDdiPatch can add the same offset to the final address.
        paPatch[i].AllocationOffset = paIn[i].offData;
        // Counted from the start of the record in private data, not in the DMA buffer: entry 2
        // lies at 8 + 2 * 32 = 72.
        paPatch[i].PatchOffset = uint32_t(sizeof(BaseHdr) + sizeof(Cmd3DEntry) * i);
    }
    return STATUS_SUCCESS;
}

} // namespace

// Type 1 is an event and type 2 a semaphore released by one; other types and a null object are
// ignored. The 3 is a priority boost for the woken thread, and FALSE says that no wait follows
// directly.
void quilWddmSignalSynch(uint32_t enmType, void *pvObject) noexcept
{
    if (!pvObject)
        return;
    if (enmType == 1)
        KeSetEvent(static_cast<PKEVENT>(pvObject), 3, FALSE);
    else if (enmType == 2)
        KeReleaseSemaphore(static_cast<PKSEMAPHORE>(pvObject), 3, 1, FALSE);
}

NTSTATUS DxgkDdiRender(HANDLE hContext, DXGKARG_RENDER *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = devExtOfContext(hContext);
    // Both sizes are checked before the header is read from the command or written to the private
    // data.
    if (pArgs->DmaBufferPrivateDataSize < sizeof(BaseHdr) || pArgs->CommandLength < sizeof(BaseHdr))
        return STATUS_INVALID_PARAMETER;
    BaseHdr In;
    // Read once into a local copy, so the code and count that are checked are also the ones used.
    memcpy(&In, pArgs->pCommand, sizeof(In));
    switch (In.enmCmd)
    {
        case kCmdNop:
        {
            // The incoming patch entries are passed on unchanged, so the output list needs at
            // least as much room.
            if (pArgs->PatchLocationListOutSize < pArgs->PatchLocationListInSize)
                return STATUS_INVALID_PARAMETER;
            auto *pHdr = static_cast<BaseHdr *>(pArgs->pDmaBufferPrivateData);
            *pHdr = BaseHdr{kCmdNop, 0};
            advance(&pArgs->pDmaBufferPrivateData, sizeof(BaseHdr));
            // The whole command length is claimed in the DMA buffer, though none of the command's
            // bytes are copied there.
            advance(&pArgs->pDmaBuffer, pArgs->CommandLength);
            if (pArgs->PatchLocationListInSize)
                memcpy(pArgs->pPatchLocationListOut, pArgs->pPatchLocationListIn,
                       sizeof(DXGK_PATCHLOCATIONLIST) * pArgs->PatchLocationListInSize);
            pArgs->pPatchLocationListOut += pArgs->PatchLocationListInSize;
            return STATUS_SUCCESS;
        }
        case kCmd3D:
        {
            uint32_t const n = In.u32Word2;
            // Computed in 64 bits because n comes from the process. In 32 bits an n of 357913942
            // would wrap to a length of 16 and match a tiny command.
            uint64_t const cbIn = sizeof(BaseHdr) + uint64_t(sizeof(UmCmd3DEntry)) * n;
            uint64_t const cbOut = sizeof(BaseHdr) + uint64_t(sizeof(Cmd3DEntry)) * n;
            // The command must be exactly as long as its count says, while the output buffers may
            // be larger. This also bounds n for the allocation below.
            if (pArgs->CommandLength != cbIn || pArgs->DmaBufferPrivateDataSize < cbOut || pArgs->DmaSize < cbOut
                || pArgs->PatchLocationListOutSize < n || pArgs->AllocationListSize < n)
                return STATUS_INVALID_PARAMETER;
            // The process may rewrite its command while the call runs: its entries are copied
            // once into the driver's own memory, then checked and used from there alone.
            if (!n)
                return render3D(pDevExt, pArgs, nullptr, 0);
            // Pool memory, because n can be far too large for the kernel stack. It is needed just
            // for the render3D call and freed whatever that returns.
            auto *paIn = static_cast<UmCmd3DEntry *>(
                ExAllocatePoolWithTag(NonPagedPool, sizeof(UmCmd3DEntry) * n, QUILWDDM_POOL_TAG));
            if (!paIn)
                return STATUS_NO_MEMORY;
            memcpy(paIn, static_cast<const uint8_t *>(pArgs->pCommand) + sizeof(BaseHdr), sizeof(UmCmd3DEntry) * n);
            NTSTATUS const rc = render3D(pDevExt, pArgs, paIn, n);
            ExFreePoolWithTag(paIn, QUILWDDM_POOL_TAG);
            return rc;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// Writes one record for the first matching flag, tested in the order blit, flip, fill. Each branch
// resolves its allocations, checks the room, fills the record, advances both buffers and adds
// patch entries.
NTSTATUS DxgkDdiPresent(HANDLE hContext, DXGKARG_PRESENT *pPresent) noexcept
{
    QuilMpDevExt *pDevExt = devExtOfContext(hContext);
    if (pPresent->DmaBufferPrivateDataSize < sizeof(BaseHdr))
    {
        quilWddmLog(__func__, "Present->DmaBufferPrivateDataSize(%d) < sizeof QUILWDDM_DMA_PRIVATEDATA_PRESENTHDR (%d)",
                    int(pPresent->DmaBufferPrivateDataSize), int(sizeof(BaseHdr)));
        return STATUS_INVALID_PARAMETER;
    }
    auto *pHdr = static_cast<BaseHdr *>(pPresent->pDmaBufferPrivateData);
    DXGK_ALLOCATIONLIST *paList = pPresent->pAllocationList;

    if (pPresent->Flags & DXGK_PRESENT_FLAG_BLT)
    {
        QuilWddmAllocation *pSrc = presentAlloc(pDevExt, pPresent, DXGK_PRESENT_SOURCE_INDEX);
        if (!pSrc)
        {
            quilWddmLog(__func__, "failed to get Src Allocation info for hDeviceSpecificAllocation(0x%x)",
                        unsigned(uintptr_t(paList[DXGK_PRESENT_SOURCE_INDEX].hDeviceSpecificAllocation)));
            return STATUS_INVALID_HANDLE;
        }
        QuilWddmAllocation *pDst = presentAlloc(pDevExt, pPresent, DXGK_PRESENT_DESTINATION_INDEX);
        if (!pDst)
        {
            quilWddmLog(__func__, "failed to get Dst Allocation info for hDeviceSpecificAllocation(0x%x)",
                        unsigned(uintptr_t(paList[DXGK_PRESENT_DESTINATION_INDEX].hDeviceSpecificAllocation)));
            return STATUS_INVALID_HANDLE;
        }
        pHdr->u32Word2 = 0;
        // The short way for a shadow going to its visible primary. With no 3D contexts and a live
        // ring the host just has to hear which area changed, so one rectangle replaces the list
        // and submission queues nothing. If any condition fails, the general blit record is built.
        if (!pDevExt->cContexts3D && pDst->enmType == QUILWDDM_ALLOC_SHARED_PRIMARY && pDst->bAssigned
            && pDst->bVisible && pSrc->enmType == QUILWDDM_ALLOC_SHADOW && pDst->VidPnSourceId < pDevExt->cSources
            && ringEnabled(pDevExt->aSources[pDst->VidPnSourceId]))
        {
            if (pPresent->DmaBufferPrivateDataSize < sizeof(ShadowToPrimaryCmd))
                return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
            uint32_t const iSource = pDst->VidPnSourceId;
            // Attached already at present time. Submission does it again with the recorded
            // pointer, which is a no-op if nothing has changed in between.
            quilWddmAssignShadow(pDevExt, &pDevExt->aSources[iSource], pSrc, iSource);
            auto *pCmd = static_cast<ShadowToPrimaryCmd *>(pPresent->pDmaBufferPrivateData);
            pCmd->Hdr.enmCmd = kCmdShadowToPrimary;
            fillAllocInfo(&pCmd->Shadow, pSrc, paList[DXGK_PRESENT_SOURCE_INDEX]);
            // The destination rectangle stands in when there are no sub-rectangles; otherwise the
            // first sub-rectangle replaces it and the others widen the result.
            QuilWddmRect u = rectOf(pPresent->DstRect);
            for (uint32_t i = 0; i < pPresent->SubRectCnt; i++)
            {
                QuilWddmRect const r = rectOf(pPresent->pDstSubRects[i]);
                u = i ? QuilWddmRect{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                                     std::max(u.bottom, r.bottom)}
                      : r;
            }
            pCmd->Rect = u;
            pCmd->VidPnSourceId = iSource;
            pCmd->u32Pad = 0;
            advance(&pPresent->pDmaBufferPrivateData, sizeof(ShadowToPrimaryCmd));
            // The 16 bytes are a nominal claim, as the record itself is in the private data.
            advance(&pPresent->pDmaBuffer, 16);
            // For this record and the blit, DxgkDdiPatch goes by the position of the patch entries
            // and not by their offsets, so the source has to come first.
            writePatch(&pPresent->pPatchLocationListOut[0], DXGK_PRESENT_SOURCE_INDEX, 0);
            writePatch(&pPresent->pPatchLocationListOut[1], DXGK_PRESENT_DESTINATION_INDEX, 4);
            pPresent->pPatchLocationListOut += 2;
            return STATUS_SUCCESS;
        }
        // Makes the graphics kernel call again with more room. It also guarantees that placeRects
        // can subtract the header size.
        if (pPresent->DmaBufferPrivateDataSize < kcbBltHdr)
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        auto *pCmd = static_cast<BltCmd *>(pPresent->pDmaBufferPrivateData);
        pCmd->Hdr.enmCmd = kCmdBlt;
        fillAllocInfo(&pCmd->Src, pSrc, paList[DXGK_PRESENT_SOURCE_INDEX]);
        fillAllocInfo(&pCmd->Dst, pDst, paList[DXGK_PRESENT_DESTINATION_INDEX]);
        pCmd->DstRect = rectOf(pPresent->DstRect);
        pCmd->SrcRect = rectOf(pPresent->SrcRect);
        uint32_t cPlaced = 0;
        // A status asking for another pass is still a finished record for the rectangles placed so
        // far. That is why the count, pointers and patch entries are completed before rc is
        // returned.
        NTSTATUS rc = placeRects(pPresent, kcbBltHdr, pCmd->aRects, &cPlaced);
        pCmd->cRects = cPlaced;
        advance(&pPresent->pDmaBufferPrivateData, kcbBltHdr + uint32_t(sizeof(QuilWddmRect)) * cPlaced);
        advance(&pPresent->pDmaBuffer, 16);
        writePatch(&pPresent->pPatchLocationListOut[0], DXGK_PRESENT_SOURCE_INDEX, 0);
        writePatch(&pPresent->pPatchLocationListOut[1], DXGK_PRESENT_DESTINATION_INDEX, 4);
        pPresent->pPatchLocationListOut += 2;
        return rc;
    }
    if (pPresent->Flags & DXGK_PRESENT_FLAG_FLIP)
    {
        QuilWddmAllocation *pSrc = presentAlloc(pDevExt, pPresent, DXGK_PRESENT_SOURCE_INDEX);
        if (!pSrc)
        {
            quilWddmLog(__func__, "failed to get pSrc Allocation info for hDeviceSpecificAllocation(0x%x)",
                        unsigned(uintptr_t(paList[DXGK_PRESENT_SOURCE_INDEX].hDeviceSpecificAllocation)));
            return STATUS_INVALID_HANDLE;
        }
        if (pPresent->DmaBufferPrivateDataSize < sizeof(FlipCmd))
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        auto *pCmd = static_cast<FlipCmd *>(pPresent->pDmaBufferPrivateData);
        pCmd->Hdr = BaseHdr{kCmdFlip, 0};
        fillAllocInfo(&pCmd->Alloc, pSrc, paList[DXGK_PRESENT_SOURCE_INDEX]);
        advance(&pPresent->pDmaBufferPrivateData, sizeof(FlipCmd));
        advance(&pPresent->pDmaBuffer, 16);
        // A flip references one allocation, so it adds a single patch entry, which must be the
        // first.
        writePatch(&pPresent->pPatchLocationListOut[0], DXGK_PRESENT_SOURCE_INDEX, 0);
        pPresent->pPatchLocationListOut += 1;
        return STATUS_SUCCESS;
    }
    if (pPresent->Flags & DXGK_PRESENT_FLAG_COLORFILL)
    {
        QuilWddmAllocation *pDst = presentAlloc(pDevExt, pPresent, DXGK_PRESENT_DESTINATION_INDEX);
        if (!pDst)
        {
            quilWddmLog(__func__, "failed to get pDst Allocation info for hDeviceSpecificAllocation(0x%x)",
                        unsigned(uintptr_t(paList[DXGK_PRESENT_DESTINATION_INDEX].hDeviceSpecificAllocation)));
            return STATUS_INVALID_HANDLE;
        }
        if (pPresent->DmaBufferPrivateDataSize < kcbFillHdr)
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
        auto *pCmd = static_cast<ColorFillCmd *>(pPresent->pDmaBufferPrivateData);
        pCmd->Hdr = BaseHdr{kCmdColorFill, 0};
        fillAllocInfo(&pCmd->Dst, pDst, paList[DXGK_PRESENT_DESTINATION_INDEX]);
        pCmd->Color = pPresent->Color;
        uint32_t cPlaced = 0;
        // Same multipass rule as the blit: each pass emits a complete fill record with the same
        // colour and its own share of the rectangles.
        NTSTATUS rc = placeRects(pPresent, kcbFillHdr, pCmd->aRects, &cPlaced);
        pCmd->cRects = cPlaced;
        advance(&pPresent->pDmaBufferPrivateData, kcbFillHdr + uint32_t(sizeof(QuilWddmRect)) * cPlaced);
        advance(&pPresent->pDmaBuffer, 16);
        // A fill has no source, so the first patch entry stands for the destination.
        writePatch(&pPresent->pPatchLocationListOut[0], DXGK_PRESENT_DESTINATION_INDEX, 0);
        pPresent->pPatchLocationListOut += 1;
        return rc;
    }
    // Nothing is written or advanced for other flags, so the present has no effect, yet it is
    // reported as a success.
    quilWddmLog(__func__, "cmd NOT IMPLEMENTED!! Flags(0x%x)", unsigned(pPresent->Flags));
    return STATUS_SUCCESS;
}

// Runs between building and submission, once the final addresses are known, and writes them into
// the record that DxgkDdiSubmitCommand will read.
NTSTATUS DxgkDdiPatch(HANDLE hAdapter, const DXGKARG_PATCH *pPatch) noexcept
{
    QuilMpDevExt *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    uint32_t const offStart = pPatch->DmaBufferPrivateDataSubmissionStartOffset;
    uint32_t const offEnd = pPatch->DmaBufferPrivateDataSubmissionEndOffset;
    // The order is tested first, because the unsigned difference would wrap to a large value and
    // pass the size test.
    if (offEnd < offStart || offEnd - offStart < sizeof(BaseHdr))
    {
        quilWddmLog(__func__,
                    "DmaBufferPrivateDataSubmissionEndOffset (%d) - DmaBufferPrivateDataSubmissionStartOffset (%d) < "
                    "sizeof (QUILWDDM_DMA_PRIVATEDATA_BASEHDR) (%d)",
                    int(offEnd), int(offStart), int(sizeof(BaseHdr)));
        return STATUS_INVALID_PARAMETER;
    }
    (void)pDevExt;
    uint8_t *pbPriv = static_cast<uint8_t *>(pPatch->pDmaBufferPrivateData) + offStart;
    auto *pHdr = reinterpret_cast<BaseHdr *>(pbPriv);
    uint32_t const iFirst = pPatch->PatchLocationListSubmissionStart;
    uint32_t const cPatches = pPatch->PatchLocationListSubmissionLength;
    // Updates the reference at offRef from one patch entry. A submission with fewer entries, or an
    // allocation without a segment, leaves what was stored when the record was built.
    auto patchRef = [&](uint32_t offRef, uint32_t iPatch) {
        if (iPatch >= iFirst + cPatches)
            return;
        const DXGK_PATCHLOCATIONLIST &pl = pPatch->pPatchLocationList[iPatch];
        const DXGK_ALLOCATIONLIST &e = pPatch->pAllocationList[pl.AllocationIndex];
        auto *pAi = reinterpret_cast<DmaAllocInfo *>(pbPriv + offRef);
        if (UINT const seg = DxgkAllocationListSegmentId(e))
        {
            pAi->SegmentId = seg;
            pAi->offVram = uint64_t(e.PhysicalAddress.QuadPart);
        }
    };
    switch (pHdr->enmCmd)
    {
        case kCmdBlt:
            // The source reference follows the 8-byte header and the destination starts at 32; the
            // entries come in the order DxgkDdiPresent wrote them.
            patchRef(8, iFirst);
            patchRef(32, iFirst + 1);
            break;
        case kCmdShadowToPrimary:
        case kCmdColorFill:
        case kCmdFlip:
            // These three records have their one reference directly behind the header. The second
            // entry of a shadow-to-primary present, the primary, is not needed.
            patchRef(8, iFirst);
            break;
        case kCmdNop:
            break;
        case kCmd3D:
            for (uint32_t i = iFirst; i < iFirst + cPatches; i++)
            {
                const DXGK_PATCHLOCATIONLIST &pl = pPatch->pPatchLocationList[i];
                const DXGK_ALLOCATIONLIST &e = pPatch->pAllocationList[pl.AllocationIndex];
                UINT const seg = DxgkAllocationListSegmentId(e);
                if (!seg)
                    continue;
                // Here the patch offset matters, since one submission can hold many entries;
                // render3D counted it from the start of the record.
                auto *pEntry = reinterpret_cast<Cmd3DEntry *>(pbPriv + pl.PatchOffset);
                pEntry->SegmentId = seg;
                // The allocation's base plus the data offset, the same sum render3D forms when the
                // address is already known.
                pEntry->offVram = uint64_t(e.PhysicalAddress.QuadPart) + pl.AllocationOffset;
            }
            break;
        default:
        {
            // A code not listed above has its addresses written straight into the DMA buffer.
            auto *pbDma = static_cast<uint8_t *>(pPatch->pDmaBuffer) + pPatch->DmaBufferSubmissionStartOffset;
            for (uint32_t i = iFirst; i < iFirst + cPatches; i++)
            {
                const DXGK_PATCHLOCATIONLIST &pl = pPatch->pPatchLocationList[i];
                const DXGK_ALLOCATIONLIST &e = pPatch->pAllocationList[pl.AllocationIndex];
                if (!DxgkAllocationListSegmentId(e))
                    continue;
                uint64_t const u64 = uint64_t(e.PhysicalAddress.QuadPart);
                // Copied bytewise, because a patch offset need not be aligned for a 64-bit store.
                memcpy(pbDma + pl.PatchOffset, &u64, sizeof(u64));
            }
            break;
        }
    }
    return STATUS_SUCCESS;
}

// Carries out one patched record. Its fence is completed at once when no work is left, or later by
// the queued operation or the host command.
NTSTATUS DxgkDdiSubmitCommand(HANDLE hAdapter, const DXGKARG_SUBMITCOMMAND *pSubmit) noexcept
{
    QuilMpDevExt *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    auto *pCtx = static_cast<QuilWddmContext *>(pSubmit->hContext);
    uint32_t const offStart = pSubmit->DmaBufferPrivateDataSubmissionStartOffset;
    uint32_t const offEnd = pSubmit->DmaBufferPrivateDataSubmissionEndOffset;
    if (offEnd < offStart || offEnd - offStart < sizeof(BaseHdr))
    {
        quilWddmLog(__func__,
                    "DmaBufferPrivateDataSubmissionEndOffset (%d) - DmaBufferPrivateDataSubmissionStartOffset (%d) < "
                    "sizeof (QUILWDDM_DMA_PRIVATEDATA_BASEHDR) (%d)",
                    int(offEnd), int(offStart), int(sizeof(BaseHdr)));
        return STATUS_INVALID_PARAMETER;
    }
    uint8_t *pbPriv = static_cast<uint8_t *>(pSubmit->pDmaBufferPrivateData) + offStart;
    uint32_t const uFence = pSubmit->SubmissionFenceId;
    uint32_t const uNode = pCtx->NodeOrdinal;
    // For records whose work is finished, or not needed, by the time this call returns.
    auto completeFence = [&] {
        return quilDdiReportFenceNow(pDevExt, uNode, uFence, DXGK_INTERRUPT_DMA_COMPLETED);
    };
    switch (reinterpret_cast<BaseHdr *>(pbPriv)->enmCmd)
    {
        case kCmdBlt:
        {
            auto *pBlt = reinterpret_cast<BltCmd *>(pbPriv);
            QuilWddmAllocation *pSrc = allocOf(pBlt->Src), *pDst = allocOf(pBlt->Dst);
            uint32_t fFlags = 0;
            bool fQueue = false;
            // The target is shown by a source in use, so the host may have to hear of the change.
            // The flags set here decide who is told; without fQueue nothing is copied.
            if ((pDst->enmType == QUILWDDM_ALLOC_SHARED_PRIMARY || pDst->enmType == QUILWDDM_ALLOC_RESOURCE)
                && pDst->bAssigned && pDst->VidPnSourceId < pDevExt->cSources)
            {
                uint32_t const iSource = pDst->VidPnSourceId;
                QuilWddmSource &src = pDevExt->aSources[iSource];
                if (pSrc->enmType == QUILWDDM_ALLOC_SHADOW)
                {
                    quilWddmAssignShadow(pDevExt, &src, pSrc, iSource);
                    // The patched address is known now, so a moved shadow is published before its
                    // dirty area is reported.
                    quilWddmUpdateLocation(pDevExt, &src, iSource, pBlt->Src.SegmentId, pBlt->Src.offVram);
                    bool fHostUpdate = true;
                    if (ringEnabled(src))
                    {
                        // The ring gets one bounding rectangle for the whole blit, or the source
                        // rectangle when the blit has no sub-rectangles.
                        QuilWddmRect const u = unionOf(pBlt->aRects, pBlt->cRects, pBlt->SrcRect);
                        quilWddmReportDirtyRect(pDevExt, iSource, &u);
                        fHostUpdate = false;
                    }
                    // With a ring and no 3D contexts nothing remains to be queued. Without a ring
                    // the host update is queued, and with 3D contexts the operation is queued in
                    // either case so that they are served too.
                    if (fHostUpdate || pDevExt->cContexts3D)
                    {
                        fQueue = true;
                        fFlags = (fHostUpdate ? QUILWDDM_DMAOP_F_HOST_UPDATE : 0)
                               | (pDevExt->cContexts3D ? QUILWDDM_DMAOP_F_3D_CONTEXTS : 0);
                    }
                }
                else if (pSrc->enmType == QUILWDDM_ALLOC_RESOURCE && (pSrc->fFlags & QUILWDDM_ALLOCFLAG_RENDERTARGET))
                {
                    // A render target drawn to the screen is work for the 3D side alone, so no
                    // host update is asked for.
                    fQueue = true;
                    fFlags = QUILWDDM_DMAOP_F_3D_CONTEXTS;
                }
            }
            else if (pDst->enmType == QUILWDDM_ALLOC_SHADOW && pDst->bAssigned && pDst->VidPnSourceId < pDevExt->cSources
                     && !ringEnabled(pDevExt->aSources[pDst->VidPnSourceId]))
            {
                // A write into a shadow that is on screen, on a source without a ring, must be
                // passed on to the host explicitly.
                fQueue = true;
                fFlags = QUILWDDM_DMAOP_F_HOST_UPDATE;
            }
            if (!fQueue)
                return completeFence();
            QuilWddmDmaOp *pOp;
            queueOp(pDevExt, pCtx, uFence, QUILWDDM_DMAOP_BLT, pBlt->cRects, fFlags, &pOp);
            // queueOp has already reported the fence as faulted, so returning an error here would
            // report the same failure twice.
            if (!pOp)
                return STATUS_SUCCESS;
            pOp->u.Blt.pSrcAlloc = pSrc;
            pOp->u.Blt.pDstAlloc = pDst;
            pOp->u.Blt.SrcRect = pBlt->SrcRect;
            pOp->u.Blt.DstRect = pBlt->DstRect;
            // The sub-rectangles relative to the destination rectangle's origin.
            for (uint32_t i = 0; i < pBlt->cRects; i++)
            {
                // With the destination rectangle starting at x 100, a sub-rectangle from 110 to
                // 150 becomes 10 to 50.
                QuilWddmRect r = pBlt->aRects[i];
                r.left -= pBlt->DstRect.left;
                r.right -= pBlt->DstRect.left;
                r.top -= pBlt->DstRect.top;
                r.bottom -= pBlt->DstRect.top;
                pOp->paRects[i] = r;
            }
            // Only an allocation with no known offset takes the one from the record; an offset set
            // elsewhere is kept. This comes before the submit so that the operation finds it in
            // place.
            if (pSrc->offVram == QUILWDDM_OFFSET_NONE && pBlt->Src.SegmentId)
                pSrc->offVram = pBlt->Src.offVram;
            if (pDst->offVram == QUILWDDM_OFFSET_NONE && pBlt->Dst.SegmentId)
                pDst->offVram = pBlt->Dst.offVram;
            quilWddmDmaOpSubmit(pDevExt, &pOp->Hdr);
            return STATUS_SUCCESS;
        }
        case kCmdShadowToPrimary:
        {
            auto *pCmd = reinterpret_cast<ShadowToPrimaryCmd *>(pbPriv);
            uint32_t const iSource = pCmd->VidPnSourceId;
            // The number of sources may have dropped since the present. Such a record does
            // nothing, but its fence still has to complete.
            if (iSource < pDevExt->cSources)
            {
                QuilWddmSource &src = pDevExt->aSources[iSource];
                quilWddmAssignShadow(pDevExt, &src, allocOf(pCmd->Shadow), iSource);
                quilWddmUpdateLocation(pDevExt, &src, iSource, pCmd->Shadow.SegmentId, pCmd->Shadow.offVram);
                // Checked again because the ring may have gone since the record was built.
                if (ringEnabled(src))
                    quilWddmReportDirtyRect(pDevExt, iSource, &pCmd->Rect);
            }
            return completeFence();
        }
        case kCmdColorFill:
        {
            auto *pCmd = reinterpret_cast<ColorFillCmd *>(pbPriv);
            QuilWddmDmaOp *pOp;
            queueOp(pDevExt, pCtx, uFence, QUILWDDM_DMAOP_COLORFILL, pCmd->cRects, 1, &pOp);
            if (!pOp)
                return STATUS_SUCCESS;
            QuilWddmAllocation *pDst = allocOf(pCmd->Dst);
            // As with a blit, the recorded offset is used just when the allocation has none of its
            // own.
            if (pDst->offVram == QUILWDDM_OFFSET_NONE && pCmd->Dst.SegmentId)
                pDst->offVram = pCmd->Dst.offVram;
            pOp->u.Fill.pDstAlloc = pDst;
            pOp->u.Fill.Color = pCmd->Color;
            // Unlike a blit's, these rectangles stay absolute, as a fill has no destination
            // rectangle to be relative to.
            memcpy(pOp->paRects, pCmd->aRects, sizeof(QuilWddmRect) * pCmd->cRects);
            quilWddmDmaOpSubmit(pDevExt, &pOp->Hdr);
            return STATUS_SUCCESS;
        }
        case kCmdFlip:
        {
            auto *pCmd = reinterpret_cast<FlipCmd *>(pbPriv);
            QuilWddmDmaOp *pOp;
            queueOp(pDevExt, pCtx, uFence, QUILWDDM_DMAOP_FLIP, 0, 2, &pOp);
            if (!pOp)
                return STATUS_SUCCESS;
            // A flip carries no rectangles and leaves the allocation's offset untouched.
            pOp->u.Flip.pAlloc = allocOf(pCmd->Alloc);
            quilWddmDmaOpSubmit(pDevExt, &pOp->Hdr);
            return STATUS_SUCCESS;
        }
        case kCmdNop:
            return completeFence();
        case kCmd3D:
            // On success the fence is completed through the host command and not here.
            return submit3D(pDevExt, pCtx, pbPriv, uFence);
        default:
            return STATUS_SUCCESS;
    }
}

// Nothing is written to the paging buffer: a transfer that is needed is carried out and waited for
// inside this call.
NTSTATUS DxgkDdiBuildPagingBuffer(HANDLE hAdapter, DXGKARG_BUILDPAGINGBUFFER *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    switch (pArgs->Operation)
    {
        case DXGK_OPERATION_TRANSFER:
        {
            auto *pAlloc = static_cast<QuilWddmAllocation *>(pArgs->Transfer.hAllocation);
            // An ordinary allocation, neither shared nor a shadow nor a synch buffer, is not
            // copied, and its transfer counts as done. A transfer without an allocation handle is
            // carried out.
            if (pAlloc && !(pAlloc->fFlags & QUILWDDM_ALLOCFLAG_SHARED) && pAlloc->enmType != QUILWDDM_ALLOC_SHADOW
                && pAlloc->enmType != QUILWDDM_ALLOC_SYNCH_BUFFER)
                return STATUS_SUCCESS;
            return pagingTransfer(pDevExt, pArgs);
        }
        case DXGK_OPERATION_FILL:
        case DXGK_OPERATION_DISCARD_CONTENT:
            // Neither operation touches memory, so an allocation's old content may still be there
            // after a fill.
            return STATUS_SUCCESS;
        default:
            quilWddmLog(__func__, "unsupported op (%d)", int(pArgs->Operation));
            return STATUS_SUCCESS;
    }
}

// Runs the interrupt routine by hand first, so completions that have not yet been picked up are
// counted in the fence returned.
NTSTATUS DxgkDdiQueryCurrentFence(HANDLE hAdapter, DXGKARG_QUERYCURRENTFENCE *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = static_cast<QuilMpDevExt *>(hAdapter);
    BOOLEAN fRet = FALSE;
    // Running it through the graphics kernel's callback keeps it from overlapping a real interrupt
    // that updates the same state.
    pDevExt->DxgkInterface.DxgkCbSynchronizeExecution(
        pDevExt->DxgkInterface.DeviceHandle,
        [](PVOID pv) -> BOOLEAN { return DxgkDdiInterruptRoutine(pv, 0); }, pDevExt, 0, &fRet);
    // The remainder keeps an ordinal beyond the node array inside it, so such a value reads
    // another node's fence.
    pArgs->CurrentFence = pDevExt->aNodes[pArgs->NodeOrdinal % QUILWDDM_NUM_NODES].u32LastCompletedFence;
    return STATUS_SUCCESS;
}
