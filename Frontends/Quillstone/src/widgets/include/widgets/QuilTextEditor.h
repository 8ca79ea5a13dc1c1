// QuilTextEditor: a dialog that edits a longer text; "Replace..." takes the content of a text file.
#pragma once

#include <widgets/QIDialog.h>
#include <widgets/QIWithRetranslateUI.h>

class QIDialogButtonBox;
class QPushButton;
class QTextEdit;

class QuilTextEditor : public QIWithRetranslateUI<QIDialog>
{
    Q_OBJECT

public:
    explicit QuilTextEditor(QWidget *pParent = nullptr);

    /** Text that looks like rich text is shown formatted. */
    void setText(const QString &strText);
    /** The content as plain text. */
    QString text() const;

protected:
    void retranslateUi() override;

private slots:
    void open() override;

private:
    QTextEdit *m_pTextEdit = nullptr;
    QIDialogButtonBox *m_pButtonBox = nullptr;
    QPushButton *m_pOpenButton = nullptr;
};
