/*
 * Builds the question by hand from labels, radio buttons and a check box, and leaves the answer in
 * those public members: the dialog closes with accept or reject, and the caller reads the buttons
 * afterwards. The constructor creates the widgets and connects them before it fills in the texts.
 * The snapshot name arrives separately through setSnapshotName, which stores it and rebuilds the
 * texts, so it can be given at any moment before or while the dialog shows.
 */
#include <machinewindow/UIVMCloseDialog.h>

#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

UIVMCloseDialog::UIVMCloseDialog(QWidget *pParent) : QIDialog(pParent)
{
    setObjectName(QStringLiteral("UIVMCloseDialog"));
    resize(323, 192);
    setSizeGripEnabled(false);

    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setSpacing(10);
    pMainLayout->setContentsMargins(11, 11, 11, 11);
    // Created without a parent: addLayout further down hands this layout to the main layout, and
    // through it to the dialog. A layout that is left out of that chain would be neither shown nor
    // deleted with the dialog.
    hboxLayout = new QHBoxLayout;
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(6);
    auto *pIconLayout = new QVBoxLayout;
    pIconLayout->setSpacing(6);
    pmIcon = new QLabel(this);
    pmIcon->setObjectName(QStringLiteral("pmIcon"));
    pmIcon->setPixmap(QPixmap(QStringLiteral(":/os_unknown.png")));
    pIconLayout->addWidget(pmIcon);
    // The expanding spacer takes up the spare height below the icon, which keeps the icon level
    // with the first line of text.
    pIconLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    hboxLayout->addLayout(pIconLayout);

    auto *pChoiceLayout = new QVBoxLayout;
    pChoiceLayout->setSpacing(6);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    pChoiceLayout->addWidget(label);
    gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    // The icon and button parameters are references to pointers, so each call fills the dialog's
    // own members. The three buttons share the dialog as parent, which makes them mutually
    // exclusive without a button group. Row 1, for example, puts its icon in cell (1, 0) and its
    // button in cell (1, 1).
    auto addRow = [this](int iRow, const char *pszIconName, const char *pszImage, const char *pszButtonName,
                         QLabel *&pIcon, QRadioButton *&pButton) {
        pIcon = new QLabel(this);
        pIcon->setObjectName(QLatin1String(pszIconName));
        pIcon->setPixmap(QPixmap(QLatin1String(pszImage)));
        pButton = new QRadioButton(this);
        pButton->setObjectName(QLatin1String(pszButtonName));
        gridLayout->addWidget(pIcon, iRow, 0);
        gridLayout->addWidget(pButton, iRow, 1);
    };
    addRow(0, "mTxSave", ":/state_saved_16px.png", "mRbSave", mTxSave, mRbSave);
    addRow(1, "mTxShutdown", ":/acpi_16px.png", "mRbShutdown", mTxShutdown, mRbShutdown);
    addRow(2, "mTxPowerOff", ":/poweroff_16px.png", "mRbPowerOff", mTxPowerOff, mRbPowerOff);
    pChoiceLayout->addLayout(gridLayout);
    hboxLayout1 = new QHBoxLayout;
    hboxLayout1->setObjectName(QStringLiteral("hboxLayout1"));
    hboxLayout1->setSpacing(0);
    hboxLayout1->setContentsMargins(0, 0, 0, 0);
    hboxLayout1->addItem(new QSpacerItem(38, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    mCbDiscardCurState = new QCheckBox(this);
    mCbDiscardCurState->setObjectName(QStringLiteral("mCbDiscardCurState"));
    // Starts disabled because no radio button is checked yet; the toggled connection below enables
    // it together with the power-off choice.
    mCbDiscardCurState->setEnabled(false);
    hboxLayout1->addWidget(mCbDiscardCurState);
    pChoiceLayout->addLayout(hboxLayout1);
    hboxLayout->addLayout(pChoiceLayout);
    pMainLayout->addLayout(hboxLayout);

    mButtonBox = new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, Qt::Horizontal, this);
    mButtonBox->setObjectName(QStringLiteral("mButtonBox"));
    pMainLayout->addWidget(mButtonBox);

    // Disabling the box does not clear its check mark. If the user checks it and then picks
    // another choice, isChecked still returns true, so a caller has to test mRbPowerOff as well.
    connect(mRbPowerOff, &QRadioButton::toggled, mCbDiscardCurState, &QCheckBox::setEnabled);
    connect(mButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Has to come after the last widget is created, since it writes to the label, the three
    // buttons and the check box without testing the pointers.
    retranslateUi();

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(mButtonBox, &QDialogButtonBox::helpRequested, &QuilProblemReporter::instance(),
            &QuilProblemReporter::showHelpHelpDialog);
}

void UIVMCloseDialog::setSnapshotName(const QString &strName)
{
    m_strSnapshotName = strName;
    retranslateUi();
}

void UIVMCloseDialog::retranslateUi()
{
    // Hides QObject::tr inside this method and fixes the translation context to the class name,
    // under which the translation files have to list these texts.
    auto tr = [](const char *pszText) { return QCoreApplication::translate("UIVMCloseDialog", pszText); };
    setWindowTitle(tr("Close Virtual Machine"));
    label->setText(tr("You want to:"));
    mRbSave->setText(tr("&Save the machine state"));
    mRbSave->setWhatsThis(tr(
        "<p>Saves the current execution state of the virtual machine to the physical hard disk of the host PC.</p>"
        "<p>Next time this machine is started, it will be restored from the saved state and continue execution from "
        "the same place you saved it at, which will let you continue your work immediately.</p><p>Note that saving "
        "the machine state may take a long time, depending on the guest operating system type and the amount of "
        "memory you assigned to the virtual machine.</p>"));
    mRbShutdown->setText(tr("S&end the shutdown signal"));
    mRbShutdown->setWhatsThis(tr(
        "<p>Sends the ACPI Power Button press event to the virtual machine.</p><p>Normally, the guest operating "
        "system running inside the virtual machine will detect this event and perform a clean shutdown procedure. "
        "This is a recommended way to turn off the virtual machine because all applications running inside it will "
        "get a chance to save their data and state.</p><p>If the machine doesn't respond to this action then the "
        "guest operating system may be misconfigured or doesn't understand ACPI Power Button events at all. In this "
        "case you should select the <b>Power off the machine</b> action to stop virtual machine execution.</p>"));
    mRbPowerOff->setText(tr("&Power off the machine"));
    mRbPowerOff->setWhatsThis(tr(
        "<p>Turns off the virtual machine.</p><p>Note that this action will stop machine execution immediately so "
        "that the guest operating system running inside it will not be able to perform a clean shutdown procedure "
        "which may result in <i>data loss</i> inside the virtual machine. Selecting this action is recommended only "
        "if the virtual machine does not respond to the <b>Send the shutdown signal</b> action.</p>"));
    // The name is put in after the translation, so the translated text can place %1 where its
    // grammar needs it. A snapshot named Base gives "Restore current snapshot 'Base'".
    mCbDiscardCurState->setText(tr("&Restore current snapshot '%1'").arg(m_strSnapshotName));
    mCbDiscardCurState->setToolTip(tr("Restore the machine state stored in the current snapshot"));
    mCbDiscardCurState->setWhatsThis(tr(
        "<p>When checked, the machine will be returned to the state stored in the current snapshot after it is turned "
        "off. This is useful if you are sure that you want to discard the results of your last sessions and start "
        "again at that snapshot.</p>"));
}
