// The display-driver-model miniport joined to the console's display: the tray's invalidation of
// the active network makes a mode offered, the mode change that follows resizes the host's
// screen, and a pointer shape set by the display kernel becomes the console's pointer-shape
// event.
#include "join-wddm-guest.h"
#include "video-join.h"

#include "power-fixture.h"
#include "test-framebuffer.h"

#include <guestdev/graphics-device.h>

#include <vmm/fakeguest.h>
#include <vmm/vmm-testhooks.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace videojoinwddmtest {

class VideoJoinWddmTest : public PowerTest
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

    /** A running machine with the test framebuffer and a quiet guest; the graphics device on
     *  "vga"'s video memory, the miniport started on it. */
    void start()
    {
        m_record.settings.cMbVRam = 64;   // a 1280 x 1024 primary and its shadow beside the manager's half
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
        cfg.cbHostAreaWanted = 0x10000;
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pDevice.get());
        m_hImage = dlopen(QUIL_VIDEO_JOIN_WDDM_GUEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hImage, nullptr) << dlerror();
        m_pGuest = static_cast<const QuilVideoJoinWddmGuest *>(dlsym(m_hImage, QUIL_VIDEO_JOIN_WDDM_GUEST_TABLE));
        ASSERT_NE(m_pGuest, nullptr);
        ASSERT_EQ(0, m_pGuest->pfnStart(QUIL_QUILGUEST_IMAGE, QUIL_WDDM_IMAGE));
        m_pFb->take();
    }

    VM *vm() { return m_ptrVM->vm(); }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<TestFramebuffer> m_pFb;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
    std::unique_ptr<videojoin::KernelScope> m_pKernel;
    std::unique_ptr<guestdev::GraphicsDevice> m_pDevice;
    std::unique_ptr<videojoin::VideoJoinHost> m_pJoin;
    void *m_hImage = nullptr;
    const QuilVideoJoinWddmGuest *m_pGuest = nullptr;
};

TEST_F(VideoJoinWddmTest, InvalidatedModeAndTheModeChangeResizeTheHostScreen)
{
    start();
    ASSERT_EQ(0, m_pGuest->pfnInvalidate(0, 1280, 1024, 32));
    ASSERT_EQ(0, m_pGuest->pfnSetMode(1280, 1024));
    m_pDevice->DrainRings();
    std::vector<std::string> const log = m_pFb->take();
    auto const resize = std::find_if(log.begin(), log.end(), [](const std::string &s) {
        return s.rfind("resize 0 ", 0) == 0 && s.find(" 1280x1024") != std::string::npos;
    });
    EXPECT_NE(resize, log.end()) << ::testing::PrintToString(log);
    ULONG cx = 0, cy = 0;
    m_pFb->get_Width(&cx);
    m_pFb->get_Height(&cy);
    EXPECT_EQ(cx, 1280u);
    EXPECT_EQ(cy, 1024u);
    EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);
}

TEST_F(VideoJoinWddmTest, PointerShapeBecomesTheConsolesEvent)
{
    start();
    EventLines<IMousePointerShapeChangedEvent> shapes(
        m_pConsole, QuilEventType_OnMousePointerShapeChanged, [](IMousePointerShapeChangedEvent *pShape) {
            ULONG cx = 0, cy = 0, xHot = 0, yHot = 0;
            BOOL fAlpha = FALSE;
            pShape->get_Width(&cx);
            pShape->get_Height(&cy);
            pShape->get_Alpha(&fAlpha);
            pShape->get_Xhot(&xHot);
            pShape->get_Yhot(&yHot);
            com::SafeArray<BYTE> bytes;
            pShape->get_Shape(bytes.outParam());
            return std::to_string(cx) + "x" + std::to_string(cy) + (fAlpha ? " alpha " : " ") + "hot "
                 + std::to_string(xHot) + "," + std::to_string(yHot) + " " + std::to_string(bytes.size());
        });
    // 100 x 100 opaque pixels: clamped to 64 x 64, a 512-byte AND mask before the pixels.
    std::vector<uint32_t> const au32(100 * 100, 0xFF00FF00);
    ASSERT_EQ(0, m_pGuest->pfnPointerShape(100, 100, 7, 9, au32.data()));
    EXPECT_EQ((std::vector<std::string>{"64x64 alpha hot 7,9 16896"}), shapes.take());
}

} // namespace videojoinwddmtest
