// The wrapper, the unload handler and the drivers' control devices. The wrapper owns the
// driver object's dispatch table and unload routine, as the platform's does: requests for a
// registered device go to the table the driver gave for it, and unloading runs the handler.
#include "ndis-state.h"

#include <nt/rtl.h>

#include <algorithm>

using namespace ndissim::detail;

namespace {

// The status is returned from the parameter because the request may no longer exist once it has
// been completed.
NTSTATUS ndisSimComplete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

// Sits in each slot of a wrapped driver's dispatch table and finds the real routine by device
// object and major function.
NTSTATUS ndisSimDispatch(PDEVICE_OBJECT pDevObj, PIRP pIrp)
{
    UCHAR const bMajor = IoGetCurrentIrpStackLocation(pIrp)->MajorFunction;
    PDRIVER_DISPATCH pfn = nullptr;
    {
        // Only the lookup runs under the lock. The routine is called after its release, since it
        // may call back into functions that take the same non-recursive mutex.
        State &s = Ndis();
        std::lock_guard<std::mutex> lock(s.Lock);
        for (const std::unique_ptr<DeviceRec> &p : s.Devices)
            if (p->pDevObj == pDevObj && bMajor <= IRP_MJ_MAXIMUM_FUNCTION)
                pfn = p->apfnDispatch[bMajor];
    }
    // Reached for a device with no record as well as for a slot the driver left null; either way
    // the request is still completed.
    if (!pfn)
        return ndisSimComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST);
    return pfn(pDevObj, pIrp);
}

// Runs the driver's handler outside the lock, because the handler is expected to call
// NdisTerminateWrapper, which locks the same mutex. With no handler registered, unloading does
// nothing.
void ndisSimUnload(PDRIVER_OBJECT pDriver)
{
    PDRIVER_UNLOAD pfn = nullptr;
    {
        State &s = Ndis();
        std::lock_guard<std::mutex> lock(s.Lock);
        for (const std::unique_ptr<WrapperRec> &p : s.Wrappers)
            if (p->pDriver == pDriver)
                pfn = p->pfnUnload;
    }
    // The handler terminates the wrapper: nothing of it may be touched afterwards.
    if (pfn)
        pfn(pDriver);
}

} // namespace

namespace ndissim::detail {

// The state is built on the first call, so it exists for whichever caller comes first, and C++
// makes that construction happen once even with several threads.
State &Ndis()
{
    static State s_State;
    return s_State;
}

} // namespace ndissim::detail

extern "C" {

void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID, PVOID) noexcept
{
    auto *pDriver = static_cast<PDRIVER_OBJECT>(SystemSpecific1);
    *NdisWrapperHandle = nullptr;
    // With no driver object the handle stays null, which is the only sign of failure the caller
    // gets.
    if (!pDriver)
        return;
    auto pRec = std::make_unique<WrapperRec>();
    pRec->pDriver = pDriver;
    // Overwrites whatever the driver had put in the table and in DriverUnload. Its own routines
    // are reached through NdisMRegisterDevice and NdisMRegisterUnloadHandler instead.
    for (PDRIVER_DISPATCH &pfn : pDriver->MajorFunction)
        pfn = ndisSimDispatch;
    pDriver->DriverUnload = ndisSimUnload;
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    *NdisWrapperHandle = pRec.get();
    s.Wrappers.push_back(std::move(pRec));
}

void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    auto *pRec = FindRec(s.Wrappers, NdisWrapperHandle);
    if (!pRec)
        return;
    // The driver's registrations go with it; its devices stay, for the unload check to find.
    std::erase_if(s.Miniports, [pRec](const std::unique_ptr<MiniportRec> &p) { return p->pWrapper == pRec; });
    // This drops the records, not the device objects. A request that still reaches such a device
    // finds no record and is completed with STATUS_INVALID_DEVICE_REQUEST. Records holding
    // pWrapper must go before the wrapper does.
    std::erase_if(s.Devices, [pRec](const std::unique_ptr<DeviceRec> &p) { return p->pWrapper == pRec; });
    EraseRec(s.Wrappers, pRec);
}

