// Powering up and down on the server doubles: the refusals and progress of a power-up, its
// thread's ways to start the VM and to fail, run control, the machine state machine and the
// teardown.
#include "power-fixture.h"

#include <client/console-qrdp-server.h>

#include <main/state-names.h>

#include <glue/result-codes.h>

#include <vmm/pdmdrv.h>
#include <vmm/vmsave.h>

#include <rt/err.h>
#include <rt/format.h>

#include <cstdarg>
#include <cstring>
#include <functional>

using namespace std::chrono_literals;

namespace {

/** A driver that reports two errors while it is constructed, and fails. */
int powerTestTwoErrorsConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t)
{
    auto fnSetError = [pDrvIns](int rc, const char *pszFormat, ...) {
        va_list va;
        va_start(va, pszFormat);
        pDrvIns->pHlpR3->pfnVMSetErrorV(pDrvIns, rc, __FILE__, __LINE__, __func__, pszFormat, va);
        va_end(va);
        return rc;
    };
    fnSetError(VERR_NOT_FOUND, "The %s is missing", "first thing");
    return fnSetError(VERR_ACCESS_DENIED, "The second thing is locked");
}

PDMDRVREG powerTestTwoErrorsReg()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "TwoErrors");
    reg.pszDescription = "Fails its construction with two errors.";
    reg.cMaxInstances = 1;
    reg.pfnConstruct = powerTestTwoErrorsConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

int powerTestRegisterTwoErrors(const PDMDRVREGCB *pCallbacks, uint32_t)
{
    static const PDMDRVREG s_reg = powerTestTwoErrorsReg();
    return pCallbacks->pfnRegister(pCallbacks, &s_reg);
}

/** The builder's tree plus a device whose driver fails with two errors. */
int powerTestTreeWithFailingDriver(UVM *pUVM, VM *pVM, void *pvConsole)
{
    int rc = Console::configConstructor(pUVM, pVM, pvConsole);
    CFGMNODE *pNode = nullptr;
    if (RT_SUCCESS(rc))
        rc = CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/QuilCTest", &pNode);
    if (RT_SUCCESS(rc))
        rc = CFGMR3InsertString(pNode, "Path", "QuilCTest");
    if (RT_SUCCESS(rc))
        rc = CFGMR3InsertNode(CFGMR3GetRoot(pVM), "Devices/pcarch/0/LUN#0", &pNode);
    if (RT_SUCCESS(rc))
        rc = CFGMR3InsertString(pNode, "Driver", "TwoErrors");
    return rc;
}

/** An IProgress that only records the percentages it is given. */
class PercentRecorder final : public SimpleDouble<quilapifake::IProgressNotImpl, IProgress>
{
public:
    HRESULT SetCurrentOperationProgress(ULONG aPercent) override
    {
        m_aPercents.push_back(aPercent);
        return S_OK;
    }
    std::vector<ULONG> m_aPercents;
};

} // namespace

TEST_F(PowerTest, PowerUpRefusesOnlineAndBusyStates)
{
    for (MachineState const enmState :
         {MachineState_Running, MachineState_Paused, MachineState_Stuck, MachineState_Teleporting,
          MachineState_LiveSnapshotting, MachineState_Starting, MachineState_Stopping, MachineState_Saving,
          MachineState_Restoring, MachineState_TeleportingPausedVM, MachineState_TeleportingIn,
          MachineState_RestoringSnapshot, MachineState_DeletingSnapshot, MachineState_SettingUp})
    {
        SCOPED_TRACE(machineStateToString(enmState));
        m_record.enmState = enmState;
        m_pSession = newSession();
        ASSERT_EQ(S_OK, lock());
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(E_POINTER, console()->PowerUp(nullptr));
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, console()->PowerUp(pProgress.asOutParam()));
        EXPECT_EQ(std::string("The virtual machine is already running or busy (machine state: ")
                      + machineStateToString(enmState) + ")",
                  lastErrorText());
        EXPECT_FALSE(pProgress);
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
    EXPECT_EQ(0, m_record.count("BeginPowerUp"));
}

