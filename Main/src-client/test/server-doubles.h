// Doubles of the server side for the console library's tests: a session machine (IMachine with
// IInternalMachineControl) and a root object, answering from a plain record with a new
// machine's defaults, counting calls and failing any member on request.
#pragma once

#include "hardware-doubles.h"
#include "server-record.h"

#include <main/event-source.h>
#include <main/progress.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

/** Extra-data keys and values of a list, as the server answers them (an unknown key: empty). */
inline HRESULT answerExtraDataKeys(ServerRecord &rRecord, const std::vector<std::pair<std::string, std::string>> &rList,
                                   SAFEARRAY **aKeys, const char *pszMember)
{
    // Each string is detached into its array element and the array is then detached into aKeys, so
    // the caller ends up owning both. An empty list gives an array of length zero with the same
    // result code. The answer is written before call() picks the code, so a member told to fail
    // still fills aKeys.
    com::SafeArray<BSTR> keys(rList.size());
    for (size_t i = 0; i < rList.size(); i++)
        com::Bstr(rList[i].first.c_str()).detachTo(&keys[i]);
    keys.detachTo(aKeys);
    return rRecord.call(pszMember);
}
inline HRESULT answerExtraData(ServerRecord &rRecord, const std::vector<std::pair<std::string, std::string>> &rList,
                               BSTR aKey, BSTR *aValue, const char *pszMember)
{
    // The key is converted once to a std::string so that the loop compares text, not BSTR
    // pointers.
    std::string const strKey = com::Utf8Str(aKey).c_str();
    std::string strValue;
    // The loop does not stop at a match, so the last entry wins when a key is listed twice: with
    // ("a", "1") and ("a", "2") the answer for "a" is "2". A key that is not listed leaves
    // strValue empty and is no error.
    for (auto const &[strName, strText] : rList)
        if (strName == strKey)
            strValue = strText;
    return answerText(rRecord, aValue, strValue, pszMember);
}

// Root double with an event source of its own. Lookups are answered from the record's settings at
// the moment of the call, so a test can change them between calls. Objects such as OS types and
// DHCP servers are made anew for each request, so two requests never give the same pointer.
class FakeRoot final : public quilapifake::IQuillstoneNotImpl, public DoubleUnknown<FakeRoot>
{
public:
    explicit FakeRoot(ServerRecord &rRecord) : m_rRecord(rRecord)
    {
        // The source must be created and initialised here, because get_EventSource and source()
        // use it without checking.
        m_pSource.createObject();
        m_pSource->init();
    }
    // Shuts the event source down together with the root, as the counterpart of init() in the
    // constructor. Someone who still holds a reference to the source then has an object that is no
    // longer initialised.
    ~FakeRoot() { m_pSource->uninit(); }
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        // call() comes before the look at riid, so a test can fail every query on the root, even
        // one for an interface it supports.
        if (HRESULT const hrc = m_rRecord.call("Root::QueryInterface"); FAILED(hrc))
            return hrc;
        // The three supported interfaces lie on one inheritance chain, so a single IQuillstone
        // pointer answers them all and the object's COM identity stays the same.
        if (riid != IID_IUnknown && riid != comIIDOf<IDispatch>() && riid != comIIDOf<IQuillstone>())
            return E_NOINTERFACE;
        *ppv = static_cast<IQuillstone *>(this);
        // This reference belongs to the caller, who gives it back through Release().
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(this); }
    HRESULT get_EventSource(IEventSource **aSource) override
    {
        // Here the failure check comes first, so aSource is not written when the member is told to
        // fail.
        if (HRESULT const hrc = m_rRecord.call("EventSource"); FAILED(hrc))
            return hrc;
        return m_pSource.queryInterfaceTo(aSource);
    }
    HRESULT get_Revision(ULONG *aRevision) override
    {
        *aRevision = 1;
        return m_rRecord.call("Revision");
    }
    HRESULT get_Host(IHost **aHost) override { return answerDouble<FakeHost>(m_rRecord, aHost, "Host"); }
    HRESULT get_SystemProperties(ISystemProperties **aProperties) override
    {
        return answerDouble<FakeSystemProperties>(m_rRecord, aProperties, "SystemProperties");
    }
    HRESULT GetGuestOSType(BSTR aId, IGuestOSType **aType) override
    {
        *aType = nullptr;
        // An unknown id returns E_INVALIDARG before call() is reached, so the miss is not counted
        // under "GetGuestOSType". Other lookups here that find nothing return early in the same
        // way.
        auto const it = m_rRecord.settings.guestOSTypes.find(com::Utf8Str(aId).c_str());
        if (it == m_rRecord.settings.guestOSTypes.end())
            return E_INVALIDARG;
        makeDouble<FakeGuestOSType>(it->second.first, it->second.second).queryInterfaceTo(aType);
        return m_rRecord.call("GetGuestOSType");
    }
    HRESULT CheckFirmwarePresent(FirmwareType, BSTR, BSTR *aUrl, BSTR *aFile, BOOL *aResult) override
    {
        com::Bstr("").detachTo(aUrl);
        // The file name and *aResult come from the same string, so they cannot disagree: a
        // non-empty name gives TRUE, an empty one gives FALSE with an empty path. The URL is empty
        // in both cases.
        com::Bstr(m_strFirmwareFile.c_str()).detachTo(aFile);
        *aResult = m_strFirmwareFile.empty() ? FALSE : TRUE;
        return m_rRecord.call("CheckFirmwarePresent");
    }
    HRESULT GetExtraDataKeys(SAFEARRAY **aKeys) override
    {
        // The "Root::" prefix keeps this count apart from the machine's own GetExtraDataKeys,
        // which goes through the same record and helper.
        return answerExtraDataKeys(m_rRecord, m_rRecord.settings.globalExtraData, aKeys, "Root::GetExtraDataKeys");
    }
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override
    {
        return answerExtraData(m_rRecord, m_rRecord.settings.globalExtraData, aKey, aValue, "Root::GetExtraData");
    }
    HRESULT get_HomeFolder(BSTR *aFolder) override
    {
        return answerText(m_rRecord, aFolder, m_rRecord.settings.strHomeFolder, "Root::HomeFolder");
    }
    HRESULT FindDHCPServerByNetworkName(BSTR aName, IDHCPServer **aServer) override
    {
        *aServer = nullptr;
        // Servers are found by exact network name. With no entry the caller gets a null pointer
        // and E_INVALIDARG, which stands for "no such server" and is not a forced failure.
        auto const it = m_rRecord.settings.dhcpServers.find(com::Utf8Str(aName).c_str());
        if (it == m_rRecord.settings.dhcpServers.end())
            return E_INVALIDARG;
        makeDouble<FakeDHCPServer>(m_rRecord, it->second).queryInterfaceTo(aServer);
        return m_rRecord.call("Root::FindDHCPServerByNetworkName");
    }
    std::string m_strFirmwareFile; ///< the installed firmware file; empty: none
    // Hands out a plain pointer without a reference for the caller, valid only while this root
    // lives.
    EventSource *source() { return m_pSource; }

