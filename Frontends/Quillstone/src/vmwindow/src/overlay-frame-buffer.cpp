// The overlay frame buffer of the VM window: the image frame buffer with the 2D video overlay,
// completing commands through the console's display.
#include "overlay-frame-buffer.h"
#include "monitor-saved-state.h"

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIFrameBufferQImage.h>
#include <vmwindow/UIMachineView.h>

#include <messages/QuilProblemReporter.h>
#include <overlay/QuilOverlayFrameBuffer.h>

#include <QCoreApplication>

UIFrameBuffer *createOverlayFrameBuffer(UIMachineView *pView)
{
    using FrameBuffer = QuilOverlayFrameBuffer<UIFrameBufferQImage, UIMachineView, UIResizeEvent>;
    FrameBuffer::Links links;
    CConsole const console = pView->console();
    links.complete = [console](uint8_t *pbCommand) { console.GetDisplay().CompleteVHWACommand(pbCommand); };
    links.remind = [](unsigned long uReal, unsigned long uWanted) {
        emit QuilProblemReporter::instance().sigRemindAboutWrongColorDepth(uReal, uWanted);
    };
    CMachine const machine = console.GetMachine();
    links.extraData = [machine](const char *pszKey) { return machine.GetExtraData(QString::fromLatin1(pszKey)); };
    links.pSavedState = monitorSavedState();
    /* A command the guest sent after a resize runs after that resize (the two take separate
     * events to the view, and a pass of the queue may start before the resize's). */
    links.flushResizes = [](UIMachineView *pCurrent) { QCoreApplication::sendPostedEvents(pCurrent, UIEventType_Resize); };
    return new FrameBuffer(pView, pView->screenId(), links);
}
