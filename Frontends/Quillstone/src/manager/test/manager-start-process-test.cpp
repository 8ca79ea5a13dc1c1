// Starting a machine from the manager window through the server program: the server launches
// the stand-in of this program from its own folder (it runs the machine with a session of its
// own), the row turns Running and Start reads "S&how"; when that process dies, Aborted.
#include "quilsvc-home.h"
#include "reporter-test.h"
#include "../../globals/support/event-wait.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <globals/QuilGlobal.h>

#include <QAction>
#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace managerstarttest {

bool waitFor(const std::function<bool()> &done)
{
    return quilguitest::runEventsUntil(done);
}

TEST(ManagerProcess, StartedMachineRunsAndAbortsWhenItsProcessDies)
{
    /* The server's environment reaches the processes it launches. */
    setenv("QUIL_FAKE_MODE", "run", 1);
    QuilSvcHome svc(QUIL_MGR_SVC_COPY);
    ASSERT_TRUE(svc.ok());
    /* This process's sessions come from the console library, registered in the test's registry. */
    ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorder = std::make_unique<Recorder>();
    Recorder *pShown = pRecorder.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const QString strFile = QString::fromStdString((svc.home() / "vms/Alpha/Alpha.quil").string());
        CMachine machine = client.CreateMachine(strFile, "Alpha", "Other", QString(""), FALSE);
        client.RegisterMachine(machine);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();

        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        const QModelIndex row = pWnd->model()->index(0);
        const auto stateText = [&row] { return row.data(UIVMItemModel::MachineStateTextRole).toString(); };
        ASSERT_EQ(stateText(), "Powered Off");
        pWnd->vmStart();
        EXPECT_TRUE(waitFor([&] { return stateText() == "Running"; })) << stateText().toStdString();
        EXPECT_EQ(pWnd->vmStartAction()->text(), "S&how");
        for (const Shown &shown : pShown->shown)
            ADD_FAILURE() << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();

        ULONG pid = 0;
        EXPECT_TRUE(waitFor([&] { return (pid = machine.GetSessionPid()) != 0 && pid != 0xFFFFFFFF; }));
        ASSERT_GT(pid, 0u);
        ASSERT_NE(pid, 0xFFFFFFFFu);
        kill(pid_t(pid), SIGKILL);
        EXPECT_TRUE(waitFor([&] { return stateText() == "Aborted"; })) << stateText().toStdString();
        EXPECT_EQ(pWnd->vmStartAction()->text(), "S&tart");
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
    QuilProblemReporter::instance().setPresenter(nullptr);
    unsetenv("QUIL_FAKE_MODE");
}

} // namespace managerstarttest
