// The dispatch of requests on a mini-redirector's device: opens of the device itself and of
// connections ("\;X:\server\share" or "\server\share" with the tree-connection option), the
// device's control requests handed to the mini-redirector, clean-up and close.
#include "rx-internal.h"

#include <nt/ob.h>

namespace {

using rdbss::Device;

constexpr ULONG kfRxCreateTreeConnection = 0x80;
constexpr ULONG kfRxSynchronousIo = 0x10 | 0x20;
constexpr ULONG kfRxFileObjectSynchronous = 0x2;

bool rxIsNode(PVOID pv, NODE_TYPE_CODE uType)
{
    return pv && *static_cast<const NODE_TYPE_CODE *>(pv) == uType;
}

NTSTATUS rxCommonCreate(PRX_CONTEXT pCtx)
{
    pCtx->Create.Flags = 0;
    PIO_STACK_LOCATION s = pCtx->CurrentIrpSp;
    PFILE_OBJECT pFile = s->FileObject;
    ULONG const fOptions = s->Parameters.Create.Options;
    NT_CREATE_PARAMETERS &p = pCtx->Create.NtCreateParameters;
    p.SecurityContext = static_cast<PIO_SECURITY_CONTEXT>(s->Parameters.Create.SecurityContext);
    p.DesiredAccess = p.SecurityContext ? p.SecurityContext->DesiredAccess : 0;
    p.AllocationSize = pCtx->CurrentIrp->Overlay.AllocationSize;
    p.FileAttributes = s->Parameters.Create.FileAttributes;
    p.ShareAccess = s->Parameters.Create.ShareAccess;
    p.Disposition = fOptions >> 24;
    p.CreateOptions = fOptions & 0xFFFFFF;
    pCtx->Create.EaLength = s->Parameters.Create.EaLength;
    pCtx->Create.EaBuffer = pCtx->Create.EaLength ? pCtx->CurrentIrp->AssociatedIrp.SystemBuffer : nullptr;
    if (p.CreateOptions & kfRxSynchronousIo)
        pFile->Flags |= kfRxFileObjectSynchronous;

    std::u16string name(pFile->FileName.Buffer ? pFile->FileName.Buffer : u"",
                        pFile->FileName.Length / sizeof(char16_t));
    if (name.empty())
    {
        // The device itself: its control requests go to the mini-redirector.
        pFile->FsContext = &rdbss::g_DeviceFcb;
        pFile->FsContext2 = nullptr;
        return STATUS_SUCCESS;
    }
    // "\;X:" names the connection a drive letter stands for; the UNC path follows.
    std::u16string prefix;
    if (name.rfind(u"\\;", 0) == 0)
    {
        size_t const cwcPrefix = name.find(u'\\', 2);
        if (cwcPrefix == std::u16string::npos)
            return STATUS_OBJECT_NAME_INVALID;
        prefix = name.substr(0, cwcPrefix);
        name = name.substr(cwcPrefix);
    }
    V_NET_ROOT *pVNetRoot = nullptr;
    std::u16string rest;
    NTSTATUS rc = rdbss::Connect(pCtx, prefix, name, &pVNetRoot, &rest);
    if (!NT_SUCCESS(rc))
    {
        if (pVNetRoot)
            rdbss::DereferenceVNetRoot(pVNetRoot);
        return rc;
    }
    if (p.CreateOptions & kfRxCreateTreeConnection)
    {
        pFile->FsContext = pVNetRoot;
        pFile->FsContext2 = pVNetRoot;
        pCtx->InformationToReturn = 1;      // opened
        return STATUS_SUCCESS;
    }
    // A file on the connection: the open keeps the connection referenced until its close.
    rc = rdbss::OpenFile(pCtx, pVNetRoot, rest, pFile);
    if (!NT_SUCCESS(rc))
        rdbss::DereferenceVNetRoot(pVNetRoot);
    return rc;
}

NTSTATUS rxCommonDeviceControl(PRX_CONTEXT pCtx)
{
    PIO_STACK_LOCATION s = pCtx->CurrentIrpSp;
    PFILE_OBJECT pFile = s->FileObject;
    if (!pFile || !rxIsNode(pFile->FsContext, RDBSS_NTC_DEVICE_FCB))
        return STATUS_INVALID_DEVICE_REQUEST;
    PMINIRDR_DISPATCH pDispatch = pCtx->RxDeviceObject->Dispatch;
    if (!pDispatch->MRxDevFcbXXXControlFile)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto &fsctl = pCtx->LowIoContext.ParamsFor.FsCtl;
    pCtx->LowIoContext.Operation = pCtx->MajorFunction == IRP_MJ_DEVICE_CONTROL ? LOWIO_OP_IOCTL : LOWIO_OP_FSCTL;
    fsctl.FsControlCode = s->Parameters.DeviceIoControl.IoControlCode;
    fsctl.InputBufferLength = s->Parameters.DeviceIoControl.InputBufferLength;
    fsctl.OutputBufferLength = s->Parameters.DeviceIoControl.OutputBufferLength;
    fsctl.MinorFunction = s->MinorFunction;
    if (METHOD_FROM_CTL_CODE(fsctl.FsControlCode) == METHOD_NEITHER)
    {
        fsctl.pInputBuffer = s->Parameters.DeviceIoControl.Type3InputBuffer;
        fsctl.pOutputBuffer = pCtx->CurrentIrp->UserBuffer;
    }
    else
    {
        fsctl.pInputBuffer = pCtx->CurrentIrp->AssociatedIrp.SystemBuffer;
        fsctl.pOutputBuffer = pCtx->CurrentIrp->AssociatedIrp.SystemBuffer;
    }
    return pDispatch->MRxDevFcbXXXControlFile(pCtx);
}

NTSTATUS rxCommonClose(PRX_CONTEXT pCtx)
{
    PFILE_OBJECT pFile = pCtx->CurrentIrpSp->FileObject;
    if (pFile && rxIsNode(pFile->FsContext2, RDBSS_NTC_V_NETROOT))
    {
        rdbss::DereferenceVNetRoot(static_cast<V_NET_ROOT *>(pFile->FsContext2));
        pFile->FsContext = pFile->FsContext2 = nullptr;
    }
    return STATUS_SUCCESS;
}

} // namespace