TEST_F(PowerTest, PowerUpProgressAndTransientStates)
{
    struct Case
    {
        const char *pszName;
        std::function<void(MachineSettingsRecord &)> fnSet;
        const char *pszDescription;
        ULONG cOperations;
        BOOL fCancelable;
        MachineState enmTransient;
        HRESULT hrcResult;
        const char *pszError;
        int cLockMedia;
    } const aCases[] = {
        {"plain", [](MachineSettingsRecord &) {}, "Starting virtual machine", 1, FALSE, MachineState_Starting, S_OK,
         "", 1},
        {"teleport target", [](MachineSettingsRecord &r) { r.fTeleporterEnabled = TRUE; },
         "Teleporting virtual machine", 3, TRUE, MachineState_TeleportingIn, E_FAIL,
         "Teleporting requires a password", 0},
        {"fault-tolerance standby",
         [](MachineSettingsRecord &r) { r.enmFaultToleranceState = FaultToleranceState_Standby; },
         "Fault Tolerance syncing of remote virtual machine", 3, TRUE, MachineState_FaultTolerantSyncing, E_FAIL,
         "Fault tolerance is not available in this monitor (VERR_NOT_SUPPORTED)", 0},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_record.settings = MachineSettingsRecord();
        m_record.settings.strLogFolder = (m_dir / "Logs").string();
        c.fnSet(m_record.settings);
        m_record.calls.clear();
        m_pSession = newSession();
        lockConsole();

        ComPtr<IProgress> pProgress;
        std::string strError;
        EXPECT_EQ(c.hrcResult, powerUp(false, &strError, &pProgress));
        EXPECT_EQ(c.pszError, strError);
        com::Bstr bstrDescription;
        ULONG cOperations = 0;
        BOOL fCancelable = -1;
        pProgress->get_Description(bstrDescription.asOutParam());
        pProgress->get_OperationCount(&cOperations);
        pProgress->get_Cancelable(&fCancelable);
        EXPECT_EQ(c.pszDescription, str(bstrDescription));
        EXPECT_EQ(c.cOperations, cOperations);
        EXPECT_EQ(c.fCancelable, fCancelable);
        EXPECT_EQ(c.cLockMedia, m_record.count("LockMedia"));
        EXPECT_EQ(1, m_record.count("BeginPowerUp"));
        ASSERT_FALSE(m_record.endPowerUpResults.empty());
        EXPECT_EQ(c.hrcResult, m_record.endPowerUpResults.back());
        // The transient state first, then where the thread left the machine.
        MachineState const enmEnd = SUCCEEDED(c.hrcResult) ? MachineState_Running : MachineState_PoweredOff;
        EXPECT_TRUE(m_states.waitFor(enmEnd));
        ASSERT_FALSE(m_states.states().empty());
        EXPECT_EQ(c.enmTransient, m_states.states().front());
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

TEST_F(PowerTest, AutoResetDisksAndTheCombinedProgress)
{
    struct Case
    {
        bool fOnlineSnapshot;
        ULONG cOperations;
        int cResets;
    } const aCases[] = {{false, 3, 2}, {true, 1, 0}};
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.fOnlineSnapshot ? "online snapshot" : "no snapshot");
        m_record.settings.hardDisksAutoReset = {true, false, true};
        m_record.settings.fHasSnapshot = c.fOnlineSnapshot;
        m_record.settings.fSnapshotOnline = c.fOnlineSnapshot;
        m_record.calls.clear();
        m_pSession = newSession();
        lockConsole();
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, powerUp(false, nullptr, &pProgress));
        ULONG cOperations = 0;
        pProgress->get_OperationCount(&cOperations);
        EXPECT_EQ(c.cOperations, cOperations);
        EXPECT_EQ(c.cResets, m_record.count("Medium::Reset"));
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

TEST_F(PowerTest, CanceledBeforeTheThread)
{
    // Only a power-up that waits for a peer can be canceled.
    m_record.settings.fTeleporterEnabled = TRUE;
    ComPtr<IProgress> pBegun;
    m_record.fnOnBeginPowerUp = [&](IProgress *pProgress) {
        pBegun = pProgress;
        EXPECT_EQ(S_OK, pProgress->Cancel());
    };
    lockConsole();
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_FAIL, m_pConsole->PowerUp(pProgress.asOutParam()));
    EXPECT_EQ("Powerup was canceled", lastErrorText());
    EXPECT_FALSE(pProgress);
    // The progress the server follows ended with the same failure.
    std::string strError;
    ASSERT_TRUE(pBegun);
    EXPECT_EQ(E_FAIL, progressResult(pBegun, &strError));
    EXPECT_EQ("Powerup was canceled", strError);
    EXPECT_EQ(std::vector<HRESULT>{E_FAIL}, m_record.endPowerUpResults);
    MachineState enmState = MachineState_Null;
    m_pConsole->get_State(&enmState);
    EXPECT_EQ(MachineState_PoweredOff, enmState);
    EXPECT_TRUE(m_states.states().empty());
}

