// The new virtual disk wizard on the fake API: its pages in both modes, the format and variant
// choices, the location and size rules, and creating and copying a disk with their failures.
#include "UINewHDWizardPages.h"
#include "disk-fakes.h"
#include "reporter-test.h"

#include <wizards/UINewHDWizard.h>

#include <globals/QuilMedium.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace newhdtest {

using diskfakes::Disk;

// Independent bits that the tests combine; the set given to a format decides which variant buttons
// its storage page shows.
constexpr ULONG kDyn = KMediumFormatCapabilities_CreateDynamic;
constexpr ULONG kFixed = KMediumFormatCapabilities_CreateFixed;
constexpr ULONG kSplit = KMediumFormatCapabilities_CreateSplit2G;

// The fixture fills the root but does not install it. Each test calls install() itself, before it
// builds a wizard or page.
class NewHDWizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pRecorder = std::make_unique<Recorder>();
        // The raw pointer is taken before the recorder is moved into the message center, which
        // owns it from then on. It must not be used after TearDown().
        m_pRecorder = pRecorder.get();
        msgCenter().setPresenter(std::move(pRecorder));
        /* The API's order: the native format is not first, and two formats cannot make hard disks. */
        m_root.addFormat(u"VMDK", kDyn | kFixed | kSplit, {{u"vmdk", DeviceType_HardDisk}});
        // ISO can be created but is only for DVDs, while NOCREATE is for hard disks but has no
        // create capability, so each fails a different half of the filter.
        m_root.addFormat(u"ISO", kDyn, {{u"iso", DeviceType_DVD}});
        m_root.addFormat(u"QDI", kDyn | kFixed, {{u"qdi", DeviceType_HardDisk}});
        m_root.addFormat(u"NOCREATE", KMediumFormatCapabilities_File, {{u"nc", DeviceType_HardDisk}});
        // The one hard disk format here that can be created but not dynamically, so its storage
        // page has nothing to preselect.
        m_root.addFormat(u"FIXONLY", kFixed | kSplit, {{u"Fix", DeviceType_HardDisk}, {u"fx2", DeviceType_HardDisk}});
    }
    void TearDown() override { msgCenter().setPresenter(nullptr); }

    static QList<QRadioButton *> formatButtons(UINewHDWizard &wizard)
    {
        // findChildren() returns the buttons in child order, so with the fixture's formats index 0
        // is QDI, 1 is VMDK and 2 is FIXONLY. The tests below rely on these indexes.
        return wizard.findChild<QGroupBox *>("m_pFormatContainer")->findChildren<QRadioButton *>();
    }
    static QAbstractButton *button(UINewHDWizard &wizard, QWizard::WizardButton which) { return wizard.button(which); }
    static void typeInto(UINewHDWizard &wizard, const char *pszName, const QString &strText)
    {
        // Real key events go straight to the editor, so it needs no focus. Unlike setText(),
        // typing also emits textEdited(). The old text is selected and deleted first, or the new
        // one would be added to it.
        auto *pEditor = wizard.findChild<QLineEdit *>(pszName);
        pEditor->selectAll();
        QTest::keyClick(pEditor, Qt::Key_Delete);
        QTest::keyClicks(pEditor, strText);
    }

    diskfakes::DiskRoot m_root;
    Recorder *m_pRecorder = nullptr;
    QTemporaryDir m_dir;
};

TEST_F(NewHDWizardTest, PagesTitlesAndFinishTextFollowTheMode)
{
    m_root.install();
    UINewHDWizard create(nullptr, QString(), QString(), 0);
    EXPECT_EQ(create.mode(), UINewHDWizardMode_Create);
    // Creating starts on the format page, with ids 0 to 3 up to the summary. Copying has one page
    // more in front, so the copy tests need one more next() to reach the same page.
    EXPECT_EQ(create.pageIds().size(), 4);
    EXPECT_EQ(create.windowTitle(), "Create New Virtual Disk");
    EXPECT_EQ(create.buttonText(QWizard::FinishButton), "Create");

    Disk *pSource = m_root.root().addDisk(DeviceType_HardDisk, u"base.qdi", u"a0000000-0000-0000-0000-000000000001");
    m_root.install();
    // A source medium as the last argument is what turns the wizard into a copying one.
    UINewHDWizard copy(nullptr, QString(), QString(), 0, CMedium(static_cast<IMedium *>(pSource)));
    EXPECT_EQ(copy.mode(), UINewHDWizardMode_Copy);
    EXPECT_EQ(copy.pageIds().size(), 5);
    EXPECT_EQ(copy.windowTitle(), "Copy Virtual Disk");
    EXPECT_EQ(copy.buttonText(QWizard::FinishButton), "Copy");
}

