// The clone machine wizard: the wizard with the cloning itself, the name page and the page of
// the states to copy.
#include "UICloneVMWizardPages.h"

#include <wizards/UICloneVMWizard.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QILabel.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The wizard collects a name, a MAC address choice and, for a machine with snapshots, the states
// to copy, and then clones the machine while a progress dialog is shown. Whichever page is last
// calls createClone() from validatePage(), and its result decides whether the wizard may close.
// The second page gets the choices of the first through wizard fields. Texts are set in
// retranslateUi(), not in the page constructors, because the help text depends on the buttons of
// the wizard.
QVBoxLayout *cloneVmMainLayout(QWidget *pPage)
{
    pPage->resize(600, 400);
    return new QVBoxLayout(pPage);
}

QILabel *cloneVmLabel(QWidget *pPage, const char *pszName)
{
    auto *pLabel = new QILabel(pPage);
    pLabel->setObjectName(pszName);
    pLabel->setWordWrap(true);
    return pLabel;
}

} // namespace

/* The wizard. */

UICloneVMWizard::UICloneVMWizard(QWidget *pParent, const CMachine &machine, bool fShowChildStates)
    : QIWizard(pParent)
    , m_machine(machine)
{
    addPage(new UICloneVMWizardPage1(machine.GetName()));
    // Without snapshots there are no states to choose from, so the name page stays the only one
    // and does the cloning itself.
    if (machine.GetSnapshotCount() > 0)
        addPage(new UICloneVMWizardPage2(fShowChildStates));

    // The order matters: the texts must be set before the wizard is sized to fit them, and the
    // watermark is stretched to the height that results.
    retranslateUi();
    retranslateAllPages();
    resizeToGoldenRatio();
    assignWatermark(":/vmw_clone.png");
}

void UICloneVMWizard::run(QWidget *pParent, const CMachine &machine)
{
    UICloneVMWizard wizard(pParent, machine, false);
    wizard.exec();
}

void UICloneVMWizard::retranslateUi()
{
    setWindowTitle(tr("Clone a virtual machine"));
    setButtonText(QWizard::FinishButton, tr("Clone"));
}

// Creates an empty machine, clones into it and registers it, in that order. Each failure is
// reported here, so a caller only has to keep the wizard open on false.
bool UICloneVMWizard::createClone(const QString &strName, KCloneMode enmCloneMode, bool fReinitMACs)
{
    QuilProblemReporter &reporter = msgCenter();
    const CQuillstone root = QuilGlobal::instance().quillstone();
    const QString strSettingsFile = root.ComposeMachineFilename(strName, QString());
    CMachine cloneMachine = root.CreateMachine(strSettingsFile, strName, QString(), QString(), FALSE);
    if (!root.succeeded())
    {
        reporter.cannotCreateMachine(root, this);
        return false;
    }

    QVector<KCloneOptions> options;
    // Keeping the addresses is the option that has to be requested; an empty list stands for new
    // ones.
    if (!fReinitMACs)
        options << KCloneOptions_KeepAllMACs;
    CProgress progress = m_machine.CloneTo(cloneMachine, enmCloneMode, options);
    if (!m_machine.succeeded())
    {
        reporter.cannotCloneMachine(m_machine, this);
        return false;
    }

    reporter.showModalProgressDialog(progress, windowTitle(), ":/progress_clone_90px.png", this, true, 2000);
    // Cancelling was the user's own choice, so it ends without an error message.
    if (progress.hasInterface() && progress.GetCanceled())
        return false;
    // A progress object without an interface has no result to ask for; -1 sends it into the
    // failure branch below.
    const LONG lResult = progress.hasInterface() ? progress.GetResultCode() : -1;
    if (!progress.succeeded() || lResult != 0)
    {
        reporter.cannotCloneMachine(m_machine, progress, this);
        return false;
    }

    // Comes last, so a machine whose cloning failed or was cancelled is never registered.
    root.RegisterMachine(cloneMachine);
    if (!root.succeeded())
    {
        reporter.cannotRegisterMachine(root, cloneMachine, this);
        return false;
    }
    return true;
}