// A later call replaces the earlier handler, and a null one removes it.
void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler) noexcept
{
    State &s = Ndis();
    std::lock_guard<std::mutex> lock(s.Lock);
    if (auto *pRec = FindRec(s.Wrappers, NdisWrapperHandle))
        pRec->pfnUnload = UnloadHandler;
}

NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE NdisWrapperHandle, PNDIS_STRING DeviceName, PNDIS_STRING SymbolicName,
                                PDRIVER_DISPATCH MajorFunctions[], PDEVICE_OBJECT *pDeviceObject,
                                NDIS_HANDLE *NdisDeviceHandle) noexcept
{
    *pDeviceObject = nullptr;
    *NdisDeviceHandle = nullptr;
    State &s = Ndis();
    WrapperRec *pWrapper;
    {
        // The lock covers only this lookup and is released before the I/O calls below. The wrapper
        // must stay registered until the function returns, as pWrapper is used again.
        std::lock_guard<std::mutex> lock(s.Lock);
        pWrapper = FindRec(s.Wrappers, NdisWrapperHandle);
        if (!pWrapper)
            return NDIS_STATUS_FAILURE;
        if (s.Knobs.rcRegisterDevice)
            return s.Knobs.rcRegisterDevice;
    }
    auto pRec = std::make_unique<DeviceRec>();
    pRec->pWrapper = pWrapper;
    pRec->Name = ToU16(*DeviceName);
    pRec->Link = ToU16(*SymbolicName);
    // The caller's table must have an entry for each major function, IRP_MJ_MAXIMUM_FUNCTION + 1
    // in all. It is copied, so it need not outlive the call.
    std::copy_n(MajorFunctions, IRP_MJ_MAXIMUM_FUNCTION + 1, pRec->apfnDispatch);
    NTSTATUS rc = IoCreateDevice(pWrapper->pDriver, 0, DeviceName, FILE_DEVICE_NETWORK, 0, FALSE, &pRec->pDevObj);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = IoCreateSymbolicLink(SymbolicName, DeviceName);
    if (!NT_SUCCESS(rc))
    {
        // Undoes the creation, since no record will be listed through which the device could be
        // deleted later. The out parameters are still null here.
        IoDeleteDevice(pRec->pDevObj);
        return rc;
    }
    // The system clears this flag only for devices made during DriverEntry; while it is set, the
    // device cannot be opened.
    pRec->pDevObj->Flags &= ~DO_DEVICE_INITIALIZING;
    *pDeviceObject = pRec->pDevObj;
    std::lock_guard<std::mutex> lock(s.Lock);
    *NdisDeviceHandle = pRec.get();
    s.Devices.push_back(std::move(pRec));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE NdisDeviceHandle) noexcept
{
    // Takes ownership of the record under the lock, so that the device is deleted after the lock
    // is released. A second call with the same handle finds nothing and fails.
    std::unique_ptr<DeviceRec> pGone;
    {
        State &s = Ndis();
        std::lock_guard<std::mutex> lock(s.Lock);
        auto it = std::find_if(s.Devices.begin(), s.Devices.end(),
                               [NdisDeviceHandle](const std::unique_ptr<DeviceRec> &p) { return p.get() == NdisDeviceHandle; });
        if (it == s.Devices.end())
            return NDIS_STATUS_FAILURE;
        pGone = std::move(*it);
        s.Devices.erase(it);
    }
    UNICODE_STRING link;
    // The string borrows pGone's storage, so pGone must live until the link is deleted. Lengths
    // are in bytes: a link of 10 characters gives 20.
    link.Buffer = pGone->Link.data();
    link.Length = link.MaximumLength = static_cast<USHORT>(pGone->Link.size() * sizeof(WCHAR));
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(pGone->pDevObj);
    return NDIS_STATUS_SUCCESS;
}

} // extern "C"
