// Changes of a running stand-in VM through the console's session callbacks: storage (medium
// changes, hot-plugged disks, the snapshot code's reconfiguration), network adapters and NAT
// rules, and the other hardware (ports, execution cap, bandwidth groups, CPU hot-plug). One
// running machine for all three: 4 CPUs of which 2 attached, an ISO on IDE, a SATA disk with a
// free hot-plug port, NAT on slot 0 and a guest with additions that releases CPUs after 3 reads.
#include "config-fixture.h"

#include <client/console-events.h>

#include <main/event-desc.h>

#include <vmm/cfgm.h>
#include <vmm/fakeguest.h>
#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

#include <algorithm>
#include <mutex>

namespace runtimechangetest {

/** A NAT rule event whose getters answer from the fields (Slot fails with hrcSlot). */
class FakeNatEvent final : public SimpleDouble<quilapifake::INATRedirectEventNotImpl, INATRedirectEvent>
{
public:
    HRESULT get_MachineId(BSTR *aId) override { return com::Bstr(m_strMachineId.c_str()).detachTo(aId), S_OK; }
    HRESULT get_Slot(ULONG *aSlot) override { return *aSlot = 0, m_hrcSlot; }
    HRESULT get_Remove(BOOL *aRemove) override { return *aRemove = FALSE, S_OK; }
    HRESULT get_Proto(NATProtocol *aProto) override { return *aProto = NATProtocol_TCP, S_OK; }
    HRESULT get_HostIP(BSTR *aIp) override { return *aIp = nullptr, S_OK; }
    HRESULT get_HostPort(LONG *aPort) override { return *aPort = 8080, S_OK; }
    HRESULT get_GuestIp(BSTR *aIp) override { return *aIp = nullptr, S_OK; }
    HRESULT get_GuestPort(LONG *aPort) override { return *aPort = 80, S_OK; }

