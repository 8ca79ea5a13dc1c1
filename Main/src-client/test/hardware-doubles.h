// Doubles of the session machine's children and of the root's objects that the power path and
// the configuration builder read: host, BIOS settings, system properties, guest OS types,
// bandwidth groups, the current snapshot, medium attachments with their media, remote display.
#pragma once

#include "server-record.h"

#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/safearray.h>

#include <QuilAPINotImpl.h>

#include <win/host-network.h>

#include <atomic>
#include <memory>

/** Reference counting and interface lookup of a double. */
template <class Self>
class DoubleUnknown
{
public:
    ULONG addRefImpl() { return ++m_cRefs; }
    ULONG releaseImpl(Self *pSelf)
    {
        ULONG const c = --m_cRefs;
        if (!c)
            delete pSelf;
        return c;
    }

private:
    std::atomic<ULONG> m_cRefs{0};
};

/** Reference counting and the interface lookup of a double of one interface. */
template <class NotImpl, class I>
class SimpleDouble : public NotImpl, public DoubleUnknown<SimpleDouble<NotImpl, I>>
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != comIIDOf<IDispatch>() && riid != comIIDOf<I>())
            return E_NOINTERFACE;
        *ppv = static_cast<I *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return this->addRefImpl(); }
    ULONG Release() override { return this->releaseImpl(this); }
    virtual ~SimpleDouble() = default;
};

