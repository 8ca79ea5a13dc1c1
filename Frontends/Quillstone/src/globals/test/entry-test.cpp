// The program's entry run as a program, in child processes: the runtime's error box, the server
// out of reach, "--startvm" against the API server, and the command line, the local restriction,
// the prerelease warning and machine files against a fake root. Every run on the fake root ends
// with every reference it took given back.
#include "entry-child.h"

#include "fake-api.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include <globals/QuilGlobal.h>
#include <globals/QuilMediaList.h>

#include <com/registry.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include "QuilAPI.h"

#include <rt/initterm.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

inline void PrintTo(const QStringList &list, std::ostream *pOs)
{
    *pOs << '[' << list.join("] [").toStdString() << ']';
}

namespace {

const char16_t kMachineId[] = u"4c0c6a8e-1f5b-4d7e-9a3c-2b1d0e9f8a7c";
const char kWarning[] =
    "Warning: You are running a prerelease version of Quillstone. This version is not suitable for production use.";

using FakeSetup = std::function<void(fakeapi::Quillstone &, fakeapi::Machine &)>;

QString extraDataOf(const std::map<std::u16string, std::u16string> &extraData, const char16_t *pszKey)
{
    auto const it = extraData.find(pszKey);
    return it == extraData.end() ? QString("-") : QString::fromStdU16String(it->second);
}

/**
 * Runs the entry on a fake root that holds the machine "vm" (kMachineId), after setup has
 * adjusted them in the child. The outcome's values: the global object's start-up state, what
 * the run did to the machine, and whether every reference came back.
 */
EntryOutcome runOnFakeRoot(const QStringList &args, const FakeSetup &setup = {})
{
    struct World
    {
        fakeapi::Counts start{};
        fakeapi::Object<fakeapi::Quillstone> *pRoot = nullptr;
        fakeapi::Object<fakeapi::SessionFactory> *pFactory = nullptr;
        fakeapi::Machine *pMachine = nullptr;
    } world;
    return runEntryInChild(
        args,
        [&]() {
            world.start = fakeapi::counts();
            world.pRoot = fakeapi::make<fakeapi::Quillstone>();
            world.pFactory = fakeapi::make<fakeapi::SessionFactory>();
            fakeapi::setClassObject(CLSID_Session, world.pFactory);
            world.pMachine = world.pRoot->addMachine(u"vm");
            world.pMachine->strId = kMachineId;
            if (setup)
                setup(*world.pRoot, *world.pMachine);
            /* Handed over before the application exists: the start-up keeps it. */
            QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(world.pRoot)));
        },
        [&](EntryValues &values) {
            QuilGlobal &global = QuilGlobal::instance();
            std::array<int32_t, 4> const dbg = global.debuggerVariables();
            values["debugger"] = QString("%1,%2,%3,%4").arg(dbg[0]).arg(dbg[1]).arg(dbg[2]).arg(dbg[3]);
            values["module"] = global.debuggerModule() != NIL_RTLDRHANDLE ? "loaded" : "none";
            values["renderMode"] = QString::number(global.renderMode());
            values["renderModeName"] = global.renderModeName() ? global.renderModeName() : "(null)";
            values["startPaused"] = global.isStartPausedEnabled() ? "yes" : "no";
            values["showStartErrors"] = global.showStartVMErrors() ? "yes" : "no";
            values["seamless"] = extraDataOf(world.pMachine->extraData, u"GUI/Seamless");
            values["fullscreen"] = extraDataOf(world.pMachine->extraData, u"GUI/Fullscreen");
            values["locks"] = QString::number(world.pMachine->locks.size());
            values["launches"] = QString::number(world.pMachine->launches.size());
            fakeapi::setClassObject(CLSID_Session, nullptr);
            world.pFactory->Release();
            world.pRoot->Release();
            values["referencesBack"] = fakeapi::counts() == world.start ? "yes" : "no";
        });
}

