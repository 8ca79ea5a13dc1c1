// Presents, swap chains, blits, colour fills and the flush: in 2D mode the present reaches the
// miniport alone; in 3D mode render targets become chains the kernel is told of, presents rotate
// them, and the flush reports the written shared allocations in render submissions.
#include "umd-world.h"

#include <QuilDev/DispIfEscape.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace umd_world;

namespace {

/** The swapchain reports among the escapes: handle answered and allocation handles. */
struct Report
{
    uint32_t hSwapchain;
    uint64_t u64Id;
    std::vector<uint32_t> ahAllocs;
};

std::vector<Report> Reports(const std::vector<std::vector<uint8_t>> &aEscapes)
{
    std::vector<Report> v;
    for (const std::vector<uint8_t> &ab : aEscapes)
    {
        QUILDISPIFESCAPE_SWAPCHAININFO info;
        if (ab.size() < sizeof(info))
            continue;
        memcpy(&info, ab.data(), sizeof(info));
        if (info.hdr.escapeCode != QUILESC_SWAPCHAININFO)
            continue;
        EXPECT_EQ(ab.size(), sizeof(info) + 4 * size_t(info.cAllocs));
        Report r{info.hSwapchain, info.u64UserValue, std::vector<uint32_t>(info.cAllocs)};
        if (info.cAllocs)
            memcpy(r.ahAllocs.data(), ab.data() + sizeof(info), 4 * size_t(info.cAllocs));
        v.push_back(r);
    }
    return v;
}

size_t Count(const std::vector<std::string> &calls, const std::string &strPart)
{
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [&](const std::string &s) { return s.find(strPart) != std::string::npos; }));
}

} // namespace

class UmdPresent3D : public UmdWorld
{
protected:
    void SetUp() override
    {
        UmdWorld::SetUp();
        D3DCAPS9 caps{};
        caps.NumSimultaneousRTs = 4;
        d3dsim::BackendSetCaps(caps);
    }

    /** A render-target resource of c allocations of 64 x 32 with kernel allocations. */
    HANDLE RenderTarget(UINT c, UINT fFlags = 0)
    {
        Surfaces s(c, 64, 32, 256);
        D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_RENDERTARGET | fFlags);
        a.hResource = m_pRt->NewResourceHandle();
        EXPECT_EQ(F().pfnCreateResource(D(), &a), S_OK);
        return a.hResource;
    }

    HRESULT Present(HANDLE hRc, UINT iSub)
    {
        D3DDDIARG_PRESENT p{hRc, iSub, nullptr, 0, 0, 0};
        return F().pfnPresent(D(), &p);
    }

    /** The surface the back end renders slot 1 into after selecting the sub-resource. */
    std::string TargetOf(HANDLE hRc, UINT iSub)
    {
        d3dsim::BackendTakeCalls();
        D3DDDIARG_SETRENDERTARGET rt{1, hRc, iSub};
        EXPECT_EQ(F().pfnSetRenderTarget(D(), &rt), S_OK);
        std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
        EXPECT_FALSE(calls.empty());
        if (calls.empty())
            return std::string();
        std::string const &s = calls.back();
        EXPECT_EQ(s.rfind("SetRenderTarget(1,", 0), 0u) << s;
        return s.substr(18, s.size() - 19);
    }

    /** The name of the front-buffer copy the first synchronisation made. */
    static std::string CopyName(const std::vector<std::string> &calls)
    {
        for (const std::string &s : calls)
            if (s.rfind("CreateRenderTarget(64,32,", 0) == 0)
                return s.substr(s.rfind(',') + 1, s.size() - s.rfind(',') - 2);
        return std::string();
    }
};

