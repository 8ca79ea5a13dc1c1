// A recording mouse class driver: the top of every mouse stack of its hardware id. It connects to
// the port below (through any filters) when its device starts and records each mouse record its
// service callback consumes.
#pragma once

#include <nt/input.h>
#include <nt/io.h>

#include <mutex>
#include <vector>

namespace inputclass {

class MouseClass
{
public:
    /** Creates the driver "\Driver\MouseClassRec" and registers it for the hardware id; register
     *  it after the port and the filters, as the stack is built in that order. */
    explicit MouseClass(const char16_t *pwszHardwareId);
    /** Unloads the driver; its devices must have been removed. */
    ~MouseClass();
    MouseClass(const MouseClass &) = delete;
    MouseClass &operator=(const MouseClass &) = delete;

    /** Sends a connect request with cbInput bytes of connection data (its device and service
     *  callback, zero-padded) down the stack of the physical device; the status it completes with. */
    NTSTATUS Connect(PDEVICE_OBJECT pPdo, ULONG cbInput = sizeof(CONNECT_DATA));
    /** The records consumed on the physical device's stack since the last call, in order. */
    std::vector<MOUSE_INPUT_DATA> TakeRecords(PDEVICE_OBJECT pPdo);
    /** The class device on the physical device's stack, or null. */
    PDEVICE_OBJECT ClassDevice(PDEVICE_OBJECT pPdo) const;
    PDRIVER_OBJECT Driver() const { return m_pDriver; }

    struct DeviceRecords;

private:
    PDRIVER_OBJECT m_pDriver = nullptr;
};

} // namespace inputclass
