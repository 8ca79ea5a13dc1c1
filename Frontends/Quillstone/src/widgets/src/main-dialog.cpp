/*
 * Gives a QMainWindow the blocking, result-returning behaviour of a QDialog. exec() runs a local
 * event loop that hiding or destroying the window ends, and returns the code done() left in
 * m_iResult. A filter on the whole application handles Escape and Enter and moves the default mark
 * between buttons with the focus, measured against the default button recorded when the window is
 * polished.
 */
#include <widgets/QIMainDialog.h>

#include <globals/QuilGlobal.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QSizeGrip>

QIMainDialog::QIMainDialog(QWidget *pParent, Qt::WindowFlags flags)
    : QMainWindow(pParent, flags)
    , m_pParent(pParent)
{
    qApp->installEventFilter(this);
}

QIMainDialog::~QIMainDialog()
{
    // The base hides a destroyed window without reaching setVisible above.
    if (m_pEventLoop)
        m_pEventLoop->exit(0);
}

int QIMainDialog::exec()
{
    m_iResult = QDialog::Rejected;
    const bool fDeleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
    // done() calls close(), which would schedule the window's deletion while exec() still needs
    // it. The flag is kept aside and honoured by hand at the end.
    setAttribute(Qt::WA_DeleteOnClose, false);
    const bool fWasModal = testAttribute(Qt::WA_ShowModal);
    setAttribute(Qt::WA_ShowModal, true);

    QEventLoop eventLoop;
    m_pEventLoop = &eventLoop;
    show();
    QPointer<QIMainDialog> guard = this;
    eventLoop.exec();
    // If the window was deleted while the loop ran, its destructor ended the loop; no member may
    // be touched then.
    if (!guard)
        return 0;
    // eventLoop dies with this call, so a later hide or the destructor must not find a pointer to
    // it.
    m_pEventLoop = nullptr;

    const int iResult = m_iResult;
    setAttribute(Qt::WA_ShowModal, fWasModal);
    if (fDeleteOnClose)
        delete this;
    return iResult;
}

void QIMainDialog::setVisible(bool fVisible)
{
    QMainWindow::setVisible(fVisible);
    if (!fVisible && m_pEventLoop)
        m_pEventLoop->exit(0);
}

void QIMainDialog::accept()
{
    done(QDialog::Accepted);
}

void QIMainDialog::reject()
{
    done(QDialog::Rejected);
}

void QIMainDialog::done(QDialog::DialogCode enmResult)
{
    m_iResult = enmResult;
    // The result must be stored before this, since hiding reaches setVisible(), which ends the
    // loop in exec().
    hide();
    close();
}

void QIMainDialog::setSizeGripEnabled(bool fEnabled)
{
    if (fEnabled && !m_pSizeGrip)
    {
        m_pSizeGrip = new QSizeGrip(this);
        m_pSizeGrip->resize(m_pSizeGrip->sizeHint());
        m_pSizeGrip->show();
    }
    else if (!fEnabled && m_pSizeGrip)
        delete m_pSizeGrip;
}

bool QIMainDialog::event(QEvent *pEvent)
{
    if (pEvent->type() == QEvent::Polish)
        m_pDefaultButton = searchDefaultButton();
    return QMainWindow::event(pEvent);
}

// Accepts a push button whose parent is the central widget or a button box; one nested in another
// container takes no part in the default handling.
bool QIMainDialog::isDialogButton(QObject *pObject) const
{
    auto *pButton = qobject_cast<QPushButton *>(pObject);
    if (!pButton)
        return false;
    QWidget *pParent = pButton->parentWidget();
    return pParent && (pParent == centralWidget() || qobject_cast<QDialogButtonBox *>(pParent));
}

QPushButton *QIMainDialog::searchDefaultButton() const
{
    for (QPushButton *pButton : findChildren<QPushButton *>())
        if (pButton->isDefault() && isDialogButton(pButton))
            return pButton;
    return nullptr;
}

bool QIMainDialog::eventFilter(QObject *pObject, QEvent *pEvent)
{
    if (!isActiveWindow())
        return QMainWindow::eventFilter(pObject, pEvent);
    if (pObject && pObject->isWidgetType() && static_cast<QWidget *>(pObject)->window() != this)
        return QMainWindow::eventFilter(pObject, pEvent);

    switch (pEvent->type())
    {
    case QEvent::KeyPress:
    {
        auto *pKey = static_cast<QKeyEvent *>(pEvent);
        QWidget *pModal = QApplication::activeModalWidget();
        // Keypad Enter carries KeypadModifier by itself and still counts as plain; Shift+Return
        // does not.
        const bool fPlain = pKey->modifiers() == Qt::NoModifier
                         || (pKey->modifiers() == Qt::KeypadModifier && pKey->key() == Qt::Key_Enter);
        if (!QApplication::activePopupWidget() && (!pModal || pModal == this) && fPlain)
        {
            if (pKey->key() == Qt::Key_Escape)
            {
                reject();
                return true;
            }
            if (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter)
                if (QPushButton *pButton = searchDefaultButton())
                {
                    pButton->animateClick(100);
                    return true;
                }
        }
        break;
    }
    case QEvent::FocusIn:
        if (isDialogButton(pObject))
        {
            auto *pButton = static_cast<QPushButton *>(pObject);
            // With OK as the recorded default, focus on Cancel marks Cancel and clears OK. If OK
            // itself gets the focus, it is cleared here and marked again just below.
            pButton->setDefault(pButton != m_pDefaultButton);
            if (m_pDefaultButton)
                m_pDefaultButton->setDefault(pButton == m_pDefaultButton);
        }
        break;
    case QEvent::FocusOut:
        if (isDialogButton(pObject))
        {
            auto *pButton = static_cast<QPushButton *>(pObject);
            if (m_pDefaultButton)
                m_pDefaultButton->setDefault(pButton != m_pDefaultButton);
            pButton->setDefault(pButton == m_pDefaultButton);
        }
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(pObject, pEvent);
}

void QIMainDialog::resizeEvent(QResizeEvent *pEvent)
{
    QMainWindow::resizeEvent(pEvent);
    if (m_pSizeGrip)
    {
        const QRect window = rect();
        const QRect grip = m_pSizeGrip->rect();
        // right() is the width minus 1: a window 400 wide and a grip 16 wide give 399 - 15 = 384,
        // flush with the edge.
        if (isRightToLeft())
            m_pSizeGrip->move(0, window.bottom() - grip.bottom());
        else
            m_pSizeGrip->move(window.right() - grip.right(), window.bottom() - grip.bottom());
        pEvent->accept();
    }
}

void QIMainDialog::showEvent(QShowEvent *pEvent)
{
    QMainWindow::showEvent(pEvent);
    if (m_fPolished)
        return;
    m_fPolished = true;
    if (m_fAutoCentering && m_pParent)
        QuilGlobal::centerWindow(this, m_pParent, false);
}
