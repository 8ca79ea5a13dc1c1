// The first-run wizard: welcome, the installation medium, and the summary that mounts it.
#include "UIFirstRunWzdPages.h"
#include "page-layout.h"

#include <wizards/UIFirstRunWzd.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>
#include <widgets/QIToolButton.h>
#include <widgets/QuilMediaComboBox.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Labels appear in the order of the calls. Both variants of a text can be added one after the
// other, because a layout gives no room to a hidden widget.
QILabel *firstRunLabel(QWidget *pPage, QVBoxLayout *pLayout, const char *pszName)
{
    QILabel *pLabel = wizardLabel(pPage, pszName);
    pLayout->addWidget(pLabel);
    return pLabel;
}

/** The first attachment of the device type on a controller of the OS type's recommended bus and type. */
CMediumAttachment firstRunRecommendedSlot(const CMachine &machine, KDeviceType enmType)
{
    // The recommendation depends on the guest OS type, so the same storage setup can give a slot
    // for one OS type and none for another.
    const CGuestOSType type = QuilGlobal::instance().quillstone().GetGuestOSType(machine.GetOSTypeId());
    // Any type other than a hard disk is looked up with the DVD recommendation; the callers pass
    // just these two.
    const bool fDisk = enmType == KDeviceType_HardDisk;
    const KStorageBus enmBus = fDisk ? type.GetRecommendedHdStorageBus() : type.GetRecommendedDvdStorageBus();
    const KStorageControllerType enmController =
        fDisk ? type.GetRecommendedHdStorageController() : type.GetRecommendedDvdStorageController();
    for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
    {
        const CStorageController controller = machine.GetStorageControllerByName(attachment.GetController());
        // Bus, controller type and device type must all match. A hard disk on a different
        // controller than the recommended one is passed over, and so is a DVD drive on the hard
        // disk's controller when the two recommendations differ.
        if (controller.GetBus() == enmBus && controller.GetControllerType() == enmController &&
            attachment.GetType() == enmType)
            return attachment;
    }
    // An attachment without an interface stands for "not found", so callers have to test
    // hasInterface() before they ask it for a controller, port or device.
    return CMediumAttachment();
}

} // namespace

UIFirstRunWzd::UIFirstRunWzd(QWidget *pParent, const CMachine &machine)
    : QIWizard(pParent)
{
    // The static initialiser registers the type once per process, at the first wizard. It has to
    // happen before the machine field is set, because the property system looks up CMachine by its
    // name.
    static const bool s_fRegistered = [] {
        qRegisterMetaType<CMachine>("CMachine");
        return true;
    }();
    Q_UNUSED(s_fRegistered);

    auto *pPage1 = new UIFirstRunWzdPage1;
    auto *pPage2 = new UIFirstRunWzdPage2;
    auto *pPage3 = new UIFirstRunWzdPage3;
    addPage(pPage1);
    addPage(pPage2);
    addPage(pPage3);
    // Possible from here on, since the wizard knows page 3's field once that page is added. Page 3
    // needs the machine for mounting.
    setField("machine", QVariant::fromValue(machine));

    // Determined once and given to all three pages, so that their texts agree: either installing
    // onto a hard disk or booting without one.
    const bool fBootHardDisk = isBootHardDiskAttached(machine);
    pPage1->setBootHardDisk(fBootHardDisk);
    pPage2->init(machine, fBootHardDisk);
    pPage3->setBootHardDisk(fBootHardDisk);

    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_first_run.png");
}

// True when a hard disk sits on the controller recommended for the OS type. A disk attached
// elsewhere does not count, and the pages then show the texts for a machine without one.
bool UIFirstRunWzd::isBootHardDiskAttached(const CMachine &machine)
{
    return firstRunRecommendedSlot(machine, KDeviceType_HardDisk).hasInterface();
}

