// The acceleration ring: enable and disable, records begun, written in pieces around flushes and
// ended, the slot table wrapping, overflow, the supported orders, and the display-driver-model
// writer with its log lines.
#include "video-world.h"

#include <quilvideo/QuilQLVA.h>

#include <rt/err.h>

#include <numeric>

namespace qlva_test {

using namespace video_world;

constexpr uint32_t kRingOffset = 0x800000;
constexpr uint32_t kcbRingData = 1024;

class QlvaRing : public VideoWorld
{
protected:
    void SetUp() override
    {
        VideoWorld::SetUp();
        SetUpCommon();
        ASSERT_EQ(QuilMapAdapterMemory(&m_Common, &m_pvRing, kRingOffset, sizeof(QLVABuffer) + kcbRingData),
                  VINF_SUCCESS);
        QuilQLVASetupBufferContext(&m_Ctx, kRingOffset, sizeof(QLVABuffer) + kcbRingData);
    }
    void TearDown() override
    {
        QuilUnmapAdapterMemory(&m_Common, &m_pvRing);
        QuilHGSMIFreeCommon(&m_Common);
        VideoWorld::TearDown();
    }
    QLVABuffer *Ring() { return static_cast<QLVABuffer *>(m_pvRing); }
    bool Enable() { return QuilQLVAEnable(&m_Ctx, &m_Common.guestCtx, Ring(), 0); }
    /** Flush messages among the submissions since the last call. */
    size_t Flushes()
    {
        size_t c = 0;
        for (auto const &sub : Submissions())
            c += sub.u16Info == QLVA_CMD_FLUSH;
        return c;
    }
    /** Puts a complete record of cb bytes in the slot before the guest's, as if written earlier,
     *  leaving cbFree bytes free in front of the guest's free offset 0. */
    void PlaceOldRecord(uint32_t cbFree)
    {
        Ring()->off32Data = cbFree;
        Ring()->off32Free = 0;
        Ring()->aRecords[0] = kcbRingData - cbFree;
        Ring()->indexRecordFirst = 0;
        Ring()->indexRecordFree = 1;
    }

    void *m_pvRing = nullptr;
    QLVABufferContext m_Ctx{};
};

TEST_F(QlvaRing, EnableSendsFlags13AndTheHostsResultDecides)
{
    ASSERT_TRUE(Enable());
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.size(), 1u);
    QLVAENABLE const &enable = DataOf<QLVAENABLE>(subs[0]);
    EXPECT_EQ(enable.u32Flags, 13u);
    EXPECT_EQ(enable.u32Offset, kRingOffset);
    EXPECT_EQ(enable.u32ScreenId, 0u);
    EXPECT_EQ(Ring()->u32HostEvents, QLVA_SCREEN_EVENTS_ON);
    EXPECT_EQ(Ring()->cbPartialWriteThreshold, 256u);
    EXPECT_EQ(Ring()->cbData, kcbRingData);
    EXPECT_EQ(m_Ctx.pQLVA, Ring());

    // A negative answer disables at once, with flags 14.
    m_Host.rcEnable = VERR_NOT_SUPPORTED;
    EXPECT_FALSE(Enable());
    subs = Submissions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(DataOf<QLVAENABLE>(subs[1]).u32Flags, 14u);
    EXPECT_EQ(m_Ctx.pQLVA, nullptr);
    EXPECT_FALSE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));

    // Without a screen index: flags 1 and 2.
    m_Host.rcEnable = VINF_SUCCESS;
    EXPECT_TRUE(QuilQLVAEnable(&m_Ctx, &m_Common.guestCtx, Ring(), -1));
    QuilQLVADisable(&m_Ctx, &m_Common.guestCtx, -1);
    subs = Submissions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(DataOf<QLVAENABLE>(subs[0]).u32Flags, 1u);
    EXPECT_EQ(DataOf<QLVAENABLE>(subs[1]).u32Flags, 2u);
}

TEST_F(QlvaRing, RecordsReachTheHostInSlotOrderAndPartialOnesWait)
{
    ASSERT_TRUE(Enable());
    Submissions();
    QLVACMDHDR const aRects[] = {{10, 20, 30, 40}, {-5, 0, 1, 1}};
    for (auto const &rect : aRects)
    {
        ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));
        ASSERT_TRUE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, &rect, sizeof(rect)));
        EXPECT_TRUE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, nullptr, 0));
        QuilQLVABufferEndUpdate(&m_Ctx);
    }
    ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));   // still being written
    ASSERT_TRUE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, &aRects[0], sizeof(aRects[0])));
    m_pDevice->DrainRings();
    std::vector<guestdev::RecordingGraphicsHost::Update> updates = m_Host.Updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].x, 10);
    EXPECT_EQ(updates[0].cy, 40u);
    EXPECT_EQ(updates[1].x, -5);
    EXPECT_EQ(Ring()->indexRecordFirst, 2u);
    EXPECT_EQ(Ring()->off32Data, 16u);
    QuilQLVABufferEndUpdate(&m_Ctx);
    m_pDevice->DrainRings();
    EXPECT_EQ(m_Host.Updates().size(), 3u);
    EXPECT_EQ(Ring()->off32Data, Ring()->off32Free);   // empty again
    EXPECT_EQ(Flushes(), 0u);
}

