// MachineDebugger: the machine debugger, made on the first request for it.
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

class MachineDebugger : public ConsoleChild<quilapifake::IMachineDebuggerNotImpl>
{
public:
    QUIL_API_OBJECT(MachineDebugger, IMachineDebugger)

    /** Applies the settings queued before the VM existed; none can be queued yet. */
    void flushQueuedSettings() {}

protected:
    MachineDebugger() = default;
    ~MachineDebugger() override = default;
};
