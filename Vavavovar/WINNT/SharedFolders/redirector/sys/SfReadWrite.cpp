// Reads and writes as low I/O on a worker thread of the library, byte-range locks, flush, and
// the size callbacks.
#include "SfConvert.h"
#include "SfFobx.h"

#include <rt/err.h>

#include <nt/mm.h>
#include <nt/status.h>

namespace {

#if UINTPTR_MAX == UINT32_MAX
/** The guest driver serves this build's calls in its 32-bit call form, which takes values and
 *  linear buffers only: the data goes as a plain buffer there. */
constexpr bool kfSfLockedKinds = false;
#else
// Enables the physical-address write in sfTransfer and is passed on with its buffered reads and
// writes.
constexpr bool kfSfLockedKinds = true;
#endif

/** The physical address of an MDL's data when its pages follow each other, else 0. */
uint64_t sfContiguousPhys(PMDL pMdl) noexcept
{
    PPFN_NUMBER paPfns = MmGetMdlPfnArray(pMdl);
    ULONG const cPages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(pMdl), MmGetMdlByteCount(pMdl));
    // One gap makes the whole buffer unfit. With 4 KiB pages, frames 0x100 and 0x101 with byte
    // offset 0x200 give 0x100200; frames 0x100 and 0x102 give 0. A single page needs no
    // comparison.
    for (ULONG i = 1; i < cPages; i++)
        if (paPfns[i] != paPfns[0] + i)
            return 0;
    return (uint64_t(paPfns[0]) << PAGE_SHIFT) + MmGetMdlByteOffset(pMdl);
}

NTSTATUS sfTransfer(PRX_CONTEXT pCtx) noexcept
{
    bool const fWrite = pCtx->LowIoContext.Operation == LOWIO_OP_WRITE;
    auto const &rw = pCtx->LowIoContext.ParamsFor.ReadWrite;
    PMRX_FCB pFcb = pCtx->pFcb;
    uint64_t const off = uint64_t(rw.ByteOffset);
    uint32_t cb = rw.ByteCount;
    LONGLONG cbFile = 0;
    RxGetFileSizeWithLock(pFcb, &cbFile);
    // Without read caching a read is cut at the file's end: 4096 bytes at offset 8192 of a
    // 10000-byte file become 1808, and one starting at or behind the end fails before the host is
    // asked. Writes are not cut.
    if (!fWrite && !(pFcb->FcbState & FCB_STATE_READCACHING_ENABLED))
    {
        if (rw.ByteOffset >= cbFile)
            return STATUS_END_OF_FILE;
        if (LONGLONG(cb) > cbFile - rw.ByteOffset)
            cb = uint32_t(cbFile - rw.ByteOffset);
    }
    if (!rw.Buffer || !rw.ByteCount)
        return STATUS_INVALID_PARAMETER;
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    SfClient *pClient = SfClientOfDevice();
    SfRoot const root = SfRootOf(pCtx);
    int vrc;
    // Zero covers a read, a scattered buffer and the 32-bit build alike; all three take the
    // buffer-address path below.
    uint64_t const uPhys = kfSfLockedKinds && fWrite ? sfContiguousPhys(rw.Buffer) : 0;
    if (uPhys)
        vrc = QuglR0SfWritePhysCont(pClient, root, pExt->hFile, off, &cb, uPhys);
    else
    {
        void *pv = RxLowIoGetBufferAddress(pCtx);
        vrc = fWrite ? QuglR0SfWrite(pClient, root, pExt->hFile, off, &cb, pv, kfSfLockedKinds)
                     : QuglR0SfRead(pClient, root, pExt->hFile, off, &cb, pv, kfSfLockedKinds);
    }
    // cb went to the host call by address, so it now holds what that call left there; a failure
    // reports zero bytes.
    pCtx->InformationToReturn = RT_SUCCESS(vrc) ? cb : 0;
    return SfStatusToNt(vrc);
}

void sfTransferWorker(PVOID pv)
{
    auto *pCtx = static_cast<PRX_CONTEXT>(pv);
    // The status has to be stored before the completion call ends the request.
    pCtx->StoredStatus = sfTransfer(pCtx);
    RxLowIoCompletion(pCtx);
}

NTSTATUS sfSubmitTransfer(PRX_CONTEXT pCtx) noexcept
{
    NTSTATUS rc = RxDispatchToWorkerThread(g_pSfRxDevice, DelayedWorkQueue, sfTransferWorker, pCtx);
    // After a failed dispatch the worker never runs and completes nothing, so the error is
    // returned directly instead of STATUS_PENDING.
    return NT_SUCCESS(rc) ? STATUS_PENDING : rc;
}

} // namespace

NTSTATUS SfRead(PRX_CONTEXT pCtx) noexcept
{
    return sfSubmitTransfer(pCtx);
}

// Takes the same path as SfRead: sfTransfer tells the direction from LowIoContext.Operation.
NTSTATUS SfWrite(PRX_CONTEXT pCtx) noexcept
{
    return sfSubmitTransfer(pCtx);
}

NTSTATUS SfLocks(PRX_CONTEXT pCtx) noexcept
{
    uint32_t fLock;
    switch (pCtx->LowIoContext.Operation)
    {
        case LOWIO_OP_SHAREDLOCK: fLock = SF_LOCK_SHARED; break;
        case LOWIO_OP_EXCLUSIVELOCK: fLock = SF_LOCK_EXCLUSIVE; break;
        case LOWIO_OP_UNLOCK: fLock = SF_LOCK_CANCEL; break;
        default: return STATUS_NOT_IMPLEMENTED;       // unlock multiple
    }
    auto const &locks = pCtx->LowIoContext.ParamsFor.Locks;
    if (!(locks.Flags & LOWIO_LOCKSFLAG_FAIL_IMMEDIATELY))
        fLock |= SF_LOCK_WAIT;
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    return SfStatusToNt(QuglR0SfLock(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile, uint64_t(locks.ByteOffset),
                                     uint64_t(locks.Length), fLock));
}

NTSTATUS SfFlush(PRX_CONTEXT pCtx) noexcept
{
    SfFobxExtension *pExt = SfFobxExtOf(pCtx->pFobx);
    if (!pExt)
        return STATUS_INVALID_PARAMETER;
    return SfStatusToNt(QuglR0SfFlush(SfClientOfDevice(), SfRootOf(pCtx), pExt->hFile));
}

// Tells the host nothing; it only confirms that the open has its extension.
NTSTATUS SfTruncate(PRX_CONTEXT pCtx) noexcept
{
    return SfFobxExtOf(pCtx->pFobx) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Reports an allocation equal to the new file size without a host call.
ULONG SfExtendFile(PRX_CONTEXT, PLARGE_INTEGER pcbNewFileSize, PLARGE_INTEGER pcbNewAllocationSize) noexcept
{
    *pcbNewAllocationSize = *pcbNewFileSize;
    return STATUS_SUCCESS;
}