TEST_F(NewHDWizardTest, OnlyCreatableHardDiskFormatsGetButtonsWithTheNativeOneFirstAndCheckedOnEveryEntry)
{
    Disk *pSource = m_root.root().addDisk(DeviceType_HardDisk, u"base.qdi", u"a0000000-0000-0000-0000-000000000001");
    m_root.install();
    // Copy mode is used because it has a page before the format page, so the format page can be
    // left backwards and entered again.
    UINewHDWizard wizard(nullptr, QString(), QString(), 0, CMedium(static_cast<IMedium *>(pSource)));
    wizard.show();
    wizard.next();
    const QList<QRadioButton *> buttons = formatButtons(wizard);
    QStringList texts;
    for (QRadioButton *pButton : buttons)
        texts << pButton->text();
    // QDI was added third but comes first, and the others keep the API's order. A format without a
    // known description shows its bare name, with no shortcut key.
    EXPECT_EQ(texts, (QStringList{"&QDI (Quillstone Disk Image)", "V&MDK (Virtual Machine Disk)", "FIXONLY"}));
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_EQ(wizard.field("mediumFormat").value<CMediumFormat>().GetName(), "QDI");

    /* Back to the welcome page and forward again: the native format is chosen again. */
    buttons[1]->click();
    EXPECT_EQ(wizard.field("mediumFormat").value<CMediumFormat>().GetName(), "VMDK");
    wizard.back();
    // Going back clears the choice to a null format; the button clicked before does not survive as
    // the field's value.
    EXPECT_FALSE(wizard.field("mediumFormat").value<CMediumFormat>().hasInterface());
    wizard.next();
    EXPECT_TRUE(buttons[0]->isChecked());
    EXPECT_FALSE(buttons[1]->isChecked());
    EXPECT_EQ(wizard.field("mediumFormat").value<CMediumFormat>().GetName(), "QDI");
}

TEST_F(NewHDWizardTest, WithoutTheNativeFormatTheFirstListedOneIsChosen)
{
    // A root of its own, since the fixture's already has QDI. It is declared before the wizard and
    // so outlives it.
    diskfakes::DiskRoot root;
    root.addFormat(u"VMDK", kDyn, {{u"vmdk", DeviceType_HardDisk}});
    root.addFormat(u"VHD", kDyn, {{u"vhd", DeviceType_HardDisk}});
    root.install();
    UINewHDWizard wizard(nullptr, QString(), QString(), 0);
    wizard.show();
    // No next() is needed: in create mode the format page is the first one and makes its choice as
    // the wizard is shown.
    EXPECT_EQ(wizard.field("mediumFormat").value<CMediumFormat>().GetName(), "VMDK");
    EXPECT_EQ(formatButtons(wizard)[1]->text(), "V&HD (Virtual Hard Disk)");
}

