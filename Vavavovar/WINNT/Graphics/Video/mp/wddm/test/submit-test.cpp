// Render, present, patch and submission through the kernel harness; fences, the current fence,
// scan lines, and frames reaching the host: a primary and its shadow on source 0, a pattern
// presented as a blt with sub-rectangles and then a colour fill.
#include "mp-world.h"

#include <QuilDev/SharedCommand.h>

#include <atomic>
#include <thread>

using namespace mp_world;

namespace {

// The eight bytes that open both a user-mode command and the private data made from it. For a 3D
// command the second word is the number of entries that follow.
struct Hdr
{
    uint32_t enmCmd, u32Word2;
};

// One buffer range as user mode describes it, 12 bytes: an offset and a length inside an
// allocation named by its place in the allocation list.
struct Um3DEntry
{
    uint32_t fFlags, offData, cbData;
};

// The same range as the miniport writes it into the private data, 32 bytes. Entry i starts at 8 +
// 32 * i, so the tests find the second one at 40.
struct Entry3D
{
    uint64_t pAlloc, offVram;
    uint32_t SegmentId, VidPnSourceId, cbData, fFlags;
};

// A started device with one source, plus a device and a context on the harness. Allocations made
// by the helpers belong to m_Allocs and live until TearDown; those a test creates itself must be
// released by that test.
class WddmSubmit : public MpWorld
{
protected:
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ASSERT_EQ(m_pHarness->CreateDevice(&m_hDevice), STATUS_SUCCESS);
        ASSERT_EQ(m_pHarness->CreateContext(m_hDevice, 0, 1, nullptr, 0, &m_hContext), STATUS_SUCCESS);
        // The log and notifications of the start are dropped, so that a test sees only its own
        // messages and can count completions from zero.
        LogText();
        m_pHarness->Kernel().TakeNotifications();
    }
    void TearDown() override
    {
        // Allocations go first, then the context, then the device they were opened on. The base
        // TearDown comes last because it destroys the harness that these calls need.
        std::vector<dxgksim::HarnessAllocation *> v;
        for (auto &p : m_Allocs)
            v.push_back(p.get());
        if (!v.empty())
        {
            EXPECT_EQ(m_pHarness->DestroyAllocations(v), STATUS_SUCCESS);
        }
        EXPECT_EQ(m_pHarness->DestroyContext(m_hContext), STATUS_SUCCESS);
        EXPECT_EQ(m_pHarness->DestroyDevice(m_hDevice), STATUS_SUCCESS);
        MpWorld::TearDown();
    }

    // A staging surface takes 4 bytes a pixel, so 16 x 16 gives the 1 KiB that the range tests
    // count on. The description lives on this stack frame, which is enough because Keep makes the
    // allocation before returning.
    dxgksim::HarnessAllocation *Staging(uint32_t cx, uint32_t cy)
    {
        D3DKMDT_STAGINGSURFACEDATA d{cx, cy, 0};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;
        a.pCreateStagingSurfaceData = &d;
        return Keep(a);
    }
    dxgksim::HarnessAllocation *Primary(uint32_t cx, uint32_t cy)
    {
        D3DKMDT_SHAREDPRIMARYSURFACEDATA d{cx, cy, 21, 60, 1, 0};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
        a.pCreateSharedPrimarySurfaceData = &d;
        return Keep(a);
    }
    dxgksim::HarnessAllocation *Shadow(uint32_t cx, uint32_t cy)
    {
        D3DKMDT_SHADOWSURFACEDATA d{cx, cy, 21, 0};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
        a.pCreateShadowSurfaceData = &d;
        return Keep(a);
    }
    // Creates the allocation, expects it in segment 1 and takes ownership. The returned pointer
    // survives later calls, because growing the vector moves the unique_ptrs and not the records
    // they point to. The checks are EXPECT, since ASSERT cannot be used in a function that returns
    // a value.
    dxgksim::HarnessAllocation *Keep(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA &a)
    {
        auto p = std::make_unique<dxgksim::HarnessAllocation>();
        EXPECT_EQ(m_pHarness->CreateStandardAllocation(&a, p.get()), STATUS_SUCCESS);
        EXPECT_EQ(p->SegmentId, 1u);
        m_Allocs.push_back(std::move(p));
        return m_Allocs.back().get();
    }
    // Source and destination are the same rectangle at the origin. The result points into aRects
    // without copying it, so a non-empty vector must outlive the Present call.
    static DXGKARG_PRESENT Blt(uint32_t cx, uint32_t cy, const std::vector<D3DKMT_RECT> &aRects)
    {
        DXGKARG_PRESENT p{};
        p.Flags = DXGK_PRESENT_FLAG_BLT;
        p.SrcRect = p.DstRect = D3DKMT_RECT{0, 0, int32_t(cx), int32_t(cy)};
        p.SubRectCnt = uint32_t(aRects.size());
        p.pDstSubRects = aRects.data();
        return p;
    }
    // Reads a T at a byte offset of the private data. It copies because offsets such as 92 need
    // not suit the type's alignment. When the data is too short it records a failure and returns
    // zeros instead of reading past the end.
    template <typename T>
    static T At(const dxgksim::HarnessCommand &c, size_t off)
    {
        T t{};
        EXPECT_GE(c.abPrivate.size(), off + sizeof(T));
        if (c.abPrivate.size() >= off + sizeof(T))
            memcpy(&t, c.abPrivate.data() + off, sizeof(T));
        return t;
    }