TEST_F(UmdPresent3D, PresentsMakeChainsTheKernelIsToldOf)
{
    OpenDevice();
    m_pRt->TakeEscapes();   // the placeholder chain (no kernel allocations) was never reported
    HANDLE const hA = RenderTarget(1), hB = RenderTarget(1), hC = RenderTarget(1);
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 3u);
    D3DKMT_HANDLE const kA = reqs[0].ahAllocations[0], kB = reqs[1].ahAllocations[0], kC = reqs[2].ahAllocations[0];
    d3dsim::BackendTakeCalls();

    // The same allocation twice: one chain, reported once as new, presented twice.
    ASSERT_EQ(Present(hA, 0), S_OK);
    ASSERT_EQ(Present(hA, 0), S_OK);
    std::vector<std::string> calls = d3dsim::BackendTakeCalls();
    EXPECT_EQ(Count(calls, "CreateAdditionalSwapChain"), 1u);
    EXPECT_EQ(Count(calls, ".Present("), 2u);
    std::vector<Report> reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].ahAllocs, std::vector<uint32_t>({kA}));
    EXPECT_NE(reps[0].hSwapchain, 0u);   // the miniport's handle
    uint32_t const hKm = reps[0].hSwapchain;
    EXPECT_EQ(m_pRt->TakePresentLog(),
              std::vector<std::string>({"present " + std::to_string(kA), "present " + std::to_string(kA)}));

    // An equal allocation joins while the chain is at position 0 and becomes its back buffer...
    ASSERT_EQ(Present(hB, 0), S_OK);
    reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].hSwapchain, hKm);
    EXPECT_EQ(reps[0].ahAllocs, std::vector<uint32_t>({kA, kB}));
    // ...and the present moved it back to 0, so the next equal one joins too.
    ASSERT_EQ(Present(hC, 0), S_OK);
    reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].ahAllocs, std::vector<uint32_t>({kA, kB, kC}));

    // Destroying the allocations shrinks the chain; the last one empties it: reported with none.
    EXPECT_EQ(F().pfnDestroyResource(D(), hB), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(D(), hA), S_OK);
    EXPECT_TRUE(Reports(m_pRt->TakeEscapes()).empty());   // changes are told at the next assignment
    ASSERT_EQ(Present(hC, 0), S_OK);
    reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].ahAllocs, std::vector<uint32_t>({kC}));
    EXPECT_EQ(F().pfnDestroyResource(D(), hC), S_OK);
    reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_TRUE(reps[0].ahAllocs.empty());
    EXPECT_EQ(reps[0].hSwapchain, 0u);   // the miniport removed it
}

TEST_F(UmdPresent3D, AnEqualAllocationDoesNotJoinAChainPastPositionZero)
{
    OpenDevice();
    HANDLE const hRc = RenderTarget(3);
    d3dsim::BackendTakeCalls();
    // Three presents of the resource's allocations make one chain of three at position 0.
    for (UINT i = 0; i < 3; i++)
        ASSERT_EQ(Present(hRc, i), S_OK);
    std::vector<std::string> calls = d3dsim::BackendTakeCalls();
    std::string const strCopy = CopyName(calls);
    ASSERT_FALSE(strCopy.empty());
    std::vector<Report> reps = Reports(m_pRt->TakeEscapes());
    ASSERT_FALSE(reps.empty());
    EXPECT_EQ(reps.back().ahAllocs.size(), 3u);

    // Position 0: the front buffer is the last entry; rendering into it renders into the copy.
    EXPECT_EQ(TargetOf(hRc, 2), strCopy);
    EXPECT_NE(TargetOf(hRc, 1), strCopy);
    EXPECT_NE(TargetOf(hRc, 0), strCopy);
    // One present: position 1, the front buffer at 0.
    ASSERT_EQ(Present(hRc, 0), S_OK);
    EXPECT_EQ(TargetOf(hRc, 0), strCopy);
    EXPECT_NE(TargetOf(hRc, 2), strCopy);
    // Another: position 2, the front buffer at 1.
    ASSERT_EQ(Present(hRc, 1), S_OK);
    EXPECT_EQ(TargetOf(hRc, 1), strCopy);
    EXPECT_NE(TargetOf(hRc, 0), strCopy);

    // An equal allocation of the same kind does not join a chain at position 2: a chain of its own.
    HANDLE const hOther = RenderTarget(1);
    m_pRt->TakeEscapes();
    ASSERT_EQ(Present(hOther, 0), S_OK);
    reps = Reports(m_pRt->TakeEscapes());
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].ahAllocs.size(), 1u);

    // Slot 0 makes the allocation the current back buffer first, presenting until it is.
    d3dsim::BackendTakeCalls();
    D3DDDIARG_SETRENDERTARGET rt0{0, hRc, 1};
    ASSERT_EQ(F().pfnSetRenderTarget(D(), &rt0), S_OK);
    calls = d3dsim::BackendTakeCalls();
    EXPECT_EQ(Count(calls, ".Present("), 2u);   // position 2 -> 0 -> 1
    EXPECT_NE(calls.back(), "SetRenderTarget(0," + strCopy + ")");
    EXPECT_EQ(F().pfnDestroyResource(D(), hOther), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(D(), hRc), S_OK);
}