TEST_F(NewHDWizardTest, VariantButtonsFollowTheFormatAndCombineIntoOneValue)
{
    m_root.install();
    UINewHDWizard wizard(nullptr, QString(), QString(), 0);
    wizard.show();
    auto *pVariants = wizard.findChild<QGroupBox *>("m_pVariantContainer");
    // The first radio button is for dynamic images and the second for fixed ones; the split box is
    // separate and can be combined with either.
    const QList<QRadioButton *> radios = pVariants->findChildren<QRadioButton *>();
    auto *pSplit = pVariants->findChild<QCheckBox *>();
    ASSERT_EQ(radios.size(), 2);

    /* A format that can only make fixed images: nothing is checked, the user must choose. */
    formatButtons(wizard)[2]->click();
    wizard.next();
    EXPECT_TRUE(radios[0]->isHidden());
    EXPECT_FALSE(radios[1]->isHidden());
    EXPECT_FALSE(radios[1]->isChecked());
    EXPECT_FALSE(button(wizard, QWizard::NextButton)->isEnabled());
    pSplit->click();
    // The split box adds 1 to the value of the radio buttons. With neither checked that value is
    // 0x20000, giving 0x20001; with fixed checked it is 0x10000, giving 0x10001; dynamic is 0.
    EXPECT_EQ(wizard.field("mediumVariant").toULongLong(), 0x20001u);
    // Split alone does not complete the page; a radio button must be checked as well.
    EXPECT_FALSE(button(wizard, QWizard::NextButton)->isEnabled());
    radios[1]->click();
    EXPECT_EQ(wizard.field("mediumVariant").toULongLong(), 0x10001u);
    EXPECT_TRUE(button(wizard, QWizard::NextButton)->isEnabled());

    /* Back resets the choice; a format with every capability starts at dynamic. */
    wizard.back();
    // Back unchecks the radio buttons but leaves the split box checked, so the value is 0x20000
    // plus 1 again.
    EXPECT_EQ(wizard.field("mediumVariant").toULongLong(), 0x20001u);
    formatButtons(wizard)[1]->click();
    wizard.next();
    EXPECT_FALSE(pSplit->isHidden());
    EXPECT_TRUE(radios[0]->isChecked());
    // Entering the page for the new format has also cleared the split box, or this would be 1.
    EXPECT_EQ(wizard.field("mediumVariant").toULongLong(), 0u);
    pSplit->click();
    EXPECT_EQ(wizard.field("mediumVariant").toULongLong(), 1u);
}

TEST_F(NewHDWizardTest, TheStoragePageSaysOnlyWhatItOffers)
{
    diskfakes::DiskRoot root;
    // Each format lacks a different capability: QDI has no split, VMDK no fixed size and FIXONLY
    // no dynamic allocation.
    root.addFormat(u"QDI", kDyn | kFixed, {{u"qdi", DeviceType_HardDisk}});
    root.addFormat(u"VMDK", kDyn | kSplit, {{u"vmdk", DeviceType_HardDisk}});
    root.addFormat(u"FIXONLY", kFixed, {{u"fix", DeviceType_HardDisk}});
    root.install();
    UINewHDWizard wizard(nullptr, QString(), QString(), 0);
    wizard.show();
    const struct
    {
        int iFormat;
        const char *pszFirst; ///< the page's first sentence
        bool fDynamic, fFixed, fSplit;
    } aCases[] = {
        {0, "Please choose whether the new virtual disk file should be allocated as it is used or if it should be "
            "created fully allocated.<p>",
         true, true, false},
        {1, "The new virtual disk file will be allocated as it is used.<p>", true, false, true},
        {2, "The new virtual disk file will be created fully allocated.<p>", false, true, false},
    };
    for (const auto &c : aCases)
    {
        formatButtons(wizard)[c.iFormat]->click();
        wizard.next();
        // The search starts at the current page, because other pages of the wizard may have a
        // label of the same name.
        auto *pLabel = wizard.currentPage()->findChild<QLabel *>("m_pLabel");
        ASSERT_NE(pLabel, nullptr);
        EXPECT_TRUE(pLabel->text().startsWith(c.pszFirst)) << c.iFormat << ": " << pLabel->text().toStdString();
        // The flags repeat the capabilities given above. VMDK, with dynamic and split, must
        // mention those two and not the fixed size.
        EXPECT_EQ(pLabel->text().contains("<b>dynamically allocated</b>"), c.fDynamic) << c.iFormat;
        EXPECT_EQ(pLabel->text().contains("<b>fixed size</b>"), c.fFixed) << c.iFormat;
        EXPECT_EQ(pLabel->text().contains("<b>split</b>"), c.fSplit) << c.iFormat;
        // Returns to the format page, so that the next pass can click another format and have the
        // storage page built up for it.
        wizard.back();
    }
}

