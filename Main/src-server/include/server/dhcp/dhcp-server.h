// DHCPServer: the DHCP server of one host-only or internal network, its configuration (kept in
// the global settings file) and its program.
#pragma once

#include <server/dhcp/dhcp-server-process.h>

#include <main/quillstone-base.h>

#include <com/dispatch-impl.h>
#include <QuilAPI.h>
#include <glue/utf8str.h>

#include <settings/main-config-file.h>

class Quillstone;

class DHCPServer : public QuillstoneBase, public com::DispatchImpl<IDHCPServer>
{
public:
    QUIL_API_OBJECT(DHCPServer, IDHCPServer)

    /** A new server of the network: disabled, every address "0.0.0.0". */
    HRESULT init(Quillstone *aRoot, const com::Utf8Str &aName);
    /** A server as the global settings file records it. */
    HRESULT init(Quillstone *aRoot, const settings::DHCPServer &aRecord);
    void uninit() override;
    HRESULT saveSettings(settings::DHCPServer &aRecord);

    /** The network name, fixed at init; for the root object's lookups. */
    const com::Utf8Str &networkName() const noexcept { return mData.networkName; }

    // IDHCPServer
    HRESULT get_Enabled(BOOL *aEnabled) override;
    HRESULT put_Enabled(BOOL aEnabled) override;
    HRESULT get_IPAddress(BSTR *aIPAddress) override;
    HRESULT get_NetworkMask(BSTR *aNetworkMask) override;
    HRESULT get_NetworkName(BSTR *aName) override;
    HRESULT get_LowerIP(BSTR *aLowerIP) override;
    HRESULT get_UpperIP(BSTR *aUpperIP) override;
    HRESULT SetConfiguration(BSTR aIPAddress, BSTR aNetworkMask, BSTR aFromIPAddress, BSTR aToIPAddress) override;
    HRESULT Start(BSTR aNetworkName, BSTR aTrunkName, BSTR aTrunkType) override;
    HRESULT Stop() override;

protected:
    DHCPServer() = default;
    ~DHCPServer() override = default;

private:
    HRESULT answerText(BSTR *pOut, const char *pszName, const com::Utf8Str &rField);
    /** Saves the global settings under the root object's lock (and no lock of ours). */
    HRESULT saveGlobalSettings();

    Quillstone *mRoot = nullptr; // not counted: a counted one would keep the server alive
    settings::DHCPServer mData; // the network name never changes after init
    DHCPServerProcess mProcess;
};
