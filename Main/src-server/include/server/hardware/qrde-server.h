// QRDEServer: a machine's remote display server settings (enabled, authentication, connection
// flags, the extension pack of the server module and the server's properties).
#pragma once

#include <server/hardware/hardware-object.h>

#include <settings/machine-hardware.h>

#include <glue/bstr.h>

#include <com/dispatch-impl.h>

#include <mutex>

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

class QRDEServer : public hardware::HardwareObject<QRDEServer, QRDEServerData>, public com::DispatchImpl<IQRDEServer>
{
public:
    QUIL_API_OBJECT(QRDEServer, IQRDEServer)

    /** The extension pack name that selects the server module shipped with the product. */
    static constexpr const char *s_pszBuiltInExtPack = "Built-in-QuilQRDP";

    HRESULT init(Machine *aParent);
    HRESULT init(Machine *aParent, QRDEServer *aThat);
    HRESULT initCopy(Machine *aParent, QRDEServer *aThat);
    void uninit() override;

    HRESULT loadSettings(const settings::QRDESettings &data);
    /** The stored values, not those the getters resolve from the global settings. */
    HRESULT saveSettings(settings::QRDESettings &data);

    /**
     * Whether a "TCP/Ports" value is a list of ports (1 to 65535, at most five digits) and
     * ranges "a-b" (a not above b), separated by single commas, with one trailing comma allowed.
     */
    static bool isValidPortList(const com::Utf8Str &strPorts) noexcept;

    // IQRDEServer
    HRESULT get_Enabled(BOOL *aEnabled) override;
    /** Allowed in the Saved state too. */
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_AuthType(AuthType *aType) override;
    /** A type outside the enumeration is refused: the settings file has no text for it. */
    HRESULT put_AuthType(AuthType aType) override;
    HRESULT get_AuthTimeout(ULONG *aTimeout) override;
    /** Flagged, without change hook. */
    HRESULT put_AuthTimeout(ULONG aTimeout) override;
    HRESULT get_AllowMultiConnection(BOOL *aAllowMultiConnection) override;
    HRESULT put_AllowMultiConnection(BOOL aAllowMultiConnection) override;
    HRESULT get_ReuseSingleConnection(BOOL *aReuseSingleConnection) override;
    HRESULT put_ReuseSingleConnection(BOOL aReuseSingleConnection) override;
    /** An empty name gives the global default pack. */
    HRESULT get_QRDEExtPack(BSTR *aExtPack) override;
    HRESULT put_QRDEExtPack(BSTR aExtPack) override;
    /** An empty library gives the global one. */
    HRESULT get_AuthLibrary(BSTR *aLibrary) override;
    HRESULT put_AuthLibrary(BSTR aLibrary) override;
    /** The property names the server module supports; none while the server is disabled. */
    HRESULT get_QRDEProperties(SAFEARRAY **aQRDEProperties) override;
    /**
     * "TCP/Ports" is checked and backed up; other keys change in place (a rollback keeps them),
     * under the peer's lock too while the record is shared.
     */
    HRESULT SetQRDEProperty(BSTR aKey, BSTR aValue) override;
    HRESULT GetQRDEProperty(BSTR aKey, BSTR *aValue) override;

protected:
    QRDEServer();
    ~QRDEServer() override;

private:
    /** The setter protocol with flag 64 and, when fHook, the change hook (restart). */
    template <class T>
    HRESULT set(T QRDEServerData::*pField, const T &value, hardware::StateDependency enmDep, bool fHook);
    /**
     * The change hook (restart) after a change: when the running machine's server could not
     * start with it, fnRestore puts the old value back, the server restarts with that, and
     * the hook's failure (with its text) is the answer.
     */
    template <class FnRestore>
    HRESULT restartOrRestore(FnRestore &&fnRestore);
    /**
     * Held by a change that restarts a running machine's server from its check to its restart
     * (or restore): changes take turns, so that a restore puts back the value that listened
     * and the value set is the one listening. The session machine's object takes its peer's.
     * The calls the restart makes back into these settings do not take it.
     */
    std::mutex &changeLock() noexcept { return mPeer ? mPeer->m_changeLock : m_changeLock; }

    std::mutex m_changeLock;
};