    std::string m_strMachineId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    HRESULT m_hrcSlot = S_OK;
};

class RuntimeChangeTest : public PowerTest
{
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        MachineSettingsRecord &rSettings = m_record.settings;
        rSettings.cCpus = 4;
        rSettings.fCpuHotPlug = TRUE;
        rSettings.detachedCpus = {2, 3};
        StorageControllerRecord ide = configController("IDE", StorageControllerType_PIIX3, StorageBus_IDE);
        ide.attachments = {configAttachment(1, 0, DeviceType_DVD, configRawImage(m_dir / "one.iso"))};
        StorageControllerRecord sata = configController("SATA", StorageControllerType_IntelAhci, StorageBus_SATA);
        sata.attachments = {configAttachment(0, 0, DeviceType_HardDisk, configRawImage(m_dir / "disk.img"))};
        rSettings.storageControllers = {ide, sata};
        rSettings.adapters[0].fEnabled = TRUE; // NAT
        rSettings.bandwidthGroups = {{"Disks", BandwidthGroupType_Disk, 20}};
        rSettings.extraData = {{"QuilInternal/FakeGuest/AdditionsLevel", "1"},
                               {"QuilInternal/FakeGuest/CpuReleasePolls", "3"}};
        lockConsole();
        m_pEvents = TestListener::create();
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, m_pConsole->get_EventSource(pSource.asOutParam()));
        ASSERT_EQ(S_OK, pSource->RegisterListener(
                            m_pEvents,
                            TestArray({QuilEventType_OnMediumChanged, QuilEventType_OnStorageDeviceChanged,
                                       QuilEventType_OnStorageControllerChanged, QuilEventType_OnNetworkAdapterChanged,
                                       QuilEventType_OnSerialPortChanged, QuilEventType_OnParallelPortChanged,
                                       QuilEventType_OnUSBControllerChanged, QuilEventType_OnCPUChanged,
                                       QuilEventType_OnCPUExecutionCapChanged, QuilEventType_OnBandwidthGroupChanged}),
                            TRUE));
        m_pEvents->m_fnOnEvent = [this](IEvent *pEvent) { noteEvent(pEvent); };
    }
    void TearDown() override
    {
        ComPtr<IEventSource> pSource;
        if (m_pConsole && SUCCEEDED(m_pConsole->get_EventSource(pSource.asOutParam())))
            pSource->UnregisterListener(m_pEvents);
        PowerTest::TearDown();
    }

    /** Powers up and hears the VM's own state changes with the card's link state at each. */
    void runMachine()
    {
        ASSERT_EQ(S_OK, powerUp());
        m_pPtrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_pPtrVM->isOk());
        ASSERT_EQ(VINF_SUCCESS, VMR3AtStateRegister(vm(), vmStateNoted, this));
        takeEvents();
    }
    void stopMachine()
    {
        m_pPtrVM.reset();
        EXPECT_EQ(S_OK, powerDown());
    }
    VM *vm() const { return m_pPtrVM->vm(); }
    UVM *uvm() const { return m_pPtrVM->uvm(); }

    /** The VM states since the last call, each as "<state> link <n>". */
    std::vector<std::string> takeVMStates()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_vmStates, {});
    }
    /** The console's events since the last call, each as a line. */
    std::vector<std::string> takeEvents()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_events, {});
    }
    PDMNETWORKLINKSTATE linkState() { return linkStateOf(vm()); }
    static PDMNETWORKLINKSTATE linkStateOf(VM *pVM)
    {
        PPDMIBASE pBase = nullptr;
        if (RT_FAILURE(PDMR3QueryDeviceLun(VMR3GetUVM(pVM), "pcnet", 0, 0, &pBase)))
            return PDMNETWORKLINKSTATE_INVALID;
        auto *pConfig = PDMIBASE_QUERY_INTERFACE<PDMINETWORKCONFIG>(pBase, PDMINETWORKCONFIG_IID);
        return pConfig ? pConfig->pfnGetLinkState(pConfig) : PDMNETWORKLINKSTATE_INVALID;
    }
    /** The rules the NAT driver of slot 0 holds. */
    std::string natRules()
    {
        PPDMIBASE pNat = nullptr;
        if (RT_FAILURE(PDMR3QueryDriverOnLun(uvm(), "pcnet", 0, 0, "NAT", &pNat)))
            return "<no NAT driver>";
        char sz[1024];
        return RT_SUCCESS(VMMTestNatRules(pNat, sz, sizeof(sz))) ? sz : "<error>";
    }
    /** An attachment double of the record, on a controller by name. */
    ComPtr<IMediumAttachment> attachment(const char *pszController, LONG lPort, DeviceType enmType,
                                         std::shared_ptr<MediumRecord> pMedium)
    {
        AttachmentRecord att = configAttachment(lPort, 0, enmType, std::move(pMedium));
        att.strController = pszController;
        return ComPtr<IMediumAttachment>(static_cast<IMediumAttachment *>(makeDouble<FakeMediumAttachment>(m_record, att)));
    }
    ComPtr<INetworkAdapter> adapter(ULONG uSlot)
    {
        return ComPtr<INetworkAdapter>(static_cast<INetworkAdapter *>(makeDouble<FakeNetworkAdapter>(m_record, uSlot)));
    }
    /** Fires a NAT rule event on the server's source, as the API server does. */
    void fireNatEvent(const char *pszMachineId, BOOL fRemove, NATProtocol enmProto, LONG lHostPort, LONG lGuestPort)
    {
        ComPtr<IEventSource> pSource;
        ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
        EventDesc desc;
        ASSERT_EQ(S_OK, desc.init(pSource, QuilEventType_OnNATRedirect, com::Bstr(pszMachineId).raw(), ULONG(0), fRemove,
                                  com::Bstr("rule").raw(), enmProto, com::Bstr("127.0.0.1").raw(), lHostPort,
                                  com::Bstr("10.0.2.15").raw(), lGuestPort));
        desc.fire(0);
    }

    ComPtr<TestListener> m_pEvents;
    std::unique_ptr<SafeVMPointer> m_pPtrVM;

private:
    static void vmStateNoted(VM *pVM, VMSTATE enmState, VMSTATE, void *pvUser)
    {
        auto *pThis = static_cast<RuntimeChangeTest *>(pvUser);
        std::string strLine = std::to_string(enmState) + " link " + std::to_string(linkStateOf(pVM));
        std::lock_guard<std::mutex> guard(pThis->m_lock);
        pThis->m_vmStates.push_back(std::move(strLine));
    }
    void noteEvent(IEvent *pEvent)
    {
        QuilEventType enmType = QuilEventType_Invalid;
        pEvent->get_Type(&enmType);
        std::string strLine = std::to_string(enmType);
        ComPtr<IStorageDeviceChangedEvent> pStorage;
        ComPtr<ICPUChangedEvent> pCpu;
        ComPtr<ICPUExecutionCapChangedEvent> pCap;
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<IStorageDeviceChangedEvent>(),
                                             reinterpret_cast<void **>(pStorage.asOutParam()))))
        {
            BOOL fRemoved = FALSE;
            pStorage->get_Removed(&fRemoved);
            strLine += fRemoved ? " removed" : " added";
        }
        else if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<ICPUChangedEvent>(), reinterpret_cast<void **>(pCpu.asOutParam()))))
        {
            ULONG uCpu = 0;
            BOOL fAdd = FALSE;
            pCpu->get_Cpu(&uCpu);
            pCpu->get_Add(&fAdd);
            strLine += " cpu " + std::to_string(uCpu) + " add " + std::to_string(fAdd);
        }
        else if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<ICPUExecutionCapChangedEvent>(),
                                                  reinterpret_cast<void **>(pCap.asOutParam()))))
        {
            ULONG uCap = 0;
            pCap->get_ExecutionCap(&uCap);
            strLine += " cap " + std::to_string(uCap);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::move(strLine));
    }

    std::mutex m_lock;
    std::vector<std::string> m_vmStates;
    std::vector<std::string> m_events;
};

