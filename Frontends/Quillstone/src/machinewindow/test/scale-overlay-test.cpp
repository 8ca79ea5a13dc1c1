// The scale view on a machine with 2D video acceleration: the normal view draws through the
// overlay frame buffer that the session keeps for the screen; the scale view takes a plain image
// frame buffer of its own while the overlay is unbound from any view; back in normal mode the
// new view carries the same overlay again, with what the guest showed on it.
// "QuilTestOGL" beside this program passes the 2D support test, so acceleration is on here.
#include <gtest/gtest.h>

#include "machine-window-fixture.h"

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIVisualState.h>

#include <globals/QuilGlobal.h>
#include <overlay/QuilOverlayFrameBuffer.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIFrameBufferQImage.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <typeinfo>

namespace machinewindowtest {

namespace {

using OverlayFrameBuffer = QuilOverlayFrameBuffer<UIFrameBufferQImage, UIMachineView, UIResizeEvent>;

class ScaleOverlayProcess : public MachineWindowProcess
{
protected:
    UIVisualStateType mode() const
    {
        return m_pMachine && m_pMachine->visualState() ? m_pMachine->visualState()->visualStateType()
                                                        : UIVisualStateType(-1);
    }
    /** Triggers the toggle and waits for the mode and its window; the mode's question is taken. */
    bool switchTo(int iToggle, UIVisualStateType enmMode)
    {
        m_pMachine->actionsPool()->action(iToggle)->trigger();
        bool const fSwitched = waitFor([this, enmMode] {
            return mode() == enmMode && m_pMachine->machineLogic() && m_pMachine->machineLogic()->mainMachineWindow()
                   && m_pMachine->machineLogic()->mainMachineWindow()->machineView();
        });
        for (auto it = m_pBoxes->shown.begin(); it != m_pBoxes->shown.end();)
            it = it->strText.contains("will be now switched to") ? m_pBoxes->shown.erase(it) : it + 1;
        return fSwitched;
    }
    UIMachineView *view() const { return m_pMachine->machineLogic()->mainMachineWindow()->machineView(); }
    /** The view's frame buffer when it carries the overlay, else null. */
    OverlayFrameBuffer *overlayFrameBuffer() const { return dynamic_cast<OverlayFrameBuffer *>(view()->frameBuffer()); }
    /** The display started the overlay: it reached the frame buffer set for the screen. */
    static bool constructed(OverlayFrameBuffer *pFrameBuffer)
    {
        return waitFor([pFrameBuffer] { return pFrameBuffer->overlay().screen().vramBase() != nullptr; });
    }
};

} // namespace

TEST_F(ScaleOverlayProcess, TheScaleViewDrawsWithoutTheOverlayAndNormalModeCarriesItAgain)
{
    ASSERT_TRUE(QuilGlobal::isAcceleration2DVideoAvailable());
    /* Guest modes beyond the offscreen screen's size are allowed; the guest follows mode hints. */
    m_root.SetExtraData("GUI/MaxGuestResolution", "any");
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}},
                                          [](CMachine &machine) { machine.SetAccelerate2DVideoEnabled(TRUE); })));
    ASSERT_EQ(mode(), UIVisualStateType_Normal);
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsGraphics(); }));

    /* Normal mode: the overlay frame buffer, bound to the view and started by the display. */
    OverlayFrameBuffer *pFirst = overlayFrameBuffer();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->view(), view());
    EXPECT_TRUE(constructed(pFirst));
    pFirst->AddRef(); /* kept past its view, to see what it is told when the view goes */

    /* Scale mode: a plain image frame buffer of the scale view; the overlay has no view. */
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale));
    UIFrameBuffer *pScaled = view()->frameBuffer();
    ASSERT_NE(pScaled, nullptr);
    EXPECT_EQ(typeid(*pScaled), typeid(UIFrameBufferQImage));
    EXPECT_NE(static_cast<void *>(pScaled), static_cast<void *>(pFirst));
    EXPECT_EQ(pScaled->view(), view());
    EXPECT_FALSE(pScaled->isDetached());
    EXPECT_EQ(pScaled->ProcessVHWACommand(nullptr), E_NOTIMPL);
    EXPECT_EQ(pFirst->view(), nullptr);
    EXPECT_EQ(m_pMachine->uisession()->frameBuffer(0), pFirst); /* the session keeps it */
    EXPECT_FALSE(pFirst->overlay().allowResize()); /* no view: a resize request is refused */
    BOOL fFinished = TRUE;
    EXPECT_EQ(pFirst->RequestResize(0, 0, nullptr, 0, 0, 640, 480, &fFinished), E_FAIL);
    /* The guest still draws: the scale view's picture follows the guest's size. */
    CDisplay display = m_pMachine->uisession()->session().GetConsole().GetDisplay();
    display.SetVideoModeHint(1024, 768, 32, 0);
    EXPECT_TRUE(waitFor([this] {
        return view()->frameBuffer()->frameWidth() == 1024 && view()->frameBuffer()->frameHeight() == 768;
    }));
    pFirst->Release();

    /* Normal mode again: the view carries the session's overlay frame buffer again, bound to it. */
    ASSERT_TRUE(switchTo(UIActionIndex_ToggleScaleMode, UIVisualStateType_Normal));
    OverlayFrameBuffer *pAgain = overlayFrameBuffer();
    ASSERT_EQ(pAgain, pFirst);
    EXPECT_EQ(pAgain->view(), view());
    EXPECT_FALSE(pAgain->isDetached());
    EXPECT_TRUE(pAgain->overlay().allowResize());
    /* The display hands the new frame buffer the guest's picture, of the size set in scale mode. */
    EXPECT_TRUE(waitFor([pAgain] { return pAgain->frameWidth() == 1024 && pAgain->frameHeight() == 768; }));
    m_root.SetExtraData("GUI/MaxGuestResolution", QString());
}