extern "C" NTSTATUS RxFsdDispatch(PRDBSS_DEVICE_OBJECT RxDeviceObject, PIRP Irp) noexcept
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(Irp);
    PFILE_OBJECT pFile = s->FileObject;
    // A request may block when its file is synchronous or it comes from the kernel.
    bool const fWait = s->MajorFunction == IRP_MJ_CREATE || Irp->RequestorMode == KernelMode
                    || (pFile && (pFile->Flags & kfRxFileObjectSynchronous));
    PRX_CONTEXT pCtx = RxCreateRxContext(Irp, RxDeviceObject, fWait ? RX_CONTEXT_FLAG_WAIT : 0);
    if (!pCtx)
    {
        Irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        Irp->IoStatus.Information = 0;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS (*pfnCommon)(PRX_CONTEXT) = nullptr;
    if (s->MajorFunction == IRP_MJ_CREATE)
        pfnCommon = rxCommonCreate;
    else if (rdbss::IsFileObjectOfFile(pFile))
        pfnCommon = rdbss::FileRequest;
    else
        switch (s->MajorFunction)
        {
            case IRP_MJ_DEVICE_CONTROL:
            case IRP_MJ_FILE_SYSTEM_CONTROL: pfnCommon = rxCommonDeviceControl; break;
            case IRP_MJ_CLEANUP: pfnCommon = [](PRX_CONTEXT) { return STATUS_SUCCESS; }; break;
            case IRP_MJ_CLOSE: pfnCommon = rxCommonClose; break;
            default: break;
        }
    // The dispatcher's own reference: a request completed elsewhere (low I/O answered by the
    // mini-redirector, a posted request) drops the context's other one.
    __atomic_add_fetch(&pCtx->ReferenceCount, 1, __ATOMIC_ACQ_REL);
    NTSTATUS rc = pfnCommon ? pfnCommon(pCtx) : STATUS_INVALID_DEVICE_REQUEST;
    if (rc == STATUS_PENDING || rc == STATUS_MORE_PROCESSING_REQUIRED)
    {
        if (pCtx->PostRequest)
        {
            rdbss::PostRequest(pCtx, pfnCommon);
            RxDereferenceAndDeleteRxContext(pCtx);
            return STATUS_PENDING;
        }
        if (rc == STATUS_PENDING)
        {
            RxDereferenceAndDeleteRxContext(pCtx);
            return rc;     // low I/O: completed with its context when the mini-redirector answers
        }
    }
    Irp->IoStatus.Status = rc;
    Irp->IoStatus.Information = NT_SUCCESS(rc) || rc == STATUS_BUFFER_TOO_SMALL || rc == STATUS_BUFFER_OVERFLOW
                                    ? pCtx->InformationToReturn : 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    RxDereferenceAndDeleteRxContext(pCtx);
    RxDereferenceAndDeleteRxContext(pCtx);
    return rc;
}
