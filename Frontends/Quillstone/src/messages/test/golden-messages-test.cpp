// Every start-up, configuration and machine-registry message called with fixed arguments,
// recorded and compared with a golden file.
#include "golden.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

TEST_F(ReporterTest, MessagesMatchTheGoldenFile)
{
    // Stands for a caller's window. The records name it "given", so the golden file shows which
    // messages pass their parent on.
    QWidget given;
    // The name, and some of the arguments further down, hold characters that mean something in
    // HTML, so the golden file also pins how they are escaped.
    fakeapi::Machine *pRawMachine = m_pRoot->addMachine(u"Alpha <1>");
    pRawMachine->strSettingsFilePath = u"/vms/Alpha/Alpha.xml";
    pRawMachine->script = {E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"Machine", u"No 'access'"}}};
    m_pRoot->strSettingsFilePath = u"/home/u/.config/global.xml";
    CMachine machine(static_cast<IMachine *>(pRawMachine));
    machine.GetName();  // fails: leaves its code and record
    // The fake stops failing here, so a message that reads the machine's name gets it, while the
    // wrapper keeps the failure from the call above.
    pRawMachine->script = {};
    CQuillstone root(static_cast<IQuillstone *>(m_pRoot));
    // This wrapper and the session are left empty, so their messages are recorded without any
    // object behind them.
    CSystemProperties properties;
    CSession session;
    fakeapi::Object<fakeapi::Progress> *pRawProgress = fakeapi::make<fakeapi::Progress>();
    CProgress progress(static_cast<IProgress *>(pRawProgress));
    // Gives back the reference that came with make(). From here on the wrapper alone keeps the
    // object alive.
    pRawProgress->Release();

    // The records follow the order of these calls, so a call moved or added here needs the same
    // change in the golden file.
    const R &r = R::instance();
    r.warnAboutPrereleaseVersion();
    r.cannotOpenURL("http://example.com/?a=1&b=2");
    r.cannotFindLanguageFile("xx_YY", "/usr/share/nls");
    r.cannotLoadLanguageFile("/usr/share/nls/xx.qm");
    r.cannotInitCOM(E_FAIL);
    r.cannotCreateCOMObject(CQuillstone());
    r.cannotLoadGlobalConfig(root, "bad line 3");
    r.cannotSaveGlobalConfig(root);
    r.cannotSetGlobalProperties(properties);
    r.cannotRunInSelectorMode();
    r.cannotCreateMachine(root, &given);
    r.cannotCreateMachine(root, machine);
    r.cannotOpenMachine(nullptr, "/vms/Beta/Beta.xml", root);
    r.cannotFindMachineFile(nullptr, "/vms/B&b/B.quil", false);
    r.cannotFindMachineFile(&given, "/vms/Beta", true);
    r.cannotRegisterMachine(root, machine, &given);
    r.cannotAddMachine(&given, "/vms/Gamma", "Gamma");
    r.cannotSaveMachineSettings(machine);
    r.warnAboutStateChange(&given);
    r.cannotCloneMachine(machine);
    r.cannotCloneMachine(machine, progress);
    r.cannotRemoveMachine(machine);
    r.cannotRemoveMachine(machine, progress);
    r.cannotFindMachineByName(root, "Delta");
    r.cannotOpenSession(session);
    r.cannotOpenSession(root, machine, progress);
    r.cannotShowMachineWindow(machine);

    // No main window is passed, so a box whose parent is neither null nor the given widget is
    // listed under its parent's class name.
    expectGolden("messages-startup.golden", goldenRecords(m_pRecorder->shown, &given));
}

} // namespace
