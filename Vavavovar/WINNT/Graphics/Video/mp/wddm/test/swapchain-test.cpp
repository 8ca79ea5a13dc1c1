// Swapchains and 3D notifications: the swapchain escape's rules, regions posted after screen
// updates (de-duplicated, clipped to other windows), the reader's sizes, and a context's end
// releasing its session and swapchains.
#include "mp-world.h"
#include "../QuilWddmSwapchain.h"

#include <quilwddm/QuilWddmDmaOp.h>

#include <QuilDev/DispIfEscape.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace mp_world;

namespace {

constexpr uint64_t kuCtxValue = 0x55, kuSwapValue = 0xABC;

class WddmSwapchain : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fImage = false;   // the region walk is called directly
        return w;
    }
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ASSERT_EQ(m_pHarness->CreateDevice(&m_hDevice), STATUS_SUCCESS);
        m_pProc = ntsim::CreateProcess();
        struct Call
        {
            WddmSwapchain *pThis;
            QUILWDDM_CREATECONTEXT_INFO ci;
            NTSTATUS rc;
        } c{this, {0, QUILWDDM_CONTEXT_3D, uint64_t(uintptr_t(m_pProc->CreateEventHandle(&m_pEvent))), kuCtxValue},
            STATUS_UNSUCCESSFUL};
        m_pProc->CallKernel(
            [](void *pv) {
                auto *p = static_cast<Call *>(pv);
                p->rc = p->pThis->m_pHarness->CreateContext(p->pThis->m_hDevice, 0, 0, &p->ci, sizeof(p->ci),
                                                            &p->pThis->m_hContext);
            },
            &c);
        ASSERT_EQ(c.rc, STATUS_SUCCESS);
        for (auto &a : m_aAllocs)
        {
            D3DKMDT_STAGINGSURFACEDATA d{64, 64, 0};
            DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA s{};
            s.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;
            s.pCreateStagingSurfaceData = &d;
            ASSERT_EQ(m_pHarness->CreateStandardAllocation(&s, &a), STATUS_SUCCESS);
        }
    }
    void TearDown() override
    {
        if (m_hContext)
        {
            EXPECT_EQ(m_pHarness->DestroyContext(m_hContext), STATUS_SUCCESS);
        }
        EXPECT_EQ(m_pHarness->DestroyAllocations({&m_aAllocs[0], &m_aAllocs[1]}), STATUS_SUCCESS);
        EXPECT_EQ(m_pHarness->DestroyDevice(m_hDevice), STATUS_SUCCESS);
        m_pProc.reset();
        MpWorld::TearDown();
    }

    NTSTATUS SetSwapchain(uint32_t *phSwapchain, const std::vector<uint32_t> &ahKm, uint32_t cbCut = 0)
    {
        std::vector<uint8_t> v(48 + 4 * ahKm.size(), 0);
        QUILDISPIFESCAPE_SWAPCHAININFO info{};
        info.hdr.escapeCode = QUILESC_SWAPCHAININFO;
        info.hSwapchain = *phSwapchain;
        info.u64UserValue = kuSwapValue;
        info.cAllocs = uint32_t(ahKm.size());
        memcpy(v.data(), &info, sizeof(info));
        if (!ahKm.empty())
            memcpy(v.data() + 48, ahKm.data(), 4 * ahKm.size());
        NTSTATUS rc = m_pHarness->Escape(m_hDevice, m_hContext, v.data(), UINT(v.size() - cbCut));
        memcpy(phSwapchain, v.data() + 8, 4);
        return rc;
    }
    uint32_t Km(int i) const { return uint32_t(uintptr_t(m_aAllocs[i].hKernel)); }
    QuilWddmAllocation *Alloc(int i) const { return static_cast<QuilWddmAllocation *>(m_aAllocs[i].hAllocation); }

    struct Record
    {
        uint64_t u64Ctx;
        uint32_t cb;
        uint64_t u64Swap;
        uint32_t fFlags;
        std::vector<QuilWddmRect> rects;
    };
    /** Reads with cbOut bytes of output; the header's counters and the records. */
    std::vector<Record> Read(uint32_t cbOut, QUILDISPIFESCAPE_NOTIFICATIONS *pHdr = nullptr)
    {
        std::vector<uint8_t> v(cbOut, 0);
        QUILESCAPE_HDR const h{QUILESC_GETNOTIFICATIONS, 0};
        memcpy(v.data(), &h, sizeof(h));
        EXPECT_EQ(m_pHarness->Escape(m_hDevice, m_hContext, v.data(), cbOut), STATUS_SUCCESS);
        QUILDISPIFESCAPE_NOTIFICATIONS hdr;
        memcpy(&hdr, v.data(), sizeof(hdr));
        if (pHdr)
            *pHdr = hdr;
        std::vector<Record> out;
        for (size_t off = 24; off + 16 <= 24 + hdr.cbCopied;)
        {
            Record r{};
            memcpy(&r.u64Ctx, &v[off], 8);
            memcpy(&r.cb, &v[off + 8], 4);
            memcpy(&r.u64Swap, &v[off + 16], 8);
            memcpy(&r.fFlags, &v[off + 24], 4);
            uint32_t c;
            memcpy(&c, &v[off + 28], 4);
            for (uint32_t i = 0; i < c; i++)
            {
                QuilWddmRect rc;
                memcpy(&rc, &v[off + 32 + i * sizeof(rc)], sizeof(rc));
                r.rects.push_back(rc);
            }
            out.push_back(r);
            off += r.cb;
        }
        return out;
    }

    HANDLE m_hDevice = nullptr;
    HANDLE m_hContext = nullptr;
    std::unique_ptr<ntsim::Process> m_pProc;
    PKEVENT m_pEvent = nullptr;
    dxgksim::HarnessAllocation m_aAllocs[2];
};

} // namespace

