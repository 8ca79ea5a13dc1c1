// The new virtual disk wizard: the wizard itself and its welcome, format, variant and summary
// pages (the location and size page is in options-page.cpp).
#include "UINewHDWizardPages.h"

#include "disk-file-choice.h"

#include <wizards/UIExclusivenessManager.h>
#include <wizards/UINewHDWizard.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <globals/UIIconPool.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>
#include <widgets/QIToolButton.h>
#include <widgets/QuilMediaComboBox.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

QString newHdTr(const char *pszText, const char *pszComment = nullptr)
{
    return UINewHDWizardPage::wizardTr(pszText, pszComment);
}

/** The capabilities of the wizard field "mediumFormat"; every creation capability without one. */
ULONG newHdFormatCapabilities(const QVariant &formatField)
{
    const CMediumFormat format = formatField.value<CMediumFormat>();
    if (!format.hasInterface())
        return KMediumFormatCapabilities_CreateDynamic | KMediumFormatCapabilities_CreateFixed |
               KMediumFormatCapabilities_CreateSplit2G;
    return format.GetCapabilities();
}

} // namespace

/* The wizard. */

UINewHDWizard::UINewHDWizard(QWidget *pParent, const QString &strDefaultName, const QString &strDefaultPath,
                             qulonglong uDefaultSize, const CMedium &sourceHardDisk)
    : QIWizard(pParent)
    , m_mode(sourceHardDisk.hasInterface() ? UINewHDWizardMode_Copy : UINewHDWizardMode_Create)
{
    static const bool s_fRegistered = [] {
        qRegisterMetaType<CMedium>("CMedium");
        qRegisterMetaType<CMediumFormat>("CMediumFormat");
        return true;
    }();
    Q_UNUSED(s_fRegistered);

    if (m_mode == UINewHDWizardMode_Copy)
        addPage(new UINewHDWizardPageWelcome(sourceHardDisk));
    addPage(new UINewHDWizardPageFormat);
    addPage(new UINewHDWizardPageVariant);
    addPage(new UINewHDWizardPageOptions(strDefaultName, strDefaultPath, uDefaultSize));
    addPage(new UINewHDWizardPageSummary);

    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_new_harddisk.png");
}

CMedium UINewHDWizard::hardDisk() const
{
    return field("hardDisk").value<CMedium>();
}

QString UINewHDWizard::fullFormatName(const QString &strBaseFormatName)
{
    if (strBaseFormatName == "QDI")
        return newHdTr("&QDI (Quillstone Disk Image)");
    if (strBaseFormatName == "VMDK")
        return newHdTr("V&MDK (Virtual Machine Disk)");
    if (strBaseFormatName == "VHD")
        return newHdTr("V&HD (Virtual Hard Disk)");
    return strBaseFormatName;
}

void UINewHDWizard::retranslateUi()
{
    if (m_mode == UINewHDWizardMode_Create)
    {
        setWindowTitle(newHdTr("Create New Virtual Disk"));
        setButtonText(QWizard::FinishButton, newHdTr("Create"));
    }
    else
    {
        setWindowTitle(newHdTr("Copy Virtual Disk"));
        setButtonText(QWizard::FinishButton, newHdTr("Copy"));
    }
}

/* The page base. */

QString UINewHDWizardPage::wizardTr(const char *pszText, const char *pszComment)
{
    return QCoreApplication::translate("UINewHDWizard", pszText, pszComment);
}

UINewHDWizard *UINewHDWizardPage::hdWizard() const
{
    return qobject_cast<UINewHDWizard *>(wizard());
}

bool UINewHDWizardPage::isCopyMode() const
{
    return hdWizard() && hdWizard()->mode() == UINewHDWizardMode_Copy;
}

