// Guest: the guest as the console sees it: additions, facilities and statistics.
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

class Guest : public ConsoleChild<quilapifake::IGuestNotImpl>
{
public:
    QUIL_API_OBJECT(Guest, IGuest)

protected:
    Guest() = default;
    ~Guest() override = default;
};