using Lines = std::vector<std::string>;
std::string const kMedium = std::to_string(QuilEventType_OnMediumChanged);
std::string const kStorageDevice = std::to_string(QuilEventType_OnStorageDeviceChanged);
std::string const kNetwork = std::to_string(QuilEventType_OnNetworkAdapterChanged);
std::string const kCpu = std::to_string(QuilEventType_OnCPUChanged);
// The stand-in's states: the suspend (10, 13) and the resume (4, 5), with the link at each.
std::string vmState(VMSTATE enmState, PDMNETWORKLINKSTATE enmLink)
{
    return std::to_string(enmState) + " link " + std::to_string(enmLink);
}

// ---- storage ----

TEST_F(RuntimeChangeTest, MediumChangesByVMState)
{
    // Without a VM only the event.
    ComPtr<IMediumAttachment> const pTwo = attachment("IDE", 1, DeviceType_DVD, configRawImage(m_dir / "two.iso", 4096));
    EXPECT_EQ(S_OK, consoleObj()->onMediumChange(pTwo, FALSE));
    EXPECT_EQ(Lines{kMedium}, takeEvents());

    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    // Running: suspended and resumed around the change, the console Running throughout.
    std::vector<MachineState> const statesBefore = m_states.states();
    EXPECT_EQ(S_OK, consoleObj()->onMediumChange(pTwo, FALSE)) << lastErrorText();
    EXPECT_EQ(Lines({vmState(VMSTATE_SUSPENDING, PDMNETWORKLINKSTATE_UP), vmState(VMSTATE_SUSPENDED, PDMNETWORKLINKSTATE_UP),
                     vmState(VMSTATE_RESUMING, PDMNETWORKLINKSTATE_UP), vmState(VMSTATE_RUNNING, PDMNETWORKLINKSTATE_UP)}),
              takeVMStates());
    EXPECT_EQ(statesBefore, m_states.states());
    EXPECT_EQ(Lines{kMedium}, takeEvents());
    EXPECT_EQ(pTwo, ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2"));
    char abSector[512];
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm(), "piix3ide", 0, 2, false, 2048, abSector, sizeof(abSector)));
    EXPECT_TRUE(RT_FAILURE(VMMTestGuestIo(vm(), "piix3ide", 0, 2, false, 8192, abSector, sizeof(abSector))));

    // Paused: changed as it is, neither suspended nor resumed.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    takeVMStates();
    ComPtr<IMediumAttachment> const pEmpty = attachment("IDE", 1, DeviceType_DVD, nullptr);
    EXPECT_EQ(S_OK, consoleObj()->onMediumChange(pEmpty, TRUE)) << lastErrorText();
    EXPECT_EQ(Lines{}, takeVMStates());
    EXPECT_EQ(Lines{kMedium}, takeEvents());
    bool fPresent = true;
    uint32_t cChanges = 0;
    EXPECT_EQ(VINF_SUCCESS, VMMTestMediumState(vm(), "piix3ide", 0, 2, &fPresent, &cChanges));
    EXPECT_FALSE(fPresent);
    ASSERT_EQ(S_OK, m_pConsole->Resume());
    takeVMStates();

    // A live save or a fault-tolerance sync refuses; the VM is left alone and no event fires.
    struct Refusal
    {
        VMSTATE enmState;
        const char *pszText;
    };
    for (Refusal const &rCase : {Refusal{VMSTATE_RUNNING_LS, "Cannot change drive during live migration"},
                                 Refusal{VMSTATE_RUNNING_FT, "Cannot change drive during fault tolerant syncing"}})
    {
        VMSTATE const enmOld = VMMTestForceState(vm(), rCase.enmState);
        EXPECT_EQ(E_FAIL, consoleObj()->onMediumChange(pTwo, FALSE));
        EXPECT_EQ("Could not mount the media/drive '" + (m_dir / "two.iso").string() + "' (Unknown Status 0x80BB0002)",
                  lastErrorText());
        VMMTestForceState(vm(), enmOld);
        EXPECT_NE(std::string::npos, releaseLog().find(rCase.pszText)) << rCase.pszText;
        EXPECT_EQ(Lines{}, takeVMStates());
        EXPECT_EQ(Lines{}, takeEvents());
    }

    // A controller the machine lacks: refused before the VM is touched; nothing to unmount named.
    ComPtr<IMediumAttachment> const pNowhere = attachment("Floppy", 0, DeviceType_Floppy, nullptr);
    EXPECT_EQ(E_FAIL, consoleObj()->onMediumChange(pNowhere, FALSE));
    EXPECT_EQ("Could not find storage controller 'Floppy'", lastErrorText());
    EXPECT_EQ(Lines{}, takeVMStates());
    EXPECT_EQ(Lines{}, takeEvents());

    // The stand-in refuses the resume: the console follows the suspended VM to Paused.
    VMMTestFailCall("VMR3Resume", VERR_VM_INVALID_VM_STATE);
    EXPECT_EQ(E_FAIL, consoleObj()->onMediumChange(pTwo, FALSE));
    EXPECT_EQ("Could not mount the media/drive '" + (m_dir / "two.iso").string() + "' (VERR_VM_INVALID_VM_STATE)",
              lastErrorText());
    EXPECT_TRUE(m_states.waitFor(MachineState_Paused));
    EXPECT_EQ(VMSTATE_SUSPENDED, VMR3GetState(vm()));
    EXPECT_EQ(Lines{}, takeEvents());
    stopMachine();
}

