// The new machine wizard: the wizard itself, its welcome, name and OS type, and memory pages
// (the boot disk page is in disk-page.cpp, the summary that makes the machine in
// summary-page.cpp).
//
// Linux notes:
// - The machine folder: only the folders that the page's own mkpath made are removed again,
//   deepest first and each only while empty, so an empty default machine folder that existed
//   before survives a second pass of the page.
#include "UINewVMWzdPages.h"
#include "page-layout.h"

#include <wizards/UINewVMWzd.h>

#include <globals/QuilGlobal.h>
#include <globals/static-data.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>
#include <widgets/QILineEdit.h>
#include <widgets/QuilGuestRAMSlider.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

/* The wizard. */

UINewVMWzd::UINewVMWzd(QWidget *pParent)
    : QIWizard(pParent)
{
    static const bool s_fRegistered = [] {
        qRegisterMetaType<CMedium>("CMedium");
        qRegisterMetaType<CGuestOSType>("CGuestOSType");
        qRegisterMetaType<CMachine>("CMachine");
        return true;
    }();
    Q_UNUSED(s_fRegistered);

    addPage(new UINewVMWzdPage1);
    addPage(new UINewVMWzdPage2);
    addPage(new UINewVMWzdPage3);
    addPage(new UINewVMWzdPage4);
    addPage(new UINewVMWzdPage5);

    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_new_welcome.png");
}

CMachine UINewVMWzd::run(QWidget *pParent)
{
    UINewVMWzd wizard(pParent);
    if (wizard.exec() != QDialog::Accepted)
        return CMachine();
    return wizard.field("machine").value<CMachine>();
}

void UINewVMWzd::retranslateUi()
{
    setWindowTitle(tr("Create New Virtual Machine"));
    setButtonText(QWizard::FinishButton, tr("Create"));
}

/* Page 1: welcome. */

UINewVMWzdPage1::UINewVMWzdPage1()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage1Text1 = wizardLabel(this, "m_pPage1Text1");
    pLayout->addWidget(m_pPage1Text1);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void UINewVMWzdPage1::retranslateUi()
{
    setTitle(tr("Welcome to the New Virtual Machine Wizard!"));
    m_pPage1Text1->setText(tr("<p>This wizard will guide you through the steps that are necessary to create "
                              "a new virtual machine for Quillstone.</p><p>%1</p>")
                               .arg(standardHelpText()));
}

void UINewVMWzdPage1::initializePage()
{
    retranslateUi();
}

/* Page 2: name and OS type. */

UINewVMWzdPage2::UINewVMWzdPage2()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage2Text1 = wizardLabel(this, "m_pPage2Text1");
    pLayout->addWidget(m_pPage2Text1);

    m_pNameEditorCnt = new QGroupBox(this);
    m_pNameEditorCnt->setObjectName("m_pNameEditorCnt");
    auto *pNameLayout = new QVBoxLayout(m_pNameEditorCnt);
    pNameLayout->setObjectName("m_pLayout2");
    m_pNameEditor = new QLineEdit(m_pNameEditorCnt);
    m_pNameEditor->setObjectName("m_pNameEditor");
    pNameLayout->addWidget(m_pNameEditor);
    pLayout->addWidget(m_pNameEditorCnt);

    m_pTypeSelectorCnt = new QGroupBox(this);
    m_pTypeSelectorCnt->setObjectName("m_pTypeSelectorCnt");
    auto *pTypeLayout = new QVBoxLayout(m_pTypeSelectorCnt);
    pTypeLayout->setObjectName("m_pLayout3");
    m_pTypeSelector = new QuilOSTypeSelectorWidget(m_pTypeSelectorCnt);
    m_pTypeSelector->setObjectName("m_pTypeSelector");
    m_pTypeSelector->activateLayout();
    pTypeLayout->addWidget(m_pTypeSelector);
    pLayout->addWidget(m_pTypeSelectorCnt);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(m_pNameEditor, &QLineEdit::textChanged, this, &UINewVMWzdPage2::sltNameChanged);
    connect(m_pTypeSelector, &QuilOSTypeSelectorWidget::osTypeChanged, this, &UINewVMWzdPage2::sltOsTypeChanged);

    registerField("name*", m_pNameEditor);
    /* Not mandatory: the wizard counts such a field as filled only once its value changed, and the
       type shown at first is as good a choice as any other. */
    registerField("type", m_pTypeSelector, "type", SIGNAL(osTypeChanged()));
    registerField("machineFolder", this, "machineFolder");
}

