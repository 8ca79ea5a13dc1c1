// The new machine wizard's boot hard disk page: none, a new disk made with the new virtual disk
// wizard, or an existing one. A disk that the nested wizard made and the user then gave up is
// deleted again, so a cancelled or changed choice leaves no file behind.
#include "UINewVMWzdPages.h"
#include "disk-file-choice.h"
#include "page-layout.h"

#include <wizards/UINewHDWizard.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>
#include <widgets/QIToolButton.h>
#include <widgets/QuilMediaComboBox.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

UINewVMWzdPage4::UINewVMWzdPage4()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage4Text1 = wizardLabel(this, "m_pPage4Text1");
    pLayout->addWidget(m_pPage4Text1);
    m_pPage4Text2 = wizardLabel(this, "m_pPage4Text2");
    pLayout->addWidget(m_pPage4Text2);

    m_pBootHDCnt = new QGroupBox(this);
    m_pBootHDCnt->setObjectName("m_pBootHDCnt");
    m_pBootHDCnt->setCheckable(true);
    auto *pGrid = new QGridLayout(m_pBootHDCnt);
    pGrid->setObjectName("m_pLayout2");
    m_pDiskCreate = new QRadioButton(m_pBootHDCnt);
    m_pDiskCreate->setObjectName("m_pDiskCreate");
    m_pDiskCreate->setChecked(true);
    pGrid->addWidget(m_pDiskCreate, 0, 0, 1, 3);
    m_pDiskPresent = new QRadioButton(m_pBootHDCnt);
    m_pDiskPresent->setObjectName("m_pDiskPresent");
    pGrid->addWidget(m_pDiskPresent, 1, 0, 1, 3);
    /* Lines the selector up with the radio buttons' texts. */
    const int iIndent = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                        style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) - pGrid->spacing();
    pGrid->addItem(new QSpacerItem(qMax(0, iIndent), 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 2, 0);
    m_pDiskSelector = new QuilMediaComboBox(m_pBootHDCnt);
    m_pDiskSelector->setObjectName("m_pDiskSelector");
    pGrid->addWidget(m_pDiskSelector, 2, 1);
    m_pVMMButton = new QIToolButton(m_pBootHDCnt);
    m_pVMMButton->setObjectName("m_pVMMButton");
    m_pVMMButton->setAutoRaise(true);
    pGrid->addWidget(m_pVMMButton, 2, 2);
    pLayout->addWidget(m_pBootHDCnt);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    registerField("hardDisk", this, "hardDisk");
    registerField("hardDiskId", this, "hardDiskId");
    registerField("hardDiskName", this, "hardDiskName");
    registerField("hardDiskLocation", this, "hardDiskLocation");

    m_pDiskSelector->setType(QuilDefs::MediumType_HardDisk);
    m_pDiskSelector->repopulate();
    m_pVMMButton->setIcon(UIIconPool::iconSet(":/select_file_16px.png", ":/select_file_dis_16px.png"));

    connect(m_pBootHDCnt, &QGroupBox::toggled, this, &UINewVMWzdPage4::hardDiskSourceChanged);
    connect(m_pDiskCreate, &QRadioButton::toggled, this, &UINewVMWzdPage4::hardDiskSourceChanged);
    connect(m_pDiskPresent, &QRadioButton::toggled, this, &UINewVMWzdPage4::hardDiskSourceChanged);
    connect(m_pDiskSelector, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UINewVMWzdPage4::hardDiskSourceChanged);
    connect(m_pVMMButton, &QIToolButton::clicked, this, &UINewVMWzdPage4::getWithFileOpenDialog);

    hardDiskSourceChanged();
}

void UINewVMWzdPage4::retranslateUi()
{
    setTitle(tr("Virtual Hard Disk"));
    m_pPage4Text1->setText(
        tr("<p>Select a virtual hard disk to be used as the boot hard disk of the virtual machine. You can either "
           "create a new hard disk or select an existing one from the drop-down list or by pressing corresponding "
           "button (to invoke file-open window).</p><p>If you need a more complicated hard disk setup, you can "
           "also skip this step and attach hard disks later using the VM Settings dialog.</p>"));
    const CGuestOSType type = field("type").value<CGuestOSType>();
    m_pPage4Text2->setText(tr("The recommended size of the boot hard disk is <b>%1</b>.")
                               .arg(type.hasInterface() ? QuilGlobal::formatSize(type.GetRecommendedHDD(), 2)
                                                        : QString()));
    m_pBootHDCnt->setTitle(tr("Boot Hard &Disk"));
    m_pDiskCreate->setText(tr("&Create new hard disk"));
    m_pDiskPresent->setText(tr("&Use existing hard disk"));
    m_pVMMButton->setToolTip(tr("Choose a virtual hard disk file..."));
}

