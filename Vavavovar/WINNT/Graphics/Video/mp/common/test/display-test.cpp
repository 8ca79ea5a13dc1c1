// Display configuration: mode registers through the index and data ports, views and screens,
// and pointer shapes with the Part's byte counts.
#include "video-world.h"

#include <quilvideo/QuilVideoDisplay.h>

#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

namespace display_test {

using namespace video_world;

TEST_F(VideoWorld, ModeRegistersAreWrittenInOrderAndReadBack)
{
    QuilVideoSetModeRegisters(800, 600, 800, 32, 0x40, 0, 0);
    std::vector<std::string> const aExpected = {
        "w16 1ce=0001", "w16 1cf=0320", "w16 1ce=0002", "w16 1cf=0258", "w16 1ce=0006", "w16 1cf=0320",
        "w16 1ce=0003", "w16 1cf=0020", "w16 1ce=0004", "w16 1cf=0041", "w16 1ce=0008", "w16 1cf=0000",
        "w16 1ce=0009", "w16 1cf=0000"};
    EXPECT_EQ(m_Ports.entries, aExpected);
    ASSERT_EQ(m_Host.Modes().size(), 1u);
    EXPECT_EQ(m_Host.Modes()[0].cbLine, 3200u);

    uint16_t cx = 0, cy = 0, cxVirt = 0, cBits = 0, fFlags = 0;
    EXPECT_TRUE(QuilVideoGetModeRegisters(&cx, &cy, &cxVirt, &cBits, &fFlags));
    EXPECT_EQ(cx, 800);
    EXPECT_EQ(cy, 600);
    EXPECT_EQ(cxVirt, 800);
    EXPECT_EQ(cBits, 32);
    EXPECT_EQ(fFlags, 0x41);
    // With every out-parameter null only the enable register is read.
    m_Ports.entries.clear();
    EXPECT_TRUE(QuilVideoGetModeRegisters(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(m_Ports.entries, (std::vector<std::string>{"w16 1ce=0004", "r16 1cf"}));

    EXPECT_EQ(QuilVideoDisableVBE(), 0);
    EXPECT_FALSE(QuilVideoGetModeRegisters(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(m_Host.Modes().back().cx, 0u);
}

TEST_F(VideoWorld, TheIdentificationRegisterEchoesWhatTheDeviceOffers)
{
    struct { uint16_t uWrite; uint16_t uRead; } const aCases[] = {
        {VBE_ID2, VBE_ID2}, {VBE_ID_HGSMI, VBE_ID_HGSMI}, {VBE_ID_ANYX, VBE_ID_ANYX}, {0xBE07, VBE_ID2}};
    for (auto const &c : aCases)
    {
        m_Services.pfnWritePortU16(this, VBE_IOPORT_INDEX, VBE_INDEX_ID);
        m_Services.pfnWritePortU16(this, VBE_IOPORT_DATA, c.uWrite);
        EXPECT_EQ(m_Services.pfnReadPortU16(this, VBE_IOPORT_DATA), c.uRead) << std::hex << c.uWrite;
    }
    m_Services.pfnWritePortU16(this, VBE_IOPORT_DATA, VBE_ID2);
    EXPECT_EQ(m_Services.pfnReadPortU32(this, VBE_IOPORT_DATA), 16u << 20);   // the video memory size
}

TEST_F(VideoWorld, ScreensAndViewsReachTheHost)
{
    SetUpCommon();
    QuilHGSMIProcessDisplayInfo(&m_Common.guestCtx, 1, 800, 0, 0x1000, 3200, 800, 600, 32, 1);
    ASSERT_EQ(m_Host.Resizes().size(), 1u);
    QLVAINFOSCREEN const screen = m_Host.Resizes()[0].screen;
    EXPECT_EQ(screen.u32ViewIndex, 1u);
    EXPECT_EQ(screen.i32OriginX, 800);
    EXPECT_EQ(screen.u32StartOffset, 0x1000u);
    EXPECT_EQ(screen.u32LineSize, 3200u);
    EXPECT_EQ(screen.u16BitsPerPixel, 32);
    EXPECT_EQ(screen.u16Flags, 1);

    auto fill = [](void *pv, QLVAINFOVIEW *paViews, uint32_t cViews) {
        for (uint32_t i = 0; i < cViews; i++)
            paViews[i] = QLVAINFOVIEW{i, i * 0x400000, 0x400000, 0x400000};
        return *static_cast<int *>(pv);
    };
    int rcFill = VINF_SUCCESS;
    EXPECT_EQ(QuilHGSMISendViewInfo(&m_Common.guestCtx, 2, fill, &rcFill), VINF_SUCCESS);
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.back().abData.size(), 32u);
    EXPECT_EQ(reinterpret_cast<const QLVAINFOVIEW *>(subs.back().abData.data())[1].u32ViewOffset, 0x400000u);
    rcFill = VERR_INVALID_PARAMETER;   // a failing fill routine: nothing is sent
    EXPECT_EQ(QuilHGSMISendViewInfo(&m_Common.guestCtx, 2, fill, &rcFill), VERR_INVALID_PARAMETER);
    EXPECT_TRUE(Submissions().empty());
    EXPECT_EQ(m_Common.guestCtx.heapCtx.cRefs, 0u);
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, PointerShapesCarryTheMaskAndColourBytes)
{
    SetUpCommon();
    struct Case
    {
        uint32_t fFlags, cx, cy, cbGiven;
        bool fSent, fResult;
        uint32_t cbData, fFlagsSent;
    } const aCases[] = {
        // 32 x 32 with alpha: mask 4 x 32 = 128, colour 4,096.
        {QLVA_MOUSE_POINTER_SHAPE | QLVA_MOUSE_POINTER_ALPHA, 32, 32, 4224, true, true, 28 + 4224, 7},
        // 3 x 5: mask 5 bytes, padded to 8; colour 60.
        {QLVA_MOUSE_POINTER_SHAPE, 3, 5, 68, true, true, 28 + 68, 5},
        {QLVA_MOUSE_POINTER_SHAPE, 3, 5, 67, false, false, 0, 0},   // too short: nothing sent
        {QLVA_MOUSE_POINTER_VISIBLE, 32, 32, 0, true, true, 28, 1}, // no shape: no pixel bytes
        {0, 0, 0, 0, true, true, 28, 0},                            // hidden
    };
    std::vector<uint8_t> abPixels(8192, 0x5A);
    for (auto const &c : aCases)
    {
        EXPECT_EQ(QuilHGSMIUpdatePointerShape(&m_Common.guestCtx, c.fFlags, 1, 2, c.cx, c.cy, abPixels.data(), c.cbGiven),
                  c.fResult);
        std::vector<guestdev::GraphicsSubmission> subs = Submissions();
        ASSERT_EQ(subs.size(), c.fSent ? 1u : 0u);
        if (!c.fSent)
            continue;
        EXPECT_EQ(subs[0].abData.size(), c.cbData);
        EXPECT_EQ(DataOf<QLVAMOUSEPOINTERSHAPE>(subs[0]).fu32Flags, c.fFlagsSent);
    }
    ASSERT_GE(m_Host.Pointers().size(), 1u);
    EXPECT_TRUE(m_Host.Pointers()[0].fAlpha);
    EXPECT_EQ(m_Host.Pointers()[0].abShape.size(), 4224u);

    m_Host.rcPointer = VERR_NO_MEMORY;   // the host's negative answer
    EXPECT_FALSE(QuilHGSMIUpdatePointerShape(&m_Common.guestCtx, 0, 0, 0, 0, 0, nullptr, 0));
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, MessagesWithoutAHeapAnswerNoMemory)
{
    HGSMIGuestContext ctx{};
    uint32_t u = 5;
    EXPECT_EQ(QuilQueryConfHGSMI(&ctx, 0, &u), VERR_NO_MEMORY);
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(QuilHGSMISendHostCtxInfo(&ctx, 0, 3, 0, 0), VERR_NO_MEMORY);
    EXPECT_EQ(QuilHGSMIGetMonitorCount(&ctx), 1u);
    EXPECT_TRUE(Submissions().empty());
}

} // namespace display_test