// A thread of the process raises the request's count of handles while the calls run: the
// miniport reads no handle past the request (the address sanitizer would stop it there).
TEST_F(WddmSwapchain, ACountRewrittenDuringTheCallReadsNoHandleBeyondTheRequest)
{
    uint32_t h = 0;
    ASSERT_EQ(SetSwapchain(&h, {Km(0)}), STATUS_SUCCESS);
    auto const pRequest = std::make_unique<uint8_t[]>(48 + 4);   // exactly one handle's room
    QUILDISPIFESCAPE_SWAPCHAININFO info{};
    info.hdr.escapeCode = QUILESC_SWAPCHAININFO;
    info.hSwapchain = h;
    info.cAllocs = 1;
    memcpy(pRequest.get(), &info, sizeof(info));
    uint32_t const hKm = Km(0);
    memcpy(pRequest.get() + 48, &hKm, 4);
    auto *pcAllocs = reinterpret_cast<uint32_t *>(pRequest.get() + 44);
    std::atomic<bool> fStop{false};
    std::thread racer([&] {
        for (uint32_t i = 0; !fStop.load(std::memory_order_relaxed); i++)
            __atomic_store_n(pcAllocs, i % 2 ? 4096u : 1u, __ATOMIC_RELAXED);
    });
    // Each call starts from the right count (a racer held off its processor on a busy host
    // would otherwise leave 4096 there for every call), so that some of them set the chain.
    unsigned cSet = 0;
    for (int i = 0; i < 10000; i++)
    {
        __atomic_store_n(reinterpret_cast<uint32_t *>(pRequest.get() + 8), h, __ATOMIC_RELAXED);
        __atomic_store_n(pcAllocs, 1u, __ATOMIC_RELAXED);
        NTSTATUS const rc = m_pHarness->Escape(m_hDevice, m_hContext, pRequest.get(), 48 + 4);
        EXPECT_TRUE(rc == STATUS_SUCCESS || rc == STATUS_INVALID_PARAMETER) << rc;
        cSet += rc == STATUS_SUCCESS;
    }
    fStop = true;
    racer.join();
    EXPECT_GT(cSet, 0u);
    EXPECT_EQ(SetSwapchain(&h, {}), STATUS_SUCCESS);   // removed
}

TEST_F(WddmSwapchain, SetReplacesAndRemoves)
{
    uint32_t h = 0;
    EXPECT_EQ(SetSwapchain(&h, {}), STATUS_INVALID_PARAMETER);              // new, without allocations
    EXPECT_EQ(SetSwapchain(&h, {0x7777}), STATUS_INVALID_PARAMETER);        // unknown handle
    EXPECT_EQ(SetSwapchain(&h, {Km(0), Km(1)}, 1), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(SetSwapchain(&h, {Km(0), Km(1)}), STATUS_SUCCESS);
    ASSERT_NE(h, 0u);
    EXPECT_NE(Alloc(0)->pSwapchain, nullptr);
    EXPECT_EQ(Alloc(0)->pSwapchain, Alloc(1)->pSwapchain);
    uint32_t hOther = h + 1;
    EXPECT_EQ(SetSwapchain(&hOther, {Km(0)}), STATUS_INVALID_PARAMETER);    // not a swapchain of it

    // Replaced by one allocation, then removed: the reader learns it was destroyed.
    ASSERT_EQ(SetSwapchain(&h, {Km(1)}), STATUS_SUCCESS);
    EXPECT_EQ(Alloc(0)->pSwapchain, nullptr);
    EXPECT_NE(Alloc(1)->pSwapchain, nullptr);
    KeClearEvent(m_pEvent);
    EXPECT_TRUE(Read(4096).empty());   // an empty read asks for the next record's signal
    uint32_t const hKept = h;
    ASSERT_EQ(SetSwapchain(&h, {}), STATUS_SUCCESS);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(Alloc(1)->pSwapchain, nullptr);
    EXPECT_NE(KeReadStateEvent(m_pEvent), 0);
    std::vector<Record> const recs = Read(4096);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].u64Ctx, kuCtxValue);
    EXPECT_EQ(recs[0].cb, 32u);
    EXPECT_EQ(recs[0].u64Swap, kuSwapValue);
    EXPECT_EQ(recs[0].fFlags, QUILWDDM_REGION_F_DESTROYED);
    h = hKept;
    EXPECT_EQ(SetSwapchain(&h, {Km(0)}), STATUS_INVALID_PARAMETER);         // gone
}