void UINewVMWzdPage2::sltNameChanged(const QString &strNewText)
{
    const QString strTypeId = guessOSTypeId(strNewText);
    if (strTypeId.isNull())
        return;
    /* Blocked: a guess is not a choice of the user's, which would end the guessing. */
    const bool fBlocked = m_pTypeSelector->blockSignals(true);
    m_pTypeSelector->setType(QuilGlobal::instance().vmGuestOSType(strTypeId));
    m_pTypeSelector->blockSignals(fBlocked);
}

void UINewVMWzdPage2::sltOsTypeChanged()
{
    disconnect(m_pNameEditor, &QLineEdit::textChanged, this, &UINewVMWzdPage2::sltNameChanged);
}

void UINewVMWzdPage2::retranslateUi()
{
    setTitle(tr("VM Name and OS Type"));
    m_pPage2Text1->setText(
        tr("<p>Enter a name for the new virtual machine and select the type of the guest operating system "
           "you plan to install onto the virtual machine.</p><p>The name of the virtual machine usually "
           "indicates its software and hardware configuration. It will be used by all Quillstone "
           "components to identify your virtual machine.</p>"));
    m_pNameEditorCnt->setTitle(tr("N&ame"));
    m_pTypeSelectorCnt->setTitle(tr("OS &Type"));
}

void UINewVMWzdPage2::initializePage()
{
    retranslateUi();
    m_pNameEditor->setFocus();
}

void UINewVMWzdPage2::cleanupPage()
{
    cleanupMachineFolder();
}

bool UINewVMWzdPage2::isComplete() const
{
    return QIWizardPage::isComplete() && !m_pNameEditor->text().trimmed().isEmpty();
}

bool UINewVMWzdPage2::validatePage()
{
    /* The blanks around a name are no part of it: the folder, the disk and the machine get
       the name without them, as the server would give it. */
    const QString strName = m_pNameEditor->text();
    if (strName.trimmed() != strName)
        m_pNameEditor->setText(strName.trimmed());
    if (!cleanupMachineFolder())
    {
        msgCenter().cannotCreateMachineFolder(this, m_strMachineFolder);
        return false;
    }
    return createMachineFolder();
}

bool UINewVMWzdPage2::cleanupMachineFolder()
{
    if (m_strMachineFolder.isEmpty())
        return true;
    /* Only what mkpath made, deepest first, and only while empty: a folder that was there
       before (the default machine folder, say) is never touched. */
    while (!m_createdFolders.isEmpty())
    {
        const QString strFolder = m_createdFolders.first();
        if (QFileInfo::exists(strFolder) && !QDir().rmdir(strFolder))
            return false;
        m_createdFolders.removeFirst();
    }
    m_strMachineFolder.clear();
    return true;
}

bool UINewVMWzdPage2::createMachineFolder()
{
    const CQuillstone root = QuilGlobal::instance().quillstone();
    const QString strDefaultFolder = root.GetSystemProperties().GetDefaultMachineFolder();
    /* The server's check of the name (blanks, control characters, a length its files do not
       allow) comes before any folder is made, with the server's reason. */
    const QString strFile = root.ComposeMachineFilename(field("name").toString(), strDefaultFolder);
    if (!root.succeeded())
    {
        msgCenter().cannotCreateMachine(root, this);
        return false;
    }
    const QString strFolder = QFileInfo(strFile).absolutePath();

    /* The missing folders, deepest first, as mkpath is going to make them. */
    QStringList missing;
    for (QDir dir(strFolder); !dir.exists();)
    {
        missing << dir.absolutePath();
        if (!dir.cdUp())
            break;
    }
    if (strFile.isEmpty() || !QDir().mkpath(strFolder))
    {
        msgCenter().cannotCreateMachineFolder(this, strFolder);
        return false;
    }
    m_strMachineFolder = strFolder;
    m_createdFolders = missing;
    return true;
}

/* Page 3: memory. */

