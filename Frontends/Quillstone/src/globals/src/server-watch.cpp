// The watch over the API server: a call on any of its objects that fails because the peer has
// gone, and a look at the root every few seconds (the connection may end while nothing is
// called), lead to the same check of the root. When the server is gone the user is told once;
// the windows give up every object of the old server, and the manager starts the server again
// and reads the machines anew, while a machine's own window ends with its process.
#include <globals/QuilGlobal.h>

#include <globals/UIExtraDataEventHandler.h>

#include <messages/QuilProblemReporter.h>

#include "QuilAPI.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

/** Seconds between two looks at the root while nothing else calls the server. */
constexpr int kServerProbeMs = 2000;

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

void QuilGlobal::peerLost(HRESULT)
{
    /* The object may belong to a machine's process that has ended: only the root tells. It is
       asked at once on the GUI thread, so that the caller's own failure is not reported first. */
    QuilGlobal &global = instance();
    if (onGuiThread())
        global.checkServer();
    else
        QMetaObject::invokeMethod(&global, [&global] { global.checkServer(); }, Qt::QueuedConnection);
}

void QuilGlobal::startServerWatch()
{
    if (!onGuiThread())
        return;
    auto *pTimer = qobject_cast<QTimer *>(m_pServerProbe.data());
    if (!pTimer)
    {
        pTimer = new QTimer(this);
        pTimer->setInterval(kServerProbeMs);
        connect(pTimer, &QTimer::timeout, this, &QuilGlobal::checkServer);
        m_pServerProbe = pTimer;
    }
    pTimer->start();
}

void QuilGlobal::checkServer()
{
    if (m_fServerLost || !m_quillstone.hasInterface())
        return;
    /* Straight through the interface: the wrapper would bring the answer back here. */
    ULONG uRevision = 0;
    HRESULT const hrc = m_quillstone.rawPtr()->get_Revision(&uRevision);
    if (!COMBase::isPeerLost(hrc))
        return;
    m_fServerLost = true;
    QMetaObject::invokeMethod(this, [this, hrc] { handleServerLost(hrc); }, Qt::QueuedConnection);
}

bool QuilGlobal::checkServerGone()
{
    checkServer();
    return m_fServerLost;
}

void QuilGlobal::exitProgram(int iStatus)
{
    /* Qt's exit leaves the loops that run now; the main loop's own start would forget it. */
    if (m_iExitStatus < 0)
        m_iExitStatus = iStatus;
    QCoreApplication::exit(m_iExitStatus);
}

void QuilGlobal::handleServerLost(HRESULT hrc)
{
    if (auto *pTimer = qobject_cast<QTimer *>(m_pServerProbe.data()))
        pTimer->stop();
    /* The dialogs edit objects of the old server: none of them can finish its work. A message
       box, which ignores a close while it waits, goes unanswered (as the close of all boxes
       leaves it); so does a progress that cannot be cancelled. */
    QList<QPointer<QWidget>> modals;
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget->isVisible() && pWidget->isModal())
            modals << pWidget;
    for (const QPointer<QWidget> &pWidget : modals)
        if (pWidget && pWidget->isVisible() && !pWidget->close())
            pWidget->hide();
    /* Its listener belongs to the old server's event source. */
    UIExtraDataEventHandler::destroy();
    releaseQuillstone();

    const bool fClosing = m_pVirtualMachine || !m_strStartupMachineId.isEmpty();
    msgCenter().warnAboutServerLost(hrc, fClosing);
    if (fClosing)
    {
        /* Also when the loss was found inside a notice or a progress dialog of the machine's start,
           before the main loop begins. */
        exitProgram(1);
        return;
    }

    /* The guest OS types and the media are objects of the old server as well. */
    clearGuestOSTypes();
    CQuillstone root;
    root.instantiate(CLSID_Quillstone);
    m_fServerLost = false;
    if (!root.hasInterface())
    {
        msgCenter().cannotCreateCOMObject(root);
        exitProgram(1);
        return;
    }
    setQuillstone(root);
    connect(UIExtraDataEventHandler::instance(), &UIExtraDataEventHandler::sigGUILanguageChange, this,
            &QuilGlobal::sltGUILanguageChange);
    loadGuestOSTypes();
    startEnumeratingMedia();
}
