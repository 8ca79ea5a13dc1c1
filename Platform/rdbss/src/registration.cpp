// The library's set-up for a driver, the registration of a mini-redirector's device, and its
// start and stop.
#include "rx-internal.h"

#include <rdbss/fastio.h>
#include <rdbss/mup.h>

#include <cstring>

namespace {

// The library's fast-I/O table: it answers none of them itself, so every call comes back as a
// request; the device control one reports that it was asked (information 0x5A) so that a
// mini-redirector forwarding to it can be seen doing so.
BOOLEAN rxFastIoCheckIfPossible(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, BOOLEAN, PIO_STATUS_BLOCK,
                                PDEVICE_OBJECT)
{
    return FALSE;
}
BOOLEAN rxFastIoReadWrite(PFILE_OBJECT, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, PVOID, PIO_STATUS_BLOCK, PDEVICE_OBJECT)
{
    return FALSE;
}
BOOLEAN rxFastIoDeviceControl(PFILE_OBJECT, BOOLEAN, PVOID, ULONG, PVOID, ULONG, ULONG, PIO_STATUS_BLOCK pIos,
                              PDEVICE_OBJECT)
{
    pIos->Status = STATUS_SUCCESS;
    pIos->Information = 0x5A;
    return TRUE;
}
void rxFastIoFileRoutine(PFILE_OBJECT) {}
NTSTATUS rxFastIoAcquireForModWrite(PFILE_OBJECT, PLARGE_INTEGER, PVOID *ppvResource, PDEVICE_OBJECT)
{
    *ppvResource = nullptr;
    return STATUS_SUCCESS;
}
NTSTATUS rxFastIoReleaseForModWrite(PFILE_OBJECT, PVOID, PDEVICE_OBJECT) { return STATUS_SUCCESS; }
NTSTATUS rxFastIoCcFlush(PFILE_OBJECT, PDEVICE_OBJECT) { return STATUS_SUCCESS; }

FAST_IO_DISPATCH g_RxFastIo = [] {
    FAST_IO_DISPATCH t{};
    t.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
    t.FastIoCheckIfPossible = rxFastIoCheckIfPossible;
    t.FastIoRead = rxFastIoReadWrite;
    t.FastIoWrite = rxFastIoReadWrite;
    t.FastIoDeviceControl = rxFastIoDeviceControl;
    t.AcquireFileForNtCreateSection = rxFastIoFileRoutine;
    t.ReleaseFileForNtCreateSection = rxFastIoFileRoutine;
    t.AcquireForModWrite = rxFastIoAcquireForModWrite;
    t.ReleaseForModWrite = rxFastIoReleaseForModWrite;
    t.AcquireForCcFlush = rxFastIoCcFlush;
    t.ReleaseForCcFlush = rxFastIoCcFlush;
    return t;
}();

std::mutex g_DriversLock;
unsigned g_cDrivers = 0;

/** Posting rule of start and stop: they block, so a context that may not wait is posted. */
bool rxMustPost(PRX_CONTEXT pCtx, PBOOLEAN pfPost)
{
    if (pCtx->Flags & (RX_CONTEXT_FLAG_WAIT | RX_CONTEXT_FLAG_IN_FSP))
        return false;
    *pfPost = TRUE;
    return true;
}

} // namespace

namespace rdbss {

Device *DeviceOf(PRDBSS_DEVICE_OBJECT pRxDev)
{
    return static_cast<Device *>(pRxDev->pLibraryPrivate);
}

void SetCounted(UNICODE_STRING *pUs, std::u16string &text)
{
    pUs->Buffer = text.data();
    pUs->Length = USHORT(text.size() * sizeof(char16_t));
    pUs->MaximumLength = pUs->Length;
}

bool SameName(const std::u16string &a, const std::u16string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
    {
        char16_t ca = a[i] >= u'a' && a[i] <= u'z' ? char16_t(a[i] - 32) : a[i];
        char16_t cb = b[i] >= u'a' && b[i] <= u'z' ? char16_t(b[i] - 32) : b[i];
        if (ca != cb)
            return false;
    }
    return true;
}

DeviceFcb g_DeviceFcb{RDBSS_NTC_DEVICE_FCB, sizeof(DeviceFcb)};

} // namespace rdbss

extern "C" {

NTSTATUS RxDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) noexcept
{
    if (!DriverObject)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> lock(g_DriversLock);
        if (g_cDrivers++ == 0)
            rdbss::WorkersStart();
    }
    DriverObject->FastIoDispatch = &g_RxFastIo;
    return STATUS_SUCCESS;
}

