// QRichTextEdit: a text edit whose viewport margins can be set from outside.
#pragma once

#include <QTextEdit>

class QRichTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit QRichTextEdit(QWidget *pParent = nullptr)
        : QTextEdit(pParent)
    {
    }

    void setViewportMargins(int iLeft, int iTop, int iRight, int iBottom)
    {
        QTextEdit::setViewportMargins(iLeft, iTop, iRight, iBottom);
    }
};
