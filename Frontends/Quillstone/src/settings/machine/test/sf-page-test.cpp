// The Shared Folders page on the fake machine and console: which roots each dialog type shows,
// adding and editing through the details dialog, the remove/create calls a save makes, folders
// of one name in both lists, failures, and long paths shortened in the middle.
#include "machine-test.h"
#include "modal-responder.h"

#include <settings/machine/UIMachineSettingsSF.h>

#include <widgets/QuilFilePathSelectorWidget.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace sfpagetest {

using namespace machinetest;
using SFRun = PageRun<UIMachineSettingsSF>;

/** What the details dialog should be given before OK; null members are left alone. */
struct SFAnswer
{
    // Null and empty differ here: QString() leaves the field alone, while "" would be entered and
    // clear it.
    QString strPath;
    QString strName;
    int iPermanent = -1; ///< -1: leave, 0 or 1: set the box
    int iReadOnly = -1;
};

// The path is entered before the name, because choosing a path makes the dialog propose a name; a
// name given in the answer has to come last to stand. With no name given, the proposed one is
// kept.
void answerSFDetails(QWidget *pModal, const SFAnswer &answer)
{
    auto *pDlg = qobject_cast<UIMachineSettingsSFDetails *>(pModal);
    ASSERT_NE(pDlg, nullptr);
    if (!answer.strPath.isNull())
        emit pDlg->findChild<QuilFilePathSelectorWidget *>("mPsPath")->lineEdit()->textEdited(answer.strPath);
    if (!answer.strName.isNull())
        pDlg->findChild<QLineEdit *>("mLeName")->setText(answer.strName);
    if (answer.iPermanent != -1)
        pDlg->findChild<QCheckBox *>("mCbPermanent")->setChecked(answer.iPermanent);
    if (answer.iReadOnly != -1)
        pDlg->findChild<QCheckBox *>("mCbReadonly")->setChecked(answer.iReadOnly);
    QPushButton *pOk = pDlg->findChild<QDialogButtonBox *>("mButtonBox")->button(QDialogButtonBox::Ok);
    // click() does nothing on a disabled button, so the dialog would stay open. This check reports
    // that cause before the responder's own result is looked at.
    EXPECT_TRUE(pOk->isEnabled());
    pOk->click();
}

class SFPageTest : public MachineSettingsTest
{
protected:
    void SetUp() override
    {
        MachineSettingsTest::SetUp();
        ASSERT_TRUE(m_tmp.isValid());
        // The details dialog enables OK only for a folder that exists, so paths that go through it
        // are made here. Folders put straight into the fake machine can have paths such as /srv/b
        // that need not exist.
        for (const char *pszDir : {"share dir", "b", "c"})
            ASSERT_TRUE(QDir().mkpath(m_tmp.filePath(pszDir)));
    }
    /** The carrier of a saved or running machine: the machine and its console. */
    QVariant consoleCarrier() const
    {
        IConsole *pConsole = m_pMachine->newConsole();
        UISettingsDataMachine data(CMachine(static_cast<IMachine *>(m_pMachine)), CConsole(pConsole));
        // The reference from newConsole() is given back only after the carrier data has been built
        // around the pointer; released earlier, the console could be gone before it is wrapped.
        pConsole->Release();
        // QVariant makes its own copy of the value behind the pointer, so the local data may end
        // with this method.
        return QVariant(UISettingsDataMachine::metaTypeId(), &data);
    }
    QVariant carrierFor(SettingsDialogType enmType) const
    {
        // Only an offline dialog goes without a console; saved and runtime ones need it for the
        // transient folders.
        return enmType == SettingsDialogType_Offline ? carrier() : consoleCarrier();
    }
    /** Runs the page's action with the dialog answered. */
    static void trigger(SFRun &run, const char *pszText, const SFAnswer &answer)
    {
        // The responder has to exist before the action is triggered: the details dialog is modal,
        // and trigger() comes back only after it has been closed.
        ModalResponder responder([&](QWidget *pModal) { answerSFDetails(pModal, answer); });
        // The text is compared with its ampersand. If no action matches, nothing opens and the
        // check below fails with the text that was looked for.
        for (QAction *pAction : run.page().findChildren<QAction *>())
            if (pAction->text() == pszText)
                pAction->trigger();
        EXPECT_TRUE(responder.acted() && !responder.timedOut()) << pszText;
    }
    static QTreeWidget *tree(SFRun &run) { return run.widget<QTreeWidget>("mTwFolders"); }
    /** "name|path|auto-mount|access" of each folder under that root, in tree order. */
    static QStringList rows(SFRun &run, int iRoot)
    {
        QStringList result;
        QTreeWidgetItem *pRoot = tree(run)->topLevelItem(iRoot);
        for (int i = 0; i < pRoot->childCount(); ++i)
        {
            QStringList cells;
            // A path too long for its column is shown shortened, with the full path in the
            // tooltip. Taking the tooltip first makes the result independent of the column width.
            // A folder without auto-mount has an empty third cell, as in "b|/srv/b||Full".
            for (int c = 0; c < 4; ++c)
                cells << (pRoot->child(i)->toolTip(c).isEmpty() ? pRoot->child(i)->text(c) : pRoot->child(i)->toolTip(c));
            result << cells.join('|');
        }
        return result;
    }
    static void select(SFRun &run, int iRoot, int iChild)
    {
        // The indexes count in the present tree order, which an add or a reload can change, so
        // they have to be chosen after such a step.
        QTreeWidgetItem *pItem = tree(run)->topLevelItem(iRoot)->child(iChild);
        tree(run)->setCurrentItem(pItem);
    }