QVBoxLayout *UINewHDWizardPage::makeMainLayout()
{
    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setObjectName("m_pMainLayout");
    QMargins margins = m_pMainLayout->contentsMargins();
    margins.setBottom(0);
    m_pMainLayout->setContentsMargins(margins);
    return m_pMainLayout;
}

void UINewHDWizardPage::finishLayout()
{
    m_pMainLayout->addStretch();
}

QILabel *UINewHDWizardPage::makeLabel(const char *pszName)
{
    auto *pLabel = new QILabel(this);
    pLabel->setObjectName(pszName);
    pLabel->setWordWrap(true);
    m_pMainLayout->addWidget(pLabel);
    return pLabel;
}

/* Welcome (copy mode). */

UINewHDWizardPageWelcome::UINewHDWizardPageWelcome(const CMedium &sourceHardDisk)
    : m_sourceHardDisk(sourceHardDisk)
{
    makeMainLayout();
    m_pLabel = makeLabel("m_pLabel");
    m_pSourceDiskContainer = new QGroupBox(this);
    m_pSourceDiskContainer->setObjectName("m_pSourceDiskContainer");
    auto *pRow = new QHBoxLayout(m_pSourceDiskContainer);
    pRow->setObjectName("m_pSourceDiskLayout");
    m_pSourceDiskSelector = new QuilMediaComboBox(m_pSourceDiskContainer);
    m_pSourceDiskSelector->setObjectName("m_pSourceDiskSelector");
    m_pSourceDiskSelector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pOpenSourceDiskButton = new QIToolButton(m_pSourceDiskContainer);
    m_pOpenSourceDiskButton->setObjectName("m_pOpenSourceDiskButton");
    m_pOpenSourceDiskButton->setAutoRaise(true);
    pRow->addWidget(m_pSourceDiskSelector);
    pRow->addWidget(m_pOpenSourceDiskButton);
    m_pMainLayout->addWidget(m_pSourceDiskContainer);
    finishLayout();

    registerField("sourceHardDisk", this, "sourceHardDisk");
    m_pSourceDiskSelector->setType(QuilDefs::MediumType_HardDisk);
    m_pSourceDiskSelector->repopulate();
    m_pOpenSourceDiskButton->setIcon(UIIconPool::iconSet(":/select_file_16px.png", ":/select_file_dis_16px.png"));
    connect(m_pSourceDiskSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &UINewHDWizardPageWelcome::sltHandleSourceDiskChange);
    connect(m_pOpenSourceDiskButton, &QAbstractButton::clicked, this,
            &UINewHDWizardPageWelcome::sltHandleOpenSourceDiskClick);
}

void UINewHDWizardPageWelcome::retranslateUi()
{
    m_pSourceDiskContainer->setTitle(QCoreApplication::translate("UINewHDWizardPageWelcome", "Virtual disk to copy"));
    m_pOpenSourceDiskButton->setToolTip(
        QCoreApplication::translate("UINewHDWizardPageWelcome", "Choose a virtual hard disk file..."));
    setTitle(newHdTr("Welcome to the virtual disk copying wizard"));
    QString strText = newHdTr("<p>This wizard will help you to copy a virtual disk.</p>");
    strText += QString("<p>%1</p>").arg(standardHelpText());
    strText += newHdTr("Please select the virtual disk which you would like to copy if it is not already selected. "
                       "You can either choose one from the list or use the folder icon beside the list to select a "
                       "virtual disk file.");
    m_pLabel->setText(strText);
}

void UINewHDWizardPageWelcome::initializePage()
{
    m_pSourceDiskSelector->setCurrentItem(m_sourceHardDisk.GetId());
    retranslateUi();
}

bool UINewHDWizardPageWelcome::isComplete() const
{
    return m_sourceHardDisk.hasInterface();
}

void UINewHDWizardPageWelcome::sltHandleSourceDiskChange()
{
    m_sourceHardDisk = QuilGlobal::instance().findMedium(m_pSourceDiskSelector->id()).medium();
    emit completeChanged();
}