TEST(EntryTest, RuntimeErrorBoxWhenTheSupportLibraryFails)
{
    struct Row
    {
        int rc;
        const char *pszText;
    } const aRows[] = {
        {-1912, "The Quillstone kernel modules do not match this version of Quillstone. The installation of Quillstone "
                "was apparently not successful. Please try completely uninstalling and reinstalling Quillstone."},
        {-1909, "Kernel driver not accessible"},
        {-1908, "<b>Cannot access the kernel driver!</b><br/><br/>Make sure the kernel module has been loaded "
                "successfully."},
        {-1911, "Unknown error -1911 during initialization of the Runtime"},
    };
    for (const Row &row : aRows)
    {
        /* "--startvm" brings the support library in, even with "--help" on the line. */
        EntryOutcome const outcome = runEntryInChild({"--startvm", "x", "--help"}, [&]() {
            setenv("QUIL_TEST_SUPLIB_STATUS", std::to_string(row.rc).c_str(), 1);
        });
        EXPECT_EQ(outcome.iExitCode, 1) << row.rc;
        EXPECT_EQ(outcome.messages, QStringList(QString("Quillstone - Runtime Error: <html>%1</html>").arg(row.pszText)));
    }

    /* Only the exact forms ask for the support library. */
    for (const char *pszForm : {"-startvm", "--startvm"})
        EXPECT_EQ(runEntryInChild({pszForm, "--help"}, []() { setenv("QUIL_TEST_SUPLIB_STATUS", "-1908", 1); })
                      .iExitCode,
                  1)
            << pszForm;
    EntryOutcome const plain = runEntryInChild({"--startvm=x", "--help"}, []() {
        setenv("QUIL_TEST_SUPLIB_STATUS", "-1908", 1);
    });
    EXPECT_EQ(plain.iExitCode, 0);
    EXPECT_TRUE(plain.messages.isEmpty());
}

TEST(EntryTest, ServerOutOfReachEndsWithTheRootObjectsText)
{
    /* The registered server is a program that ends at once. */
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const strRegistry = dir.filePath("registry").toStdString();
    ASSERT_EQ(com::registryUpdate(strRegistry, [](com::RegistryTree &rTree) {
                  rTree.setValue(std::string("CLSID\\") + com::Guid(CLSID_Quillstone).toStringCurly().c_str() +
                                     "\\LocalServer32",
                                 "", "/bin/true");
                  return S_OK;
              }),
              S_OK);
    EntryOutcome const outcome = runEntryInChild({}, [&]() { setenv("QUIL_COM_REGISTRY", strRegistry.c_str(), 1); });
    EXPECT_EQ(outcome.iExitCode, 1);
    EXPECT_EQ(outcome.messages, QStringList("Critical: <p>Failed to create the Quillstone COM object.</p><p>The "
                                            "application will now terminate.</p>"));
    EXPECT_TRUE(outcome.strWindow.isEmpty());
}

TEST(EntryTest, StartVMAgainstTheServer)
{
    QuilSvcHome home;
    ASSERT_TRUE(home.ok());
    EntryOutcome const reported = runEntryInChild({"--startvm", "nosuch"});
    EXPECT_EQ(reported.iExitCode, 1);
    EXPECT_EQ(reported.messages, QStringList("Error: There is no virtual machine named <b>nosuch</b>."));

    /* Named after the machine, and still counted: options are read before the name is resolved. */
    EntryOutcome const silent = runEntryInChild({"--startvm", "nosuch", "--no-startvm-errormsgbox"});
    EXPECT_EQ(silent.iExitCode, 1);
    EXPECT_TRUE(silent.messages.isEmpty());

    /* The manager against the server. */
    EntryOutcome const manager = runEntryInChild({});
    EXPECT_EQ(manager.iExitCode, 0);
    EXPECT_EQ(manager.strWindow, "Zelt Manager");
    EXPECT_TRUE(manager.messages.isEmpty());
}

