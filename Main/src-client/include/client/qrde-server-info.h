// QRDEServerInfo: what the remote display server reports about its connections.
// A console child with its init and uninit; the members of the interface come with the
// parts of the console that serve them and answer E_NOTIMPL until then.
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

class QRDEServerInfo : public ConsoleChild<quilapifake::IQRDEServerInfoNotImpl>
{
public:
    QUIL_API_OBJECT(QRDEServerInfo, IQRDEServerInfo)

protected:
    QRDEServerInfo() = default;
    ~QRDEServerInfo() override = default;
};
