// The warning strip.
#include <widgets/QuilWarningPane.h>

#include <QHBoxLayout>
#include <QLabel>

QuilWarningPane::QuilWarningPane(QWidget *pParent)
    : QWidget(pParent)
    , m_pIconLabel(new QLabel)
    , m_pTextLabel(new QLabel)
{
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pIconLabel, 0);
    pLayout->addWidget(m_pTextLabel, 0);
}

void QuilWarningPane::setWarningPixmap(const QPixmap &imgWarning)
{
    m_pIconLabel->setPixmap(imgWarning);
}

void QuilWarningPane::setWarningText(const QString &strWarning)
{
    m_pTextLabel->setText(strWarning);
}
