// The licence acceptance dialog.
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QuilLicenseViewer.h>

#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

// Keeps both answers disabled until the reader has reached the end of the text, unless the text
// fits without scrolling. showEvent decides the starting state; from then on the scroll bar
// unlocks the buttons, either by arriving at its maximum or by disappearing. They stay unlocked
// until a further show event sets them afresh.
QuilLicenseViewer::QuilLicenseViewer(QWidget *pParent)
    : QIWithRetranslateUI2<QDialog>(pParent)
{
    mLicenseText = new QTextBrowser(this);
    mAgreeButton = new QPushButton(this);
    mDisagreeButton = new QPushButton(this);
    auto *pButtonBox = new QIDialogButtonBox(this);
    pButtonBox->QDialogButtonBox::addButton(mAgreeButton, QDialogButtonBox::AcceptRole);
    pButtonBox->QDialogButtonBox::addButton(mDisagreeButton, QDialogButtonBox::RejectRole);

    connect(mLicenseText->verticalScrollBar(), &QScrollBar::valueChanged, this, &QuilLicenseViewer::onScrollBarMoving);
    connect(mAgreeButton, &QPushButton::clicked, this, &QuilLicenseViewer::accept);
    connect(mDisagreeButton, &QPushButton::clicked, this, &QuilLicenseViewer::reject);

    auto *pMainLayout = new QVBoxLayout(this);
    pMainLayout->setSpacing(10);
    pMainLayout->setContentsMargins(10, 10, 10, 10);
    pMainLayout->addWidget(mLicenseText);
    pMainLayout->addWidget(pButtonBox);

    mLicenseText->verticalScrollBar()->installEventFilter(this);
    resize(600, 450);
    retranslateUi();
}

// QTextBrowser::setText detects whether the string is rich or plain text. The result is that of
// QDialog: Accepted for the agree button, Rejected for the other one or a closed dialog.
int QuilLicenseViewer::showLicenseFromString(const QString &strLicenseText)
{
    mLicenseText->setText(strLicenseText);
    return exec();
}

int QuilLicenseViewer::exec()
{
    return QDialog::exec();
}

void QuilLicenseViewer::onScrollBarMoving(int aValue)
{
    // The maximum is read at each move, since it changes when the dialog is resized and the text
    // wraps anew.
    if (aValue == mLicenseText->verticalScrollBar()->maximum())
        unlockButtons();
}

void QuilLicenseViewer::unlockButtons()
{
    mAgreeButton->setEnabled(true);
    mDisagreeButton->setEnabled(true);
}

bool QuilLicenseViewer::eventFilter(QObject *pObject, QEvent *pEvent)
{
    /* The scroll bar goes away once the whole text fits. */
    if (pObject == mLicenseText->verticalScrollBar() && pEvent->type() == QEvent::Hide)
        unlockButtons();
    return QDialog::eventFilter(pObject, pEvent);
}

void QuilLicenseViewer::showEvent(QShowEvent *pEvent)
{
    QDialog::showEvent(pEvent);
    // A minimized window has no visible scroll bar either, which says nothing about the text's
    // length, so it counts as not fitting.
    const bool fFits = !mLicenseText->verticalScrollBar()->isVisible() && !isMinimized();
    mAgreeButton->setEnabled(fFits);
    mDisagreeButton->setEnabled(fFits);
}

void QuilLicenseViewer::retranslateUi()
{
    setWindowTitle(tr("Quillstone License"));
    mAgreeButton->setText(tr("I &Agree"));
    mDisagreeButton->setText(tr("I &Disagree"));
}
