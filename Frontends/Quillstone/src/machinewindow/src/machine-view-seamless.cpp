/*
 * Keeps a seamless guest view and its host window in step: the constructor turns the guest's
 * seamless mode on, region events give the window its shape, and the destructor turns the mode off
 * again while the machine still runs. The last region is remembered in view coordinates, so a
 * repeat is ignored and a moved view can be shaped again.
 */
#include <machinewindow/UIMachineViewSeamless.h>

#include <machinewindow/UIMachineViewBlocker.h>
#include <machinewindow/UIMachineWindow.h>

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QGuiApplication>
#include <QScreen>

UIMachineViewSeamless::UIMachineViewSeamless(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo)
    : UIMachineViewFrameless(pMachineWindow, uScreenId, fAccelerate2DVideo, true)
{
    for (QScreen *pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::availableGeometryChanged, this, &UIMachineViewSeamless::sltDesktopResized);
    UISession *pSession = pMachineWindow->machineSession();
    connect(pSession, &UISession::sigMachineStateChange, this,
            [this] { sltMachineStateChanged(m_pMachineWindow->machineSession()->machineState()); });
    connect(pSession, &UISession::sigAdditionsStateChange, this, &UIMachineViewSeamless::sltAdditionsStateChanged);
    console().GetDisplay().SetSeamlessMode(TRUE);
    m_pSyncBlocker = new UIMachineViewBlocker;
    // The signal reports changes only, so the state at construction is passed on by hand.
    sltMachineStateChanged(pSession->machineState());
}

UIMachineViewSeamless::~UIMachineViewSeamless()
{
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isRunning())
    {
        console().GetDisplay().SetSeamlessMode(FALSE);
        // The window is hidden before the wait, so the guest's change of size is not seen on the
        // host.
        m_pMachineWindow->machineWindow()->hide();
        if (pSession->isGuestSupportsGraphics())
            resizeGuestBackAndWait();
    }
}

bool UIMachineViewSeamless::event(QEvent *pEvent)
{
    // The int cast lets the application's own event number stand beside the QEvent values as a
    // case.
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
        case QEvent::Move:
            /* The shape follows the view when a new guest size moves it within the window. */
            if (!m_lastVisibleRegion.isEmpty())
                m_pMachineWindow->setMask(m_lastVisibleRegion);
            return UIMachineViewFrameless::event(pEvent);
        default:
            return UIMachineViewFrameless::event(pEvent);
    }
}
