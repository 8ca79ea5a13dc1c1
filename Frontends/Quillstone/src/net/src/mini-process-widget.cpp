// The status-bar progress of the downloads.
#include <net/UIMiniProcessWidget.h>

#include <widgets/UIHelpButton.h>

#include <QHBoxLayout>
#include <QProgressBar>

UIMiniProcessWidget::UIMiniProcessWidget(QWidget *pParent)
    : QWidget(pParent)
    , m_pProgressBar(new QProgressBar(this))
    , m_pCancelButton(new UIMiniCancelButton(this))
{
    m_pProgressBar->setFixedWidth(100);
    m_pProgressBar->setFormat(QStringLiteral("%p%"));
    m_pProgressBar->setValue(0);
    m_pCancelButton->setFocusPolicy(Qt::NoFocus);
    m_pCancelButton->removeBorder();
    connect(m_pCancelButton, &UIMiniCancelButton::clicked, this, &UIMiniProcessWidget::sigCancel);
    setContentsMargins(0, 0, 0, 0);
    setFixedHeight(16);
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(m_pProgressBar, 0, Qt::AlignCenter);
    pLayout->addWidget(m_pCancelButton, 0, Qt::AlignCenter);
    pLayout->addStretch(1);
}

void UIMiniProcessWidget::sltProcess(int iDone, int iTotal)
{
    m_pProgressBar->setMaximum(iTotal);
    m_pProgressBar->setValue(iDone);
}

void UIMiniProcessWidget::setTexts(const QString &strButtonToolTip, const QString &strProgressToolTip)
{
    /* A button's text sets its shortcut to the text's mnemonic: Escape stays the shortcut. */
    m_pCancelButton->setText(tr("Cancel"));
    m_pCancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    m_pCancelButton->setToolTip(strButtonToolTip);
    m_pProgressBar->setToolTip(strProgressToolTip);
}

UIMiniProcessWidgetAdditions::UIMiniProcessWidgetAdditions(const QString &strSource, QWidget *pParent)
    : QIWithRetranslateUI<UIMiniProcessWidget>(pParent)
{
    setSource(strSource);
    retranslateUi();
}

void UIMiniProcessWidgetAdditions::retranslateUi()
{
    setTexts(tr("Cancel the Quillstone Guest Software CD image download"),
             tr("Downloading the Quillstone Guest Software CD image from <nobr><b>%1</b>...</nobr>")
                 .arg(source().toHtmlEscaped()));
}

UIMiniProcessWidgetUserManual::UIMiniProcessWidgetUserManual(QWidget *pParent)
    : QIWithRetranslateUI<UIMiniProcessWidget>(pParent)
{
    retranslateUi();
}

void UIMiniProcessWidgetUserManual::sltSetSource(const QString &strSource)
{
    setSource(strSource);
    retranslateUi();
}

void UIMiniProcessWidgetUserManual::retranslateUi()
{
    setTexts(tr("Cancel the Quillstone User Manual download"),
             source().isEmpty() ? tr("Downloading the Quillstone User Manual")
                                : tr("Downloading the Quillstone User Manual <nobr><b>%1</b>...</nobr>")
                                      .arg(source().toHtmlEscaped()));
}
