// The Extensions page and the pack install sequence on a fake extension pack manager: the list,
// the questions by version, the licence, what the installer is told, and the rows afterwards.
#include "global-prefs-fixture.h"
#include "modal-responder.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/global/UIGlobalSettingsExtension.h>

#include <manager/UIManagerDialogs.h>

#include <widgets/QuilLicenseViewer.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <memory>

namespace extensionpagetest {

// Selects the category before looking the page up, so the tests act on the page a user would have
// in front of them. The dialog must hold a QuilSettingsSelector, since the result of findChild is
// used at once.
UIGlobalSettingsExtension *showExtensionPage(UISettingsDialogGlobal &dialog)
{
    dialog.findChild<QuilSettingsSelector *>()->selectCategoryById(GlobalSettingsPageId_Extension);
    return globalPage<UIGlobalSettingsExtension>(dialog);
}

// Joins columns 1 and 2 of each top-level row in the tree's own order, so comparing the result
// checks the sorting as well as the texts.
QStringList rows(QTreeWidget *pTree)
{
    QStringList texts;
    for (int i = 0; i < pTree->topLevelItemCount(); ++i)
        texts << pTree->topLevelItem(i)->text(1) + " " + pTree->topLevelItem(i)->text(2);
    return texts;
}

// The defaults here reappear in the expectations: revision 100 gives row texts such as "Beta
// 2.0r100", and the description "About Beta" opens that row's tool tip.
netfakes::PackSpec pack(const char *pszName, const char *pszVersion, ULONG uRevision = 100)
{
    netfakes::PackSpec spec;
    spec.name = pszName;
    spec.description = QString("About %1").arg(pszName);
    spec.version = pszVersion;
    spec.revision = uRevision;
    return spec;
}

TEST_F(GlobalPrefsTest, ExtensionsWithoutPacksOffersOnlyAdding)
{
    // runDialog returns false when its responder never acted or ran out of time, so the
    // expectations in the lambda cannot be skipped unnoticed.
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsExtension *pPage = showExtensionPage(dialog);
        auto *pTree = child<QTreeWidget>(pPage, "m_pPackagesTree");
        EXPECT_EQ(pTree->topLevelItemCount(), 0);
        EXPECT_EQ(pTree->currentItem(), nullptr);
        EXPECT_FALSE(pPage->findChild<QAction *>("removeAction")->isEnabled());
        // With no rows, the point falls on empty tree area, where the menu leaves out the removal
        // entry.
        EXPECT_EQ(contextMenuAt(pTree, QPoint(5, 5)), QStringList({"Add package"}));
    }));
    EXPECT_TRUE(m_pPacks->log.isEmpty());
}

TEST_F(GlobalPrefsTest, PackRowsShowUsabilityAndRemovalAsks)
{
    m_pPacks->addPack(pack("Alpha", "1.2.3", 456));
    netfakes::PackSpec broken = pack("Beta", "2.0");
    broken.usable = false;
    broken.whyUnusable = "The module is missing";
    m_pPacks->addPack(broken);
    // The answers are used up in order, one for each question: the first trigger of the remove
    // action is cancelled, the second confirmed.
    m_pRecorder->script = {{QIMessageBox::Cancel, false}, {QIMessageBox::Ok, false}};
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsExtension *pPage = showExtensionPage(dialog);
        auto *pTree = child<QTreeWidget>(pPage, "m_pPackagesTree");
        EXPECT_EQ(rows(pTree), QStringList({"Alpha 1.2.3r456", "Beta 2.0r100"}));
        EXPECT_EQ(pTree->currentItem(), pTree->topLevelItem(0));
        QTreeWidgetItem *pBeta = pTree->topLevelItem(1);
        EXPECT_EQ(pBeta->type(), QTreeWidgetItem::UserType + 1);
        // The tool tip is the same in all three columns. The reason follows the description after
        // a rule for the unusable pack only; Alpha shows just its description.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pBeta->toolTip(i), "About Beta<hr>The module is missing");
        EXPECT_EQ(pTree->topLevelItem(0)->toolTip(1), "About Alpha");
        // QIcon has no equality operator, so the cache keys are compared to see that the two rows
        // do not share an icon.
        EXPECT_EQ(pBeta->icon(0).cacheKey() == pTree->topLevelItem(0)->icon(0).cacheKey(), false);
        EXPECT_EQ(contextMenuAt(pTree, pTree->visualItemRect(pBeta).center()), QStringList({"Add package", "Remove package"}));

        // Removal acts on the current row, which was Alpha when the page opened, so Beta is made
        // current first.
        pTree->setCurrentItem(pBeta);
        QAction *pRemove = pPage->findChild<QAction *>("removeAction");
        pRemove->trigger(); /* Cancel */
        EXPECT_EQ(pTree->topLevelItemCount(), 2);
        pRemove->trigger(); /* OK */
        EXPECT_EQ(rows(pTree), QStringList({"Alpha 1.2.3r456"}));
    }));
    // Two questions but a single Uninstall in the log: the cancelled one never reached the
    // manager.
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("extension pack <b>Beta</b>"));
    ASSERT_EQ(m_pPacks->log.size(), 1);
    // Only the start is compared, because the window id after "hwnd=0x" differs between runs.
    EXPECT_TRUE(m_pPacks->log[0].startsWith("Uninstall(Beta,0,hwnd=0x")) << m_pPacks->log[0].toStdString();
}