private:
    // Held by reference and shared with the machine and the hardware doubles, so the record must
    // outlive them all.
    ServerRecord &m_rRecord;
    ComObjPtr<EventSource> m_pSource;
};

// Machine double that is both the public machine and the session control object. Paired calls such
// as BeginPoweringDown and EndPoweringDown keep their progress in members here, while what a test
// sets or checks lives in the shared record. Where the record's lock is taken, it is released
// before call() or a test's hook runs, or taken only after them; std::mutex is not recursive, so
// keep to that when adding members.
class FakeMachine final : public quilapifake::IMachineNotImpl,
                    public quilapifake::IInternalMachineControlNotImpl,
                    public DoubleUnknown<FakeMachine>
{
public:
    FakeMachine(ServerRecord &rRecord, FakeRoot *pRoot) : m_rRecord(rRecord), m_pRoot(pRoot) {}
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        // The two interfaces are separate base classes with different addresses, so each cast must
        // name the right one. IUnknown is answered through IMachine below, which gives one
        // identity whichever interface the query starts from. Each branch has its own name for
        // call(), so a test can refuse the control interface and still hand out the machine.
        if (riid == comIIDOf<IInternalMachineControl>())
        {
            if (HRESULT const hrc = m_rRecord.call("QueryInterface(IInternalMachineControl)"); FAILED(hrc))
                return hrc;
            *ppv = static_cast<IInternalMachineControl *>(this);
        }
        else if (riid == IID_IUnknown || riid == comIIDOf<IMachine>())
        {
            if (HRESULT const hrc = m_rRecord.call("QueryInterface(IMachine)"); FAILED(hrc))
                return hrc;
            *ppv = static_cast<IMachine *>(this);
        }
        else
            return E_NOINTERFACE;
        // Reached only when one of the two branches has set *ppv; an unknown riid or a forced
        // failure returns earlier with null and no reference taken.
        AddRef();
        return S_OK;
    }
    // This one override serves both base interfaces, so references taken through either add to the
    // same count.
    ULONG AddRef() override { return addRefImpl(); }
    ULONG Release() override { return releaseImpl(this); }

    // IMachine
    HRESULT get_Parent(IQuillstone **aParent) override
    {
        *aParent = nullptr;
        // The root is handed out only on success; a forced failure leaves the caller with null.
        HRESULT const hrc = m_rRecord.call("Parent");
        if (SUCCEEDED(hrc))
            m_pRoot.queryInterfaceTo(aParent);
        return hrc;
    }
    HRESULT get_State(MachineState *aState) override
    {
        {
            // The state is copied under the lock because UpdateState and the power-down and
            // snapshot calls write it under the same lock. The inner block ends the lock before
            // call().
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            *aState = m_rRecord.enmState;
        }
        return m_rRecord.call("State");
    }
    HRESULT get_Name(BSTR *aName) override
    {
        com::Bstr(m_rRecord.strName.c_str()).detachTo(aName);
        return m_rRecord.call("Name");
    }
    HRESULT get_QRDEServer(IQRDEServer **aServer) override
    {
        return answerDouble<FakeQRDEServer>(m_rRecord, aServer, "QRDEServer");
    }
    HRESULT get_Id(BSTR *aId) override
    {
        // The id is a constant, so two machine doubles report the same one. The hardware UUID
        // below is a separate value taken from the settings.
        return answerText(m_rRecord, aId, "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Id");
    }
    HRESULT get_HardwareUUID(BSTR *aUuid) override
    {
        return answerText(m_rRecord, aUuid, m_rRecord.settings.strHardwareUuid, "HardwareUUID");
    }
    HRESULT get_OSTypeId(BSTR *aId) override
    {
        return answerText(m_rRecord, aId, m_rRecord.settings.strOsTypeId, "OSTypeId");
    }
    HRESULT get_StateFilePath(BSTR *aPath) override
    {
        return answerText(m_rRecord, aPath, m_rRecord.settings.strStateFilePath, "StateFilePath");
    }
    HRESULT get_LogFolder(BSTR *aFolder) override
    {
        return answerText(m_rRecord, aFolder, m_rRecord.settings.strLogFolder, "LogFolder");
    }
    HRESULT get_MemorySize(ULONG *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_rRecord.settings.cMbRam, "MemorySize");
    }
    HRESULT get_CPUCount(ULONG *aCount) override
    {
        return answerValue(m_rRecord, aCount, m_rRecord.settings.cCpus, "CPUCount");
    }
    HRESULT get_CPUExecutionCap(ULONG *aCap) override
    {
        return answerValue(m_rRecord, aCap, m_rRecord.settings.ulCpuExecutionCap, "CPUExecutionCap");
    }
    HRESULT get_MemoryBalloonSize(ULONG *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_rRecord.settings.cMbBalloon, "MemoryBalloonSize");
    }
    HRESULT get_PageFusionEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fPageFusion, "PageFusionEnabled");
    }
    HRESULT put_MemoryBalloonSize(ULONG aSize) override
    {
        // The setting changes only if the call succeeds, so after a forced failure
        // get_MemoryBalloonSize still reports the old size.
        HRESULT const hrc = m_rRecord.call("put_MemoryBalloonSize");
        if (SUCCEEDED(hrc))
            m_rRecord.settings.cMbBalloon = aSize;
        return hrc;
    }
    /** The value of settings.guestProperties (flags empty, time stamp 0); absent: empty. */
    HRESULT GetGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags) override
    {
        // Unlike many getters here, this one asks call() first and leaves all three outputs alone
        // on failure. A property that is absent is still S_OK, with an empty value.
        HRESULT const hrc = m_rRecord.call("GetGuestProperty");
        if (FAILED(hrc))
            return hrc;
        auto const it = m_rRecord.settings.guestProperties.find(com::Utf8Str(aName).c_str());
        com::Bstr(it == m_rRecord.settings.guestProperties.end() ? "" : it->second.c_str()).cloneTo(aValue);
        *aTimestamp = 0;
        com::Bstr("").cloneTo(aFlags);
        return S_OK;
    }
    HRESULT get_IoCacheSize(ULONG *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_rRecord.settings.cMbIoCache, "IoCacheSize");
    }
    HRESULT get_ChipsetType(ChipsetType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmChipset, "ChipsetType");
    }
    HRESULT get_TeleporterEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fTeleporterEnabled, "TeleporterEnabled");
    }
    HRESULT get_TeleporterPort(ULONG *aPort) override
    {
        // call() runs before the lock is taken. The port is written even if the call is to fail,
        // so the caller has to go by the result code.
        HRESULT const hrc = m_rRecord.call("get_TeleporterPort");
        std::lock_guard<std::mutex> guard(m_rRecord.lock);
        *aPort = m_rRecord.settings.uTeleporterPort;
        return hrc;
    }
    HRESULT put_TeleporterPort(ULONG aPort) override
    {
        // The result is settled before the lock is taken, and it decides whether the port is
        // stored at all.
        HRESULT const hrc = m_rRecord.call("put_TeleporterPort");
        std::lock_guard<std::mutex> guard(m_rRecord.lock);
        if (SUCCEEDED(hrc))
        {
            // The setting keeps the last port and the list keeps every accepted one in order.
            // Writing 6000 and then 6001 leaves uTeleporterPort at 6001 and adds 6000, 6001 to the
            // list; a write that was told to fail shows in neither.
            m_rRecord.settings.uTeleporterPort = aPort;
            m_rRecord.settings.teleporterPortsWritten.push_back(aPort);
        }
        // Wakes threads waiting on the record after a failed write too, so a waiter must check its
        // own condition again and not take the wake-up as proof of a new port.
        m_rRecord.changed.notify_all();
        return hrc;
    }
    HRESULT get_TeleporterAddress(BSTR *aAddress) override
    {
        return answerText(m_rRecord, aAddress, m_rRecord.settings.strTeleporterAddress.c_str(), "TeleporterAddress");
    }
    HRESULT get_TeleporterPassword(BSTR *aPassword) override
    {
        return answerText(m_rRecord, aPassword, m_rRecord.settings.strTeleporterPassword.c_str(), "TeleporterPassword");
    }
    HRESULT get_FaultToleranceState(FaultToleranceState *aState) override
    {
        return answerValue(m_rRecord, aState, m_rRecord.settings.enmFaultToleranceState, "FaultToleranceState");
    }
    HRESULT get_FaultTolerancePort(ULONG *aPort) override
    {
        // The fault tolerance port, interval, address and password are constants, not settings;
        // only the state above them can be varied through the record.
        return answerValue(m_rRecord, aPort, ULONG(6000), "FaultTolerancePort");
    }
    HRESULT get_FaultToleranceSyncInterval(ULONG *aMs) override
    {
        return answerValue(m_rRecord, aMs, ULONG(100), "FaultToleranceSyncInterval");
    }
    HRESULT get_FaultToleranceAddress(BSTR *aAddress) override
    {
        return answerText(m_rRecord, aAddress, "", "FaultToleranceAddress");
    }
    HRESULT get_FaultTolerancePassword(BSTR *aPassword) override
    {
        return answerText(m_rRecord, aPassword, "", "FaultTolerancePassword");
    }
    HRESULT get_BIOSSettings(IBIOSSettings **aSettings) override
    {
        return answerDouble<FakeBIOSSettings>(m_rRecord, aSettings, "BIOSSettings");
    }
    HRESULT get_BandwidthControl(IBandwidthControl **aControl) override
    {
        return answerDouble<FakeBandwidthControl>(m_rRecord, aControl, "BandwidthControl");
    }
    HRESULT get_CurrentSnapshot(ISnapshot **aSnapshot) override
    {
        *aSnapshot = nullptr;
        // A machine without a snapshot is not an error: the pointer stays null and the result is
        // that of call().
        if (m_rRecord.settings.fHasSnapshot)
            makeDouble<FakeSnapshot>(m_rRecord.settings.fSnapshotOnline).queryInterfaceTo(aSnapshot);
        return m_rRecord.call("CurrentSnapshot");
    }
    HRESULT get_MediumAttachments(SAFEARRAY **aAttachments) override
    {
        // Controller attachments are gathered first because the array below needs its final length
        // when it is created.
        std::vector<AttachmentRecord> listed;
        if (m_rRecord.settings.fListControllerAttachments)
            for (StorageControllerRecord const &rCtrl : m_rRecord.settings.storageControllers)
                for (AttachmentRecord att : rCtrl.attachments)
                {
                    // att is a copy, so naming its controller does not touch the record. The name
                    // is overwritten even if the test had set one;
                    // GetMediumAttachmentsOfController fills it only when empty.
                    att.strController = rCtrl.strName;
                    listed.push_back(std::move(att));
                }
        // The plain auto-reset disks come first, the controllers' attachments after them. With two
        // auto-reset disks and controllers holding one and two attachments the array has 2 + 3 = 5
        // entries; with fListControllerAttachments off it has just the first 2.
        com::SafeIfaceArray<IMediumAttachment> aAll(m_rRecord.settings.hardDisksAutoReset.size() + listed.size());
        // One index runs on through both loops, so the second continues where the first stopped.
        size_t i = 0;
        for (bool const fAutoReset : m_rRecord.settings.hardDisksAutoReset)
            makeDouble<FakeMediumAttachment>(m_rRecord, fAutoReset ? TRUE : FALSE).queryInterfaceTo(&aAll[i++]);
        for (AttachmentRecord const &rAtt : listed)
            makeDouble<FakeMediumAttachment>(m_rRecord, rAtt).queryInterfaceTo(&aAll[i++]);
        aAll.detachTo(aAttachments);
        return m_rRecord.call("MediumAttachments");
    }
    HRESULT GetStorageControllerByName(BSTR aName, IStorageController **aController) override
    {
        *aController = nullptr;
        std::string const strName = com::Utf8Str(aName).c_str();
        // The first controller with this name is used. No match gives QUIL_E_OBJECT_NOT_FOUND,
        // while GetMediumAttachmentsOfController answers E_INVALIDARG for an unknown name, so the
        // two misses can be told apart.
        for (StorageControllerRecord const &rCtrl : m_rRecord.settings.storageControllers)
            if (rCtrl.strName == strName)
            {
                makeDouble<FakeStorageController>(m_rRecord, rCtrl).queryInterfaceTo(aController);
                return m_rRecord.call("GetStorageControllerByName");
            }
        return QUIL_E_OBJECT_NOT_FOUND;
    }
    HRESULT GetCPUIDLeaf(ULONG aId, ULONG *aEax, ULONG *aEbx, ULONG *aEcx, ULONG *aEdx) override
    {
        // Only leaves the test has put in the record exist. Any other id gives E_INVALIDARG and
        // leaves the four registers unwritten, so the caller must not read them then.
        auto const it = m_rRecord.settings.cpuidLeaves.find(aId);
        if (it == m_rRecord.settings.cpuidLeaves.end())
            return E_INVALIDARG;
        *aEax = it->second[0];
        *aEbx = it->second[1];
        *aEcx = it->second[2];
        *aEdx = it->second[3];
        return m_rRecord.call("GetCPUIDLeaf");
    }
    HRESULT GetHWVirtExProperty(HWVirtExPropertyType aProperty, BOOL *aValue) override
    {
        return answerValue(m_rRecord, aValue, m_rRecord.settings.hwVirt[aProperty], "GetHWVirtExProperty");
    }
    HRESULT GetCPUProperty(CPUPropertyType aProperty, BOOL *aValue) override
    {
        return answerValue(m_rRecord, aValue, m_rRecord.settings.cpu[aProperty], "GetCPUProperty");
    }
    HRESULT get_HpetEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fHpetEnabled, "HpetEnabled");
    }
    HRESULT get_RTCUseUTC(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fRTCUseUTC, "RTCUseUTC");
    }
    HRESULT get_VRAMSize(ULONG *aSize) override
    {
        return answerValue(m_rRecord, aSize, m_rRecord.settings.cMbVRam, "VRAMSize");
    }
    HRESULT get_MonitorCount(ULONG *aCount) override
    {
        return answerValue(m_rRecord, aCount, m_rRecord.settings.cMonitors, "MonitorCount");
    }
    HRESULT get_FirmwareType(FirmwareType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmFirmware, "FirmwareType");
    }
    HRESULT GetBootOrder(ULONG aPosition, DeviceType *aDevice) override
    {
        // Positions count from 1 and the array from 0, so position 1 reads index 0. Position 0 has
        // to be refused before the subtraction, which would wrap round to a huge unsigned index; a
        // position one past the array's size is refused as well.
        if (aPosition < 1 || aPosition > m_rRecord.settings.aBootOrder.size())
            return E_INVALIDARG;
        return answerValue(m_rRecord, aDevice, m_rRecord.settings.aBootOrder[aPosition - 1], "GetBootOrder");
    }
    HRESULT get_IoCacheEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fIoCacheEnabled, "IoCacheEnabled");
    }
    HRESULT get_SnapshotFolder(BSTR *aFolder) override
    {
        return answerText(m_rRecord, aFolder, m_rRecord.settings.strSnapshotFolder, "SnapshotFolder");
    }
    HRESULT get_PciDeviceAssignments(SAFEARRAY **aAssignments) override
    {
        // The array is sized from the list and filled in the same order, so element n stands for
        // assignment n of the record.
        com::SafeIfaceArray<IPciDeviceAttachment> aAll(m_rRecord.settings.pciAssignments.size());
        size_t i = 0;
        for (auto const &rAssignment : m_rRecord.settings.pciAssignments)
            makeDouble<FakePciAssignment>(rAssignment).queryInterfaceTo(&aAll[i++]);
        aAll.detachTo(aAssignments);
        return m_rRecord.call("PciDeviceAssignments");
    }
    HRESULT get_StorageControllers(SAFEARRAY **aControllers) override
    {
        com::SafeIfaceArray<IStorageController> aAll(m_rRecord.settings.storageControllers.size());
        size_t i = 0;
        // Every call builds new controller doubles from the record, in its order. A caller cannot
        // compare controllers from two calls by pointer and has to go by name.
        for (StorageControllerRecord const &rCtrl : m_rRecord.settings.storageControllers)
            makeDouble<FakeStorageController>(m_rRecord, rCtrl).queryInterfaceTo(&aAll[i++]);
        aAll.detachTo(aControllers);
        return m_rRecord.call("StorageControllers");
    }
    HRESULT GetMediumAttachmentsOfController(BSTR aName, SAFEARRAY **aAttachments) override
    {
        std::string const strName = com::Utf8Str(aName).c_str();
        for (StorageControllerRecord const &rCtrl : m_rRecord.settings.storageControllers)
            if (rCtrl.strName == strName)
            {
                // A controller that exists but holds nothing gives an empty array and the result
                // of call(); E_INVALIDARG is kept for a name that is not in the record.
                com::SafeIfaceArray<IMediumAttachment> aAll(rCtrl.attachments.size());
                size_t i = 0;
                for (AttachmentRecord rAtt : rCtrl.attachments)
                {
                    // rAtt is a copy, and a controller name set by the test is kept, so an
                    // attachment can report a name other than that of the controller it was listed
                    // under.
                    if (rAtt.strController.empty())
                        rAtt.strController = rCtrl.strName;
                    makeDouble<FakeMediumAttachment>(m_rRecord, rAtt).queryInterfaceTo(&aAll[i++]);
                }
                aAll.detachTo(aAttachments);
                return m_rRecord.call("GetMediumAttachmentsOfController");
            }
        return E_INVALIDARG;
    }
    HRESULT GetExtraDataKeys(SAFEARRAY **aKeys) override
    {
        return answerExtraDataKeys(m_rRecord, m_rRecord.settings.extraData, aKeys, "GetExtraDataKeys");
    }
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override
    {
        return answerExtraData(m_rRecord, m_rRecord.settings.extraData, aKey, aValue, "GetExtraData");
    }
    HRESULT get_SharedFolders(SAFEARRAY **aFolders) override
    {
        std::vector<SharedFolderRecord> folders;
        {
            // The list is copied under the lock and the doubles are built from the copy. A thread
            // that changes the folders under the same lock meanwhile cannot upset the loop or make
            // the array length wrong.
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            folders = m_rRecord.settings.sharedFolders;
        }
        com::SafeIfaceArray<ISharedFolder> aAll(folders.size());
        for (size_t i = 0; i < folders.size(); i++)
            makeDouble<FakeSharedFolder>(folders[i]).queryInterfaceTo(&aAll[i]);
        aAll.detachTo(aFolders);
        return m_rRecord.call("SharedFolders");
    }

    HRESULT GetNetworkAdapter(ULONG aSlot, INetworkAdapter **aAdapter) override
    {
        *aAdapter = nullptr;
        // The number of adapters in the settings sets the valid slots: with 8 entries, slots 0 to
        // 7 exist and slot 8 gives E_INVALIDARG with a null pointer. Callers that probe slots
        // upwards stop there.
        if (aSlot >= m_rRecord.settings.adapters.size())
            return E_INVALIDARG;
        // The adapter double is given the record and the slot number, whereas the serial and
        // parallel port doubles are given their own entry of the settings.
        makeDouble<FakeNetworkAdapter>(m_rRecord, aSlot).queryInterfaceTo(aAdapter);
        return m_rRecord.call("GetNetworkAdapter");
    }
    HRESULT GetSerialPort(ULONG aSlot, ISerialPort **aPort) override
    {
        *aPort = nullptr;
        // There are two serial slots, 0 and 1. The check must stay ahead of the index into
        // serialPorts; GetParallelPort keeps the same limit.
        if (aSlot >= 2)
            return E_INVALIDARG;
        makeDouble<FakeSerialPort>(m_rRecord, m_rRecord.settings.serialPorts[aSlot]).queryInterfaceTo(aPort);
        return m_rRecord.call("GetSerialPort");
    }
    HRESULT GetParallelPort(ULONG aSlot, IParallelPort **aPort) override
    {
        *aPort = nullptr;
        if (aSlot >= 2)
            return E_INVALIDARG;
        makeDouble<FakeParallelPort>(m_rRecord, m_rRecord.settings.parallelPorts[aSlot]).queryInterfaceTo(aPort);
        return m_rRecord.call("GetParallelPort");
    }
    HRESULT get_HardwareVersion(BSTR *aVersion) override
    {
        return answerText(m_rRecord, aVersion, m_rRecord.settings.strHardwareVersion, "HardwareVersion");
    }
    HRESULT get_AudioAdapter(IAudioAdapter **aAdapter) override
    {
        return answerDouble<FakeAudioAdapter>(m_rRecord, aAdapter, "AudioAdapter");
    }
    HRESULT get_USBController(IUSBController **aController) override
    {
        *aController = nullptr;
        // A machine without a USB controller answers E_NOTIMPL and null without reaching call(),
        // so the caller must treat this code as "no USB" and not as a failed member.
        if (!m_rRecord.settings.fHasUsbController)
            return E_NOTIMPL;
        return answerDouble<FakeUSBController>(m_rRecord, aController, "USBController");
    }
    HRESULT get_PointingHidType(PointingHidType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmPointing, "PointingHidType");
    }
    HRESULT get_KeyboardHidType(KeyboardHidType *aType) override
    {
        return answerValue(m_rRecord, aType, m_rRecord.settings.enmKeyboard, "KeyboardHidType");
    }
    HRESULT get_ClipboardMode(ClipboardMode *aMode) override
    {
        return answerValue(m_rRecord, aMode, m_rRecord.settings.enmClipboard, "ClipboardMode");
    }
    HRESULT get_Accelerate3DEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fAccelerate3D, "Accelerate3DEnabled");
    }
    HRESULT get_CPUHotPlugEnabled(BOOL *aOn) override
    {
        return answerValue(m_rRecord, aOn, m_rRecord.settings.fCpuHotPlug, "CPUHotPlugEnabled");
    }
    HRESULT GetCPUStatus(ULONG aCpu, BOOL *aAttached) override
    {
        // The record lists the detached CPUs, so an empty list means all are attached. With
        // detachedCpus holding 2, CPU 1 gives TRUE and CPU 2 gives FALSE.
        auto const &rDetached = m_rRecord.settings.detachedCpus;
        *aAttached = std::find(rDetached.begin(), rDetached.end(), aCpu) == rDetached.end() ? TRUE : FALSE;
        return m_rRecord.call("GetCPUStatus");
    }

    // IInternalMachineControl
    HRESULT GetIPCId(BSTR *aId) override
    {
        com::Bstr(m_rRecord.strIpcId.c_str()).detachTo(aId);
        return m_rRecord.call("GetIPCId");
    }
    HRESULT OnSessionEnd(ISession *, IProgress **aProgress) override
    {
        *aProgress = nullptr;
        // No progress is handed out even on success, so the caller must be ready for a null
        // *aProgress.
        return m_rRecord.call("OnSessionEnd");
    }
    HRESULT UpdateState(MachineState aState) override
    {
        {
            // The new state and the history entry are written together under one lock, so a reader
            // holding it never sees one without the other. Both are kept even if call() then
            // returns a failure. EndPoweringDown relies on the state set here.
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            m_rRecord.enmState = aState;
            m_rRecord.stateUpdates.push_back(aState);
        }
        return m_rRecord.call("UpdateState");
    }
    HRESULT BeginPowerUp(IProgress *aProgress) override
    {
        // The test's hook gets the caller's progress before the result is settled, so it can act
        // on the start-up while this call is still running, and it runs even if the call is to
        // fail.
        if (m_rRecord.fnOnBeginPowerUp)
            m_rRecord.fnOnBeginPowerUp(aProgress);
        return m_rRecord.call("BeginPowerUp");
    }
    HRESULT EndPowerUp(LONG aResult) override
    {
        {
            // Results are kept in order of arrival, so a test can check both how often the
            // start-up was ended and with which code.
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            m_rRecord.endPowerUpResults.push_back(aResult);
        }
        return m_rRecord.call("EndPowerUp");
    }
    /** As the server's: the drive stays, empty, in a new attachment. */
    HRESULT EjectMedium(IMediumAttachment *aAttachment, IMediumAttachment **aNewAttachment) override
    {
        *aNewAttachment = nullptr;
        if (HRESULT const hrc = m_rRecord.call("EjectMedium"); FAILED(hrc))
            return hrc;
        // The cast holds only for attachments made by these doubles; any other IMediumAttachment
        // passed in would be read as the wrong type. The record is copied, so clearing the medium
        // below changes neither the old attachment nor the settings.
        AttachmentRecord empty = static_cast<FakeMediumAttachment *>(aAttachment)->record();
        empty.pMedium.reset();
        makeDouble<FakeMediumAttachment>(m_rRecord, empty).queryInterfaceTo(aNewAttachment);
        return S_OK;
    }
    HRESULT LockMedia() override { return m_rRecord.call("LockMedia"); }
    HRESULT UnlockMedia() override { return m_rRecord.call("UnlockMedia"); }
    HRESULT AutoCaptureUSBDevices() override { return m_rRecord.call("AutoCaptureUSBDevices"); }
    // USB: the calls recorded in order ("Capture <id>", "Detach <id> <done>"), then the test's play.
    HRESULT CaptureUSBDevice(BSTR aId) override
    {
        // Noted before call(), so an attempt that is refused still appears in the list.
        m_rRecord.noteUsb("Capture " + std::string(com::Utf8Str(aId).c_str()));
        HRESULT const hrc = m_rRecord.call("CaptureUSBDevice");
        // The test's function runs only if the call was not told to fail, and its result then
        // becomes the result of the method. With no function set, the code from call() is
        // returned.
        return SUCCEEDED(hrc) && m_rRecord.fnCaptureUSBDevice ? m_rRecord.fnCaptureUSBDevice(aId) : hrc;
    }
    HRESULT DetachUSBDevice(BSTR aId, BOOL aDone) override
    {
        // A BOOL prints as a number, so the two steps of a detach read "Detach <id> 0" and "Detach
        // <id> 1" and can be told apart by the test.
        m_rRecord.noteUsb("Detach " + std::string(com::Utf8Str(aId).c_str()) + " " + std::to_string(aDone));
        HRESULT const hrc = m_rRecord.call("DetachUSBDevice");
        return SUCCEEDED(hrc) && m_rRecord.fnDetachUSBDevice ? m_rRecord.fnDetachUSBDevice(aId, aDone) : hrc;
    }
    HRESULT RunUSBDeviceFilters(IUSBDevice *aDevice, BOOL *aMatched, ULONG *aMaskedIfs) override
    {
        *aMatched = FALSE;
        *aMaskedIfs = 0;
        // With no function set, no filter matches and no interface is masked, as preset above.
        if (m_rRecord.fnRunUSBDeviceFilters)
            *aMatched = m_rRecord.fnRunUSBDeviceFilters(aDevice, aMaskedIfs);
        return m_rRecord.call("RunUSBDeviceFilters");
    }
    HRESULT DetachAllUSBDevices(BOOL) override { return m_rRecord.call("DetachAllUSBDevices"); }
    // As the server's: a progress of its own, completed at the end; success only once the
    // machine was reported PoweredOff, a failure only while it is still Stopping.
    HRESULT BeginPoweringDown(IProgress **aProgress) override
    {
        *aProgress = nullptr;
        // A forced failure returns here, before any progress exists and with the machine state
        // unchanged.
        HRESULT const hrc = m_rRecord.call("BeginPoweringDown");
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Progress> pProgress;
        pProgress.createObject();
        com::Bstr const bstrText("Stopping the virtual machine");
        pProgress->init(nullptr, static_cast<IMachine *>(this), bstrText.raw(), FALSE, 1, 1, bstrText.raw(), 1);
        std::lock_guard<std::mutex> guard(m_rRecord.lock);
        // A stored progress means a power-down is under way. A second begin is refused with E_FAIL
        // and a null progress, which leaves the first one and the remembered state as they were.
        if (m_pPowerDownProgress)
            return E_FAIL;
        m_pPowerDownProgress = pProgress;
        // The old state is saved before it is overwritten, because EndPoweringDown puts it back
        // when powering down fails. Stopping is written straight into the record, so it does not
        // appear in stateUpdates, which lists only what came through UpdateState.
        m_enmLastState = m_rRecord.enmState;
        m_rRecord.enmState = MachineState_Stopping;
        m_pPowerDownProgress.queryInterfaceTo(aProgress);
        return S_OK;
    }
    HRESULT EndPoweringDown(LONG aResult, BSTR aErrMsg) override
    {
        ComObjPtr<Progress> pProgress;
        {
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            // Logged before the check below, so a report that is then refused can still be seen by
            // the test.
            m_rRecord.endPoweringDownResults.emplace_back(aResult, com::Utf8Str(aErrMsg).c_str());
            // Success needs PoweredOff and failure needs Stopping. From Running, begin sets
            // Stopping; UpdateState(PoweredOff) and then S_OK is accepted. S_OK while still
            // Stopping is refused: the method returns E_FAIL and the progress stays stored and
            // pending, so a later correct report can still complete it.
            MachineState const enmWanted = SUCCEEDED(aResult) ? MachineState_PoweredOff : MachineState_Stopping;
            if (!m_pPowerDownProgress || m_rRecord.enmState != enmWanted)
                pProgress.setNull();
            else
            {
                // The progress is taken out of the member under the lock but completed after it,
                // so whoever wakes on completion can call this machine without meeting a held
                // lock. Clearing the member also allows the next power-down to begin.
                pProgress = m_pPowerDownProgress;
                m_pPowerDownProgress.setNull();
                // After a failed power-down the machine returns to the state it had before, for
                // instance from Stopping back to Running.
                if (FAILED(aResult))
                    m_rRecord.enmState = m_enmLastState;
            }
        }
        // Counted for refused reports as well, but for those the E_FAIL below takes the place of
        // whatever code call() gave.
        HRESULT const hrc = m_rRecord.call("EndPoweringDown");
        if (!pProgress)
            return E_FAIL;
        // The progress is completed even when call() is told to fail, so a thread waiting on it
        // does not hang. The error text goes through "%s", which keeps a percent sign in the
        // message from being read as a format.
        if (SUCCEEDED(aResult))
            pProgress->notifyComplete(S_OK);
        else
            pProgress->notifyComplete(aResult, comIIDOf<ISession>(), "SessionMachine", "%s",
                                      com::Utf8Str(aErrMsg).c_str());
        return hrc;
    }

    // Saved state and guest properties: recorded as lines (ServerRecord::stateCalls).
    HRESULT BeginSavingState(IProgress **aProgress, BSTR *aStateFilePath) override
    {
        *aProgress = nullptr;
        // The line is written before the failure check, so a refused attempt is listed too.
        m_rRecord.noteState("BeginSavingState");
        HRESULT const hrc = m_rRecord.call("BeginSavingState");
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Progress> pProgress;
        pProgress.createObject();
        com::Bstr const bstrText("Saving the execution state of the virtual machine");
        pProgress->init(nullptr, static_cast<IMachine *>(this), bstrText.raw(), FALSE, 1, 1, bstrText.raw(), 1);
        // The progress is kept for EndSavingState to complete. Unlike BeginPoweringDown, this
        // leaves enmState alone: the state moves when the caller reports it through UpdateState.
        std::lock_guard<std::mutex> guard(m_rRecord.lock);
        m_pSaveProgress = pProgress;
        m_pSaveProgress.queryInterfaceTo(aProgress);
        com::Bstr(m_rRecord.strSavingStateFile.c_str()).detachTo(aStateFilePath);
        return S_OK;
    }
    HRESULT EndSavingState(LONG aResult, BSTR aErrMsg) override
    {
        // The longest text is "0xffffffff", ten characters and the terminator, so 16 bytes are
        // enough. "%#x" puts no prefix on zero: success with an empty message gives the line
        // "EndSavingState 0 " with a trailing blank, while E_FAIL begins "EndSavingState
        // 0x80004005 ".
        char szResult[16];
        std::snprintf(szResult, sizeof(szResult), "%#x", static_cast<unsigned>(aResult));
        m_rRecord.noteState(std::string("EndSavingState ") + szResult + " " + com::Utf8Str(aErrMsg).c_str());
        ComObjPtr<Progress> pProgress;
        {
            // Taking the pointer and clearing the member under one lock means a progress is
            // completed once at most. Completion follows after the lock is released.
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            pProgress = m_pSaveProgress;
            m_pSaveProgress.setNull();
        }
        // Without an earlier BeginSavingState there is nothing to complete, and the call is merely
        // recorded and answered.
        if (pProgress)
            pProgress->notifyComplete(aResult);
        return m_rRecord.call("EndSavingState");
    }
    HRESULT AdoptSavedState(BSTR aSavedStateFile) override
    {
        m_rRecord.noteState(std::string("AdoptSavedState ") + com::Utf8Str(aSavedStateFile).c_str());
        return m_rRecord.call("AdoptSavedState");
    }
    HRESULT SetRemoveSavedStateFile(BOOL aRemove) override
    {
        m_rRecord.noteState("SetRemoveSavedStateFile " + std::to_string(aRemove));
        return m_rRecord.call("SetRemoveSavedStateFile");
    }
    HRESULT PushGuestProperty(BSTR aName, BSTR aValue, LONG64, BSTR aFlags) override
    {
        // The line reads "PushGuestProperty name=value flags". The time stamp is left out, so the
        // line is the same on every run.
        m_rRecord.noteState(std::string("PushGuestProperty ") + com::Utf8Str(aName).c_str() + "="
                            + com::Utf8Str(aValue).c_str() + " " + com::Utf8Str(aFlags).c_str());
        return m_rRecord.call("PushGuestProperty");
    }
    HRESULT PullGuestProperties(SAFEARRAY **aNames, SAFEARRAY **aValues, SAFEARRAY **aTimestamps,
                                SAFEARRAY **aFlags) override
    {
        std::vector<GuestPropertyRecord> const props = m_rRecord.settings.storedGuestProperties;
        // A test can make the values array shorter than the others to see how the caller takes
        // unequal lengths. With three properties and cGuestPropertyValues at 2, names, time stamps
        // and flags have three elements and values two; a larger setting is cut down to the number
        // of properties.
        size_t const cValues = std::min(props.size(), m_rRecord.settings.cGuestPropertyValues);
        com::SafeArray<BSTR> names(props.size()), values(cValues), flags(props.size());
        com::SafeArray<LONG64> timestamps(props.size());
        // A text that is not set leaves its element null, while one that is set but empty gives an
        // empty string, so both cases can be sent to the caller.
        auto const fnText = [](const std::optional<std::string> &str, BSTR *pOut) {
            if (str)
                com::Bstr(str->c_str()).detachTo(pOut);
        };
        for (size_t i = 0; i < props.size(); i++)
        {
            fnText(props[i].strName, &names[i]);
            // This check keeps the index inside the values array when it is the shorter one.
            if (i < cValues)
                fnText(props[i].strValue, &values[i]);
            timestamps[i] = props[i].i64Timestamp;
            fnText(props[i].strFlags, &flags[i]);
        }
        // All four arrays go to the caller, who owns them from here on, and this happens before
        // call() settles the code.
        names.detachTo(aNames);
        values.detachTo(aValues);
        timestamps.detachTo(aTimestamps);
        flags.detachTo(aFlags);
        return m_rRecord.call("PullGuestProperties");
    }
    HRESULT SetGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags) override
    {
        // A null argument is written as "(null)" and an empty one as nothing, so the two differ in
        // the list. Name "a" with a null value and null flags gives "SetGuestProperty a=(null)
        // (null)".
        auto const fnText = [](BSTR bstr) { return bstr ? std::string(com::Utf8Str(bstr).c_str()) : std::string("(null)"); };
        m_rRecord.noteState("SetGuestProperty " + fnText(aName) + "=" + fnText(aValue) + " " + fnText(aFlags));
        return m_rRecord.call("SetGuestProperty");
    }

    // Snapshots: recorded as state lines; the machine state moves as the server's does.
    HRESULT BeginTakingSnapshot(IConsole *, BSTR aName, BSTR, IProgress *aConsoleProgress, BOOL aOnline,
                                BSTR *aStateFilePath) override
    {
        m_rRecord.noteState("BeginTakingSnapshot " + std::string(com::Utf8Str(aName).c_str()) + " "
                            + std::to_string(aOnline));
        // The hook receives the console's progress before the result is settled and before the
        // state moves, so it still sees the state from before the snapshot.
        if (m_rRecord.fnOnBeginTakingSnapshot)
            m_rRecord.fnOnBeginTakingSnapshot(aConsoleProgress);
        HRESULT const hrc = m_rRecord.call("BeginTakingSnapshot");
        if (FAILED(hrc))
            return hrc;
        // An online snapshot gets the same state file as a saved state and an offline one gets an
        // empty path, unless strSnapshotStateFile is set, which replaces either answer.
        std::string strFile = aOnline ? m_rRecord.strSavingStateFile : std::string();
        if (m_rRecord.strSnapshotStateFile)
            strFile = *m_rRecord.strSnapshotStateFile;
        com::Bstr(strFile.c_str()).detachTo(aStateFilePath);
        std::lock_guard<std::mutex> guard(m_rRecord.lock);
        // Kept for EndTakingSnapshot, so it must be read before the next statement changes the
        // state.
        m_enmBeforeSnapshot = m_rRecord.enmState;
        // A running machine moves to LiveSnapshotting; any other state, such as Paused, moves to
        // Saving. The choice depends on the state alone and not on aOnline.
        m_rRecord.enmState = m_rRecord.enmState == MachineState_Running ? MachineState_LiveSnapshotting
                                                                        : MachineState_Saving;
        return S_OK;
    }
    HRESULT EndTakingSnapshot(BOOL aSuccess) override
    {
        m_rRecord.noteState("EndTakingSnapshot " + std::to_string(aSuccess));
        {
            // The earlier state comes back whether or not the snapshot succeeded, and it replaces
            // anything UpdateState has set in between. A forced failure of this call does not
            // prevent it.
            std::lock_guard<std::mutex> guard(m_rRecord.lock);
            m_rRecord.enmState = m_enmBeforeSnapshot;
        }
        return m_rRecord.call("EndTakingSnapshot");
    }
    HRESULT DeleteSnapshot(IConsole *, BSTR aStartId, BSTR aEndId, BOOL aDeleteAllChildren, MachineState *aMachineState,
                           IProgress **aProgress) override
    {
        m_rRecord.noteState("DeleteSnapshot " + std::string(com::Utf8Str(aStartId).c_str()) + " "
                            + com::Utf8Str(aEndId).c_str() + " " + std::to_string(aDeleteAllChildren));
        // The state answered for a deletion is chosen by the test, while a restore answers
        // RestoringSnapshot. In both cases the state goes only into the output argument and the
        // record's enmState stays as it is.
        return answerSnapshotTask("DeleteSnapshot", m_rRecord.enmDeleteAnswer, aMachineState, aProgress);
    }
    HRESULT RestoreSnapshot(IConsole *, ISnapshot *, MachineState *aMachineState, IProgress **aProgress) override
    {
        m_rRecord.noteState("RestoreSnapshot");
        return answerSnapshotTask("RestoreSnapshot", MachineState_RestoringSnapshot, aMachineState, aProgress);
    }
    HRESULT FinishOnlineMergeMedium(IMediumAttachment *, IMedium *, IMedium *, BOOL aMergeForward, IMedium *,
                                    SAFEARRAY *) override
    {
        m_rRecord.noteState("FinishOnlineMergeMedium " + std::to_string(aMergeForward));
        // The hook runs after the line is noted and before the result is settled, so it runs for a
        // merge that is told to fail as well.
        if (m_rRecord.fnOnFinishOnlineMergeMedium)
            m_rRecord.fnOnFinishOnlineMergeMedium();
        return m_rRecord.call("FinishOnlineMergeMedium");
    }