void UIFirstRunWzd::retranslateUi()
{
    setWindowTitle(tr("First Run Wizard"));
    // Pressing it runs validatePage() of the summary page, which mounts the medium; the wizard
    // closes when that succeeds.
    setButtonText(QWizard::FinishButton, tr("Start"));
}

/* Page 1: welcome. */

UIFirstRunWzdPage1::UIFirstRunWzdPage1()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage1Text1Var1 = firstRunLabel(this, pLayout, "m_pPage1Text1Var1");
    m_pPage1Text1Var2 = firstRunLabel(this, pLayout, "m_pPage1Text1Var2");
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void UIFirstRunWzdPage1::setBootHardDisk(bool fBootHardDisk)
{
    // The two calls use opposite values, so one of the two texts is shown and the other is hidden.
    m_pPage1Text1Var1->setVisible(fBootHardDisk);
    m_pPage1Text1Var2->setVisible(!fBootHardDisk);
}

void UIFirstRunWzdPage1::retranslateUi()
{
    setTitle(tr("Welcome to the First Run Wizard!"));
    m_pPage1Text1Var1->setText(
        tr("<p>You have started a newly created virtual machine for the first time. This wizard will help you to "
           "perform the steps necessary for installing an operating system of your choice onto this virtual "
           "machine.</p><p>%1</p>")
            .arg(standardHelpText()));
    m_pPage1Text1Var2->setText(
        tr("<p>You have started a newly created virtual machine for the first time. This wizard will help you to "
           "perform the steps necessary for booting an operating system of your choice on the virtual "
           "machine.</p><p>Note that you will not be able to install an operating system into this virtual "
           "machine right now because you did not attach any hard disk to it. If this is not what you want, you "
           "can cancel the execution of this wizard, select <b>Settings</b> from the <b>Machine</b> menu of the "
           "main Quillstone window to access the settings dialog of this machine and change the hard disk "
           "configuration.</p><p>%1</p>")
            .arg(standardHelpText()));
}

void UIFirstRunWzdPage1::initializePage()
{
    retranslateUi();
}

/* Page 2: the medium. */

UIFirstRunWzdPage2::UIFirstRunWzdPage2()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage2Text1Var1 = firstRunLabel(this, pLayout, "m_pPage2Text1Var1");
    m_pPage2Text1Var2 = firstRunLabel(this, pLayout, "m_pPage2Text1Var2");
    m_pCntSource = new QGroupBox(this);
    m_pCntSource->setObjectName("m_pCntSource");
    auto *pSourceLayout = new QHBoxLayout(m_pCntSource);
    pSourceLayout->setObjectName("m_pLayout3");
    m_pMediaSelector = new QuilMediaComboBox(m_pCntSource);
    m_pMediaSelector->setObjectName("m_pMediaSelector");
    pSourceLayout->addWidget(m_pMediaSelector);
    m_pSelectMediaButton = new QIToolButton(m_pCntSource);
    m_pSelectMediaButton->setObjectName("m_pSelectMediaButton");
    m_pSelectMediaButton->setAutoRaise(true);
    m_pSelectMediaButton->setIcon(UIIconPool::iconSet(":/select_file_16px.png", ":/select_file_dis_16px.png"));
    pSourceLayout->addWidget(m_pSelectMediaButton);
    pLayout->addWidget(m_pCntSource);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The summary page shows "source" and mounts by "id". Both are read through this page's
    // getters, so they are as current as the last sltMediumChanged().
    registerField("source", this, "source");
    registerField("id", this, "id");
    // QComboBox has overloads of this signal in Qt 5, so the int version has to be picked
    // explicitly. The connection exists before init() fills the list, so changes of the current
    // entry during the filling reach the slot too.
    connect(m_pMediaSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UIFirstRunWzdPage2::sltMediumChanged);
    connect(m_pSelectMediaButton, &QIToolButton::clicked, this, &UIFirstRunWzdPage2::sltOpenVirtualMediaManager);
}