TEST_F(RuntimeChangeTest, DisksHotPluggedAndRemoved)
{
    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMediumAttachment> const pDisk = attachment("SATA", 1, DeviceType_HardDisk, configRawImage(m_dir / "hot.img"));
    CFGMNODE *pAhci = CFGMR3GetChild(CFGMR3GetRoot(vm()), "Devices/ahci/0");
    ASSERT_TRUE(pAhci);

    EXPECT_EQ(S_OK, consoleObj()->onStorageDeviceChange(pDisk, FALSE)) << lastErrorText();
    EXPECT_TRUE(CFGMR3GetChild(pAhci, "LUN#1"));
    EXPECT_EQ(pDisk, ConsoleTestAccess::attachmentAt(consoleObj(), "ahci/0/LUN#1"));
    char abSector[512];
    EXPECT_EQ(VINF_SUCCESS, VMMTestGuestIo(vm(), "ahci", 0, 1, false, 0, abSector, sizeof(abSector)));

    EXPECT_EQ(S_OK, consoleObj()->onStorageDeviceChange(pDisk, TRUE)) << lastErrorText();
    EXPECT_FALSE(CFGMR3GetChild(pAhci, "LUN#1"));
    EXPECT_FALSE(ConsoleTestAccess::attachmentAt(consoleObj(), "ahci/0/LUN#1"));
    EXPECT_EQ(Lines({kStorageDevice + " added", kStorageDevice + " removed"}), takeEvents());

    // A LUN whose driver is gone already: the detach still removes the node and the entry.
    EXPECT_EQ(S_OK, consoleObj()->onStorageDeviceChange(pDisk, FALSE));
    ASSERT_EQ(VINF_SUCCESS, PDMR3DeviceDetach(uvm(), "ahci", 0, 1, 0));
    EXPECT_EQ(S_OK, consoleObj()->onStorageDeviceChange(pDisk, TRUE)) << lastErrorText();
    EXPECT_FALSE(CFGMR3GetChild(pAhci, "LUN#1"));
    EXPECT_FALSE(ConsoleTestAccess::attachmentAt(consoleObj(), "ahci/0/LUN#1"));
    // And once the node is gone too, there is nothing to detach: an internal error.
    EXPECT_EQ(E_FAIL, consoleObj()->onStorageDeviceChange(pDisk, TRUE));
    EXPECT_EQ("Could not mount the media/drive '" + (m_dir / "hot.img").string() + "' (VERR_INTERNAL_ERROR)",
              lastErrorText());
    EXPECT_EQ(Lines({kStorageDevice + " added", kStorageDevice + " removed"}), takeEvents());
    stopMachine();
}