/** A new double as its interface, counted once. */
template <class T, class... Args>
ComPtr<T> makeDouble(Args &&...args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

/** A getter's answer: the value, and the member's call counted (its configured failure). */
template <class T>
HRESULT answerValue(ServerRecord &rRecord, T *pOut, T value, const char *pszMember)
{
    *pOut = value;
    return rRecord.call(pszMember);
}

inline HRESULT answerText(ServerRecord &rRecord, BSTR *pOut, const std::string &strValue, const char *pszMember)
{
    com::Bstr(strValue.c_str()).detachTo(pOut);
    return rRecord.call(pszMember);
}

/** A getter of a child: a new double of T made from the record. */
template <class T, class I>
HRESULT answerDouble(ServerRecord &rRecord, I **ppOut, const char *pszMember)
{
    makeDouble<T>(rRecord).queryInterfaceTo(ppOut);
    return rRecord.call(pszMember);
}

/** A completed progress of the console library's own kind (initiator: the given object). */
inline ComPtr<IProgress> completedProgress(IUnknown *pInitiator)
{
    ComObjPtr<Progress> pProgress;
    pProgress.createObject();
    pProgress->init(nullptr, pInitiator, com::Bstr("Resetting").raw(), FALSE, 1, 1, com::Bstr("Resetting").raw(), 1);
    pProgress->notifyComplete(S_OK);
    return ComPtr<IProgress>(static_cast<IProgress *>(pProgress));
}

/** A host network interface of the record: its GUID is the one the host's configuration knows. */
class FakeHostNetworkInterface final
    : public SimpleDouble<quilapifake::IHostNetworkInterfaceNotImpl, IHostNetworkInterface>
{
public:
    explicit FakeHostNetworkInterface(HostInterfaceRecord record) : m_record(std::move(record)) {}
    HRESULT get_InterfaceType(HostNetworkInterfaceType *aType) override
    {
        *aType = m_record.enmType;
        return S_OK;
    }
    HRESULT get_Id(BSTR *aGuid) override
    {
        com::Guid(QuilHostNetInterfaceGuid(m_record.strName.c_str())).toUtf16().detachTo(aGuid);
        return S_OK;
    }

private:
    HostInterfaceRecord m_record;
};

class FakeHost final : public SimpleDouble<quilapifake::IHostNotImpl, IHost>
{
public:
    explicit FakeHost(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_MemorySize(ULONG *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_rRecord.settings.cMbHostRam, "Host::MemorySize");
    }
    HRESULT get_MemoryAvailable(ULONG *aAvailable) override
    {
        return answerValue(m_rRecord, aAvailable, m_rRecord.settings.cMbHostRamAvailable, "Host::MemoryAvailable");
    }
    HRESULT GetProcessorFeature(ProcessorFeature aFeature, BOOL *aSupported) override
    {
        *aSupported = aFeature == ProcessorFeature_LongMode ? m_rRecord.settings.fHostLongMode : FALSE;
        return m_rRecord.call("Host::GetProcessorFeature");
    }
    HRESULT FindHostNetworkInterfaceByName(BSTR aName, IHostNetworkInterface **aInterface) override
    {
        *aInterface = nullptr;
        std::string const strName = com::Utf8Str(aName).c_str();
        for (HostInterfaceRecord const &rIf : m_rRecord.settings.hostInterfaces)
            if (rIf.strName == strName)
            {
                makeDouble<FakeHostNetworkInterface>(rIf).queryInterfaceTo(aInterface);
                return m_rRecord.call("Host::FindHostNetworkInterfaceByName");
            }
        return E_INVALIDARG;
    }

private:
    ServerRecord &m_rRecord;
};

class FakeSystemProperties final : public SimpleDouble<quilapifake::ISystemPropertiesNotImpl, ISystemProperties>
{
public:
    explicit FakeSystemProperties(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_LogHistoryCount(ULONG *aCount) override
    {
        return answerValue(m_rRecord, aCount, m_rRecord.settings.cLogHistory, "LogHistoryCount");
    }

private:
    ServerRecord &m_rRecord;
};

class FakeGuestOSType final : public SimpleDouble<quilapifake::IGuestOSTypeNotImpl, IGuestOSType>
{
public:
    FakeGuestOSType(std::string strFamily, BOOL fIs64Bit) : m_strFamily(std::move(strFamily)), m_fIs64Bit(fIs64Bit) {}
    HRESULT get_FamilyId(BSTR *aFamilyId) override
    {
        com::Bstr(m_strFamily.c_str()).detachTo(aFamilyId);
        return S_OK;
    }
    HRESULT get_Is64Bit(BOOL *aIs64Bit) override
    {
        *aIs64Bit = m_fIs64Bit;
        return S_OK;
    }

private:
    std::string m_strFamily;
    BOOL m_fIs64Bit;
};

class FakeBIOSSettings final : public SimpleDouble<quilapifake::IBIOSSettingsNotImpl, IBIOSSettings>
{
public:
    explicit FakeBIOSSettings(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_IOAPICEnabled(BOOL *aEnabled) override
    {
        return answerValue(m_rRecord, aEnabled, m_rRecord.settings.fIOAPIC, "BIOS::IOAPICEnabled");
    }
    HRESULT get_PXEDebugEnabled(BOOL *aEnabled) override
    {
        return answerValue(m_rRecord, aEnabled, m_rRecord.settings.fPXEDebug, "BIOS::PXEDebugEnabled");
    }
    HRESULT get_TimeOffset(LONG64 *aOffset) override
    {
        return answerValue(m_rRecord, aOffset, m_rRecord.settings.cMsTimeOffset, "BIOS::TimeOffset");
    }
    HRESULT get_LogoFadeIn(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fLogoFadeIn, "BIOS::LogoFadeIn");
    }
    HRESULT get_LogoFadeOut(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fLogoFadeOut, "BIOS::LogoFadeOut");
    }
    HRESULT get_LogoDisplayTime(ULONG *aMs) override
    {
        return answerValue(m_rRecord, aMs, m_rRecord.settings.cMsLogoDisplay, "BIOS::LogoDisplayTime");
    }
    HRESULT get_LogoImagePath(BSTR *aPath) override
    {
        *aPath = nullptr; // unset: a null string
        if (m_rRecord.settings.strLogoImagePath)
            com::Bstr(m_rRecord.settings.strLogoImagePath->c_str()).detachTo(aPath);
        return m_rRecord.call("BIOS::LogoImagePath");
    }
    HRESULT get_ACPIEnabled(BOOL *aEnabled) override
    {
        return answerValue(m_rRecord, aEnabled, m_rRecord.settings.fAcpi, "BIOS::ACPIEnabled");
    }
    HRESULT get_BootMenuMode(BIOSBootMenuMode *aMode) override
    {
        return answerValue(m_rRecord, aMode, m_rRecord.settings.enmBootMenu, "BIOS::BootMenuMode");
    }

private:
    ServerRecord &m_rRecord;
};

class FakeBandwidthGroup final : public SimpleDouble<quilapifake::IBandwidthGroupNotImpl, IBandwidthGroup>
{
public:
    explicit FakeBandwidthGroup(MachineSettingsRecord::BandwidthGroup group) : m_group(std::move(group)) {}
    HRESULT get_Name(BSTR *aName) override
    {
        com::Bstr(m_group.strName.c_str()).detachTo(aName);
        return S_OK;
    }
    HRESULT get_Type(BandwidthGroupType *aType) override
    {
        *aType = m_group.enmType;
        return S_OK;
    }
    HRESULT get_MaxMbPerSec(ULONG *aMax) override
    {
        *aMax = m_group.cMbPerSec;
        return S_OK;
    }

private:
    MachineSettingsRecord::BandwidthGroup m_group;
};

class FakeBandwidthControl final : public SimpleDouble<quilapifake::IBandwidthControlNotImpl, IBandwidthControl>
{
public:
    explicit FakeBandwidthControl(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT GetAllBandwidthGroups(SAFEARRAY **aGroups) override
    {
        com::SafeIfaceArray<IBandwidthGroup> aAll(m_rRecord.settings.bandwidthGroups.size());
        size_t i = 0;
        for (auto const &rGroup : m_rRecord.settings.bandwidthGroups)
            makeDouble<FakeBandwidthGroup>(rGroup).queryInterfaceTo(&aAll[i++]);
        aAll.detachTo(aGroups);
        return m_rRecord.call("GetAllBandwidthGroups");
    }

private:
    ServerRecord &m_rRecord;
};

class FakeSnapshot final : public SimpleDouble<quilapifake::ISnapshotNotImpl, ISnapshot>
{
public:
    explicit FakeSnapshot(BOOL fOnline) : m_fOnline(fOnline) {}
    HRESULT get_Online(BOOL *aOnline) override
    {
        *aOnline = m_fOnline;
        return S_OK;
    }

private:
    BOOL m_fOnline;
};

class FakeMediumFormat final : public SimpleDouble<quilapifake::IMediumFormatNotImpl, IMediumFormat>
{
public:
    explicit FakeMediumFormat(ULONG fCaps) : m_fCaps(fCaps) {}
    HRESULT get_Capabilities(ULONG *aCaps) override
    {
        *aCaps = m_fCaps;
        return S_OK;
    }

private:
    ULONG m_fCaps;
};

/** A medium of a record: an image with its parents, or a host drive. */
class FakeMedium final : public SimpleDouble<quilapifake::IMediumNotImpl, IMedium>
{
public:
    FakeMedium(ServerRecord &rRecord, std::shared_ptr<MediumRecord> pMedium)
        : m_rRecord(rRecord), m_pMedium(std::move(pMedium))
    {
    }
    HRESULT get_AutoReset(BOOL *aAutoReset) override
    {
        return answerValue(m_rRecord, aAutoReset, m_pMedium->fAutoReset, "Medium::AutoReset");
    }
    HRESULT Reset(IProgress **aProgress) override
    {
        completedProgress(static_cast<IMedium *>(this)).queryInterfaceTo(aProgress);
        return m_rRecord.call("Medium::Reset");
    }
    HRESULT get_HostDrive(BOOL *aHostDrive) override
    {
        return answerValue(m_rRecord, aHostDrive, m_pMedium->fHostDrive, "Medium::HostDrive");
    }
    HRESULT get_Type(MediumType *aType) override
    {
        return answerValue(m_rRecord, aType, m_pMedium->enmType, "Medium::Type");
    }
    HRESULT RefreshState(MediumState *aState) override
    {
        return answerValue(m_rRecord, aState, m_pMedium->enmState, "Medium::RefreshState");
    }
    HRESULT get_Location(BSTR *aLocation) override
    {
        return answerText(m_rRecord, aLocation, m_pMedium->strLocation, "Medium::Location");
    }
    HRESULT get_Format(BSTR *aFormat) override
    {
        return answerText(m_rRecord, aFormat, m_pMedium->strFormat, "Medium::Format");
    }
    HRESULT get_MediumFormat(IMediumFormat **aFormat) override
    {
        makeDouble<FakeMediumFormat>(m_pMedium->fFormatCaps).queryInterfaceTo(aFormat);
        return m_rRecord.call("Medium::MediumFormat");
    }
    HRESULT get_LogicalSize(LONG64 *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_pMedium->cbLogical, "Medium::LogicalSize");
    }
    HRESULT get_Parent(IMedium **aParent) override
    {
        *aParent = nullptr;
        if (m_pMedium->pParent)
            makeDouble<FakeMedium>(m_rRecord, m_pMedium->pParent).queryInterfaceTo(aParent);
        return m_rRecord.call("Medium::Parent");
    }
    HRESULT GetProperties(BSTR, SAFEARRAY **aNames, SAFEARRAY **aValues) override
    {
        com::SafeArray<BSTR> names(m_pMedium->properties.size()), values(m_pMedium->properties.size());
        for (size_t i = 0; i < m_pMedium->properties.size(); i++)
        {
            com::Bstr(m_pMedium->properties[i].first.c_str()).detachTo(&names[i]);
            com::Bstr(m_pMedium->properties[i].second.c_str()).detachTo(&values[i]);
        }
        names.detachTo(aNames);
        values.detachTo(aValues);
        return m_rRecord.call("Medium::GetProperties");
    }

private:
    ServerRecord &m_rRecord;
    std::shared_ptr<MediumRecord> m_pMedium;
};

class FakeMediumAttachment final : public SimpleDouble<quilapifake::IMediumAttachmentNotImpl, IMediumAttachment>
{
public:
    FakeMediumAttachment(ServerRecord &rRecord, AttachmentRecord attachment)
        : m_rRecord(rRecord), m_attachment(std::move(attachment))
    {
    }
    /** A hard disk of a normal image with that auto-reset flag. */
    FakeMediumAttachment(ServerRecord &rRecord, BOOL fAutoReset) : m_rRecord(rRecord)
    {
        m_attachment.pMedium = std::make_shared<MediumRecord>();
        m_attachment.pMedium->fAutoReset = fAutoReset;
    }
    HRESULT get_Type(DeviceType *aType) override
    {
        return answerValue(m_rRecord, aType, m_attachment.enmType, "Attachment::Type");
    }
    HRESULT get_Port(LONG *aPort) override
    {
        return answerValue(m_rRecord, aPort, m_attachment.lPort, "Attachment::Port");
    }
    HRESULT get_Device(LONG *aDevice) override
    {
        return answerValue(m_rRecord, aDevice, m_attachment.lDevice, "Attachment::Device");
    }
    HRESULT get_NonRotational(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_attachment.fNonRotational, "Attachment::NonRotational");
    }
    HRESULT get_Passthrough(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_attachment.fPassthrough, "Attachment::Passthrough");
    }
    HRESULT get_BandwidthGroup(IBandwidthGroup **aGroup) override
    {
        *aGroup = nullptr;
        if (!m_attachment.strBwGroup.empty())
            makeDouble<FakeBandwidthGroup>(MachineSettingsRecord::BandwidthGroup{m_attachment.strBwGroup,
                                                                                 BandwidthGroupType_Disk, 0})
                .queryInterfaceTo(aGroup);
        return m_rRecord.call("Attachment::BandwidthGroup");
    }
    HRESULT get_Controller(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_attachment.strController, "Attachment::Controller");
    }
    HRESULT get_Medium(IMedium **aMedium) override
    {
        *aMedium = nullptr;
        if (m_attachment.pMedium)
            makeDouble<FakeMedium>(m_rRecord, m_attachment.pMedium).queryInterfaceTo(aMedium);
        return m_rRecord.call("Attachment::Medium");
    }
    const AttachmentRecord &record() const { return m_attachment; }