void UIFirstRunWzdPage2::init(const CMachine &machine, bool fBootHardDisk)
{
    m_pPage2Text1Var1->setVisible(fBootHardDisk);
    m_pPage2Text1Var2->setVisible(!fBootHardDisk);
    // The machine and the medium type are set first, because repopulate() builds the list from
    // them.
    m_pMediaSelector->setMachineId(machine.GetId());
    m_pMediaSelector->setType(QuilDefs::MediumType_DVD);
    m_pMediaSelector->repopulate();
}

void UIFirstRunWzdPage2::retranslateUi()
{
    setTitle(tr("Select Installation Media"));
    m_pPage2Text1Var1->setText(
        tr("<p>Select the media which contains the setup program of the operating system you want to install. "
           "This media must be bootable, otherwise the setup program will not be able to start.</p>"));
    m_pPage2Text1Var2->setText(
        tr("<p>Select the media that contains the operating system you want to work with. This media must be "
           "bootable, otherwise the operating system will not be able to start.</p>"));
    m_pCntSource->setTitle(tr("Media Source"));
}

void UIFirstRunWzdPage2::initializePage()
{
    retranslateUi();
    // Entering the page with Next starts again from the first entry, so an earlier choice is not
    // kept after going back to the welcome page.
    m_pMediaSelector->setCurrentIndex(0);
    // Needed as well as the signal: if index 0 was current already, currentIndexChanged is not
    // emitted and the fields would not be refreshed.
    sltMediumChanged();
    m_pMediaSelector->setFocus();
}

bool UIFirstRunWzdPage2::isComplete() const
{
    // The id must lead to a known medium. An id that is not found gives a null medium, and the
    // Next button stays disabled.
    return !QuilGlobal::instance().findMedium(field("id").toString()).isNull();
}

// Runs on a change of the current entry and from initializePage(). Both values are stored before
// completeChanged goes out, because the wizard reacts by calling isComplete(), which reads the id.
void UIFirstRunWzdPage2::sltMediumChanged()
{
    m_strSource = m_pMediaSelector->currentText();
    m_strId = m_pMediaSelector->id();
    emit completeChanged();
}

// Opens the file dialog for a DVD medium, whatever the name says. Making the opened medium current
// changes the selector's index, and that brings the new id into the fields through
// sltMediumChanged().
void UIFirstRunWzdPage2::sltOpenVirtualMediaManager()
{
    const QString strId = QuilGlobal::instance().openMediumWithFileOpenDialog(QuilDefs::MediumType_DVD, this,
                                                                             QString(), true);
    if (!strId.isNull())
        m_pMediaSelector->setCurrentItem(strId);
}

/* Page 3: summary and mount. */

UIFirstRunWzdPage3::UIFirstRunWzdPage3()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage3Text1Var1 = firstRunLabel(this, pLayout, "m_pPage3Text1Var1");
    m_pPage3Text1Var2 = firstRunLabel(this, pLayout, "m_pPage3Text1Var2");
    m_pSummaryText = new QTextEdit(this);
    m_pSummaryText->setObjectName("m_pSummaryText");
    m_pSummaryText->setReadOnly(true);
    m_pSummaryText->setMinimumWidth(300);
    // Lets the page's background show through, so the read-only summary looks like part of the
    // page rather than an input field.
    m_pSummaryText->viewport()->setAutoFillBackground(false);
    pLayout->addWidget(m_pSummaryText);
    m_pPage3Text2Var1 = firstRunLabel(this, pLayout, "m_pPage3Text2Var1");
    m_pPage3Text2Var2 = firstRunLabel(this, pLayout, "m_pPage3Text2Var2");
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    registerField("machine", this, "machine");
}

void UIFirstRunWzdPage3::setBootHardDisk(bool fBootHardDisk)
{
    // The labels above and below the summary are switched together, so an installation text is not
    // combined with a boot text.
    m_pPage3Text1Var1->setVisible(fBootHardDisk);
    m_pPage3Text2Var1->setVisible(fBootHardDisk);
    m_pPage3Text1Var2->setVisible(!fBootHardDisk);
    m_pPage3Text2Var2->setVisible(!fBootHardDisk);
}

