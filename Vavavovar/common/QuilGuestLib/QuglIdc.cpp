// The library's flavour for kernel drivers other than the guest driver: initialisation that
// waits for the guest driver, the query of its port and memory, the control requests sent to it
// through its device object, and the table of host-guest handles.
#include <qugl/QuglIdc.h>
#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include "QuglIdcInternal.h"
#include "QuglInternal.h"

#include <QuilGuest/QuilGuestIOCtl.h>

#include <rt/err.h>

#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/rtl.h>

namespace {

NTSTATUS quglIdcCompleted(PDEVICE_OBJECT, PIRP, PVOID pvEvent) noexcept
{
    KeSetEvent(static_cast<PKEVENT>(pvEvent), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/** Asks the guest driver for the port and the memory; nothing changes while it is not there. */
void quglQueryDriverInfo() noexcept
{
    PDEVICE_OBJECT pDevObj = nullptr;
    PFILE_OBJECT pFileObj = nullptr;
    if (!NT_SUCCESS(quglIdcOpen(&pDevObj, &pFileObj)))
        return;
#if UINTPTR_MAX == UINT32_MAX
    QuilGuestPortInfo32 info{};
    int rc = quglIdcRequest(pDevObj, QUILGUEST_IOCTL_GETVMMDEVPORT_32, &info, sizeof(info));
#else
    QuilGuestPortInfo info{};
    int rc = quglIdcRequest(pDevObj, QUILGUEST_IOCTL_GETVMMDEVPORT, &info, sizeof(info));
#endif
    if (RT_SUCCESS(rc))
    {
        g_quglData.portVMMDev = static_cast<uint16_t>(info.portAddress);
        g_quglData.pVMMDevMemory = reinterpret_cast<VMMDevMemory *>(uintptr_t(info.pVMMDevMemory));
        g_quglData.state = QUGL_STATE_READY;
        quglQueryHostVersion();
    }
    ObDereferenceObject(pFileObj);
}

} // namespace

int quglGREnter() noexcept
{
    if (g_quglData.state == QUGL_STATE_INITIALIZING)
        quglQueryDriverInfo();
    return g_quglData.state == QUGL_STATE_READY ? VINF_SUCCESS : VERR_QUGL_NOT_INITIALIZED;
}

NTSTATUS quglIdcOpen(PDEVICE_OBJECT *ppDevObj, PFILE_OBJECT *ppFileObj) noexcept
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\QuilGuest");
    return IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, ppFileObj, ppDevObj);
}

int quglIdcRequest(PDEVICE_OBJECT pDevObj, uint32_t uCode, void *pvData, uint32_t cbData) noexcept
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP pIrp = IoAllocateIrp(pDevObj->StackSize, FALSE);
    if (!pIrp)
        return VERR_NO_MEMORY;
    // No file object: the guest driver serves the request in its kernel session.
    pIrp->AssociatedIrp.SystemBuffer = pvData;
    pIrp->MdlAddress = nullptr;
    PIO_STACK_LOCATION pStack = IoGetNextIrpStackLocation(pIrp);
    pStack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    pStack->Parameters.DeviceIoControl.OutputBufferLength = cbData;
    pStack->Parameters.DeviceIoControl.InputBufferLength = cbData;
    pStack->Parameters.DeviceIoControl.IoControlCode = uCode;
    pStack->Parameters.DeviceIoControl.Type3InputBuffer = pvData;
    pStack->DeviceObject = pDevObj;
    pStack->FileObject = nullptr;
    IoSetCompletionRoutine(pIrp, quglIdcCompleted, &event, TRUE, TRUE, TRUE);
    NTSTATUS rc = IoCallDriver(pDevObj, pIrp);
    if (NT_SUCCESS(rc))
    {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        rc = pIrp->IoStatus.Status;
    }
    IoFreeIrp(pIrp);
    return NT_SUCCESS(rc) ? VINF_SUCCESS : VERR_QUGL_IOCTL_FAILED;
}

QuglHGCMHandleData *quglHGCMHandleAlloc() noexcept
{
    QuglHGCMHandleData *p = nullptr;
    if (RT_SUCCESS(RTSemFastMutexRequest(g_quglData.mutexHGCMHandle)))
    {
        for (QuglHGCMHandleData &entry : g_quglData.aHGCMHandleData)
            if (!entry.fAllocated)
            {
                entry.fAllocated = 1;
                p = &entry;
                break;
            }
        RTSemFastMutexRelease(g_quglData.mutexHGCMHandle);
    }
    if (!p)
        quglLogRel("Assertion failed: p != NULL\nNot enough HGCM handles.\n");
    return p;
}

void quglHGCMHandleFree(QuglHGCMHandleData *pHandle) noexcept
{
    if (RT_FAILURE(RTSemFastMutexRequest(g_quglData.mutexHGCMHandle)))
        return;
    if (!pHandle->fAllocated)
        quglLogRel("Assertion failed: pHandle->fAllocated\nFreeing not allocated handle.\n");
    *pHandle = QuglHGCMHandleData{};
    RTSemFastMutexRelease(g_quglData.mutexHGCMHandle);
}

int QuglInit() noexcept
{
    if (g_quglData.state == QUGL_STATE_INITIALIZING || g_quglData.state == QUGL_STATE_READY)
        return VINF_SUCCESS;
    int rc = quglInitCommon();
    if (RT_FAILURE(rc))
        return rc;
    // The guest driver may come later: the request functions ask it again.
    quglQueryDriverInfo();
    rc = RTSemFastMutexCreate(&g_quglData.mutexHGCMHandle);
    if (RT_FAILURE(rc))
    {
        quglLogRel("Assertion failed: RT_SUCCESS(rc)\nFailed to request handle heap mutex, rc = %Rrc\n", rc);
        QuglPhysHeapTerminate();
        g_quglData = QuglData{};
        return rc;
    }
    return VINF_SUCCESS;
}

int QuglQueryVMMDevMemory(VMMDevMemory **ppMemory) noexcept
{
    *ppMemory = nullptr;
    int const rc = quglGREnter();
    if (RT_FAILURE(rc))
        return rc;
    if (!g_quglData.pVMMDevMemory)
        return VERR_NOT_SUPPORTED;   // the guest driver has the memory unmapped
    *ppMemory = g_quglData.pVMMDevMemory;
    return VINF_SUCCESS;
}

void QuglTerminate() noexcept
{
    RTSemFastMutexDestroy(g_quglData.mutexHGCMHandle);
    QuglPhysHeapTerminate();
    g_quglData = QuglData{};
}
