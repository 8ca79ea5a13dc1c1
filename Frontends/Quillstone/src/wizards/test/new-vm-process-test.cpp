// The new machine wizard against the server program in a private home: run from the manager's
// New action end to end, the name-to-type guesses, the machine folder's passes, the memory
// limits and the clean-up of a disk the wizard made and the user gave up.
#include "modal-responder.h"
#include "svc-wizard-test.h"

#include <wizards/UINewVMWzd.h>

#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMListView.h>

#include <globals/QuilGlobal.h>
#include <widgets/QuilGuestRAMSlider.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace newvmprocess {

// The text goes in as key presses, so it passes the editor's validator and raises the signals of a
// user's edit, which setText() would bypass in part. Anything in the editor is deleted first, so
// an edit to the empty string may come before the new text. The ASSERT leaves this function only;
// the caller goes on.
void retype(QWizard *pWizard, const char *pszName, const QString &strText)
{
    auto *pEditor = pWizard->findChild<QLineEdit *>(pszName);
    ASSERT_NE(pEditor, nullptr) << pszName;
    pEditor->selectAll();
    QTest::keyClick(pEditor, Qt::Key_Delete);
    QTest::keyClicks(pEditor, strText);
}

// Gives a null string while the "type" field holds no interface, so a comparison with an expected
// id fails instead of calling GetId() on an empty wrapper.
QString typeIdOf(QWizard *pWizard)
{
    const CGuestOSType type = pWizard->field("type").value<CGuestOSType>();
    return type.hasInterface() ? type.GetId() : QString();
}

/** Runs the nested new-disk wizard that the next Next starts: its defaults, 8 MB, Create. */
void createDiskOnNext(QWizard *pWizard)
{
    // The responder has to exist before pWizard->next() below, since the nested wizard opens and
    // closes within that call.
    ModalResponder responder([](QWidget *pModal) {
        auto *pDiskWizard = qobject_cast<QWizard *>(pModal);
        ASSERT_NE(pDiskWizard, nullptr);
        // Two steps lead past the first pages to the one with the size editor; their defaults are
        // taken as they are.
        pDiskWizard->next();
        pDiskWizard->next();
        retype(pDiskWizard, "m_pSizeEditor", "8 MB");
        pDiskWizard->next();
        pDiskWizard->button(QWizard::FinishButton)->click();
        /* A failure leaves the nested wizard open: close it rather than wait for the watchdog. */
        if (pDiskWizard->isVisible())
        {
            ADD_FAILURE() << "the new disk wizard did not finish";
            pDiskWizard->reject();
        }
    }, 60000);
    pWizard->next();
    // Checked after next() has returned: without this, a nested wizard that failed to open would
    // go unnoticed here.
    EXPECT_TRUE(responder.acted() && !responder.timedOut());
}

// Fixture for the tests that drive the real wizard against a running server. Set-up builds on the
// base fixture's server and loads the global object's OS types and media from it; tear-down takes
// back what a test put into global objects.
class NewVMProcessTest : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        SvcWizardTest::SetUp();
        // An ASSERT that fails in the base SetUp() returns from that function only, so the failure
        // is asked for here before anything uses the server.
        if (HasFatalFailure())
            return;
        /* This process's sessions come from the console library. */
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        QuilGlobal &global = QuilGlobal::instance();
        // The wizard and the tests look up OS types through the global object, so its list is
        // loaded once the server of this test is there.
        global.loadGuestOSTypes();
        global.startEnumeratingMedia();
    }
    void TearDown() override
    {
        // One test sets this hook; it is global, so it is cleared for the tests that follow.
        managerDialogs().newMachine = nullptr;
        SvcWizardTest::TearDown();
        // Loaded again after the base tear-down, so the global list does not keep what was read
        // during this test.
        QuilGlobal::instance().loadGuestOSTypes();
    }
};