// Gives null until the page has been added to a UICloneVMWizard, so it is of use only from then
// on.
UICloneVMWizard *UICloneVMWizardPage::cloneWizard() const
{
    return qobject_cast<UICloneVMWizard *>(wizard());
}

/* Page 1: the name and the MAC addresses. */

UICloneVMWizardPage1::UICloneVMWizardPage1(const QString &strOriginalName)
    : m_strOriginalName(strOriginalName)
{
    QVBoxLayout *pLayout = cloneVmMainLayout(this);
    m_pLabel = cloneVmLabel(this, "m_pLabel");
    pLayout->addWidget(m_pLabel);
    m_pLabel2 = cloneVmLabel(this, "m_pLabel2");
    pLayout->addWidget(m_pLabel2);
    m_pNameEditor = new QLineEdit(this);
    m_pNameEditor->setObjectName("m_pNameEditor");
    pLayout->addWidget(m_pNameEditor);
    mReinitMACsCheckBox = new QCheckBox(this);
    mReinitMACsCheckBox->setObjectName("mReinitMACsCheckBox");
    pLayout->addWidget(mReinitMACsCheckBox);
    // Takes up the spare height, so the controls stay together at the top.
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The first argument is the field name the second page asks for, the last one the Qt property
    // it reads; renaming either breaks the link only at run time.
    registerField("cloneName", this, "cloneName");
    registerField("reinitMACs", this, "reinitMACs");
    connect(m_pNameEditor, &QLineEdit::textChanged, this, &UICloneVMWizardPage1::sltNameEditorTextChanged);
}

QString UICloneVMWizardPage1::cloneName() const
{
    return m_pNameEditor->text();
}

void UICloneVMWizardPage1::setCloneName(const QString &strName)
{
    m_pNameEditor->setText(strName);
}

bool UICloneVMWizardPage1::isReinitMACsChecked() const
{
    return mReinitMACsCheckBox->isChecked();
}

void UICloneVMWizardPage1::sltNameEditorTextChanged(const QString &)
{
    // Makes the wizard ask isComplete() again; without it the button would keep its state while
    // the user types.
    emit completeChanged();
}

void UICloneVMWizardPage1::retranslateUi()
{
    setTitle(tr("Welcome to the virtual machine clone wizard"));
    // The help text quotes the wizard's buttons, so the page must belong to a wizard by now.
    m_pLabel->setText(tr("<p>This wizard will help you to create a clone of your virtual machine.</p>") +
                      QString("<p>%1</p>").arg(standardHelpText()));
    m_pLabel2->setText(tr("<p>Please choose a name for the new virtual machine:</p>"));
    mReinitMACsCheckBox->setText(tr("&Reinitialize the MAC address of all network cards"));
    mReinitMACsCheckBox->setToolTip(
        tr("When checked a new unique MAC address will assigned to all configured network cards."));
}

void UICloneVMWizardPage1::initializePage()
{
    retranslateUi();
    // For a machine called "Web" this suggests "Web Clone", which differs from the original, so
    // the page starts out complete.
    m_pNameEditor->setText(tr("%1 Clone").arg(m_strOriginalName));
}

bool UICloneVMWizardPage1::isComplete() const
{
    // Surrounding blanks do not count: a name of spaces is empty, and " Web " is still the name of
    // the original "Web".
    const QString strName = m_pNameEditor->text().trimmed();
    return !strName.isEmpty() && strName != m_strOriginalName;
}

bool UICloneVMWizardPage1::validatePage()
{
    // With a second page to follow, nothing is cloned yet and the wizard just moves on.
    if (!isFinalPage())
        return true;
    startProcessing();
    // There was no page to choose the states on, so the current state alone is cloned. A false
    // result keeps the wizard open for another try.
    const bool fResult = cloneWizard()->createClone(cloneName(), KCloneMode_MachineState, isReinitMACsChecked());
    endProcessing();
    return fResult;
}

