// Mouse: the mouse through which clients point into the VM (its "MainMouse" driver links to it).
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <QuilAPINotImpl.h>

class Mouse : public ConsoleChild<quilapifake::IMouseNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Mouse, IMouse)

protected:
    Mouse() = default;
    ~Mouse() override = default;
};