void UINewVMWzdPage4::initializePage()
{
    retranslateUi();
    m_pBootHDCnt->setChecked(true);
    m_pDiskSelector->setCurrentIndex(0);
    m_pDiskCreate->setChecked(true);
    m_pDiskCreate->setFocus();
}

void UINewVMWzdPage4::cleanupPage()
{
    ensureNewHardDiskDeleted();
    QIWizardPage::cleanupPage();
}

bool UINewVMWzdPage4::isComplete() const
{
    if (!m_pBootHDCnt->isChecked() || !m_pDiskPresent->isChecked())
        return true;
    return !QuilGlobal::instance().findMedium(m_pDiskSelector->id()).isNull();
}

bool UINewVMWzdPage4::validatePage()
{
    const bool fGroup = m_pBootHDCnt->isChecked();
    if (!fGroup || m_pDiskCreate->isChecked() ||
        (m_pDiskPresent->isChecked() && m_hardDisk.hasInterface() && m_strHardDiskId != m_hardDisk.GetId()))
        ensureNewHardDiskDeleted();

    if (!fGroup)
        return msgCenter().confirmHardDisklessMachine(this);
    if (m_pDiskCreate->isChecked())
        return getWithNewHardDiskWizard();
    return true;
}

void UINewVMWzdPage4::ensureNewHardDiskDeleted()
{
    if (!m_hardDisk.hasInterface())
        return;
    QuilProblemReporter &reporter = msgCenter();
    const QString strId = m_hardDisk.GetId();
    CProgress progress = m_hardDisk.DeleteStorage();
    if (m_hardDisk.succeeded())
    {
        reporter.showModalProgressDialog(progress, windowTitle(), ":/progress_media_delete_90px.png", this, true, 2000);
        const LONG lResult = progress.hasInterface() ? progress.GetResultCode() : -1;
        if (progress.succeeded() && lResult == 0)
            QuilGlobal::instance().removeMedium(QuilDefs::MediumType_HardDisk, strId);
        else
            reporter.cannotDeleteHardDiskStorage(this, m_hardDisk, progress);
    }
    else
        reporter.cannotDeleteHardDiskStorage(this, m_hardDisk, progress);
    /* A failed deletion is not tried again: the page forgets the disk either way. */
    m_hardDisk = CMedium();
}

void UINewVMWzdPage4::hardDiskSourceChanged()
{
    const bool fGroup = m_pBootHDCnt->isChecked();
    m_pDiskCreate->setEnabled(fGroup);
    m_pDiskPresent->setEnabled(fGroup);
    const bool fPresent = m_pDiskPresent->isEnabled() && m_pDiskPresent->isChecked();
    m_pDiskSelector->setEnabled(fPresent);
    m_pVMMButton->setEnabled(fPresent);
    if (fGroup && m_pDiskPresent->isChecked())
    {
        m_strHardDiskId = m_pDiskSelector->id();
        m_strHardDiskName = m_pDiskSelector->currentText();
        m_strHardDiskLocation = m_pDiskSelector->location();
    }
    else
    {
        m_strHardDiskId = QString();
        m_strHardDiskName = QString();
        m_strHardDiskLocation = QString();
    }
    emit completeChanged();
}

void UINewVMWzdPage4::getWithFileOpenDialog()
{
    if (!chooseHardDiskFile(this, m_pDiskSelector))
        return;
    hardDiskSourceChanged();
    m_pDiskSelector->setFocus();
}

bool UINewVMWzdPage4::getWithNewHardDiskWizard()
{
    const CGuestOSType type = field("type").value<CGuestOSType>();
    UINewHDWizard wizard(this, field("name").toString(), field("machineFolder").toString(),
                         type.hasInterface() ? type.GetRecommendedHDD() : 0);
    if (wizard.exec() != QDialog::Accepted)
        return false;
    m_hardDisk = wizard.hardDisk();
    m_pDiskSelector->setCurrentItem(m_hardDisk.GetId());
    m_pDiskPresent->click();
    return true;
}