private:
    ServerRecord &m_rRecord;
    AttachmentRecord m_attachment;
};

class FakeStorageController final : public SimpleDouble<quilapifake::IStorageControllerNotImpl, IStorageController>
{
public:
    FakeStorageController(ServerRecord &rRecord, StorageControllerRecord controller)
        : m_rRecord(rRecord), m_controller(std::move(controller))
    {
    }
    HRESULT get_Name(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_controller.strName, "Controller::Name");
    }
    HRESULT get_ControllerType(StorageControllerType *aType) override
    {
        return answerValue(m_rRecord, aType, m_controller.enmType, "Controller::ControllerType");
    }
    HRESULT get_Bus(StorageBus *aBus) override
    {
        return answerValue(m_rRecord, aBus, m_controller.enmBus, "Controller::Bus");
    }
    HRESULT get_Instance(ULONG *aInstance) override
    {
        return answerValue(m_rRecord, aInstance, m_controller.uInstance, "Controller::Instance");
    }
    HRESULT get_UseHostIOCache(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_controller.fUseHostIOCache, "Controller::UseHostIOCache");
    }
    HRESULT get_Bootable(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_controller.fBootable, "Controller::Bootable");
    }
    HRESULT get_PortCount(ULONG *aCount) override
    {
        return answerValue(m_rRecord, aCount, m_controller.cPorts, "Controller::PortCount");
    }
    HRESULT GetIDEEmulationPort(LONG aDevice, LONG *aPort) override
    {
        if (aDevice < 0 || aDevice > 3)
            return E_INVALIDARG;
        return answerValue(m_rRecord, aPort, m_controller.aEmulationPorts[size_t(aDevice)],
                           "Controller::GetIDEEmulationPort");
    }