TEST_F(NewHDWizardTest, FileNamesGetTheFormatExtensionAndResolveAgainstTheDefaultFolder)
{
    // All trailing dots go before the extension is added: "disk..." becomes "disk", then
    // "disk.qdi". An extension already there is kept whatever its case, but a name with a further
    // dot, such as "my.disk.qdi", gets it once more.
    const struct
    {
        const char *pszName, *pszFile;
    } names[] = {{"disk", "disk.qdi"},           {"disk.", "disk.qdi"},  {"disk...", "disk.qdi"},
                 {"my.disk.qdi", "my.disk.qdi.qdi"}, {"disk.QDI", "disk.QDI"}, {"disk.qdi", "disk.qdi"}};
    for (const auto &name : names)
        EXPECT_EQ(UINewHDWizardPageOptions::toFileName(name.pszName, "qdi"), name.pszFile) << name.pszName;

    // A relative name, with or without a subfolder, goes below the folder given, and an absolute
    // one ignores it. With no folder the process's current directory is the base.
    EXPECT_EQ(UINewHDWizardPageOptions::absoluteFilePath("disk.qdi", "/base"), "/base/disk.qdi");
    EXPECT_EQ(UINewHDWizardPageOptions::absoluteFilePath("sub/disk.qdi", "/base"), "/base/sub/disk.qdi");
    EXPECT_EQ(UINewHDWizardPageOptions::absoluteFilePath("/abs/disk.qdi", "/base"), "/abs/disk.qdi");
    EXPECT_EQ(UINewHDWizardPageOptions::absoluteFilePath("disk.qdi", ""), QDir::currentPath() + "/disk.qdi");
}

TEST_F(NewHDWizardTest, TheSizeSliderIsLogarithmicWithTheMaximumOnAPosition)
{
    m_root.install();
    UINewHDWizardPageOptions page(QString(), QString(), 0);
    // The scale is the number of slider positions for each power of two. A position divided by it
    // gives the exponent, and the remainder moves linearly towards the next power. The minimum is
    // 22 * 1048576 = 23068672, which is 2^22 bytes or 4 MB.
    EXPECT_EQ(page.sliderScale(), 1048576);
    auto *pSlider = page.findChild<QSlider *>("m_pSizeSlider");
    EXPECT_EQ(pSlider->minimum(), 23068672);
    // This is 41 * 1048576 - 1, the last position below 2^41. It stands for 2^40 + 2^40 * 1048575
    // / 1048576 = 2^41 - 2^20 = 2199022206976 bytes, which the label rounds to 2.00 TB.
    EXPECT_EQ(pSlider->maximum(), 42991615);
    EXPECT_EQ(page.findChild<QLabel *>("m_pSizeMin")->text(), "4.00 MB");
    EXPECT_EQ(page.findChild<QLabel *>("m_pSizeMax")->text(), "2.00 TB");
    EXPECT_EQ(page.sliderToSize(pSlider->maximum()), 2199022206976ULL);
    // A power of two falls on a multiple of the scale, so the way to the slider and back loses
    // nothing.
    for (int i = 22; i <= 40; ++i)
        EXPECT_EQ(page.sliderToSize(page.sizeToSlider(1ULL << i)), 1ULL << i) << i;
    // Zero has no highest bit, hence -1, which keeps it apart from the 0 for an input of 1.
    EXPECT_EQ(UINewHDWizardPageOptions::log2i(0), -1);
    EXPECT_EQ(UINewHDWizardPageOptions::log2i(1), 0);

    /* A maximum that is a power of two: the scale's floor of 8. */
    m_root.systemProperties().cbInfoVDSize = 1LL << 30;
    // The page takes the maximum while it is constructed, so the changed property needs a new
    // page. With 8 positions for each power, 2^30 lies at 30 * 8 = 240.
    UINewHDWizardPageOptions small(QString(), QString(), 0);
    EXPECT_EQ(small.sliderScale(), 8);
    EXPECT_EQ(small.sliderToSize(small.findChild<QSlider *>("m_pSizeSlider")->maximum()), 1ULL << 30);
}

