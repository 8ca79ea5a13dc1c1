/*
 * A frameless view over the whole host screen whose guest autoresize switch starts from the menu
 * action's state. Session signals drive the machine state and the size requests. On destruction, a
 * running guest that supports graphics, with the switch on, is sent the stored size hint, and the
 * destructor waits for the resize before the base class cleans up the frame buffer.
 */
#include <machinewindow/UIMachineViewFullscreen.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewBlocker.h>
#include <machinewindow/UIMachineWindow.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UISession.h>

UIMachineViewFullscreen::UIMachineViewFullscreen(UIMachineWindow *pMachineWindow, ulong uScreenId,
                                                 bool fAccelerate2DVideo)
    : UIMachineViewFrameless(pMachineWindow, uScreenId, fAccelerate2DVideo, false),
      m_fGuestAutoresizeEnabled(
          pMachineWindow->machineLogic()->actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->isChecked())
{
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
        // Hidden first, since the wait below can last about three seconds.
        m_pMachineWindow->machineWindow()->hide();
        resizeGuestBackAndWait();
    }
}

void UIMachineViewFullscreen::setGuestAutoresizeEnabled(bool fEnabled)
{
    if (m_fGuestAutoresizeEnabled == fEnabled)
        return;
    m_fGuestAutoresizeEnabled = fEnabled;
    sltPerformGuestResize();
}

void UIMachineViewFullscreen::sltAdditionsStateChanged()
{
    UIFrameBuffer *pFrameBuffer = frameBuffer();
    QSize const area = workingArea().size();
    // One differing side is enough: a 1024x768 frame buffer in a 1920x1080 area leads to a request
    // for 1920x1080.
    if (pFrameBuffer && (int(pFrameBuffer->frameWidth()) != area.width() || int(pFrameBuffer->frameHeight()) != area.height()))
        sltPerformGuestResize(area);
}
