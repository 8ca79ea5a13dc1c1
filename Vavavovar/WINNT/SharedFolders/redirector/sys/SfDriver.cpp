// The QuilSF image: loading (the client, the host-guest call event, registration with the
// redirector library, the device's link and the dispatch), the claim of UNC paths, and unloading.
//
// Linux notes:
// - Unloading asks the integration device to stop delivering host-guest call events before the
//   client library ends, since the ended library can no longer make the request.
// - Unloading forgets the client's connection as soon as it is disconnected, so that the shares
//   still mapped when the library finalizes their connections are not unmapped through a
//   connection that is gone (the host drops them with the connection).
#include "SfConnections.h"
#include "SfDriver.h"
#include "SfServerName.h"

#include <qugl/QuglReq.h>
#include <rt/err.h>
#include <qugl/QuglSf.h>

#include <QuilDev/Requests.h>

#include <nt/rtl.h>
#include <nt/status.h>

PRDBSS_DEVICE_OBJECT g_pSfRxDevice = nullptr;
SfRedirectorState g_SfState{SF_STATE_STOPPED};

namespace {

constexpr uint32_t kfSfHgcmEvent = 0x2;
constexpr DEVICE_TYPE kuSfDeviceType = 0x14;            // network file system
constexpr ULONG kfSfDeviceCharacteristics = 0x10;       // remote device

MINIRDR_DISPATCH g_SfDispatch;

/** Adds and removes bits of the integration device's event filter. */
int sfSetEventFilter(uint32_t fOr, uint32_t fNot) noexcept
{
    VMMDevReqEventFilter *pReq = nullptr;
    int rc = QuglGRAlloc(reinterpret_cast<VMMDevReqHeader **>(&pReq), sizeof(*pReq), VMMREQ_EVENT_FILTER_SET);
    if (RT_FAILURE(rc))
        return rc;
    pReq->fOrMask = fOr;
    pReq->fNotMask = fNot;
    rc = QuglGRPerform(&pReq->header);
    QuglGRFree(&pReq->header);
    return rc;
}

/** Every major function: the library serves what is addressed to the redirector's device. */
NTSTATUS sfDispatch(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    if (g_pSfRxDevice && pDevObj == &g_pSfRxDevice->DeviceObject)
        return RxFsdDispatch(g_pSfRxDevice, pIrp);
    pIrp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

/** Device control: path queries from the kernel are answered here, the rest goes on. */
NTSTATUS sfDeviceControl(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    NTSTATUS rc = STATUS_SUCCESS;
    if (pIrp->RequestorMode == KernelMode
        && SfAnswerPathQuery(s->Parameters.DeviceIoControl.IoControlCode, s->Parameters.DeviceIoControl.Type3InputBuffer,
                             s->Parameters.DeviceIoControl.InputBufferLength, pIrp->UserBuffer, &rc))
    {
        pIrp->IoStatus.Status = rc;
        pIrp->IoStatus.Information = 0;
        IoCompleteRequest(pIrp, IO_NO_INCREMENT);
        return rc;
    }
    PFN_SF_DEVICE_CONTROL pfnSaved = g_pSfRxDevice ? SfExtensionOf(g_pSfRxDevice)->pfnSavedDeviceControl : nullptr;
    if (pfnSaved)
        return pfnSaved(pDevObj, pIrp);
    pIrp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return STATUS_NOT_IMPLEMENTED;
}

/** What loading set up before the library took part: the connection, the event bit, the client. */
void sfUndoClient(SfClient *pClient) noexcept
{
    QuglR0SfDisconnect(pClient);
    sfSetEventFilter(0, kfSfHgcmEvent);
    QuglR0SfTerm();
}

void sfUnload(PDRIVER_OBJECT pDriver)
{
    SfDeviceExtension *pExt = SfExtensionOf(g_pSfRxDevice);
    QuglR0SfDisconnect(&pExt->client);
    pExt->client.handle = nullptr;           // see the Linux notes
    sfSetEventFilter(0, kfSfHgcmEvent);
    QuglR0SfTerm();

    if (PRX_CONTEXT pCtx = RxCreateRxContext(nullptr, g_pSfRxDevice, RX_CONTEXT_FLAG_IN_FSP))
    {
        BOOLEAN fPost = FALSE;
        if (NT_SUCCESS(RxStopMinirdr(pCtx, &fPost)))
        {
            uint32_t uExpected = SF_STATE_STARTED;
            g_SfState.compare_exchange_strong(uExpected, SF_STATE_STOPPED);
        }
        RxDereferenceAndDeleteRxContext(pCtx);
    }
    SfConnectionsTerm(pExt);
    RxUnregisterMinirdr(g_pSfRxDevice);
    g_pSfRxDevice = nullptr;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kwszSfDeviceLink);
    IoDeleteSymbolicLink(&link);
    RxUnload(pDriver);
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver,
                                                                       PUNICODE_STRING pRegistryPath)
{
    if (RT_FAILURE(QuglR0SfInit()))
        return STATUS_UNSUCCESSFUL;
    if (RT_FAILURE(sfSetEventFilter(kfSfHgcmEvent, 0)))
    {
        QuglR0SfTerm();
        return STATUS_UNSUCCESSFUL;
    }
    SfClient client{};
    if (RT_FAILURE(QuglR0SfConnect(&client)) || !pDriver)
    {
        sfUndoClient(&client);
        return STATUS_UNSUCCESSFUL;
    }

    pDriver->DriverUnload = sfUnload;
    pDriver->FastIoDispatch = nullptr;
    pDriver->DriverStartIo = nullptr;
    for (unsigned i = IRP_MJ_CREATE; i <= IRP_MJ_SET_QUOTA; i++)
        pDriver->MajorFunction[i] = sfDispatch;

    NTSTATUS rc = RxDriverEntry(pDriver, pRegistryPath);
    if (!NT_SUCCESS(rc))
    {
        sfUndoClient(&client);
        return rc;
    }
    UNICODE_STRING deviceName;
    RtlInitUnicodeString(&deviceName, kwszSfDeviceName);
    rc = RxRegisterMinirdr(&g_pSfRxDevice, pDriver, &g_SfDispatch, RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS,
                           &deviceName, kcbSfDeviceExtension, kuSfDeviceType, kfSfDeviceCharacteristics);
    if (!NT_SUCCESS(rc))
    {
        g_pSfRxDevice = nullptr;
        RxUnload(pDriver);
        sfUndoClient(&client);
        return rc;
    }

    SfDeviceExtension *pExt = SfExtensionOf(g_pSfRxDevice);
    pExt->pDeviceObject = &g_pSfRxDevice->DeviceObject;
    SfConnectionsInit(pExt);
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kwszSfDeviceLink);
    rc = IoCreateSymbolicLink(&link, &deviceName);
    if (!NT_SUCCESS(rc))
    {
        RxUnregisterMinirdr(g_pSfRxDevice);
        g_pSfRxDevice = nullptr;
        RxUnload(pDriver);
        sfUndoClient(&client);
        return rc;
    }
    SfFillDispatch(&g_SfDispatch);

    pExt->pDriverObject = pDriver;
    pExt->client = client;
    if (pDriver->FastIoDispatch)
        SfInstallFastIo(pDriver);
    pExt->pfnSavedDeviceControl = pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    pDriver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = sfDeviceControl;
    return STATUS_SUCCESS;
}