/* Page 2: the states to copy. */

UICloneVMWizardPage2::UICloneVMWizardPage2(bool fShowChildStates)
    : m_fShowChildStates(fShowChildStates)
{
    QVBoxLayout *pLayout = cloneVmMainLayout(this);
    m_pLabel = cloneVmLabel(this, "m_pLabel");
    pLayout->addWidget(m_pLabel);
    m_pMachineRadio = new QRadioButton(this);
    m_pMachineRadio->setObjectName("m_pMachineRadio");
    // Radio buttons with the same parent exclude each other, so this is the default until another
    // one is chosen.
    m_pMachineRadio->setChecked(true);
    pLayout->addWidget(m_pMachineRadio);
    m_pMachineAndChildsRadio = new QRadioButton(this);
    m_pMachineAndChildsRadio->setObjectName("m_pMachineAndChildsRadio");
    // A hidden button cannot be clicked, so the user cannot reach this mode when it is not
    // offered.
    m_pMachineAndChildsRadio->setVisible(fShowChildStates);
    pLayout->addWidget(m_pMachineAndChildsRadio);
    m_pAllRadio = new QRadioButton(this);
    m_pAllRadio->setObjectName("m_pAllRadio");
    pLayout->addWidget(m_pAllRadio);
    pLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

KCloneMode UICloneVMWizardPage2::cloneMode() const
{
    if (m_pMachineRadio->isChecked())
        return KCloneMode_MachineState;
    if (m_pMachineAndChildsRadio->isChecked())
        return KCloneMode_MachineAndChildStates;
    // Two tests are enough, as the third button is what remains.
    return KCloneMode_AllStates;
}

void UICloneVMWizardPage2::setCloneMode(KCloneMode enmCloneMode)
{
    switch (enmCloneMode)
    {
        case KCloneMode_MachineState: m_pMachineRadio->setChecked(true); break;
        case KCloneMode_MachineAndChildStates: m_pMachineAndChildsRadio->setChecked(true); break;
        case KCloneMode_AllStates: m_pAllRadio->setChecked(true); break;
        // Any other mode leaves the selection as it is.
        default: break;
    }
}

void UICloneVMWizardPage2::retranslateUi()
{
    setTitle(tr("Cloning Configuration"));
    m_pMachineRadio->setText(tr("Current machine state"));
    m_pMachineAndChildsRadio->setText(tr("Current machine and all child states"));
    m_pAllRadio->setText(tr("All states"));
    const QString strIntro = tr("Please choose which parts of the virtual machine should be cloned.");
    const QString strMachine =
        tr("If you select <b>Current machine state</b>, only the current state of the virtual machine is cloned.");
    const QString strAll =
        tr("If you select <b>All states</b>, the current machine state and all snapshots are cloned.");
    // The text for the child states goes between the other two, in the order of the buttons.
    // Passing all parts to one arg() call fills the placeholders in a single pass, so a percent
    // sign in a translation is not taken for one.
    if (m_fShowChildStates)
        m_pLabel->setText(QString("<p>%1</p><p>%2 %3 %4</p>")
                              .arg(strIntro, strMachine,
                                   tr("If you select <b>Current machine and all child states</b> the current state "
                                      "of the virtual machine and any states of child snapshots are cloned."),
                                   strAll));
    else
        m_pLabel->setText(QString("<p>%1</p><p>%2 %3</p>").arg(strIntro, strMachine, strAll));
}

void UICloneVMWizardPage2::initializePage()
{
    retranslateUi();
}

// When this page exists it is the last one, so unlike the first page it clones without asking
// whether it is final.
bool UICloneVMWizardPage2::validatePage()
{
    startProcessing();
    // Name and MAC choice come from the first page by field name, the mode from the buttons here.
    const bool fResult = cloneWizard()->createClone(field("cloneName").toString(), cloneMode(),
                                                    field("reinitMACs").toBool());
    // Reached on success and failure alike, so Finish is available again for another try.
    endProcessing();
    return fResult;
}