void UIFirstRunWzdPage3::retranslateUi()
{
    setTitle(tr("Summary"));
    m_pPage3Text1Var1->setText(tr("<p>You have selected the following media to boot from:</p>"));
    m_pPage3Text1Var2->setText(tr("<p>You have selected the following media to boot an operating system from:</p>"));
    m_pPage3Text2Var1->setText(
        tr("<p>If the above is correct, press the <b>Finish</b> button. Once you press it, the selected media will "
           "be temporarily mounted on the virtual machine and the machine will start execution.</p><p>Please note "
           "that when you close the virtual machine, the specified media will be automatically unmounted and the "
           "boot device will be set back to the first hard disk.</p><p>Depending on the type of the setup "
           "program, you may need to manually unmount (eject) the media after the setup program reboots the "
           "virtual machine, to prevent the installation process from starting again. You can do this by "
           "selecting the corresponding <b>Unmount...</b> action in the <b>Devices</b> menu.</p>"));
    m_pPage3Text2Var2->setText(
        tr("<p>If the above is correct, press the <b>Finish</b> button. Once you press it, the selected media will "
           "be mounted on the virtual machine and the machine will start execution.</p>"));
    // The four values are passed to a single arg() call, which replaces all the placeholders in
    // one pass. With chained calls a medium named "disk%4.iso" would have its "%4" replaced too.
    // The source is escaped because the result is shown as rich text, where "&" or "<" in a file
    // name would be read as markup.
    const QString strRows = QString("<tr><td><nobr>%1: </nobr></td><td><nobr>%2</nobr></td></tr>"
                                    "<tr><td><nobr>%3: </nobr></td><td><nobr>%4</nobr></td></tr>")
                                .arg(tr("Type", "summary"), tr("CD/DVD-ROM Device"), tr("Source", "summary"),
                                     QuilGlobal::replaceHtmlEntities(field("source").toString()));
    m_pSummaryText->setText("<table cellspacing=0 cellpadding=0>" + strRows + "</table>");
    // Two lines, one for each row of the table: Type and Source.
    fitFieldToLines(m_pSummaryText, 2);
}

void UIFirstRunWzdPage3::initializePage()
{
    // Also rebuilds the summary table, which is why it has to run on every arrival: the user may
    // have gone back and picked another medium.
    retranslateUi();
    m_pSummaryText->setFocus();
}

bool UIFirstRunWzdPage3::validatePage()
{
    // Brackets the mount, so that endProcessing() is reached whether it succeeds or fails.
    // Returning false keeps the summary page open for another try.
    startProcessing();
    const bool fResult = mountMedium();
    endProcessing();
    return fResult;
}

// Looks up the DVD slot and the medium anew instead of relying on earlier results, and mounts the
// medium on the wizard's machine.
bool UIFirstRunWzdPage3::mountMedium()
{
    const CMediumAttachment slot = firstRunRecommendedSlot(m_machine, KDeviceType_DVD);
    // Page 2's isComplete() did the same lookup with the same id, so the user got here with a
    // medium that was known at that time.
    const QuilMedium medium = QuilGlobal::instance().findMedium(field("id").toString());
    /* Without a drive on the recommended controller the call names no slot and fails. */
    m_machine.MountMedium(slot.hasInterface() ? slot.GetController() : QString(""),
                          slot.hasInterface() ? slot.GetPort() : 0, slot.hasInterface() ? slot.GetDevice() : 0,
                          medium.medium(), FALSE);
    // Asks the wrapper object that made the call; its state belongs to the latest call, so no
    // other call on m_machine may come in between.
    if (m_machine.succeeded())
        return true;
    msgCenter().cannotRemountMedium(this, m_machine, medium, true, false);
    return false;
}