TEST_F(RuntimeChangeTest, ReconfigurationForSnapshots)
{
    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    auto fnReconfigure = [&](IMediumAttachment *pAttachment, const char *pszDevice, StorageBus enmBus, HRESULT *phrc) {
        return VMR3ReqCallWait(vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(Console::reconfigureMediumAttachment), 13,
                               reinterpret_cast<uintptr_t>(consoleObj()), reinterpret_cast<uintptr_t>(vm()),
                               reinterpret_cast<uintptr_t>(pszDevice), uintptr_t(0), uintptr_t(enmBus), uintptr_t(1),
                               uintptr_t(0), uintptr_t(0), uintptr_t(0), uintptr_t(0),
                               reinterpret_cast<uintptr_t>(pAttachment), uintptr_t(MachineState_Running),
                               reinterpret_cast<uintptr_t>(phrc));
    };
    // A DVD is left alone: same attachment on the LUN, no medium change.
    ComPtr<IMediumAttachment> const pIso = ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2");
    bool fPresent = false;
    uint32_t cBefore = 0, cAfter = 0;
    ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm(), "piix3ide", 0, 2, &fPresent, &cBefore));
    HRESULT hrc = E_FAIL;
    ComPtr<IMediumAttachment> const pOther = attachment("IDE", 1, DeviceType_DVD, configRawImage(m_dir / "other.iso"));
    EXPECT_EQ(VINF_SUCCESS, fnReconfigure(pOther, "piix3ide", StorageBus_IDE, &hrc));
    EXPECT_EQ(S_OK, hrc);
    ASSERT_EQ(VINF_SUCCESS, VMMTestMediumState(vm(), "piix3ide", 0, 2, &fPresent, &cAfter));
    EXPECT_EQ(cBefore, cAfter);
    EXPECT_EQ(pIso, ConsoleTestAccess::attachmentAt(consoleObj(), "piix3ide/0/LUN#2"));

    // A hard disk gets its unit anew on the new image.
    ComPtr<IMediumAttachment> const pDiff = attachment("SATA", 0, DeviceType_HardDisk, configRawImage(m_dir / "diff.img"));
    EXPECT_EQ(VINF_SUCCESS, fnReconfigure(pDiff, "ahci", StorageBus_SATA, &hrc));
    EXPECT_EQ(S_OK, hrc);
    EXPECT_EQ(pDiff, ConsoleTestAccess::attachmentAt(consoleObj(), "ahci/0/LUN#0"));
    // A device without a node in the tree: an internal error.
    EXPECT_EQ(VERR_INTERNAL_ERROR, fnReconfigure(pDiff, "lsilogicscsi", StorageBus_SCSI, &hrc));
    stopMachine();
}

// ---- network ----

TEST_F(RuntimeChangeTest, NetworkAdapterChanges)
{
    // Not running: the event only.
    ComPtr<INetworkAdapter> const pNic = adapter(0);
    EXPECT_EQ(S_OK, consoleObj()->onNetworkAdapterChange(pNic, TRUE));
    EXPECT_EQ(Lines{kNetwork}, takeEvents());

    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    NetworkAdapterRecord &rNic = m_record.settings.adapters[0];
    // The cable pulled: the link goes down, nothing is rewired.
    rNic.fCableConnected = FALSE;
    EXPECT_EQ(S_OK, consoleObj()->onNetworkAdapterChange(pNic, FALSE));
    EXPECT_EQ(PDMNETWORKLINKSTATE_DOWN, linkState());
    EXPECT_EQ(Lines{}, takeVMStates());
    EXPECT_EQ(Lines{kNetwork}, takeEvents());

    // Rewired to an internal network with tracing: link down, suspend, rewire, resume, link up.
    rNic.fCableConnected = TRUE;
    rNic.fTrace = TRUE;
    rNic.strTraceFile = (m_dir / "trace.pcap").string();
    rNic.enmAttachment = NetworkAttachmentType_Internal;
    rNic.strInternal = "intnet";
    std::vector<MachineState> const statesBefore = m_states.states();
    EXPECT_EQ(S_OK, consoleObj()->onNetworkAdapterChange(pNic, TRUE)) << lastErrorText();
    EXPECT_EQ(Lines({vmState(VMSTATE_SUSPENDING, PDMNETWORKLINKSTATE_DOWN),
                     vmState(VMSTATE_SUSPENDED, PDMNETWORKLINKSTATE_DOWN),
                     vmState(VMSTATE_RESUMING, PDMNETWORKLINKSTATE_DOWN), vmState(VMSTATE_RUNNING, PDMNETWORKLINKSTATE_DOWN)}),
              takeVMStates());
    EXPECT_EQ(PDMNETWORKLINKSTATE_UP, linkState());
    EXPECT_EQ(statesBefore, m_states.states());
    PPDMIBASE pBase = nullptr;
    EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(uvm(), "pcnet", 0, 0, "IntNet", &pBase));
    EXPECT_EQ(uint32_t(NetworkAttachmentType_Internal), ConsoleTestAccess::networkAttachmentType(consoleObj(), 0));
    EXPECT_EQ(Lines{kNetwork}, takeEvents());

    // Suspended: rewired without a suspend or resume of its own.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    takeVMStates();
    rNic.fTrace = FALSE;
    rNic.enmAttachment = NetworkAttachmentType_NAT;
    EXPECT_EQ(S_OK, consoleObj()->onNetworkAdapterChange(pNic, TRUE)) << lastErrorText();
    EXPECT_EQ(Lines{}, takeVMStates());
    EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(uvm(), "pcnet", 0, 0, "NAT", &pBase));
    ASSERT_EQ(S_OK, m_pConsole->Resume());
    takeVMStates();
    takeEvents();

    // In any other monitor state only the link follows the cable.
    VMSTATE const enmOld = VMMTestForceState(vm(), VMSTATE_RUNNING_LS);
    rNic.fCableConnected = FALSE;
    rNic.enmAttachment = NetworkAttachmentType_Internal;
    EXPECT_EQ(S_OK, consoleObj()->onNetworkAdapterChange(pNic, TRUE));
    VMMTestForceState(vm(), enmOld);
    EXPECT_EQ(PDMNETWORKLINKSTATE_DOWN, linkState());
    EXPECT_EQ(VINF_SUCCESS, PDMR3QueryDriverOnLun(uvm(), "pcnet", 0, 0, "NAT", &pBase));
    EXPECT_EQ(Lines{kNetwork}, takeEvents());

    // The new chain cannot be attached: reported, no event, and the VM runs on.
    rNic.fCableConnected = TRUE;
    VMMTestFailCall("PDMR3DriverAttach", VERR_PDM_DRIVER_NOT_FOUND);
    EXPECT_EQ(E_FAIL, consoleObj()->onNetworkAdapterChange(pNic, TRUE));
    EXPECT_EQ("Could not change the network adaptor attachement type (VERR_PDM_DRIVER_NOT_FOUND)", lastErrorText());
    EXPECT_EQ(VMSTATE_RUNNING, VMR3GetState(vm()));
    EXPECT_EQ(Lines{}, takeEvents());

    // A slot without a card: refused, no event.
    EXPECT_EQ(E_FAIL, consoleObj()->onNetworkAdapterChange(adapter(3), FALSE));
    EXPECT_EQ("The network adapter #3 is not enabled", lastErrorText());
    EXPECT_EQ(Lines{}, takeEvents());
    stopMachine();
}