TEST_F(NewVMProcessTest, TheManagersNewActionCreatesAMachineWithItsDiskAndAnEmptyDvdDrive)
{
    QuilGlobal &global = QuilGlobal::instance();
    // The manager's New action reaches the wizard through this hook, so it is set before the
    // action is triggered.
    managerDialogs().newMachine = &UINewVMWzd::run;
    UISelectorShortcuts::reload();
    QuilSelectorWnd *pWnd = &global.selectorWnd();
    pWnd->show();

    // Runs inside trigger() below, while the wizard is modal. Its limit of 120 seconds is twice
    // that of the responder nested in createDiskOnNext(), so the inner one can run out first and
    // report. An ASSERT in here leaves the lambda only, which is why the checks after trigger()
    // start with the responder's state.
    ModalResponder responder([&](QWidget *pModal) {
        auto *pWizard = qobject_cast<QWizard *>(pModal);
        ASSERT_NE(pWizard, nullptr);
        EXPECT_EQ(pWizard->windowTitle(), "Create New Virtual Machine");
        pWizard->next();
        retype(pWizard, "m_pNameEditor", "Debian etch");
        EXPECT_EQ(typeIdOf(pWizard), "Debian");
        pWizard->next();
        const int iRam = pWizard->field("ram").toInt();
        // Nothing was typed on the memory page: the value comes from the type that the name has
        // just guessed.
        EXPECT_EQ(iRam, int(global.vmGuestOSType("Debian").GetRecommendedRAM()));
        pWizard->next();
        createDiskOnNext(pWizard);
        // The disk page fills these fields from the nested wizard's result. "hardDisk" carries a
        // medium object for a disk made here; for an existing disk that field stays empty, and
        // only the id, name and location tell which one was chosen.
        ASSERT_FALSE(pWizard->field("hardDiskId").toString().isNull());
        EXPECT_TRUE(pWizard->field("hardDisk").value<CMedium>().hasInterface());

        auto *pSummary = pWizard->findChild<QTextEdit *>("m_pSummaryText");
        ASSERT_TRUE(pSummary->isVisible());
        const QString strSummary = pSummary->toPlainText();
        for (const char *pszRow : {"Name: ", "OS Type: ", "Base Memory: ", "Boot Hard Disk: "})
            EXPECT_TRUE(strSummary.contains(pszRow)) << pszRow;
        EXPECT_TRUE(strSummary.contains("Debian etch"));
        pWizard->currentPage()->grab().save(QUIL_ARTEFACT_DIR "/new-vm-summary.png");
        pWizard->button(QWizard::FinishButton)->click();
    }, 120000);
    // trigger() returns once the wizard has closed, so what follows can look at the finished
    // machine at once.
    const_cast<QAction *>(pWnd->vmNewAction())->trigger();
    ASSERT_TRUE(responder.acted() && !responder.timedOut());
    expectNoMessages();

    // The machine's name serves twice, for its folder and for its settings file: <default
    // folder>/Debian etch/Debian etch.quil.
    const QString strFile = QString("%1/Debian etch/Debian etch.quil").arg(m_strDefaultFolder);
    EXPECT_TRUE(QFileInfo::exists(strFile)) << strFile.toStdString();
    const CMachine machine = m_root.FindMachine("Debian etch");
    ASSERT_TRUE(machine.succeeded());
    EXPECT_EQ(machine.GetSettingsFilePath(), strFile);
    // The mark is set because the boot disk is new and has no system on it yet.
    EXPECT_EQ(machine.GetExtraData("GUI/FirstRun"), "yes");
    const CGuestOSType type = global.vmGuestOSType("Debian");
    EXPECT_EQ(machine.GetOSTypeId(), "Debian");

    /* The recommended controllers: the DVD drive's first, the disk's shares it when they agree. */
    const QVector<CStorageController> controllers = machine.GetStorageControllers();
    // Sharing needs both the bus and the controller type to agree. Two controllers of one bus but
    // of different types stay separate, and then two are expected.
    const bool fShared = type.GetRecommendedHdStorageBus() == type.GetRecommendedDvdStorageBus() &&
                         type.GetRecommendedHdStorageController() == type.GetRecommendedDvdStorageController();
    ASSERT_EQ(controllers.size(), fShared ? 1 : 2);
    // Found by bus and type rather than by name. With a shared controller both conditions hold for
    // the same entry, and both strings get its name.
    QString strDvdController, strHdController;
    for (const CStorageController &controller : controllers)
    {
        if (controller.GetBus() == type.GetRecommendedDvdStorageBus() &&
            controller.GetControllerType() == type.GetRecommendedDvdStorageController())
            strDvdController = controller.GetName();
        if (controller.GetBus() == type.GetRecommendedHdStorageBus() &&
            controller.GetControllerType() == type.GetRecommendedHdStorageController())
            strHdController = controller.GetName();
    }
    EXPECT_FALSE(strDvdController.isEmpty());
    EXPECT_FALSE(strHdController.isEmpty());

    // Counted, since the checks inside the loop would all pass on a machine with no attachments.
    // The disk is expected at port 0 and the DVD drive at port 1, so the two do not collide on a
    // shared controller.
    int cDisks = 0, cDvds = 0;
    for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
    {
        if (attachment.GetType() == KDeviceType_HardDisk)
        {
            ++cDisks;
            EXPECT_EQ(attachment.GetController(), strHdController);
            EXPECT_EQ(attachment.GetPort(), 0);
            EXPECT_EQ(attachment.GetDevice(), 0);
            const CMedium disk = attachment.GetMedium();
            ASSERT_TRUE(disk.hasInterface());
            // The logical size is in bytes: the "8 MB" typed in the nested wizard gives 8 * 1024 *
            // 1024 = 8388608.
            EXPECT_EQ(disk.GetLogicalSize(), 8 * 1024 * 1024);
            EXPECT_TRUE(disk.GetLocation().startsWith(m_strDefaultFolder + "/Debian etch/"));
        }
        else if (attachment.GetType() == KDeviceType_DVD)
        {
            ++cDvds;
            EXPECT_EQ(attachment.GetController(), strDvdController);
            EXPECT_EQ(attachment.GetPort(), 1);
            EXPECT_EQ(attachment.GetDevice(), 0);
            // An attachment without a medium is an empty drive.
            EXPECT_FALSE(attachment.GetMedium().hasInterface());
        }
    }
    EXPECT_EQ(cDisks, 1);
    EXPECT_EQ(cDvds, 1);

    // The manager's list learns of the machine through events, so the selection may come some time
    // after the wizard has closed; the event loop runs for up to 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const UIVMItem *pItem = pWnd->listView()->selectedItem();
        return pItem && pItem->name() == "Debian etch";
    }, 30000));
}

