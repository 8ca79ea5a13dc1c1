// Blits, colour fills and flips in video memory, the dirty rectangles they report on the
// source's ring and the fences they report.
#include "wddm-world.h"

#include <quilwddm/QuilWddmDmaOp.h>

#include <quilvideo/QuilQLVA.h>

using namespace wddm_world;

namespace {

// Ten MiB into video memory, well clear of the surfaces the tests place in the first few MiB, so
// neither the fills nor the scan for stray bytes can touch the ring.
constexpr uint32_t kRingOffset = 0xA00000;
constexpr uint32_t kcbRing = sizeof(QLVABuffer) + 4096;

// Gives source 0 a working update ring, so that a test can see which dirty rectangles reach the
// host. The allocations are plain records built by the tests and point straight into video memory;
// the driver never created them.
class WddmDmaOp : public WddmWorld
{
protected:
    void SetUp() override
    {
        WddmWorld::SetUp();
        QuilWddmSource &src = m_pDevExt->aSources[0];
        // The ring must be created before it can be enabled. It lives in the device extension, so
        // TearDown destroys it while the world still exists.
        ASSERT_EQ(quilQLVACreate(&m_pDevExt->HGSMI, &src.Qlva, kRingOffset, kcbRing, 0), VINF_SUCCESS);
        ASSERT_EQ(quilQLVAEnable(&m_pDevExt->HGSMI, &src.Qlva), VINF_SUCCESS);
        Submissions();
    }
    void TearDown() override
    {
        quilQLVADestroy(&m_pDevExt->HGSMI, &m_pDevExt->aSources[0].Qlva);
        WddmWorld::TearDown();
    }

    // Fills in a record as if the allocation were already placed at off, with one reference held
    // by the test. The pitch rounds bits up to whole bytes: 40 pixels of 24 bits give (960 + 7) /
    // 8 = 120. The size is set afterwards because it depends on that pitch.
    static QuilWddmAllocation Alloc(uint32_t enmType, uint32_t uFormat, uint32_t cBits, uint32_t cx, uint32_t cy, uint64_t off)
    {
        QuilWddmAllocation a{};
        a.enmType = enmType;
        a.cRefs = 1;
        a.offVram = off;
        a.bVisible = true;
        a.SurfDesc = QUILWDDM_SURFACE_DESC{cx, cy, uFormat, cBits, (cx * cBits + 7) / 8, 1, 0, 0, 0, 60, 1};
        a.SurfDesc.cbSize = a.SurfDesc.pitch * cy;
        return a;
    }
    uint8_t *Vram(const QuilWddmAllocation &a, uint32_t y = 0) { return m_pDevice->VRAM() + a.offVram + size_t(y) * a.SurfDesc.pitch; }
    /** Every byte of an allocation set to its row number plus a tag. */
    void Pattern(const QuilWddmAllocation &a, uint8_t bTag)
    {
        // A byte tells its row but not its column, so the horizontal placement of a blit shows
        // only in where the copied bytes begin and end.
        for (uint32_t y = 0; y < a.SurfDesc.height; y++)
            memset(Vram(a, y), bTag + y, a.SurfDesc.pitch);
    }
    // The rings have to be drained first, since the host sees an update only then. The recorded
    // list is not emptied by reading: updates of earlier steps in a test are still in it.
    std::vector<guestdev::RecordingGraphicsHost::Update> RingUpdates()
    {
        m_pDevice->DrainRings();
        return m_Host.Updates();
    }
};

TEST_F(WddmDmaOp, WholeWidthBlitsCopyTheRowsAsked)
{
    QuilWddmAllocation src = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x100000);
    QuilWddmAllocation dst = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x200000);
    Pattern(src, 0x40);
    QuilWddmRect const s{0, 2, 64, 5}, d{0, 7, 64, 10};
    ASSERT_EQ(quilWddmBltRect(m_pDevExt, &src, &s, &dst, &d), STATUS_SUCCESS);
    for (uint32_t y = 0; y < 16; y++)
    {
        // Source row 2 lands on row 7, so row y must hold the pattern of row y - 5: row 7 holds
        // 0x42, row 9 holds 0x44. All other rows stay zero, which shows that no more than three
        // rows were moved.
        uint8_t const bWant = y >= 7 && y < 10 ? uint8_t(0x40 + y - 5) : 0;
        for (uint32_t x = 0; x < dst.SurfDesc.pitch; x++)
            ASSERT_EQ(Vram(dst, y)[x], bWant) << "row " << y << " byte " << x;
    }
}

