// The manager when the API server dies under it: the user is told once, with no message of the
// calls that failed because of it (and the pane tells of the server while the box waits), and the machines are read again from a new server, in the
// order the list showed; the watch over the root notices a server that dies while nothing is
// called.
#include "quilsvc-home.h"
#include "reporter-test.h"
#include "../../globals/support/event-wait.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <QTest>

#include <globals/QuilGlobal.h>

#include <gtest/gtest.h>

#include <csignal>

namespace serverlosttest {

class ServerLostProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_svc.ok());
        auto pRecorder = std::make_unique<Recorder>();
        m_pShown = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    }
    void TearDown() override { QuilProblemReporter::instance().setPresenter(nullptr); }
    /** The manager window on the home's server. */
    QuilSelectorWnd *openWindow()
    {
        QuilGlobal::instance().setQuillstone(m_svc.activate());
        UISelectorShortcuts::reload();
        return &QuilGlobal::instance().selectorWnd();
    }
    /** The window gone and the lists of the new server's objects with the root, so that it ends. */
    void closeWindow(QuilSelectorWnd *pWnd)
    {
        QuilGlobal &global = QuilGlobal::instance();
        delete pWnd;
        global.setQuillstone(CQuillstone());
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
        EXPECT_TRUE(quilguitest::runEventsUntil([&] { return !global.isMediaEnumerationStarted(); }, 60000));
        EXPECT_TRUE(m_svc.waitForServerEnd(std::chrono::seconds(60)));
    }

    QuilSvcHome m_svc;
    Recorder *m_pShown = nullptr;
};

TEST_F(ServerLostProcess, TheUserIsToldOnceAndTheMachinesComeBackFromANewServer)
{
    QuilGlobal &global = QuilGlobal::instance();
    Recorder *pShown = m_pShown;
    {
        CQuillstone client = m_svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const QString strFile = QString::fromStdString((m_svc.home() / "vms/Alpha/Alpha.quil").string());
        CMachine machine = client.CreateMachine(strFile, "Alpha", "Other", QString(""), FALSE);
        client.RegisterMachine(machine);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
    }
    QuilSelectorWnd *pWnd = openWindow();
    UIVMItemModel *pModel = pWnd->model();
    const auto listed = [pModel] {
        return pModel->rowCount() == 1 && pModel->index(0).data().toString() == "Alpha"
            && pModel->index(0).data(UIVMItemModel::MachineStateTextRole).toString() == "Powered Off";
    };
    ASSERT_TRUE(listed());

    const QString strLost = "The connection to the Quillstone server (QuilSVC) has been lost";
    /* Killed, then a command of the user's: its own failure is not shown, the loss is. */
    /* While the box waits, the pane tells of the server, not of a user without machines. */
    QString strPaneDuringBox;
    pShown->onShow = [&] { strPaneDuringBox = pWnd->desktop()->shownText(); };
    int pid = m_svc.serverPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    pWnd->vmStart();
    EXPECT_TRUE(quilguitest::runEventsUntil([&] { return !pShown->shown.empty() && listed(); }, 60000));
    ASSERT_EQ(pShown->shown.size(), 1u);
    EXPECT_TRUE(pShown->shown[0].strText.contains(strLost)) << pShown->shown[0].strText.toStdString();
    EXPECT_TRUE(pShown->shown[0].strText.contains("started again")) << pShown->shown[0].strText.toStdString();
    EXPECT_TRUE(pShown->shown[0].strDetails.contains("0x800706B")) << pShown->shown[0].strDetails.toStdString();
    EXPECT_GT(global.vmGuestOSType("Other").GetRecommendedRAM(), 0u) << "the OS types of the new server";
    EXPECT_TRUE(strPaneDuringBox.startsWith("The connection to the Quillstone server was lost"))
        << strPaneDuringBox.toStdString();
    EXPECT_FALSE(strPaneDuringBox.contains("haven't created")) << strPaneDuringBox.toStdString();
    pShown->onShow = nullptr;

    /* Killed while nothing is called: the watch notices. */
    pid = m_svc.serverPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    EXPECT_TRUE(quilguitest::runEventsUntil([&] { return pShown->shown.size() >= 2 && listed(); }, 60000));
    EXPECT_EQ(pShown->shown.size(), 2u);
    for (const Shown &shown : pShown->shown)
        EXPECT_TRUE(shown.strText.contains(strLost)) << shown.strText.toStdString();
    closeWindow(pWnd);
}

TEST_F(ServerLostProcess, TheListOfTheNewServerKeepsTheOrderShown)
{
    CQuillstone client = m_svc.activate();
    ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
    for (const char *pszName : {"Alpha", "Bravo", "Disk"})
    {
        m_svc.registerMachine(client, pszName, true);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
    }
    QuilSelectorWnd *pWnd = openWindow();
    UIVMItemModel *pModel = pWnd->model();
    const auto names = [pModel] {
        QStringList list;
        for (int i = 0; i < pModel->rowCount(); ++i)
            list << pModel->index(i).data().toString();
        return list;
    };
    ASSERT_EQ(names(), (QStringList{"Alpha", "Bravo", "Disk"}));

    /* The user moves a machine, another client registers one: it joins the end. */
    pWnd->listView()->selectRow(0);
    QTest::keyClick(pWnd->listView(), Qt::Key_Down, Qt::ControlModifier);
    m_svc.registerMachine(client, "Aaa", true);
    ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
    ASSERT_TRUE(quilguitest::runEventsUntil([&] { return pModel->rowCount() == 4; }, 60000));
    const QStringList shown = names();
    EXPECT_EQ(shown, (QStringList{"Bravo", "Alpha", "Disk", "Aaa"}));

    /* The new server's machines come back in that order. */
    client = CQuillstone();
    const int pid = m_svc.serverPid();
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    EXPECT_TRUE(
        quilguitest::runEventsUntil([&] { return !m_pShown->shown.empty() && pModel->rowCount() == 4; }, 60000));
    EXPECT_EQ(names(), shown);
    closeWindow(pWnd);
}

} // namespace serverlosttest
