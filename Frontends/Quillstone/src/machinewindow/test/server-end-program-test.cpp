// The API server ended while two machines run, one in the program's VM window on the test's X
// server and one in QuilHeadless: a stop signal powers both down through their consoles (both
// programs end), and the next server starts both again; after a kill -9 of the server both VM
// processes find it gone and power their machines off, the window's program tells its user so
// before it ends, and the next server starts both again. Killed while one of the window's notices
// of a first start is open (before the power-up, or while the machine runs), the window ends as
// well once its user has read the box, and nothing fills its log while the box waits.
#include "program-test-support.h"
#include "quilsvc-home.h"
#include "xvfb-display.h"

#include "QuilAPI.h"
#include "QuilGuiWrappers.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace programtest;

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class ServerEndProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.ok());
        m_pSvc = std::make_unique<QuilSvcHome>(QUIL_PROGRAMS_DIR "/QuilSVC");
        ASSERT_TRUE(activateServer(*m_pSvc, m_root, kszMouseReminders));
        for (const char *pszName : {"Alpha", "Beta"})
        {
            QString const strFile = QString::fromStdString((m_pSvc->home() / "vms" / pszName / pszName).string() + ".quil");
            CMachine created = m_root.CreateMachine(strFile, pszName, "Other", QString(), TRUE);
            created.SaveSettings();
            m_root.RegisterMachine(created);
            ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        }
    }
    void TearDown() override
    {
        for (const char *pszName : {"Alpha", "Beta"})
            if (m_root.hasInterface())
            {
                CMachine machine = m_root.FindMachine(pszName);
                if (machine.hasInterface() && machine.GetState() == KMachineState_Running)
                    powerDownFromAnotherClient(machine);
            }
        auto fnEnd = [](QProcess &rProgram) {
            if (rProgram.state() != QProcess::NotRunning && !rProgram.waitForFinished(30000))
                stopProgram(rProgram);
        };
        for (std::unique_ptr<QProcess> &rpWindow : m_windows)
            fnEnd(*rpWindow);
        if (m_pHeadless)
            fnEnd(*m_pHeadless);
        m_root = CQuillstone();
    }
    /** Alpha in the VM window and Beta in QuilHeadless, both running. */
    void startBoth()
    {
        m_windows.push_back(std::make_unique<QProcess>());
        startOnDisplay(window(), {"--startvm", "Alpha"});
        ASSERT_TRUE(window().waitForStarted());
        m_pHeadless = std::make_unique<QProcess>();
        m_pHeadless->setStandardOutputFile(QString::fromStdString((m_pSvc->home() / "headless.out").string()));
        m_pHeadless->setStandardErrorFile(QString::fromStdString((m_pSvc->home() / "headless.err").string()));
        m_pHeadless->start(QUIL_PROGRAMS_DIR "/QuilHeadless", {"--startvm", "Beta"});
        ASSERT_TRUE(m_pHeadless->waitForStarted());
        for (const char *pszName : {"Alpha", "Beta"})
        {
            CMachine machine = m_root.FindMachine(pszName);
            EXPECT_TRUE(poll([&] { return machine.GetState() == KMachineState_Running; })) << pszName;
        }
    }
    /** Both machines powered off, unlocked and not aborted, as the server that answers now has them. */
    void expectBothAtRest()
    {
        for (const char *pszName : {"Alpha", "Beta"})
        {
            CMachine machine = m_root.FindMachine(pszName);
            ASSERT_TRUE(m_root.succeeded()) << pszName;
            EXPECT_EQ(KMachineState_PoweredOff, machine.GetState()) << pszName;
            EXPECT_EQ(KSessionState_Unlocked, machine.GetSessionState()) << pszName;
            EXPECT_EQ(std::string::npos, readFile(machine.GetSettingsFilePath().toStdString()).find("aborted"))
                << pszName;
        }
    }
    /** The root of the next server, once the one of pid has ended. */
    void reachNextServer(int pid)
    {
        m_root = CQuillstone();
        EXPECT_TRUE(poll([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(60)));
        EXPECT_TRUE(m_pSvc->waitForServerEnd());
        m_root = m_pSvc->activate();
        ASSERT_TRUE(m_root.succeeded());
    }

    /** Answers the box about the lost server, which the window's program shows until then; the
     *  program then ends with 1. */
    void answerLostServerBox(QProcess &rWindow, xcb_connection_t *pConn)
    {
        xcb_window_t const box = x11test::waitForWindow(pConn, "Quillstone - Error");
        ASSERT_NE(box, 0u) << shownTitles(pConn);
        /* Answered from the keyboard once it has the focus; again while it stays. */
        for (int i = 0; i < 4 && x11test::waitForWindow(pConn, "Quillstone - Error", std::chrono::seconds(0)); ++i)
        {
            xdotool({"windowfocus", "--sync", QString::number(box)});
            xdotool({"key", "Return"});
            poll([&] { return !x11test::waitForWindow(pConn, "Quillstone - Error", std::chrono::seconds(0)); },
                 std::chrono::seconds(5));
        }
        EXPECT_TRUE(rWindow.waitForFinished(60000));
        EXPECT_EQ(QProcess::NormalExit, rWindow.exitStatus());
        EXPECT_EQ(1, rWindow.exitCode());
    }

    /** The VM window's program started last (an earlier one may still show the server's loss). */
    QProcess &window() { return *m_windows.back(); }
    QProcess &headless() { return *m_pHeadless; }

    XvfbDisplay m_display;
    std::unique_ptr<QuilSvcHome> m_pSvc;
    CQuillstone m_root;
    std::vector<std::unique_ptr<QProcess>> m_windows;
    std::unique_ptr<QProcess> m_pHeadless;
};