TEST_F(WddmDmaOp, PartialBlitsCopyRowByRow)
{
    struct Case
    {
        uint32_t uFormat, cBits;
    } const aCases[] = {{22, 32}, {20, 24}, {23, 16}};
    for (Case const &c : aCases)
    {
        // The surfaces are 40 and 50 pixels wide, so their pitches differ, 120 against 150 bytes
        // at 24 bits. The copy has to step through each side with its own pitch.
        QuilWddmAllocation src = Alloc(QUILWDDM_ALLOC_RESOURCE, c.uFormat, c.cBits, 40, 16, 0x100000);
        QuilWddmAllocation dst = Alloc(QUILWDDM_ALLOC_RESOURCE, c.uFormat, c.cBits, 50, 16, 0x200000);
        Pattern(src, 0x40);
        // All cases use the same memory with different pitches, so what the previous case copied
        // must be cleared first.
        memset(Vram(dst), 0, size_t(dst.SurfDesc.pitch) * 16);
        QuilWddmRect const s{3, 1, 13, 4}, d{5, 6, 15, 9};
        ASSERT_EQ(quilWddmBltRect(m_pDevExt, &src, &s, &dst, &d), STATUS_SUCCESS);
        uint32_t const cbPixel = c.cBits / 8;
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < dst.SurfDesc.pitch; x++)
            {
                // Ten pixels starting at x = 5 are expected. At 24 bits that is bytes 15 to 44 of
                // rows 6 to 8, and the first of these rows holds the pattern of source row 1.
                bool const fIn = y >= 6 && y < 9 && x >= 5 * cbPixel && x < 15 * cbPixel;
                ASSERT_EQ(Vram(dst, y)[x], fIn ? uint8_t(0x40 + y - 5) : 0) << c.cBits << " bits, row " << y << " byte " << x;
            }
    }
}

TEST_F(WddmDmaOp, EachSideOfABlitIsReadWithItsOwnBitsPerPixel)
{
    // A source of the destination's format without bits per pixel, its rows 16 bytes apart: its
    // rows give nothing, and nothing beyond them reaches the destination.
    QuilWddmAllocation src = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 0, 64, 16, 0x100000);
    // With zero bits per pixel the helper computes a pitch and size of zero, so both are set by
    // hand to 16 rows of 16 bytes.
    src.SurfDesc.pitch = 16;
    src.SurfDesc.cbSize = 16 * 16;
    QuilWddmAllocation dst = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x200000);
    // The source covers only 256 of these 4096 bytes. The rest is nonzero as well, so a copy that
    // measured the source with the destination's 240 bytes per row would show up in the count.
    memset(Vram(src), 0xEE, 0x1000);   // the source and what lies behind it
    memset(Vram(dst), 0, size_t(dst.SurfDesc.pitch) * 16);
    QuilWddmRect const s{0, 0, 60, 16}, d{0, 0, 60, 16};
    ASSERT_EQ(quilWddmBltRect(m_pDevExt, &src, &s, &dst, &d), STATUS_SUCCESS);
    size_t cCopied = 0;
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < dst.SurfDesc.pitch; x++)
            cCopied += Vram(dst, y)[x] != 0;
    EXPECT_EQ(cCopied, 0u);

    // A record whose rows pass its size is neither read nor written.
    QuilWddmAllocation big = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x300000);
    // Sixteen rows of 256 bytes need 4096, four more than the record now claims. The 8 by 8
    // rectangle itself would fit in the first rows, so it is the record that is refused, on either
    // side of the blit.
    big.SurfDesc.cbSize = 4096 - 4;
    QuilWddmRect const r{0, 0, 8, 8};
    EXPECT_EQ(quilWddmBltRect(m_pDevExt, &big, &r, &dst, &r), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(quilWddmBltRect(m_pDevExt, &dst, &r, &big, &r), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmDmaOp, BlitsThatDoNotFitAreRefused)
{
    QuilWddmAllocation src = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x100000);
    QuilWddmAllocation dst = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, 0x200000);
    QuilWddmAllocation other = Alloc(QUILWDDM_ALLOC_RESOURCE, 23, 16, 64, 16, 0x300000);
    QuilWddmAllocation unplaced = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, QUILWDDM_OFFSET_NONE);
    // Starts 256 bytes before the end of video memory, which leaves room for a single row. A
    // rectangle of eight rows runs past the end.
    QuilWddmAllocation beyond = Alloc(QUILWDDM_ALLOC_RESOURCE, 22, 32, 64, 16, kcbVRAM - 0x100);
    Pattern(src, 1);
    QuilWddmRect const r{0, 0, 8, 8};
    // Each case breaks one rule and keeps the others. The rectangles {60, 0, 68, 8} and {-1, 0, 7,
    // 8} are still 8 by 8, for instance, so the size comparison cannot be what refuses them.
    struct Case
    {
        const char *pszWhat;
        QuilWddmAllocation *pSrc;
        QuilWddmRect s;
        QuilWddmAllocation *pDst;
        QuilWddmRect d;
    } const aCases[] = {
        {"formats differ", &src, r, &other, r},
        {"sizes differ", &src, r, &dst, {0, 0, 8, 9}},
        {"source not placed", &unplaced, r, &dst, r},
        {"past the allocation", &src, {60, 0, 68, 8}, &dst, r},
        {"negative", &src, {-1, 0, 7, 8}, &dst, r},
        {"past video memory", &src, r, &beyond, r},
    };
    for (Case const &c : aCases)
        EXPECT_EQ(quilWddmBltRect(m_pDevExt, c.pSrc, &c.s, c.pDst, &c.d), STATUS_INVALID_PARAMETER) << c.pszWhat;
    // The pattern starts at 1, so even source row 0 is nonzero, and the destination rectangles
    // begin at x = 0. Any row copied by a refused blit would therefore show in the first byte.
    for (uint32_t y = 0; y < 16; y++)
        EXPECT_EQ(Vram(dst, y)[0], 0) << y;
}

