// A recording class driver for ports without plug and play: it opens the port's device by name,
// connects with the keyboard or mouse connect request, and records every input record its
// service callback consumes; it can consume slowly (a few records per call), as a busy class
// driver does, so that the port must keep and offer the rest again.
#pragma once

#include <nt/input.h>
#include <nt/io.h>

#include <memory>
#include <vector>

namespace inputclass {

/** Record is KEYBOARD_INPUT_DATA or MOUSE_INPUT_DATA; one instance of each at a time. */
template <typename Record>
class PortClient
{
public:
    /** Creates the driver ("\Driver\KeyboardClassRec" or "\Driver\PointerClassRec") and its
     *  class device. */
    PortClient();
    ~PortClient();
    PortClient(const PortClient &) = delete;
    PortClient &operator=(const PortClient &) = delete;

    /** Sends the connect request with cbInput bytes of connection data to the named device. */
    NTSTATUS Connect(const char16_t *pwszPortDevice, ULONG cbInput = sizeof(CONNECT_DATA));
    /** At most c records per service call from now on (0: all offered). */
    void SetConsumeLimit(ULONG c);
    /** The records consumed since the last call, in order. */
    std::vector<Record> TakeRecords();
    /** How many service calls came. */
    unsigned ServiceCalls() const;
    PDEVICE_OBJECT ClassDevice() const { return m_pDevice; }

    struct State;

private:
    PDRIVER_OBJECT m_pDriver = nullptr;
    PDEVICE_OBJECT m_pDevice = nullptr;
    std::unique_ptr<State> m_pState;
};

using KeyboardPortClient = PortClient<KEYBOARD_INPUT_DATA>;
using MousePortClient = PortClient<MOUSE_INPUT_DATA>;

} // namespace inputclass
