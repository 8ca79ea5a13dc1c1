// A guest video driver joined to the console's display: the driver, on the simulated kernel,
// sets a mode, describes its screen, enables the ring and draws three rectangles into the
// video memory of the stand-in VM's "vga"; the graphics device model reads the ring as the host
// and hands the updates to the display, which draws them into the test framebuffer.
#include "video-join-fixture.h"

#include <QuilDev/QLVA.h>
#include <QuilDev/VHWA.h>

#include <cstring>

namespace videojointest {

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
