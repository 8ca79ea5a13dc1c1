// A guest video driver joined to the console's display: the driver, on the simulated kernel,
// sets a mode, describes its screen, enables the ring and draws three rectangles into the
// video memory of the stand-in VM's "vga"; the graphics device model reads the ring as the host
// and hands the updates to the display, which draws them into the test framebuffer.
#include "join-guest.h"
#include "video-join.h"

#include "power-fixture.h"
#include "test-framebuffer.h"

#include <client/display.h>

#include <guestdev/graphics-device.h>

#include <vmm/fakeguest.h>
#include <vmm/pdmdisplay.h>
#include <vmm/vmm-testhooks.h>

#include <QuilDev/HGSMI.h>
#include <QuilDev/QLVA.h>
#include <QuilDev/VHWA.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

namespace videojointest {

class VideoJoinTest : public PowerTest
{
protected:
    void TearDown() override
    {
        if (m_pGuest)
            m_pGuest->pfnStop();
        if (m_hImage)
            dlclose(m_hImage);
        m_pJoin.reset();
        m_pDevice.reset();
        m_pKernel.reset();
        m_ptrVM.reset();
        if (m_pConsole)
        {
            MachineState enmState = MachineState_Null;
            m_pConsole->get_State(&enmState);
            if (enmState == MachineState_Running)
            {
                EXPECT_EQ(S_OK, powerDown());
            }
        }
        m_pDisplay.setNull();
        m_pFb.setNull();
        PowerTest::TearDown();
    }

    /** A running machine with the test framebuffer, a quiet guest, and the graphics device model
     *  on "vga"'s video memory with the guest driver image loaded. */
    void start()
    {
        lockConsole();
        ASSERT_EQ(S_OK, m_pConsole->get_Display(m_pDisplay.asOutParam()));
        m_pFb = makeDouble<TestFramebuffer>();
        ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb));
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        script.displayPath = "none";   // the guest video driver owns the screen
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));

        m_pKernel = std::make_unique<videojoin::KernelScope>();
        guestdev::GraphicsConfig cfg;
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &cfg.pbVRAM, &cfg.cbVRAM));
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pDevice.get());
        m_hImage = dlopen(QUIL_VIDEO_JOIN_GUEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hImage, nullptr) << dlerror();
        m_pGuest = static_cast<const QuilVideoJoinGuest *>(dlsym(m_hImage, QUIL_VIDEO_JOIN_GUEST_TABLE));
        ASSERT_NE(m_pGuest, nullptr);
        ASSERT_EQ(VINF_SUCCESS, m_pGuest->pfnStart(cfg.cbVRAM));
        m_pFb->take();
    }

    Display *display() { return static_cast<Display *>(static_cast<IDisplay *>(m_pDisplay)); }
    VM *vm() { return m_ptrVM->vm(); }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<TestFramebuffer> m_pFb;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
    std::unique_ptr<videojoin::KernelScope> m_pKernel;
    std::unique_ptr<guestdev::GraphicsDevice> m_pDevice;
    std::unique_ptr<videojoin::VideoJoinHost> m_pJoin;
    void *m_hImage = nullptr;
    const QuilVideoJoinGuest *m_pGuest = nullptr;
};