TEST_F(RuntimeChangeTest, NatRulesFromServerEvents)
{
    // Not running: nothing happens.
    EXPECT_EQ(S_OK, consoleObj()->onNATRedirectRuleChange(0, FALSE, NATProtocol_TCP, nullptr, 1, nullptr, 2));
    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    std::string const strId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    fireNatEvent(strId.c_str(), FALSE, NATProtocol_TCP, 2222, 22);
    fireNatEvent(strId.c_str(), FALSE, NATProtocol_UDP, 5353, 53);
    EXPECT_EQ("tcp 127.0.0.1:2222 -> 10.0.2.15:22\nudp 127.0.0.1:5353 -> 10.0.2.15:53\n", natRules());
    fireNatEvent(strId.c_str(), TRUE, NATProtocol_TCP, 2222, 22);
    EXPECT_EQ("udp 127.0.0.1:5353 -> 10.0.2.15:53\n", natRules());
    // Another machine's rule, and an event whose slot cannot be read: ignored.
    fireNatEvent("00000000-0000-0000-0000-000000000001", FALSE, NATProtocol_TCP, 8080, 80);
    ComPtr<FakeNatEvent> const pBadSlot = makeDouble<FakeNatEvent>();
    pBadSlot->m_hrcSlot = E_UNEXPECTED;
    consoleObj()->handleMachineEvent(QuilEventType_OnNATRedirect, static_cast<INATRedirectEvent *>(pBadSlot));
    EXPECT_EQ("udp 127.0.0.1:5353 -> 10.0.2.15:53\n", natRules());
    // The same event with a slot: applied (null addresses count as empty).
    pBadSlot->m_hrcSlot = S_OK;
    consoleObj()->handleMachineEvent(QuilEventType_OnNATRedirect, static_cast<INATRedirectEvent *>(pBadSlot));
    EXPECT_NE(std::string::npos, natRules().find(":8080 -> ")) << natRules();

    // An adapter that is no longer on NAT: E_FAIL without a text of its own.
    m_record.settings.adapters[0].enmAttachment = NetworkAttachmentType_Bridged;
    EXPECT_EQ(E_FAIL, consoleObj()->onNATRedirectRuleChange(0, FALSE, NATProtocol_TCP, nullptr, 1, nullptr, 2));
    stopMachine();
}

