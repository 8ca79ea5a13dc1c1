// The appliance, export, extension pack and update messages whose texts or details depend on
// their arguments.
#include "catalogue-test.h"

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;
using PackageMessagesTest = CatalogueTest;

// The details hold a line break, then one "Warning:" line for each warning, then the error
// information. Warnings are escaped, so "B <2>" arrives as "B &lt;2&gt;".
TEST_F(PackageMessagesTest, ApplianceWarningsComeBeforeTheError)
{
    CAppliance warned = failing(appliance(u"/a.ova", {u"A", u"B <2>"}));
    // Formatted before the call so that it can be compared with the tail of the details. The
    // second appliance fails in the same way, so the same string also serves the case without
    // warnings.
    const QString strError = R::formatErrorInfo(warned);
    R::instance().cannotImportAppliance(&warned);
    EXPECT_EQ(only().strDetails, "<br /><br />Warning: A<br />Warning: B &lt;2&gt;" + strError);
    takeShown();

    CAppliance plain = failing(appliance(u"/a.ova"));
    R::instance().cannotImportAppliance(&plain);
    EXPECT_EQ(only().strDetails, strError);
    EXPECT_EQ(only().strText, "Failed to open/interpret appliance <b>/a.ova</b>.");
    takeShown();

    /* No appliance at all is one that holds no object. */
    R::instance().cannotImportAppliance(nullptr);
    R::instance().cannotExportAppliance(nullptr);
    // This overload has a machine but no appliance and words its text differently, with "an
    // appliance".
    R::instance().cannotExportAppliance(machine(), nullptr);
    const std::vector<Shown> shown = takeShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].strText, "Failed to open appliance.");
    EXPECT_EQ(shown[1].strText, "Failed to create appliance.");
    EXPECT_EQ(shown[2].strText, "Failed to create an appliance.");
}

TEST_F(PackageMessagesTest, OverridingFilesAsksOnlyForExistingOnes)
{
    // An empty list means nothing would be overwritten, so the answer is yes without a box.
    EXPECT_TRUE(R::instance().confirmOverridingFiles({}, &m_given));
    EXPECT_TRUE(m_pRecorder->shown.empty());

    // 4 is the result of the refusing button, so the call returns false. A single path gives the
    // singular wording with the file's name.
    m_pRecorder->script = {{4, false}};
    EXPECT_FALSE(R::instance().confirmOverridingFiles({"/x/a.ova"}, &m_given));
    EXPECT_EQ(only().strText, "A file named <b>/x/a.ova</b> already exists. Are you sure you want to replace it?"
                              "<br /><br />Replacing it will overwrite its contents.");
}

TEST_F(PackageMessagesTest, ReplacingAPackageComparesTheVersions)
{
    struct Case
    {
        const char *pszNew, *pszOld, *pszOkText, *pszVersionRow;
    };
    // The second case needs the parts compared as numbers: as plain strings "4.1.10" would sort
    // before "4.1.9" and the upgrade would look like a downgrade. The third differs only after the
    // "r", 77 against 78, and that alone makes it a downgrade. Equal versions show one "Version"
    // row instead of a new and a current one.
    const Case cases[] = {
        {"4.1.0r77", "4.1.0r77", "&Reinstall", "<td><b>Version:&nbsp;&nbsp;</b></td><td>4.1.0r77</td>"},
        {"4.1.10r90", "4.1.9r80", "&Upgrade", "<td><b>New Version:&nbsp;&nbsp;</b></td><td>4.1.10r90</td>"},
        {"4.1.0r77", "4.1.0r78", "&Downgrade", "<td><b>Current Version:&nbsp;&nbsp;</b></td><td>4.1.0r78</td>"},
    };
    for (const Case &c : cases)
    {
        m_pRecorder->script = {{1, false}};
        EXPECT_TRUE(R::instance().confirmReplacePackage("Pack", c.pszNew, c.pszOld, "d", &m_given));
        EXPECT_EQ(only().buttonTexts, QStringList({c.pszOkText, "Cancel"}));
        EXPECT_TRUE(only().strText.contains(c.pszVersionRow)) << only().strText.toStdString();
        takeShown();
    }
}

TEST_F(PackageMessagesTest, AFailedInstallCallShowsTheFilesError)
{
    // Both the file and the progress carry an error here. The file's own must win, since it
    // belongs to the call that failed before the progress mattered.
    R::instance().cannotInstallExtPack("/p.quil-extpack", failing(extPackFile(), u"install refused"),
                                       failedProgress());
    EXPECT_TRUE(only().strDetails.startsWith("<qt><p>install refused.</p>"));
    takeShown();

    /* Without a progress the file's own (empty) record is all there is. */
    R::instance().cannotInstallExtPack("/p.quil-extpack", extPackFile(), CProgress());
    EXPECT_EQ(only().strDetails, R::formatErrorInfo(extPackFile()));
    takeShown();
    R::instance().cannotUninstallExtPack("Pack", failing(extPackManager(), u"uninstall refused"), failedProgress());
    EXPECT_TRUE(only().strDetails.startsWith("<qt><p>uninstall refused.</p>"));
}

TEST_F(PackageMessagesTest, ASecondUsb2ReminderWhileTheFirstIsOpenShowsNothing)
{
    // The recorder runs onShow while the first box counts as open, so this is a nested reminder.
    // If it were not refused, each box would open another without end.
    m_pRecorder->onShow = [] { R::instance().sltRemindAboutUnsupportedUSB2("Pack", nullptr); };
    R::instance().sltRemindAboutUnsupportedUSB2("Pack", nullptr);
    EXPECT_EQ(only().enmType, R::Warning);
    // With the hook gone, the next reminder comes after the first has closed. The total of two
    // shows that the guard is released again and does not block later reminders.
    m_pRecorder->onShow = nullptr;
    R::instance().sltRemindAboutUnsupportedUSB2("Pack", nullptr);
    EXPECT_EQ(m_pRecorder->shown.size(), 2u);
}

TEST_F(PackageMessagesTest, TheNewVersionLinkIsTargetAndLabel)
{
    const QString strLink = "https://download.quillstone.org/4.2.0/";
    R::instance().showUpdateSuccess(nullptr, "4.2.0", strLink);
    EXPECT_TRUE(only().strText.endsWith("<p><a href=" + strLink + ">" + strLink + "</a></p>"));
    EXPECT_EQ(only().pParent, nullptr) << "the given parent, also when null";
}

} // namespace
