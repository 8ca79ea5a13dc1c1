#include <machinewindow/UIMachineViewFullscreen.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewBlocker.h>
#include <machinewindow/UIMachineWindow.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <globals/host-screens.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QScrollBar>
#include <QTimer>

UIMachineViewFullscreen::UIMachineViewFullscreen(UIMachineWindow *pMachineWindow, ulong uScreenId,
                                                 bool fAccelerate2DVideo)
    : UIMachineView(pMachineWindow->machineWindow(), pMachineWindow->session().GetConsole(), ULONG(uScreenId)),
      m_pMachineWindow(pMachineWindow),
      m_fGuestAutoresizeEnabled(
          pMachineWindow->machineLogic()->actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->isChecked())
{
    setAccelerate2DVideo(fAccelerate2DVideo, pMachineWindow->machineSession());
    loadViewSettings();
    prepareViewport();
    prepareFrameBuffer();
    prepareCommon();
    prepareFilters();
    UISession *pSession = pMachineWindow->machineSession();
    connect(pSession, &UISession::sigMachineStateChange, this,
            [this] { sltMachineStateChanged(m_pMachineWindow->machineSession()->machineState()); });
    connect(pSession, &UISession::sigAdditionsStateChange, this, &UIMachineViewFullscreen::sltAdditionsStateChanged);
    m_pSyncBlocker = new UIMachineViewBlocker;
    sltMachineStateChanged(pSession->machineState());
}

UIMachineViewFullscreen::~UIMachineViewFullscreen()
{
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isRunning() && m_fGuestAutoresizeEnabled && pSession->isGuestSupportsGraphics())
    {
        /* Back to the guest's former size; a guest that does not answer holds this up 3000 ms at most. */
        m_pMachineWindow->machineWindow()->hide();
        sltPerformGuestResize(guestSizeHint());
        m_pSyncBlocker->exec();
    }
    m_pSyncBlocker->deleteLater();
    m_pSyncBlocker = nullptr;
    cleanupFrameBuffer();
}

void UIMachineViewFullscreen::prepareCommon()
{
    UIMachineView::prepareCommon();
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setMaximumSize(sizeHint());
    setMinimumSize(0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QRect UIMachineViewFullscreen::workingArea() const
{
    return quilgui::hostScreenGeometries().value(m_pMachineWindow->machineLogic()->hostScreenForGuest(screenId()));
}

void UIMachineViewFullscreen::recomputeGuestSizeLimit()
{
    if (guestSizeLimitPolicy() == GuestSizeLimitPolicy_Automatic)
        setMaxGuestSize(workingArea().size());
}

void UIMachineViewFullscreen::setGuestAutoresizeEnabled(bool fEnabled)
{
    if (m_fGuestAutoresizeEnabled == fEnabled)
        return;
    m_fGuestAutoresizeEnabled = fEnabled;
    sltPerformGuestResize();
}

void UIMachineViewFullscreen::sltPerformGuestResize(const QSize &size)
{
    if (!m_fGuestAutoresizeEnabled || !m_pMachineWindow->machineSession()->isGuestSupportsGraphics())
        return;
    QSize target = size;
    if (!target.isValid())
    {
        auto *pWindow = qobject_cast<QMainWindow *>(m_pMachineWindow->machineWindow());
        target = pWindow && pWindow->centralWidget() ? pWindow->centralWidget()->size() : QSize();
    }
    if (target != requestedGuestSize() && (size.isValid() || m_fShouldResizeGuest))
    {
        setRequestedGuestSize(target);
        console().GetDisplay().SetVideoModeHint(ULONG(target.width()), ULONG(target.height()), 0, screenId());
    }
    m_fShouldResizeGuest = false;
}

void UIMachineViewFullscreen::sltAdditionsStateChanged()
{
    UIFrameBuffer *pFrameBuffer = frameBuffer();
    QSize const area = workingArea().size();
    if (pFrameBuffer && (int(pFrameBuffer->frameWidth()) != area.width() || int(pFrameBuffer->frameHeight()) != area.height()))
        sltPerformGuestResize(area);
}

bool UIMachineViewFullscreen::event(QEvent *pEvent)
{
    if (int(pEvent->type()) != UIEventType_Resize)
        return UIMachineView::event(pEvent);
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isGuestResizeIgnored())
        return true;
    auto *pResize = static_cast<UIResizeEvent *>(pEvent);
    bool const fWasIgnored = m_fWindowResizeIgnored;
    m_fWindowResizeIgnored = true;
    frameBuffer()->applyResize(pResize);
    setMaximumSize(sizeHint());
    QSize const guestSize(int(pResize->width()), int(pResize->height()));
    setRequestedGuestSize(guestSize);
    resize(guestSize);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    updateScrollBars();
    console().GetDisplay().ResizeCompleted(screenId());
    m_fWindowResizeIgnored = fWasIgnored;
    recomputeGuestSizeLimit();
    emit resizeHintDone();
    if (m_pSyncBlocker && m_pSyncBlocker->isRunning())
        m_pSyncBlocker->quit();
    pEvent->accept();
    return true;
}

bool UIMachineViewFullscreen::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pMachineWindow->machineWindow() && pEvent->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(pEvent)->size() == workingArea().size())
    {
        m_fShouldResizeGuest = m_pMachineWindow->machineSession()->isGuestSupportsGraphics();
        if (m_fShouldResizeGuest && m_fGuestAutoresizeEnabled)
            QTimer::singleShot(0, this, [this] { sltPerformGuestResize(); });
    }
    return UIMachineView::eventFilter(pWatched, pEvent);
}
