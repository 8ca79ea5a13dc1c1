// The appliance import wizard: the wizard, the file page and the settings page, whose Import
// asks for the licences and imports.
#include "UIImportApplianceWzdPages.h"
#include "page-layout.h"

#include <wizards/UIImportApplianceWzd.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>
#include <widgets/QuilEmptyFileSelector.h>

#include <QFileInfo>

/* The wizard. */

UIImportApplianceWzd::UIImportApplianceWzd(const QString &strFile, QWidget *pParent)
    : QIWizard(pParent)
{
    qRegisterMetaType<ImportAppliancePointer>("ImportAppliancePointer");
    if (strFile.isEmpty())
        addPage(new UIImportApplianceWzdPage1);
    m_iSettingsPageId = addPage(new UIImportApplianceWzdPage2);
    const ImportAppliancePointer pWidget = field("applianceWidget").value<ImportAppliancePointer>();
    if (!strFile.isEmpty() && !pWidget->setFile(strFile))
        return;

    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_ovf_import.png");

    connect(this, &QWizard::customButtonClicked, pWidget, &QuilApplianceEditorWgt::restoreDefaults);
    connect(this, &QWizard::currentIdChanged, this, &UIImportApplianceWzd::sltCurrentIdChanged);
    /* Sizing the wizard may have made a page current already. */
    sltCurrentIdChanged(currentId());
}

bool UIImportApplianceWzd::isValid() const
{
    const ImportAppliancePointer pWidget = field("applianceWidget").value<ImportAppliancePointer>();
    return pWidget && pWidget->isValid();
}

void UIImportApplianceWzd::run(QWidget *pParent, const QString &strFile)
{
    UIImportApplianceWzd wizard(strFile, pParent);
    if (strFile.isEmpty() || wizard.isValid())
        wizard.exec();
}

void UIImportApplianceWzd::retranslateUi()
{
    setWindowTitle(tr("Appliance Import Wizard"));
    setButtonText(QWizard::CustomButton1, tr("Restore Defaults"));
    setButtonText(QWizard::FinishButton, tr("Import"));
}

void UIImportApplianceWzd::sltCurrentIdChanged(int iId)
{
    setOption(QWizard::HaveCustomButton1, iId == m_iSettingsPageId);
}

/* Page 1: the file. */

UIImportApplianceWzdPage1::UIImportApplianceWzdPage1()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage1Text1 = wizardLabel(this, "m_pPage1Text1");
    pLayout->addWidget(m_pPage1Text1);
    m_pFileSelector = new QuilEmptyFileSelector(this);
    m_pFileSelector->setObjectName("m_pFileSelector");
    pLayout->addWidget(m_pFileSelector);
    pLayout->addStretch();

    m_pFileSelector->setMode(QuilPathChooser::OpenFile);
    m_pFileSelector->setHomeDir(QuilGlobal::documentsPath());
    connect(m_pFileSelector, &QuilEmptyFileSelector::pathChanged, this, [this] {
        m_fModified = true;
        emit completeChanged();
    });
}

void UIImportApplianceWzdPage1::retranslateUi()
{
    setTitle(tr("Welcome to the Appliance Import Wizard!"));
    m_pPage1Text1->setText(
        tr("<p>This wizard will guide you through importing an appliance.</p><p>%1</p><p>Quillstone currently supports "
           "importing appliances saved in the Open Virtualization Format (OVF). To continue, select the file to import "
           "below:</p>")
            .arg(standardHelpText()));
    m_pFileSelector->setFileDialogTitle(tr("Select an appliance to import"));
    m_pFileSelector->setFileFilters(tr("Open Virtualization Format (%1)").arg("*.ova *.ovf"));
}

bool UIImportApplianceWzdPage1::isComplete() const
{
    const QString strPath = m_pFileSelector->path();
    return QuilGlobal::hasAllowedExtension(strPath.toLower(), gApplianceFileExtensions()) && QFileInfo::exists(strPath);
}

bool UIImportApplianceWzdPage1::validatePage()
{
    const ImportAppliancePointer pWidget = field("applianceWidget").value<ImportAppliancePointer>();
    if (m_fModified)
    {
        if (!pWidget->setFile(m_pFileSelector->path()))
            return false;
        m_fModified = false;
    }
    return pWidget->isValid();
}

/* Page 2: the settings, and the import. */

UIImportApplianceWzdPage2::UIImportApplianceWzdPage2()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage2Text1 = wizardLabel(this, "m_pPage2Text1");
    pLayout->addWidget(m_pPage2Text1);
    m_pSettingsCnt = new QuilImportApplianceWgt(this);
    m_pSettingsCnt->setObjectName("m_pSettingsCnt");
    m_pSettingsCnt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pLayout->addWidget(m_pSettingsCnt);

    registerField("applianceWidget", this, "applianceWidget");
}

void UIImportApplianceWzdPage2::retranslateUi()
{
    setTitle(tr("Appliance Import Settings"));
    m_pPage2Text1->setText(
        tr("These are the virtual machines contained in the appliance and the suggested settings of the imported "
           "Quillstone machines. You can change many of the properties shown by double-clicking on the items and "
           "disable others using the check boxes below."));
}

bool UIImportApplianceWzdPage2::validatePage()
{
    startProcessing();
    const bool fResult = importAppliance();
    endProcessing();
    return fResult;
}

bool UIImportApplianceWzdPage2::importAppliance()
{
    const ImportAppliancePointer pWidget = field("applianceWidget").value<ImportAppliancePointer>();
    pWidget->prepareImport();
    const QList<QPair<QString, QString>> licenses = pWidget->licenseAgreements();
    if (!licenses.isEmpty())
    {
        UIImportLicenseViewer viewer(this);
        for (const QPair<QString, QString> &license : licenses)
        {
            viewer.setContents(license.first, license.second);
            if (viewer.exec(true) != QDialog::Accepted)
                return false;
        }
    }
    return pWidget->importAppliance();
}
