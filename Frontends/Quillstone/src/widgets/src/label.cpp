#include <widgets/QILabel.h>

QILabel::QILabel(const QString &strText, QWidget *pParent)
    : QLabel(strText, pParent)
{
}

void QILabel::useSizeHintForWidth(int iWidthHint)
{
    m_iWidthHint = iWidthHint;
    updateGeometry();
}

QSize QILabel::sizeHint() const
{
    if (m_iWidthHint < 0)
        return QLabel::sizeHint();
    return QSize(m_iWidthHint, heightForWidth(m_iWidthHint));
}
