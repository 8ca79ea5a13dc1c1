// The real guest video drivers joined to the console's display: the display-driver-model
// miniport presents a frame, and the older-model display driver draws through the display engine
// over its miniport; the test framebuffer shows what the guest meant, pixel for pixel, and the
// display driver's pointer reaches the console's pointer-shape event.
#include "join-drivers.h"
#include "video-join-fixture.h"

#include <string>

namespace videojointest {

class DriversJoinTest : public VideoJoinTest
{
protected:
    void TearDown() override
    {
        m_pJoin.reset();
        if (m_pWddm)
            for (const std::string &s : m_pWddm->Stop())
                ADD_FAILURE() << s;
        if (m_pXpdm)
            for (const std::string &s : m_pXpdm->Stop())
                ADD_FAILURE() << s;
        m_pWddm.reset();
        m_pXpdm.reset();
        VideoJoinTest::TearDown();
    }

    /** The machine, and a driver set over "vga"'s video memory whose graphics device is joined
     *  to the display. */
    template <class T>
    std::unique_ptr<T> startDrivers()
    {
        m_record.settings.cMbVRam = 32;   // a primary and its shadow at 1024 x 768 beside the miniport's areas
        startMachine();
        if (HasFatalFailure())
            return nullptr;
        uint8_t *pbVRAM = nullptr;
        uint32_t cbVRAM = 0;
        EXPECT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &pbVRAM, &cbVRAM));
        if (!pbVRAM)
            return nullptr;
        auto p = std::make_unique<T>(pbVRAM, cbVRAM);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), p->Device());
        return p;
    }

    /** Pixels of the framebuffer that differ from the picture. */
    size_t differences(const videojoin::Picture &pic)
    {
        size_t c = 0;
        for (uint32_t y = 0; y < pic.cy; y++)
            for (uint32_t x = 0; x < pic.cx; x++)
                c += m_pFb->pixel(x, y) != pic.At(x, y);
        return c;
    }

    /** The console's pointer-shape events as "visible WxH bytes". */
    std::unique_ptr<EventLines<IMousePointerShapeChangedEvent>> pointerShapes()
    {
        return std::make_unique<EventLines<IMousePointerShapeChangedEvent>>(
            m_pConsole, QuilEventType_OnMousePointerShapeChanged, [](IMousePointerShapeChangedEvent *pShape) {
                ULONG cx = 0, cy = 0;
                BOOL fVisible = FALSE;
                pShape->get_Width(&cx);
                pShape->get_Height(&cy);
                pShape->get_Visible(&fVisible);
                com::SafeArray<BYTE> bytes;
                pShape->get_Shape(bytes.outParam());
                return std::string(fVisible ? "shown " : "hidden ") + std::to_string(cx) + "x" +
                       std::to_string(cy) + " " + std::to_string(bytes.size());
            });
    }

    std::unique_ptr<videojoin::WddmJoinDriver> m_pWddm;
    std::unique_ptr<videojoin::XpdmJoinDrivers> m_pXpdm;
};

TEST_F(DriversJoinTest, TheDisplayModelMiniportsPresentedFrameIsWhatTheFramebufferShows)
{
    m_pWddm = startDrivers<videojoin::WddmJoinDriver>();
    ASSERT_NE(m_pWddm, nullptr);
    std::string err;
    ASSERT_TRUE(m_pWddm->Start(&err)) << err;
    m_pFb->take();
    videojoin::Picture want;
    ASSERT_TRUE(m_pWddm->PresentFrame(1024, 768, &want, &err)) << err;
    EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));

    ULONG cx = 0, cy = 0;
    m_pFb->get_Width(&cx);
    m_pFb->get_Height(&cy);
    ASSERT_EQ(cx, 1024u);
    ASSERT_EQ(cy, 768u);
    EXPECT_EQ(differences(want), 0u);
    EXPECT_EQ(m_pFb->pixel(0, 0), 0xFF336699u);       // the first fill
    EXPECT_EQ(m_pFb->pixel(1023, 767), 0xFF336699u);  // the second
    EXPECT_EQ(m_pFb->pixel(500, 300), want.At(500, 300));
}

TEST_F(DriversJoinTest, TheOlderModelDisplayDriversScreenIsWhatTheFramebufferShows)
{
    m_pXpdm = startDrivers<videojoin::XpdmJoinDrivers>();
    ASSERT_NE(m_pXpdm, nullptr);
    std::string err;
    ASSERT_TRUE(m_pXpdm->Enable(1024, 768, 32, &err)) << err;
    EXPECT_EQ(m_pJoin->LastModeStatus(), VINF_SUCCESS);

    // The whole screen, then fills, copies (one overlapping its source) and lines in every
    // direction, clipped ones too, each through the display driver's hook.
    ASSERT_TRUE(m_pXpdm->FillRect(0, 0, 1024, 768, 0x00102030));
    ASSERT_TRUE(m_pXpdm->FillRect(10, 20, 300, 200, 0x00FF8040));
    ASSERT_TRUE(m_pXpdm->FillRect(1000, 700, 1024, 768, 0x000000FF));
    ASSERT_TRUE(m_pXpdm->CopyRect(400, 300, 690, 480, 10, 20));
    ASSERT_TRUE(m_pXpdm->CopyRect(50, 60, 340, 240, 10, 20));
    ASSERT_TRUE(m_pXpdm->LineTo(0, 767, 1023, 0, 0x00FFFFFF));
    ASSERT_TRUE(m_pXpdm->LineTo(5, 5, 5, 700, 0x0000FF00));
    ASSERT_TRUE(m_pXpdm->LineTo(900, 10, 100, 600, 0x00FF0000));
    m_pXpdm->Flush();
    ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));

    videojoin::Picture const screen = m_pXpdm->Screen();
    ASSERT_EQ(screen.cx, 1024u);
    ASSERT_EQ(screen.cy, 768u);
    ULONG cx = 0;
    m_pFb->get_Width(&cx);
    ASSERT_EQ(cx, 1024u);
    EXPECT_EQ(differences(screen), 0u);
    EXPECT_EQ(m_pFb->pixel(450, 350), 0x00FF8040u);   // copied
    EXPECT_EQ(m_pFb->pixel(0, 767), 0x00FFFFFFu);   // the diagonal's start
    EXPECT_EQ(m_pFb->pixel(5, 300), 0x0000FF00u);
    EXPECT_EQ(m_pFb->pixel(700, 700), 0x00102030u);

    // A 32 x 32 pointer is the console's shape; a 64 x 64 one does not fit the channel's heap,
    // so the driver declines it for the engine to draw and the console's pointer is hidden.
    auto shapes = pointerShapes();
    EXPECT_EQ(m_pXpdm->SetMonochromePointer(32, 1, 2, 10, 10), 2u);
    m_pXpdm->Flush();
    EXPECT_EQ((std::vector<std::string>{"shown 32x32 4224"}), shapes->take());
    EXPECT_EQ(m_pXpdm->SetMonochromePointer(64, 3, 5, 100, 200), 1u);
    m_pXpdm->Flush();
    EXPECT_EQ((std::vector<std::string>{"hidden 0x0 0"}), shapes->take());
}

} // namespace videojointest