TEST_F(WddmDmaOp, ColourFillsReportTheirUnion)
{
    QuilWddmAllocation primary = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 22, 32, 64, 64, 0);
    struct Case
    {
        QuilWddmRect rect;
        // Whether the fill leads to an update. The single pixel of the second case is written to
        // memory like any other fill but is not reported.
        bool fReported;
    } const aCases[] = {{{10, 10, 20, 20}, true}, {{5, 5, 6, 6}, false}};
    for (Case const &c : aCases)
    {
        // The last three arguments are the number of rectangles, the node and the fence.
        QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_COLORFILL, 1, 0, 1);
        ASSERT_NE(pOp, nullptr);
        pOp->u.Fill.pDstAlloc = &primary;
        pOp->u.Fill.Color = 0x00FF8000;
        pOp->paRects[0] = c.rect;
        EXPECT_EQ(quilWddmColorFill(m_pDevExt, pOp), STATUS_SUCCESS);
        // The fill neither completes nor frees the operation, so the test does. Operations passed
        // to quilWddmDmaOpSubmit or to the pipe are not freed here.
        quilWddmDmaOpFree(m_pDevExt, pOp);
        uint32_t u32;
        memcpy(&u32, Vram(primary, c.rect.top) + c.rect.left * 4, 4);
        EXPECT_EQ(u32, 0x00FF8000u);
        memcpy(&u32, Vram(primary, c.rect.bottom) + c.rect.left * 4, 4);
        EXPECT_EQ(u32, 0u);   // bottom and right are outside
        memcpy(&u32, Vram(primary, c.rect.top) + c.rect.right * 4, 4);
        EXPECT_EQ(u32, 0u);
        std::vector<guestdev::RecordingGraphicsHost::Update> u = RingUpdates();
        if (c.fReported)
        {
            ASSERT_EQ(u.size(), 1u);
            EXPECT_EQ(u[0].x, 10);
            EXPECT_EQ(u[0].y, 10);
            EXPECT_EQ(u[0].cx, 10u);
            EXPECT_EQ(u[0].cy, 10u);
        }
        else
        {
            // The list still holds the update of the first case, so a size of one means that this
            // case added none.
            EXPECT_EQ(u.size(), 1u) << "the single pixel added an update";
        }
    }
}

TEST_F(WddmDmaOp, FillsOnlyInto32BitSurfaces)
{
    QuilWddmAllocation a16 = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 23, 16, 64, 64, 0);
    QuilWddmAllocation unplaced = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 22, 32, 64, 64, QUILWDDM_OFFSET_NONE);
    QuilWddmAllocation a32 = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 22, 32, 64, 64, 0x100000);
    QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_COLORFILL, 1, 0, 1);
    ASSERT_NE(pOp, nullptr);
    pOp->u.Fill.Color = 0xFFFFFFFF;
    pOp->paRects[0] = {0, 0, 8, 8};
    for (QuilWddmAllocation *p : {&a16, &unplaced})
    {
        pOp->u.Fill.pDstAlloc = p;
        EXPECT_EQ(quilWddmColorFill(m_pDevExt, pOp), STATUS_UNSUCCESSFUL);
    }
    // A rectangle outside the surface writes nothing at all.
    pOp->u.Fill.pDstAlloc = &a32;
    pOp->cRects = 1;
    // Rows 60 to 63 lie inside the 64-row surface and the rest below it. The fill is refused as a
    // whole; it is not clipped to the rows that fit.
    pOp->paRects[0] = {0, 60, 8, 70};
    EXPECT_EQ(quilWddmColorFill(m_pDevExt, pOp), STATUS_UNSUCCESSFUL);
    quilWddmDmaOpFree(m_pDevExt, pOp);
    // Two MiB take in both places the fills aimed at, offset 0 and 0x100000, and the space around
    // them.
    for (uint32_t off = 0; off < 0x200000; off++)
        ASSERT_EQ(m_pDevice->VRAM()[off], 0) << off;
    EXPECT_EQ(RingUpdates().size(), 0u);
}