    HANDLE m_hDevice = nullptr;
    HANDLE m_hContext = nullptr;
    std::vector<std::unique_ptr<dxgksim::HarnessAllocation>> m_Allocs;
};

TEST_F(WddmSubmit, RenderChecksBeforeWriting)
{
    uint8_t abCmd[16] = {7};
    dxgksim::HarnessCommand cmd;
    // Seven bytes are one short of the header, so the command code cannot even be read.
    EXPECT_EQ(m_pHarness->Render(m_hContext, abCmd, 7, {}, &cmd), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(cmd.abPrivate.empty());
    EXPECT_EQ(cmd.cbDma, 0u);

    // 3D command buffers: the length must be 8 + 12 per entry.
    dxgksim::HarnessAllocation *pBuf = Staging(16, 16);
    struct
    {
        Hdr h;
        // Two entries of 12 bytes after the 8-byte header make 32 bytes. The calls below pass 31,
        // then 20, which has room for only one of the two entries announced, and at last the exact
        // length.
        Um3DEntry a[2];
    } c3d{{8, 2}, {{8, 16, 32}, {0, 64, 128}}};
    EXPECT_EQ(m_pHarness->Render(m_hContext, &c3d, sizeof(c3d) - 1, {pBuf, pBuf}, &cmd), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(m_pHarness->Render(m_hContext, &c3d, 8 + 12, {pBuf, pBuf}, &cmd), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(m_pHarness->Render(m_hContext, &c3d, sizeof(c3d), {pBuf, pBuf}, &cmd), STATUS_SUCCESS);
    ASSERT_EQ(cmd.abPrivate.size(), 8u + 2 * 32);
    EXPECT_EQ(cmd.cbDma, 8u + 2 * 32);
    EXPECT_EQ(At<Hdr>(cmd, 0).u32Word2, 2u);
    Entry3D const e0 = At<Entry3D>(cmd, 8);
    // The miniport adds the entry's own offset, 16, to the place of the allocation in its segment.
    EXPECT_EQ(e0.offVram, pBuf->offSegment + 16);
    EXPECT_EQ(e0.fFlags, 1u);   // bit 3 of the user-mode flags
    EXPECT_EQ(At<Entry3D>(cmd, 40).cbData, 128u);
    ASSERT_EQ(cmd.Patches.size(), 2u);
    // The patch location names the start of the second entry, 8 + 32 = 40, not the address field
    // inside it. The allocation offset is that entry's offData.
    EXPECT_EQ(cmd.Patches[1].PatchOffset, 40u);
    EXPECT_EQ(cmd.Patches[1].AllocationOffset, 64u);

    // The length is a full header this time, so it is the command code 3 that gets refused.
    uint32_t const uUnknown[2] = {3, 0};
    EXPECT_EQ(m_pHarness->Render(m_hContext, uUnknown, 8, {}, &cmd), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmSubmit, ASurfaceIsNoLargerThanTheSizeItWasGiven)
{
    // Builds the private data of one allocation from a size, format, bits per pixel, pitch and
    // total size. Nothing here checks that they agree; that is left to the miniport.
    auto surface = [](uint32_t cx, uint32_t cy, uint32_t uFormat, uint32_t cBits, uint32_t cbPitch, uint32_t cbSize) {
        QUILWDDM_ALLOCINFO ai{};
        ai.enmType = QUILWDDM_ALLOC_RESOURCE;
        ai.SurfDesc = QUILWDDM_SURFACE_DESC{cx, cy, uFormat, cBits, cbPitch, 0, 0, cbSize, ~0u, 0, 1};
        return Bytes(ai);
    };
    QUILWDDM_RCINFO rc{};
    rc.cAllocInfos = 1;
    // Creates one allocation from such a record and hands back the status. pOut is written only on
    // success, so after a refusal it must not be used or destroyed.
    auto create = [&](const std::vector<uint8_t> &ab, dxgksim::HarnessAllocation *pOut, HANDLE *phResource) {
        std::vector<dxgksim::HarnessAllocation> v;
        NTSTATUS const rcCreate = m_pHarness->CreateAllocations({ab}, &rc, sizeof(rc), &v, phResource);
        if (rcCreate == STATUS_SUCCESS)
            *pOut = v[0];
        return rcCreate;
    };

    // A process's 4 KiB allocation described as 1024 x 64 pixels of 32 bits, 4096 bytes apart,
    // placed just before another process's surface.
    dxgksim::HarnessAllocation liar, victim;
    HANDLE hLiar = nullptr, hVictim = nullptr;
    // 64 rows of 4096 bytes need 262144 bytes, but the record claims 4096. The status is kept and
    // not asserted at once, so the neighbouring surface can be created and marked first.
    NTSTATUS const rcLiar = create(surface(1024, 64, 22, 32, 4096, 4096), &liar, &hLiar);
    ASSERT_EQ(create(surface(64, 16, 22, 32, 256, 4096), &victim, &hVictim), STATUS_SUCCESS);
    // The first pixel is marked directly in the device's memory, without going through the
    // miniport, so any later change to it comes from a drawing command.
    auto *pu32Victim = reinterpret_cast<uint32_t *>(m_pGfx->VRAM() + victim.offSegment);
    pu32Victim[0] = 0x12345678;
    EXPECT_EQ(rcLiar, STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("does not fit its size 4096"), std::string::npos);
    // This branch runs only if the false description was accepted. The fill would then cover 256
    // KiB from the start of a 4 KiB allocation, and the check of the marked pixel below would show
    // the damage.
    if (rcLiar == STATUS_SUCCESS)
    {
        // Filled in full as described.
        std::vector<D3DKMT_RECT> const aFill = {{0, 0, 1024, 64}};
        DXGKARG_PRESENT fill{};
        fill.Flags = DXGK_PRESENT_FLAG_COLORFILL;
        fill.Color = 0xDEADBEEF;
        fill.SubRectCnt = 1;
        fill.pDstSubRects = aFill.data();
        std::vector<dxgksim::HarnessCommand> passes;
        ASSERT_EQ(m_pHarness->Present(m_hContext, fill, nullptr, &liar, &passes), STATUS_SUCCESS);
        ASSERT_EQ(passes.size(), 1u);
        ASSERT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &passes[0]), STATUS_SUCCESS);
        ASSERT_TRUE(m_pHarness->Kernel().WaitForNotifications(1));
        EXPECT_EQ(m_pHarness->DestroyAllocations({&liar}, hLiar), STATUS_SUCCESS);
    }
    EXPECT_EQ(pu32Victim[0], 0x12345678u) << "the other process's pixel";

    // Other descriptions that do not fit what they were given, and the forms user mode gives.
    struct Case
    {
        // 16 rows of 256 bytes are 4096, so 4095 is one byte short. 0x10001 rows of 0x10000 bytes
        // are 0x100010000, which cut to 32 bits would be 0x10000, just the size claimed; the
        // product has to be taken in 64 bits. Format 23 is refused with 32 bits and accepted with
        // 16, where 16 rows of 128 bytes fill 2048 exactly.
        const char *pszWhat;
        std::vector<uint8_t> ab;
        NTSTATUS rc;
    } const aCases[] = {
        {"the rows past the size", surface(64, 16, 22, 32, 256, 4095), STATUS_INVALID_PARAMETER},
        {"rows whose product passes 32 bits", surface(16, 0x10001, 22, 32, 0x10000, 0x10000), STATUS_INVALID_PARAMETER},
        {"bits of another format", surface(64, 16, 23, 32, 256, 4096), STATUS_INVALID_PARAMETER},
        {"bits for a format without any", surface(64, 16, 100, 32, 256, 4096), STATUS_INVALID_PARAMETER},
        {"exactly its size", surface(64, 16, 23, 16, 128, 2048), STATUS_SUCCESS},
        {"no bits for a compressed format", surface(64, 16, 0x31545844, 0, 32, 512), STATUS_SUCCESS},
        {"a buffer of bytes", surface(4096, 1, 100, 0, 4096, 4096), STATUS_SUCCESS},
    };
    for (const Case &c : aCases)
    {
        dxgksim::HarnessAllocation a;
        HANDLE hResource = nullptr;
        ASSERT_EQ(create(c.ab, &a, &hResource), c.rc) << c.pszWhat;
        if (c.rc == STATUS_SUCCESS)
        {
            // These allocations are not in m_Allocs, so each accepted one is released in its own
            // round.
            EXPECT_EQ(m_pHarness->DestroyAllocations({&a}, hResource), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(m_pHarness->DestroyAllocations({&victim}, hVictim), STATUS_SUCCESS);
}

TEST_F(WddmSubmit, EveryRangeOfA3DCommandLiesInsideItsAllocation)
{
    // A 16 x 16 staging surface: 1 KiB. The host hears of no range that leaves it.
    dxgksim::HarnessAllocation *pBuf = Staging(16, 16);
    struct Case
    {
        // The end is exclusive: 1000 + 25 is 1025, one past 1024, while 1023 + 1 fits. Offset 1025
        // is refused even with no length. In the wrapping case 16 + 0xFFFFFFF7 comes to 7 in 32
        // bits, so a plain 32-bit sum would pass it.
        const char *pszWhat;
        uint32_t offData, cbData;
        NTSTATUS rc;
    } const aCases[] = {
        {"2 GiB at 256 MiB", 256u << 20, 2u << 30, STATUS_INVALID_PARAMETER},
        {"one byte past the end", 1000, 25, STATUS_INVALID_PARAMETER},
        {"an offset past the end", 1025, 0, STATUS_INVALID_PARAMETER},
        {"a size that wraps the offset", 16, ~0u - 8, STATUS_INVALID_PARAMETER},
        {"the last byte", 1023, 1, STATUS_SUCCESS},
        {"the whole allocation", 0, 1024, STATUS_SUCCESS},
    };
    for (const Case &c : aCases)
    {
        // The first entry is valid in every case and the tested range sits in the second. A
        // refusal must therefore drop the whole command, with no private data or patch location
        // left from the good entry.
        struct
        {
            Hdr h;
            Um3DEntry a[2];
        } c3d{{8, 2}, {{0, 0, 16}, {0, c.offData, c.cbData}}};
        dxgksim::HarnessCommand cmd;
        EXPECT_EQ(m_pHarness->Render(m_hContext, &c3d, sizeof(c3d), {pBuf, pBuf}, &cmd), c.rc) << c.pszWhat;
        if (c.rc != STATUS_SUCCESS)
        {
            EXPECT_TRUE(cmd.abPrivate.empty()) << c.pszWhat;
            EXPECT_TRUE(cmd.Patches.empty()) << c.pszWhat;
        }
        else
        {
            EXPECT_EQ(At<Entry3D>(cmd, 40).offVram, pBuf->offSegment + c.offData) << c.pszWhat;
        }
    }
}

// A thread of the process moves a range past the allocation and back while the calls run: the
// host hears of each range as it was checked, never of one outside the allocation.
TEST_F(WddmSubmit, A3DCommandRewrittenDuringTheCallReachesTheHostOnlyAsChecked)
{
    dxgksim::HarnessAllocation *pBuf = Staging(16, 16);   // 1 KiB
    struct
    {
        Hdr h;
        Um3DEntry a[2];
    } c3d{{8, 2}, {{0, 0, 16}, {0, 0, 16}}};
    std::atomic<bool> fStop{false};
    // The thread writes 256 MiB on odd rounds and 0 on even ones. It refers to c3d and fStop on
    // this stack, so it has to be joined before the test returns.
    std::thread racer([&] {
        for (uint32_t i = 0; !fStop.load(std::memory_order_relaxed); i++)
            __atomic_store_n(&c3d.a[1].offData, i % 2 ? 256u << 20 : 0u, __ATOMIC_RELAXED);
    });
    // Each call starts from an offset inside the buffer (a racer held off its processor on a
    // busy host would otherwise leave the one outside for every call), so that some are accepted.
    unsigned cAccepted = 0, cOutside = 0;
    for (int i = 0; i < 10000; i++)
    {
        dxgksim::HarnessCommand cmd;
        __atomic_store_n(&c3d.a[1].offData, 0u, __ATOMIC_RELAXED);
        if (m_pHarness->Render(m_hContext, &c3d, sizeof(c3d), {pBuf, pBuf}, &cmd) != STATUS_SUCCESS)
            continue;
        cAccepted++;
        Entry3D const e = At<Entry3D>(cmd, 40);
        // An address below the allocation would make this unsigned difference wrap, so the test
        // below compares the two addresses first.
        uint64_t const off = e.offVram - pBuf->offSegment;
        // The patch location is checked as well as the entry, because patching computes the
        // address again from it. The 16 is the length of the second entry.
        if (e.offVram < pBuf->offSegment || off + e.cbData > 1024 || cmd.Patches.size() != 2
            || cmd.Patches[1].AllocationOffset + 16u > 1024)
            cOutside++;
    }
    // Nothing in the loop returns early, so this point is reached and the thread joined.
    // Destroying a std::thread that is still joinable would end the program.
    fStop = true;
    racer.join();
    EXPECT_EQ(0u, cOutside) << "of " << cAccepted << " commands accepted";
    // Without a single accepted command, the count of zero above would prove nothing.
    EXPECT_GT(cAccepted, 0u);
}

TEST_F(WddmSubmit, PatchTouchesOnlyTheSubmissionsLocations)
{
    dxgksim::HarnessAllocation *pBuf = Staging(64, 64);
    struct
    {
        Hdr h;
        Um3DEntry a[6];
    } c3d{{8, 6}, {}};
    for (uint32_t i = 0; i < 6; i++)
        c3d.a[i] = Um3DEntry{0, i * 16, 16};
    // A copy that claims to be in no segment. Render then leaves segment and address at 0 in each
    // entry and only notes the patch locations.
    dxgksim::HarnessAllocation unplaced = *pBuf;
    unplaced.SegmentId = 0;
    unplaced.offSegment = 0;
    std::vector<dxgksim::HarnessAllocation *> const ap(6, &unplaced);
    dxgksim::HarnessCommand cmd;
    ASSERT_EQ(m_pHarness->Render(m_hContext, &c3d, sizeof(c3d), ap, &cmd), STATUS_SUCCESS);
    // The platform placed them since.
    for (DXGK_ALLOCATIONLIST &e : cmd.Allocations)
    {
        // The segment number starts at bit 1 of the flags, so this places the allocation in
        // segment 1.
        e.Flags = 1 << 1;
        e.PhysicalAddress.QuadPart = 0x40000;
    }
    // First location 3, count 2: only entries 3 and 4 change, to 0x40000 + 48 and 0x40000 + 64.
    // The others must keep their zeros, since one command can be submitted in parts.
    ASSERT_EQ(m_pHarness->Patch(&cmd, 3, 2), STATUS_SUCCESS);
    for (uint32_t i = 0; i < 6; i++)
    {
        Entry3D const e = At<Entry3D>(cmd, 8 + 32 * i);
        bool const fPatched = i == 3 || i == 4;
        EXPECT_EQ(e.SegmentId, fPatched ? 1u : 0u) << i;
        EXPECT_EQ(e.offVram, fPatched ? 0x40000u + 16 * i : 0u) << i;
    }
    // Seven bytes cannot hold the header, so the patch is refused before it looks at an entry.
    cmd.abPrivate.resize(7);
    EXPECT_EQ(m_pHarness->Patch(&cmd, 0, 1), STATUS_INVALID_PARAMETER);
    // The copy is not in m_Allocs, so it is closed here, while the device still exists.
    EXPECT_EQ(m_pHarness->CloseAllocation(m_hDevice, &unplaced), STATUS_SUCCESS);
}

TEST_F(WddmSubmit, BltSubRectanglesInPasses)
{
    dxgksim::HarnessAllocation *pSrc = Staging(1024, 768);
    dxgksim::HarnessAllocation *pDst = Staging(1024, 768);
    std::vector<D3DKMT_RECT> aRects;
    // One-pixel rectangles in two rows of 1000. No two are alike, so the first rectangle of a pass
    // shows exactly where that pass resumed.
    for (int32_t i = 0; i < 2000; i++)
        aRects.push_back(D3DKMT_RECT{i % 1000, i / 1000, i % 1000 + 1, i / 1000 + 1});
    std::vector<dxgksim::HarnessCommand> passes;
    ASSERT_EQ(m_pHarness->Present(m_hContext, Blt(1024, 768, aRects), pSrc, pDst, &passes, 16384), STATUS_SUCCESS);
    ASSERT_EQ(passes.size(), 2u);
    // The private data holds 92 bytes before the rectangles and 16 for each: 16292 / 16 gives 1018
    // in the first pass and leaves 982 for the second.
    uint32_t const cFirst = (16384 - 92) / 16;
    uint32_t iNext = 0;
    for (const dxgksim::HarnessCommand &c : passes)
    {
        EXPECT_EQ(At<Hdr>(c, 0).enmCmd, 1u);
        // The count lies at byte 88 and the rectangles follow it at 92. Adding up the counts
        // checks that no rectangle is lost or repeated between passes.
        uint32_t const cRects = At<uint32_t>(c, 88);
        EXPECT_EQ(c.abPrivate.size(), 92u + 16 * cRects);
        EXPECT_EQ(At<D3DKMT_RECT>(c, 92).left, aRects[iNext].left);
        EXPECT_EQ(At<D3DKMT_RECT>(c, 92).top, aRects[iNext].top);
        EXPECT_EQ(c.cbDma, 16u);
        EXPECT_EQ(c.Patches.size(), 2u);
        iNext += cRects;
    }
    EXPECT_EQ(At<uint32_t>(passes[0], 88), cFirst);
    EXPECT_EQ(iNext, 2000u);

    // No flag at all: success and nothing produced.
    DXGKARG_PRESENT none = Blt(8, 8, {});
    none.Flags = 0;
    ASSERT_EQ(m_pHarness->Present(m_hContext, none, pSrc, pDst, &passes), STATUS_SUCCESS);
    EXPECT_TRUE(passes.empty());
    EXPECT_NE(LogText().find("cmd NOT IMPLEMENTED!! Flags(0x0)"), std::string::npos);

    // A source the kernel does not know.
    dxgksim::HarnessAllocation stranger = *pSrc;
    // The copy gets a kernel handle that belongs to nothing and no open handle. Opening it still
    // succeeds; the failure appears only when Present looks the source up.
    stranger.hOpen = nullptr;
    stranger.hKernel = reinterpret_cast<HANDLE>(uintptr_t(0xDEAD));
    dxgksim::HarnessAllocation *pStranger = &stranger;
    ASSERT_EQ(m_pHarness->OpenAllocation(m_hDevice, pStranger), STATUS_SUCCESS);
    EXPECT_EQ(m_pHarness->Present(m_hContext, Blt(8, 8, {}), pStranger, pDst, &passes), STATUS_INVALID_HANDLE);
    EXPECT_NE(LogText().find("failed to get Src Allocation info"), std::string::npos);
    EXPECT_EQ(m_pHarness->CloseAllocation(m_hDevice, pStranger), STATUS_SUCCESS);
    // Seven bytes of private data have no room even for the header.
    EXPECT_EQ(m_pHarness->Present(m_hContext, Blt(8, 8, {}), pSrc, pDst, &passes, 7), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmSubmit, FencesInOrderFromFourThreads)
{
    // The threads share one context and submit 200 commands in any order. The completions must
    // still be reported as fences 1 to 200, one notification for each.
    constexpr unsigned kcThreads = 4, kcEach = 50;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kcThreads; t++)
        threads.emplace_back([&] {
            for (unsigned i = 0; i < kcEach; i++)
            {
                // A command of the header alone: it names no allocation and so needs no patching.
                Hdr const nop{7, 0};
                dxgksim::HarnessCommand cmd;
                EXPECT_EQ(m_pHarness->Render(m_hContext, &nop, sizeof(nop), {}, &cmd), STATUS_SUCCESS);
                EXPECT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &cmd), STATUS_SUCCESS);
            }
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(m_pHarness->Kernel().WaitForNotifications(kcThreads * kcEach));
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> const v = m_pHarness->Kernel().TakeNotifications();
    ASSERT_EQ(v.size(), kcThreads * kcEach);
    for (size_t i = 0; i < v.size(); i++)
    {
        EXPECT_EQ(v[i].InterruptType, DXGK_INTERRUPT_DMA_COMPLETED);
        // Fence numbers begin at 1 and index 0 is this test's first completion, which holds
        // because SetUp dropped earlier notifications.
        EXPECT_EQ(v[i].DmaCompleted.SubmissionFenceId, i + 1);
    }
    UINT uFence = 0;
    EXPECT_EQ(m_pHarness->QueryCurrentFence(0, &uFence), STATUS_SUCCESS);
    EXPECT_EQ(uFence, kcThreads * kcEach);
    // The context was created on node 0, so node 1 has completed nothing and reports 0.
    EXPECT_EQ(m_pHarness->QueryCurrentFence(1, &uFence), STATUS_SUCCESS);
    EXPECT_EQ(uFence, 0u);
}

TEST_F(WddmSubmit, CurrentFenceCollectsHostCompletionsFirst)
{
    // A 3D command buffer the host completes later: the query's own interrupt processing
    // reports it.
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Later);
    dxgksim::HarnessAllocation *pBuf = Staging(16, 16);
    struct
    {
        Hdr h;
        Um3DEntry a[1];
    } c3d{{8, 1}, {{0, 0, 64}}};
    dxgksim::HarnessCommand cmd;
    ASSERT_EQ(m_pHarness->Render(m_hContext, &c3d, sizeof(c3d), {pBuf}, &cmd), STATUS_SUCCESS);
    UINT uSubmitted = 0;
    ASSERT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &cmd, &uSubmitted), STATUS_SUCCESS);
    // The 99 must be overwritten with 0: the command is submitted, but the host still holds it.
    UINT uFence = 99;
    EXPECT_EQ(m_pHarness->QueryCurrentFence(0, &uFence), STATUS_SUCCESS);
    EXPECT_EQ(uFence, 0u);
    // Exactly one command was waiting. The host finishes it here, and the next query must return
    // its fence.
    ASSERT_EQ(m_pGfx->CompletePending(), 1u);
    m_pHarness->Kernel().FlushDpcs();
    EXPECT_EQ(m_pHarness->QueryCurrentFence(0, &uFence), STATUS_SUCCESS);
    EXPECT_EQ(uFence, uSubmitted);
    m_pGfx->SetCompletionPolicy(guestdev::CompletionPolicy::Now);   // for the stop's host commands
}

TEST_F(WddmSubmit, ScanLineWithoutAModeIsInVerticalBlank)
{
    for (int i = 0; i < 3; i++)
    {
        // Both outputs start with the opposite of what is expected, so a call that wrote nothing
        // would fail.
        UINT uLine = 7;
        bool fVBlank = false;
        EXPECT_EQ(m_pHarness->GetScanLine(0, &uLine, &fVBlank), STATUS_SUCCESS);
        EXPECT_EQ(uLine, 0u);
        EXPECT_TRUE(fVBlank);
    }
    // The source number is checked before the allocation: source 5 fails on its number, source 0
    // on the missing allocation.
    EXPECT_EQ(m_pHarness->SetSourceAddress(5, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("invalid VidPnSourceId (5), should be smaller than (1)"), std::string::npos);
    EXPECT_EQ(m_pHarness->SetSourceAddress(0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("no allocation data available!!"), std::string::npos);
}

TEST_F(WddmSubmit, PagingTransferOfStagingIsImmediate)
{
    dxgksim::HarnessAllocation *pSt = Staging(16, 16);
    // Creating the allocation may have sent commands of its own; dropping them makes the empty
    // list below speak for the transfer alone.
    m_pGfx->TakeSubmissions();
    DXGKARG_BUILDPAGINGBUFFER p{};
    p.Operation = DXGK_OPERATION_TRANSFER;
    p.Transfer.hAllocation = pSt->hAllocation;
    p.Transfer.TransferSize = 1024;
    EXPECT_EQ(m_pHarness->BuildPagingBuffer(&p), STATUS_SUCCESS);
    EXPECT_TRUE(m_pGfx->TakeSubmissions().empty());
    p.Operation = 9;
    // An unknown paging operation is reported as success and leaves only a log line.
    EXPECT_EQ(m_pHarness->BuildPagingBuffer(&p), STATUS_SUCCESS);
    EXPECT_NE(LogText().find("unsupported op (9)"), std::string::npos);

    // A shadow goes through the command-buffer channel at once: video memory to video memory
    // is one chunk, its command given back.
    dxgksim::HarnessAllocation *pShadow = Shadow(64, 64);
    m_pGfx->TakeSubmissions();
    p = DXGKARG_BUILDPAGINGBUFFER{};
    p.Operation = DXGK_OPERATION_TRANSFER;
    p.Transfer.hAllocation = pShadow->hAllocation;
    p.Transfer.TransferOffset = 0x100;
    p.Transfer.TransferSize = 3 * 4096 + 12;
    p.Transfer.SourceSegmentId = 1;
    p.Transfer.SourceSegmentAddress.QuadPart = 0x200000;
    p.Transfer.DestinationSegmentId = 1;
    p.Transfer.DestinationSegmentAddress.QuadPart = 0x300000;
    // The reference count of the command heap must be the same after the call, which shows that
    // the command was freed once the host had it.
    uint32_t const cHeapBefore = m_pDevExt->Vdma.CmdHeap.cRefs;
    ASSERT_EQ(m_pHarness->BuildPagingBuffer(&p), STATUS_SUCCESS);
    std::vector<guestdev::GraphicsSubmission> subs = m_pGfx->TakeSubmissions();
    ASSERT_EQ(subs.size(), 1u);
    struct Body
    {
        // The layout expected after the two channel headers, 32 bytes in all, spelled out here to
        // check the bytes the host receives.
        uint32_t enmType, fFlags;
        uint64_t uSrc, uDst;
        uint32_t cb, u32Reserved;
    } body{};
    size_t const offBody = sizeof(QuilSharedCommandHeader) + sizeof(QuilVdmaCBufDr);
    ASSERT_GE(subs[0].abData.size(), offBody + sizeof(body));
    memcpy(&body, subs[0].abData.data() + offBody, sizeof(body));
    EXPECT_EQ(body.enmType, 2u);
    EXPECT_EQ(body.fFlags, 3u);
    // The transfer offset 0x100 is added to both segment addresses, and the 12300 bytes go in a
    // single command although they cover more than three pages.
    EXPECT_EQ(body.uSrc, 0x200100u);
    EXPECT_EQ(body.uDst, 0x300100u);
    EXPECT_EQ(body.cb, 3u * 4096 + 12);
    EXPECT_EQ(m_pDevExt->Vdma.CmdHeap.cRefs, cHeapBefore);

    // A system-memory side needs its pages.
    p.Transfer.SourceSegmentId = 0;
    EXPECT_EQ(m_pHarness->BuildPagingBuffer(&p), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmSubmit, FramesReachTheHost)
{
    constexpr uint32_t cx = 1024, cy = 768;
    dxgksim::HarnessAllocation *pPrimary = Primary(cx, cy);
    dxgksim::HarnessAllocation *pShadow = Shadow(cx, cy);
    // Source 0 needs its primary and must be visible before the presents, or the host would have
    // no screen to update.
    ASSERT_EQ(m_pHarness->SetSourceAddress(0, pPrimary), STATUS_SUCCESS);
    ASSERT_EQ(m_pHarness->SetSourceVisibility(0, true), STATUS_SUCCESS);

    // The picture drawn into the shadow, presented with 50 dirty rectangles.
    auto *pu32 = reinterpret_cast<uint32_t *>(m_pGfx->VRAM() + pShadow->offSegment);
    // The picture expected at the end, kept outside video memory. It is changed along with each
    // drawing step and compared row by row with what the host shows.
    std::vector<uint32_t> want(size_t(cx) * cy);
    for (uint32_t y = 0; y < cy; y++)
        for (uint32_t x = 0; x < cx; x++)
            pu32[y * cx + x] = want[y * cx + x] = (x * 7) ^ (y << 9);
    std::vector<D3DKMT_RECT> aRects;
    // A staircase of 20 x 15 rectangles from the top left corner. The last one starts at 980, 735
    // and ends at 1000, 750, which gives the union checked below.
    for (int32_t i = 0; i < 50; i++)
        aRects.push_back(D3DKMT_RECT{i * 20, i * 15, i * 20 + 20, i * 15 + 15});
    std::vector<dxgksim::HarnessCommand> passes;
    ASSERT_EQ(m_pHarness->Present(m_hContext, Blt(cx, cy, aRects), pShadow, pPrimary, &passes), STATUS_SUCCESS);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(At<Hdr>(passes[0], 0).enmCmd, 4u);   // shadow to primary
    ASSERT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &passes[0]), STATUS_SUCCESS);

    // A colour fill of two rectangles of the shadow.
    std::vector<D3DKMT_RECT> const aFill = {{0, 0, 100, 10}, {500, 700, 600, 768}};
    DXGKARG_PRESENT fill{};
    fill.Flags = DXGK_PRESENT_FLAG_COLORFILL;
    fill.Color = 0xFF336699;
    fill.SubRectCnt = uint32_t(aFill.size());
    fill.pDstSubRects = aFill.data();
    ASSERT_EQ(m_pHarness->Present(m_hContext, fill, nullptr, pShadow, &passes), STATUS_SUCCESS);
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &passes[0]), STATUS_SUCCESS);
    for (const D3DKMT_RECT &r : aFill)
        for (int32_t y = r.top; y < r.bottom; y++)
            for (int32_t x = r.left; x < r.right; x++)
                want[size_t(y) * cx + size_t(x)] = 0xFF336699;
    // Filling the shadow tells the host nothing; the next present of it does.
    ASSERT_EQ(m_pHarness->Present(m_hContext, Blt(cx, cy, aFill), pShadow, pPrimary, &passes), STATUS_SUCCESS);
    ASSERT_EQ(passes.size(), 1u);
    ASSERT_EQ(m_pHarness->PatchAndSubmit(m_hContext, &passes[0]), STATUS_SUCCESS);
    // Three submissions, the present, the fill and the second present, must have completed before
    // the frame is read.
    ASSERT_TRUE(m_pHarness->Kernel().WaitForNotifications(3));

    // The host shows what the miniport published: the view and screen of source 0.
    m_pGfx->DrainRings();
    // Resizes are read only after the rings are drained, since the host learns of the screen
    // through them.
    std::vector<guestdev::RecordingGraphicsHost::Resize> const resizes = m_Host.Resizes();
    ASSERT_FALSE(resizes.empty());
    const auto &last = resizes.back();
    EXPECT_EQ(last.screen.u32Width, cx);
    EXPECT_EQ(last.screen.u32Height, cy);
    EXPECT_EQ(last.screen.u16BitsPerPixel, 32u);
    // The view starts at the shadow and not at the primary, so the host reads the pixels straight
    // from the surface the pattern was drawn into.
    EXPECT_EQ(last.view.u32ViewOffset, pShadow->offSegment);
    // The frame starts at the screen's offset in the memory handed to the host, and its rows are
    // stepped by the host's own line size, which need not equal cx * 4.
    const uint8_t *pbFrame = static_cast<const uint8_t *>(last.pvVRAM) + last.screen.u32StartOffset;
    size_t cBad = 0;
    for (uint32_t y = 0; y < cy; y++)
        if (memcmp(pbFrame + size_t(y) * last.screen.u32LineSize, &want[size_t(y) * cx], cx * 4))
            cBad++;
    EXPECT_EQ(cBad, 0u);
    EXPECT_EQ(m_pGfx->ModeRegister(1), cx);

    // One update per dirty rectangle the ring carried: each present's union.
    std::vector<guestdev::RecordingGraphicsHost::Update> const updates = m_Host.Updates();
    // Two updates for three submissions: the fill sends none.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].x, 0);
    // The union runs from 0 to 49 * 20 + 20 = 1000 across and to 750 down.
    EXPECT_EQ(updates[0].cx, 49u * 20 + 20);
    EXPECT_EQ(updates[0].cy, 49u * 15 + 15);
    // The two filled rectangles reach from 0 to 600, so their union is 600 wide even though the
    // pixels between them did not change.
    EXPECT_EQ(updates[1].cx, 600u);
}

} // namespace