TEST_F(NewHDWizardTest, OptionsPageDefaultsAndCompleteness)
{
    m_root.install();
    UINewHDWizard wizard(nullptr, QString(), m_dir.path(), 0);
    wizard.show();
    wizard.next();
    wizard.next();
    // With no name and a size of 0 passed in, the page proposes its own: 2 GB is 2 * 2^30 =
    // 2147483648 bytes.
    EXPECT_EQ(wizard.findChild<QLineEdit *>("m_pLocationEditor")->text(), "NewHardDisk1");
    EXPECT_EQ(wizard.findChild<QLineEdit *>("m_pSizeEditor")->text(), "2.00 GB");
    EXPECT_EQ(wizard.field("mediumSize").toULongLong(), 2147483648ULL);
    EXPECT_EQ(wizard.field("mediumPath").toString(), m_dir.path() + "/NewHardDisk1.qdi");

    // The limits are 4 MB, itself allowed, and the slider's maximum of 2199022206976 bytes. "2 TB"
    // is 2199023255552 bytes, 1 MB more, and is refused although the label shows 2.00 TB. "12x" is
    // no size at all.
    const struct
    {
        const char *pszSize;
        bool fComplete;
    } sizes[] = {{"4 MB", true}, {"3 MB", false}, {"3 TB", false}, {"12x", false}, {"2 TB", false}, {"1 TB", true}};
    for (const auto &size : sizes)
    {
        typeInto(wizard, "m_pSizeEditor", size.pszSize);
        EXPECT_EQ(button(wizard, QWizard::NextButton)->isEnabled(), size.fComplete) << size.pszSize;
    }
    // The last size typed was valid, so only the location can disable Next now: a name of nothing
    // but spaces counts as empty.
    typeInto(wizard, "m_pLocationEditor", "   ");
    EXPECT_FALSE(button(wizard, QWizard::NextButton)->isEnabled());
}