/** A VM whose tree the builder never saw: no device nodes at all. */
int emptyTree(UVM *, VM *, void *)
{
    return VINF_SUCCESS;
}

TEST_F(RuntimeChangeTest, StepsWithoutTheirNodeAreInternalErrors)
{
    // A card or the ACPI device missing from the tree the monitor runs: an internal error
    // rather than a change reported as made.
    VM *pVM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, emptyTree, nullptr, &pVM));
    ComPtr<INetworkAdapter> const pNic = adapter(0);
    uintptr_t const uConsole = reinterpret_cast<uintptr_t>(consoleObj()), uVM = reinterpret_cast<uintptr_t>(pVM);
    EXPECT_EQ(VERR_INTERNAL_ERROR,
              VMR3ReqCallWait(pVM, 0, ConsoleTestAccess::changeNetworkAttachmentStep(), 6, uConsole, uVM,
                              reinterpret_cast<uintptr_t>("pcnet"), uintptr_t(0), uintptr_t(0),
                              reinterpret_cast<uintptr_t>(static_cast<INetworkAdapter *>(pNic))));
    EXPECT_EQ(VERR_INTERNAL_ERROR, VMR3ReqCallWait(pVM, 0, ConsoleTestAccess::plugCpuStep(), 3, uConsole, uVM, uintptr_t(0)));
    EXPECT_EQ(VERR_INVALID_PARAMETER, VMR3ReqCallWait(pVM, 0, ConsoleTestAccess::plugCpuStep(), 3, uintptr_t(0), uVM, uintptr_t(0)));
    VMR3Destroy(pVM);
}

// ---- other hardware ----

TEST_F(RuntimeChangeTest, AnnouncedChangesWithoutAVM)
{
    ComPtr<ISerialPort> pSerial(
        static_cast<ISerialPort *>(makeDouble<FakeSerialPort>(m_record, m_record.settings.serialPorts[0])));
    ComPtr<IParallelPort> pParallel(
        static_cast<IParallelPort *>(makeDouble<FakeParallelPort>(m_record, m_record.settings.parallelPorts[0])));
    struct Case
    {
        std::function<HRESULT()> fnChange;
        QuilEventType enmEvent;
    };
    Console *pConsole = consoleObj();
    for (Case const &rCase :
         {Case{[&] { return pConsole->onSerialPortChange(pSerial); }, QuilEventType_OnSerialPortChanged},
          Case{[&] { return pConsole->onParallelPortChange(pParallel); }, QuilEventType_OnParallelPortChanged},
          Case{[&] { return pConsole->onUSBControllerChange(); }, QuilEventType_OnUSBControllerChanged},
          Case{[&] { return pConsole->onStorageControllerChange(); }, QuilEventType_OnStorageControllerChanged},
          Case{[&] { return pConsole->onCPUExecutionCapChange(50); }, QuilEventType_OnCPUExecutionCapChanged},
          Case{[&] { return pConsole->onCPUChange(2, FALSE); }, QuilEventType_OnCPUChanged}})
    {
        EXPECT_EQ(S_OK, rCase.fnChange());
        Lines const events = takeEvents();
        ASSERT_EQ(1u, events.size());
        EXPECT_TRUE(events[0].starts_with(std::to_string(rCase.enmEvent))) << events[0];
    }
}

TEST_F(RuntimeChangeTest, ExecutionCapAndBandwidth)
{
    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(S_OK, consoleObj()->onCPUExecutionCapChange(40));
    EXPECT_EQ(Lines{std::to_string(QuilEventType_OnCPUExecutionCapChanged) + " cap 40"}, takeEvents());
    // The monitor's refusal is an error of its own, not its raw status.
    EXPECT_EQ(QUIL_E_VM_ERROR, consoleObj()->onCPUExecutionCapChange(0));
    EXPECT_EQ("VERR_INVALID_PARAMETER", lastErrorText());

    // MB/s become bytes; 4096 MB/s and more the largest 32-bit rate instead of a wrapped one.
    struct Limit
    {
        ULONG cMbPerSec;
        uint32_t cbExpected;
    };
    for (Limit const &rCase : {Limit{10, 10485760u}, Limit{4095, 4095u << 20}, Limit{4096, 0xFFFFFFFFu},
                               Limit{100000, 0xFFFFFFFFu}, Limit{1, 1048576u}})
    {
        ComPtr<IBandwidthGroup> pGroup(static_cast<IBandwidthGroup *>(
            makeDouble<FakeBandwidthGroup>(MachineSettingsRecord::BandwidthGroup{"Disks", BandwidthGroupType_Disk,
                                                                                 rCase.cMbPerSec})));
        EXPECT_EQ(S_OK, consoleObj()->onBandwidthGroupChange(pGroup)) << rCase.cMbPerSec;
        EXPECT_EQ(rCase.cbExpected, VMMTestBwGroupMax(vm(), "Disks")) << rCase.cMbPerSec;
    }
    EXPECT_EQ(5u, takeEvents().size());
    // A group the monitor does not know: its status as the error, no event.
    ComPtr<IBandwidthGroup> pUnknown(static_cast<IBandwidthGroup *>(makeDouble<FakeBandwidthGroup>(
        MachineSettingsRecord::BandwidthGroup{"Nets", BandwidthGroupType_Network, 10})));
    EXPECT_EQ(QUIL_E_VM_ERROR, consoleObj()->onBandwidthGroupChange(pUnknown));
    EXPECT_EQ(Lines{}, takeEvents());

    // Paused: neither is accepted.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, consoleObj()->onCPUExecutionCapChange(60));
    EXPECT_EQ("Invalid machine state: Paused", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, consoleObj()->onBandwidthGroupChange(pUnknown));
    EXPECT_EQ(Lines{}, takeEvents());
    stopMachine();
}