    QTemporaryDir m_tmp;
};

TEST_F(SFPageTest, RootsAndOrderByDialogType)
{
    // The arguments are: transient or not, name, path, writable, auto-mount. "C" with false and
    // true is therefore listed as "C|/srv/C|Yes|Read-only".
    m_pMachine->addSharedFolder(false, "b", "/srv/b", true, false);
    m_pMachine->addSharedFolder(false, "C", "/srv/C", false, true);
    m_pMachine->addSharedFolder(false, "a", "/srv/a", true, true);
    m_pMachine->addSharedFolder(true, "t", "/srv/t", false, false);
    struct Case
    {
        const char *pszWhat;
        SettingsDialogType enmType;
        bool fTransientShown;
    };
    // All three dialog types run on the same machine. That works because saving an untouched page
    // changes nothing, which the end of each round checks.
    for (const Case &c : {Case{"offline", SettingsDialogType_Offline, false}, Case{"saved", SettingsDialogType_Saved, true},
                          Case{"runtime", SettingsDialogType_Runtime, true}})
    {
        SCOPED_TRACE(c.pszWhat);
        SFRun run(carrierFor(c.enmType), c.enmType);
        ASSERT_EQ(tree(run)->topLevelItemCount(), 2);
        EXPECT_EQ(tree(run)->topLevelItem(0)->text(0), " Machine Folders");
        EXPECT_FALSE(tree(run)->topLevelItem(0)->isHidden());
        EXPECT_EQ(tree(run)->topLevelItem(1)->text(0), " Transient Folders");
        // The transient root is hidden rather than left out, so root index 1 is valid for every
        // dialog type.
        EXPECT_EQ(tree(run)->topLevelItem(1)->isHidden(), !c.fTransientShown);
        /* Case-sensitive name order after loading. */
        EXPECT_EQ(rows(run, 0), QStringList({"C|/srv/C|Yes|Read-only", "a|/srv/a|Yes|Full", "b|/srv/b||Full"}));
        EXPECT_EQ(rows(run, 1).size(), c.fTransientShown ? 1 : 0);
        /* A root as current item: only adding. */
        auto action = [&](const char *pszText) {
            for (QAction *pAction : run.page().findChildren<QAction *>())
                if (pAction->text() == pszText)
                    return pAction;
            // The cast gives both returns of the lambda one type, QAction *; a bare nullptr would
            // not compile with the deduced return type.
            return static_cast<QAction *>(nullptr);
        };
        EXPECT_TRUE(action("&Add Shared Folder")->isEnabled());
        EXPECT_FALSE(action("&Edit Shared Folder")->isEnabled());
        EXPECT_EQ(action("&Remove Shared Folder")->toolTip(), "Remove Shared Folder (Del)");
        select(run, 0, 0);
        EXPECT_TRUE(action("&Edit Shared Folder")->isEnabled());
        // Nothing was edited, so a save must not touch the machine, not even to write the same
        // folders again.
        run.save();
        EXPECT_TRUE(m_pMachine->calls().isEmpty()) << m_pMachine->calls().join(' ').toStdString();
    }
}

