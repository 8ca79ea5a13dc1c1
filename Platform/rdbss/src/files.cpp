// Files on connections: file control blocks shared by the opens of one path, server opens and
// file object extensions, and the requests on them handed to the mini-redirector: reads and
// writes as low I/O (completed by the mini-redirector when it answers later), information,
// directory and volume queries with the caller's buffer and the remaining length, locks, flush,
// clean-up and close.
#include "rx-internal.h"

#include <nt/fileinfo.h>
#include <nt/mm.h>

#include <algorithm>

namespace {

using rdbss::Device;
using rdbss::Fcb;
using rdbss::Fobx;
using rdbss::SrvOpen;

/** Drops a server open's hold on its control block; the last one takes the block away. */
void rxReleaseFcb(Fcb *pFcb)
{
    Device *pDev = rdbss::DeviceOf(pFcb->pRxDev);
    {
        std::lock_guard<std::mutex> lock(pDev->fcbLock);
        if (--pFcb->cRefs)
            return;
        pDev->fcbs.remove(pFcb);
    }
    PMINIRDR_DISPATCH pDispatch = pFcb->pRxDev->Dispatch;
    if (pDispatch->MRxDeallocateForFcb)
        pDispatch->MRxDeallocateForFcb(&pFcb->mrx);
    __atomic_sub_fetch(&pFcb->pRxDev->NumberOfActiveFcbs, 1, __ATOMIC_ACQ_REL);
    delete pFcb;
}

void rxSetContextOf(PRX_CONTEXT pCtx, Fobx *pFobx)
{
    pCtx->pFobx = &pFobx->mrx;
    pCtx->pRelevantSrvOpen = &pFobx->pSrvOpen->mrx;
    pCtx->pFcb = &pFobx->pSrvOpen->pFcb->mrx;
}

/** The information requests: class, buffer and remaining length in, the bytes answered out. */
NTSTATUS rxInformation(PRX_CONTEXT pCtx, PMRX_CALLDOWN pfn, ULONG uClass, ULONG cb)
{
    pCtx->Info.FsInformationClass = uClass;
    pCtx->Info.Buffer = pCtx->CurrentIrp->AssociatedIrp.SystemBuffer;
    pCtx->Info.Length = LONG(cb);
    if (!pfn)
        return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS rc = pfn(pCtx);
    if (NT_SUCCESS(rc) || rc == STATUS_BUFFER_OVERFLOW)
        pCtx->InformationToReturn = cb - ULONG(std::max<LONG>(pCtx->Info.Length, 0));
    return rc;
}

NTSTATUS rxReadWrite(PRX_CONTEXT pCtx, Fcb *pFcb, bool fWrite)
{
    PIO_STACK_LOCATION s = pCtx->CurrentIrpSp;
    PMINIRDR_DISPATCH pDispatch = pCtx->RxDeviceObject->Dispatch;
    auto &rw = pCtx->LowIoContext.ParamsFor.ReadWrite;
    pCtx->LowIoContext.Operation = fWrite ? LOWIO_OP_WRITE : LOWIO_OP_READ;
    rw.Buffer = pCtx->CurrentIrp->MdlAddress;
    rw.ByteOffset = s->Parameters.Read.ByteOffset.QuadPart;
    rw.ByteCount = s->Parameters.Read.Length;
    rw.Key = s->Parameters.Read.Key;
    LONGLONG const offEnd = rw.ByteOffset + rw.ByteCount;
    if (fWrite && offEnd > pFcb->mrx.Header.FileSize.QuadPart && pDispatch->MRxExtendForNonCache)
    {
        // Uncached writes past the end: the mini-redirector says how far the allocation grows.
        LARGE_INTEGER newSize, newAlloc;
        newSize.QuadPart = offEnd;
        newAlloc = pFcb->mrx.Header.AllocationSize;
        pDispatch->MRxExtendForNonCache(pCtx, &newSize, &newAlloc);
        pFcb->mrx.Header.AllocationSize = newAlloc;
    }
    PMRX_CALLDOWN pfn = pDispatch->MRxLowIOSubmit[pCtx->LowIoContext.Operation];
    if (!pfn)
        return STATUS_INVALID_DEVICE_REQUEST;
    IoMarkIrpPending(pCtx->CurrentIrp);
    NTSTATUS rc = pfn(pCtx);
    if (rc == STATUS_PENDING)
        return rc;     // RxLowIoCompletion completes the request
    pCtx->StoredStatus = rc;
    RxLowIoCompletion(pCtx);
    return STATUS_PENDING;
}

NTSTATUS rxLock(PRX_CONTEXT pCtx)
{
    PIO_STACK_LOCATION s = pCtx->CurrentIrpSp;
    auto &locks = pCtx->LowIoContext.ParamsFor.Locks;
    switch (s->MinorFunction)
    {
        case IRP_MN_LOCK:
            pCtx->LowIoContext.Operation = (s->Flags & SL_EXCLUSIVE_LOCK) ? LOWIO_OP_EXCLUSIVELOCK : LOWIO_OP_SHAREDLOCK;
            break;
        case IRP_MN_UNLOCK_SINGLE: pCtx->LowIoContext.Operation = LOWIO_OP_UNLOCK; break;
        default: pCtx->LowIoContext.Operation = LOWIO_OP_UNLOCK_MULTIPLE; break;
    }
    locks.ByteOffset = s->Parameters.LockControl.ByteOffset.QuadPart;
    locks.Length = s->Parameters.LockControl.Length ? s->Parameters.LockControl.Length->QuadPart : 0;
    locks.Key = s->Parameters.LockControl.Key;
    locks.Flags = ((s->Flags & SL_FAIL_IMMEDIATELY) ? LOWIO_LOCKSFLAG_FAIL_IMMEDIATELY : 0)
                | ((s->Flags & SL_EXCLUSIVE_LOCK) ? LOWIO_LOCKSFLAG_EXCLUSIVELOCK : 0);
    PMRX_CALLDOWN pfn = pCtx->RxDeviceObject->Dispatch->MRxLowIOSubmit[pCtx->LowIoContext.Operation];
    if (!pfn)
        return STATUS_INVALID_DEVICE_REQUEST;
    IoMarkIrpPending(pCtx->CurrentIrp);
    NTSTATUS rc = pfn(pCtx);
    if (rc == STATUS_PENDING)
        return rc;
    pCtx->StoredStatus = rc;
    RxLowIoCompletion(pCtx);
    return STATUS_PENDING;
}

NTSTATUS rxCleanup(PRX_CONTEXT pCtx, Fcb *pFcb)
{
    __atomic_sub_fetch(&pFcb->mrx.OpenCount, 1, __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&pFcb->mrx.UncleanCount, 1, __ATOMIC_ACQ_REL);
    PMRX_CALLDOWN pfn = pCtx->RxDeviceObject->Dispatch->MRxCleanupFobx;
    return pfn ? pfn(pCtx) : STATUS_SUCCESS;
}

NTSTATUS rxClose(PRX_CONTEXT pCtx, Fobx *pFobx)
{
    PMINIRDR_DISPATCH pDispatch = pCtx->RxDeviceObject->Dispatch;
    if (pDispatch->MRxCloseSrvOpen)
        pDispatch->MRxCloseSrvOpen(pCtx);
    if (pDispatch->MRxDeallocateForFobx)
        pDispatch->MRxDeallocateForFobx(&pFobx->mrx);
    SrvOpen *pSrvOpen = pFobx->pSrvOpen;
    V_NET_ROOT *pVNetRoot = pSrvOpen->pVNetRoot;
    Fcb *pFcb = pSrvOpen->pFcb;
    PFILE_OBJECT pFile = pCtx->CurrentIrpSp->FileObject;
    pFile->FsContext = pFile->FsContext2 = nullptr;
    delete pFobx;
    delete pSrvOpen;
    rxReleaseFcb(pFcb);
    rdbss::DereferenceVNetRoot(pVNetRoot);
    return STATUS_SUCCESS;
}

} // namespace

