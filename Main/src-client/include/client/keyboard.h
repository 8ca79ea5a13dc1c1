// Keyboard: the keyboard through which clients type into the VM (its "MainKeyboard" driver links to it).
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>
#include <client/driver-link.h>

#include <QuilAPINotImpl.h>

class Keyboard : public ConsoleChild<quilapifake::IKeyboardNotImpl>, public DriverLinkTarget
{
public:
    QUIL_API_OBJECT(Keyboard, IKeyboard)

protected:
    Keyboard() = default;
    ~Keyboard() override = default;
};