TEST_F(QlvaRing, AnEmptyRingTakesAllButOneByteWithoutAFlush)
{
    ASSERT_TRUE(Enable());
    Submissions();
    std::vector<uint8_t> ab(kcbRingData, 0x11);
    ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));
    EXPECT_TRUE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, ab.data(), kcbRingData - 1));
    EXPECT_EQ(Flushes(), 0u);
    EXPECT_EQ(Ring()->aRecords[0], QLVA_F_RECORD_PARTIAL | (kcbRingData - 1));
}

TEST_F(QlvaRing, WritesAroundTheFreeSpace)
{
    struct Case
    {
        const char *pszName;
        uint32_t cbFree;       ///< free bytes in front of the write
        uint32_t cbWrite;
        unsigned cHeld;        ///< flushes the host does not answer
        bool fOk;
        uint32_t cbCounted;    ///< bytes the record counts
        size_t cFlushes;
    } const aCases[] = {
        // Exactly the free space: a flush comes first, which drains the old record.
        {"exact", 300, 300, 0, true, 300, 1},
        // 300 free, the host busy at the first flush: 44 bytes, a flush, then the rest.
        {"partial", 300, 500, 1, true, 500, 2},
        // The host busy twice: 44 bytes, then 256 free is too little.
        {"overflow", 300, 500, 2, false, 44, 2},
        {"small", 300, 299, 0, true, 299, 0},
    };
    for (auto const &c : aCases)
    {
        ASSERT_TRUE(Enable()) << c.pszName;
        PlaceOldRecord(c.cbFree);
        Submissions();
        m_pDevice->HoldRingsOnFlush(c.cHeld);
        std::vector<uint8_t> ab(c.cbWrite);
        std::iota(ab.begin(), ab.end(), uint8_t(1));
        ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx)) << c.pszName;
        EXPECT_EQ(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, ab.data(), c.cbWrite), c.fOk) << c.pszName;
        EXPECT_EQ(Ring()->aRecords[1], QLVA_F_RECORD_PARTIAL | c.cbCounted) << c.pszName;
        EXPECT_EQ(Flushes(), c.cFlushes) << c.pszName;
        if (!c.fOk)
        {
            // Overflowed: the record takes nothing more until the update ends.
            EXPECT_FALSE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, ab.data(), 1));
            EXPECT_TRUE(m_Ctx.fHwBufferOverflow);
        }
        QuilQLVABufferEndUpdate(&m_Ctx);
        EXPECT_FALSE(m_Ctx.fHwBufferOverflow);
        EXPECT_EQ(Ring()->aRecords[1], c.cbCounted) << c.pszName;
        if (c.fOk)
        {
            // The host reads the record back whole, across the wrap.
            m_pDevice->HoldRingsOnFlush(0);
            m_pDevice->DrainRings();
            std::vector<guestdev::RecordingGraphicsHost::Update> updates = m_Host.Updates();
            ASSERT_FALSE(updates.empty());
            EXPECT_EQ(updates.back().abRecord, ab) << c.pszName;
        }
    }
}

TEST_F(QlvaRing, TheSlotTableWrapsAndTheLastFreeSlotFlushes)
{
    ASSERT_TRUE(Enable());
    Submissions();
    QLVACMDHDR const rect{1, 2, 3, 4};
    for (unsigned i = 0; i < 63; i++)
    {
        ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx)) << i;
        ASSERT_TRUE(QuilQLVAWrite(&m_Ctx, &m_Common.guestCtx, &rect, sizeof(rect)));
        QuilQLVABufferEndUpdate(&m_Ctx);
    }
    EXPECT_EQ(Ring()->indexRecordFree, 63u);
    EXPECT_EQ(Flushes(), 0u);
    // Slot 63 is the one that must stay free while the host has not read slot 0.
    m_pDevice->HoldRingsOnFlush(1);
    EXPECT_FALSE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));
    EXPECT_EQ(Flushes(), 1u);
    ASSERT_TRUE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));
    EXPECT_EQ(Flushes(), 1u);
    EXPECT_EQ(m_Host.Updates().size(), 63u);
    EXPECT_EQ(Ring()->indexRecordFree, 0u);   // wrapped
    EXPECT_EQ(Ring()->aRecords[63], QLVA_F_RECORD_PARTIAL);
    QuilQLVABufferEndUpdate(&m_Ctx);
}

TEST_F(QlvaRing, BeginFailsWhileTheHostTakesNoRecords)
{
    m_Host.fEnableEvents = QLVA_SCREEN_EVENTS_OFF;
    ASSERT_TRUE(Enable());
    EXPECT_FALSE(QuilQLVABufferBeginUpdate(&m_Ctx, &m_Common.guestCtx));
}