TEST_F(SFPageTest, AddEditAndRemoveMakeTheirCalls)
{
    // These folders need real paths: both are edited below, and OK would be disabled for a path
    // that does not exist.
    m_pMachine->addSharedFolder(false, "b", m_tmp.filePath("b"), true, false);
    m_pMachine->addSharedFolder(false, "c", m_tmp.filePath("c"), true, false);
    SFRun run(carrier(), SettingsDialogType_Offline);
    // The null name keeps the proposed "share_dir", -1 leaves the permanent box, and 1 ticks
    // read-only, which shows up as the first 0 in CreateSharedFolder(share_dir,...,0,0).
    trigger(run, "&Add Shared Folder", {m_tmp.filePath("share dir"), QString(), -1, 1});
    /* Sorted without regard to case after an add. */
    EXPECT_EQ(rows(run, 0), QStringList({QString("b|%1||Full").arg(m_tmp.filePath("b")),
                                         QString("c|%1||Full").arg(m_tmp.filePath("c")),
                                         QString("share_dir|%1||Read-only").arg(m_tmp.filePath("share dir"))}));
    /* Unchanged edit of b, rename of c, removal of the new folder's neighbour nothing else. */
    select(run, 0, 0);
    // The empty answer only presses OK. An edit that changes nothing must add no call for b to the
    // list below.
    trigger(run, "&Edit Shared Folder", {});
    select(run, 0, 1);
    trigger(run, "&Edit Shared Folder", {QString(), "C2"});
    run.save();
    // A rename is saved as a new folder plus the removal of the old name. The calls follow the
    // names in case-sensitive order, C2, c, share_dir, as 'C' sorts before 'c'. The last two
    // arguments are writable and auto-mount.
    EXPECT_EQ(m_pMachine->calls(),
              QStringList({QString("CreateSharedFolder(C2,%1,1,0)").arg(m_tmp.filePath("c")),
                           "RemoveSharedFolder(c)",
                           QString("CreateSharedFolder(share_dir,%1,0,0)").arg(m_tmp.filePath("share dir"))}));

    /* Loaded again: case-sensitive order puts C2 first. */
    m_pMachine->clearCalls();
    SFRun again(carrier(), SettingsDialogType_Offline);
    select(again, 0, 0);
    // Stops the test before a wrong folder is removed, should the order after loading differ.
    ASSERT_EQ(tree(again)->currentItem()->text(0), "C2");
    for (QAction *pAction : again.page().findChildren<QAction *>())
        if (pAction->text() == "&Remove Shared Folder")
            pAction->trigger();
    again.save();
    // The calls were cleared before this page was loaded, so the removal stands alone; b and
    // share_dir are untouched and cause none.
    EXPECT_EQ(m_pMachine->calls(), QStringList({"RemoveSharedFolder(C2)"}));
}

TEST_F(SFPageTest, RuntimeFoldersAreTransientUnlessMadePermanent)
{
    m_pMachine->addSharedFolder(true, "b", m_tmp.filePath("b"), true, true);
    SFRun run(consoleCarrier(), SettingsDialogType_Runtime);
    // The permanent box is left as it is, so the new folder joins b under the transient root,
    // which then has two rows.
    trigger(run, "&Add Shared Folder", {m_tmp.filePath("c"), QString()});
    EXPECT_EQ(rows(run, 1).size(), 2);
    select(run, 1, 0);
    // The 1 ticks the permanent box. That moves b from the transient root to the machine's, where
    // the next check finds it with its path and flags kept.
    trigger(run, "&Edit Shared Folder", {QString(), QString(), 1});
    EXPECT_EQ(rows(run, 0), QStringList({QString("b|%1|Yes|Full").arg(m_tmp.filePath("b"))}));
    run.save();
    /* The machine's folders are saved first, then the console's. */
    EXPECT_EQ(m_pMachine->calls(), QStringList({QString("CreateSharedFolder(b,%1,1,1)").arg(m_tmp.filePath("b")),
                                                "Console.RemoveSharedFolder(b)",
                                                QString("Console.CreateSharedFolder(c,%1,1,0)").arg(m_tmp.filePath("c"))}));
}

