// QRDEServer: a machine's remote display server settings (enabled, authentication, connection
// flags, the extension pack of the server module and the server's properties).
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <glue/bstr.h>

struct QRDEServerData
{
    BOOL fEnabled = FALSE;
    /** Null or empty: the global authentication library applies. */
    com::Bstr strAuthLibrary;
    AuthType authType = AuthType_Null;
    ULONG ulAuthTimeout = 0;
    BOOL fAllowMultiConnection = FALSE;
    BOOL fReuseSingleConnection = FALSE;
    com::Utf8Str strQrdeExtPack;
    settings::StringsMap mapProperties;
};

class QRDEServer : public hardware::HardwareObject<QRDEServer, QRDEServerData>
{
public:
    QUIL_HARDWARE_OBJECT(QRDEServer, IQRDEServer)

    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, QRDEServer *aThat);
    HRESULT initCopy(Machine *aParent, QRDEServer *aThat);
    void uninit() override;

    HRESULT loadSettings(const settings::QRDESettings &data);
    /** The stored values, not those the getters resolve from the global settings. */
    HRESULT saveSettings(settings::QRDESettings &data);

protected:
    QRDEServer();
    ~QRDEServer() override;
};