TEST_F(GlobalPrefsTest, InstallingAsksByVersionAndRefreshesTheRow)
{
    struct Case
    {
        const char *pszInstalled; ///< version installed first, or none
        const char *pszFileName;  ///< the name in the file (letter case may differ)
        const char *pszQuestion;  ///< what the question says
        const char *pszInstall;   ///< the installer's replace argument
    };
    // The file always carries version 1.1.0, so the installed version picks the question: none is
    // a new install, 1.0.0 is older, 1.1.0 is the same. Only the first case passes 0 as the
    // replace argument.
    const Case aCases[] = {
        {nullptr, "Gamma", "You are about to install", "Install(0,"},
        {"1.0.0", "Gamma", "An older version", "Install(1,"},
        {"1.1.0", "GAMMA", "same version", "Install(1,"},
    };
    QTemporaryDir home;
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszFileName);
        // The list holds raw pointers that each own a reference, so clearing it alone would keep
        // the packs alive and fail the count comparison in TearDown.
        for (netfakes::FakePack *p : m_pPacks->packs)
            p->Release();
        m_pPacks->packs.clear();
        m_pPacks->log.clear();
        m_pRecorder->shown.clear();
        // Added before Gamma yet expected after it, which shows that the rows are sorted and not
        // in the manager's order.
        m_pPacks->addPack(pack("Zulu", "1.0"));
        if (c.pszInstalled)
            m_pPacks->addPack(pack("Gamma", c.pszInstalled));
        netfakes::PackSpec file = pack(c.pszFileName, "1.1.0");
        file.showLicense = true;
        file.license = QString("Terms\n").repeated(200);
        const QString strPath = home.filePath("gamma.quil-extpack");
        m_pPacks->files[strPath] = file;
        // The file stays empty and only gives the path something on disk to choose; the fake
        // manager takes the pack from its files map.
        QFile(strPath).open(QIODevice::WriteOnly);

        ASSERT_TRUE(runDialog([&](UISettingsDialogGlobal &dialog) {
            UIGlobalSettingsExtension *pPage = showExtensionPage(dialog);
            auto *pTree = child<QTreeWidget>(pPage, "m_pPackagesTree");
            // Must exist before the trigger, which returns only once the whole install sequence is
            // over. Afterwards it holds the filter that the file dialog was opened with.
            ChooseFile chooser(strPath, true);
            pPage->findChild<QAction *>("installAction")->trigger();
            EXPECT_EQ(chooser.strFilter, "Extension package files (*.quil-extpack)");
            // Two rows even in the last case: "GAMMA" from the file replaces the installed
            // "Gamma", so the old row must be matched without regard to letter case, or a third
            // one would appear.
            EXPECT_EQ(rows(pTree), QStringList({QString("%1 1.1.0r100").arg(c.pszFileName), "Zulu 1.0r100"}));
            EXPECT_EQ(pTree->currentItem()->text(1), c.pszFileName);
        }));
        // One question and one success note; the licence is not among the recorded messages.
        ASSERT_EQ(m_pRecorder->shown.size(), 2u);
        EXPECT_TRUE(m_pRecorder->shown[0].strText.contains(c.pszQuestion)) << m_pRecorder->shown[0].strText.toStdString();
        EXPECT_EQ(m_pRecorder->shown[1].strText,
                  QString("The extension pack <br><nobr><b>%1</b><nobr><br> was installed successfully.").arg(c.pszFileName));
        ASSERT_EQ(m_pPacks->log.size(), 1);
        EXPECT_TRUE(m_pPacks->log[0].startsWith(QString(c.pszInstall) + "hwnd=0x")) << m_pPacks->log[0].toStdString();
    }
}