// The two folders share a name but differ in path and access. If the page matched them by name
// alone, one would replace the other, and a save without edits would see a change.
TEST_F(SFPageTest, AMachineAndATransientFolderOfOneNameStayApart)
{
    m_pMachine->addSharedFolder(false, "x", "/srv/machine-x", true, false);
    m_pMachine->addSharedFolder(true, "x", "/srv/console-x", false, false);
    SFRun run(consoleCarrier(), SettingsDialogType_Saved);
    EXPECT_EQ(rows(run, 0), QStringList({"x|/srv/machine-x||Full"}));
    EXPECT_EQ(rows(run, 1), QStringList({"x|/srv/console-x||Read-only"}));
    run.save();
    EXPECT_FALSE(run.page().isChanged());
    EXPECT_TRUE(m_pMachine->calls().isEmpty()) << m_pMachine->calls().join(' ').toStdString();
}

TEST_F(SFPageTest, FailuresAreReportedPerFolderAndTheRestIsSaved)
{
    m_pMachine->addSharedFolder(false, "old", "/srv/old", true, false);
    // Both creations below fail, and each must get its own message without stopping the folders
    // after it.
    m_pMachine->failCall("CreateSharedFolder");
    SFRun run(carrier(), SettingsDialogType_Offline);
    trigger(run, "&Add Shared Folder", {m_tmp.filePath("b"), QString()});
    trigger(run, "&Add Shared Folder", {m_tmp.filePath("c"), QString()});
    /* A name the machine holds by the time of saving is left alone. */
    trigger(run, "&Add Shared Folder", {m_tmp.filePath("share dir"), QString()});
    // Added behind the page's back, after it was loaded. The save therefore makes no call for
    // "share_dir" and shows no third message.
    m_pMachine->addSharedFolder(false, "share_dir", "/srv/elsewhere", true, false);
    // The folder is searched by name, since the adds have changed the row order. MatchRecursive is
    // needed because folders are children of the two roots.
    const QList<QTreeWidgetItem *> old = tree(run)->findItems("old", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(old.size(), 1) << rows(run, 0).join(' ').toStdString();
    tree(run)->setCurrentItem(old.first());
    for (QAction *pAction : run.page().findChildren<QAction *>())
        if (pAction->text() == "&Remove Shared Folder")
            pAction->trigger();
    run.save();
    EXPECT_TRUE(run.page().isFailed());
    // The removal of "old" comes after both failed creations, which shows that the save went on.
    EXPECT_EQ(m_pMachine->calls(), QStringList({QString("CreateSharedFolder(b,%1,1,0)").arg(m_tmp.filePath("b")),
                                                QString("CreateSharedFolder(c,%1,1,0)").arg(m_tmp.filePath("c")),
                                                "RemoveSharedFolder(old)"}));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("Failed to create the shared folder <b>b</b>"))
        << m_pRecorder->shown[0].strText.toStdString();
    EXPECT_TRUE(m_pRecorder->shown[1].strText.contains("<b>c</b>"));
    m_pRecorder->shown.clear();
}

TEST_F(SFPageTest, LongPathsLoseTheirMiddleAndKeepTheLastPart)
{
    const QString strLong = "/srv/a-rather-long-parent-folder/with/many/levels/below/it/last-part";
    m_pMachine->addSharedFolder(false, "long", strLong, true, false);
    m_pMachine->addSharedFolder(false, "short", "/s", true, false);
    SFRun run(carrier(), SettingsDialogType_Offline);
    run.page().resize(420, 300);
    run.page().show();
    QCoreApplication::processEvents();
    // 200 pixels are too few for the 68 characters of the long path but enough for "/s". No events
    // are processed after this line, so the new texts must be in place when the call returns.
    tree(run)->setColumnWidth(1, 200);
    QTreeWidgetItem *pLong = tree(run)->topLevelItem(0)->child(0);
    QTreeWidgetItem *pShort = tree(run)->topLevelItem(0)->child(1);
    EXPECT_TRUE(pLong->text(1).contains("...")) << pLong->text(1).toStdString();
    EXPECT_TRUE(pLong->text(1).endsWith("/last-part")) << pLong->text(1).toStdString();
    EXPECT_TRUE(pLong->text(1).startsWith("/srv")) << pLong->text(1).toStdString();
    EXPECT_EQ(pLong->toolTip(1), strLong);
    EXPECT_EQ(pShort->text(1), "/s");
    // The tooltip is set only for a shortened path; rows() relies on this when it falls back to
    // the cell's text.
    EXPECT_TRUE(pShort->toolTip(1).isEmpty());
}

} // namespace sfpagetest
