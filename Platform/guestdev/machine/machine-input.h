// The machine's keyboard and mouse: a PS/2 controller with its keyboard and mouse, the system's
// port on it (the bytes taken at the controller's interrupts), and a plug-and-play PS/2 mouse
// whose stack is the port, the filters among the machine's drivers and a recording class driver.
// What the host's keyboard and mouse send reaches the controller; what the class driver and the
// port's keyboard side received is what the guest saw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _DRIVER_OBJECT;

namespace guestmachine {

class MachineInput
{
public:
    /** The controller and the mouse's stack, the filters registered in their order; null with
     *  *pError when the mouse did not start. */
    static std::unique_ptr<MachineInput> Start(const std::vector<_DRIVER_OBJECT *> &filters, std::string *pError);
    /** Removes the mouse (the filters stay loaded) and takes the controller away. */
    ~MachineInput();
    MachineInput(const MachineInput &) = delete;
    MachineInput &operator=(const MachineInput &) = delete;

    /** Scan code bytes the keyboard sends. */
    void Keys(const std::vector<uint8_t> &codes);
    /** A movement of the mouse (screen directions: dy grows downwards) and its buttons (bit 0
     *  left, 1 right, 2 middle), sent as PS/2 packets. */
    void Move(int32_t dx, int32_t dy, int32_t dz, uint32_t fButtons);

    /** The verb "input": the keyboard bytes the port took, the mouse records the class driver
     *  got (the last few) and the last press. Empty text with *piExit 2 for another verb. */
    std::string Verb(const std::vector<std::string> &args, int *piExit);

    struct Impl;

private:
    explicit MachineInput(std::unique_ptr<Impl> pImpl);
    std::unique_ptr<Impl> m_pImpl;
};

/** Whether a loaded driver (other than the video miniport) belongs in the mouse's stack: it
 *  adds plug-and-play devices, as a filter does. */
bool MachineInputIsFilter(_DRIVER_OBJECT *pDriver);

} // namespace guestmachine