TEST_F(UmdPresent3D, ADeviceDestroyedWithLiveChainsLeavesNothingBehind)
{
    // Chains of render targets and a resource of the driver's own, none of them destroyed
    // before the device: the runtime destroys the allocations left, as the platform's kernel
    // does; the miniport's pool is checked at its unload, the driver's memory by the leak checker.
    OpenDevice();
    HANDLE const hA = RenderTarget(2), hB = RenderTarget(1);
    for (UINT i = 0; i < 2; i++)
        ASSERT_EQ(Present(hA, i), S_OK);
    ASSERT_EQ(Present(hB, 0), S_OK);
    ASSERT_FALSE(Reports(m_pRt->TakeEscapes()).empty());
    EXPECT_EQ(m_pRt->DestroyDevice(), S_OK);
    EXPECT_TRUE(IsListEmpty(&m_pDevExt->SwapchainList));
}

TEST_F(UmdPresent3D, ASeventeenthAllocationIsRefused)
{
    OpenDevice();
    HANDLE const hRc = RenderTarget(17);
    for (UINT i = 0; i < 16; i++)
        ASSERT_EQ(Present(hRc, i), S_OK) << i;
    m_pRt->TakePresentLog();
    EXPECT_EQ(Present(hRc, 16), E_OUTOFMEMORY);
    EXPECT_TRUE(m_pRt->TakePresentLog().empty());
    ASSERT_EQ(Present(hRc, 3), S_OK);   // the chain itself goes on
    EXPECT_EQ(F().pfnDestroyResource(D(), hRc), S_OK);
}

TEST_F(UmdPresent3D, FlushReportsWrittenSharedAllocationsInBatches)
{
    m_pRt->cContextListEntries = 64;
    OpenDevice();
    Surfaces s(100, 4, 4, 16);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_RENDERTARGET | D3DDDI_RF_SHAREDRESOURCE);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0].ahAllocations.size(), 100u);
    for (UINT i = 0; i < 100; i++)
    {
        D3DDDIARG_COLORFILL fill{a.hResource, i, D3DDDI_RECT{0, 0, 4, 4}, 0xFF00FF00, 0};
        ASSERT_EQ(F().pfnColorFill(D(), &fill), S_OK);
    }
    // Filling one again keeps it listed once.
    D3DDDIARG_COLORFILL again{a.hResource, 5, D3DDDI_RECT{0, 0, 2, 2}, 0, 0};
    ASSERT_EQ(F().pfnColorFill(D(), &again), S_OK);
    d3dsim::BackendTakeCalls();
    ASSERT_EQ(F().pfnFlush(D()), S_OK);
    EXPECT_EQ(Count(d3dsim::BackendTakeCalls(), "Flush("), 1u);

    std::vector<d3dsim::Runtime::Render> const renders = m_pRt->TakeRenders();
    ASSERT_EQ(renders.size(), 2u);
    size_t iNext = 0;
    for (size_t iRender = 0; iRender < 2; iRender++)
    {
        const d3dsim::Runtime::Render &r = renders[iRender];
        size_t const c = iRender == 0 ? 64 : 36;
        ASSERT_EQ(r.aAllocations.size(), c);
        ASSERT_EQ(r.aabPatches.size(), c);
        ASSERT_EQ(r.abCommand.size(), 8 + 4 * c);
        uint32_t uType;
        memcpy(&uType, r.abCommand.data(), 4);
        EXPECT_EQ(uType, 7u);
        for (size_t i = 0; i < c; i++, iNext++)
        {
            EXPECT_EQ(r.aAllocations[i].first, reqs[0].ahAllocations[iNext]);
            EXPECT_EQ(r.aAllocations[i].second, 1u);   // written
            uint32_t au[6];
            memcpy(au, r.aabPatches[i].data(), sizeof(au));
            EXPECT_EQ(au[0], i);
            EXPECT_EQ(au[4], 4 * i);
            EXPECT_EQ(au[1] | au[2] | au[3] | au[5], 0u);
        }
    }
    // Nothing written since: the flush tells the kernel nothing.
    ASSERT_EQ(F().pfnFlush(D()), S_OK);
    EXPECT_TRUE(m_pRt->TakeRenders().empty());
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
}