private:
    ServerRecord &m_rRecord;
    StorageControllerRecord m_controller;
};

class FakeQRDEServer final : public SimpleDouble<quilapifake::IQRDEServerNotImpl, IQRDEServer>
{
public:
    explicit FakeQRDEServer(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_Enabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fQrdeEnabled, "QRDE::Enabled");
    }
    HRESULT get_AuthType(AuthType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmAuthType, "QRDE::AuthType");
    }
    HRESULT get_AuthTimeout(ULONG *aMs) override
    {
        return answerValue(m_rRecord, aMs, m_rRecord.settings.cMsAuthTimeout, "QRDE::AuthTimeout");
    }
    HRESULT get_AllowMultiConnection(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fAllowMultiConnection, "QRDE::AllowMultiConnection");
    }
    HRESULT get_ReuseSingleConnection(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fReuseSingleConnection, "QRDE::ReuseSingleConnection");
    }
    HRESULT GetQRDEProperty(BSTR aKey, BSTR *aValue) override
    {
        std::string const strKey = com::Utf8Str(aKey).c_str();
        auto const it = m_rRecord.settings.qrdeProperties.find(strKey);
        com::Bstr(strKey == "TCP/Ports"                            ? m_rRecord.settings.strQrdePorts.c_str()
                  : it != m_rRecord.settings.qrdeProperties.end() ? it->second.c_str()
                                                                   : "")
            .detachTo(aValue);
        return m_rRecord.call("GetQRDEProperty");
    }
    HRESULT get_QRDEExtPack(BSTR *aExtPack) override
    {
        com::Bstr(m_rRecord.settings.strQrdeExtPack.c_str()).detachTo(aExtPack);
        return m_rRecord.call("QRDE::QRDEExtPack");
    }
    HRESULT get_AuthLibrary(BSTR *aLibrary) override
    {
        com::Bstr(m_rRecord.settings.strAuthLibrary.c_str()).detachTo(aLibrary);
        return m_rRecord.call("QRDE::AuthLibrary");
    }

