// The medium type change dialog.
#include <medium/UIMediumTypeChangeDialog.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

UIMediumTypeChangeDialog::UIMediumTypeChangeDialog(QWidget *pParent, const QString &strMediumId)
    : QIWithRetranslateUI<QIDialog>(pParent)
{
    setSizeGripEnabled(true);
    m_medium = QuilGlobal::instance().findMedium(strMediumId).medium();
    m_enmOldType = m_enmNewType = m_medium.GetType();

    auto *pMainLayout = new QVBoxLayout(this);
    m_pDescriptionLabel = new QILabel(this);
    m_pDescriptionLabel->setWordWrap(true);
    m_pDescriptionLabel->useSizeHintForWidth(450);
    m_pTypesGroupBox = new QGroupBox(this);
    m_pTypesLayout = new QVBoxLayout(m_pTypesGroupBox);
    m_pButtonBox = new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_pButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(m_pButtonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &UIMediumTypeChangeDialog::sltAccept);
    connect(m_pButtonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &UIMediumTypeChangeDialog::sltReject);
    pMainLayout->addWidget(m_pDescriptionLabel);
    pMainLayout->addWidget(m_pTypesGroupBox);
    pMainLayout->addWidget(m_pButtonBox);
    pMainLayout->addStretch();

    static const int s_iTypeId = qRegisterMetaType<KMediumType>("KMediumType");
    Q_UNUSED(s_iTypeId);
    /* Read-only media come from the server itself; the user cannot choose that type. */
    for (KMediumType enmType : {KMediumType_Normal, KMediumType_Immutable, KMediumType_Writethrough,
                                KMediumType_Shareable, KMediumType_MultiAttach})
    {
        auto *pButton = new QRadioButton(m_pTypesGroupBox);
        pButton->setProperty("mediumType", QVariant::fromValue(enmType));
        connect(pButton, &QRadioButton::clicked, this, &UIMediumTypeChangeDialog::sltValidate);
        m_pTypesLayout->addWidget(pButton);
        if (enmType == m_enmOldType)
        {
            pButton->setChecked(true);
            pButton->setFocus();
        }
    }
    sltValidate();
    retranslateUi();
    resize(minimumSizeHint());
}

void UIMediumTypeChangeDialog::retranslateUi()
{
    setWindowTitle(tr("Modify medium attributes"));
    m_pDescriptionLabel->setText(
        tr("<p>You are about to change the attributes of the virtual disk located in <b>%1</b>.</p><p>Please choose "
           "one of the following medium types and press <b>%2</b> to proceed or <b>%3</b> otherwise.</p>")
            .arg(m_medium.GetLocation(),
                 QuilGlobal::removeAccelMark(m_pButtonBox->button(QDialogButtonBox::Ok)->text()),
                 QuilGlobal::removeAccelMark(m_pButtonBox->button(QDialogButtonBox::Cancel)->text())));
    m_pTypesGroupBox->setTitle(tr("Choose medium type:"));
    for (QRadioButton *pButton : m_pTypesGroupBox->findChildren<QRadioButton *>())
        pButton->setText(QuilGlobal::instance().toString(pButton->property("mediumType").value<KMediumType>()));
}

void UIMediumTypeChangeDialog::sltAccept()
{
    m_medium.SetType(m_enmNewType);
    if (m_medium.succeeded())
        accept();
    else
        msgCenter().cannotChangeMediumType(this, m_medium, m_enmOldType, m_enmNewType);
}

void UIMediumTypeChangeDialog::sltReject()
{
    reject();
}

void UIMediumTypeChangeDialog::sltValidate()
{
    for (QRadioButton *pButton : m_pTypesGroupBox->findChildren<QRadioButton *>())
        if (pButton->isChecked())
        {
            m_enmNewType = pButton->property("mediumType").value<KMediumType>();
            break;
        }
    m_pButtonBox->button(QDialogButtonBox::Ok)->setEnabled(m_enmNewType != m_enmOldType);
}
