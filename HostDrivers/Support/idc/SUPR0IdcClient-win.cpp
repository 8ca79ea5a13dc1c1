// The NT transport of the inter-driver client: a kernel-mode open of the support driver's
// device and internal device-control requests on it.
#include "SUPR0IdcClientInternal.h"

#include <rt/err.h>

#include <nt/io.h>
#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/rtl.h>

namespace {

int CallDriver(PDEVICE_OBJECT pDevObj, PFILE_OBJECT pFileObj, uint32_t uReq, SUPDRVIDCHDR *pReq) noexcept
{
    KEVENT Event;
    KeInitializeEvent(&Event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK Ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(uReq, pDevObj, pReq, pReq->cb, pReq, pReq->cb,
                                              TRUE /*internal*/, &Event, &Ios);
    if (!pIrp)
        return VERR_NO_MEMORY;
    // The driver finds the session through the file object.
    IoGetNextIrpStackLocation(pIrp)->FileObject = pFileObj;
    NTSTATUS rcNt = IoCallDriver(pDevObj, pIrp);
    if (rcNt == STATUS_PENDING)
    {
        KeWaitForSingleObject(&Event, Executive, KernelMode, FALSE, nullptr);
        rcNt = Ios.Status;
    }
    if (!NT_SUCCESS(rcNt))
        return RTErrConvertFromNtStatus(rcNt);
    return pReq->rc;
}

} // namespace

int supR0IdcNativeOpen(PSUPDRVIDCHANDLE pHandle, SUPDRVIDCREQCONNECT *pReq) noexcept
{
    UNICODE_STRING DevName;
    RtlInitUnicodeString(&DevName, u"\\Device\\QuilDrv");
    PDEVICE_OBJECT pDevObj = nullptr;
    PFILE_OBJECT pFileObj = nullptr;
    NTSTATUS rcNt = IoGetDeviceObjectPointer(&DevName, FILE_ALL_ACCESS, &pFileObj, &pDevObj);
    if (!NT_SUCCESS(rcNt))
        return RTErrConvertFromNtStatus(rcNt);
    int rc = CallDriver(pDevObj, pFileObj, SUPDRV_IDC_REQ_CONNECT, &pReq->Hdr);
    if (RT_SUCCESS(rc))
    {
        pHandle->pDeviceObject = pDevObj;
        pHandle->pFileObject = pFileObj;
        return rc;
    }
    ObDereferenceObject(pFileObj);
    pHandle->pDeviceObject = nullptr;
    pHandle->pFileObject = nullptr;
    return rc;
}

int supR0IdcNativeClose(PSUPDRVIDCHANDLE pHandle, SUPDRVIDCHDR *pReq) noexcept
{
    int rc = CallDriver(pHandle->pDeviceObject, pHandle->pFileObject, SUPDRV_IDC_REQ_DISCONNECT, pReq);
    if (RT_SUCCESS(rc))
    {
        PFILE_OBJECT pFileObj = pHandle->pFileObject;
        pHandle->pDeviceObject = nullptr;
        pHandle->pFileObject = nullptr;
        ObDereferenceObject(pFileObj);   // closes the kernel session
    }
    return rc;
}

int supR0IdcNativeCall(PSUPDRVIDCHANDLE pHandle, uint32_t uReq, SUPDRVIDCHDR *pReq) noexcept
{
    return CallDriver(pHandle->pDeviceObject, pHandle->pFileObject, uReq, pReq);
}