private:
    ServerRecord &m_rRecord;
};

/** A shared folder of the machine, as its record says. */
class FakeSharedFolder final : public SimpleDouble<quilapifake::ISharedFolderNotImpl, ISharedFolder>
{
public:
    explicit FakeSharedFolder(SharedFolderRecord rFolder) : m_folder(std::move(rFolder)) {}
    HRESULT get_Name(BSTR *aName) override { return answerString(m_folder.strName, aName); }
    HRESULT get_HostPath(BSTR *aPath) override { return answerString(m_folder.strHostPath, aPath); }
    HRESULT get_Writable(BOOL *aOn) override { *aOn = m_folder.fWritable; return S_OK; }
    HRESULT get_AutoMount(BOOL *aOn) override { *aOn = m_folder.fAutoMount; return S_OK; }

private:
    static HRESULT answerString(const std::string &str, BSTR *pOut)
    {
        com::Bstr(str.c_str()).detachTo(pOut);
        return S_OK;
    }
    SharedFolderRecord m_folder;
};

/** A list of texts as a safe array of strings. */
inline void answerTexts(const std::vector<std::string> &rTexts, SAFEARRAY **ppOut)
{
    com::SafeArray<BSTR> texts(rTexts.size());
    for (size_t i = 0; i < rTexts.size(); i++)
        com::Bstr(rTexts[i].c_str()).detachTo(&texts[i]);
    texts.detachTo(ppOut);
}

