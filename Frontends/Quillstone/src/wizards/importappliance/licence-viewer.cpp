// The licence viewer of the import: the licence of one virtual system as plain text, with
// Agree, Disagree, printing and saving.
#include "UIImportApplianceWzdPages.h"

#include <globals/QuilGlobal.h>
#include <widgets/QIFileDialog.h>

#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

UIImportLicenseViewer::UIImportLicenseViewer(QWidget *pParent)
    : QIDialog(pParent)
{
    auto *pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(12, 12, 12, 12);
    m_pCaption = new QLabel(this);
    m_pCaption->setObjectName("m_pCaption");
    m_pCaption->setWordWrap(true);
    pLayout->addWidget(m_pCaption);
    m_pLicenseText = new QTextEdit(this);
    m_pLicenseText->setObjectName("m_pLicenseText");
    m_pLicenseText->setReadOnly(true);
    pLayout->addWidget(m_pLicenseText);
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
    m_pButtonBox->setObjectName("m_pButtonBox");
    m_pPrintButton = new QPushButton(this);
    m_pPrintButton->setObjectName("m_pPrintButton");
    m_pSaveButton = new QPushButton(this);
    m_pSaveButton->setObjectName("m_pSaveButton");
    m_pButtonBox->addButton(m_pPrintButton, QDialogButtonBox::ActionRole);
    m_pButtonBox->addButton(m_pSaveButton, QDialogButtonBox::ActionRole);
    m_pButtonBox->button(QDialogButtonBox::Yes)->setDefault(true);
    pLayout->addWidget(m_pButtonBox);

    connect(m_pButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pPrintButton, &QPushButton::clicked, this, &UIImportLicenseViewer::sltPrint);
    connect(m_pSaveButton, &QPushButton::clicked, this, &UIImportLicenseViewer::sltSave);
    retranslateUi();
}

void UIImportLicenseViewer::setContents(const QString &strName, const QString &strText)
{
    m_strName = strName;
    m_strText = strText;
    retranslateUi();
}

void UIImportLicenseViewer::changeEvent(QEvent *pEvent)
{
    QIDialog::changeEvent(pEvent);
    if (pEvent->type() == QEvent::LanguageChange)
        retranslateUi();
}

void UIImportLicenseViewer::retranslateUi()
{
    setWindowTitle(tr("Software License Agreement"));
    m_pCaption->setText(tr("<b>The virtual system \"%1\" requires that you agree to the terms and conditions of the "
                           "software license agreement shown below.</b><br /><br />Click <b>Agree</b> to continue or "
                           "click <b>Disagree</b> to cancel the import.")
                            .arg(m_strName.toHtmlEscaped()));
    /* Plain text: an appliance puts no markup or links into the viewer. */
    m_pLicenseText->setPlainText(m_strText);
    m_pButtonBox->button(QDialogButtonBox::No)->setText(tr("&Disagree"));
    m_pButtonBox->button(QDialogButtonBox::Yes)->setText(tr("&Agree"));
    m_pPrintButton->setText(tr("&Print..."));
    m_pSaveButton->setText(tr("&Save..."));
}

void UIImportLicenseViewer::sltPrint()
{
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        m_pLicenseText->document()->print(&printer);
}

void UIImportLicenseViewer::sltSave()
{
    const QString strFileName = QIFileDialog::getSaveFileName(QuilGlobal::documentsPath(), tr("Text (*.txt)"), this,
                                                              tr("Save license to file..."));
    if (strFileName.isEmpty())
        return;
    QFile file(strFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << m_pLicenseText->toPlainText();
}