private:
    /** A deletion's or restore's answer: the state and a progress that is already complete. */
    HRESULT answerSnapshotTask(const char *pszMember, MachineState enmState, MachineState *aMachineState,
                               IProgress **aProgress)
    {
        // On failure neither output is written and no progress is made, so the caller has to look
        // at the result code first.
        HRESULT const hrc = m_rRecord.call(pszMember);
        if (FAILED(hrc))
            return hrc;
        ComObjPtr<Progress> pProgress;
        pProgress.createObject();
        com::Bstr const bstrText(pszMember);
        pProgress->init(nullptr, static_cast<IMachine *>(this), bstrText.raw(), FALSE, 1, 1, bstrText.raw(), 1);
        // Completed before it is handed out, so a caller that waits on it returns at once and no
        // second thread is needed to finish the task.
        pProgress->notifyComplete(S_OK);
        pProgress.queryInterfaceTo(aProgress);
        *aMachineState = enmState;
        return S_OK;
    }

    // Written by BeginTakingSnapshot and put back by EndTakingSnapshot, both under the record's
    // lock. An end without a begin would therefore set the state to Null.
    MachineState m_enmBeforeSnapshot = MachineState_Null;
    // Set from a successful BeginSavingState until EndSavingState and used under the record's
    // lock.
    ComObjPtr<Progress> m_pSaveProgress;
    // Set from a successful BeginPoweringDown until EndPoweringDown accepts a report. Being
    // non-null is what marks a power-down as under way, so it is read and changed under the
    // record's lock.
    ComObjPtr<Progress> m_pPowerDownProgress;
    // The state before Stopping; it has a meaning only while m_pPowerDownProgress is set.
    MachineState m_enmLastState = MachineState_Null;

    ServerRecord &m_rRecord;
    // A counted reference, so the root that get_Parent hands out lives at least as long as this
    // machine.
    ComPtr<FakeRoot> m_pRoot;
};

/** The console proxy a shared or remote session keeps: any IConsole serves. */
class FakeConsole final : public SimpleDouble<quilapifake::IConsoleNotImpl, IConsole>
{
};
