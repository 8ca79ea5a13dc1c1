// The snapshot tree on the fake API: the items and their order, the default name of the next
// snapshot, the age texts and the timer, the action rules, renaming and the selection after a
// rebuild.
#include "desktop-fakes.h"

#include <manager/desktop/QuilSnapshotsWgt.h>

#include <globals/UIQuillstoneEventHandler.h>

#include <QAction>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QDateTime>
#include <QRegularExpression>

namespace {

using namespace desktopfakes;

class DesktopSnapshotsTest : public desktopfakes::DesktopTest
{
protected:
    SnapMachine *addMachine()
    {
        auto *p = fakeapi::make<SnapMachine>();
        p->strName = u"Alpha";
        p->strId = u"{00000000-0000-0000-0000-0000000000aa}";
        p->fAccessible = TRUE;
        p->enmState = MachineState_PoweredOff;
        p->llLastStateChange = ms(-45 * 86400);
        m_pRoot->machines.push_back(p);
        return p;
    }
    /** A snapshot of the machine under the parent (none: the root), made current when asked. */
    TreeSnapshot *addSnapshot(SnapMachine *pMachine, const std::u16string &strName, TreeSnapshot *pParent,
                              qint64 cSecondsAgo = 45 * 86400)
    {
        auto *p = fakeapi::make<TreeSnapshot>();
        p->strName = strName;
        p->strId = u"{snap-" + strName + u"}";
        p->pMachine = pMachine;
        p->llTimeStamp = ms(-cSecondsAgo);
        pMachine->snapshots.push_back(p);
        if (pParent)
            pParent->children.push_back(p);
        pMachine->cSnapshotCount = ULONG(pMachine->snapshots.size());
        return p;
    }
    static void makeCurrent(SnapMachine *pMachine, TreeSnapshot *pSnapshot)
    {
        if (pMachine->pCurrentSnapshot)
            pMachine->pCurrentSnapshot->Release();
        pMachine->pCurrentSnapshot = pSnapshot;
        pSnapshot->AddRef();
    }
    static LONG64 ms(qint64 cSecondsFromNow) { return (QDateTime::currentSecsSinceEpoch() + cSecondsFromNow) * 1000; }
    static QStringList tree(const QuilSnapshotsWgt &wgt)
    {
        QStringList items;
        for (QTreeWidgetItemIterator it(wgt.mTreeWidget); *it; ++it)
        {
            auto *pItem = static_cast<SnapshotWgtItem *>(*it);
            int cDepth = 0;
            for (QTreeWidgetItem *p = pItem->parent(); p; p = p->parent())
                ++cDepth;
            items << QString(cDepth, '.') + pItem->text() + (pItem->font(0).weight() == 75 ? "*" : "");
        }
        return items;
    }
    static QString enabled(const QuilSnapshotsWgt &wgt)
    {
        QString str;
        for (QAction *pAction : {wgt.takeAction(), wgt.restoreAction(), wgt.deleteAction(), wgt.cloneAction(), wgt.detailsAction()})
            str += pAction->isEnabled() ? pAction->text().remove('&').left(2) + " " : QString();
        return str.trimmed();
    }
};

TEST_F(DesktopSnapshotsTest, MachineWithoutSnapshotsHasOnlyTheBoldCurrentState)
{
    SnapMachine *pMachine = addMachine();
    for (SessionState enmSession : {SessionState_Unlocked, SessionState_Locked})
    {
        pMachine->enmSessionState = enmSession;
        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        EXPECT_EQ(tree(wgt), QStringList{"Current State*"});
        EXPECT_EQ(enabled(wgt), enmSession == SessionState_Unlocked ? "Ta Cl" : "Ta") << enmSession;
        EXPECT_FALSE(wgt.mTreeWidget->topLevelItem(0)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(wgt.defaultSnapshotName(), "Snapshot 1");
    }
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine());
    EXPECT_EQ(enabled(wgt), "");
}

TEST_F(DesktopSnapshotsTest, TreeOrderDefaultNameAndToolTips)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pFirst = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    TreeSnapshot *pSeventh = addSnapshot(pMachine, u"Snapshot 7", pFirst);
    TreeSnapshot *pBackup = addSnapshot(pMachine, u"Backup", pFirst);
    pSeventh->fOnline = TRUE;
    pBackup->strDescription = u"<b>kept</b>";
    makeCurrent(pMachine, pSeventh);
    pMachine->fModified = TRUE;
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_EQ(tree(wgt), (QStringList{"Snapshot 1", ".Snapshot 7*", "..Current State (changed)*", ".Backup"}));
    EXPECT_EQ(wgt.defaultSnapshotName(), "Snapshot 8");
    EXPECT_EQ(wgt.currentStateItem(), wgt.mTreeWidget->currentItem());
    EXPECT_EQ(enabled(wgt), "Ta Cl");