TEST_F(VideoJoinTest, TheGuestsRectanglesReachTheFramebufferAndItsPointerTheConsole)
{
    start();
    ASSERT_EQ(VINF_SUCCESS, m_pGuest->pfnSetMode(800, 600, 32));
    EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);
    EXPECT_EQ(m_pDevice->ModeRegister(1), 800);
    m_pFb->take();

    // The ring lies in the last view bytes below the host area, away from the screen.
    uint32_t const offRing = 0x200000;
    ASSERT_TRUE(m_pGuest->pfnEnableRing(offRing, sizeof(QLVABuffer) + 4096));
    QLVABuffer const *pRing = reinterpret_cast<QLVABuffer *>(m_pDevice->VRAM() + offRing);
    EXPECT_EQ(pRing->u32HostEvents, QLVA_SCREEN_EVENTS_ON);   // the display's answer

    struct Rect
    {
        int32_t x, y;
        uint32_t cx, cy, uColour;
    } const aRects[] = {{10, 20, 30, 40, 0x00FF0000}, {100, 200, 64, 8, 0x0000FF00}, {700, 500, 100, 100, 0x000000FF}};
    for (auto const &r : aRects)
        ASSERT_TRUE(m_pGuest->pfnDrawRect(r.x, r.y, r.cx, r.cy, r.uColour));
    m_pDevice->DrainRings();

    // Each record is reported twice: by the redraw the display asks of "vga" while processing
    // it, and at the end of its update.
    std::vector<std::string> expected;
    for (auto const &r : aRects)
    {
        char sz[64];
        snprintf(sz, sizeof(sz), "update %d,%d %ux%u", r.x, r.y, r.cx, r.cy);
        expected.insert(expected.end(), 2, sz);
    }
    EXPECT_EQ(m_pFb->take(), expected);
    // The fake guest's ticks draw nothing over the driver's picture.
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));
    uint8_t const *pbVRAM = m_pDevice->VRAM();
    size_t cDifferent = 0;
    for (uint32_t y = 0; y < 600; y++)
        for (uint32_t x = 0; x < 800; x++)
        {
            uint32_t u32;
            memcpy(&u32, pbVRAM + (size_t(y) * 800 + x) * 4, 4);
            cDifferent += m_pFb->pixel(x, y) != u32;
        }
    EXPECT_EQ(cDifferent, 0u);
    EXPECT_EQ(m_pFb->pixel(10, 20), 0x00FF0000u);
    EXPECT_EQ(m_pFb->pixel(799, 599), 0x000000FFu);

    EventLines<IMousePointerShapeChangedEvent> shapes(
        m_pConsole, QuilEventType_OnMousePointerShapeChanged, [](IMousePointerShapeChangedEvent *pShape) {
            ULONG cx = 0, cy = 0;
            BOOL fAlpha = FALSE;
            pShape->get_Width(&cx);
            pShape->get_Height(&cy);
            pShape->get_Alpha(&fAlpha);
            com::SafeArray<BYTE> bytes;
            pShape->get_Shape(bytes.outParam());
            return std::to_string(cx) + "x" + std::to_string(cy) + (fAlpha ? " alpha " : " ") +
                   std::to_string(bytes.size());
        });
    std::vector<uint8_t> const abShape(QLVAPointerShapeSize(32, 32), 0x7F);
    EXPECT_TRUE(m_pGuest->pfnPointerShape(QLVA_MOUSE_POINTER_SHAPE | QLVA_MOUSE_POINTER_ALPHA, 4, 4, 32, 32,
                                          abShape.data(), uint32_t(abShape.size())));
    EXPECT_EQ((std::vector<std::string>{"32x32 alpha 4224"}), shapes.take());
}

TEST_F(VideoJoinTest, TwoDCommandsTheFramebufferTakesComeBackThroughTheDevice)
{
    start();
    m_pDevice->SetCompletionPolicy(guestdev::CompletionPolicy::Host);

    // The framebuffer takes the command: it completes later, through "vga" and the device.
    m_pFb->hrcVHWA = S_OK;
    void *pvCmd = nullptr;
    uint32_t const off = m_pGuest->pfnSubmitVhwa(0, &pvCmd);
    ASSERT_NE(pvCmd, nullptr);
    auto *pCmd = static_cast<QuilVhwaCommand *>(pvCmd);
    EXPECT_TRUE(pCmd->Flags & QUILVHWACMD_FLAG_HG_ASYNCH);
    EXPECT_EQ(m_pGuest->pfnTakeCompleted(), HGSMIOFFSET_VOID);
    ASSERT_EQ(S_OK, m_pDisplay->CompleteVHWACommand(static_cast<BYTE *>(pvCmd)));
    EXPECT_EQ(m_pGuest->pfnTakeCompleted(), off);
    EXPECT_TRUE(m_pDevice->HostFlags() & HGSMIHOSTFLAGS_IRQ);
    m_pGuest->pfnFreeBuffer(pvCmd);

    // The framebuffer cannot: the display answers at once, and nothing comes later.
    m_pFb->hrcVHWA = E_NOTIMPL;
    m_pGuest->pfnSubmitVhwa(0, &pvCmd);
    pCmd = static_cast<QuilVhwaCommand *>(pvCmd);
    EXPECT_FALSE(pCmd->Flags & QUILVHWACMD_FLAG_HG_ASYNCH);
    EXPECT_EQ(pCmd->rc, VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_pDevice->CompletePending(), 0u);
    m_pGuest->pfnFreeBuffer(pvCmd);
}

} // namespace videojointest