namespace rdbss {

bool IsFileObjectOfFile(PFILE_OBJECT pFile)
{
    if (!pFile || !pFile->FsContext2)
        return false;
    return static_cast<const MRX_FOBX *>(pFile->FsContext2)->NodeTypeCode == RDBSS_NTC_FOBX;
}

NTSTATUS OpenFile(PRX_CONTEXT pCtx, V_NET_ROOT *pVNetRoot, std::u16string rest, PFILE_OBJECT pFile)
{
    PRDBSS_DEVICE_OBJECT pRxDev = pCtx->RxDeviceObject;
    Device *pDev = DeviceOf(pRxDev);
    if (!rest.empty() && rest.back() == u'\\')
    {
        rest.pop_back();
        pCtx->Create.Flags |= RX_CONTEXT_CREATE_FLAG_STRIPPED_TRAILING_BACKSLASH;
    }
    NET_ROOT *pNetRoot = pVNetRoot->pNetRoot;
    Fcb *pFcb = nullptr;
    {
        std::lock_guard<std::mutex> lock(pDev->fcbLock);
        for (Fcb *p : pDev->fcbs)
            if (p->pNetRoot == pNetRoot && SameName(p->name, rest))
                pFcb = p;
        if (!pFcb)
        {
            pFcb = new Fcb();
            pFcb->name = rest;
            SetCounted(&pFcb->us, pFcb->name);
            pFcb->pNetRoot = pNetRoot;
            pFcb->pRxDev = pRxDev;
            pFcb->mrx.NodeTypeCode = RDBSS_NTC_STORAGE_TYPE_UNKNOWN;
            pFcb->mrx.NodeByteSize = sizeof(MRX_FCB);
            pFcb->mrx.pNetRoot = &pNetRoot->mrx;
            pFcb->mrx.pAlreadyPrefixedName = &pFcb->us;
            if (pCtx->Create.NtCreateParameters.FileAttributes & FILE_ATTRIBUTE_TEMPORARY)
                pFcb->mrx.FcbState |= FCB_STATE_TEMPORARY;
            pDev->fcbs.push_back(pFcb);
            __atomic_add_fetch(&pRxDev->NumberOfActiveFcbs, 1, __ATOMIC_ACQ_REL);
        }
        pFcb->cRefs++;
    }
    auto *pSrvOpen = new SrvOpen();
    pSrvOpen->pFcb = pFcb;
    pSrvOpen->pVNetRoot = pVNetRoot;
    pSrvOpen->mrx.NodeTypeCode = RDBSS_NTC_SRVOPEN;
    pSrvOpen->mrx.NodeByteSize = sizeof(MRX_SRV_OPEN);
    pSrvOpen->mrx.pFcb = &pFcb->mrx;
    pSrvOpen->mrx.pVNetRoot = &pVNetRoot->mrx;
    pSrvOpen->mrx.pAlreadyPrefixedName = &pFcb->us;
    pCtx->pFcb = &pFcb->mrx;
    pCtx->pRelevantSrvOpen = &pSrvOpen->mrx;
    pCtx->pFobx = nullptr;
    pCtx->Create.pNetRoot = &pNetRoot->mrx;
    pCtx->Create.pVNetRoot = &pVNetRoot->mrx;
    pCtx->Create.pSrvCall = pNetRoot->mrx.pSrvCall;

    PMRX_CALLDOWN pfnCreate = pRxDev->Dispatch->MRxCreate;
    NTSTATUS rc = pfnCreate ? pfnCreate(pCtx) : STATUS_NOT_IMPLEMENTED;
    pFcb->mrx.pExclusiveOwner = nullptr;      // the library releases what the create acquired
    auto *pFobx = reinterpret_cast<Fobx *>(pCtx->pFobx);
    if (!NT_SUCCESS(rc) || !pFobx)
    {
        delete pFobx;
        pCtx->pFobx = nullptr;
        delete pSrvOpen;
        rxReleaseFcb(pFcb);
        return NT_SUCCESS(rc) ? STATUS_INTERNAL_ERROR : rc;
    }
    pFobx->mrx.AssociatedFileObject = pFile;
    __atomic_add_fetch(&pFcb->mrx.OpenCount, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pFcb->mrx.UncleanCount, 1, __ATOMIC_ACQ_REL);
    if (pCtx->Create.NtCreateParameters.CreateOptions & FILE_DELETE_ON_CLOSE)
        pFcb->mrx.FcbState |= FCB_STATE_DELETE_ON_CLOSE;
    pFile->FsContext = &pFcb->mrx;
    pFile->FsContext2 = &pFobx->mrx;
    pCtx->InformationToReturn = pCtx->Create.ReturnedCreateInformation;
    return STATUS_SUCCESS;
}

NTSTATUS FileRequest(PRX_CONTEXT pCtx)
{
    PIO_STACK_LOCATION s = pCtx->CurrentIrpSp;
    auto *pFobx = static_cast<Fobx *>(static_cast<void *>(s->FileObject->FsContext2));
    Fcb *pFcb = pFobx->pSrvOpen->pFcb;
    rxSetContextOf(pCtx, pFobx);
    PMINIRDR_DISPATCH pDispatch = pCtx->RxDeviceObject->Dispatch;
    switch (pCtx->MajorFunction)
    {
        case IRP_MJ_READ: return rxReadWrite(pCtx, pFcb, false);
        case IRP_MJ_WRITE: return rxReadWrite(pCtx, pFcb, true);
        case IRP_MJ_QUERY_INFORMATION:
            return rxInformation(pCtx, pDispatch->MRxQueryFileInfo, s->Parameters.QueryFile.FileInformationClass,
                                 s->Parameters.QueryFile.Length);
        case IRP_MJ_SET_INFORMATION:
        {
            ULONG const uClass = s->Parameters.SetFile.FileInformationClass;
            NTSTATUS rc = rxInformation(pCtx, pDispatch->MRxSetFileInfo, uClass, s->Parameters.SetFile.Length);
            pCtx->InformationToReturn = 0;
            void const *pv = pCtx->CurrentIrp->AssociatedIrp.SystemBuffer;
            if (NT_SUCCESS(rc) && pv && uClass == FileDispositionInformation
                && static_cast<const FILE_DISPOSITION_INFORMATION *>(pv)->DeleteFile)
                pFcb->mrx.FcbState |= FCB_STATE_DELETE_ON_CLOSE;
            if (NT_SUCCESS(rc) && pv && uClass == FileEndOfFileInformation)
                pFcb->mrx.Header.FileSize = pFcb->mrx.Header.ValidDataLength
                    = static_cast<const FILE_END_OF_FILE_INFORMATION *>(pv)->EndOfFile;
            return rc;
        }
        case IRP_MJ_QUERY_VOLUME_INFORMATION:
            return rxInformation(pCtx, pDispatch->MRxQueryVolumeInfo, s->Parameters.QueryVolume.FileInformationClass,
                                 s->Parameters.QueryVolume.Length);
        case IRP_MJ_DIRECTORY_CONTROL:
        {
            if (s->MinorFunction != IRP_MN_QUERY_DIRECTORY)
                return STATUS_INVALID_DEVICE_REQUEST;
            // The first query of a handle fixes its template.
            pCtx->QueryDirectory.InitialQuery = !pFobx->fQueried;
            if (!pFobx->fQueried)
            {
                PUNICODE_STRING pName = s->Parameters.QueryDirectory.FileName;
                if (pName && pName->Buffer)
                    pFobx->queryTemplate.assign(pName->Buffer, pName->Length / sizeof(char16_t));
                SetCounted(&pFobx->mrx.UnicodeQueryTemplate, pFobx->queryTemplate);
                pFobx->fQueried = true;
            }
            pCtx->QueryDirectory.FileIndex = s->Parameters.QueryDirectory.FileIndex;
            pCtx->QueryDirectory.RestartScan = (s->Flags & SL_RESTART_SCAN) != 0;
            pCtx->QueryDirectory.ReturnSingleEntry = (s->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
            pCtx->QueryDirectory.IndexSpecified = (s->Flags & SL_INDEX_SPECIFIED) != 0;
            return rxInformation(pCtx, pDispatch->MRxQueryDirectory, s->Parameters.QueryDirectory.FileInformationClass,
                                 s->Parameters.QueryDirectory.Length);
        }
        case IRP_MJ_LOCK_CONTROL: return rxLock(pCtx);
        case IRP_MJ_FLUSH_BUFFERS: return pDispatch->MRxFlush ? pDispatch->MRxFlush(pCtx) : STATUS_SUCCESS;
        case IRP_MJ_CLEANUP: return rxCleanup(pCtx, pFcb);
        case IRP_MJ_CLOSE: return rxClose(pCtx, pFobx);
        default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

} // namespace rdbss

extern "C" {

PMRX_FOBX RxCreateNetFobx(PRX_CONTEXT RxContext, PMRX_SRV_OPEN MrxSrvOpen) noexcept
{
    auto *pFobx = new (std::nothrow) Fobx();
    if (!pFobx)
        return nullptr;
    PMINIRDR_DISPATCH pDispatch = RxContext->RxDeviceObject->Dispatch;
    pFobx->mrx.NodeTypeCode = RDBSS_NTC_FOBX;
    pFobx->mrx.NodeByteSize = sizeof(MRX_FOBX);
    pFobx->mrx.pSrvOpen = MrxSrvOpen;
    pFobx->pSrvOpen = reinterpret_cast<SrvOpen *>(MrxSrvOpen);
    if ((pDispatch->MRxFlags & RDBSS_MANAGE_FOBX_EXTENSION) && pDispatch->MRxFobxSize)
    {
        pFobx->ext.assign(pDispatch->MRxFobxSize, 0);
        pFobx->mrx.Context = pFobx->ext.data();
    }
    RxContext->pFobx = &pFobx->mrx;
    return &pFobx->mrx;
}

void RxFinishFcbInitialization(PMRX_FCB MrxFcb, RX_FILE_TYPE FileType, FCB_INIT_PACKET *InitPacket) noexcept
{
    MrxFcb->NodeTypeCode = FileType;
    if (!InitPacket)
        return;
    MrxFcb->Attributes = *InitPacket->pAttributes;
    MrxFcb->NumberOfLinks = *InitPacket->pNumLinks;
    MrxFcb->CreationTime = *InitPacket->pCreationTime;
    MrxFcb->LastAccessTime = *InitPacket->pLastAccessTime;
    MrxFcb->LastWriteTime = *InitPacket->pLastWriteTime;
    MrxFcb->LastChangeTime = *InitPacket->pLastChangeTime;
    MrxFcb->Header.AllocationSize = *InitPacket->pAllocationSize;
    MrxFcb->Header.FileSize = *InitPacket->pFileSize;
    MrxFcb->Header.ValidDataLength = *InitPacket->pValidDataLength;
}

NTSTATUS RxLowIoCompletion(PRX_CONTEXT RxContext) noexcept
{
    NTSTATUS const rc = RxContext->StoredStatus;
    if (NT_SUCCESS(rc) && RxContext->LowIoContext.Operation == LOWIO_OP_WRITE && RxContext->pFcb)
    {
        // The file grows by what was written past its end.
        LONGLONG const offEnd = RxContext->LowIoContext.ParamsFor.ReadWrite.ByteOffset
                              + LONGLONG(RxContext->InformationToReturn);
        FCB_HEADER &hdr = RxContext->pFcb->Header;
        if (offEnd > hdr.FileSize.QuadPart)
            hdr.FileSize.QuadPart = hdr.ValidDataLength.QuadPart = offEnd;
        if (offEnd > hdr.AllocationSize.QuadPart)
            hdr.AllocationSize.QuadPart = offEnd;
    }
    PIRP pIrp = RxContext->CurrentIrp;
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = NT_SUCCESS(rc) ? RxContext->InformationToReturn : 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    RxDereferenceAndDeleteRxContext(RxContext);
    return rc;
}

PVOID RxLowIoGetBufferAddress(PRX_CONTEXT RxContext) noexcept
{
    PMDL pMdl = RxContext->LowIoContext.ParamsFor.ReadWrite.Buffer;
    return pMdl ? MmGetSystemAddressForMdlSafe(pMdl, NormalPagePriority) : nullptr;
}

// On 32-bit builds the header's 64-bit size is only 4-byte aligned; the load then goes through
// the atomic library's call, which is still one atomic read, just not an inline one.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Watomic-alignment"
#endif
void RxGetFileSizeWithLock(PMRX_FCB Fcb, PLONGLONG FileSize) noexcept
{
    *FileSize = __atomic_load_n(&Fcb->Header.FileSize.QuadPart, __ATOMIC_ACQUIRE);
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

NTSTATUS RxAcquireExclusiveFcbResourceInMRx(PMRX_FCB Fcb) noexcept
{
    Fcb->pExclusiveOwner = KeGetCurrentThread();
    return STATUS_SUCCESS;
}

BOOLEAN RxIsFcbAcquiredExclusive(PMRX_FCB Fcb) noexcept
{
    return Fcb->pExclusiveOwner == KeGetCurrentThread();
}

} // extern "C"