    QTreeWidgetItem *pSeventhItem = wgt.mTreeWidget->topLevelItem(0)->child(0);
    EXPECT_TRUE(pSeventhItem->toolTip(0).startsWith("<nobr><b>Snapshot 7</b> (current, online)</nobr><br><nobr>Taken on "))
        << pSeventhItem->toolTip(0).toStdString();
    const QString strBackupTip = wgt.mTreeWidget->topLevelItem(0)->child(1)->toolTip(0);
    EXPECT_TRUE(strBackupTip.startsWith("<nobr><b>Backup</b> (offline)</nobr>")) << strBackupTip.toStdString();
    EXPECT_TRUE(strBackupTip.endsWith("<hr>&lt;b&gt;kept&lt;/b&gt;")) << strBackupTip.toStdString();
    EXPECT_TRUE(wgt.currentStateItem()->toolTip(0).contains("<nobr>Powered Off since "));
}

TEST_F(DesktopSnapshotsTest, AgeTextsAndTimerFollowTheYoungestItem)
{
    struct Case
    {
        qint64 cSecondsAgo;
        const char *pszSuffix; // a pattern; nullptr: the date
        int cPeriod;           // 0: timer stopped
    };
    const Case cases[] = {
        {30, "^ \\(3\\d second\\(s\\) ago\\)$", 5000},
        {90, "^ \\(1 minute\\(s\\) ago\\)$", 60000},
        {2 * 3600 + 5, "^ \\(2 hour\\(s\\) ago\\)$", 3600000},
        {3 * 86400 + 5, "^ \\(3 day\\(s\\) ago\\)$", 86400000},
        {45 * 86400, nullptr, 0},
    };
    for (const Case &c : cases)
    {
        SnapMachine *pMachine = addMachine();
        TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Old", nullptr, c.cSecondsAgo);
        makeCurrent(pMachine, pSnapshot);
        QuilSnapshotsWgt wgt;
        wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
        QTreeWidgetItem *pItem = wgt.mTreeWidget->topLevelItem(0);
        const QString strSuffix = pItem->data(0, Qt::UserRole).toString();
        if (c.pszSuffix)
            /* A busy machine may take seconds between making the snapshot and reading its age. */
            EXPECT_TRUE(QRegularExpression(c.pszSuffix).match(strSuffix).hasMatch()) << strSuffix.toStdString();
        else
            EXPECT_TRUE(strSuffix.startsWith(" (") && !strSuffix.contains("ago")) << strSuffix.toStdString();
        EXPECT_EQ(pItem->data(0, Qt::DisplayRole).toString(), "Old" + strSuffix);
        EXPECT_EQ(wgt.ageTimer()->isActive(), c.cPeriod > 0) << c.cSecondsAgo;
        if (c.cPeriod)
            EXPECT_EQ(wgt.ageTimer()->interval(), c.cPeriod);
    }
    /* The current state's own age counts although it shows none. */
    SnapMachine *pMachine = addMachine();
    pMachine->llLastStateChange = ms(-10);
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    EXPECT_EQ(wgt.ageTimer()->interval(), 5000);
    EXPECT_EQ(wgt.mTreeWidget->topLevelItem(0)->data(0, Qt::DisplayRole).toString(), "Current State");
}