TEST(EntryTest, CommandLineOptions)
{
    /* With a loadable debugger module in the program's folder; 9 is on, 8 off, both from the command line. */
    struct Row
    {
        QStringList args;
        const char *pszEnv; ///< "NAME=value" or null
        const char *pszSeamless;
        const char *pszFullscreen;
        const char *pszRenderModeName;
        const char *pszDebugger;
        const char *pszModule;
        const char *pszStartPaused;
        int iExit;
        const char *pszWindow;
    } const aRows[] = {
        /* Seamless wins over full screen; without a machine nothing is written. */
        {{"--startvm", "vm", "--seamless", "--fullscreen"}, nullptr, "on", "-", "", "0,0,0,0", "none", "no", 1, ""},
        {{"-fullscreen", "-startvm", "vm"}, nullptr, "-", "on", "", "0,0,0,0", "none", "no", 1, ""},
        {{"--seamless"}, nullptr, "-", "-", "", "0,0,0,0", "none", "no", 0, "Zelt Manager"},
        /* The render mode stays the image mode whatever is asked. */
        {{"--rmode", "x"}, nullptr, "-", "-", "x", "0,0,0,0", "none", "no", 0, "Zelt Manager"},
        {{"--no-debug", "--debug"}, nullptr, "-", "-", "", "9,9,9,9", "loaded", "yes", 0, "Zelt Manager"},
        {{"--debug", "--no-debug"}, nullptr, "-", "-", "", "8,8,8,8", "none", "yes", 0, "Zelt Manager"},
        {{"--debug-statistics", "--start-running"}, nullptr, "-", "-", "", "9,9,0,9", "loaded", "no", 0, "Zelt Manager"},
        {{"-dbg", "--start-paused"}, nullptr, "-", "-", "", "9,0,0,0", "loaded", "yes", 0, "Zelt Manager"},
        {{"--debug"}, "QUIL_GUI_NO_DEBUGGER=0", "-", "-", "", "0,0,0,0", "none", "yes", 0, "Zelt Manager"},
        {{"--debug"}, "QUIL_GUI_DBG_ENABLED=veto", "-", "-", "", "16,9,9,9", "none", "yes", 0, "Zelt Manager"},
        /* Options without their value, and arguments that are no options, change nothing. */
        {{"--comment"}, nullptr, "-", "-", "", "0,0,0,0", "none", "no", 0, "Zelt Manager"},
        {{"--startvm"}, nullptr, "-", "-", "", "0,0,0,0", "none", "no", 0, "Zelt Manager"},
        {{"--bogus", "-x", "--comment", "--startvm"}, nullptr, "-", "-", "", "0,0,0,0", "none", "no", 0, "Zelt Manager"},
    };
    for (const Row &row : aRows)
    {
        EntryOutcome const outcome = runOnFakeRoot(row.args, [&](fakeapi::Quillstone &root, fakeapi::Machine &) {
            if (row.pszEnv)
            {
                QString const strEnv = row.pszEnv;
                setenv(strEnv.section('=', 0, 0).toUtf8().constData(), strEnv.section('=', 1).toUtf8().constData(), 1);
            }
            root.extraData[u"GUI/RenderMode"] = u"";
        });
        std::string const strRow = row.args.join(' ').toStdString() + (row.pszEnv ? std::string(" ") + row.pszEnv : "");
        EXPECT_EQ(outcome.iExitCode, row.iExit) << strRow;
        EXPECT_EQ(outcome.values["seamless"], row.pszSeamless) << strRow;
        EXPECT_EQ(outcome.values["fullscreen"], row.pszFullscreen) << strRow;
        EXPECT_EQ(outcome.values["renderMode"], "2") << strRow;
        EXPECT_EQ(outcome.values["renderModeName"], row.pszRenderModeName) << strRow;
        EXPECT_EQ(outcome.values["debugger"], row.pszDebugger) << strRow;
        EXPECT_EQ(outcome.values["module"], row.pszModule) << strRow;
        EXPECT_EQ(outcome.values["startPaused"], row.pszStartPaused) << strRow;
        EXPECT_EQ(outcome.strWindow, row.pszWindow) << strRow;
        EXPECT_TRUE(outcome.messages.isEmpty()) << strRow;
        EXPECT_EQ(outcome.values["referencesBack"], "yes") << strRow;
    }
}

TEST(EntryTest, RenderModeNameFromTheSettingsAndTheVMRole)
{
    EntryOutcome const outcome = runOnFakeRoot({"--startvm", QString::fromStdU16String(kMachineId), "--no-startvm-errormsgbox"},
                                               [](fakeapi::Quillstone &root, fakeapi::Machine &) {
                                                   root.extraData[u"GUI/RenderMode"] = u"quartz2d";
                                               });
    /* The machine's id is taken as it stands; the VM window of this build cannot open, so the session goes. */
    EXPECT_EQ(outcome.iExitCode, 1);
    EXPECT_EQ(outcome.values["renderModeName"], "quartz2d");
    EXPECT_EQ(outcome.values["showStartErrors"], "no");
    EXPECT_EQ(outcome.values["locks"], "1");
    EXPECT_TRUE(outcome.messages.isEmpty());
    EXPECT_EQ(outcome.values["referencesBack"], "yes");

    /* A well-formed id of no registered machine fails when the session opens. */
    EntryOutcome const unknown = runOnFakeRoot({"--startvm", "{00000000-0000-0000-0000-00000000abcd}"});
    EXPECT_EQ(unknown.iExitCode, 1);
    EXPECT_EQ(unknown.messages, QStringList("Error: Failed to open a session for the virtual machine <b>{00000000-0000-0000-0000-00000000abcd}</b>."));
    EXPECT_EQ(unknown.values["referencesBack"], "yes");
}