TEST_F(NewHDWizardTest, AnExistingFileKeepsTheWizardOnTheOptionsPage)
{
    m_root.install();
    QFile existing(m_dir.filePath("disk.qdi"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    UINewHDWizard wizard(nullptr, QString(), m_dir.path(), 0);
    wizard.show();
    wizard.next();
    wizard.next();
    // The text typed differs from the file's name. The check must work on the completed name,
    // "disk." turned into "disk.qdi", to find the file.
    typeInto(wizard, "m_pLocationEditor", "disk.");
    wizard.next();
    // The options page has id 2 in create mode. The refused next() leaves the wizard there with
    // exactly one message.
    EXPECT_EQ(wizard.currentId(), 2);
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("<b>" + m_dir.filePath("disk.qdi") + "</b> already exists"));
}

TEST_F(NewHDWizardTest, CreatesTheDiskWithTheTypedSizeAndListsIt)
{
    m_root.install();
    UINewHDWizard wizard(nullptr, QString(), m_dir.path(), 0);
    wizard.show();
    wizard.next();
    wizard.next();
    typeInto(wizard, "m_pLocationEditor", "disk");
    typeInto(wizard, "m_pSizeEditor", "1.5 GB");
    // 1.5 * 2^30 = 1610612736, the same number that must reach the created disk below.
    EXPECT_EQ(wizard.field("mediumSize").toULongLong(), 1610612736ULL);
    wizard.next();
    EXPECT_TRUE(wizard.findChild<QTextEdit *>("m_pSummaryText")->toHtml().contains(m_dir.filePath("disk.qdi")));
    button(wizard, QWizard::FinishButton)->click();

    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(m_pRecorder->shown.empty());
    ASSERT_EQ(m_root.root().created.size(), 1u);
    Disk *pDisk = m_root.root().createdDisk(0);
    EXPECT_EQ(pDisk->strFormat, u"QDI");
    EXPECT_EQ(QString::fromStdU16String(pDisk->strLocation), m_dir.filePath("disk.qdi"));
    EXPECT_EQ(pDisk->cbCreated, 1610612736LL);
    // The storage page was passed without a click, so the variant is the preselected dynamic one,
    // 0.
    EXPECT_EQ(pDisk->ulCreatedVariant, 0u);
    const QString strId = wizard.hardDisk().GetId();
    // Looks the new disk up by its id in the global media list; getting the same id back shows
    // that it was entered there.
    EXPECT_EQ(QuilGlobal::instance().findMedium(strId).id(), strId);
}

TEST_F(NewHDWizardTest, AFailingStepShowsTheFirstFailureAndStaysOnTheSummary)
{
    const fakeapi::ErrorEntry rootError{LONG(E_FAIL), u"", u"Quillstone", u"root refused"};
    const fakeapi::ErrorEntry startError{LONG(E_ACCESSDENIED), u"", u"Medium", u"start refused"};
    // The three places where creating can fail: the root refuses the medium, the medium refuses to
    // start the operation, or the started operation ends with an error.
    enum Step { Root, Start, Operation };
    for (Step enmStep : {Root, Start, Operation})
    {
        // A new root for each pass, so that a failure scripted for one step does not reach the
        // next. The recorder lives through the whole test and is cleared by hand instead.
        diskfakes::DiskRoot root;
        root.addFormat(u"QDI", kDyn | kFixed, {{u"qdi", DeviceType_HardDisk}});
        if (enmStep == Root)
            root.root().createScript = {E_FAIL, {rootError}};
        else if (enmStep == Start)
            root.root().nextStartScript = {E_ACCESSDENIED, {startError}};
        else
            root.root().lNextOperationResult = LONG(0x80BB0004);
        root.install();
        m_pRecorder->shown.clear();
        UINewHDWizard wizard(nullptr, QString(), m_dir.path(), 0);
        wizard.show();
        // Three pages are passed with their defaults, which is why the message names
        // NewHardDisk1.qdi.
        wizard.next();
        wizard.next();
        wizard.next();
        button(wizard, QWizard::FinishButton)->click();
        EXPECT_EQ(wizard.currentId(), 3) << enmStep;
        EXPECT_NE(wizard.result(), QDialog::Accepted);
        ASSERT_EQ(m_pRecorder->shown.size(), 1u) << enmStep;
        const Shown &shown = m_pRecorder->shown[0];
        EXPECT_EQ(shown.strText, "Failed to create the hard disk storage <nobr><b>" + m_dir.filePath("NewHardDisk1.qdi") +
                                     "</b>.</nobr>");
        // The details must hold the text of the step that failed, not a later or general one; for
        // the first two steps it is the text scripted above.
        const char *pszExpected = enmStep == Root ? "root refused" : enmStep == Start ? "start refused" : "operation failed";
        EXPECT_TRUE(shown.strDetails.contains(pszExpected)) << enmStep << shown.strDetails.toStdString();
        // The user can press Finish again after a failure, without going back.
        EXPECT_TRUE(button(wizard, QWizard::FinishButton)->isEnabled());
        wizard.close();
    }
}

TEST_F(NewHDWizardTest, CopyProposesTheBaseNameInTheSourceFolderAndListsTheCopy)
{
    Disk *pSource = m_root.root().addDisk(DeviceType_HardDisk, u"base.disk.qdi", u"a0000000-0000-0000-0000-000000000002");
    // The full path is set because the folder for the copy is taken from the source's location; no
    // default folder is passed to the wizard.
    pSource->strLocation = m_dir.filePath("base.disk.qdi").toStdU16String();
    pSource->cbLogicalSize = 64 * 1048576;
    m_root.install();
    UINewHDWizard wizard(nullptr, QString(), QString(), 0, CMedium(static_cast<IMedium *>(pSource)));
    wizard.show();
    // The source is given, so the welcome page is complete without any choice.
    EXPECT_TRUE(button(wizard, QWizard::NextButton)->isEnabled());
    wizard.next();
    wizard.next();
    wizard.next();
    // The source's name is cut at its first dot, so "base.disk.qdi" gives "base" and then
    // "base_copy"; the extension is added only in the path.
    EXPECT_EQ(wizard.findChild<QLineEdit *>("m_pLocationEditor")->text(), "base_copy");
    EXPECT_TRUE(wizard.findChild<QGroupBox *>("m_pSizeCnt")->isHidden());
    EXPECT_EQ(wizard.field("mediumPath").toString(), m_dir.filePath("base_copy.qdi"));
    // The size cannot be typed for a copy, so its group is hidden and the field carries the
    // source's logical size.
    EXPECT_EQ(wizard.field("mediumSize").toULongLong(), 64ULL * 1048576);
    wizard.next();
    button(wizard, QWizard::FinishButton)->click();

    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // The copy is made by cloning the source into the new path, so the source notes the target.
    EXPECT_EQ(QString::fromStdU16String(pSource->strClonedTo), m_dir.filePath("base_copy.qdi"));
    ASSERT_EQ(m_root.root().created.size(), 1u);
    Disk *pCopy = m_root.root().createdDisk(0);
    // The copy stays registered and enters the media list at once.
    EXPECT_EQ(pCopy->cCloses, 0);
    EXPECT_FALSE(QuilGlobal::instance().findMedium(QString::fromStdU16String(pCopy->strId)).isNull());
    // The wizard hands out the copy, not the source it was opened with.
    EXPECT_EQ(wizard.hardDisk().GetId(), QString::fromStdU16String(pCopy->strId));
}

} // namespace newhdtest