TEST_F(WddmSwapchain, AnEmptiedSwapchainGoesAndWhatANonReaderIsToldStaysBounded)
{
    // A new swapchain takes the only allocation of another: the other is left empty, and goes
    // as a removal does, the reader told it was destroyed.
    uint32_t hFirst = 0, h = 0;
    ASSERT_EQ(SetSwapchain(&hFirst, {Km(0)}), STATUS_SUCCESS);
    ASSERT_EQ(SetSwapchain(&h, {Km(0), Km(1)}), STATUS_SUCCESS);
    ASSERT_NE(h, hFirst);
    std::vector<Record> recs = Read(4096);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].fFlags, QUILWDDM_REGION_F_DESTROYED);
    uint32_t hGone = hFirst;
    EXPECT_EQ(SetSwapchain(&hGone, {Km(1)}), STATUS_INVALID_PARAMETER);
    // A chain that keeps one of its allocations stays.
    uint32_t hThird = 0;
    ASSERT_EQ(SetSwapchain(&hThird, {Km(1)}), STATUS_SUCCESS);
    EXPECT_TRUE(Read(4096).empty());
    uint32_t hKept = h;
    EXPECT_EQ(SetSwapchain(&hKept, {Km(0)}), STATUS_SUCCESS);

    // A process doing that again and again and never reading what it is told: the pool stays
    // where the first calls took it.
    auto churn = [&](uint32_t c) {
        for (uint32_t i = 0; i < c; i++)
        {
            uint32_t hNew = 0;
            ASSERT_EQ(SetSwapchain(&hNew, {Km(i % 2)}), STATUS_SUCCESS);
        }
    };
    churn(4000);
    uint64_t const cbAfterFirst = ntsim::PoolBytesInUse();
    churn(16000);
    uint64_t const cbAfterAll = ntsim::PoolBytesInUse();
    EXPECT_LT(cbAfterAll, cbAfterFirst + 64 * 1024) << "16,000 more calls took " << (cbAfterAll - cbAfterFirst)
                                                    << " bytes of pool";
    // The reader finds the newest of what was queued, within the session's bound.
    QUILDISPIFESCAPE_NOTIFICATIONS hdr{};
    recs = Read(1u << 20, &hdr);
    EXPECT_FALSE(recs.empty());
    EXPECT_LE(hdr.cbCopied, QUILWDDM_CM_QUEUED_MAX);
    EXPECT_EQ(hdr.cbRemaining, 0u);
    EXPECT_EQ(recs.back().fFlags, QUILWDDM_REGION_F_DESTROYED);
}