class FakeNATEngine final : public SimpleDouble<quilapifake::INATEngineNotImpl, INATEngine>
{
public:
    FakeNATEngine(ServerRecord &rRecord, NetworkAdapterRecord &rAdapter) : m_rRecord(rRecord), m_rAdapter(rAdapter) {}
    HRESULT get_Network(BSTR *aNetwork) override { return answerText(m_rRecord, aNetwork, m_rAdapter.strNatNetwork, "NAT::Network"); }
    HRESULT get_HostIP(BSTR *aIp) override { return answerText(m_rRecord, aIp, m_rAdapter.strHostIp, "NAT::HostIP"); }
    HRESULT get_TftpPrefix(BSTR *aPrefix) override
    {
        return answerText(m_rRecord, aPrefix, m_rAdapter.strTftpPrefix, "NAT::TftpPrefix");
    }
    HRESULT get_TftpBootFile(BSTR *aFile) override
    {
        return answerText(m_rRecord, aFile, m_rAdapter.strTftpBootFile, "NAT::TftpBootFile");
    }
    HRESULT get_TftpNextServer(BSTR *aServer) override
    {
        return answerText(m_rRecord, aServer, m_rAdapter.strTftpNextServer, "NAT::TftpNextServer");
    }
    HRESULT get_AliasMode(ULONG *aMode) override { return answerValue(m_rRecord, aMode, m_rAdapter.uAliasMode, "NAT::AliasMode"); }
    HRESULT get_DnsPassDomain(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rAdapter.fDnsPassDomain, "NAT::DnsPassDomain");
    }
    HRESULT get_DnsProxy(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rAdapter.fDnsProxy, "NAT::DnsProxy"); }
    HRESULT get_DnsUseHostResolver(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rAdapter.fDnsUseHostResolver, "NAT::DnsUseHostResolver");
    }
    HRESULT get_Redirects(SAFEARRAY **aRules) override
    {
        answerTexts(m_rAdapter.redirects, aRules);
        return m_rRecord.call("NAT::Redirects");
    }
    HRESULT GetNetworkSettings(ULONG *aMtu, ULONG *aSockSnd, ULONG *aSockRcv, ULONG *aTcpSnd, ULONG *aTcpRcv) override
    {
        *aMtu = m_rAdapter.aNatSettings[0];
        *aSockSnd = m_rAdapter.aNatSettings[1];
        *aSockRcv = m_rAdapter.aNatSettings[2];
        *aTcpSnd = m_rAdapter.aNatSettings[3];
        *aTcpRcv = m_rAdapter.aNatSettings[4];
        return m_rRecord.call("NAT::GetNetworkSettings");
    }

