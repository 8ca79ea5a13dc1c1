// The program of the programs folder on a home whose class registry never heard of the server
// (a new HOME, no registry of its own): its box names the registration from the programs folder
// and ends the program; registered as it says, the manager opens against the server.
#include "program-test-support.h"
#include "quilsvc-home.h"
#include "x11-test-support.h"
#include "xvfb-display.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;

/** HOME in the server's home folder, the class registry the default one under HOME. */
QProcessEnvironment newHomeEnvironment(const std::filesystem::path &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *pszName : {"QT_QPA_PLATFORM", "QUIL_COM_REGISTRY", "XDG_CONFIG_HOME"})
        env.remove(pszName);
    env.insert("HOME", QString::fromStdString((home / "user").string()));
    env.insert("QUIL_USER_HOME", QString::fromStdString(home.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return env;
}

TEST(NewHomeProgram, TheBoxNamesTheRegistrationAndTheManagerOpensOnceItIsDone)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    /* The fixture's server home and its wait for the server; the programs never see the registry
       the fixture registered its server in. */
    QuilSvcHome svc(QUIL_PROGRAMS_DIR "/QuilSVC");
    ASSERT_TRUE(svc.ok());
    for (const char *pszFolder : {"user", "runtime"})
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString((svc.home() / pszFolder).string())));
    std::filesystem::permissions(svc.home() / "runtime", std::filesystem::perms::owner_all);
    QProcessEnvironment const env = newHomeEnvironment(svc.home());
    xcb_connection_t *pConn = xcb_connect(nullptr, nullptr);

    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::ForwardedChannels);
    manager.start(QUIL_PROGRAMS_DIR "/Quillstone", QStringList());
    ASSERT_TRUE(manager.waitForStarted());
    xcb_window_t const box = x11test::waitForWindow(pConn, "Quillstone - Critical Error");
    ASSERT_NE(box, 0u) << shownTitles(pConn);
    std::string const strText = copiedBoxText(pConn, box);
    std::string const strPrograms = QDir(QUIL_PROGRAMS_DIR).absolutePath().toStdString();
    for (const std::string &strNamed :
         {std::string("Failed to create the Quillstone COM object."), strPrograms + "/QuilSVC --regserver",
          strPrograms + "/quil-regsvr " + strPrograms + "/QuilC.so", std::string("scripts/run"),
          std::string("The application will now terminate.")})
        EXPECT_NE(strText.find(strNamed), std::string::npos) << strNamed << " is not in: " << strText;
    xdotool({"windowfocus", "--sync", QString::number(box)});
    xdotool({"key", "Return"});
    EXPECT_TRUE(manager.waitForFinished(kTestWaitGuardMs));
    EXPECT_EQ(manager.exitCode(), 1);

    /* Registered as the box says, the manager opens. */
    for (const QStringList &command : {QStringList{strPrograms.c_str() + QString("/QuilSVC"), "--regserver"},
                                       QStringList{strPrograms.c_str() + QString("/quil-regsvr"),
                                                   strPrograms.c_str() + QString("/QuilC.so")}})
    {
        QProcess registration;
        registration.setProcessEnvironment(env);
        registration.start(command.first(), command.mid(1));
        ASSERT_TRUE(registration.waitForFinished(kTestWaitGuardMs));
        EXPECT_EQ(registration.exitCode(), 0) << command.join(' ').toStdString();
    }
    manager.start(QUIL_PROGRAMS_DIR "/Quillstone", QStringList());
    ASSERT_TRUE(manager.waitForStarted());
    xcb_window_t const window = x11test::waitForWindow(pConn, "Zelt Manager");
    EXPECT_NE(window, 0u) << shownTitles(pConn);
    if (window)
        x11test::closeWindow(pConn, window);
    if (!manager.waitForFinished(kTestWaitGuardMs))
        stopProgram(manager);
    EXPECT_EQ(manager.exitCode(), 0);
    xcb_disconnect(pConn);
    /* The server of the new registration served it, and ends with its last client. */
    EXPECT_TRUE(std::filesystem::exists(svc.home() / "user" / ".config" / "quillstone" / "com-registry"));
    EXPECT_TRUE(std::filesystem::exists(svc.home() / "QuilSVC.log"));
    EXPECT_TRUE(svc.waitForServerEnd());
}

} // namespace
