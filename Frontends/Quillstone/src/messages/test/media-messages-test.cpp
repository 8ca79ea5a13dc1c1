// The media and attachment messages whose texts, details or answers depend on their arguments.
#include "catalogue-test.h"

#include <widgets/QIMessageBox.h>

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;

// Gives the media tests a suite name of their own on top of the shared catalogue fixture, without
// adding state.
class MediaMessagesTest : public CatalogueTest
{
};

TEST_F(MediaMessagesTest, StorageFailuresNameTheEarliestFailedCall)
{
    /* Each failed wrapper names itself in the first record of its chain. */
    struct Case
    {
        bool fRootFails, fMediumFails, fMediumNull, fProgressFails;
        const char *pszExpected;
    };
    // The search goes root, medium, progress call and last the operation itself. In the first row
    // all three wrappers fail and the root wins; in the last no wrapper fails, so the operation's
    // own error is shown. The null medium ends the search although the progress call failed too,
    // and leaves the message part empty.
    const Case cases[] = {
        {true, true, false, true, "root"},
        {false, true, false, true, "medium"},
        {false, false, true, true, "<qt><!--EOM--><table"}, // a medium without object: its empty record
        {false, false, false, true, "progress call"},
        {false, false, false, false, "The operation <b><nobr>'copy'</nobr></b> failed."},
    };
    for (const Case &c : cases)
    {
        const CQuillstone rootWrapper = c.fRootFails ? failing(root(), u"root") : root();
        CMedium mediumWrapper = c.fMediumNull ? CMedium() : medium(u"/vms/d.vdi");
        if (c.fMediumFails)
            mediumWrapper = failing(mediumWrapper, u"medium");
        // The operation has failed in both branches; the flag adds a failed call on the progress
        // wrapper, which must then take precedence over the operation's error.
        const CProgress progress = c.fProgressFails ? failing(failedProgress(), u"progress call") : failedProgress();
        R::instance().cannotCreateHardDiskStorage(&m_given, rootWrapper, "/vms/d.vdi", mediumWrapper, progress);
        // Two forms are accepted because the rows differ: most give the words that follow the
        // opening paragraph tag, while the null medium's row gives the start of the whole report,
        // which has no paragraph.
        EXPECT_TRUE(only().strDetails.startsWith("<qt><p>" + QString(c.pszExpected))
                    || only().strDetails.startsWith(c.pszExpected))
            << only().strDetails.toStdString();
        takeShown();
    }

    /* The deletion has no root to check. */
    R::instance().cannotDeleteHardDiskStorage(&m_given, failing(medium(u"/vms/d.vdi"), u"medium"), failedProgress());
    EXPECT_TRUE(only().strDetails.startsWith("<qt><p>medium.</p>"));
    takeShown();
    // With a good medium wrapper the report gets through to the operation's error, the counterpart
    // of the check above.
    R::instance().cannotDeleteHardDiskStorage(&m_given, medium(u"/vms/d.vdi"), failedProgress());
    EXPECT_TRUE(only().strDetails.contains("'copy'"));
}

TEST_F(MediaMessagesTest, AttachAndDetachTextsFollowTheMediumKind)
{
    using M = QuilDefs::MediumType;
    struct Case
    {
        M enmType;
        const char *pszAttach;
        const char *pszDetach;
    };
    const Case cases[] = {
        {M::MediumType_HardDisk, "Failed to attach the hard disk (", "Failed to detach the hard disk ("},
        {M::MediumType_DVD, "Failed to attach the CD/DVD device (", "Failed to detach the CD/DVD device ("},
        {M::MediumType_Floppy, "Failed to attach the floppy device (", "Failed to detach the floppy device ("},
        {M::MediumType_Invalid, "", ""},
    };
    // Channel 1 and device 0 on the IDE bus read "Secondary Master" in the text, so both numbers
    // count from zero.
    const StorageSlot slot(KStorageBus_IDE, 1, 0);
    for (const Case &c : cases)
    {
        R::instance().cannotAttachDevice(failing(machine(u"vm")), c.enmType, "/isos/a.iso", slot);
        R::instance().cannotDetachDevice(nullptr, failing(machine(u"vm")), c.enmType, "/isos/a.iso", slot);
        const std::vector<Shown> shown = takeShown();
        // Two boxes are expected for the invalid kind as well: its message text is empty, but the
        // box still opens with the machine's error and the main window as parent.
        ASSERT_EQ(shown.size(), 2u);
        // Tests the first character, so the empty string of the invalid row gives an empty tail.
        // The %1 is left open here because attaching needs "to" and detaching "from".
        const QString strTail = *c.pszAttach
            ? "<nobr><b>/isos/a.iso</b></nobr>) %1 the slot <i>IDE Secondary Master</i> of the machine <b>vm</b>."
            : QString();
        EXPECT_EQ(shown[0].strText, *c.pszAttach ? c.pszAttach + strTail.arg("to") : QString());
        EXPECT_EQ(shown[1].strText, *c.pszDetach ? c.pszDetach + strTail.arg("from") : QString());
        for (const Shown &box : shown)
        {
            EXPECT_TRUE(box.strDetails.contains("Could not lock")) << "the machine's last error";
            EXPECT_EQ(box.pParent, &m_main);
        }
    }
}