TEST_F(NewVMProcessTest, TheNameGuessesTheTypeUntilTheUserPicksOne)
{
    UINewVMWzd wizard(nullptr);
    wizard.show();
    wizard.next();
    struct Guess
    {
        const char *pszName;
        const char *pszTypeId;
    };
    /* The selector offers 64-bit types only where the host can run them. */
    const CHost host = m_root.GetHost();
    // Both are needed: hardware virtualisation and a processor with long mode.
    const bool f64 = host.GetProcessorFeature(KProcessorFeature_HWVirtEx) &&
                     host.GetProcessorFeature(KProcessorFeature_LongMode);
    /* In order: "Test VM" matches no row and leaves the type of the name before it. */
    for (const Guess &guess : {Guess{"My Windows XP 64", "WindowsXP_64"}, Guess{"winxp", "WindowsXP"},
                               Guess{"Debian etch", "Debian"}, Guess{"Windows Server 2008", "WindowsVista"},
                               Guess{"Ubuntu 64", "Ubuntu_64"}, Guess{"centos", "RedHat"},
                               Guess{"Test VM", "RedHat"}})
    {
        retype(&wizard, "m_pNameEditor", guess.pszName);
        // On a host without 64-bit guests the "_64" names are still typed but not compared. The
        // last two rows are 32-bit, so the loop ends on RedHat on any host.
        if (f64 || !QString(guess.pszTypeId).endsWith("_64"))
        {
            EXPECT_EQ(typeIdOf(&wizard), QString(guess.pszTypeId)) << guess.pszName;
        }
    }

    /* A choice of the user's own sticks. */
    auto *pSelector = wizard.findChild<QuilOSTypeSelectorWidget *>("m_pTypeSelector");
    // The first combo box in the selector is taken for the family. value(0) gives null when there
    // is none, which the next check catches.
    auto *pFamily = pSelector->findChildren<QComboBox *>().value(0);
    ASSERT_NE(pFamily, nullptr);
    // Takes an index that differs from the current one, 1 from 0 and 0 from anything else, since
    // setting the same index would signal no change.
    pFamily->setCurrentIndex(pFamily->currentIndex() == 0 ? 1 : 0);
    const QString strChosen = typeIdOf(&wizard);
    // Must differ from RedHat, or the check after "centos" could not tell a kept choice from a new
    // guess.
    EXPECT_NE(strChosen, "RedHat");
    // In the loop above "centos" led to RedHat; now the same name has to leave the chosen type
    // alone.
    retype(&wizard, "m_pNameEditor", "centos");
    EXPECT_EQ(typeIdOf(&wizard), strChosen);
    wizard.reject();
}

