// The text editor dialog and the button that opens it on its value.
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QIFileDialog.h>
#include <widgets/QuilLineTextEdit.h>
#include <widgets/QuilTextEditor.h>

#include <globals/QuilGlobal.h>

#include <QFile>
#include <QPushButton>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

QuilTextEditor::QuilTextEditor(QWidget *pParent)
    : QIWithRetranslateUI<QIDialog>(pParent)
{
    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setContentsMargins(12, 12, 12, 12);
    m_pTextEdit = new QTextEdit(this);
    pMainLayout->addWidget(m_pTextEdit);
    m_pButtonBox = new QIDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    pMainLayout->addWidget(m_pButtonBox);
    m_pOpenButton = m_pButtonBox->addButton(QString(), QDialogButtonBox::ActionRole);

    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QuilTextEditor::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QuilTextEditor::reject);
    connect(m_pOpenButton, &QPushButton::clicked, this, &QuilTextEditor::open);
    retranslateUi();
}

void QuilTextEditor::setText(const QString &strText)
{
    m_pTextEdit->setText(strText);
}

QString QuilTextEditor::text() const
{
    return m_pTextEdit->toPlainText();
}

void QuilTextEditor::retranslateUi()
{
    setWindowTitle(tr("Edit text"));
    m_pOpenButton->setText(tr("&Replace..."));
    m_pOpenButton->setToolTip(tr("Replaces the current text with the content of a file."));
}

void QuilTextEditor::open()
{
    const QString strFileName =
        QIFileDialog::getOpenFileName(QuilGlobal::documentsPath(), tr("Text (*.txt);;All (*.*)"), this,
                                      tr("Select a file to open..."), nullptr, true);
    if (strFileName.isEmpty())
        return;
    /* A file that cannot be opened leaves the text as it was, without a word. */
    QFile file(strFileName);
    if (file.open(QFile::ReadOnly))
    {
        QTextStream stream(&file);
        m_pTextEdit->setPlainText(stream.readAll());
    }
}

QuilLineTextEdit::QuilLineTextEdit(QWidget *pParent)
    : QIWithRetranslateUI<QPushButton>(pParent)
{
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, &QuilLineTextEdit::edit);
    retranslateUi();
}

void QuilLineTextEdit::retranslateUi()
{
    QPushButton::setText(tr("&Edit"));
}

void QuilLineTextEdit::edit()
{
    QuilTextEditor editor(this);
    editor.setText(m_strText);
    if (editor.exec() == QDialog::Accepted)
        m_strText = editor.text();
}
