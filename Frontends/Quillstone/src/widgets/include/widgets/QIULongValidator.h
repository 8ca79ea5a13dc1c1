// QIULongValidator: accepts unsigned 32-bit numbers from bottom to top, written in decimal,
// hexadecimal ("0x") or octal (leading zero).
#pragma once

#include <QValidator>

class QIULongValidator : public QValidator
{
public:
    QIULongValidator(uint aBottom, uint aTop, QObject *aParent = nullptr)
        : QValidator(aParent)
        , mBottom(aBottom)
        , mTop(aTop)
    {
    }

    State validate(QString &aInput, int &aPos) const override;

private:
    uint mBottom;
    uint mTop;
};
