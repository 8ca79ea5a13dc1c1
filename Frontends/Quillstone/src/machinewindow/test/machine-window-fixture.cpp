#include <gtest/gtest.h>

#include "machine-window-fixture.h"
#include "../../globals/support/event-wait.h"

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace machinewindowtest {

QuilSvcHome *MachineWindowProcess::s_pSvc = nullptr;

bool waitFor(const std::function<bool()> &done, int cMs)
{
    return quilguitest::runEventsUntil(done, cMs);
}

void MachineWindowProcess::SetUpTestSuite()
{
    s_pSvc = new QuilSvcHome(QUIL_PROGRAMS_DIR "/QuilSVC");
    /* This process's sessions come from the console library beside the test program. */
    QProcess::execute(QUIL_PROGRAMS_DIR "/quil-regsvr", {QUIL_CONSOLE_MODULE});
}

void MachineWindowProcess::TearDownTestSuite()
{
    delete s_pSvc;
    s_pSvc = nullptr;
}

void MachineWindowProcess::SetUp()
{
    ASSERT_TRUE(s_pSvc && s_pSvc->ok());
    /* The server starts on demand; on a busy machine its first call may find it still starting. */
    for (int i = 0; i < 3 && !(m_root = s_pSvc->activate()).succeeded(); ++i)
        waitFor([] { return false; }, 1000);
    ASSERT_TRUE(m_root.succeeded()) << std::hex << m_root.lastResult();
    QuilGlobal::instance().setQuillstone(m_root);
    auto pRecorder = std::make_unique<Recorder>();
    m_pBoxes = pRecorder.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
}

void MachineWindowProcess::TearDown()
{
    if (m_pMachine)
    {
        EXPECT_TRUE(stopWindow());
    }
    QuilGlobal &global = QuilGlobal::instance();
    waitFor([&global] { return !global.isMediaEnumerationStarted(); });
    if (m_machine.hasInterface())
        m_machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    m_machine = CMachine();
    global.setQuillstone(CQuillstone());
    m_root = CQuillstone();
    QApplication::setQuitOnLastWindowClosed(true);
    /* A window's end quits the application, as the program's main loop ends with it. No main
       loop runs here, and the pending quit would end every later modal loop at once (the next
       start's progress dialog, whose power-up the window then abandons): one round of a main
       loop takes it. */
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    if (!m_pBoxes)
        return;
    for (const Shown &shown : m_pBoxes->shown)
        /* The reminders every start shows: auto capture is on (the default), and the guest's mouse
           reports its capabilities. */
        if (!shown.strText.contains("<b>Auto capture keyboard</b>") &&
            !shown.strText.contains("<b>mouse pointer integration</b>"))
            ADD_FAILURE() << "message: " << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();
    QuilProblemReporter::instance().setPresenter(nullptr);
}

CMachine MachineWindowProcess::createMachine(const QString &strName, const QList<QPair<QString, QString>> &extraData,
                                             const std::function<void(CMachine &)> &configure)
{
    /* Inside the test's home, never the user's machine folder. */
    QString const strFile = QString::fromStdString((s_pSvc->home() / "vms").string()) +
                            QStringLiteral("/%1/%1.quil").arg(strName);
    CMachine machine = m_root.CreateMachine(strFile, strName, "Other", QString(), TRUE);
    EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    for (const auto &[strKey, strValue] : extraData)
        machine.SetExtraData(strKey, strValue);
    if (configure)
        configure(machine);
    machine.SaveSettings();
    m_root.RegisterMachine(machine);
    EXPECT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    m_machine = machine;
    return machine;
}

bool MachineWindowProcess::startWindow(const CMachine &machine)
{
    CSession session = QuilGlobal::instance().openSession(machine.GetId());
    if (!session.hasInterface())
        return false;
    new UIMachine(&m_pMachine, session);
    bool const fRunning = waitFor([this] {
        return m_pMachine && m_pMachine->uisession()->machineState() == KMachineState_Running;
    });
    if (!fRunning)
        ADD_FAILURE() << "not running: " << (m_pMachine ? int(m_pMachine->uisession()->machineState()) : -1)
                      << " machine " << int(machine.GetState());
    return fRunning;
}

bool MachineWindowProcess::stopWindow()
{
    if (!m_pMachine)
        return true;
    /* By the console's own state: the window's copy of it comes through the event queue and may
       still be an earlier one (the end of a live snapshot), and then nothing would power down. */
    CConsole console = m_pMachine->uisession()->session().GetConsole();
    KMachineState const state = console.GetState();
    if (state == KMachineState_Running || state == KMachineState_Paused)
    {
        CProgress progress = console.PowerDown();
        if (progress.hasInterface())
            progress.WaitForCompletion(30000);
    }
    return waitFor([this] { return m_pMachine == nullptr; });
}

CSession MachineWindowProcess::sharedSession(const CMachine &machine)
{
    return QuilGlobal::instance().openSession(machine.GetId(), true);
}

} // namespace machinewindowtest