TEST_F(WddmSwapchain, RegionsArePostedOnceAndClippedToOtherWindows)
{
    uint32_t h0 = 0, h1 = 0;
    ASSERT_EQ(SetSwapchain(&h0, {Km(0)}), STATUS_SUCCESS);
    ASSERT_EQ(SetSwapchain(&h1, {Km(1)}), STATUS_SUCCESS);
    QuilWddmSwapchain *p0 = quilWddmSwapchainForAllocation(m_pDevExt, Alloc(0));
    QuilWddmSwapchain *p1 = quilWddmSwapchainForAllocation(m_pDevExt, Alloc(1));
    ASSERT_TRUE(p0 && p1);

    QuilWddmRect const rcWnd0{0, 0, 100, 100}, rcWnd1{200, 0, 300, 100};
    QuilWddmRect const aVis[] = {{0, 0, 50, 50}}, aVis1[] = {{200, 0, 300, 100}};
    // Window 1 learns its rectangle and region; window 0's update does not touch it.
    EXPECT_EQ(quilWddmPostRegions(m_pDevExt, p1, rcWnd1, aVis1, 1), STATUS_SUCCESS);
    EXPECT_EQ(quilWddmPostRegions(m_pDevExt, p0, rcWnd0, aVis, 1), STATUS_SUCCESS);
    // The same region again, with the window unchanged, posts nothing.
    EXPECT_EQ(quilWddmPostRegions(m_pDevExt, p0, rcWnd0, aVis, 1), STATUS_SUCCESS);
    std::vector<Record> recs = Read(4096);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].fFlags, QUILWDDM_REGION_F_WINDOW | QUILWDDM_REGION_F_VISIBLE);
    EXPECT_EQ(recs[1].fFlags, QUILWDDM_REGION_F_WINDOW | QUILWDDM_REGION_F_VISIBLE);
    EXPECT_EQ(recs[1].u64Swap, kuSwapValue);
    ASSERT_EQ(recs[1].rects.size(), 2u);
    EXPECT_EQ(recs[1].rects[0].right, 100);
    EXPECT_EQ(recs[1].rects[1].right, 50);

    // Drawing over part of window 1 from window 0's update: the covered part, clipped.
    QuilWddmRect const aOver[] = {{250, 50, 400, 80}};
    EXPECT_EQ(quilWddmPostRegions(m_pDevExt, p0, rcWnd0, aOver, 1), STATUS_SUCCESS);
    recs = Read(4096);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].fFlags, QUILWDDM_REGION_F_VISIBLE);   // window 0's new visible region
    EXPECT_EQ(recs[1].fFlags, QUILWDDM_REGION_F_OVERDRAWN);
    ASSERT_EQ(recs[1].rects.size(), 1u);
    EXPECT_EQ(recs[1].rects[0].left, 250);
    EXPECT_EQ(recs[1].rects[0].right, 300);

    // A reader with exactly the header gets nothing and learns the next record's size.
    EXPECT_EQ(quilWddmPostRegions(m_pDevExt, p0, rcWnd0, aVis, 1), STATUS_SUCCESS);
    QUILDISPIFESCAPE_NOTIFICATIONS hdr{};
    EXPECT_TRUE(Read(24, &hdr).empty());
    EXPECT_EQ(hdr.cbCopied, 0u);
    EXPECT_EQ(hdr.cbNext, 16u + 16 + 16);
    EXPECT_EQ(hdr.cbRemaining, hdr.cbNext);
    EXPECT_EQ(Read(24 + 48).size(), 1u);
    quilWddmSwapchainRelease(p0);
    quilWddmSwapchainRelease(p1);
}

TEST_F(WddmSwapchain, ContextEndReleasesSessionAndSwapchains)
{
    uint32_t h = 0;
    ASSERT_EQ(SetSwapchain(&h, {Km(0), Km(1)}), STATUS_SUCCESS);
    KeClearEvent(m_pEvent);
    EXPECT_EQ(m_pHarness->DestroyContext(m_hContext), STATUS_SUCCESS);
    m_hContext = nullptr;
    EXPECT_EQ(Alloc(0)->pSwapchain, nullptr);
    EXPECT_EQ(Alloc(1)->pSwapchain, nullptr);
    EXPECT_TRUE(IsListEmpty(&m_pDevExt->SwapchainList));
    EXPECT_TRUE(IsListEmpty(&m_pDevExt->CmSessionList));
    EXPECT_NE(KeReadStateEvent(m_pEvent), 0);   // the session's last context woke the reader
}

TEST_F(WddmSwapchain, WorkerPostsTheWindowOfAFlippedSwapchain)
{
    uint32_t h = 0;
    ASSERT_EQ(SetSwapchain(&h, {Km(0)}), STATUS_SUCCESS);
    QuilWddmAllocation *pAlloc = Alloc(0);
    uint32_t const iSourceWas = pAlloc->VidPnSourceId;
    pAlloc->VidPnSourceId = 0;
    m_pDevExt->aSources[0].xPos = 100;
    m_pDevExt->aSources[0].yPos = 10;
    for (uint32_t fFlags : {0u, QUILWDDM_DMAOP_F_3D_CONTEXTS})
    {
        QuilWddmDmaOp *pOp = quilWddmDmaOpAlloc(m_pDevExt, QUILWDDM_DMAOP_FLIP, 0, 0, 0);
        ASSERT_NE(pOp, nullptr);
        pOp->fFlags = fFlags;
        pOp->u.Flip.pAlloc = pAlloc;
        quilWddmAllocationRetain(pAlloc);
        quilWddmDmaOpWorker(m_pDevExt, pOp);   // gives the reference back
    }
    pAlloc->VidPnSourceId = iSourceWas;
    std::vector<Record> const recs = Read(4096);
    ASSERT_EQ(recs.size(), 1u);   // only with 3D contexts
    EXPECT_EQ(recs[0].fFlags, QUILWDDM_REGION_F_WINDOW | QUILWDDM_REGION_F_VISIBLE);
    ASSERT_EQ(recs[0].rects.size(), 2u);
    EXPECT_EQ(recs[0].rects[0].left, 100);
    EXPECT_EQ(recs[0].rects[0].top, 10);
    EXPECT_EQ(recs[0].rects[0].right, 164);
    EXPECT_EQ(recs[0].rects[1].bottom, 74);
}