void UINewHDWizardPageWelcome::sltHandleOpenSourceDiskClick()
{
    if (!chooseHardDiskFile(this, m_pSourceDiskSelector))
        return;
    sltHandleSourceDiskChange();
    m_pSourceDiskSelector->setFocus();
}

/* Format. */

UINewHDWizardPageFormat::UINewHDWizardPageFormat()
{
    makeMainLayout();
    m_pLabel = makeLabel("m_pLabel");
    m_pFormatContainer = new QGroupBox(this);
    m_pFormatContainer->setObjectName("m_pFormatContainer");
    m_pFormatsLayout = new QVBoxLayout(m_pFormatContainer);
    m_pFormatsLayout->setObjectName("m_pFormatsLayout");
    m_pMainLayout->addWidget(m_pFormatContainer);
    finishLayout();

    registerField("mediumFormat", this, "mediumFormat");
    m_pExclusivenessManager = new UIExclusivenessManager(this);
    connect(m_pExclusivenessManager, &UIExclusivenessManager::sigNotifyAboutStateChange, this,
            [this](const QVariant &exclusiveData, const QList<QVariant> &) { sltUpdateFormat(exclusiveData); });

    const QVector<CMediumFormat> formats =
        QuilGlobal::instance().quillstone().GetSystemProperties().GetMediumFormats();
    /* The native format first, then the others in the API's order. */
    for (const CMediumFormat &format : formats)
        if (format.GetName().toLower() == "qdi")
            addFormatButton(m_pFormatContainer, m_pFormatsLayout, format);
    for (const CMediumFormat &format : formats)
        if (format.GetName().toLower() != "qdi")
            addFormatButton(m_pFormatContainer, m_pFormatsLayout, format);
}

void UINewHDWizardPageFormat::addFormatButton(QWidget *pParent, QVBoxLayout *pLayout, const CMediumFormat &format)
{
    const ULONG fCaps = format.GetCapabilities();
    if (!(fCaps & (KMediumFormatCapabilities_CreateFixed | KMediumFormatCapabilities_CreateDynamic)))
        return;
    QVector<QString> extensions;
    QVector<KDeviceType> types;
    format.DescribeFileExtensions(extensions, types);
    if (!types.contains(KDeviceType_HardDisk))
        return;
    auto *pButton = new QRadioButton(pParent);
    pLayout->addWidget(pButton);
    m_pExclusivenessManager->addButton(pButton, QVariant::fromValue(format));
    if (format.GetName().toLower() == "qdi")
        m_pDefaultButton = pButton;
}

void UINewHDWizardPageFormat::retranslateUi()
{
    m_pFormatContainer->setTitle(QCoreApplication::translate("UINewHDWizardPageFormat", "File type"));
    const QString strChoose =
        newHdTr("Please choose the type of file that you would like to use for the new virtual disk. If you do not "
                "need to use it with other virtualization software you can leave this setting unchanged.");
    if (isCopyMode())
    {
        setTitle(newHdTr("Virtual disk file type"));
        m_pLabel->setText(strChoose);
    }
    else
    {
        setTitle(newHdTr("Welcome to the virtual disk creation wizard"));
        QString strText = newHdTr("<p>This wizard will help you to create a new virtual disk for your virtual "
                                  "machine.</p>");
        strText += QString("<p>%1</p>").arg(standardHelpText());
        strText += newHdTr("<p>Please choose the type of file that you would like to use for the new virtual disk. "
                           "If you do not need to use it with other virtualization software you can leave this "
                           "setting unchanged.</p>");
        m_pLabel->setText(strText);
    }
    for (QRadioButton *pButton : m_pFormatContainer->findChildren<QRadioButton *>())
        pButton->setText(UINewHDWizard::fullFormatName(
            m_pExclusivenessManager->buttonData(pButton).value<CMediumFormat>().GetName()));
}

