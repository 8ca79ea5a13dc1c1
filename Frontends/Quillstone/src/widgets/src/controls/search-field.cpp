// The search field.
#include <widgets/UISearchField.h>

// The base brush is remembered at construction, so unmarkError() brings back that brush even after
// several markError() calls in a row.
UISearchField::UISearchField(QWidget *pParent)
    : QLineEdit(pParent)
    , m_baseBrush(palette().brush(QPalette::Base))
{
}

void UISearchField::markError()
{
    QColor red(Qt::red);
    red.setAlphaF(0.3);
    setBaseBrush(QBrush(red));
}

void UISearchField::unmarkError()
{
    setBaseBrush(m_baseBrush);
}

void UISearchField::setBaseBrush(const QBrush &brush)
{
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Base, brush);
    setPalette(pal);
}