TEST_F(MediaMessagesTest, RemountNamesDrivesByNameAndImagesByLocation)
{
    // The name in the message is put together from the description and the last part of the
    // location: DVD-RW and /dev/sr0 become "Host Drive DVD-RW (sr0)".
    const QuilMedium drive(hostDrive(u"/dev/sr0", u"DVD-RW"), QuilDefs::MediumType_DVD, KMediumState_Created);
    const QuilMedium iso = image(QuilDefs::MediumType_DVD, u"/isos/a.iso");

    // One answer for each of the two questions, used in order: Ok comes back as 1, Cancel as 0.
    m_pRecorder->script = {{QIMessageBox::Ok, false}, {QIMessageBox::Cancel, false}};
    // The first flag chooses between the mounting and the unmounting text, the second whether
    // forcing is offered. With the second one false, as in the third call, the box is a plain
    // error with a single OK.
    EXPECT_EQ(R::instance().cannotRemountMedium(nullptr, machine(u"vm"), drive, true, true), 1);
    EXPECT_EQ(R::instance().cannotRemountMedium(nullptr, machine(u"vm"), iso, false, true), 0);
    R::instance().cannotRemountMedium(nullptr, machine(u"vm"), iso, true, false);
    const std::vector<Shown> shown = takeShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].strText, "Unable to mount the CD/DVD <nobr><b>Host Drive DVD-RW (sr0)</b></nobr> on the "
                                "machine <b>vm</b>. Would you like to force mounting of this medium?");
    EXPECT_EQ(shown[0].buttonTexts, QStringList({"Force Unmount", "Cancel"}));
    EXPECT_EQ(shown[1].strText, "Unable to unmount the CD/DVD image <nobr><b>/isos/a.iso</b></nobr> from the "
                                "machine <b>vm</b>. Would you like to force unmounting of this medium?");
    EXPECT_EQ(shown[1].buttonTexts, QStringList({"Force Unmount", "Cancel"}));
    EXPECT_EQ(shown[2].enmType, R::Error);
    EXPECT_EQ(shown[2].buttonTexts, QStringList({"OK"}));
}

TEST_F(MediaMessagesTest, RemovingAMediumEndsWithWhatHappensToItsStorage)
{
    const QString strInaccessible =
        "Note that as this hard disk is inaccessible its storage unit cannot be deleted right now.";
    const QString strNextDialog = "The next dialog will let you choose whether you also want to delete the storage "
                                  "unit of this hard disk or keep it for later usage.";
    const QString strKept = "<p>Note that the storage unit of this medium will not be deleted and that it will be "
                            "possible to use it later again.</p>";
    struct Case
    {
        QuilDefs::MediumType enmType;
        ULONG fCapabilities;
        KMediumState enmState;
        // Refers to the strings declared above, which therefore have to outlive the table.
        const QString &strEnd;
    };
    // The ending depends on three things together. The two notes about the storage unit need a
    // hard disk whose format has the File capability, and only then does the state choose between
    // them. The third row has an inaccessible disk without that capability and gets the general
    // note, as the DVD image does in spite of having it.
    const Case cases[] = {
        {QuilDefs::MediumType_HardDisk, KMediumFormatCapabilities_File, KMediumState_Inaccessible, strInaccessible},
        {QuilDefs::MediumType_HardDisk, KMediumFormatCapabilities_File, KMediumState_Created, strNextDialog},
        {QuilDefs::MediumType_HardDisk, 0, KMediumState_Inaccessible, strKept},
        {QuilDefs::MediumType_DVD, KMediumFormatCapabilities_File, KMediumState_Created, strKept},
    };
    for (const Case &c : cases)
    {
        R::instance().confirmRemoveMedium(&m_given, image(c.enmType, u"/m/x", c.fCapabilities, c.enmState));
        EXPECT_TRUE(only().strText.endsWith("from the list of known media?</p>" + c.strEnd))
            << only().strText.toStdString();
        takeShown();
    }
}

TEST_F(MediaMessagesTest, SuppressedQuestionsAnswerWithoutABox)
{
    setSuppressed(u"confirmRemoveMedium,remindAboutInaccessibleMedia");
    // Suppressing a question is not the same as declining it: the removal counts as confirmed,
    // while the reminder below reports false.
    EXPECT_TRUE(R::instance().confirmRemoveMedium(&m_given, image(QuilDefs::MediumType_DVD, u"/isos/a.iso")));
    /* Suppressed, the reminder opens nothing. */
    EXPECT_FALSE(R::instance().remindAboutInaccessibleMedia());
    EXPECT_TRUE(m_pRecorder->shown.empty());

    // From here the boxes are asked for again, and the scripted Ok and Ignore decide the
    // reminder's result.
    setSuppressed(u"");
    m_pRecorder->script = {{QIMessageBox::Ok, false}, {QIMessageBox::Ignore, false}};
    EXPECT_TRUE(R::instance().remindAboutInaccessibleMedia());
    EXPECT_FALSE(R::instance().remindAboutInaccessibleMedia());
}

TEST_F(MediaMessagesTest, AccessibilityFailureBelongsToTheActiveWindow)
{
    QDialog dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Everything below depends on the activation having worked, so the test stops here if it did
    // not.
    ASSERT_EQ(QApplication::activeWindow(), &dialog);
    const QuilMedium medium = uncheckable(u"/vms/d.vdi");
    EXPECT_EQ(medium.state(), KMediumState_Inaccessible);
    R::instance().cannotDetermineMediumAccessibility(medium);
    // The media failures for attaching and detaching go to the main window; this one takes
    // whichever window is active when it is raised.
    EXPECT_EQ(only().pParent, &dialog);
    EXPECT_TRUE(only().strDetails.contains("Could not lock")) << "the failed check's error";
}

} // namespace
