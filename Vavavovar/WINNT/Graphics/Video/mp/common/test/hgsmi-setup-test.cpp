// Adapter start: the identification probe, the base area at the end of video memory, the host
// area, the host context information, the monitor count, and the teardown of a failed start.
#include "video-world.h"

#include <quilvideo/QuilVideoDisplay.h>

#include <QuilDev/QLVA.h>
#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

namespace hgsmi_setup_test {

using namespace video_world;

// Setup is given the value 3 as capabilities, and the test follows it both ways: through the state
// left in m_Common and through the port and message log. The order of the messages is part of what
// is checked, since each is looked up by its index.
TEST_F(VideoWorld, SetupFindsTheChannelMapsTheBaseAreaAndTellsTheHost)
{
    uint32_t const cbVRAM = m_pDevice->VRAMSize();   // 16 MB
    QuilHGSMISetupCommon(&m_Common, cbVRAM, 3);
    ASSERT_TRUE(m_Common.fHGSMI);
    EXPECT_EQ(m_Common.cbVRAM, cbVRAM);
    EXPECT_EQ(m_Common.pvBaseArea, m_pDevice->VRAM() + cbVRAM - 0x10000);
    EXPECT_EQ(m_Common.guestCtx.heapCtx.area.offBase, cbVRAM - 0x10000);
    // The heap takes the 64 KB base area less its last 16 bytes, 0x10000 - 0x10 = 0xFFF0. Those 16
    // bytes hold the host flags, so the heap must never grow over them.
    EXPECT_EQ(m_Common.guestCtx.heapCtx.area.cbArea, 0xFFF0u);
    EXPECT_EQ(m_Common.guestCtx.port, VGA_PORT_HGSMI_GUEST);
    // 1 MB asked of 16 MB: below the limit, directly below the base area.
    EXPECT_EQ(m_Common.cbHostArea, 0x100000u);
    EXPECT_EQ(m_Common.pvHostArea, m_pDevice->VRAM() + cbVRAM - 0x10000 - 0x100000);
    EXPECT_EQ(m_Common.hostCtx.pfHostFlags, reinterpret_cast<HGSMIHostFlags *>(m_pDevice->VRAM() + cbVRAM - 0x10));
    EXPECT_EQ(m_Common.hostCtx.port, VGA_PORT_HGSMI_HOST);
    EXPECT_EQ(m_Common.cDisplays, 2u);
    // One mapping for the base area and one for the host area.
    EXPECT_EQ(m_Maps.size(), 2u);

    // The probe, then the messages in order.
    EXPECT_EQ(m_Ports.entries[0], "w16 1ce=0000");
    // The probe writes a value to the data port and reads the same port back, so these three
    // entries must come before any message.
    EXPECT_EQ(m_Ports.entries[1], "w16 1cf=be01");
    EXPECT_EQ(m_Ports.entries[2], "r16 1cf");
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.size(), 5u);
    for (auto const &sub : subs)
        EXPECT_EQ(sub.rc, VINF_SUCCESS);
    EXPECT_EQ(subs[0].u16Info, QLVA_CMD_QUERY_CONF32);
    // The size has to be asked before the host area can be placed, mapped and reported in the
    // fourth message.
    EXPECT_EQ(DataOf<QLVACONF32>(subs[0]).u32Index, QLVA_QCI32_HOST_AREA_SIZE);
    EXPECT_EQ(subs[1].u8Channel, HGSMI_CHANNEL_CONTROL);
    // Locations go to the host as offsets into video memory, not as guest pointers: 0x1000000 -
    // 0x10 = 0xFFFFF0.
    EXPECT_EQ(DataOf<HGSMIBufferLocation>(subs[1]).offLocation, cbVRAM - 0x10);
    EXPECT_EQ(DataOf<HGSMIBufferLocation>(subs[1]).cbLocation, 16u);
    EXPECT_EQ(subs[2].u16Info, QLVA_CMD_REPORT_CAPS);
    EXPECT_EQ(DataOf<QLVACAPS>(subs[2]).fCaps, 3u);
    EXPECT_EQ(subs[3].u16Info, QLVA_CMD_HOST_AREA);
    // 64 KB of base area and 1 MB of host area lie above this offset: 0x1000000 - 0x110000 =
    // 0xEF0000.
    EXPECT_EQ(DataOf<QLVAINFOHEAP>(subs[3]).u32HeapOffset, cbVRAM - 0x110000);
    EXPECT_EQ(DataOf<QLVAINFOHEAP>(subs[3]).u32HeapSize, 0x100000u);
    EXPECT_EQ(subs[4].u16Info, QLVA_CMD_QUERY_CONF32);
    EXPECT_EQ(DataOf<QLVACONF32>(subs[4]).u32Index, QLVA_QCI32_MONITOR_COUNT);
    guestdev::GraphicsChannelState state = m_pDevice->ChannelState();
    EXPECT_EQ(state.offHostFlags, cbVRAM - 0x10);
    EXPECT_EQ(state.fCaps, 3u);
    EXPECT_EQ(m_Common.guestCtx.heapCtx.cRefs, 0u);   // every message buffer freed