void UINewHDWizardPageFormat::initializePage()
{
    retranslateUi();
    /* Without the native format the first listed one is the default. */
    QRadioButton *pDefault = m_pDefaultButton;
    if (!pDefault)
    {
        const QList<QRadioButton *> buttons = m_pFormatContainer->findChildren<QRadioButton *>();
        pDefault = buttons.isEmpty() ? nullptr : buttons.first();
    }
    if (pDefault)
    {
        pDefault->click();
        pDefault->setFocus();
    }
}

void UINewHDWizardPageFormat::cleanupPage()
{
    m_pExclusivenessManager->reset();
    UINewHDWizardPage::cleanupPage();
}

bool UINewHDWizardPageFormat::isComplete() const
{
    return m_mediumFormat.hasInterface();
}

void UINewHDWizardPageFormat::sltUpdateFormat(const QVariant &formatData)
{
    const CMediumFormat format = formatData.isValid() ? formatData.value<CMediumFormat>() : CMediumFormat();
    if (format == m_mediumFormat)
        return;
    m_mediumFormat = format;
    emit completeChanged();
}

/* Variant. */

UINewHDWizardPageVariant::UINewHDWizardPageVariant()
{
    makeMainLayout();
    m_pLabel = makeLabel("m_pLabel");
    m_pVariantContainer = new QGroupBox(this);
    m_pVariantContainer->setObjectName("m_pVariantContainer");
    m_pVariantsLayout = new QVBoxLayout(m_pVariantContainer);
    m_pVariantsLayout->setObjectName("m_pVariantsLayout");
    m_pMainLayout->addWidget(m_pVariantContainer);
    finishLayout();

    registerField("mediumVariant", this, "mediumVariant");
    m_pExclusivenessManager = new UIExclusivenessManager(this);
    connect(m_pExclusivenessManager, &UIExclusivenessManager::sigNotifyAboutStateChange, this,
            &UINewHDWizardPageVariant::sltUpdateVariant);
    m_pDynamicalButton = new QRadioButton(m_pVariantContainer);
    m_pFixedButton = new QRadioButton(m_pVariantContainer);
    m_pSplitBox = new QCheckBox(m_pVariantContainer);
    m_pVariantsLayout->addWidget(m_pDynamicalButton);
    m_pVariantsLayout->addWidget(m_pFixedButton);
    m_pVariantsLayout->addWidget(m_pSplitBox);
    m_pExclusivenessManager->addButton(m_pDynamicalButton, qulonglong(KMediumVariant_Standard));
    m_pExclusivenessManager->addButton(m_pFixedButton, qulonglong(KMediumVariant_Fixed));
    m_pExclusivenessManager->addButton(m_pSplitBox, qulonglong(KMediumVariant_VmdkSplit2G));
}

void UINewHDWizardPageVariant::retranslateUi()
{
    m_pVariantContainer->setTitle(QCoreApplication::translate("UINewHDWizardPageVariant", "Storage details"));
    setTitle(newHdTr("Virtual disk storage details"));
    const ULONG fCaps = newHdFormatCapabilities(field("mediumFormat"));
    /* A choice only where the format offers both. */
    const bool fDynamic = fCaps & KMediumFormatCapabilities_CreateDynamic;
    const bool fFixed = fCaps & KMediumFormatCapabilities_CreateFixed;
    QString strText = fDynamic && fFixed
                          ? newHdTr("Please choose whether the new virtual disk file should be allocated as it is used "
                                    "or if it should be created fully allocated.")
                          : fDynamic ? newHdTr("The new virtual disk file will be allocated as it is used.")
                          : fFixed   ? newHdTr("The new virtual disk file will be created fully allocated.")
                                     : QString();
    if (fCaps & KMediumFormatCapabilities_CreateDynamic)
        strText += newHdTr("<p>A <b>dynamically allocated</b> virtual disk file will only use space on your "
                           "physical hard disk as it fills up, although it will not shrink again automatically "
                           "when space on it is freed.</p>");
    if (fCaps & KMediumFormatCapabilities_CreateFixed)
        strText += newHdTr("<p>A <b>fixed size</b> virtual disk file may take longer to create on some systems but "
                           "is often faster to use.</p>");
    if (fCaps & KMediumFormatCapabilities_CreateSplit2G)
        strText += newHdTr("<p>You can also choose to <b>split</b> the virtual disk into several files of up to two "
                           "gigabytes each. This is mainly useful if you wish to store the virtual machine on "
                           "removable USB devices or old systems, some of which cannot handle very large files.");
    m_pLabel->setText(strText);
    m_pDynamicalButton->setText(newHdTr("&Dynamically allocated"));
    m_pFixedButton->setText(newHdTr("&Fixed size"));
    m_pSplitBox->setText(newHdTr("&Split into files of less than 2GB"));
}

