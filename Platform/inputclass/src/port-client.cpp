// The recording class driver for ports without plug and play.
#include <inputclass/port-client.h>

#include "input-stack.h"

#include <nt/ke.h>
#include <nt/ob.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <mutex>
#include <utility>

namespace inputclass {

template <typename Record>
struct PortClient<Record>::State
{
    mutable std::mutex lock;
    std::vector<Record> records;
    ULONG cLimit = 0;
    unsigned cCalls = 0;
};

namespace {

template <typename Record>
struct PortClientTraits;
template <>
struct PortClientTraits<KEYBOARD_INPUT_DATA>
{
    static constexpr const char16_t *pwszDriver = u"\\Driver\\KeyboardClassRec";
    static constexpr ULONG uConnect = IOCTL_INTERNAL_KEYBOARD_CONNECT;
    static constexpr DEVICE_TYPE uType = 0x0B;
};
template <>
struct PortClientTraits<MOUSE_INPUT_DATA>
{
    static constexpr const char16_t *pwszDriver = u"\\Driver\\PointerClassRec";
    static constexpr ULONG uConnect = IOCTL_INTERNAL_MOUSE_CONNECT;
    static constexpr DEVICE_TYPE uType = FILE_DEVICE_MOUSE;
};

/** The class device's extension: the instance's state. */
template <typename Record>
struct PortClientExt
{
    typename PortClient<Record>::State *pState;
};

template <typename Record>
void PortClientService(PDEVICE_OBJECT pDev, Record *pStart, Record *pEnd, PULONG pcConsumed)
{
    auto *pState = static_cast<PortClientExt<Record> *>(pDev->DeviceExtension)->pState;
    std::lock_guard<std::mutex> guard(pState->lock);
    pState->cCalls++;
    ULONG c = static_cast<ULONG>(pEnd - pStart);
    if (pState->cLimit && c > pState->cLimit)
        c = pState->cLimit;
    pState->records.insert(pState->records.end(), pStart, pStart + c);
    *pcConsumed = c;
}

NTSTATUS PortClientEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    pDriver->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}

} // namespace

template <typename Record>
PortClient<Record>::PortClient() : m_pState(std::make_unique<State>())
{
    NTSTATUS rc;
    m_pDriver = ntsim::CreateDriver(PortClientTraits<Record>::pwszDriver, PortClientEntry, &rc);
    if (m_pDriver
        && NT_SUCCESS(IoCreateDevice(m_pDriver, sizeof(PortClientExt<Record>), nullptr, PortClientTraits<Record>::uType,
                                     0, FALSE, &m_pDevice)))
    {
        static_cast<PortClientExt<Record> *>(m_pDevice->DeviceExtension)->pState = m_pState.get();
        m_pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    }
}

template <typename Record>
PortClient<Record>::~PortClient()
{
    if (m_pDevice)
        IoDeleteDevice(m_pDevice);
    if (m_pDriver)
        ntsim::UnloadDriver(m_pDriver);
}

template <typename Record>
NTSTATUS PortClient<Record>::Connect(const char16_t *pwszPortDevice, ULONG cbInput)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, pwszPortDevice);
    PFILE_OBJECT pFile;
    PDEVICE_OBJECT pPort;
    NTSTATUS rc = IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &pFile, &pPort);
    if (!NT_SUCCESS(rc))
        return rc;
    rc = InputSendConnect(pPort, PortClientTraits<Record>::uConnect, m_pDevice,
                          reinterpret_cast<PVOID>(&PortClientService<Record>), cbInput);
    ObDereferenceObject(pFile);
    return rc;
}

template <typename Record>
void PortClient<Record>::SetConsumeLimit(ULONG c)
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    m_pState->cLimit = c;
}

template <typename Record>
std::vector<Record> PortClient<Record>::TakeRecords()
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return std::exchange(m_pState->records, {});
}

template <typename Record>
unsigned PortClient<Record>::ServiceCalls() const
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return m_pState->cCalls;
}

template class PortClient<KEYBOARD_INPUT_DATA>;
template class PortClient<MOUSE_INPUT_DATA>;

} // namespace inputclass
