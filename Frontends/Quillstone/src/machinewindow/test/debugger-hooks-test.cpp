// The Debug menu on the real console: binding to debugger GUI modules of four table versions
// and to none (what the release log says), the statistics window beside the VM window, and the
// logging toggle following the machine debugger, or disabled where there is none.
#include <gtest/gtest.h>

#include "commands-fixture.h"

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/log-groups.h>
#include <rt/log.h>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace machinewindowtest {

namespace {

QWidget *topLevel(const char *pszObjectName)
{
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->objectName() == QLatin1String(pszObjectName))
            return pWidget;
    return nullptr;
}

} // namespace

/** The module beside the test modules (empty: none), whether it binds, and the log line. */
struct DebuggerRow
{
    const char *pszModule;
    bool fBinds;
    const char *pszLogLine;
};

class DebuggerModules : public CommandsProcess, public ::testing::WithParamInterface<DebuggerRow>
{
protected:
    void SetUp() override
    {
        CommandsProcess::SetUp();
        m_strLog = QString::fromStdString((s_pSvc->home() / "release.log").string());
    }
    void TearDown() override
    {
        /* The logic goes with the window and destroys the module's instance first. */
        CommandsProcess::TearDown();
        QuilGlobal::instance().setDebuggerModule(NIL_RTLDRHANDLE);
        if (m_pLogger)
        {
            RTLogRelSetDefaultInstance(m_pOldLogger);
            RTLogDestroy(m_pLogger);
        }
    }
    /** A release log of the test's own from now on. */
    void captureReleaseLog()
    {
        QByteArray const path = m_strLog.toUtf8();
        ASSERT_TRUE(RT_SUCCESS(RTLogCreate(&m_pLogger, 0, "all", nullptr, RTLOG_GROUP_COUNT, g_apszRTLogGroupNames,
                                           RTLOGDEST_FILE, "%s", path.constData())));
        m_pOldLogger = RTLogRelSetDefaultInstance(m_pLogger);
    }
    QByteArray releaseLog()
    {
        RTLogFlush(m_pLogger);
        QFile file(m_strLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_strLog;
    PRTLOGGER m_pLogger = nullptr;
    PRTLOGGER m_pOldLogger = nullptr;
};

TEST_P(DebuggerModules, BindAcceptsTheTableVersionsAndShowsStatisticsBesideTheWindow)
{
    const DebuggerRow &row = GetParam();
    ASSERT_TRUE(startWindow(createMachine("Alpha")));
    captureReleaseLog();
    if (*row.pszModule)
    {
        RTLDRHANDLE hModule = NIL_RTLDRHANDLE;
        QByteArray const path = QStringLiteral(QUIL_DBG_MODULES_DIR "/%1.so").arg(row.pszModule).toUtf8();
        ASSERT_EQ(RTLdrLoad(path.constData(), &hModule), VINF_SUCCESS) << path.constData();
        QuilGlobal::instance().setDebuggerModule(hModule);
    }
    trigger(UIActionIndex_ShowStatistics);
    QWidget *pStatistics = topLevel("QuilDbgStatistics");
    EXPECT_EQ(pStatistics != nullptr, row.fBinds);
    EXPECT_EQ(m_pMachine->machineLogic()->dbgCreated(), row.fBinds);
    QByteArray const log = releaseLog();
    if (*row.pszLogLine)
        EXPECT_TRUE(log.contains(row.pszLogLine)) << log.constData();
    else
        EXPECT_FALSE(log.contains("DBGGui")) << log.constData();
    if (!pStatistics)
        return;
    EXPECT_EQ(pStatistics->windowTitle(), "Statistics");
    EXPECT_TRUE(pStatistics->isVisible());
    /* It knows the VM window's frame and keeps to its right. */
    QWidget *pWindow = m_pMachine->mainWindowWidget();
    EXPECT_EQ(pStatistics->property("relativePos").toRect(), pWindow->frameGeometry());
    EXPECT_EQ(pStatistics->pos().x(), pWindow->frameGeometry().right() + 1);
    /* A move of the VM window follows. */
    pWindow->move(pWindow->pos() + QPoint(40, 30));
    EXPECT_TRUE(waitFor([&] { return pStatistics->property("relativePos").toRect() == pWindow->frameGeometry(); }));
    trigger(UIActionIndex_ShowCommandLine);
    QWidget *pCommandLine = topLevel("QuilDbgCommandLine");
    ASSERT_NE(pCommandLine, nullptr);
    EXPECT_EQ(pCommandLine->windowTitle(), "Command Line");
    /* Nothing added to the Debug menu. */
    QMenu *pDebug = m_pMachine->actionsPool()->action(UIActionIndex_MenuDebug)->menu();
    for (QAction *pAction : pDebug->actions())
        EXPECT_TRUE(pAction->isSeparator() || pAction == m_pMachine->actionsPool()->action(UIActionIndex_ShowStatistics) ||
                    pAction == m_pMachine->actionsPool()->action(UIActionIndex_ShowCommandLine) ||
                    pAction == m_pMachine->actionsPool()->action(UIActionIndex_ToggleLogging))
            << pAction->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modules, DebuggerModules,
    ::testing::Values(DebuggerRow{"QuilDbg", true, ""}, DebuggerRow{"QuilDbgMinorVersion", true, ""},
                      DebuggerRow{"QuilDbgEndVersionEqual", true, ""},
                      DebuggerRow{"QuilDbgEndVersionDiffers", false,
                                  "DBGGuiCreate failed, incompatible versions (loaded 0xbeae0100/0xbeaf0100, expected "
                                  "0xbead0100)\n"},
                      DebuggerRow{"QuilDbgNoEntry", false, "RTLdrGetSymbol(,\"DBGGuiCreate\",) -> VERR_SYMBOL_NOT_FOUND\n"},
                      DebuggerRow{"", false, ""}),
    [](const ::testing::TestParamInfo<DebuggerRow> &info) {
        return *info.param.pszModule ? std::string(info.param.pszModule) : std::string("None");
    });

TEST_F(CommandsProcess, LoggingToggleFollowsTheMachineDebuggerAndSwitchesIt)
{
    ASSERT_TRUE(startWindow(createMachine("Beta")));
    UIAction *pLogging = m_pMachine->actionsPool()->action(UIActionIndex_ToggleLogging);
    pLogging->setEnabled(false);
    prepareMenu(UIActionIndex_MenuDebug);
    EXPECT_TRUE(pLogging->isEnabled());
    EXPECT_FALSE(pLogging->isChecked());
    CMachineDebugger debugger = console().GetDebugger();
    pLogging->setChecked(true);
    EXPECT_TRUE(debugger.GetLogEnabled());
    /* Switched elsewhere: the menu follows when it shows. */
    debugger.SetLogEnabled(FALSE);
    prepareMenu(UIActionIndex_MenuDebug);
    EXPECT_FALSE(pLogging->isChecked());
    EXPECT_FALSE(debugger.GetLogEnabled());
}

TEST_F(CommandsProcess, LoggingToggleStaysDisabledAndUncheckedWithoutADebugger)
{
    ASSERT_TRUE(startWindow(createMachine("Gamma")));
    UIAction *pLogging = m_pMachine->actionsPool()->action(UIActionIndex_ToggleLogging);
    CMachineDebugger debugger = console().GetDebugger();
    pLogging->setChecked(true);
    ASSERT_TRUE(debugger.GetLogEnabled());

    /* The menu shows while the session answers with a session of the fake API: first one
       without a console, then one whose console has no debugger to give. */
    auto *pWithoutConsole = fakeapi::make<fakeapi::Session>();
    auto *pWithoutDebugger = fakeapi::make<fakeapi::Session>();
    pWithoutDebugger->pConsole = fakeapi::make<fakeapi::Console>();
    CSession &rSession = m_pMachine->uisession()->session();
    CSession const real = rSession;
    for (fakeapi::Session *pFake : {pWithoutConsole, pWithoutDebugger})
    {
        pLogging->setEnabled(true);
        pLogging->setChecked(true);
        rSession = CSession(static_cast<ISession *>(pFake));
        prepareMenu(UIActionIndex_MenuDebug);
        rSession = real;
        EXPECT_FALSE(pLogging->isEnabled()) << (pFake == pWithoutConsole ? "no console" : "no debugger");
        EXPECT_FALSE(pLogging->isChecked()) << (pFake == pWithoutConsole ? "no console" : "no debugger");
    }
    pWithoutConsole->Release();
    pWithoutDebugger->Release();
    /* Nothing reached the real debugger meanwhile; with it back the toggle follows it again. */
    EXPECT_TRUE(debugger.GetLogEnabled());
    prepareMenu(UIActionIndex_MenuDebug);
    EXPECT_TRUE(pLogging->isEnabled());
    EXPECT_TRUE(pLogging->isChecked());
}

} // namespace machinewindowtest