TEST(EntryTest, DebuggerModuleThatCannotLoadKeepsOnlyTheMenu)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const strLog = dir.filePath("release.log").toStdString();
    PRTLOGGER pLogger = nullptr;
    EntryOutcome const outcome = runOnFakeRoot({"--debug"}, [&](fakeapi::Quillstone &, fakeapi::Machine &) {
        /* A program folder without the module, and a release log to see the reason in. */
        RTR3InitWithProgramPath(dir.filePath("Quillstone").toUtf8().constData());
        if (RT_SUCCESS(RTLogCreate(&pLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                                   RTLOGDEST_FILE, "%s", strLog.c_str())))
            RTLogRelSetDefaultInstance(pLogger);
    });
    EXPECT_EQ(outcome.values["debugger"], "9,0,0,0");
    EXPECT_EQ(outcome.values["module"], "none");
    EXPECT_EQ(outcome.iExitCode, 0);
    QFile log(QString::fromStdString(strLog));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Failed to load QuilDbg, rc=VERR_FILE_NOT_FOUND - "));
}

TEST(EntryTest, LocalRestrictionAllowsOnlyTheVMRole)
{
    auto const restricted = [](fakeapi::Quillstone &root, fakeapi::Machine &) {
        root.extraData[u"GUI/Customizations"] = u"noMenuBar,noSelector";
    };
    EntryOutcome const manager = runOnFakeRoot({}, restricted);
    EXPECT_EQ(manager.iExitCode, 1);
    EXPECT_EQ(manager.messages, QStringList("Critical: <p>Cannot run Quillstone in <i>VM Selector</i> mode due to "
                                            "local restrictions.</p><p>The application will now terminate.</p>"));
    EXPECT_TRUE(manager.strWindow.isEmpty());
    EXPECT_EQ(manager.values["referencesBack"], "yes");

    EntryOutcome const vm = runOnFakeRoot({"--startvm", "vm"}, restricted);
    EXPECT_TRUE(vm.messages.isEmpty());
    EXPECT_EQ(vm.values["locks"], "1");
}

TEST(EntryTest, PrereleaseWarningOncePerVersion)
{
    struct Row
    {
        const char16_t *pszVersion;
        const char16_t *pszPrevent; ///< null: not set
        bool fWarned;
    } const aRows[] = {
        {u"4.2.0_BETA1", nullptr, true},
        {u"4.2.0_BETA1", u"4.2.0_BETA1", false},
        {u"4.2.0_BETA2", u"4.2.0_BETA1", true},
        {u"4.2.0_beta1", nullptr, false},
        {u"4.2.0", u"", false},
    };
    for (const Row &row : aRows)
    {
        EntryOutcome const outcome = runOnFakeRoot({}, [&](fakeapi::Quillstone &root, fakeapi::Machine &) {
            root.strVersion = row.pszVersion;
            if (row.pszPrevent)
                root.extraData[u"GUI/PreventBetaWarning"] = row.pszPrevent;
        });
        QString const strVersion = QString::fromStdU16String(row.pszVersion);
        EXPECT_EQ(outcome.messages, row.fWarned ? QStringList(kWarning) : QStringList()) << strVersion.toStdString();
        EXPECT_EQ(outcome.strWindow, "Zelt Manager");
        EXPECT_EQ(outcome.iExitCode, 0);
    }
}