TEST_F(PowerTest, RunControl)
{
    m_record.settings.fAcpi = FALSE;
    lockConsole();
    // Nothing runs yet: the state decides first.
    BOOL fAnswer = TRUE;
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->Pause());
    EXPECT_EQ("Invalid machine state: PoweredOff", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->Resume());
    EXPECT_EQ("Cannot resume the machine as it is not paused (machine state: PoweredOff)", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->GetGuestEnteredACPIMode(&fAnswer));
    EXPECT_EQ("Invalid machine state PoweredOff when checking if the guest entered the ACPI mode)", lastErrorText());
    EXPECT_EQ(FALSE, fAnswer);
    EXPECT_EQ(E_POINTER, m_pConsole->GetPowerButtonHandled(nullptr));

    ASSERT_EQ(S_OK, powerUp());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    EXPECT_EQ(S_OK, m_pConsole->Pause());
    EXPECT_TRUE(m_states.waitFor(MachineState_Paused));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->Pause());
    EXPECT_EQ("Already paused", lastErrorText());
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->Reset());
    EXPECT_EQ("Invalid machine state: Paused", lastErrorText());
    EXPECT_EQ(S_OK, m_pConsole->Resume());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    EXPECT_EQ(S_OK, m_pConsole->Reset());
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running, MachineState_Paused,
                                         MachineState_Running}),
              m_states.states());

    // A machine without ACPI has no "acpi" device: the buttons fail, the mode query does not.
    EXPECT_EQ(QUIL_E_PDM_ERROR, m_pConsole->PowerButton());
    EXPECT_EQ("Controlled power off failed (VERR_PDM_DEVICE_NOT_FOUND)", lastErrorText());
    EXPECT_EQ(QUIL_E_PDM_ERROR, m_pConsole->SleepButton());
    EXPECT_EQ("Sending sleep button event failed (VERR_PDM_DEVICE_NOT_FOUND)", lastErrorText());
    EXPECT_EQ(QUIL_E_PDM_ERROR, m_pConsole->GetPowerButtonHandled(&fAnswer));
    EXPECT_EQ("Checking if the ACPI Power Button event was handled by the guest OS failed "
              "(VERR_PDM_DEVICE_NOT_FOUND)",
              lastErrorText());
    EXPECT_EQ(S_OK, m_pConsole->GetGuestEnteredACPIMode(&fAnswer));
    EXPECT_EQ(FALSE, fAnswer);
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(PowerTest, AcpiButtonsOfTheStandInGuest)
{
    lockConsole(); // the builder's tree has the "acpi" device
    ASSERT_EQ(S_OK, powerUp());
    BOOL fAnswer = FALSE;
    // The fake guest enters ACPI mode on its first tick.
    for (int i = 0; i < 500 && !fAnswer; i++)
    {
        EXPECT_EQ(S_OK, m_pConsole->GetGuestEnteredACPIMode(&fAnswer));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(TRUE, fAnswer);
    EXPECT_EQ(S_OK, m_pConsole->SleepButton());
    EXPECT_EQ(S_OK, m_pConsole->GetPowerButtonHandled(&fAnswer));
    EXPECT_EQ(FALSE, fAnswer);
    // The guest handles the button and turns the VM off itself: one bracketed power-down.
    EXPECT_EQ(S_OK, m_pConsole->PowerButton());
    expectOnePowerDownFromRunning();
}

TEST_F(PowerTest, PausedPowerUpIsPoweredOnByResume)
{
    lockConsole();
    ASSERT_EQ(S_OK, powerUp(true /*fPaused*/));
    EXPECT_TRUE(m_states.waitFor(MachineState_Paused));
    {
        SafeVMPointer ptrVM(consoleObj());
        ASSERT_TRUE(ptrVM.isOk());
        EXPECT_EQ(VMSTATE_CREATED, VMR3GetStateU(ptrVM.uvm()));
    }
    EXPECT_EQ(S_OK, m_pConsole->Resume());
    EXPECT_TRUE(m_states.waitFor(MachineState_Running));
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Paused, MachineState_Running}),
              m_states.states());
    EXPECT_EQ(1, m_record.count("BeginPowerUp"));
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, m_record.endPowerUpResults);
}

