// The shared folder details dialog.
//
// Linux notes:
// - A drive text ("D:") still becomes "D:\" with the name "D_DRIVE", as typed paths may carry
//   it; the root "/" has no letter, so no name is proposed and OK stays disabled until the user
//   types one.
#include <settings/machine/UIMachineSettingsSFDetails.h>

#include "sf-details-form.h"

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>

UIMachineSettingsSFDetails::UIMachineSettingsSFDetails(SharedFolderDialogMode enmMode, bool fPermanentOption,
                                                       const SharedFolderNameList &usedNames, QWidget *pParent)
    : QIWithRetranslateUI2<QIDialog>(pParent)
    , m_pUi(std::make_unique<Ui::UIMachineSettingsSFDetails>())
    , m_enmMode(enmMode)
    , m_fPermanentOption(fPermanentOption)
    , m_usedNames(usedNames)
{
    m_pUi->setupUi(this);
    m_pUi->mPsPath->setResetEnabled(false);
    m_pUi->mPsPath->setHomeDir(QDir::homePath());
    // With the box hidden, isPermanent answers true and the folder counts as a machine folder.
    m_pUi->mCbPermanent->setHidden(!m_fPermanentOption);

    connect(m_pUi->mPsPath, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &UIMachineSettingsSFDetails::sltSelectPath);
    connect(m_pUi->mPsPath, &QuilFilePathSelectorWidget::pathChanged, this, &UIMachineSettingsSFDetails::sltSelectPath);
    connect(m_pUi->mLeName, &QLineEdit::textChanged, this, &UIMachineSettingsSFDetails::sltValidate);
    if (m_fPermanentOption)
        connect(m_pUi->mCbPermanent, &QCheckBox::toggled, this, &UIMachineSettingsSFDetails::sltValidate);

    retranslateUi();
    // Nothing has been typed yet, so this first check disables OK until path and name are valid.
    sltValidate();
    adjustSize();
}

UIMachineSettingsSFDetails::~UIMachineSettingsSFDetails() = default;

void UIMachineSettingsSFDetails::setPath(const QString &strPath)
{
    // Can lead to sltSelectPath, which overwrites the name, so a caller sets the path first and
    // the name after it.
    m_pUi->mPsPath->setPath(strPath);
}

QString UIMachineSettingsSFDetails::path() const
{
    return m_pUi->mPsPath->path();
}

void UIMachineSettingsSFDetails::setName(const QString &strName)
{
    m_pUi->mLeName->setText(strName);
}

QString UIMachineSettingsSFDetails::name() const
{
    return m_pUi->mLeName->text();
}

void UIMachineSettingsSFDetails::setWritable(bool fWritable)
{
    m_pUi->mCbReadonly->setChecked(!fWritable);
}

bool UIMachineSettingsSFDetails::isWritable() const
{
    return !m_pUi->mCbReadonly->isChecked();
}

void UIMachineSettingsSFDetails::setAutoMount(bool fAutoMount)
{
    m_pUi->mCbAutoMount->setChecked(fAutoMount);
}

bool UIMachineSettingsSFDetails::isAutoMount() const
{
    return m_pUi->mCbAutoMount->isChecked();
}

void UIMachineSettingsSFDetails::setPermanent(bool fPermanent)
{
    m_pUi->mCbPermanent->setChecked(fPermanent);
}

bool UIMachineSettingsSFDetails::isPermanent() const
{
    // Without the option there is no transient kind to choose, so the state of the hidden box is
    // not used.
    return m_fPermanentOption ? m_pUi->mCbPermanent->isChecked() : true;
}

void UIMachineSettingsSFDetails::retranslateUi()
{
    m_pUi->retranslateUi(this);
    setWindowTitle(m_enmMode == SharedFolderDialogMode_Add ? tr("Add Share") : tr("Edit Share"));
}

void UIMachineSettingsSFDetails::sltSelectPath()
{
    // Without a selected path the name field is left as it is.
    if (!m_pUi->mPsPath->isPathSelected())
        return;
    QString strPath = m_pUi->mPsPath->path();
    static const QRegularExpression s_drive("^[A-Za-z]:$");
    static const QRegularExpression s_driveRoot("^[A-Za-z]:\\\\$");
    // A bare drive gets its backslash: "d:" becomes "d:\", and the name below "D_DRIVE". Should
    // setPath lead back into this slot, the path no longer matches s_drive, so the step is not
    // repeated.
    if (s_drive.match(strPath).hasMatch())
    {
        strPath += '\\';
        m_pUi->mPsPath->setPath(strPath);
    }
    // "/home/me/My Files" proposes "My_Files", since sltValidate refuses spaces. A root without a
    // drive letter leaves strName empty, which clears the field.
    QString strName;
    if (s_driveRoot.match(strPath).hasMatch())
        strName = strPath.at(0).toUpper() + QString("_DRIVE");
    else if (!QDir(strPath).isRoot())
        strName = QDir(strPath).dirName().replace(' ', '_');
    m_pUi->mLeName->setText(strName);
    sltValidate();
}

void UIMachineSettingsSFDetails::sltValidate()
{
    // The kind is part of the duplicate check: one name may serve once as a machine folder and
    // once as a transient one. Toggling mCbPermanent can thus change the result, which is why it
    // is connected to this slot.
    const SharedFolderKind enmKind = m_fPermanentOption && !m_pUi->mCbPermanent->isChecked()
                                         ? SharedFolderKind_Transient
                                         : SharedFolderKind_Machine;
    const QString strPath = m_pUi->mPsPath->path();
    const QString strName = m_pUi->mLeName->text();
    // The path must be an existing directory. trimmed() also refuses a name made of tabs alone.
    // Used names are compared with regard to case, so "docs" passes beside "Docs".
    const bool fValid = !strPath.isEmpty() && QDir(strPath).exists() && !strName.trimmed().isEmpty()
                        && !strName.contains(' ') && !m_usedNames.contains(qMakePair(strName, enmKind));
    m_pUi->mButtonBox->button(QDialogButtonBox::Ok)->setEnabled(fValid);
}