TEST_F(NewVMProcessTest, ANameThatGuessesNoTypeGoesOnWithTheDefaultType)
{
    // A wizard of its own for each name, because a type once guessed would stay and hide the
    // default. "My XP box" shows that "XP" alone is not enough for a guess.
    for (const char *pszName : {"Test VM", "My XP box"})
    {
        UINewVMWzd wizard(nullptr);
        wizard.show();
        wizard.next();
        const QString strDefault = typeIdOf(&wizard);
        QWidget *pNext = wizard.button(QWizard::NextButton);
        EXPECT_FALSE(pNext->isEnabled()) << "without a name";
        retype(&wizard, "m_pNameEditor", pszName);
        EXPECT_EQ(typeIdOf(&wizard), strDefault) << pszName;
        ASSERT_TRUE(pNext->isEnabled()) << pszName;
        // A real click rather than next(), so that the page is left the way a user leaves it,
        // through the enabled button.
        QTest::mouseClick(pNext, Qt::LeftButton);
        EXPECT_NE(wizard.findChild<QuilGuestRAMSlider *>("m_pRamSlider"), nullptr);
        // The slider exists from the start, so its visibility is what shows that the memory page
        // has become the current one.
        EXPECT_TRUE(wizard.findChild<QuilGuestRAMSlider *>("m_pRamSlider")->isVisible()) << pszName;
        wizard.reject();
    }
    expectNoMessages();
}

TEST_F(NewVMProcessTest, ASecondPassOfTheNamePageRemovesOnlyTheFoldersTheFirstOneMade)
{
    /* An empty default machine folder that exists before: it must survive every pass. */
    const QString strDefault = QString::fromStdString(m_svc.home().string()) + "/Empty Default";
    ASSERT_TRUE(QDir().mkpath(strDefault));
    // Set before the wizard is made, so that the wizard's machine folders land in here.
    m_root.GetSystemProperties().SetDefaultMachineFolder(strDefault);
    ASSERT_TRUE(m_root.GetSystemProperties().succeeded());

    UINewVMWzd wizard(nullptr);
    wizard.show();
    wizard.next();
    retype(&wizard, "m_pNameEditor", "First");
    // Leaving the name page makes the machine folder, and "machineFolder" then holds its full
    // path.
    wizard.next();
    EXPECT_TRUE(QFileInfo::exists(strDefault + "/First"));
    EXPECT_EQ(wizard.field("machineFolder").toString(), strDefault + "/First");
    wizard.back();
    retype(&wizard, "m_pNameEditor", "Second");
    wizard.next();
    // The second pass replaces the folder of the first, so changing the name leaves no empty
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(strDefault + "/First"));
    EXPECT_TRUE(QFileInfo::exists(strDefault + "/Second"));

    /* Back to the welcome page: the page's clean-up removes its folder, not the parent. */
    wizard.back();
    // The first step went from the memory page to the name page; this one leaves the name page
    // itself, and QWizard then calls that page's cleanupPage().
    wizard.back();
    EXPECT_FALSE(QFileInfo::exists(strDefault + "/Second"));
    EXPECT_TRUE(QFileInfo::exists(strDefault));
    expectNoMessages();
    wizard.reject();
}