TEST_F(PowerTest, PowerDownAndItsSteps)
{
    lockConsole();
    // Refused before anything is asked of the server.
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->PowerDown(ComPtr<IProgress>().asOutParam()));
    EXPECT_EQ("Invalid machine state: PoweredOff (must be Running, Paused or Stuck)", lastErrorText());

    ASSERT_EQ(S_OK, powerUp());
    EXPECT_EQ(S_OK, powerDown());
    expectOnePowerDownFromRunning();
    // The server heard Running and PoweredOff; Stopping came with BeginPoweringDown.
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running, MachineState_PoweredOff}),
              m_record.stateUpdates);
    EXPECT_NE(std::string::npos,
              releaseLog().find("Console::powerDown(): A request to power off the VM has been issued "
                                "(mMachineState=Stopping, InUninit=0)"));
    {
        SafeVMPointer ptrVM(consoleObj());
        EXPECT_EQ(E_ACCESSDENIED, ptrVM.rc());
        EXPECT_EQ("The virtual machine is not powered up", lastErrorText());
    }

    // Every step reports its share when a progress is given.
    ASSERT_EQ(S_OK, powerUp());
    ComPtr<PercentRecorder> pRecorder = makeDouble<PercentRecorder>();
    EXPECT_EQ(S_OK, consoleObj()->powerDown(pRecorder));
    EXPECT_EQ((std::vector<ULONG>{14, 28, 42, 56, 70, 84}), pRecorder->m_aPercents);
}

TEST_F(PowerTest, PowerDownRefusals)
{
    struct Case
    {
        MachineState enmState;
        const char *pszText;
    } const aCases[] = {
        {MachineState_Saved, "Cannot power down a saved virtual machine"},
        {MachineState_Stopping, "The virtual machine is being powered down"},
        {MachineState_Teleporting, "Cannot power down at this point in a teleportation"},
        {MachineState_TeleportingPausedVM, "Cannot power down at this point in a teleportation"},
        {MachineState_LiveSnapshotting, "Cannot power down at this point in a live snapshot"},
        {MachineState_FaultTolerantSyncing, "Cannot power down at this point in a fault tolerant sync"},
        {MachineState_Aborted, "Invalid machine state: Aborted (must be Running, Paused or Stuck)"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        m_record.enmState = c.enmState;
        m_pSession = newSession();
        ASSERT_EQ(S_OK, lock());
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(QUIL_E_INVALID_VM_STATE, console()->PowerDown(pProgress.asOutParam()));
        EXPECT_EQ(c.pszText, lastErrorText());
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
    EXPECT_EQ(0, m_record.count("BeginPoweringDown"));
}

TEST_F(PowerTest, PowerOffRefusedByTheMonitor)
{
    lockConsole();
    ASSERT_EQ(S_OK, powerUp());
    VMMTestFailCall("VMR3PowerOff", VERR_VM_INVALID_VM_STATE);
    std::string strError;
    EXPECT_EQ(QUIL_E_VM_ERROR, powerDown(&strError));
    EXPECT_EQ("Could not power off the machine. (Error: VERR_VM_INVALID_VM_STATE)", strError);
    // The server learnt the failure: without it the power-down would never end there.
    EXPECT_EQ((std::vector<std::pair<HRESULT, std::string>>{{QUIL_E_VM_ERROR, strError}}),
              m_record.endPoweringDownResults);
    EXPECT_EQ(MachineState_Running, m_record.enmState);
    // The VM stays, and new users are kept out.
    SafeVMPointer ptrVM(consoleObj());
    EXPECT_EQ(E_ACCESSDENIED, ptrVM.rc());
    EXPECT_EQ("The virtual machine is being powered down", lastErrorText());
    ptrVM.release();
    // The unlock powers it down for good.
    m_states.detach();
    m_pConsole.setNull();
    EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    EXPECT_EQ(MachineState_PoweredOff, m_record.enmState);
}

TEST_F(PowerTest, VMTurnedOffOutsideTheConsole)
{
    lockConsole();
    ASSERT_EQ(S_OK, powerUp());
    VM *pVM = nullptr;
    UVM *pUVM = nullptr;
    {
        SafeVMPointer ptrVM(consoleObj());
        ASSERT_TRUE(ptrVM.isOk());
        pVM = ptrVM.vm();
        pUVM = ptrVM.uvm();
        VMR3RetainUVM(pUVM); // ours, past the power-down that this starts
    }
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(pVM));
    expectOnePowerDownFromRunning();
    EXPECT_EQ(nullptr, VMR3GetVM(pUVM));
    VMR3ReleaseUVM(pUVM);
}

TEST_F(PowerTest, StateCallbackMutedAndUpdates)
{
    lockConsole();
    ASSERT_EQ(S_OK, powerUp());
    SafeVMPointer ptrVM(consoleObj());
    ASSERT_TRUE(ptrVM.isOk());
    ConsoleTestAccess::setStateCallbackMuted(consoleObj(), true);
    EXPECT_EQ(VINF_SUCCESS, VMR3Suspend(ptrVM.vm()));
    EXPECT_EQ(VINF_SUCCESS, VMR3Resume(ptrVM.vm()));
    ConsoleTestAccess::setStateCallbackMuted(consoleObj(), false);
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running}), m_states.states());

    // The server's snapshot work may not change a running machine's state.
    EXPECT_EQ(E_FAIL, control()->UpdateMachineState(MachineState_Saving));
    // The same state twice is one event.
    EXPECT_EQ(S_OK, consoleObj()->setMachineState(MachineState_Running));
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running}), m_states.states());
}