TEST_F(RuntimeChangeTest, CpuHotPlugAndUnplug)
{
    runMachine();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<ULONG> &rDetached = m_record.settings.detachedCpus;
    CFGMNODE *pAcpi = CFGMR3GetChild(CFGMR3GetRoot(vm()), "Devices/acpi/0");
    ASSERT_TRUE(pAcpi);
    auto fnLunDriver = [&](unsigned uCpu) {
        PPDMIBASE pBase = nullptr;
        return PDMR3QueryLun(uvm(), "acpi", 0, uCpu, &pBase);
    };

    // Plugged: the LUN is built and the guest told; then released after its 3 reads and unplugged.
    EXPECT_EQ(S_OK, consoleObj()->onCPUChange(2, FALSE)) << lastErrorText();
    EXPECT_EQ(VINF_SUCCESS, fnLunDriver(2));
    rDetached = {3};
    EXPECT_EQ(S_OK, consoleObj()->onCPUChange(2, TRUE)) << lastErrorText();
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, fnLunDriver(2));
    rDetached = {2, 3};
    EXPECT_EQ(Lines({kCpu + " cpu 2 add 0", kCpu + " cpu 2 add 1"}), takeEvents());

    // Wrong CPUs: refused before the VM is asked.
    EXPECT_EQ(E_FAIL, consoleObj()->onCPUChange(1, FALSE));
    EXPECT_EQ("CPU 1 is already attached", lastErrorText());
    EXPECT_EQ(E_FAIL, consoleObj()->onCPUChange(3, TRUE));
    EXPECT_EQ("CPU 3 is not attached", lastErrorText());
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, fnLunDriver(3));

    // The LUN cannot be attached: the caller hears of it and the guest is not told.
    VMMTestFailCall("PDMR3DeviceAttach", VERR_PDM_DRIVER_NOT_FOUND);
    EXPECT_EQ(QUIL_E_VM_ERROR, consoleObj()->onCPUChange(3, FALSE));
    EXPECT_EQ("Could not add CPU to the machine (VERR_PDM_DRIVER_NOT_FOUND)", lastErrorText());
    EXPECT_NE(std::string::npos, releaseLog().find("Console::plugCpu: RT_SUCCESS_NP(rc)")) << releaseLog();
    EXPECT_EQ(Lines{}, takeEvents());

    // CPU 1 with a guest that does not watch hot-plug requests: one status read. Still in use:
    // aborted; ejected already: detached at once.
    FakeGuestScript script;
    script.uAdditionsLevel = 1;
    script.fMonitorCpuHotplug = false;
    ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
    EXPECT_EQ(QUIL_E_VM_ERROR, consoleObj()->onCPUChange(1, TRUE));
    EXPECT_EQ("Hot-Remove was aborted because the CPU may still be used by the guest", lastErrorText());
    EXPECT_EQ(VINF_SUCCESS, fnLunDriver(1));
    ASSERT_EQ(VINF_SUCCESS, VMR3HotUnplugCpu(vm(), 1));
    EXPECT_EQ(S_OK, consoleObj()->onCPUChange(1, TRUE)) << lastErrorText();
    EXPECT_EQ(VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN, fnLunDriver(1));
    EXPECT_EQ(Lines{kCpu + " cpu 1 add 1"}, takeEvents());

    // Paused: refused.
    ASSERT_EQ(S_OK, m_pConsole->Pause());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, consoleObj()->onCPUChange(3, FALSE));
    EXPECT_EQ("Invalid machine state: Paused", lastErrorText());
    stopMachine();
}

} // namespace runtimechangetest
