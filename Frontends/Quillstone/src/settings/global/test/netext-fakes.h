// Fakes of the host's host-only interfaces, their DHCP servers and the extension pack manager for
// the Network and Extensions page tests. Every call that changes something goes into a call log
// as "Name(arguments)", so a test reads what the page asked of the host in order.
#pragma once

#include "fake-api.h"

#include <QStringList>

namespace netfakes {

/** A completed progress with that result code (owned by the caller). */
IProgress *finishedProgress(LONG lResultCode = 0);

class FakeIface : public com::ComObjectRoot,
                  public quilapifake::IHostNetworkInterfaceNotImpl,
                  public com::SupportErrorInfoImpl<FakeIface>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<FakeIface, IHostNetworkInterface>();
    }
    QString name, id, network, ipv4, mask, ipv6;
    BOOL fDhcp = 0;
    BOOL fIPv6 = 0;
    ULONG cPrefix = 0;
    HostNetworkInterfaceType enmType = HostNetworkInterfaceType_HostOnly;
    QStringList *pLog = nullptr;

    HRESULT get_Name(BSTR *a) override;
    HRESULT get_Id(BSTR *a) override;
    HRESULT get_NetworkName(BSTR *a) override;
    HRESULT get_DhcpEnabled(BOOL *a) override;
    HRESULT get_IPAddress(BSTR *a) override;
    HRESULT get_NetworkMask(BSTR *a) override;
    HRESULT get_IPV6Supported(BOOL *a) override;
    HRESULT get_IPV6Address(BSTR *a) override;
    HRESULT get_IPV6NetworkMaskPrefixLength(ULONG *a) override;
    HRESULT get_InterfaceType(HostNetworkInterfaceType *a) override;
    HRESULT EnableStaticIpConfig(BSTR aIPAddress, BSTR aNetworkMask) override;
    HRESULT EnableStaticIpConfigV6(BSTR aIPV6Address, ULONG aPrefixLength) override;
    HRESULT EnableDynamicIpConfig() override;
};

class FakeDhcp : public com::ComObjectRoot,
                 public quilapifake::IDHCPServerNotImpl,
                 public com::SupportErrorInfoImpl<FakeDhcp>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<FakeDhcp, IDHCPServer>();
    }
    QString network, address, mask, lower, upper;
    BOOL fEnabled = 0;
    QStringList *pLog = nullptr;

    HRESULT get_Enabled(BOOL *a) override;
    HRESULT put_Enabled(BOOL a) override;
    HRESULT get_IPAddress(BSTR *a) override;
    HRESULT get_NetworkMask(BSTR *a) override;
    HRESULT get_NetworkName(BSTR *a) override;
    HRESULT get_LowerIP(BSTR *a) override;
    HRESULT get_UpperIP(BSTR *a) override;
    HRESULT SetConfiguration(BSTR aIPAddress, BSTR aNetworkMask, BSTR aFrom, BSTR aTo) override;
};

/** A host with host-only interfaces; creating one names it "quilnet<n>" on network "net<n>". */
class FakeHost : public fakeapi::Host
{
public:
    void FinalRelease() noexcept;
    std::vector<FakeIface *> ifaces; ///< owned references
    QStringList *pLog = nullptr;
    fakeapi::Script createScript;
    LONG lCreateResult = 0; ///< the result code of the creation's progress
    int cCreated = 0;

    FakeIface *addIface(const QString &strName, const QString &strNetwork);
    HRESULT get_NetworkInterfaces(SAFEARRAY **a) override;
    HRESULT FindHostNetworkInterfaceByName(BSTR aName, IHostNetworkInterface **a) override;
    HRESULT CreateHostOnlyNetworkInterface(IHostNetworkInterface **aIface, IProgress **aProgress) override;
    HRESULT RemoveHostOnlyNetworkInterface(BSTR aId, IProgress **aProgress) override;
};

/** What a pack or pack file reports. */
struct PackSpec
{
    QString name, description, version;
    ULONG revision = 0;
    bool usable = true;
    QString whyUnusable;
    bool showLicense = false;
    QString license;
};

class FakePack : public com::ComObjectRoot, public quilapifake::IExtPackNotImpl, public com::SupportErrorInfoImpl<FakePack>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<FakePack, IExtPack, IExtPackBase>();
    }
    PackSpec spec;
    HRESULT get_Name(BSTR *a) override;
    HRESULT get_Description(BSTR *a) override;
    HRESULT get_Version(BSTR *a) override;
    HRESULT get_Revision(ULONG *a) override;
    HRESULT get_Usable(BOOL *a) override;
    HRESULT get_WhyUnusable(BSTR *a) override;
};

class FakePackManager;

class FakePackFile : public com::ComObjectRoot,
                     public quilapifake::IExtPackFileNotImpl,
                     public com::SupportErrorInfoImpl<FakePackFile>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<FakePackFile, IExtPackFile, IExtPackBase>();
    }
    void FinalRelease() noexcept;
    PackSpec spec;
    FakePackManager *pManager = nullptr; ///< owned reference
    HRESULT get_Name(BSTR *a) override;
    HRESULT get_Description(BSTR *a) override;
    HRESULT get_Version(BSTR *a) override;
    HRESULT get_Revision(ULONG *a) override;
    HRESULT get_Usable(BOOL *a) override;
    HRESULT get_WhyUnusable(BSTR *a) override;
    HRESULT get_ShowLicense(BOOL *a) override;
    HRESULT get_License(BSTR *a) override;
    HRESULT Install(BOOL aReplace, BSTR aDisplayInfo, IProgress **aProgress) override;
};

/** Installed packs (found by name in any letter case) and the pack files it can open, by path. */
class FakePackManager : public com::ComObjectRoot,
                        public quilapifake::IExtPackManagerNotImpl,
                        public com::SupportErrorInfoImpl<FakePackManager>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return fakeapi::supportingMap<FakePackManager, IExtPackManager>();
    }
    void FinalRelease() noexcept;
    std::vector<FakePack *> packs; ///< owned references
    std::map<QString, PackSpec> files;
    QStringList log; ///< "Install(replace,displayInfo)", "Uninstall(name,forced,displayInfo)"
    bool fCancelInstall = false;

    void addPack(const PackSpec &spec);
    HRESULT get_InstalledExtPacks(SAFEARRAY **a) override;
    HRESULT Find(BSTR aName, IExtPack **a) override;
    HRESULT OpenExtPackFile(BSTR aPath, IExtPackFile **a) override;
    HRESULT Uninstall(BSTR aName, BOOL aForced, BSTR aDisplayInfo, IProgress **aProgress) override;
};

} // namespace netfakes