TEST_F(WddmDmaOp, ProcessingReportsTheFenceAndHandsOnWhatNeedsTheWorker)
{
    QuilWddmAllocation primary = Alloc(QUILWDDM_ALLOC_SHARED_PRIMARY, 22, 32, 64, 64, 0);
    QuilWddmAllocation shadow = Alloc(QUILWDDM_ALLOC_SHADOW, 22, 32, 64, 64, 0x100000);
    Pattern(shadow, 0x10);

    // Shadow to primary with a host update: the union is reported; without overlays nothing
    // needs copying into the primary.
    QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_BLT, 2, 0, 5);
    ASSERT_NE(pOp, nullptr);
    pOp->fFlags = QUILWDDM_DMAOP_F_HOST_UPDATE;
    // The order is source, destination, source rectangle, destination rectangle. The rectangles in
    // paRects are relative to the blit: their union runs from (0, 0) to (12, 20), and moved by the
    // destination's corner it is reported at (16, 16) with 12 by 20 pixels.
    pOp->u.Blt = {&shadow, &primary, {0, 0, 32, 32}, {16, 16, 48, 48}};
    pOp->paRects[0] = {0, 0, 4, 4};
    pOp->paRects[1] = {10, 10, 12, 20};
    EXPECT_EQ(quilWddmDmaOpSubmit(m_pDevExt, &pOp->Hdr), STATUS_SUCCESS);
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].DmaCompleted.SubmissionFenceId, 5u);
    std::vector<guestdev::RecordingGraphicsHost::Update> u = RingUpdates();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].x, 16);
    EXPECT_EQ(u[0].y, 16);
    EXPECT_EQ(u[0].cx, 12u);
    EXPECT_EQ(u[0].cy, 20u);
    // The shadow's first row holds 0x10, so a zero here proves that only the rectangle was
    // reported and no pixels were copied.
    EXPECT_EQ(Vram(primary, 16)[16 * 4], 0);

    // Blits into the shadow, and blits with 3D contexts, go on in the worker, holding both
    // allocations meanwhile; the fence is reported either way.
    pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_BLT, 0, 1, 6);
    ASSERT_NE(pOp, nullptr);
    pOp->fFlags = QUILWDDM_DMAOP_F_3D_CONTEXTS;
    pOp->u.Blt = {&shadow, &primary, {0, 0, 8, 8}, {0, 0, 8, 8}};
    // This status tells the caller that the operation is not finished and must be sent down the
    // pipe. The references are already taken at that point, one more on each side, so neither
    // allocation can go away while the operation is queued.
    EXPECT_EQ(quilWddmDmaOpProcess(m_pDevExt, pOp), STATUS_MORE_PROCESSING_REQUIRED);
    EXPECT_EQ(shadow.cRefs, 2u);
    EXPECT_EQ(primary.cRefs, 2u);
    ASSERT_EQ(quilVdmaPipeSend(&m_pDevExt->CmdPipe, &pOp->Hdr), STATUS_SUCCESS);
    n = m_pAdapter->TakeNotifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].DmaCompleted.NodeOrdinal, 1u);
    // The worker runs on its own, so the test has to wait for it to drop its references. Both
    // records live on this stack frame and are used again below.
    EXPECT_EQ(KmWaitUntilEqual(&shadow.cRefs, 1), 1u);
    EXPECT_EQ(KmWaitUntilEqual(&primary.cRefs, 1), 1u);

    // A mismatched blit still reports its fence.
    pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_BLT, 0, 0, 7);
    ASSERT_NE(pOp, nullptr);
    pOp->fFlags = QUILWDDM_DMAOP_F_HOST_UPDATE;
    shadow.VidPnSourceId = 0;
    // Heights of 8 and 9 do not match, so the blit fails. Its fence must be reported all the same,
    // or the scheduler would go on waiting for an operation that is already over.
    pOp->u.Blt = {&primary, &shadow, {0, 0, 8, 8}, {0, 0, 8, 9}};
    EXPECT_EQ(quilWddmDmaOpSubmit(m_pDevExt, &pOp->Hdr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_pAdapter->TakeNotifications().size(), 1u);
}

} // namespace
