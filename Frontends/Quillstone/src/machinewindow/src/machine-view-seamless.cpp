#include <machinewindow/UIMachineViewSeamless.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewBlocker.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/host-screens.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

UIMachineViewSeamless::UIMachineViewSeamless(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo)
    : UIMachineView(pMachineWindow->machineWindow(), pMachineWindow->session().GetConsole(), ULONG(uScreenId)),
      m_pMachineWindow(pMachineWindow)
{
    setAccelerate2DVideo(fAccelerate2DVideo, pMachineWindow->machineSession());
    loadViewSettings();
    prepareViewport();
    prepareFrameBuffer();
    prepareCommon();
    prepareFilters();
    for (QScreen *pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::availableGeometryChanged, this, &UIMachineViewSeamless::sltDesktopResized);
    UISession *pSession = pMachineWindow->machineSession();
    connect(pSession, &UISession::sigMachineStateChange, this,
            [this] { sltMachineStateChanged(m_pMachineWindow->machineSession()->machineState()); });
    connect(pSession, &UISession::sigAdditionsStateChange, this, &UIMachineViewSeamless::sltAdditionsStateChanged);
    console().GetDisplay().SetSeamlessMode(TRUE);
    m_pSyncBlocker = new UIMachineViewBlocker;
    sltMachineStateChanged(pSession->machineState());
}

UIMachineViewSeamless::~UIMachineViewSeamless()
{
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isRunning())
    {
        console().GetDisplay().SetSeamlessMode(FALSE);
        m_pMachineWindow->machineWindow()->hide();
        /* Back to the guest's former size; a guest that does not answer holds this up 3000 ms at most. */
        if (pSession->isGuestSupportsGraphics())
        {
            sltPerformGuestResize(guestSizeHint());
            m_pSyncBlocker->exec();
        }
    }
    m_pSyncBlocker->deleteLater();
    m_pSyncBlocker = nullptr;
    cleanupFrameBuffer();
}

void UIMachineViewSeamless::prepareCommon()
{
    UIMachineView::prepareCommon();
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setMaximumSize(sizeHint());
    setMinimumSize(0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QRect UIMachineViewSeamless::workingArea() const
{
    return quilgui::hostScreenAvailableGeometries().value(m_pMachineWindow->machineLogic()->hostScreenForGuest(screenId()));
}

void UIMachineViewSeamless::recomputeGuestSizeLimit()
{
    if (guestSizeLimitPolicy() == GuestSizeLimitPolicy_Automatic)
        setMaxGuestSize(workingArea().size());
}

void UIMachineViewSeamless::sltPerformGuestResize(const QSize &size)
{
    if (!m_pMachineWindow->machineSession()->isGuestSupportsGraphics())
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

bool UIMachineViewSeamless::event(QEvent *pEvent)
{
    switch (int(pEvent->type()))
    {
        case UIEventType_SetRegion:
        {
            QRegion const &region = static_cast<UISetRegionEvent *>(pEvent)->region();
            if (region != m_lastVisibleRegion)
            {
                m_lastVisibleRegion = region;
                m_pMachineWindow->setMask(region);
            }
            pEvent->accept();
            return true;
        }
        case UIEventType_Resize:
        {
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
        case QEvent::Move:
            /* The shape follows the view when a new guest size moves it within the window. */
            if (!m_lastVisibleRegion.isEmpty())
                m_pMachineWindow->setMask(m_lastVisibleRegion);
            return UIMachineView::event(pEvent);
        default:
            return UIMachineView::event(pEvent);
    }
}

bool UIMachineViewSeamless::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (pWatched == m_pMachineWindow->machineWindow() && pEvent->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(pEvent)->size() == workingArea().size())
    {
        m_fShouldResizeGuest = m_pMachineWindow->machineSession()->isGuestSupportsGraphics();
        if (m_fShouldResizeGuest)
            QTimer::singleShot(0, this, [this] { sltPerformGuestResize(); });
    }
    return UIMachineView::eventFilter(pWatched, pEvent);
}