TEST_F(DesktopSnapshotsTest, AnotherSessionsRunningMachineAllowsOnlyDeleteDetailsAndTake)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    makeCurrent(pMachine, pSnapshot);
    pMachine->enmSessionState = SessionState_Locked;
    pMachine->enmState = MachineState_Running;
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    ASSERT_NE(wgt.currentStateItem(), nullptr);
    EXPECT_EQ(wgt.currentStateItem()->machineState(), KMachineState_Running);
    EXPECT_EQ(enabled(wgt), "Ta");
    wgt.mTreeWidget->setCurrentItem(wgt.mTreeWidget->topLevelItem(0));
    EXPECT_EQ(enabled(wgt), "De Sh");

    /* The session ends: the rules follow the event. */
    emit UIQuillstoneEventHandler::instance()->sigSessionStateChange(
        QString::fromStdU16String(pMachine->strId), KSessionState_Unlocked);
    EXPECT_EQ(enabled(wgt), "Re De Cl Sh");
}

TEST_F(DesktopSnapshotsTest, RenamingWritesOnlyChangedNames)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pSnapshot = addSnapshot(pMachine, u"Snapshot 1", nullptr);
    makeCurrent(pMachine, pSnapshot);
    QuilSnapshotsWgt wgt;
    wgt.setMachine(CMachine(static_cast<IMachine *>(pMachine)));
    QTreeWidgetItem *pItem = wgt.mTreeWidget->topLevelItem(0);
    EXPECT_TRUE(pItem->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(wgt.currentStateItem()->flags() & Qt::ItemIsEditable);
    pItem->setText(0, "Snapshot 1");
    pItem->setData(0, Qt::UserRole, " (later)");
    EXPECT_TRUE(pSnapshot->renames.empty());
    pItem->setText(0, "Before the update");
    EXPECT_EQ(pSnapshot->renames, std::vector<std::u16string>{u"Before the update"});
}

TEST_F(DesktopSnapshotsTest, RebuildKeepsTheSelectionOrFallsBackToItsChildThenTheCurrentState)
{
    SnapMachine *pMachine = addMachine();
    TreeSnapshot *pFirst = addSnapshot(pMachine, u"A", nullptr);
    TreeSnapshot *pSecond = addSnapshot(pMachine, u"B", pFirst);
    TreeSnapshot *pThird = addSnapshot(pMachine, u"C", pSecond);
    makeCurrent(pMachine, pThird);
    const CMachine machine(static_cast<IMachine *>(pMachine));
    QuilSnapshotsWgt wgt;
    wgt.setMachine(machine);
    auto select = [&wgt](const QString &strName) {
        for (QTreeWidgetItemIterator it(wgt.mTreeWidget); *it; ++it)
            if (static_cast<SnapshotWgtItem *>(*it)->text() == strName)
                wgt.mTreeWidget->setCurrentItem(*it);
    };
    auto selected = [&wgt] { return static_cast<SnapshotWgtItem *>(wgt.mTreeWidget->currentItem())->text(); };

    select("B");
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "B");

    /* B goes: its first child C is chosen. */
    pFirst->children = {pThird};
    pMachine->snapshots.erase(pMachine->snapshots.begin() + 1);
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "C");
    pSecond->Release();

    /* C goes too, with nothing else remembered: the current state. */
    select("A");
    pFirst->children.clear();
    pMachine->snapshots.resize(1);
    makeCurrent(pMachine, pFirst);
    pThird->Release();
    select("Current State");
    wgt.setMachine(machine);
    EXPECT_EQ(selected(), "Current State");
    EXPECT_EQ(tree(wgt), (QStringList{"A*", ".Current State*"}));
}

} // namespace