UINewVMWzdPage3::UINewVMWzdPage3()
{
    QVBoxLayout *pLayout = wizardMainLayout(this);
    m_pPage3Text1 = wizardLabel(this, "m_pPage3Text1");
    pLayout->addWidget(m_pPage3Text1);
    m_pPage3Text2 = wizardLabel(this, "m_pPage3Text2");
    pLayout->addWidget(m_pPage3Text2);

    m_pMemoryCnt = new QGroupBox(this);
    m_pMemoryCnt->setObjectName("m_pMemoryCnt");
    auto *pGrid = new QGridLayout(m_pMemoryCnt);
    pGrid->setObjectName("m_pLayout2");
    m_pRamSlider = new QuilGuestRAMSlider(Qt::Horizontal, m_pMemoryCnt);
    m_pRamSlider->setObjectName("m_pRamSlider");
    m_pRamSlider->setTickPosition(QSlider::TicksBelow);
    pGrid->addWidget(m_pRamSlider, 0, 0, 1, 3);
    m_pRamEditor = new QILineEdit(m_pMemoryCnt);
    m_pRamEditor->setObjectName("m_pRamEditor");
    m_pRamEditor->setAlignment(Qt::AlignRight);
    m_pRamEditor->setFixedWidthByText("88888");
    m_pRamEditor->setValidator(new QIntValidator(m_pRamSlider->minRAM(), m_pRamSlider->maxRAM(), this));
    pGrid->addWidget(m_pRamEditor, 0, 3);
    m_pRamUnits = new QLabel(m_pMemoryCnt);
    m_pRamUnits->setObjectName("m_pRamUnits");
    pGrid->addWidget(m_pRamUnits, 0, 4);
    m_pRamMin = new QLabel(m_pMemoryCnt);
    m_pRamMin->setObjectName("m_pRamMin");
    pGrid->addWidget(m_pRamMin, 1, 0);
    pGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    m_pRamMax = new QLabel(m_pMemoryCnt);
    m_pRamMax->setObjectName("m_pRamMax");
    pGrid->addWidget(m_pRamMax, 1, 2);
    pLayout->addWidget(m_pMemoryCnt);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    connect(m_pRamSlider, &QuilGuestRAMSlider::valueChanged, this, &UINewVMWzdPage3::ramSliderValueChanged);
    connect(m_pRamEditor, &QLineEdit::textChanged, this, &UINewVMWzdPage3::ramEditorTextChanged);
    m_pRamEditor->setText(QString::number(m_pRamSlider->value()));

    registerField("ram*", m_pRamSlider, "value", SIGNAL(valueChanged(int)));
}

void UINewVMWzdPage3::ramSliderValueChanged(int iValue)
{
    m_pRamEditor->setText(QString::number(iValue));
}

void UINewVMWzdPage3::ramEditorTextChanged(const QString &strText)
{
    m_pRamSlider->setValue(strText.toInt());
}

void UINewVMWzdPage3::retranslateUi()
{
    setTitle(tr("Memory"));
    m_pPage3Text1->setText(
        tr("<p>Select the amount of base memory (RAM) in megabytes to be allocated to the virtual machine.</p>"));
    m_pMemoryCnt->setTitle(tr("Base &Memory Size"));
    m_pRamUnits->setText(tr("MB"));
    const CGuestOSType type = field("type").value<CGuestOSType>();
    m_pPage3Text2->setText(tr("The recommended base memory size is <b>%1</b> MB.")
                               .arg(type.hasInterface() ? QString::number(type.GetRecommendedRAM()) : QString()));
    const QString strMB = QCoreApplication::translate("QuilGlobal", "MB", "size suffix MBytes=1024 KBytes");
    m_pRamMin->setText(QString("%1 %2").arg(m_pRamSlider->minRAM()).arg(strMB));
    m_pRamMax->setText(QString("%1 %2").arg(m_pRamSlider->maxRAM()).arg(strMB));
}

void UINewVMWzdPage3::initializePage()
{
    retranslateUi();
    /* The recommended memory of a type the page has not proposed yet: the memory a user set
       stays when they come back to the page for the same type. */
    const CGuestOSType type = field("type").value<CGuestOSType>();
    if (type.hasInterface() && type.GetId() != m_strProposedTypeId)
    {
        m_pRamEditor->setText(QString::number(type.GetRecommendedRAM()));
        m_strProposedTypeId = type.GetId();
    }
    /* The number is what a user types: the field has the keyboard once the page shows (the
       wizard gives it to the page's first field after this). */
    connect(wizard(), &QWizard::currentIdChanged, this, &UINewVMWzdPage3::focusRamEditor, Qt::UniqueConnection);
}

void UINewVMWzdPage3::focusRamEditor()
{
    if (wizard()->currentPage() != this)
        return;
    m_pRamEditor->setFocus();
    m_pRamEditor->selectAll();
}

void UINewVMWzdPage3::cleanupPage()
{
    /* Going back keeps the memory set here (the base would reset the field). */
}

bool UINewVMWzdPage3::isComplete() const
{
    const uint uRam = field("ram").toUInt();
    return uRam >= qMax(1u, m_pRamSlider->minRAM()) && uRam <= m_pRamSlider->maxRAM();
}