TEST_F(UmdPresent3D, BltFiltersAndWhatItWrites)
{
    OpenDevice();
    HANDLE const hSrc = RenderTarget(1), hDst = RenderTarget(1);
    struct Case
    {
        UINT fFlags;
        UINT uFilter;
    } const aCases[] = {{0, 0}, {D3DDDI_BLT_POINT, 1}, {D3DDDI_BLT_LINEAR, 2}, {D3DDDI_BLT_POINT | D3DDDI_BLT_LINEAR, 1}};
    for (const Case &c : aCases)
    {
        d3dsim::BackendTakeCalls();
        D3DDDIARG_BLT b{hSrc, 0, D3DDDI_RECT{0, 0, 8, 8}, hDst, 0, D3DDDI_RECT{8, 8, 16, 16}, 0, c.fFlags};
        ASSERT_EQ(F().pfnBlt(D(), &b), S_OK);
        std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().rfind("StretchRect(", 0), 0u);
        EXPECT_EQ(calls.back().substr(calls.back().rfind(',') + 1), std::to_string(c.uFilter) + ")");
    }
    // A failing back end is the caller's failure; not shared: no flush report.
    d3dsim::BackendFailNext("StretchRect", E_INVALIDARG);
    D3DDDIARG_BLT b{hSrc, 0, D3DDDI_RECT{0, 0, 8, 8}, hDst, 0, D3DDDI_RECT{0, 0, 8, 8}, 0, 0};
    EXPECT_EQ(F().pfnBlt(D(), &b), E_INVALIDARG);
    ASSERT_EQ(F().pfnFlush(D()), S_OK);
    EXPECT_TRUE(m_pRt->TakeRenders().empty());
    // A sub-resource the resource lacks.
    b.DstSubResourceIndex = 1;
    EXPECT_EQ(F().pfnBlt(D(), &b), E_FAIL);
    EXPECT_EQ(F().pfnDestroyResource(D(), hSrc), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(D(), hDst), S_OK);
}

using UmdPresent2D = UmdWorld;

