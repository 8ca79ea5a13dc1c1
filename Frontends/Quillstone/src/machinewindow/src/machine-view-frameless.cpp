/*
 * Shows one guest screen in a window without scroll bars, sized against the full or the available
 * area of a host screen. Resizes run both ways: the window reaching that area leads to a size
 * request, and the guest's own change arrives as a resize event, which event() applies to the view
 * and then reports to the display. A derived class can supply m_pSyncBlocker, so that a caller can
 * wait for this event.
 */
#include <machinewindow/UIMachineViewFrameless.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewBlocker.h>
#include <machinewindow/UIMachineWindow.h>

#include "view-support.h"

#include <globals/host-screens.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QResizeEvent>
#include <QTimer>

UIMachineViewFrameless::UIMachineViewFrameless(UIMachineWindow *pMachineWindow, ulong uScreenId,
                                               bool fAccelerate2DVideo, bool fAvailableArea)
    : UIMachineView(pMachineWindow->machineWindow(), pMachineWindow->session().GetConsole(), ULONG(uScreenId)),
      m_pMachineWindow(pMachineWindow), m_fAvailableArea(fAvailableArea)
{
    setAccelerate2DVideo(fAccelerate2DVideo, pMachineWindow->machineSession());
    loadViewSettings();
    prepareViewport();
    prepareFrameBuffer();
    prepareCommon();
    prepareFilters();
}

UIMachineViewFrameless::~UIMachineViewFrameless()
{
    if (m_pSyncBlocker)
        m_pSyncBlocker->deleteLater();
    m_pSyncBlocker = nullptr;
    // The frame buffer goes here, after the derived destructor's body has run, so that body can
    // still ask for a resize and process the event.
    cleanupFrameBuffer();
}

void UIMachineViewFrameless::resizeGuestBackAndWait()
{
    // m_pSyncBlocker must be set by now. The loop below ends when event() has handled a guest
    // resize, or when the blocker's timer fires if none comes.
    sltPerformGuestResize(guestSizeHint());
    m_pSyncBlocker->exec();
}

void UIMachineViewFrameless::prepareCommon()
{
    UIMachineView::prepareCommon();
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setMaximumSize(sizeHint());
    setMinimumSize(0, 0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QRect UIMachineViewFrameless::workingArea() const
{
    int const iHostScreen = m_pMachineWindow->machineLogic()->hostScreenForGuest(screenId());
    return m_fAvailableArea ? quilgui::hostScreenAvailableGeometries().value(iHostScreen)
                            : quilgui::hostScreenGeometries().value(iHostScreen);
}

void UIMachineViewFrameless::recomputeGuestSizeLimit()
{
    if (guestSizeLimitPolicy() == GuestSizeLimitPolicy_Automatic)
        setMaxGuestSize(workingArea().size());
}

void UIMachineViewFrameless::sltPerformGuestResize(const QSize &size)
{
    if (!isGuestAutoresized() || !m_pMachineWindow->machineSession()->isGuestSupportsGraphics())
        return;
    QSize const target = viewsupport::guestResizeTarget(size, m_pMachineWindow->machineWindow());
    // A valid size goes out whenever it differs from the last requested one; an invalid size also
    // needs the flag set by eventFilter().
    if (target != requestedGuestSize() && (size.isValid() || m_fShouldResizeGuest))
        viewsupport::requestGuestSize(this, target);
    m_fShouldResizeGuest = false;
}

bool UIMachineViewFrameless::event(QEvent *pEvent)
{
    if (int(pEvent->type()) != UIEventType_Resize)
        return UIMachineView::event(pEvent);
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isGuestResizeIgnored())
        return true;
    auto *pResize = static_cast<UIResizeEvent *>(pEvent);
    bool const fWasIgnored = m_fWindowResizeIgnored;
    // The old value is put back at the end, not plain false, so a nested call can't clear the flag
    // early.
    m_fWindowResizeIgnored = true;
    viewsupport::followGuestResize(this, pResize);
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

bool UIMachineViewFrameless::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // With a 1920x1080 working area, an intermediate resize to 1600x900 doesn't count.
    if (pWatched == m_pMachineWindow->machineWindow() && pEvent->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(pEvent)->size() == workingArea().size())
    {
        m_fShouldResizeGuest = m_pMachineWindow->machineSession()->isGuestSupportsGraphics();
        // The filter runs before the window handles its resize, so the request waits for the event
        // loop; it is dropped if the view dies first.
        if (m_fShouldResizeGuest && isGuestAutoresized())
            QTimer::singleShot(0, this, [this] { sltPerformGuestResize(); });
    }
    return UIMachineView::eventFilter(pWatched, pEvent);
}
