// QuilLineTextEdit: an "Edit" button that holds a text value and edits it in a QuilTextEditor.
#pragma once

#include <widgets/QIWithRetranslateUI.h>

#include <QPushButton>

class QuilLineTextEdit : public QIWithRetranslateUI<QPushButton>
{
    Q_OBJECT

public:
    explicit QuilLineTextEdit(QWidget *pParent = nullptr);

    /** The value; the button's caption stays "&Edit". */
    void setText(const QString &strText) { m_strText = strText; }
    QString text() const { return m_strText; }

protected:
    void retranslateUi() override;

private slots:
    void edit();

private:
    QString m_strText;
};
