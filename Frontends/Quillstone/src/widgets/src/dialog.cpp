#include <widgets/QIDialog.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QEventLoop>

QIDialog::QIDialog(QWidget *pParent, Qt::WindowFlags flags)
    : QDialog(pParent, flags)
{
}

QIDialog::~QIDialog()
{
    if (m_pEventLoop)
        m_pEventLoop->exit(0);
}

void QIDialog::setVisible(bool fVisible)
{
    if (fVisible && !isVisible())
        m_pFormerActive = QApplication::activeWindow() != this ? QApplication::activeWindow() : nullptr;
    const bool fHadKeyboard = !fVisible && isVisible() && isActiveWindow();
    QDialog::setVisible(fVisible);
    /* Without a window manager nobody else gives the keyboard back: the X server hands it to
       the root window, and keys for the window behind (a machine's view) were lost. */
    if (fHadKeyboard && m_pFormerActive && m_pFormerActive->isVisible())
        m_pFormerActive->activateWindow();
    if (!fVisible && m_pEventLoop)
        m_pEventLoop->exit(0);
}

int QIDialog::exec(bool fShow)
{
    setResult(QDialog::Rejected);
    const bool fWasModal = testAttribute(Qt::WA_ShowModal);
    setAttribute(Qt::WA_ShowModal, true);
    // A dialog that deletes itself on close must survive the close inside the loop, so that
    // its result can be read; it is deleted here afterwards.
    const bool fDeleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (fShow)
        show();

    QEventLoop eventLoop;
    m_pEventLoop = &eventLoop;
    QPointer<QIDialog> guard = this;
    eventLoop.exec();
    if (!guard)
        return 0;
    m_pEventLoop = nullptr;

    const int iResult = result();
    setAttribute(Qt::WA_ShowModal, fWasModal);
    if (fDeleteOnClose)
        delete this;
    return iResult;
}

void QIDialog::showEvent(QShowEvent *)
{
    const QSizePolicy policy = sizePolicy();
    if ((policy.horizontalPolicy() == QSizePolicy::Fixed && policy.verticalPolicy() == QSizePolicy::Fixed)
        || (windowFlags() & Qt::Sheet) == Qt::Sheet)
    {
        adjustSize();
        setFixedSize(size());
    }
    if (!m_fPolished)
    {
        m_fPolished = true;
        if (parentWidget())
            QuilGlobal::centerWindow(this, parentWidget(), false);
    }
}
