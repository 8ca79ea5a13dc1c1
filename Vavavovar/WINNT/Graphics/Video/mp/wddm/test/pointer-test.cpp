// The pointer callbacks through the kernel harness: colour and monochrome shapes as the host
// gets them, the clamp to 64 x 64, and the shape resent when the pointer moves to another source.
#include "mp-world.h"

#include <QuilDev/Requests.h>

using namespace mp_world;

namespace {

class WddmPointer : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.cMonitors = 2;
        return w;
    }
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 0, 0);
    }

    /** A colour shape: opaque (alpha 0xFF) but for transparent pixels where x == y. */
    static std::vector<uint8_t> ColorPixels(uint32_t cx, uint32_t cy, uint8_t bTag)
    {
        std::vector<uint8_t> v(size_t(cx) * cy * 4);
        for (uint32_t y = 0; y < cy; y++)
            for (uint32_t x = 0; x < cx; x++)
            {
                uint8_t *p = &v[(size_t(y) * cx + x) * 4];
                p[0] = bTag;
                p[1] = uint8_t(x);
                p[2] = uint8_t(y);
                p[3] = x == y ? 0 : 0xFF;
            }
        return v;
    }
    static DXGKARG_SETPOINTERSHAPE ColorShape(const std::vector<uint8_t> &v, uint32_t cx, uint32_t cy, uint32_t iSource)
    {
        DXGKARG_SETPOINTERSHAPE s{};
        s.Flags = DXGK_POINTERFLAG_COLOR;
        s.Width = cx;
        s.Height = cy;
        s.Pitch = cx * 4;
        s.pPixels = v.data();
        s.XHot = 3;
        s.YHot = 5;
        s.VidPnSourceId = iSource;
        return s;
    }
};

} // namespace

TEST_F(WddmPointer, ColorShapeIsClampedAndMasked)
{
    std::vector<uint8_t> const v = ColorPixels(100, 100, 0x11);
    ASSERT_EQ(m_pHarness->SetPointerShape(ColorShape(v, 100, 100, 0)), STATUS_SUCCESS);
    std::vector<guestdev::RecordingGraphicsHost::Pointer> const ptrs = m_Host.Pointers();
    ASSERT_EQ(ptrs.size(), 1u);
    EXPECT_EQ(ptrs[0].cx, 64u);
    EXPECT_EQ(ptrs[0].cy, 64u);
    EXPECT_TRUE(ptrs[0].fAlpha);
    EXPECT_EQ(ptrs[0].xHot, 3u);
    EXPECT_EQ(ptrs[0].yHot, 5u);
    // The AND mask: 8 bytes a row, one clear bit per opaque pixel (only x == y stays set).
    ASSERT_GE(ptrs[0].abShape.size(), 512u + 64 * 64 * 4);
    EXPECT_EQ(ptrs[0].abShape[0], 0x80);
    EXPECT_EQ(ptrs[0].abShape[8 * 9 + 1], 0x40);   // row 9: pixel 9
    // Colour rows of 64 pixels, taken from the 100-pixel source rows.
    size_t const offRow1 = 512 + 64 * 4;
    EXPECT_EQ(ptrs[0].abShape[offRow1 + 4 * 63 + 1], 63);
    EXPECT_EQ(ptrs[0].abShape[offRow1 + 2], 1);

    DXGKARG_SETPOINTERSHAPE bad = ColorShape(v, 4, 4, 0);
    bad.Flags = DXGK_POINTERFLAG_MASKEDCOLOR;
    EXPECT_EQ(m_pHarness->SetPointerShape(bad), STATUS_NOT_SUPPORTED);
    EXPECT_NE(LogText().find("unsupported pointer type Flags.Value(0x4)"), std::string::npos);
}

TEST_F(WddmPointer, MonochromeShapeBecomesPixels)
{
    // 8 x 2: AND rows 0xF0, 0x0F; XOR rows 0x81, 0x00.
    uint8_t const ab[4] = {0xF0, 0x0F, 0x81, 0x00};
    DXGKARG_SETPOINTERSHAPE s{};
    s.Flags = DXGK_POINTERFLAG_MONOCHROME;
    s.Width = 8;
    s.Height = 2;
    s.Pitch = 1;
    s.pPixels = ab;
    ASSERT_EQ(m_pHarness->SetPointerShape(s), STATUS_SUCCESS);
    std::vector<guestdev::RecordingGraphicsHost::Pointer> const ptrs = m_Host.Pointers();
    ASSERT_EQ(ptrs.size(), 1u);
    EXPECT_FALSE(ptrs[0].fAlpha);
    ASSERT_GE(ptrs[0].abShape.size(), 4u + 16 * 4);
    EXPECT_EQ(ptrs[0].abShape[0], 0xF0);
    EXPECT_EQ(ptrs[0].abShape[1], 0x0F);
    uint32_t au[16];
    memcpy(au, ptrs[0].abShape.data() + 4, sizeof(au));
    EXPECT_EQ(au[0], 0xFFFFFFu);
    EXPECT_EQ(au[1], 0u);
    EXPECT_EQ(au[7], 0xFFFFFFu);
    EXPECT_EQ(au[8], 0u);
}

TEST_F(WddmPointer, MovingToAnotherSourceSendsItsShape)
{
    std::vector<uint8_t> const v0 = ColorPixels(8, 8, 0xA0), v1 = ColorPixels(16, 16, 0xB1);
    ASSERT_EQ(m_pHarness->SetPointerShape(ColorShape(v1, 16, 16, 1)), STATUS_SUCCESS);
    ASSERT_EQ(m_pHarness->SetPointerShape(ColorShape(v0, 8, 8, 0)), STATUS_SUCCESS);
    ASSERT_EQ(m_pHarness->SetPointerPosition(0, 10, 10, true), STATUS_SUCCESS);
    size_t const cBefore = m_Host.Pointers().size();
    ASSERT_EQ(m_pHarness->SetPointerPosition(1, 10, 10, true), STATUS_SUCCESS);
    std::vector<guestdev::RecordingGraphicsHost::Pointer> ptrs = m_Host.Pointers();
    ASSERT_EQ(ptrs.size(), cBefore + 1);
    EXPECT_EQ(ptrs.back().cx, 16u);
    EXPECT_TRUE(ptrs.back().fVisible);
    ASSERT_GT(ptrs.back().abShape.size(), 32u);
    EXPECT_EQ(ptrs.back().abShape[32], 0xB1);   // behind the 16 x 16 AND mask

    // Moving on the same source sends nothing; hiding while another stays visible sends the
    // visibility alone.
    ASSERT_EQ(m_pHarness->SetPointerPosition(1, 20, 20, true), STATUS_SUCCESS);
    EXPECT_EQ(m_Host.Pointers().size(), ptrs.size());
    ASSERT_EQ(m_pHarness->SetPointerPosition(1, 20, 20, false), STATUS_SUCCESS);
    ptrs = m_Host.Pointers();
    EXPECT_FALSE(ptrs.back().fVisible);
    EXPECT_EQ(ptrs.back().cx, 0u);

    // Without absolute positions the platform draws the pointer.
    m_pDev->SetMouse(0, 0, 0);
    EXPECT_EQ(m_pHarness->SetPointerShape(ColorShape(v0, 8, 8, 0)), STATUS_NOT_SUPPORTED);
}