void RxUnload(PDRIVER_OBJECT DriverObject) noexcept
{
    if (DriverObject && DriverObject->FastIoDispatch == &g_RxFastIo)
        DriverObject->FastIoDispatch = nullptr;
    std::lock_guard<std::mutex> lock(g_DriversLock);
    if (g_cDrivers && --g_cDrivers == 0)
        rdbss::WorkersStop();
}

NTSTATUS RxRegisterMinirdr(PRDBSS_DEVICE_OBJECT *DeviceObject, PDRIVER_OBJECT DriverObject,
                           PMINIRDR_DISPATCH MrdrDispatch, ULONG Controls, PUNICODE_STRING DeviceName,
                           ULONG DeviceExtensionSize, DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics) noexcept
{
    if (!DeviceObject || !DriverObject || !MrdrDispatch || !DeviceName)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT pDev = nullptr;
    ULONG const cbExtension = ULONG(sizeof(RDBSS_DEVICE_OBJECT) - sizeof(DEVICE_OBJECT)) + DeviceExtensionSize;
    NTSTATUS rc = IoCreateDevice(DriverObject, cbExtension, DeviceName, DeviceType, DeviceCharacteristics, FALSE, &pDev);
    if (!NT_SUCCESS(rc))
        return rc;
    auto *pRxDev = reinterpret_cast<PRDBSS_DEVICE_OBJECT>(pDev);
    pRxDev->RegistrationControls = Controls;
    pRxDev->Dispatch = MrdrDispatch;
    pRxDev->DeviceName = *DeviceName;
    pRxDev->NumberOfActiveFcbs = 0;
    pRxDev->StartStopState = RX_STOPPED;
    auto *pRec = new rdbss::Device();
    pRxDev->pLibraryPrivate = pRec;
    if (!(Controls & RX_REGISTERMINI_FLAG_DONT_PROVIDE_UNCS))
    {
        rc = FsRtlRegisterUncProvider(&pRec->hMup, DeviceName,
                                      !(Controls & RX_REGISTERMINI_FLAG_DONT_PROVIDE_MAILSLOTS));
        if (!NT_SUCCESS(rc))
        {
            delete pRec;
            IoDeleteDevice(pDev);
            return rc;
        }
    }
    pDev->Flags &= ~DO_DEVICE_INITIALIZING;
    *DeviceObject = pRxDev;
    return STATUS_SUCCESS;
}

void RxUnregisterMinirdr(PRDBSS_DEVICE_OBJECT RxDeviceObject) noexcept
{
    if (!RxDeviceObject)
        return;
    rdbss::FinalizeAll(RxDeviceObject);
    rdbss::Device *pRec = rdbss::DeviceOf(RxDeviceObject);
    if (pRec->hMup)
        FsRtlDeregisterUncProvider(pRec->hMup);
    delete pRec;
    RxDeviceObject->pLibraryPrivate = nullptr;
    IoDeleteDevice(&RxDeviceObject->DeviceObject);
}

NTSTATUS RxStartMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp) noexcept
{
    PRDBSS_DEVICE_OBJECT pRxDev = RxContext->RxDeviceObject;
    if (pRxDev->StartStopState == RX_STARTED)
        return STATUS_REDIRECTOR_STARTED;
    if (rxMustPost(RxContext, PostToFsp))
        return STATUS_PENDING;
    NTSTATUS rc = pRxDev->Dispatch->MRxStart ? pRxDev->Dispatch->MRxStart(RxContext, pRxDev) : STATUS_SUCCESS;
    if (NT_SUCCESS(rc))
        pRxDev->StartStopState = RX_STARTED;
    return rc;
}

NTSTATUS RxStopMinirdr(PRX_CONTEXT RxContext, PBOOLEAN PostToFsp) noexcept
{
    PRDBSS_DEVICE_OBJECT pRxDev = RxContext->RxDeviceObject;
    if (pRxDev->StartStopState != RX_STARTED)
        return STATUS_SUCCESS;
    if (rxMustPost(RxContext, PostToFsp))
        return STATUS_PENDING;
    rdbss::FinalizeAll(pRxDev);
    NTSTATUS rc = pRxDev->Dispatch->MRxStop ? pRxDev->Dispatch->MRxStop(RxContext, pRxDev) : STATUS_SUCCESS;
    pRxDev->StartStopState = RX_STOPPED;
    return rc;
}

} // extern "C"
