// The manager window against the server program in a private home: machines registered and
// unregistered by another client appear and go, and the user's order survives the window.
#include "quilsvc-home.h"
#include "../../globals/support/event-wait.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <globals/QuilGlobal.h>

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace managerprocesstest {

bool waitUntil(const std::function<bool()> &done)
{
    return quilguitest::runEventsUntil(done);
}

QStringList namesOf(const QuilSelectorWnd &wnd)
{
    QStringList names;
    for (int i = 0; i < wnd.model()->rowCount(); ++i)
        names << wnd.model()->index(i).data(Qt::DisplayRole).toString();
    return names;
}

TEST(ManagerProcess, FollowsTheServersMachinesAndKeepsTheirOrder)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const auto registerNew = [&client, &svc](const QString &strName) {
            /* In the test's home: the default machine folder is the user's own. */
            const QString strFile =
                QString("%1/vms/%2/%2.quil").arg(QString::fromStdString(svc.home().string()), strName);
            CMachine machine = client.CreateMachine(strFile, strName, "Other", QString(""), FALSE);
            EXPECT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
            client.RegisterMachine(machine);
            EXPECT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
            return machine.GetId();
        };
        const QString strBeta = registerNew("beta");
        const QString strAlpha = registerNew("Alpha");

        global.setQuillstone(svc.activate());
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        EXPECT_EQ(namesOf(*pWnd), (QStringList{"Alpha", "beta"}));
        EXPECT_EQ(pWnd->model()->index(0).data(UIVMItemModel::MachineStateTextRole).toString(), "Powered Off");
        EXPECT_EQ(pWnd->vmStartAction()->text(), "S&tart");

        const QString strGamma = registerNew("gamma");
        EXPECT_TRUE(waitUntil([&] { return pWnd->model()->rowCount() == 3; }));
        EXPECT_EQ(namesOf(*pWnd), (QStringList{"Alpha", "beta", "gamma"}));

        pWnd->listView()->selectRow(2);
        client.FindMachine(strGamma).Unregister(KCleanupMode_UnregisterOnly);
        EXPECT_TRUE(waitUntil([&] { return pWnd->model()->rowCount() == 2; }));
        ASSERT_NE(pWnd->listView()->selectedItem(), nullptr);
        EXPECT_EQ(pWnd->listView()->selectedItem()->name(), "beta");

        pWnd->listView()->selectRow(0);
        QTest::keyClick(pWnd->listView(), Qt::Key_Down, Qt::ControlModifier);
        EXPECT_EQ(namesOf(*pWnd), (QStringList{"beta", "Alpha"}));
        delete pWnd;
        EXPECT_EQ(client.GetExtraData("GUI/SelectorVMPositions"), strBeta + "," + strAlpha);

        pWnd = &global.selectorWnd();
        EXPECT_EQ(namesOf(*pWnd), (QStringList{"beta", "Alpha"}));
        EXPECT_EQ(pWnd->listView()->selectedItem()->name(), "Alpha");
        delete pWnd;
        global.setQuillstone(CQuillstone());
    }
}

} // namespace managerprocesstest