TEST_F(PowerTest, FatalRuntimeErrorPausesTheMachine)
{
    lockConsole();
    RuntimeErrors errors(m_pConsole);
    ASSERT_EQ(S_OK, powerUp());
    {
        SafeVMPointer ptrVM(consoleObj());
        ASSERT_TRUE(ptrVM.isOk());
        EXPECT_EQ(VINF_SUCCESS, VMSetRuntimeError(ptrVM.vm(), VMSETRTERR_FLAGS_FATAL, "DiskFull", "The disk %s is full",
                                                  "hda"));
    }
    EXPECT_TRUE(m_states.waitFor(MachineState_Paused));
    EXPECT_EQ((std::vector<std::string>{"1 DiskFull The disk hda is full"}), errors.take());
    std::string const strLog = releaseLog();
    EXPECT_NE(std::string::npos,
              strLog.find("Console: VM runtime error: fatal=true , errorID=DiskFull message=\"The disk hda is full\""))
        << strLog;
}

TEST_F(PowerTest, FailedCreationsLeaveNoVM)
{
    struct Case
    {
        const char *pszName;
        std::function<void(ServerRecord &)> fnSet;
        const char *pszError;
    } const aCases[] = {
        {"two errors of a driver",
         [](ServerRecord &) {
             VMMTestRegisterModule("QuilCTest", powerTestRegisterTwoErrors);
             Console::setConfigConstructorForTests(powerTestTreeWithFailingDriver);
         },
         "The first thing is missing (VERR_NOT_FOUND).\nThe second thing is locked (VERR_ACCESS_DENIED)"},
        {"a rejected insert",
         [](ServerRecord &r) {
             r.settings.bandwidthGroups = {{"Disks", BandwidthGroupType_Disk, 10},
                                           {"Disks", BandwidthGroupType_Disk, 20}};
         },
         "VM creation failed (VERR_CFGM_NODE_EXISTS)"},
        {"a failed read", [](ServerRecord &r) { r.fail("GetCPUProperty", E_FAIL); },
         "VM creation failed (VERR_GENERAL_FAILURE)"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        c.fnSet(m_record);
        m_pSession = newSession();
        lockConsole();
        std::string strError;
        EXPECT_EQ(E_FAIL, powerUp(false, &strError));
        EXPECT_EQ(c.pszError, strError);
        EXPECT_TRUE(m_states.waitFor(MachineState_PoweredOff));
        EXPECT_EQ(nullptr, ConsoleTestAccess::userVM(consoleObj()));
        SafeVMPointer ptrVM(consoleObj());
        EXPECT_EQ("The virtual machine is not powered up", lastErrorText());
        ptrVM.release();
        EXPECT_EQ(E_FAIL, m_record.endPowerUpResults.back());
        std::string const strLog = releaseLog();
        EXPECT_NE(std::string::npos, strLog.find("Power up failed (vrc=")) << strLog;
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
        Console::setConfigConstructorForTests(nullptr);
        m_record.failures.clear();
    }
}

TEST_F(PowerTest, RemoteDisplayLaunchStatuses)
{
    struct Case
    {
        int vrcLaunch;
        HRESULT hrcResult;
        const char *pszError;
        const char *pszLogLine;
    } const aCases[] = {
        {VINF_NOT_SUPPORTED, S_OK, "", "QRDE: Quillstone Remote Desktop Extension is not available."},
        {VERR_NET_ADDRESS_IN_USE, S_OK, "",
         "QRDE: Warning: failed to launch QRDE server (VERR_NET_ADDRESS_IN_USE): 'Quillstone Remote Desktop "
         "Extension server can't bind to the port: 3389'"},
        {VERR_FILE_NOT_FOUND, E_FAIL, "Could not find the Quillstone Remote Desktop Extension library.",
         "QRDE: Failed: (VERR_FILE_NOT_FOUND), error message: 'Could not find the Quillstone Remote Desktop "
         "Extension library.'"},
        {VERR_NO_MEMORY, E_FAIL, "Failed to launch Remote Desktop Extension server (VERR_NO_MEMORY)",
         "QRDE: Failed: (VERR_NO_MEMORY), error message: 'Failed to launch Remote Desktop Extension server "
         "(VERR_NO_MEMORY)'"},
        // The server module's refusal of an address that is not a loopback one.
        {VERR_ACCESS_DENIED, E_FAIL,
         "Quillstone Remote Desktop Extension server does not listen on the address '192.0.2.7': it listens on "
         "loopback addresses only (VERR_ACCESS_DENIED)",
         "QRDE: Failed: (VERR_ACCESS_DENIED), error message: 'Quillstone Remote Desktop Extension server does not "
         "listen on the address '192.0.2.7': it listens on loopback addresses only (VERR_ACCESS_DENIED)'"},
    };
    m_record.settings.qrdeProperties["TCP/Address"] = "192.0.2.7";
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszLogLine);
        ConsoleQRDPServer::setLaunchStatusForTests(c.vrcLaunch);
        m_pSession = newSession();
        lockConsole();
        std::string strError;
        EXPECT_EQ(c.hrcResult, powerUp(false, &strError));
        EXPECT_EQ(c.pszError, strError);
        std::string const strLog = releaseLog();
        EXPECT_NE(std::string::npos, strLog.find(c.pszLogLine)) << strLog;
        // A failed launch ends the power-up before any VM exists.
        EXPECT_TRUE(m_states.waitFor(SUCCEEDED(c.hrcResult) ? MachineState_Running : MachineState_PoweredOff));
        EXPECT_EQ(SUCCEEDED(c.hrcResult), ConsoleTestAccess::userVM(consoleObj()) != nullptr);
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

TEST_F(PowerTest, FailingPowerOnHookOfAPack)
{
    lockConsole();
    std::filesystem::path const log = useFailingPack("power-on");

    // At power-up: the VM never runs and is powered off again.
    std::string strError;
    EXPECT_EQ(E_FAIL, powerUp(false, &strError));
    EXPECT_EQ("Failed to start VM execution (VERR_ACCESS_DENIED)", strError);
    EXPECT_TRUE(m_states.waitFor(MachineState_PoweredOff));
    std::string const strLog = releaseLog();
    EXPECT_NE(std::string::npos, strLog.find("  Failing Pack (Version: 4.1.0 r7; QRDE Module: )")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("Console::powerUpThread: RT_SUCCESS_NP(vrc)")) << strLog;

    // At the resume of a machine powered up paused.
    ASSERT_EQ(S_OK, powerUp(true /*fPaused*/));
    EXPECT_EQ(QUIL_E_VM_ERROR, m_pConsole->Resume());
    EXPECT_EQ("Could not resume the machine execution (VERR_ACCESS_DENIED)", lastErrorText());
    std::vector<std::string> aHooks;
    for (std::string const &strLine : extpacktest::fileLines(log))
        aHooks.push_back(strLine.substr(0, strLine.find(" console=")));
    // The VM that never ran is destroyed without a power-off, so without its hooks.
    EXPECT_EQ((std::vector<std::string>{"p VMConfigureVMM", "p VMPowerOn", "p VMConfigureVMM", "p VMPowerOn"}), aHooks);
}
