// The "\Driver\usbhub" driver object that owns every simulated USB device: created with the
// first device, unloaded with the last, and routing its dispatch entries to the devices.
#include "device-state.h"

#include <nt/rtl.h>
#include <nt/sim.h>

#include <cstdio>
#include <string>

namespace usbsim::detail {
namespace {

std::mutex g_HubLock;
PDRIVER_OBJECT g_pHubDriver = nullptr;
unsigned g_cHubDevices = 0;
unsigned g_uNextPdo = 0;

Device::State &StateOf(PDEVICE_OBJECT pDev)
{
    return **static_cast<Device::State **>(pDev->DeviceExtension);
}

NTSTATUS HubInternalControl(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    return DeviceInternalControl(StateOf(pDev), pIrp);
}

NTSTATUS HubPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    return DevicePnp(StateOf(pDev), pIrp);
}

void HubUnload(PDRIVER_OBJECT) {}

NTSTATUS HubEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HubInternalControl;
    pDriver->MajorFunction[IRP_MJ_PNP] = HubPnp;
    pDriver->DriverUnload = HubUnload;
    return STATUS_SUCCESS;
}

} // namespace

PDEVICE_OBJECT HubCreatePdo(Device::State *pState)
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
    if (!NT_SUCCESS(IoCreateDevice(g_pHubDriver, sizeof(Device::State *), &us, FILE_DEVICE_UNKNOWN, 0, FALSE, &pPdo)))
    {
        if (g_cHubDevices == 0)
        {
            ntsim::UnloadDriver(g_pHubDriver);
            g_pHubDriver = nullptr;
        }
        return nullptr;
    }
    *static_cast<Device::State **>(pPdo->DeviceExtension) = pState;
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

} // namespace usbsim::detail
