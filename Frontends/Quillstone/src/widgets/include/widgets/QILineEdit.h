// QILineEdit: a line edit that can size itself to fit a sample text.
#pragma once

#include <QLineEdit>

class QILineEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

    QSize widthForText(const QString &strText) const;
    void setMinimumWidthByText(const QString &strText) { setMinimumWidth(widthForText(strText).width()); }
    void setFixedWidthByText(const QString &strText) { setFixedWidth(widthForText(strText).width()); }
};