void UINewHDWizardPageVariant::initializePage()
{
    retranslateUi();
    const ULONG fCaps = newHdFormatCapabilities(field("mediumFormat"));
    m_pDynamicalButton->setHidden(!(fCaps & KMediumFormatCapabilities_CreateDynamic));
    m_pFixedButton->setHidden(!(fCaps & KMediumFormatCapabilities_CreateFixed));
    m_pSplitBox->setHidden(!(fCaps & KMediumFormatCapabilities_CreateSplit2G));
    if (!m_pDynamicalButton->isHidden())
    {
        m_pDynamicalButton->click();
        m_pDynamicalButton->setFocus();
    }
}

void UINewHDWizardPageVariant::cleanupPage()
{
    m_pExclusivenessManager->reset();
    UINewHDWizardPage::cleanupPage();
}

bool UINewHDWizardPageVariant::isComplete() const
{
    return m_uMediumVariant != s_uNoVariant;
}

void UINewHDWizardPageVariant::sltUpdateVariant(const QVariant &exclusiveData, const QList<QVariant> &optionsData)
{
    qulonglong uVariant = exclusiveData.isNull() ? s_uNoVariant : exclusiveData.toULongLong();
    for (const QVariant &option : optionsData)
        uVariant |= option.toULongLong();
    if (uVariant == m_uMediumVariant)
        return;
    m_uMediumVariant = uVariant;
    emit completeChanged();
}

/* Summary. */

UINewHDWizardPageSummary::UINewHDWizardPageSummary()
{
    makeMainLayout();
    m_pLabel1 = makeLabel("m_pLabel1");
    m_pSummaryText = new QTextEdit(this);
    m_pSummaryText->setObjectName("m_pSummaryText");
    m_pSummaryText->setReadOnly(true);
    m_pSummaryText->setFrameShape(QFrame::NoFrame);
    m_pSummaryText->setMinimumWidth(300);
    m_pSummaryText->setSizePolicy(QSizePolicy::Expanding, m_pSummaryText->sizePolicy().verticalPolicy());
    m_pMainLayout->addWidget(m_pSummaryText);
    m_pLabel2 = makeLabel("m_pLabel2");
    finishLayout();

    registerField("hardDisk", this, "hardDisk");
    m_pSummaryText->viewport()->setAutoFillBackground(false);
}

