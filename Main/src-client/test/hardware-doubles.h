// Doubles of the session machine's children and of the root's objects that the power path and
// the configuration builder read: host, BIOS settings, system properties, guest OS types,
// bandwidth groups, the current snapshot, medium attachments with their media, remote display.
#pragma once

#include "server-record.h"

#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/safearray.h>

#include <QuilAPINotImpl.h>

#include <atomic>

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

class FakeMedium final : public SimpleDouble<quilapifake::IMediumNotImpl, IMedium>
{
public:
    FakeMedium(ServerRecord &rRecord, BOOL fAutoReset) : m_rRecord(rRecord), m_fAutoReset(fAutoReset) {}
    HRESULT get_AutoReset(BOOL *aAutoReset) override
    {
        return answerValue(m_rRecord, aAutoReset, m_fAutoReset, "Medium::AutoReset");
    }
    HRESULT Reset(IProgress **aProgress) override
    {
        completedProgress(static_cast<IMedium *>(this)).queryInterfaceTo(aProgress);
        return m_rRecord.call("Medium::Reset");
    }

private:
    ServerRecord &m_rRecord;
    BOOL m_fAutoReset;
};

class FakeMediumAttachment final : public SimpleDouble<quilapifake::IMediumAttachmentNotImpl, IMediumAttachment>
{
public:
    FakeMediumAttachment(ServerRecord &rRecord, BOOL fAutoReset) : m_rRecord(rRecord), m_fAutoReset(fAutoReset) {}
    HRESULT get_Type(DeviceType *aType) override
    {
        *aType = DeviceType_HardDisk;
        return S_OK;
    }
    HRESULT get_Medium(IMedium **aMedium) override
    {
        makeDouble<FakeMedium>(m_rRecord, m_fAutoReset).queryInterfaceTo(aMedium);
        return S_OK;
    }

private:
    ServerRecord &m_rRecord;
    BOOL m_fAutoReset;
};

class FakeQRDEServer final : public SimpleDouble<quilapifake::IQRDEServerNotImpl, IQRDEServer>
{
public:
    explicit FakeQRDEServer(ServerRecord &rRecord) : m_rRecord(rRecord) {}
    HRESULT GetQRDEProperty(BSTR aKey, BSTR *aValue) override
    {
        com::Bstr(com::Bstr(aKey) == com::Bstr("TCP/Ports") ? m_rRecord.settings.strQrdePorts.c_str() : "")
            .detachTo(aValue);
        return m_rRecord.call("GetQRDEProperty");
    }

private:
    ServerRecord &m_rRecord;
};