    QuilHGSMIFreeCommon(&m_Common);
    EXPECT_TRUE(m_Maps.empty());
    EXPECT_EQ(m_Common.hostCtx.pfHostFlags, nullptr);
    EXPECT_EQ(m_cSynchronized, 1u);   // the flags pointer is cleared under the interrupt's lock
}

class VideoWorldNoChannel : public VideoWorld
{
protected:
    guestdev::GraphicsConfig Config() override
    {
        // Starts from the fixture's configuration so that the channel is the one difference.
        guestdev::GraphicsConfig cfg = VideoWorld::Config();
        cfg.fHGSMI = false;
        return cfg;
    }
};

TEST_F(VideoWorldNoChannel, ADeviceWithoutTheChannelLeavesItUnusedAndNothingMapped)
{
    QuilHGSMISetupCommon(&m_Common, m_pDevice->VRAMSize(), 3);
    EXPECT_FALSE(m_Common.fHGSMI);
    // Without a channel nobody can be asked for the monitor count, so it stays at one.
    EXPECT_EQ(m_Common.cDisplays, 1u);
    EXPECT_TRUE(m_Maps.empty());
    EXPECT_EQ(m_Common.pvBaseArea, nullptr);
    EXPECT_TRUE(Submissions().empty());
}

TEST_F(VideoWorld, AFailedStepTearsEverythingDown)
{
    // The base area cannot be mapped: no message is sent, nothing stays mapped.
    m_fMapFails = true;
    QuilHGSMISetupCommon(&m_Common, m_pDevice->VRAMSize(), 3);
    EXPECT_FALSE(m_Common.fHGSMI);
    EXPECT_TRUE(Submissions().empty());
    m_fMapFails = false;
    // Mapping is allowed again here, so the 87 comes from the zero arguments and not from the
    // simulated failure.
    EXPECT_EQ(QuilMapAdapterMemory(&m_Common, &m_Common.pvBaseArea, 0, 0), 87);
}

class VideoWorldNoCaps : public VideoWorld
{
protected:
    guestdev::GraphicsConfig Config() override
    {
        guestdev::GraphicsConfig cfg = VideoWorld::Config();
        cfg.rcReportCaps = VERR_NOT_IMPLEMENTED;
        return cfg;
    }
};