TEST_F(ServerEndProgram, StopSignalAndKillOfTheServerLeaveNoMachineRunningAndTheNextServerStartsBoth)
{
    startBoth();
    ASSERT_FALSE(HasFatalFailure());

    // A stop signal: both machines are powered down through their consoles, both programs end.
    int const pidFirst = m_pSvc->serverPid();
    ASSERT_GT(pidFirst, 0);
    ASSERT_EQ(0, ::kill(pidFirst, SIGTERM));
    EXPECT_TRUE(window().waitForFinished(60000));
    EXPECT_EQ(QProcess::NormalExit, window().exitStatus());
    EXPECT_EQ(0, window().exitCode());
    EXPECT_TRUE(headless().waitForFinished(60000));
    EXPECT_EQ(0, headless().exitCode()) << readFile(m_pSvc->home() / "headless.err");
    EXPECT_TRUE(readFile(m_pSvc->home() / "headless.out").ends_with("QuilHeadless: state PoweredOff\n"))
        << readFile(m_pSvc->home() / "headless.out");
    reachNextServer(pidFirst);
    ASSERT_FALSE(HasFatalFailure());
    expectBothAtRest();

    // Started again, then the server is killed: both VM processes power their machines off.
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    int const pidSecond = m_pSvc->serverPid();
    ASSERT_GT(pidSecond, 0);
    ASSERT_EQ(0, ::kill(pidSecond, SIGKILL));
    EXPECT_TRUE(headless().waitForFinished(60000));
    EXPECT_EQ(1, headless().exitCode());
    EXPECT_NE(std::string::npos, readFile(m_pSvc->home() / "headless.err").find("was ended from outside"));
    for (const char *pszName : {"Alpha", "Beta"})
    {
        std::filesystem::path const log = m_pSvc->home() / "vms" / pszName / "Logs" / "Quil.log";
        EXPECT_TRUE(poll([&] { return readFile(log).find("Session: the API server is gone for good") != std::string::npos; },
                         std::chrono::seconds(60)))
            << pszName << ": " << readFile(log);
    }
    // The window's program tells its user that the server is lost; its machine is off already
    // and the next one starts beside it. Answered, the program ends.
    reachNextServer(pidSecond);
    ASSERT_FALSE(HasFatalFailure());
    expectBothAtRest();
    QProcess &rTelling = window();
    startBoth();
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    answerLostServerBox(rTelling, pConn);
    xcb_disconnect(pConn);
}

TEST_F(ServerEndProgram, AKilledServerIsToldInTheWindowBeforeItEnds)
{
    m_windows.push_back(std::make_unique<QProcess>());
    startOnDisplay(window(), {"--startvm", "Alpha"});
    ASSERT_TRUE(window().waitForStarted());
    CMachine alpha = m_root.FindMachine("Alpha");
    ASSERT_TRUE(poll([&] { return alpha.GetState() == KMachineState_Running; }));
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    ASSERT_NE(x11test::waitForWindow(pConn, "Alpha [Running] - Zelt"), 0u);

    int const pid = m_pSvc->serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    /* The machine is off at once; the box stays until its user has read it. */
    std::filesystem::path const log = m_pSvc->home() / "vms" / "Alpha" / "Logs" / "Quil.log";
    EXPECT_TRUE(poll([&] { return readFile(log).find("Session: the API server is gone for good") != std::string::npos; },
                     std::chrono::seconds(60)));
    qint64 const pidWindow = window().processId();
    xcb_window_t box = 0;
    poll([&] { return (box = x11test::waitForWindow(pConn, "Quillstone - Error", std::chrono::seconds(0))) != 0 ||
                      processEnded(pidWindow); });
    ASSERT_NE(box, 0u) << "the window's process " << (processEnded(pidWindow) ? "ended" : "runs") << " without a box";
    std::string const strText = copiedBoxText(pConn, box);
    EXPECT_NE(strText.find("The connection to the Quillstone server (QuilSVC) has been lost"), std::string::npos)
        << strText;
    EXPECT_NE(strText.find("The application will now terminate."), std::string::npos) << strText;
    EXPECT_EQ(window().state(), QProcess::Running);
    EXPECT_NE(x11test::waitForWindow(pConn, "Alpha [Powered Off] - Zelt"), 0u) << shownTitles(pConn);

    /* Answered, the window ends. */
    answerLostServerBox(window(), pConn);
    xcb_disconnect(pConn);
    reachNextServer(pid);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(KMachineState_PoweredOff, m_root.FindMachine("Alpha").GetState());
}

