// Display: the VM's screens and their framebuffers (its "MainDisplay" driver links to it).
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <QuilAPINotImpl.h>

struct VM;

class Display : public ConsoleChild<quilapifake::IDisplayNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Display, IDisplay)

    /** Registers the display's saved-state unit with a new VM; nothing to save yet (success). */
    int registerSSM(VM *) { return 0; }
    /** The framebuffer of screen 0, or null: none is registered until the screens exist. */
    IFramebuffer *getFramebuffer() { return nullptr; }

protected:
    Display() = default;
    ~Display() override = default;
};