TEST_F(ScaleOverlayProcess, FullscreenAndSeamlessViewsTakeOverTheSessionsFrameBuffer)
{
    ASSERT_TRUE(QuilGlobal::isAcceleration2DVideoAvailable());
    ASSERT_TRUE(startWindow(createMachine("Alpha", {{"QuilInternal/FakeGuest/AdditionsLevel", "2"}},
                                          [](CMachine &machine) { machine.SetAccelerate2DVideoEnabled(TRUE); })));
    ASSERT_TRUE(waitFor([this] { return m_pMachine->uisession()->isGuestSupportsSeamless(); }));
    OverlayFrameBuffer *pFrameBuffer = overlayFrameBuffer();
    ASSERT_NE(pFrameBuffer, nullptr);
    EXPECT_TRUE(constructed(pFrameBuffer));
    /* Each mode's view binds the one frame buffer; the display keeps it set throughout. */
    const struct
    {
        int iToggle;
        UIVisualStateType enmMode;
    } aSwitches[] = {{UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen},
                     {UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Normal},
                     {UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless},
                     {UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Normal}};
    CDisplay display = m_pMachine->uisession()->session().GetConsole().GetDisplay();
    for (const auto &step : aSwitches)
    {
        ASSERT_TRUE(switchTo(step.iToggle, step.enmMode)) << int(step.enmMode);
        EXPECT_EQ(overlayFrameBuffer(), pFrameBuffer) << int(step.enmMode);
        EXPECT_EQ(pFrameBuffer->view(), view()) << int(step.enmMode);
        EXPECT_TRUE(pFrameBuffer->overlay().allowResize()) << int(step.enmMode);
        CFramebuffer current;
        LONG xOrigin = 0, yOrigin = 0;
        display.GetFramebuffer(0, current, xOrigin, yOrigin);
        EXPECT_EQ(current.rawPtr(), static_cast<IFramebuffer *>(pFrameBuffer)) << int(step.enmMode);
    }
}

} // namespace machinewindowtest