private:
    ServerRecord &m_rRecord;
    NetworkAdapterRecord &m_rAdapter;
};

/** A network adapter of the record; it answers from the record as it is at each call. */
class FakeNetworkAdapter final : public SimpleDouble<quilapifake::INetworkAdapterNotImpl, INetworkAdapter>
{
public:
    FakeNetworkAdapter(ServerRecord &rRecord, ULONG uSlot)
        : m_rRecord(rRecord), m_rAdapter(rRecord.settings.adapters[uSlot]), m_uSlot(uSlot)
    {
    }
    HRESULT get_Slot(ULONG *aSlot) override { return answerValue(m_rRecord, aSlot, m_uSlot, "Adapter::Slot"); }
    HRESULT get_Enabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rAdapter.fEnabled, "Adapter::Enabled"); }
    HRESULT get_AdapterType(NetworkAdapterType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rAdapter.enmType, "Adapter::AdapterType");
    }
    HRESULT get_MACAddress(BSTR *aMac) override { return answerText(m_rRecord, aMac, m_rAdapter.strMac, "Adapter::MACAddress"); }
    HRESULT get_CableConnected(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rAdapter.fCableConnected, "Adapter::CableConnected");
    }
    HRESULT get_LineSpeed(ULONG *aSpeed) override
    {
        return answerValue(m_rRecord, aSpeed, m_rAdapter.uLineSpeed, "Adapter::LineSpeed");
    }
    HRESULT get_BootPriority(ULONG *aPriority) override
    {
        return answerValue(m_rRecord, aPriority, m_rAdapter.uBootPriority, "Adapter::BootPriority");
    }
    HRESULT get_AttachmentType(NetworkAttachmentType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rAdapter.enmAttachment, "Adapter::AttachmentType");
    }
    HRESULT get_PromiscModePolicy(NetworkAdapterPromiscModePolicy *aPolicy) override
    {
        return answerValue(m_rRecord, aPolicy, m_rAdapter.enmPolicy, "Adapter::PromiscModePolicy");
    }
    HRESULT get_TraceEnabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rAdapter.fTrace, "Adapter::TraceEnabled"); }
    HRESULT get_TraceFile(BSTR *aFile) override
    {
        return answerText(m_rRecord, aFile, m_rAdapter.strTraceFile, "Adapter::TraceFile");
    }
    HRESULT get_BridgedInterface(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_rAdapter.strBridged, "Adapter::BridgedInterface");
    }
    HRESULT get_HostOnlyInterface(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_rAdapter.strHostOnly, "Adapter::HostOnlyInterface");
    }
    HRESULT get_InternalNetwork(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_rAdapter.strInternal, "Adapter::InternalNetwork");
    }
    HRESULT get_GenericDriver(BSTR *aName) override
    {
        return answerText(m_rRecord, aName, m_rAdapter.strGenericDriver, "Adapter::GenericDriver");
    }
    HRESULT GetProperties(BSTR, SAFEARRAY **aNames, SAFEARRAY **aValues) override
    {
        std::vector<std::string> names, values;
        for (auto const &[strName, strValue] : m_rAdapter.properties)
        {
            names.push_back(strName);
            values.push_back(strValue);
        }
        answerTexts(names, aNames);
        answerTexts(values, aValues);
        return m_rRecord.call("Adapter::GetProperties");
    }
    HRESULT get_NatDriver(INATEngine **aEngine) override
    {
        makeDouble<FakeNATEngine>(m_rRecord, m_rAdapter).queryInterfaceTo(aEngine);
        return m_rRecord.call("Adapter::NatDriver");
    }

private:
    ServerRecord &m_rRecord;
    NetworkAdapterRecord &m_rAdapter;
    ULONG m_uSlot;
};