TEST_F(NewVMProcessTest, TheNamePageRefusesWhatTheServerRefusesWithItsReasonAndMakesNoFolder)
{
    struct
    {
        // 300 letters "n" take one byte each in UTF-8, hence the 300 bytes in the first reason;
        // the newline of the second name is the U+000A in the other.
        QString strName;
        const char *pszReason; // the start of the server's text in the message's details
    } const aCases[] = {
        {QString(300, QChar('n')), "The machine name is too long for the names of its files: it takes 300 bytes"},
        {QString("Fo\no"), "A machine name cannot hold control characters (U+000A)"},
    };
    for (const auto &rCase : aCases)
    {
        // Emptied for each case, so that exactly one message is expected below.
        m_pRecorder->shown.clear();
        UINewVMWzd wizard(nullptr);
        wizard.show();
        wizard.next();
        auto *pEditor = wizard.findChild<QLineEdit *>("m_pNameEditor");
        ASSERT_NE(pEditor, nullptr);
        // Put in with setText() because retype() would send the newline as a key press instead of
        // a character of the name.
        pEditor->setText(rCase.strName);
        QWizardPage *const pNamePage = wizard.currentPage();
        wizard.next();
        // A refused name keeps the wizard on its page: the page's validation fails and next() does
        // not move on.
        EXPECT_EQ(wizard.currentPage(), pNamePage) << rCase.pszReason;
        ASSERT_EQ(m_pRecorder->shown.size(), 1) << rCase.pszReason;
        EXPECT_EQ(m_pRecorder->shown[0].strText.toStdString(), "Failed to create a new virtual machine.");
        EXPECT_NE(m_pRecorder->shown[0].strDetails.toStdString().find(rCase.pszReason), std::string::npos)
            << m_pRecorder->shown[0].strDetails.toStdString();
        // The default folder may be empty or not there at all; either way nothing was made for the
        // refused name.
        EXPECT_TRUE(QDir(m_strDefaultFolder).isEmpty() || !QFileInfo::exists(m_strDefaultFolder)) << rCase.pszReason;
        wizard.reject();
    }
    m_pRecorder->shown.clear();
}

TEST_F(NewVMProcessTest, TheMemoryEditorRefusesMoreThanTheMaximum)
{
    UINewVMWzd wizard(nullptr);
    wizard.show();
    wizard.next();
    retype(&wizard, "m_pNameEditor", "Memory");
    wizard.next();
    auto *pSlider = wizard.findChild<QuilGuestRAMSlider *>("m_pRamSlider");
    const QString strMax = QString::number(pSlider->maxRAM());
    // One digit too many: with a maximum of 4096 this types 40960, the last "0" is refused, and
    // 4096 stays in the editor and in the "ram" field.
    retype(&wizard, "m_pRamEditor", strMax + "0");
    EXPECT_EQ(wizard.findChild<QLineEdit *>("m_pRamEditor")->text(), strMax);
    EXPECT_EQ(wizard.field("ram").toUInt(), pSlider->maxRAM());
    EXPECT_TRUE(wizard.currentPage()->isComplete());
    wizard.reject();
}