TEST_F(UmdPresent2D, PresentGoesToTheMiniportAlone)
{
    OpenDevice(7);
    uint32_t const cx = 800, cy = 600, cbPitch = cx * 4;
    Surfaces s(1, cx, cy, cbPitch);
    D3DDDIARG_CREATERESOURCE src = ResourceArgs(s, D3DDDI_RF_PRIMARY | D3DDDI_RF_RENDERTARGET, D3DDDIFMT_X8R8G8B8);
    src.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &src), S_OK);
    D3DDDIARG_CREATERESOURCE dst = ResourceArgs(s, D3DDDI_RF_RENDERTARGET, D3DDDIFMT_X8R8G8B8);
    dst.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &dst), S_OK);
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 2u);
    D3DKMT_HANDLE const kSrc = reqs[0].ahAllocations.at(0), kDst = reqs[1].ahAllocations.at(0);

    // The miniport takes the copy (its blit command is built, patched and submitted).
    D3DDDIARG_PRESENT p{src.hResource, 0, dst.hResource, 0, 0, 0};
    ASSERT_EQ(F().pfnPresent(D(), &p), S_OK);
    // Without a destination: a flip to the source.
    D3DDDIARG_PRESENT flip{src.hResource, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(F().pfnPresent(D(), &flip), S_OK);
    EXPECT_EQ(m_pRt->TakePresentLog(),
              std::vector<std::string>({"present " + std::to_string(kSrc) + " to " + std::to_string(kDst),
                                        "present " + std::to_string(kSrc)}));
    EXPECT_TRUE(d3dsim::BackendTakeCalls().empty());   // no back end in 2D mode
    // A sub-resource the source lacks presents nothing of the kernel's.
    D3DDDIARG_PRESENT none{src.hResource, 1, nullptr, 0, 0, 0};
    EXPECT_EQ(F().pfnPresent(D(), &none), S_OK);
    EXPECT_EQ(m_pRt->TakePresentLog(), std::vector<std::string>({"present 0"}));

    // Flush and the back end's entries do nothing in 2D mode.
    EXPECT_EQ(F().pfnFlush(D()), S_OK);
    EXPECT_TRUE(m_pRt->TakeRenders().empty());
    D3DDDIARG_COLORFILL fill{dst.hResource, 0, D3DDDI_RECT{0, 0, 8, 8}, 0, 0};
    EXPECT_EQ(F().pfnColorFill(D(), &fill), E_FAIL);
    EXPECT_EQ(F().pfnDestroyResource(D(), dst.hResource), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(D(), src.hResource), S_OK);
}

TEST_F(UmdPresent3D, TexBltUpdatesWholeTexturesAndStretchesTheRest)
{
    OpenDevice();
    auto texture = [&](UINT cx, UINT cy) {
        Surfaces s(2, cx, cy, cx * 4);
        s.a[1].Width = cx / 2;
        s.a[1].Height = cy / 2;
        D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_TEXTURE);
        a.hResource = m_pRt->NewResourceHandle();
        EXPECT_EQ(F().pfnCreateResource(D(), &a), S_OK);
        return a.hResource;
    };
    HANDLE const hSrc = texture(32, 16), hDst = texture(32, 16), hWide = texture(64, 16);
    struct Case
    {
        HANDLE hDst;
        D3DDDI_POINT pt;
        D3DDDI_RECT rc;
        const char *pszCall;
    } const aCases[] = {
        {hDst, {0, 0}, {0, 0, 32, 16}, "UpdateTexture("},
        {hDst, {0, 0}, {0, 0, 16, 16}, "StretchRect("},    // part of the source
        {hDst, {1, 0}, {0, 0, 32, 16}, "StretchRect("},    // not at the origin
        {hWide, {0, 0}, {0, 0, 32, 16}, "StretchRect("},   // another width
    };
    for (const Case &c : aCases)
    {
        d3dsim::BackendTakeCalls();
        D3DDDIARG_TEXBLT t{c.hDst, c.pt, hSrc, c.rc, 0};
        ASSERT_EQ(F().pfnTexBlt(D(), &t), S_OK);
        std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().rfind(c.pszCall, 0), 0u) << calls.back();
    }
    // Rendering into a texture's level uses that level's surface.
    d3dsim::BackendTakeCalls();
    D3DDDIARG_SETRENDERTARGET rt{1, hDst, 1};
    ASSERT_EQ(F().pfnSetRenderTarget(D(), &rt), S_OK);
    std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find(".GetSurfaceLevel(1)"), std::string::npos) << calls[0];
    for (HANDLE h : {hSrc, hDst, hWide})
        EXPECT_EQ(F().pfnDestroyResource(D(), h), S_OK);
}