TEST_F(VideoWorldNoCaps, AHostThatLeavesTheCapabilityResultFailsTheStartButNotWithoutCaps)
{
    // Capabilities of 3 make setup send the report, whose failure must undo both mappings and not
    // just skip the report.
    QuilHGSMISetupCommon(&m_Common, m_pDevice->VRAMSize(), 3);
    EXPECT_FALSE(m_Common.fHGSMI);
    EXPECT_TRUE(m_Maps.empty());
    EXPECT_EQ(m_Common.pvHostArea, nullptr);
    // The older model passes no capabilities and sends no report.
    Submissions();
    // The call above empties the log of the failed start; its capability report would otherwise
    // fail the loop below.
    QuilHGSMISetupCommon(&m_Common, m_pDevice->VRAMSize(), 0);
    EXPECT_TRUE(m_Common.fHGSMI);
    for (auto const &sub : Submissions())
        EXPECT_NE(sub.u16Info, QLVA_CMD_REPORT_CAPS);
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, MonitorCountsOutsideOneTo64CountAsOne)
{
    SetUpCommon();
    // Both edges are covered from each side: 64 is still taken as it is, 65 falls back to one, and
    // so do zero and the largest 32-bit value.
    struct { uint32_t cAnswer; uint32_t cExpected; } const aCases[] = {{0, 1}, {1, 1}, {64, 64}, {65, 1}, {0xFFFFFFFF, 1}};
    for (auto const &c : aCases)
    {
        m_pDevice->SetQueryAnswers(c.cAnswer, 0);
        EXPECT_EQ(QuilHGSMIGetMonitorCount(&m_Common.guestCtx), c.cExpected) << c.cAnswer;
    }
    QuilHGSMIFreeCommon(&m_Common);
}

TEST_F(VideoWorld, HostAreaSizesFollowTheLimitAndEndAtTheBaseArea)
{
    SetUpCommon();
    // The limit is a quarter of video memory, less 64 KB where the quarter is larger than that: 4
    // MB gives 1 MB - 64 KB = 0xF0000, while 128 KB gives 32 KB as it stands.
    struct { uint32_t cbVRAM; uint32_t cbWanted; uint32_t cbExpected; } const aCases[] = {
        {4u << 20, 1u << 20, 0xF0000},          // limit 1 MB - 64 KB
        {128u << 10, 1u << 20, 0x8000},         // quotient 32 KB, nothing subtracted
        {16u << 20, 5000, 0x2000},              // rounded up to 4 KB
        {16u << 20, 0, 0},                      // no host area
    };
    for (auto const &c : aCases)
    {
        m_pDevice->SetQueryAnswers(2, c.cbWanted);
        uint32_t const offBase = c.cbVRAM - 0x10000;
        // Started at one, so that the zero size of the last case proves the function wrote it.
        uint32_t off = 1, cb = 1;
        QuilHGSMIGetHostAreaMapping(&m_Common.guestCtx, c.cbVRAM, offBase, &off, &cb);
        EXPECT_EQ(cb, c.cbExpected) << c.cbVRAM << " " << c.cbWanted;
        // No gap is left below the base area: for 4 MB the base is at 0x3F0000 and the host area
        // at 0x300000. A size of zero gives the base offset itself.
        EXPECT_EQ(off, offBase - c.cbExpected);
    }
    QuilHGSMIFreeCommon(&m_Common);
}

TEST(QuilVideoLayout, BaseMappingInfoFillsWhatIsAskedAndNothingForABadPointer)
{
    uint32_t off = 0, cb = 0, offHeap = 1, cbHeap = 0, offFlags = 0;
    QuilHGSMIGetBaseMappingInfo(16u << 20, &off, &cb, &offHeap, &cbHeap, &offFlags);
    EXPECT_EQ(off, (16u << 20) - 0x10000);
    EXPECT_EQ(cb, 0x10000u);
    EXPECT_EQ(offHeap, 0u);
    EXPECT_EQ(cbHeap, 0xFFF0u);
    EXPECT_EQ(offFlags, 0xFFF0u);
    uint32_t offOnly = 7;
    // The last pointer is neither null nor usable. The one good output must keep its 7, which
    // shows that nothing is stored before the bad pointer is noticed.
    QuilHGSMIGetBaseMappingInfo(16u << 20, &offOnly, nullptr, nullptr, nullptr, reinterpret_cast<uint32_t *>(8));
    EXPECT_EQ(offOnly, 7u);
}

} // namespace hgsmi_setup_test
