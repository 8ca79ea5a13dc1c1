// A mouse port driver stub: the function driver of every mouse stack of its hardware id. It takes
// the class connection (as the filters above passed it down) and hands packets to it.
#pragma once

#include <nt/input.h>
#include <nt/io.h>
#include <nt/pnp.h>

#include <vector>

namespace inputclass {

class MousePort
{
public:
    /** Creates the driver "\Driver\MousePortStub" and registers it for the hardware id. */
    explicit MousePort(const char16_t *pwszHardwareId);
    ~MousePort();
    MousePort(const MousePort &) = delete;
    MousePort &operator=(const MousePort &) = delete;

    /** Calls the connected service callback with the packets at DISPATCH_LEVEL, as the port's
     *  deferred routine does; the count consumed, or -1 when nothing is connected. */
    long Produce(PDEVICE_OBJECT pPdo, std::vector<MOUSE_INPUT_DATA> packets);
    /** How many connect requests reached the port on the physical device's stack. */
    unsigned ConnectCount(PDEVICE_OBJECT pPdo) const;
    PDRIVER_OBJECT Driver() const { return m_pDriver; }

    /** The raw boot configuration of a PS/2 mouse: ports 0x60 and 0x64, interrupt vector 12. */
    static std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Ps2BootConfig();
    /** One of a mouse on another bus: a memory range and interrupt vector 11, no port. */
    static std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> UsbLikeBootConfig();

private:
    PDRIVER_OBJECT m_pDriver = nullptr;
};

} // namespace inputclass