void UINewHDWizardPageSummary::retranslateUi()
{
    setTitle(newHdTr("Summary"));
    m_pLabel1->setText(isCopyMode()
                           ? newHdTr("You are going to create a copied virtual disk with the following parameters:")
                           : newHdTr("You are going to create a new virtual disk with the following parameters:"));
    const QString strFinish =
        wizard() ? QuilGlobal::replaceHtmlEntities(QuilGlobal::removeAccelMark(wizard()->buttonText(QWizard::FinishButton)))
                 : QString();
    m_pLabel2->setText(newHdTr("If the above settings are correct, press the <b>%1</b> button. Once you press it the "
                               "new virtual disk file will be created.")
                           .arg(strFinish));

    const CMediumFormat format = field("mediumFormat").value<CMediumFormat>();
    const QString strFormat =
        format.hasInterface() ? QuilGlobal::removeAccelMark(UINewHDWizard::fullFormatName(format.GetName())) : QString();
    const qulonglong uVariant = field("mediumVariant").toULongLong();
    const qulonglong uSize = field("mediumSize").toULongLong();
    const QString strRows =
        QString("<tr><td><nobr>%1: </nobr></td><td><nobr>%2</nobr></td></tr>"
                "<tr><td><nobr>%3: </nobr></td><td><nobr>%4</nobr></td></tr>"
                "<tr><td><nobr>%5: </nobr></td><td><nobr>%6</nobr></td></tr>"
                "<tr><td><nobr>%7: </nobr></td><td><nobr>%8 (%9)</nobr></td></tr>")
            .arg(newHdTr("File type", "summary"), strFormat, newHdTr("Details", "summary"),
                 QuilGlobal::toString(KMediumVariant(uVariant)), newHdTr("Location", "summary"),
                 field("mediumPath").toString(), newHdTr("Size", "summary"), QuilGlobal::formatSize(uSize, 2),
                 newHdTr("%1 B").arg(uSize));
    QIWizardPage::fitFieldToLines(m_pSummaryText, 4);
    m_pSummaryText->setText("<table cellspacing=0 cellpadding=0>" + strRows + "</table>");
}

void UINewHDWizardPageSummary::initializePage()
{
    retranslateUi();
    m_pSummaryText->setFocus();
}

bool UINewHDWizardPageSummary::validatePage()
{
    startProcessing();
    const bool fResult = createHardDisk();
    endProcessing();
    return fResult;
}

bool UINewHDWizardPageSummary::createHardDisk()
{
    const CMediumFormat format = field("mediumFormat").value<CMediumFormat>();
    const qulonglong uVariant = field("mediumVariant").toULongLong();
    const QString strPath = field("mediumPath").toString();
    const qulonglong uSize = field("mediumSize").toULongLong();
    if (strPath.isNull() || uSize == 0)
        return false;

    QuilProblemReporter &reporter = msgCenter();
    const CQuillstone root = QuilGlobal::instance().quillstone();
    CMedium hardDisk = root.CreateHardDisk(format.GetName(), strPath);
    if (!root.succeeded())
    {
        reporter.cannotCreateHardDiskStorage(this, root, strPath, CMedium(), CProgress());
        return false;
    }

    const bool fCopy = isCopyMode();
    const CMedium source = fCopy ? field("sourceHardDisk").value<CMedium>() : CMedium();
    CProgress progress = fCopy ? source.CloneTo(hardDisk, ULONG(uVariant), CMedium())
                               : hardDisk.CreateBaseStorage(LONG64(uSize), ULONG(uVariant));
    const CMedium &starter = fCopy ? source : hardDisk;
    if (!starter.succeeded())
    {
        reporter.cannotCreateHardDiskStorage(this, root, strPath, starter, CProgress());
        return false;
    }

    reporter.showModalProgressDialog(progress, windowTitle(), ":/progress_media_create_90px.png", this, true, 2000);
    if (progress.GetCanceled())
        return false;
    const LONG lResult = progress.GetResultCode();
    if (!progress.succeeded() || lResult != 0)
    {
        /* The wrappers given must hold objects: a null one would count as the first failure. */
        reporter.cannotCreateHardDiskStorage(this, root, strPath, starter, progress);
        return false;
    }

    /* A copy is a disk of the user's like a new one: the server keeps it, and the list shows it. */
    m_hardDisk = hardDisk;
    QuilGlobal::instance().addMedium(QuilMedium(hardDisk, QuilDefs::MediumType_HardDisk, KMediumState_Created));
    return true;
}