/** A serial or parallel port of the record: what both kinds have. */
template <class NotImpl, class I>
class FakePortDouble : public SimpleDouble<NotImpl, I>
{
public:
    FakePortDouble(ServerRecord &rRecord, PortRecord port) : m_rRecord(rRecord), m_port(std::move(port)) {}
    HRESULT get_Enabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_port.fEnabled, "Port::Enabled"); }
    HRESULT get_IOBase(ULONG *aBase) override { return answerValue(m_rRecord, aBase, m_port.uIoBase, "Port::IOBase"); }
    HRESULT get_IRQ(ULONG *aIrq) override { return answerValue(m_rRecord, aIrq, m_port.uIrq, "Port::IRQ"); }
    HRESULT get_Path(BSTR *aPath) override { return answerText(m_rRecord, aPath, m_port.strPath, "Port::Path"); }

protected:
    ServerRecord &m_rRecord;
    PortRecord m_port;
};

using FakeParallelPort = FakePortDouble<quilapifake::IParallelPortNotImpl, IParallelPort>;

class FakeSerialPort final : public FakePortDouble<quilapifake::ISerialPortNotImpl, ISerialPort>
{
public:
    using FakePortDouble::FakePortDouble;
    HRESULT get_HostMode(PortMode *aMode) override { return answerValue(m_rRecord, aMode, m_port.enmMode, "Serial::HostMode"); }
    HRESULT get_Server(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_port.fServer, "Serial::Server"); }
};

class FakeAudioAdapter final : public SimpleDouble<quilapifake::IAudioAdapterNotImpl, IAudioAdapter>
{
public:
    explicit FakeAudioAdapter(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_Enabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rRecord.settings.fAudioEnabled, "Audio::Enabled"); }
    HRESULT get_AudioController(AudioControllerType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmAudioController, "Audio::AudioController");
    }
    HRESULT get_AudioDriver(AudioDriverType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmAudioDriver, "Audio::AudioDriver");
    }

private:
    ServerRecord &m_rRecord;
};

class FakeUSBController final : public SimpleDouble<quilapifake::IUSBControllerNotImpl, IUSBController>
{
public:
    explicit FakeUSBController(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT get_Enabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rRecord.settings.fOhci, "USB::Enabled"); }
    HRESULT get_EnabledEhci(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_rRecord.settings.fEhci, "USB::EnabledEhci"); }

private:
    ServerRecord &m_rRecord;
};

class FakeDHCPServer final : public SimpleDouble<quilapifake::IDHCPServerNotImpl, IDHCPServer>
{
public:
    FakeDHCPServer(ServerRecord &rRecord, BOOL fEnabled) : m_rRecord(rRecord), m_fEnabled(fEnabled) {}
    HRESULT get_Enabled(BOOL *aOn) override { return answerValue(m_rRecord, aOn, m_fEnabled, "DHCP::Enabled"); }
    HRESULT Start(BSTR aNetwork, BSTR aTrunk, BSTR aTrunkType) override
    {
        {
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            m_rRecord.settings.dhcpStarts.push_back({com::Utf8Str(aNetwork).c_str(), com::Utf8Str(aTrunk).c_str(),
                                                     com::Utf8Str(aTrunkType).c_str()});
        }
        return m_rRecord.call("DHCP::Start");
    }

private:
    ServerRecord &m_rRecord;
    BOOL m_fEnabled;
};

class FakePciAssignment final : public SimpleDouble<quilapifake::IPciDeviceAttachmentNotImpl, IPciDeviceAttachment>
{
public:
    explicit FakePciAssignment(MachineSettingsRecord::PciAssignment assignment) : m_assignment(std::move(assignment)) {}
    HRESULT get_Name(BSTR *aName) override
    {
        com::Bstr(m_assignment.strName.c_str()).detachTo(aName);
        return S_OK;
    }
    HRESULT get_HostAddress(LONG *aAddress) override
    {
        *aAddress = m_assignment.lHost;
        return S_OK;
    }
    HRESULT get_GuestAddress(LONG *aAddress) override
    {
        *aAddress = m_assignment.lGuest;
        return S_OK;
    }

private:
    MachineSettingsRecord::PciAssignment m_assignment;
};
