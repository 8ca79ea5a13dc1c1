// The appliance export wizard on fake machines and appliances: the machine list, the proposed
// file, the names checked before writing, the overwrite question and the failures of each step.
#include "editor-fixture.h"

#include <wizards/UIExportApplianceWzd.h>

#include <appliance/VirtualSystemModel.h>
#include <globals/QuilGlobal.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QTreeView>

namespace {

using T = VirtualSystemDescriptionType;

// Drives the wizard through its three pages, whose ids are 0 for the machine list, 1 for the file
// and 2 for the settings. The helpers add machines with something to export and step to the last
// page, so that a test can prepare the appliance created on the way before it presses Finish.
class ExportApplianceTest : public ApplianceFakeTest
{
protected:
    appliancefakes::Machine *addMachine(const std::u16string &strName)
    {
        appliancefakes::Machine *pMachine = m_pRoot->addExportMachine(strName);
        // The disk image name derives from the machine name, so machine x exports x-disk1.qdi. The
        // existence check below expects exactly these names.
        pMachine->exported = {{T::VirtualSystemDescriptionType_Name, u"", strName, u""},
                              {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"PIIX4", u""},
                              {T::VirtualSystemDescriptionType_HardDiskImage, strName + u"-disk1.qdi", u"", u"controller=1"}};
        return pMachine;
    }
    // An entry without any item flags can be neither selected nor used, and is marked "(off)" in
    // the result.
    static QStringList listTexts(QWizard *pWizard)
    {
        QStringList texts;
        auto *pList = pWizard->findChild<QListWidget *>("m_pVMSelector");
        for (int i = 0; i < pList->count(); ++i)
            texts << pList->item(i)->text() + (pList->item(i)->flags() == Qt::ItemFlags() ? " (off)" : "");
        return texts;
    }
    // The wizard must already be shown with a machine selected, or the first next() stays on the
    // list. On return the appliance exists, so callers can fetch it as the last one created and
    // script its answers.
    static QString documents(const QString &strName) { return QuilGlobal::documentsPath() + "/" + strName; }
    /** On the settings page with the path and manifest choice given. */
    static void toSettings(QWizard *pWizard, const QString &strPath, bool fManifest)
    {
        pWizard->next();
        pWizard->setField("path", strPath);
        pWizard->setField("manifestSelected", fManifest);
        pWizard->next();
    }
    // Clicks the real button so that the page's own checks and the export run. A refused or failed
    // export leaves the result at Rejected, which gives false.
    static bool finish(QWizard *pWizard)
    {
        pWizard->button(QWizard::FinishButton)->click();
        return pWizard->result() == QDialog::Accepted;
    }
};

TEST_F(ExportApplianceTest, TheListShowsEveryMachineButOnlyUnlockedOnesCanBeChosen)
{
    addMachine(u"beta");
    addMachine(u"Alpha");
    addMachine(u"Run")->enmSessionState = SessionState_Locked;
    // An inaccessible machine is listed by its settings file, not its name: Old.quil loses its
    // ending and shows as Old, while Old.cfg is kept whole.
    for (const char16_t *pszFile : {u"/v/Old.quil", u"/v/Old.cfg"})
    {
        appliancefakes::Machine *pMachine = addMachine(u"ignored");
        pMachine->fAccessible = 0;
        pMachine->strSettingsFilePath = pszFile;
    }
    struct Case
    {
        const char *pszPreselect;
        QStringList selected;
    };
    // A locked machine, an unknown name and an empty name all preselect nothing, which keeps Next
    // disabled.
    for (const Case &c : {Case{"beta", {"beta"}}, Case{"Run", {}}, Case{"Nobody", {}}, Case{"", {}}})
    {
        UIExportApplianceWzd wizard(nullptr, c.pszPreselect);
        wizard.show();
        // The order ignores case: a plain comparison would put beta after Run.
        EXPECT_EQ(listTexts(&wizard), QStringList({"Alpha", "beta", "Old (off)", "Old.cfg (off)", "Run (off)"}))
            << c.pszPreselect;
        EXPECT_EQ(wizard.field("machineNames").toStringList(), c.selected) << c.pszPreselect;
        EXPECT_EQ(wizard.button(QWizard::NextButton)->isEnabled(), !c.selected.isEmpty()) << c.pszPreselect;
    }
}

TEST_F(ExportApplianceTest, TheFilePageProposesANameInTheDocumentsFolderAndKnowsTheAllowedEndings)
{
    addMachine(u"Web");
    addMachine(u"Db");
    UIExportApplianceWzd wizard(nullptr, "Web");
    wizard.show();
    EXPECT_EQ(wizard.field("machineIDs").toStringList(), QStringList({"id-Web"}));
    wizard.next();
    EXPECT_EQ(wizard.field("path").toString(), documents("Web.ova"));
    /* Another folder chosen: the name goes back into the documents folder on the next visit. */
    wizard.setField("path", "/elsewhere/mine.ovf");
    wizard.back();
    // With two machines selected the proposal would be Appliance.ova, but the name typed earlier
    // wins and only its folder is replaced.
    wizard.findChild<QListWidget *>("m_pVMSelector")->selectAll();
    wizard.next();
    EXPECT_EQ(wizard.field("path").toString(), documents("mine.ovf"));

    for (const auto &[pszPath, fComplete] : std::vector<std::pair<const char *, bool>>{
             {"/d/x.OVA", true}, {"/d/x.ovf", true}, {"/d/appliance.zip", false}, {"/d/appliance", false}})
    {
        wizard.setField("path", pszPath);
        EXPECT_EQ(wizard.currentPage()->isComplete(), fComplete) << pszPath;
    }

    UIExportApplianceWzd two(nullptr, "");
    two.show();
    two.findChild<QListWidget *>("m_pVMSelector")->selectAll();
    two.next();
    EXPECT_EQ(two.field("path").toString(), documents("Appliance.ova"));
}

TEST_F(ExportApplianceTest, TheExistenceCheckCoversWhatTheExportWillWrite)
{
    addMachine(u"x");
    addMachine(u"y");
    struct Case
    {
        const char *pszPath;
        bool fManifest;
        std::vector<std::u16string> asked;
    };
    // The names are compared in order: the description file, the manifest if wanted, then the
    // disks machine by machine. An .ova holds everything in one file, so only that is asked for,
    // even with a manifest. For my.app.ovf only the last ending is replaced, giving my.app.mf.
    const Case cases[] = {
        {"/d/x.ovf", true, {u"x.ovf", u"x.mf", u"x-disk1.qdi", u"y-disk1.qdi"}},
        {"/d/x.ovf", false, {u"x.ovf", u"x-disk1.qdi", u"y-disk1.qdi"}},
        {"/d/x.ova", true, {u"x.ova"}},
        {"/d/my.app.ovf", true, {u"my.app.ovf", u"my.app.mf", u"x-disk1.qdi", u"y-disk1.qdi"}},
    };
    for (const Case &c : cases)
    {
        UIExportApplianceWzd wizard(nullptr, "");
        wizard.show();
        wizard.findChild<QListWidget *>("m_pVMSelector")->selectAll();
        toSettings(&wizard, c.pszPath, c.fManifest);
        EXPECT_TRUE(finish(&wizard)) << c.pszPath;
        // The root outlives the loop's wizards and collects their appliances, so the last one
        // belongs to the current case.
        appliancefakes::Appliance *pAppliance = m_pRoot->createdAppliance(m_pRoot->created.size() - 1);
        EXPECT_EQ(pAppliance->strExplorerPath, u"/d");
        EXPECT_EQ(pAppliance->explorer()->asked, c.asked) << c.pszPath;
        EXPECT_EQ(pAppliance->strWritePath, appliancefakes::u16(c.pszPath));
        EXPECT_EQ(pAppliance->fWriteManifest, c.fManifest ? TRUE : FALSE);
        EXPECT_EQ(pAppliance->strWriteFormat, u"ovf-1.0");
    }
    expectNoMessages();
}

TEST_F(ExportApplianceTest, ExistingFilesAreReplacedOnlyAfterAYes)
{
    addMachine(u"x");
    for (const int iAnswer : {int(QIMessageBox::No), int(QIMessageBox::Yes)})
    {
        m_pRecorder->shown.clear();
        m_pRecorder->script = {{iAnswer, false}};
        UIExportApplianceWzd wizard(nullptr, "x");
        wizard.show();
        toSettings(&wizard, "/d/x.ova", false);
        appliancefakes::Appliance *pAppliance = m_pRoot->createdAppliance(m_pRoot->created.size() - 1);
        // Has to be set between reaching the settings page and Finish: before that there is no
        // appliance, and Finish is what looks for existing files.
        pAppliance->explorer()->existing = {u"x.ova"};
        EXPECT_EQ(finish(&wizard), iAnswer == QIMessageBox::Yes);
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_TRUE(m_pRecorder->shown.at(0).strText.startsWith("A file named <b>x.ova</b> already exists."));
        const bool fYes = iAnswer == QIMessageBox::Yes;
        /* Nothing is removed beforehand: the write itself replaces the file once it is whole. */
        EXPECT_EQ(pAppliance->explorer()->removed, std::vector<std::u16string>{});
        EXPECT_EQ(pAppliance->cWrites, fYes ? 1 : 0);
        // The replace option goes into the format only after a Yes; without a file in the way the
        // format is plain ovf-1.0, as the test above checks.
        if (fYes)
            EXPECT_EQ(pAppliance->strWriteFormat, u"ovf-1.0;replace");
        EXPECT_EQ(wizard.currentId(), 2);
    }
}

TEST_F(ExportApplianceTest, AFailingStepReportsWithItsOwnMessageAndStays)
{
    addMachine(u"x");
    struct Case
    {
        std::function<void(appliancefakes::Appliance *)> fail;
        const char *pszText;
    };
    // The second case passes the overwrite question first and then fails in the write. The last
    // two differ in the step that fails: lWriteResult is reported as the export itself,
    // writeScript as its preparation.
    const Case cases[] = {
        {[](appliancefakes::Appliance *p) { p->explorer()->lUpdateResult = E_FAIL; }, "Failed to check files."},
        {[](appliancefakes::Appliance *p) {
             p->explorer()->existing = {u"x.ova"};
             p->lWriteResult = E_FAIL;
         },
         "Failed to export appliance <b>/d/x.ova</b>."},
        {[](appliancefakes::Appliance *p) { p->lWriteResult = E_FAIL; }, "Failed to export appliance <b>/d/x.ova</b>."},
        {[](appliancefakes::Appliance *p) { p->writeScript.hrc = E_FAIL; },
         "Failed to prepare the export of the appliance <b>/d/x.ova</b>."},
    };
    for (const Case &c : cases)
    {
        m_pRecorder->shown.clear();
        UIExportApplianceWzd wizard(nullptr, "x");
        wizard.show();
        toSettings(&wizard, "/d/x.ova", false);
        c.fail(m_pRoot->createdAppliance(m_pRoot->created.size() - 1));
        EXPECT_FALSE(finish(&wizard)) << c.pszText;
        ASSERT_FALSE(m_pRecorder->shown.empty()) << c.pszText;
        // Only the last message is compared, because the case with an existing file shows the
        // overwrite question before the error.
        EXPECT_EQ(m_pRecorder->shown.back().strText, c.pszText);
        EXPECT_EQ(wizard.currentId(), 2);
        // Finish must stay usable so that the user can try again from the same page.
        EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
    }
}

TEST_F(ExportApplianceTest, SavedMachinesAreConfirmedAndGoingBackDiscardsTheEdits)
{
    addMachine(u"x")->enmState = MachineState_Saved;
    UIExportApplianceWzd wizard(nullptr, "x");
    wizard.show();
    // Scripts one answer only: Cancel keeps the wizard on the list, and the next attempt gets the
    // default answer.
    m_pRecorder->script = {{int(QIMessageBox::Cancel), false}};
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 0);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.at(0).strText.contains("<b>x</b> are currently in a saved state"));
    m_pRecorder->shown.clear();
    wizard.next(); /* the default answer: Continue */
    EXPECT_EQ(wizard.currentId(), 1);
    wizard.next();
    // The button that restores the defaults belongs to the settings page alone; after going back
    // it must be hidden.
    EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isHidden());

    QAbstractItemModel *pView = wizard.findChild<QTreeView *>("mTvSettings")->model();
    // Row 0 at the top is the first virtual system, and row 0 below it is its name, the first
    // description addMachine sets up.
    const QModelIndex name = pView->index(0, ConfigValueSection, pView->index(0, 0));
    pView->setData(name, "edited", Qt::EditRole);
    EXPECT_EQ(name.data().toString(), "edited");
    wizard.button(QWizard::CustomButton1)->click();
    // The same index is read again, so restoring has to change the values within the existing
    // model.
    EXPECT_EQ(name.data().toString(), "x");
    pView->setData(name, "edited", Qt::EditRole);
    wizard.back();
    EXPECT_TRUE(wizard.button(QWizard::CustomButton1)->isHidden());
    wizard.next();
    // The model is fetched anew because the settings page was entered a second time; the old
    // pointer and index must not be relied on here.
    pView = wizard.findChild<QTreeView *>("mTvSettings")->model();
    EXPECT_EQ(pView->index(0, ConfigValueSection, pView->index(0, 0)).data().toString(), "x");
    // Each entry to the settings page makes its own appliance, two in all, which is why the second
    // edit is gone and the name reads x again.
    EXPECT_EQ(m_pRoot->created.size(), 2u);
}

} // namespace