/** The notices of a first start on a new home: the server is killed while one of them is open. */
struct OpenNotice
{
    const char *pszName;
    bool fAutoCapture; /**< the keyboard's auto capture notice, before the power-up */
};

void PrintTo(const OpenNotice &notice, std::ostream *pOut)
{
    *pOut << notice.pszName;
}

class ServerEndBehindNotice : public ServerEndProgram, public ::testing::WithParamInterface<OpenNotice>
{
};

TEST_P(ServerEndBehindNotice, TheWindowEndsAfterTheBoxAndItsLogStaysQuiet)
{
    /* No notice suppressed, as on a new home. */
    m_root.SetExtraData("GUI/SuppressMessages", QString());
    m_root.SetExtraData("GUI/Input/AutoCapture", GetParam().fAutoCapture ? "true" : "false");
    m_windows.push_back(std::make_unique<QProcess>());
    startOnDisplay(window(), {"--startvm", "Alpha"});
    ASSERT_TRUE(window().waitForStarted());
    CMachine alpha = m_root.FindMachine("Alpha");
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);
    ASSERT_NE(x11test::waitForWindow(pConn, "Quillstone - Information"), 0u) << shownTitles(pConn);
    if (!GetParam().fAutoCapture)
        EXPECT_EQ(KMachineState_Running, alpha.GetState());

    int const pid = m_pSvc->serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    xcb_window_t box = 0;
    qint64 const pidWindow = window().processId();
    poll([&] { return (box = x11test::waitForWindow(pConn, "Quillstone - Error", std::chrono::seconds(0))) != 0 ||
                      processEnded(pidWindow); });
    ASSERT_NE(box, 0u) << shownTitles(pConn);
    std::string const strText = copiedBoxText(pConn, box);
    EXPECT_NE(strText.find("The application will now terminate."), std::string::npos) << strText;
    /* The notice went with the server. */
    EXPECT_EQ(x11test::waitForWindow(pConn, "Quillstone - Information", std::chrono::seconds(0)), 0u);
    /* While the box waits, nothing asks the ended session again: the status bar's poll of the
       guest's addresses, every 5 s, has stopped (three of its rounds are waited for). */
    std::filesystem::path const log = m_pSvc->home() / "vms" / "Alpha" / "Logs" / "Quil.log";
    const auto notLocked = [&] {
        std::string const strLog = readFile(log);
        size_t cLines = 0;
        for (size_t i = strLog.find("The session is not locked"); i != std::string::npos;
             i = strLog.find("The session is not locked", i + 1))
            ++cLines;
        return cLines;
    };
    if (!GetParam().fAutoCapture)
    {
        size_t const cAtTheBox = notLocked();
        std::this_thread::sleep_for(std::chrono::seconds(16));
        EXPECT_EQ(notLocked(), cAtTheBox) << "lines added while the box waited";
        EXPECT_EQ(window().state(), QProcess::Running);
    }
    answerLostServerBox(window(), pConn);
    xcb_disconnect(pConn);

    /* The calls that meet the ended session at the loss fail once each; none is made over and
       over (a poll of the status bar met it twenty times a second while the window stayed). */
    std::string const strLog = readFile(log);
    std::string strErrors;
    size_t cErrors = 0;
    std::istringstream lines(strLog);
    for (std::string strLine; std::getline(lines, strLine);)
        if (strLine.find(" ERROR [COM]: ") != std::string::npos && ++cErrors <= 12)
            strErrors += strLine + "\n";
    EXPECT_LE(cErrors, 10u) << strErrors;
    reachNextServer(pid);
}

INSTANTIATE_TEST_SUITE_P(FirstStart, ServerEndBehindNotice,
                         ::testing::Values(OpenNotice{"AutoCapture", true}, OpenNotice{"MouseIntegration", false}),
                         [](const ::testing::TestParamInfo<OpenNotice> &info) { return info.param.pszName; });

} // namespace
