// The recording mouse class driver.
#include <inputclass/mouse-class.h>

#include "input-stack.h"

#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/sim.h>

#include <cstring>
#include <map>
#include <utility>

namespace inputclass {

struct MouseClass::DeviceRecords
{
    std::mutex lock;
    std::map<PDEVICE_OBJECT, std::vector<MOUSE_INPUT_DATA>> byPdo;
};

namespace {

MouseClass::DeviceRecords *g_pMouseClassRecords = nullptr;

void MouseClassService(PDEVICE_OBJECT pDev, PMOUSE_INPUT_DATA pStart, PMOUSE_INPUT_DATA pEnd, PULONG pcConsumed)
{
    PDEVICE_OBJECT pPdo = static_cast<StubDeviceBase *>(pDev->DeviceExtension)->pPdo;
    {
        std::lock_guard<std::mutex> guard(g_pMouseClassRecords->lock);
        auto &v = g_pMouseClassRecords->byPdo[pPdo];
        v.insert(v.end(), pStart, pEnd);
    }
    *pcConsumed = static_cast<ULONG>(pEnd - pStart);
}

NTSTATUS MouseClassSendConnect(PDEVICE_OBJECT pDev, ULONG cbInput)
{
    return InputSendConnect(static_cast<StubDeviceBase *>(pDev->DeviceExtension)->pLower, IOCTL_INTERNAL_MOUSE_CONNECT,
                            pDev, reinterpret_cast<PVOID>(&MouseClassService), cbInput);
}

NTSTATUS MouseClassAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo)
{
    PDEVICE_OBJECT pDev;
    return StubAttach(pDriver, pPdo, sizeof(StubDeviceBase), &pDev);
}

NTSTATUS MouseClassPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    bool const fStart = IoGetCurrentIrpStackLocation(pIrp)->MinorFunction == IRP_MN_START_DEVICE;
    NTSTATUS rc = StubPnpPassDown(pDev, pIrp);
    // Connected once the stack below started, as the class driver opens its port then.
    if (fStart && NT_SUCCESS(rc))
        MouseClassSendConnect(pDev, sizeof(CONNECT_DATA));
    return rc;
}

NTSTATUS MouseClassEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    pDriver->MajorFunction[IRP_MJ_PNP] = MouseClassPnp;
    pDriver->DriverExtension->AddDevice = MouseClassAddDevice;
    return STATUS_SUCCESS;
}

} // namespace

MouseClass::MouseClass(const char16_t *pwszHardwareId)
{
    g_pMouseClassRecords = new DeviceRecords;
    NTSTATUS rc;
    m_pDriver = ntsim::CreateDriver(u"\\Driver\\MouseClassRec", MouseClassEntry, &rc);
    if (m_pDriver)
        ntsim::RegisterHardwareId(pwszHardwareId, m_pDriver);
}

MouseClass::~MouseClass()
{
    if (m_pDriver)
        ntsim::UnloadDriver(m_pDriver);
    delete g_pMouseClassRecords;
    g_pMouseClassRecords = nullptr;
}

NTSTATUS MouseClass::Connect(PDEVICE_OBJECT pPdo, ULONG cbInput)
{
    PDEVICE_OBJECT pDev = ClassDevice(pPdo);
    return pDev ? MouseClassSendConnect(pDev, cbInput) : STATUS_NO_SUCH_DEVICE;
}

std::vector<MOUSE_INPUT_DATA> MouseClass::TakeRecords(PDEVICE_OBJECT pPdo)
{
    std::lock_guard<std::mutex> guard(g_pMouseClassRecords->lock);
    auto it = g_pMouseClassRecords->byPdo.find(pPdo);
    if (it == g_pMouseClassRecords->byPdo.end())
        return {};
    return std::exchange(it->second, {});
}

PDEVICE_OBJECT MouseClass::ClassDevice(PDEVICE_OBJECT pPdo) const
{
    return StubFind(m_pDriver, pPdo);
}

} // namespace inputclass
