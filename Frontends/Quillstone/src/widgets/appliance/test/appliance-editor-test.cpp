// The editor widgets on fake appliances: the warnings pane, the rows each widget shows and their
// order, the import's options, failures and licences.
#include "editor-fixture.h"

#include <appliance/QuilApplianceEditorWgt.h>
#include <appliance/VirtualSystemModel.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QTextEdit>
#include <QTreeView>

namespace {

using T = VirtualSystemDescriptionType;

// The helpers find child widgets by object name and use the warnings widgets without a null check,
// so renaming one of those in the editor would crash the tests rather than fail them.
class ApplianceEditorTest : public ApplianceFakeTest
{
protected:
    static QTreeView *treeOf(QWidget *pWidget) { return pWidget->findChild<QTreeView *>("mTvSettings"); }
    static QStringList warningLines(QWidget *pWidget)
    {
        return pWidget->findChild<QTextEdit *>("mWarningTextEdit")->toPlainText().split('\n', Qt::SkipEmptyParts);
    }
    static bool warningsShown(QWidget *pWidget)
    {
        // Asks for isHidden() because the tests never show the editor: isVisible() would be false
        // for its children whatever the editor decided.
        return !pWidget->findChild<QWidget *>("mWarningWidget")->isHidden();
    }
};

TEST_F(ApplianceEditorTest, TheWarningsPaneListsOnlyTheShownAppliancesWarnings)
{
    // One widget reads three appliances in turn, so the test also covers what is left over from
    // the previous one.
    QuilImportApplianceWgt widget;
    prepareAppliance({{{T::VirtualSystemDescriptionType_Name, u"", u"a", u""}}});
    ASSERT_TRUE(widget.setFile("/x/none.ova"));
    EXPECT_FALSE(warningsShown(&widget));

    prepareAppliance({{{T::VirtualSystemDescriptionType_Name, u"", u"a", u""}}})->warnings = {u"one", u"two", u"three"};
    ASSERT_TRUE(widget.setFile("/x/three.ova"));
    EXPECT_TRUE(warningsShown(&widget));
    EXPECT_EQ(warningLines(&widget), QStringList({"- one", "- two", "- three"}));

    prepareAppliance({{{T::VirtualSystemDescriptionType_Name, u"", u"a", u""}}})->warnings = {u"new"};
    ASSERT_TRUE(widget.setFile("/x/new.ova"));
    // A single line is expected: the three warnings of the appliance before must be gone, not
    // merely followed by the new one.
    EXPECT_EQ(warningLines(&widget), QStringList({"- new"}));
    expectNoMessages();
}

// The thirteen entries are listed out of order on purpose of the check: eight are texts the export
// shows, and the other five, among them the disk and its controller, must not appear.
TEST_F(ApplianceEditorTest, TheExportShowsTheEightTextRowsInTheirOrderAndHidesTheHardware)
{
    prepareAppliance({{
        {T::VirtualSystemDescriptionType_License, u"", u"L", u""},
        {T::VirtualSystemDescriptionType_CPU, u"", u"1", u""},
        {T::VirtualSystemDescriptionType_Version, u"", u"V", u""},
        {T::VirtualSystemDescriptionType_HardDiskControllerSATA, u"", u"AHCI", u""},
        {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"d.qdi", u"controller=3"},
        {T::VirtualSystemDescriptionType_Description, u"", u"D", u""},
        {T::VirtualSystemDescriptionType_VendorUrl, u"", u"VU", u""},
        {T::VirtualSystemDescriptionType_NetworkAdapter, u"", u"1", u""},
        {T::VirtualSystemDescriptionType_Vendor, u"", u"Ve", u""},
        {T::VirtualSystemDescriptionType_ProductUrl, u"", u"PU", u""},
        {T::VirtualSystemDescriptionType_OS, u"", u"Other", u""},
        {T::VirtualSystemDescriptionType_Product, u"", u"P", u""},
        {T::VirtualSystemDescriptionType_Name, u"", u"web", u""},
    }});
    QuilExportApplianceWgt widget;
    widget.restoreDefaults(); /* nothing shown yet: nothing to do */
    ASSERT_NE(widget.createAppliance(), nullptr);
    widget.populate();
    QAbstractItemModel *pView = treeOf(&widget)->model();
    // Checks the consistency of the view's model while the test reads it; in the fatal mode a
    // broken index or parent ends the run.
    QAbstractItemModelTester tester(pView, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(rowTexts(pView), QStringList({"Virtual System 1"}));
    EXPECT_EQ(rowTexts(pView, pView->index(0, 0)),
              QStringList({"Name", "Product", "Product-URL", "Vendor", "Vendor-URL", "Version", "Description",
                           "License"}));
    EXPECT_TRUE(treeOf(&widget)->isColumnHidden(OriginalValueSection));
    EXPECT_FALSE(warningsShown(&widget));
}

// The disk is entry 0 and names controller 1, the IDE entry after it, so the tree must cope with a
// disk listed before its controller.
TEST_F(ApplianceEditorTest, TheImportHidesTheLicenceButWritesItBackAndOrdersTheHardware)
{
    appliancefakes::Appliance *pAppliance = prepareAppliance({{
        {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/d/d.qdi", u"controller=1;channel=0"},
        {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"PIIX4", u""},
        {T::VirtualSystemDescriptionType_NetworkAdapter, u"", u"1", u""},
        {T::VirtualSystemDescriptionType_License, u"L", u"L", u""},
        {T::VirtualSystemDescriptionType_SoundCard, u"", u"0", u""},
        {T::VirtualSystemDescriptionType_NetworkAdapter, u"", u"3", u""},
        {T::VirtualSystemDescriptionType_Memory, u"", u"512", u""},
        {T::VirtualSystemDescriptionType_CPU, u"", u"1", u""},
        {T::VirtualSystemDescriptionType_OS, u"", u"Other", u""},
        {T::VirtualSystemDescriptionType_Description, u"", u"D", u""},
        {T::VirtualSystemDescriptionType_Name, u"", u"web", u""},
    }});
    QuilImportApplianceWgt widget;
    ASSERT_TRUE(widget.setFile("/x/web.ovf"));
    QAbstractItemModel *pView = treeOf(&widget)->model();
    QAbstractItemModelTester tester(pView, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex system = pView->index(0, 0);
    // Eleven entries give nine rows here: the licence is hidden, and the disk sits one level
    // deeper, below its controller.
    EXPECT_EQ(rowTexts(pView, system),
              QStringList({"Name", "Description", "Guest OS Type", "CPU", "RAM", "Sound Card", "Network Adapter",
                           "Network Adapter", "Hard Disk Controller (IDE)"}));
    /* The adapters keep the appliance's order. */
    EXPECT_EQ(pView->index(6, ConfigValueSection, system).data(Qt::EditRole).toString(), "1");
    // The two adapters have the same type, so sorting by type alone cannot tell them apart. Their
    // values 1 and 3 show that the order of the appliance is kept.
    EXPECT_EQ(pView->index(7, ConfigValueSection, system).data(Qt::EditRole).toString(), "3");
    // Row 8 is the IDE controller, the last of the nine rows, and the disk is its one child.
    EXPECT_EQ(rowTexts(pView, pView->index(8, 0, system)), QStringList({"Virtual Disk Image"}));

    widget.prepareImport();
    const appliancefakes::Description *pDesc = pAppliance->description(0);
    // The values must be handed over exactly once for the system.
    ASSERT_EQ(pDesc->cSetFinalValues, 1);
    // 3 is the licence's position in the appliance's list, not a row. The entry has to come back
    // unchanged and enabled although the view does not show it.
    EXPECT_EQ(pDesc->finalValues.at(3), u"L");
    EXPECT_EQ(pDesc->finalEnabled.at(3), TRUE);
}

TEST_F(ApplianceEditorTest, TheMacBoxDecidesWhetherTheImportKeepsTheAddresses)
{
    // The box works in reverse to the option: unchecked means that the addresses are kept, checked
    // means that no option is passed at all.
    struct Case
    {
        bool fReinit;
        std::vector<ImportOptions> expected;
    };
    for (const Case &c : {Case{false, {ImportOptions_KeepAllMACs}}, Case{true, {}}})
    {
        appliancefakes::Appliance *pAppliance = prepareAppliance({{}});
        QuilImportApplianceWgt widget;
        ASSERT_TRUE(widget.setFile("/x/a.ova"));
        auto *pBox = widget.findChild<QCheckBox *>("mReinitMACsCheckBox");
        EXPECT_FALSE(pBox->isHidden());
        pBox->setChecked(c.fReinit);
        EXPECT_TRUE(widget.importAppliance());
        // The box state is added to the message, so a failure tells which of the two cases broke.
        EXPECT_EQ(pAppliance->importOptions, c.expected) << c.fReinit;
    }
    expectNoMessages();
}

// Three ways for an import to return false: nothing was read, the user cancelled, or the import
// failed. Only the last one may show a message.
TEST_F(ApplianceEditorTest, ImportFailuresAreReportedAndACancelIsSilent)
{
    QuilImportApplianceWgt widget;
    EXPECT_FALSE(widget.importAppliance()); /* nothing read */

    prepareAppliance({{}})->fImportCanceled = true;
    ASSERT_TRUE(widget.setFile("/x/a.ova"));
    EXPECT_FALSE(widget.importAppliance());
    // Has to come before the failing import, because it also establishes that the recorder is
    // still empty when exactly one message is counted below.
    expectNoMessages();

    prepareAppliance({{}})->lImportResult = E_FAIL;
    ASSERT_TRUE(widget.setFile("/x/b.ova"));
    EXPECT_FALSE(widget.importAppliance());
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.at(0).strText, "Failed to import appliance <b>/x/b.ova</b>.");
    // A failed import does not discard the appliance that was read; the widget still counts as
    // valid.
    EXPECT_TRUE(widget.isValid());
}

TEST_F(ApplianceEditorTest, ReadingFailuresNameTheirStepAndLeaveNoAppliance)
{
    QuilImportApplianceWgt widget;
    // An empty file name is refused quietly, before the cases with messages begin.
    EXPECT_FALSE(widget.setFile(""));
    expectNoMessages();

    // Each case breaks another step of the reading through its function and names the text
    // expected for it.
    struct Case
    {
        const char *pszFile;
        std::function<void(appliancefakes::Appliance *)> fail;
        const char *pszText;
    };
    const Case cases[] = {
        {"/x/bad.ova", [](appliancefakes::Appliance *p) { p->lReadResult = E_FAIL; },
         "Failed to import appliance <b>/x/bad.ova</b>."},
        {"/x/refused.ova", [](appliancefakes::Appliance *p) { p->readScript.hrc = E_FAIL; },
         "Failed to open/interpret appliance <b></b>."},
        /* Once a reading started, its progress is what the message shows. */
        {"/x/odd.ova", [](appliancefakes::Appliance *p) { p->interpretScript.hrc = E_FAIL; },
         "Failed to import appliance <b>/x/odd.ova</b>."},
    };
    for (const Case &c : cases)
    {
        // The recorder gathers messages across the loop, so it is emptied to count those of one
        // case alone.
        m_pRecorder->shown.clear();
        c.fail(prepareAppliance({{}}));
        EXPECT_FALSE(widget.setFile(c.pszFile));
        ASSERT_EQ(m_pRecorder->shown.size(), 1u) << c.pszFile;
        EXPECT_EQ(m_pRecorder->shown.at(0).strText, c.pszText);
        // After a failed reading the widget must hold no appliance, in contrast to a failed
        // import, which keeps it.
        EXPECT_FALSE(widget.isValid());
        EXPECT_EQ(widget.appliance(), nullptr);
    }
}

// The first system has no licence and gives no pair, so the list is shorter than the number of
// systems and its positions do not match theirs.
TEST_F(ApplianceEditorTest, OnlySystemsWithALicenceGiveAPair)
{
    prepareAppliance({{{T::VirtualSystemDescriptionType_Name, u"", u"first", u""}},
                      {{T::VirtualSystemDescriptionType_Name, u"", u"second", u""},
                       {T::VirtualSystemDescriptionType_License, u"terms", u"", u""}}});
    QuilImportApplianceWgt widget;
    ASSERT_TRUE(widget.setFile("/x/two.ova"));
    const QList<QPair<QString, QString>> licenses = widget.licenseAgreements();
    ASSERT_EQ(licenses.size(), 1);
    EXPECT_EQ(licenses.at(0).first, "second");
    // The licence entry has "terms" as its original value and an empty configured one, so the
    // pair's text must come from the original value.
    EXPECT_EQ(licenses.at(0).second, "terms");
}

} // namespace