TEST_F(QlvaRing, OrderSupportedTestsTheCodesBitModulo32)
{
    EXPECT_FALSE(QuilQLVAOrderSupported(&m_Ctx, 1));   // no ring
    m_Host.fSupportedOrders = 0x2;
    ASSERT_TRUE(Enable());
    EXPECT_TRUE(QuilQLVAOrderSupported(&m_Ctx, 33));
    EXPECT_TRUE(QuilQLVAOrderSupported(&m_Ctx, 1));
    EXPECT_FALSE(QuilQLVAOrderSupported(&m_Ctx, 32));
}

class QlvaSource : public QlvaRing
{
protected:
    void SetUp() override
    {
        QlvaRing::SetUp();
        ASSERT_EQ(quilQLVACreate(&m_Common, &m_Src, kRingOffset, sizeof(QLVABuffer) + kcbRingData, 1), VINF_SUCCESS);
        m_Src.xOrigin = 800;
        m_Src.yOrigin = 10;
    }
    void TearDown() override
    {
        quilQLVADestroy(&m_Common, &m_Src);
        QlvaRing::TearDown();
    }
    QuilQLVASource m_Src{};
};

TEST_F(QlvaSource, DirtyRectanglesCarryTheSourceOrigin)
{
    ASSERT_EQ(quilQLVAEnable(&m_Common, &m_Src), VINF_SUCCESS);
    std::vector<guestdev::GraphicsSubmission> subs = Submissions();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(DataOf<QLVAENABLE>(subs[0]).u32Flags, 13u);
    EXPECT_EQ(DataOf<QLVAENABLE>(subs[0]).u32ScreenId, 1u);
    ASSERT_TRUE(quilHwBufferBeginUpdate(&m_Common, &m_Src));
    QuilQLVARect const rect{5, 6, 25, 36};
    EXPECT_EQ(quilQLVAReportDirtyRect(&m_Common, &m_Src, &rect), VINF_SUCCESS);
    quilHwBufferEndUpdate(&m_Common, &m_Src);
    m_pDevice->DrainRings();
    ASSERT_EQ(m_Host.Updates().size(), 1u);
    guestdev::RecordingGraphicsHost::Update const u = m_Host.Updates()[0];
    EXPECT_EQ(u.uScreen, 1u);
    EXPECT_EQ(u.x, 805);
    EXPECT_EQ(u.y, 16);
    EXPECT_EQ(u.cx, 20u);
    EXPECT_EQ(u.cy, 30u);

    EXPECT_EQ(quilQLVADisable(&m_Common, &m_Src), VINF_SUCCESS);
    EXPECT_EQ(DataOf<QLVAENABLE>(Submissions().back()).u32Flags, 14u);
    EXPECT_EQ(m_Host.Calls().back(), "disable 1");
}

TEST_F(QlvaSource, FailuresAreLoggedInThreePieces)
{
    // Outside an enabled ring a write is refused as out of state.
    EXPECT_EQ(quilHwBufferWrite(&m_Common, &m_Src, "x", 1), VERR_INVALID_STATE);

    ASSERT_EQ(quilQLVAEnable(&m_Common, &m_Src), VINF_SUCCESS);
    LogText();
    PlaceOldRecord(300);
    m_pDevice->HoldRingsOnFlush(2);
    ASSERT_TRUE(quilHwBufferBeginUpdate(&m_Common, &m_Src));
    std::vector<uint8_t> ab(500, 1);
    EXPECT_EQ(quilHwBufferWrite(&m_Common, &m_Src, ab.data(), 500), VERR_NO_MEMORY);
    EXPECT_EQ(LogText(), "QuilMP::quilHwBufferWrite: Buffer overflow!!!\n");
    EXPECT_EQ(quilHwBufferWrite(&m_Common, &m_Src, ab.data(), 1), VERR_INVALID_STATE);
    quilHwBufferEndUpdate(&m_Common, &m_Src);

    // No buffer for the messages: a heap without room.
    HGSMIHeap const heap = m_Common.guestCtx.heapCtx;
    m_Common.guestCtx.heapCtx.u.hPtr = NIL_RTHEAPSIMPLE;
    EXPECT_EQ(quilQLVAInformHost(&m_Common, &m_Src, true), VERR_NO_MEMORY);
    quilHwBufferFlush(&m_Common);
    EXPECT_EQ(quilQLVAEnable(&m_Common, &m_Src), VERR_NO_MEMORY);
    m_Common.guestCtx.heapCtx = heap;
    std::string const sOne = "QuilMP::quilQLVAInformHost: HGSMIHeapAlloc failed\n";
    // The failed enable logs its own message and the disable's.
    EXPECT_EQ(LogText(), sOne + "QuilMP::quilHwBufferFlush: HGSMIHeapAlloc failed\n" + sOne + sOne);
}

} // namespace qlva_test
