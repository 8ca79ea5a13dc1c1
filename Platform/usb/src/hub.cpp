// The "\Driver\usbhub" driver object that owns every simulated root hub and USB device: created
// with the first device, unloaded with the last, and routing its dispatch entries (internal
// control, plug and play, power) to the root hubs and devices. A root hub answers bus relations with the devices on its ports.
#include "device-state.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace usbsim::detail {
namespace {

constexpr ULONG kuHubTag = 0x48627355;     // "UsbH"

std::mutex g_HubLock;
PDRIVER_OBJECT g_pHubDriver = nullptr;
unsigned g_cHubDevices = 0;
unsigned g_uNextPdo = 0;

NTSTATUS HubComplete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

/** Opens and closes of hub devices (a driver opening a root hub by name) always succeed. */
NTSTATUS HubCreateClose(PDEVICE_OBJECT, PIRP pIrp)
{
    pIrp->IoStatus.Information = 0;
    return HubComplete(pIrp, STATUS_SUCCESS);
}

NTSTATUS HubInternalControl(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    HubExt &ext = HubExtOf(pDev);
    if (!ext.pDevice)
        return HubComplete(pIrp, STATUS_NOT_SUPPORTED);
    return DeviceInternalControl(*ext.pDevice, pIrp);
}

NTSTATUS HubPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    HubExt &ext = HubExtOf(pDev);
    return ext.pDevice ? DevicePnp(*ext.pDevice, pIrp) : RootHubPnp(*ext.pHub, pIrp);
}

NTSTATUS HubPower(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    HubExt &ext = HubExtOf(pDev);
    return ext.pDevice ? DevicePower(*ext.pDevice, pIrp) : HubComplete(pIrp, STATUS_SUCCESS);
}

void HubUnload(PDRIVER_OBJECT) {}

NTSTATUS HubEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    pDriver->MajorFunction[IRP_MJ_CREATE] = HubCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLEANUP] = HubCreateClose;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = HubCreateClose;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HubInternalControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = HubPnp;
    pDriver->MajorFunction[IRP_MJ_POWER] = HubPower;
    pDriver->DriverUnload = HubUnload;
    return STATUS_SUCCESS;
}

} // namespace

PDEVICE_OBJECT HubCreatePdo(HubExt ext)
{
    std::lock_guard<std::mutex> lock(g_HubLock);
    if (!g_pHubDriver)
    {
        NTSTATUS rc;
        g_pHubDriver = ntsim::CreateDriver(u"\\Driver\\usbhub", HubEntry, &rc);
        if (!g_pHubDriver)
            return nullptr;
        g_uNextPdo = 0;
    }
    char szName[32];
    snprintf(szName, sizeof(szName), "\\Device\\USBPDO-%u", g_uNextPdo++);
    std::u16string const name(szName, szName + strlen(szName));
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, name.c_str());
    PDEVICE_OBJECT pPdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(g_pHubDriver, sizeof(HubExt), &us, FILE_DEVICE_UNKNOWN, 0, FALSE, &pPdo)))
    {
        if (g_cHubDevices == 0)
        {
            ntsim::UnloadDriver(g_pHubDriver);
            g_pHubDriver = nullptr;
        }
        return nullptr;
    }
    HubExtOf(pPdo) = ext;
    pPdo->Flags &= ~DO_DEVICE_INITIALIZING;
    g_cHubDevices++;
    return pPdo;
}

void HubDeletePdo(PDEVICE_OBJECT pPdo)
{
    std::lock_guard<std::mutex> lock(g_HubLock);
    IoDeleteDevice(pPdo);
    if (--g_cHubDevices == 0)
    {
        ntsim::UnloadDriver(g_pHubDriver);
        g_pHubDriver = nullptr;
    }
}

NTSTATUS RootHubPnp(RootHub::State &hub, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    switch (s->MinorFunction)
    {
        case IRP_MN_QUERY_DEVICE_RELATIONS:
        {
            if (s->Parameters.QueryDeviceRelations.Type != BusRelations)
                break;
            std::lock_guard<std::mutex> lock(hub.Lock);
            size_t const cb = offsetof(DEVICE_RELATIONS, Objects) + std::max<size_t>(1, hub.Ports.size()) * sizeof(PDEVICE_OBJECT);
            auto *pRel = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, cb, kuHubTag));
            if (!pRel)
                return HubComplete(pIrp, STATUS_INSUFFICIENT_RESOURCES);
            pRel->Count = 0;
            for (auto const &[bPort, pChild] : hub.Ports)
            {
                ObReferenceObject(pChild);
                pRel->Objects[pRel->Count++] = pChild;
            }
            pIrp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(pRel);
            return HubComplete(pIrp, STATUS_SUCCESS);
        }
        case IRP_MN_START_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            return HubComplete(pIrp, STATUS_SUCCESS);
        default:
            break;
    }
    return HubComplete(pIrp, pIrp->IoStatus.Status);
}

} // namespace usbsim::detail

namespace usbsim {

RootHub::RootHub() : m_pState(std::make_unique<State>())
{
    static std::atomic<unsigned> s_uNextNumber{1};
    m_pState->uNumber = s_uNextNumber++;
    m_pState->pPdo = detail::HubCreatePdo(detail::HubExt{m_pState.get(), nullptr});
}

RootHub::~RootHub()
{
    if (m_pState->pPdo)
        detail::HubDeletePdo(m_pState->pPdo);
}

PDEVICE_OBJECT RootHub::Pdo() const
{
    return m_pState->pPdo;
}

} // namespace usbsim