TEST(EntryTest, MachineFilesStartInTheirOwnProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const strMachineFile = dir.filePath("Alpha.XML");
    QString const strOther = dir.filePath("notes.txt");
    for (const QString &strFile : {strMachineFile, strOther, dir.filePath("Beta.xml")})
    {
        QFile file(strFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto const registered = [&](fakeapi::Quillstone &, fakeapi::Machine &machine) {
        machine.strSettingsFilePath = strMachineFile.toStdU16String();
        auto *pProgress = fakeapi::make<fakeapi::Progress>();
        pProgress->fCompleted = TRUE;
        machine.pLaunchProgress = pProgress;
    };

    /* The registered machine's file (its suffix in any case) starts it; the program ends with 0. */
    EntryOutcome const started = runOnFakeRoot({strMachineFile, "--startvm", "vm"}, registered);
    EXPECT_EQ(started.iExitCode, 0);
    EXPECT_EQ(started.values["launches"], "1");
    EXPECT_EQ(started.values["locks"], "0");
    EXPECT_TRUE(started.strWindow.isEmpty());
    EXPECT_EQ(started.values["referencesBack"], "yes");

    /* Other files, and machine files of no registered machine, go to the manager window. */
    EntryOutcome const others = runOnFakeRoot({strOther, dir.filePath("Beta.xml"), "--comment", strMachineFile},
                                              registered);
    EXPECT_EQ(others.iExitCode, 0);
    EXPECT_EQ(others.values["launches"], "0");
    EXPECT_EQ(others.strWindow, "Zelt Manager");
    EXPECT_EQ(others.values["referencesBack"], "yes");
}

TEST(EntryTest, MachineFileThatIsNotThereSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString const strMissing = dir.filePath("Gone.quil");
    /* Each name that is no file is reported with its reason; the manager opens after them. */
    EntryOutcome const outcome = runOnFakeRoot({strMissing, dir.path()});
    EXPECT_EQ(outcome.iExitCode, 0);
    EXPECT_EQ(outcome.messages,
              QStringList({"Error: Failed to open virtual machine located in " + strMissing + ". The file does not exist.",
                           "Error: Failed to open virtual machine located in " + dir.path()
                               + ". It is a folder, not a file."}));
    EXPECT_EQ(outcome.strWindow, "Zelt Manager");
    EXPECT_EQ(outcome.values["referencesBack"], "yes");
}

} // namespace

/* Quitting while the media enumeration's thread is inside a slow check: the clean-up waits
   for it, checks no further medium, announces no end of the enumeration and ends cleanly. */
TEST(EntryTest, QuittingDuringAMediaCheckWaitsForTheThread)
{
    fakeapi::Counts start{};
    fakeapi::Object<fakeapi::Quillstone> *pRoot = nullptr;
    fakeapi::Medium *pSlow = nullptr, *pNext = nullptr;
    std::atomic<bool> fLeft{false};
    bool fFinished = false;
    EntryOutcome const outcome = runEntryInChild(
        {},
        [&]() {
            start = fakeapi::counts();
            pRoot = fakeapi::make<fakeapi::Quillstone>();
            pSlow = pRoot->addMedium(DeviceType_HardDisk, u"a-slow.qdi", u"10000000-0000-0000-0000-000000000001");
            pNext = pRoot->addMedium(DeviceType_HardDisk, u"b-next.qdi", u"10000000-0000-0000-0000-000000000002");
            /* The check lasts until the program has begun its clean-up (at most 30 s), and a
               little beyond, however long the program takes to come up and quit. */
            pSlow->onRefresh = [&fLeft](fakeapi::Medium &) {
                for (int i = 0; i < 3000 && !QuilGlobal::isCleaningUp(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                fLeft = true;
            };
            QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
            QObject::connect(&QuilGlobal::instance(), &QuilGlobal::mediumEnumFinished,
                             [&fFinished](const QuilMediaList &) { fFinished = true; });
        },
        [&](EntryValues &values) {
            values["slowChecks"] = QString::number(pSlow->cRefreshCalls.load());
            values["slowLeft"] = fLeft ? "yes" : "no";
            values["nextChecks"] = QString::number(pNext->cRefreshCalls.load());
            values["finished"] = fFinished ? "yes" : "no";
            pRoot->Release();
            values["referencesBack"] = fakeapi::counts() == start ? "yes" : "no";
        });
    EXPECT_EQ(outcome.iExitCode, 0);
    EXPECT_FALSE(outcome.strWindow.isEmpty());
    EXPECT_EQ(outcome.values["slowChecks"], "1");
    EXPECT_EQ(outcome.values["slowLeft"], "yes");
    EXPECT_EQ(outcome.values["nextChecks"], "0");
    EXPECT_EQ(outcome.values["finished"], "no");
    EXPECT_EQ(outcome.values["referencesBack"], "yes");
}