TEST_F(NewVMProcessTest, ADiskTheWizardMadeGoesWhenTheUserGivesItUp)
{
    /* A disk of the user's own, outside the machine folder. */
    const QString strOther = m_strDefaultFolder + "/Other.qdi";
    ASSERT_TRUE(createDisk(strOther).hasInterface());
    QuilGlobal &global = QuilGlobal::instance();
    global.startEnumeratingMedia();
    // The enumeration runs in the background. The disk selector can offer Other.qdi only when it
    // has finished, so the wizard has to wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !global.isMediaEnumerationStarted(); }, 30000));

    UINewVMWzd wizard(nullptr);
    wizard.show();
    wizard.next();
    retype(&wizard, "m_pNameEditor", "Disks");
    wizard.next();
    // Kept for the last check, after the wizard has been cancelled.
    const QString strFolder = wizard.field("machineFolder").toString();
    wizard.next();

    /* The nested wizard cancelled: page 4 as it was. */
    {
        ModalResponder responder([](QWidget *pModal) { qobject_cast<QWizard *>(pModal)->reject(); });
        wizard.next();
        EXPECT_TRUE(responder.acted());
    }
    // Page ids in this test: 3 is the disk page, 4 the summary.
    EXPECT_EQ(wizard.currentId(), 3);
    EXPECT_TRUE(wizard.findChild<QRadioButton *>("m_pDiskCreate")->isChecked());
    EXPECT_FALSE(wizard.field("hardDisk").value<CMedium>().hasInterface());

    /* Made, then the group unchecked: deleted before the question; "Go Back" stays. */
    createDiskOnNext(&wizard);
    ASSERT_EQ(wizard.currentId(), 4);
    const QString strDisk = wizard.field("hardDiskLocation").toString();
    ASSERT_TRUE(QFileInfo::exists(strDisk)) << strDisk.toStdString();
    wizard.back();
    wizard.findChild<QGroupBox *>("m_pBootHDCnt")->setChecked(false);
    // The answer is queued before next(), which asks the question and takes the reply at once.
    // Cancel is the button labelled "Go Back".
    m_pRecorder->script.push_back(Answer{QIMessageBox::Cancel, false});
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 3);
    // The disk is gone although the user went back: unchecking the group and pressing Next already
    // gives it up.
    EXPECT_FALSE(QFileInfo::exists(strDisk));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("<p>You didn't attach a hard disk"));
    EXPECT_EQ(m_pRecorder->shown[0].buttonTexts, (QStringList{"Continue", "Go Back"}));
    m_pRecorder->shown.clear();

    /* Made, then replaced by an existing disk: deleted on Next. */
    auto *pSelector = wizard.findChild<QComboBox *>("m_pDiskSelector");
    wizard.findChild<QGroupBox *>("m_pBootHDCnt")->setChecked(true);
    wizard.findChild<QRadioButton *>("m_pDiskCreate")->click();
    createDiskOnNext(&wizard);
    ASSERT_EQ(wizard.currentId(), 4);
    const QString strReplaced = wizard.field("hardDiskLocation").toString();
    wizard.back();
    // Matched by its start, because an entry may show more than the file name.
    pSelector->setCurrentIndex(pSelector->findText("Other.qdi", Qt::MatchStartsWith));
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 4);
    EXPECT_FALSE(QFileInfo::exists(strReplaced));
    // The fields now describe the user's disk. With "hardDisk" empty the wizard no longer holds a
    // medium of its own making, so Other.qdi is not taken for one.
    EXPECT_EQ(wizard.field("hardDiskLocation").toString(), strOther);
    EXPECT_FALSE(wizard.field("hardDisk").value<CMedium>().hasInterface());
    wizard.back();

    /* Made, then chosen itself as the existing disk: kept. */
    wizard.findChild<QRadioButton *>("m_pDiskCreate")->click();
    createDiskOnNext(&wizard);
    ASSERT_EQ(wizard.currentId(), 4);
    const QString strSecond = wizard.field("hardDiskLocation").toString();
    wizard.back();
    wizard.findChild<QRadioButton *>("m_pDiskPresent")->click();
    // The disk just made is itself among the existing ones by now, so it can be chosen by its file
    // name.
    pSelector->setCurrentIndex(pSelector->findText(QFileInfo(strSecond).fileName(), Qt::MatchStartsWith));
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 4);
    EXPECT_TRUE(QFileInfo::exists(strSecond));

    /* Cancel after page 4: the disk and the machine folder go. */
    wizard.reject();
    // Choosing the disk as an existing one does not change who made it: the wizard still removes
    // it when cancelled, and the folder can then go too.
    EXPECT_FALSE(QFileInfo::exists(strSecond));
    EXPECT_FALSE(QFileInfo::exists(strFolder));
    expectNoMessages();
}

} // namespace newvmprocess
