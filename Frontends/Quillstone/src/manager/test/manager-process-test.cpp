// The manager window against the server program in a private home: machines registered and
// unregistered by another client appear and go, and the user's order survives the window; a
// start with a machine asks the server little more than an empty start.
#include "quilsvc-home.h"
#include "../../globals/support/event-wait.h"

#include <manager/QuilSelectorWnd.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMDesktop.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>
#include <manager/desktop/UIDetailsPagePrivate.h>

#include <globals/QuilGlobal.h>

#include <com/rpc/channel.h>

#include <QCoreApplication>
#include <QLabel>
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
            CMachine machine = svc.registerMachine(client, strName);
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

/** Notes the calls to the server made before a widget's first paint. */
class CallsToFirstPaint : public QObject
{
public:
    uint64_t cCalls = 0;
    bool fPainted = false;
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && !fPainted)
        {
            fPainted = true;
            cCalls = com::rpc::outgoingCallCount();
        }
        return false;
    }
};

/** The calls to the server of one start of the window: until its list is first painted, and
    until, with a machine, the selected machine's pane (down to the last section) is on screen. */
struct StartCalls
{
    uint64_t cToPaint = 0;
    uint64_t cAll = 0;
};

StartCalls callsOfAStart(const QString &strName)
{
    const uint64_t cBefore = com::rpc::outgoingCallCount();
    CallsToFirstPaint spy;
    QuilSelectorWnd *pWnd = &QuilGlobal::instance().selectorWnd();
    pWnd->listView()->viewport()->installEventFilter(&spy);
    UIDetailsPagePrivate *pPage = pWnd->desktop()->detailsPage();
    pWnd->show();
    /* The selected machine's sections wait for the window's first paint. */
    EXPECT_EQ(pPage->hasPendingSections(), !strName.isEmpty());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pWnd));
    EXPECT_TRUE(waitUntil([&spy] { return spy.fPainted; }));
    if (!strName.isEmpty())
    {
        const auto textOf = [pPage](int iSection) { return static_cast<QLabel *>(pPage->content(iSection))->text(); };
        EXPECT_TRUE(waitUntil([&] {
            return textOf(UIDetailsPagePrivate::General).contains(strName) &&
                   !textOf(UIDetailsPagePrivate::Description).isEmpty();
        }));
    }
    QCoreApplication::processEvents();
    StartCalls calls;
    calls.cToPaint = spy.cCalls - cBefore;
    calls.cAll = com::rpc::outgoingCallCount() - cBefore;
    pWnd->listView()->viewport()->removeEventFilter(&spy);
    delete pWnd;
    return calls;
}

TEST(ManagerProcess, AStartWithAMachineAsksTheServerLittleMoreThanAnEmptyOne)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        global.setQuillstone(svc.activate());
        /* As the program's start does: the General section describes the machine's OS type. */
        global.loadGuestOSTypes();
        UISelectorShortcuts::reload();
        callsOfAStart(QString());
        const StartCalls empty = callsOfAStart(QString());

        svc.registerMachine(client, "Alpha");
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        /* The program's first start with a machine also reads the guest OS types' ids once. */
        callsOfAStart("Alpha");
        const StartCalls one = callsOfAStart("Alpha");
        /* Until the first paint only the list's row asks, seven calls (twenty when the pane's
           preview, the details' state and the snapshot tree asked before it); the pane then
           about sixty (140 when every section read the server's objects again and the OS
           type's description went through every type's id). */
        EXPECT_LE(one.cToPaint - empty.cToPaint, 7u) << "empty " << empty.cToPaint << ", one machine " << one.cToPaint;
        EXPECT_LE(one.cAll - empty.cAll, 100u) << "empty " << empty.cAll << ", one machine " << one.cAll;
        global.setQuillstone(CQuillstone());
        global.loadGuestOSTypes();
    }
}

} // namespace managerprocesstest
