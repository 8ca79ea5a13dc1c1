// The messages about running machines, runtime errors, the VM window's notices and the
// machines of the manager, called with fixed arguments and compared with their golden files.
// The VM window is a shown stand-in (a QMainWindow); the machine is "<b>x", the snapshot "s&1",
// a failed console call carries a three-record chain, a failed operation one record.
#include "golden.h"
#include "running-test.h"

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

// The boxes are compared in the order they were run, so adding, removing or moving a call here
// also changes the golden file. Unscripted boxes take their first button and leave the check box
// unticked, so no message silences a later one.
TEST_F(RunningMachineTest, RunningMachineMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    // The overloads that take a progress get no console of their own; this one reaches them only
    // as the progress's initiator.
    const CConsole starter = console();
    r.cannotStartMachine(failing(console()));
    r.cannotStartMachine(progressStartedBy(starter));
    r.cannotPauseMachine(failing(console()));
    r.cannotResumeMachine(failing(console()));
    r.cannotSendACPIPowerButton(failing(console()));
    r.warnAboutACPIShutdownUnavailable();
    r.cannotSaveMachineState(failing(console()));
    r.cannotSaveMachineState(progressStartedBy(starter));
    r.cannotStopMachine(failing(console()));
    r.cannotStopMachine(progressStartedBy(starter));
    r.cannotDiscardSavedState(failing(console()));
    r.cannotTakeSnapshot(failing(console()));
    r.cannotTakeSnapshot(progressStartedBy(starter));
    r.cannotRestoreSnapshot(failing(console()), "s&1");
    r.cannotRestoreSnapshot(progressStartedBy(starter), "s&1");
    r.cannotDeleteSnapshot(failing(console()), "s&1");
    r.cannotDeleteSnapshot(progressStartedBy(starter), "s&1");
    // Three zeros and a size here, no arguments in the window notices below: both forms of the
    // message are covered.
    r.cannotEnterSeamlessMode(0, 0, 0, 20971520);
    r.cannotSwitchScreenInSeamless(123456789);
    fakeapi::Object<fakeapi::ErrorInfo> *pRawError = fakeapi::make<fakeapi::ErrorInfo>();
    // Filled in before it is wrapped. The wrapper takes over the reference from make(), so there
    // is no Release() here.
    pRawError->entry = {E_FAIL, u"", u"HostUSBDevice", u"Device 'busy' <1>"};
    const CQuillstoneErrorInfo usbError = wrap<CQuillstoneErrorInfo>(pRawError);
    r.cannotAttachUSBDevice(failing(console()), "Stick <2>");
    // The console itself has not failed in this overload; the error comes as a separate argument.
    // The device name and the error text both hold markup characters, so their escaping ends up in
    // the golden file too.
    r.cannotAttachUSBDevice(console(), "Stick <2>", usbError);
    r.cannotDetachUSBDevice(failing(console()), "Stick <2>");
    r.cannotDetachUSBDevice(console(), "Stick <2>", usbError);
    expectGolden("messages-running.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(RunningMachineTest, RuntimeMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    fakeapi::Console *pRaw = nullptr;
    // The machine is running, so the non-fatal errors below appear as warnings.
    const CConsole running = runningConsole(&pRaw);
    // The text mixes quotes, angle brackets and a line break, each of which needs its own
    // treatment in HTML.
    r.showRuntimeError(running, false, "HostMemoryLow", "Less than 'x' MB <free>\nof memory");
    r.showRuntimeError(running, true, "DrvVD_DISKFULL", "The disk is full");
    // The same id as the line above but not fatal, and without a message: only the table of id and
    // severity is left for the details. The next call is the reverse, a message without an id.
    r.showRuntimeError(running, false, "DrvVD_DISKFULL", "");
    r.showRuntimeError(running, true, "", "No id");
    r.remindAboutGuruMeditation(running, "/home/u/Quillstone VMs/<b>x/Logs");
    // Each virtualization warning is called with both values of its flag, because the wording
    // depends on it.
    r.warnAboutVirtNotEnabled64BitsGuest(true);
    r.warnAboutVirtNotEnabled64BitsGuest(false);
    r.warnAboutVirtNotEnabledGuestRequired(true);
    r.warnAboutVirtNotEnabledGuestRequired(false);
    expectGolden("messages-runtime.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(RunningMachineTest, VMWindowNoticesMatchTheirGoldenFile)
{
    R &r = R::instance();
    r.confirmInputCapture();
    r.remindAboutAutoCapture();
    // Called for both states, since each has its own notice.
    r.remindAboutMouseIntegration(true);
    r.remindAboutMouseIntegration(false);
    r.remindAboutPausedVMInput();
    r.confirmGoingFullscreen("Host+F");
    r.confirmGoingSeamless("Host+L");
    r.confirmGoingScale("Host+C");
    r.cannotEnterFullscreenMode(0, 0, 0, 123456789);
    r.cannotSwitchScreenInFullscreen(9437184);
    r.cannotEnterFullscreenMode();
    r.cannotEnterSeamlessMode();
    r.sltRemindAboutWrongColorDepth(16, 32);
    r.remindAboutGuestAdditionsAreNotActive(&m_given);
    // Once without a parent and once with one, to record which window the box falls back to.
    r.confirmVMReset();
    r.confirmVMReset(&m_given);
    expectGolden("messages-vmwindow.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

TEST_F(RunningMachineTest, MachineMessagesMatchTheirGoldenFile)
{
    R &r = R::instance();
    // A null parent and a given one, with a path whose "&" and "<new>" must be escaped.
    r.cannotCreateMachineFolder(nullptr, "/vms/a&b/<new>");
    r.cannotCreateMachineFolder(&m_given, "/vms/a&b/<new>");
    r.confirmHardDisklessMachine(&m_given);
    // The disk here lists one machine, {machine-0}; the disk in the next call lists {machine-0}
    // and {machine-1} and so is shared.
    r.confirmMachineDeletion(machineWithSlots({{DeviceType_HardDisk, 1}}));
    r.confirmMachineDeletion(machineWithSlots({{DeviceType_HardDisk, 2}}));
    // This machine has an empty name, so its settings file is all that can identify it. The path
    // holds markup characters as well.
    r.confirmMachineDeletion(inaccessibleMachine(u"/vms/<b>x/a&b.quil"));
    r.confirmDiscardSavedState(machine());
    // The flag selects between two variants of the question, so both are recorded.
    r.askAboutSnapshotRestoring("s&1", true);
    r.askAboutSnapshotRestoring("s&1", false);
    r.askAboutSnapshotDeleting("s&1");
    r.askAboutReloadingChangedSettings(&m_given);
    expectGolden("messages-machines.golden", goldenRecords(takeShown(), &m_given, &m_main));
}

} // namespace