TEST_F(GlobalPrefsTest, InstallSequenceStopsAndReports)
{
    // These paths are only keys in the fake's map. installPackage is given the path directly, so
    // nothing has to exist on disk.
    m_pPacks->files["/packs/ok.quil-extpack"] = pack("Delta", "1.0");
    netfakes::PackSpec unusable = pack("Echo", "1.0");
    unusable.usable = false;
    unusable.whyUnusable = "Bad signature";
    m_pPacks->files["/packs/unusable.quil-extpack"] = unusable;

    /* A null parent: the installer hears of no window. */
    QString strName = "untouched";
    // No script is set, so the recorder lets the question pass and the sequence gets as far as the
    // install.
    UIGlobalSettingsExtension::installPackage("/packs/ok.quil-extpack", nullptr, &strName);
    EXPECT_EQ(strName, "Delta");
    EXPECT_EQ(m_pPacks->log, QStringList({"Install(0,)"}));

    struct Case
    {
        const char *pszPath;
        const char *pszText;
        const char *pszDetail;
    };
    // The first path has no entry in the map, so opening it fails; the second opens but is marked
    // unusable. Both share one headline and differ only in the details.
    const Case aCases[] = {
        {"/packs/missing.quil-extpack", "Failed to open the Extension Pack <b>/packs/missing.quil-extpack</b>.",
         "The file is not a pack"},
        {"/packs/unusable.quil-extpack", "Failed to open the Extension Pack <b>/packs/unusable.quil-extpack</b>.",
         "Bad signature"},
    };
    for (const Case &c : aCases)
    {
        m_pRecorder->shown.clear();
        // A marker value: if it survives the call, the out parameter was not written on that path.
        strName = "untouched";
        UIGlobalSettingsExtension::installPackage(c.pszPath, nullptr, &strName);
        EXPECT_EQ(strName, "untouched");
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_EQ(m_pRecorder->shown[0].strText, c.pszText);
        EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains(c.pszDetail)) << m_pRecorder->shown[0].strDetails.toStdString();
    }
    // Still the single entry from the first install, so neither failure got to the installer.
    EXPECT_EQ(m_pPacks->log.size(), 1);

    /* A refused question ends silently, before the install. */
    m_pRecorder->shown.clear();
    m_pRecorder->script = {{QIMessageBox::Cancel, false}};
    strName = "untouched";
    UIGlobalSettingsExtension::installPackage("/packs/ok.quil-extpack", nullptr, &strName);
    EXPECT_EQ(strName, "untouched");
    EXPECT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pPacks->log.size(), 1);

    /* A cancelled install is silent; the name is still handed back for the row's refresh. */
    m_pRecorder->shown.clear();
    // The one scripted Cancel is used up by now, so the question passes again and it is the
    // install itself that gets cancelled.
    m_pPacks->fCancelInstall = true;
    UIGlobalSettingsExtension::installPackage("/packs/ok.quil-extpack", nullptr, &strName);
    EXPECT_EQ(strName, "Delta");
    EXPECT_EQ(m_pRecorder->shown.size(), 1u) << "only the question";
}

TEST_F(GlobalPrefsTest, DroppedPackInstallsThroughTheManagersEntry)
{
    // Fills the managerDialogs() entries that the rest of the test calls through.
    installGlobalSettingsDialog();
    m_pPacks->files["/packs/ok.quil-extpack"] = pack("Delta", "1.0");
    ASSERT_TRUE(managerDialogs().installExtPack);
    managerDialogs().installExtPack(nullptr, "/packs/ok.quil-extpack");
    // The entries outlive the test, so both are emptied before another test can find them set.
    managerDialogs().installExtPack = nullptr;
    managerDialogs().globalSettings = nullptr;
    EXPECT_EQ(m_pPacks->log, QStringList({"Install(0,)"}));
    ASSERT_EQ(m_pPacks->packs.size(), 1u);
}

TEST(ExtPackStartFolder, DownloadsThenDownloadThenHome)
{
    QTemporaryDir home;
    const QString strHome = home.path();
    EXPECT_EQ(extPackStartFolder(strHome), strHome);
    QDir(strHome).mkdir("Download");
    EXPECT_EQ(extPackStartFolder(strHome), strHome + "/Download");
    // "Download" is still there, so this shows that "Downloads" wins over it and is not merely
    // accepted.
    QDir(strHome).mkdir("Downloads");
    EXPECT_EQ(extPackStartFolder(strHome), strHome + "/Downloads");
}

} // namespace extensionpagetest
