// The driver's resources: 3D-mode creation branches with the back end's objects and the
// miniport's allocations they get or not, locks in both modes, opening, destruction, overlays.
#include "umd-world.h"

#include <cstring>
#include <vector>

using namespace umd_world;

namespace {

QUILWDDM_ALLOCINFO Record(const std::vector<uint8_t> &ab)
{
    QUILWDDM_ALLOCINFO r{};
    EXPECT_EQ(ab.size(), sizeof(r));
    if (ab.size() == sizeof(r))
        memcpy(&r, ab.data(), sizeof(r));
    return r;
}

} // namespace

using UmdResource3D = UmdWorld;

TEST_F(UmdResource3D, TexturesPlainAndWidenedForSystemMemory)
{
    OpenDevice();
    struct Case
    {
        UINT fFlags, uPool, cbPitch, cxExpected;
        const char *pszMem;
    } const aCases[] = {
        {0, D3DDDIPOOL_VIDEOMEMORY, 400, 100, "null"},                       // no flags: a plain texture
        {D3DDDI_RF_TEXTURE, D3DDDIPOOL_SYSTEMMEM, 448, 112, "mem"},
        {D3DDDI_RF_TEXTURE, D3DDDIPOOL_SYSTEMMEM, 402, 101, "mem"},
    };
    static uint8_t s_abMem[448 * 10];
    for (const Case &c : aCases)
    {
        Surfaces s(1, 100, 10, c.cbPitch, s_abMem);
        D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, c.fFlags, D3DDDIFMT_A8R8G8B8, c.uPool);
        a.hResource = m_pRt->NewResourceHandle();
        ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
        UINT const uPool = c.uPool == D3DDDIPOOL_SYSTEMMEM ? 2 : 0;
        std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].substr(0, calls[0].find(",tex")), "CreateTexture(dev1," + std::to_string(c.cxExpected) +
                                                                 ",10,1,0,21," + std::to_string(uPool))
            << c.cbPitch;
        EXPECT_NE(calls[0].find(std::string(",null,") + c.pszMem + ")"), std::string::npos) << calls[0];
        EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
        d3dsim::BackendTakeCalls();
    }
    EXPECT_TRUE(m_pRt->Allocations().empty());   // neither shared nor a render target: no kernel allocations
}

TEST_F(UmdResource3D, CubeTextureLevelsAndSubResources)
{
    OpenDevice();
    Surfaces s(12, 16, 16);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_TEXTURE | D3DDDI_RF_CUBEMAP);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    std::vector<std::string> calls = d3dsim::BackendTakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "CreateCubeTexture(dev1,16,2,0,21,0,cube1,null,null)");

    D3DDDIARG_LOCK lock{};
    lock.hResource = a.hResource;
    lock.SubResourceIndex = 7;
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);
    EXPECT_NE(lock.pSurfData, nullptr);
    D3DDDIARG_UNLOCK unlock{a.hResource, 7, 0};
    EXPECT_EQ(F().pfnUnlock(D(), &unlock), S_OK);
    EXPECT_EQ(d3dsim::BackendTakeCalls(),
              std::vector<std::string>({"cube1.LockRect(3,1,null,0)", "cube1.UnlockRect(3,1)"}));
    // A sub-resource at the count is refused.
    lock.SubResourceIndex = 12;
    EXPECT_EQ(F().pfnLock(D(), &lock), E_INVALIDARG);
    unlock.SubResourceIndex = 12;
    EXPECT_EQ(F().pfnUnlock(D(), &unlock), E_INVALIDARG);
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);

    // Not square, or not six faces of each level: refused, nothing left behind.
    int const cLive = d3dsim::BackendLiveObjects();
    Surfaces bad1(12, 16, 8), bad2(8, 16, 16);
    for (Surfaces *p : {&bad1, &bad2})
    {
        D3DDDIARG_CREATERESOURCE b = ResourceArgs(*p, D3DDDI_RF_TEXTURE | D3DDDI_RF_CUBEMAP);
        EXPECT_EQ(F().pfnCreateResource(D(), &b), E_INVALIDARG);
    }
    EXPECT_EQ(d3dsim::BackendLiveObjects(), cLive);
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>({"cube1.Release()"}));
}

TEST_F(UmdResource3D, DepthBuffersGetKernelAllocationsOnlyWhenShared)
{
    OpenDevice();
    Surfaces s(2, 32, 16);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_ZBUFFER, D3DDDIFMT_D24S8);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    EXPECT_TRUE(m_pRt->Allocations().empty());
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
    EXPECT_TRUE(m_pRt->Deallocations().empty());

    D3DDDIARG_CREATERESOURCE sh = ResourceArgs(s, D3DDDI_RF_ZBUFFER | D3DDDI_RF_SHAREDRESOURCE, D3DDDIFMT_D24S8);
    HANDLE const hRtShared = sh.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &sh), S_OK);
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].hResource, hRtShared);
    ASSERT_EQ(reqs[0].aabAllocations.size(), 2u);
    QUILWDDM_RCINFO rc{};
    ASSERT_EQ(reqs[0].abResource.size(), sizeof(rc));
    memcpy(&rc, reqs[0].abResource.data(), sizeof(rc));
    EXPECT_EQ(rc.fFlags, 2u);
    EXPECT_EQ(rc.cAllocInfos, 2u);
    EXPECT_EQ(rc.RcDesc.fFlags, D3DDDI_RF_ZBUFFER | D3DDDI_RF_SHAREDRESOURCE);
    QUILWDDM_ALLOCINFO const r = Record(reqs[0].aabAllocations[1]);
    EXPECT_EQ(r.enmType, 5u);
    EXPECT_EQ(r.fFlags, D3DDDI_RF_ZBUFFER | D3DDDI_RF_SHAREDRESOURCE);
    EXPECT_EQ(r.SurfDesc.width, 32u);
    EXPECT_EQ(r.SurfDesc.bpp, 32u);
    EXPECT_EQ(r.SurfDesc.pitch, 128u);   // no pitch given: from the bits per pixel
    EXPECT_EQ(r.SurfDesc.cbSize, 128u * 16);
    EXPECT_EQ(F().pfnDestroyResource(D(), sh.hResource), S_OK);
    auto const deallocs = m_pRt->Deallocations();
    ASSERT_EQ(deallocs.size(), 1u);
    EXPECT_EQ(deallocs[0].first, hRtShared);
}

TEST_F(UmdResource3D, SecondLockWithoutReadOnlyRelocksTheSurface)
{
    OpenDevice();
    Surfaces s(1, 8, 8);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_ZBUFFER, D3DDDIFMT_D24S8);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    d3dsim::BackendTakeCalls();
    D3DDDIARG_LOCK lock{};
    lock.hResource = a.hResource;
    lock.Flags = D3DDDILOCK_READONLY;
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);
    lock.Flags = D3DDDILOCK_READONLY;
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);   // still read-only: no new lock
    lock.Flags = D3DDDILOCK_DISCARD;
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);
    D3DDDIARG_UNLOCK unlock{a.hResource, 0, 0};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(F().pfnUnlock(D(), &unlock), S_OK);
    EXPECT_EQ(d3dsim::BackendTakeCalls(),
              std::vector<std::string>({"surf4.LockRect(null,16)", "surf4.UnlockRect()", "surf4.LockRect(null,8192)",
                                        "surf4.UnlockRect()"}));
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
}

TEST_F(UmdResource3D, FailedCreationLeavesNothingBehind)
{
    OpenDevice();
    int const cLive = d3dsim::BackendLiveObjects();
    // The second of three surfaces fails: the first is released again, the failure returned.
    d3dsim::BackendFailNext("CreateDepthStencilSurface", E_OUTOFMEMORY, 1, 1);
    Surfaces s(3, 8, 8);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_ZBUFFER | D3DDDI_RF_SHAREDRESOURCE, D3DDDIFMT_D24S8);
    a.hResource = m_pRt->NewResourceHandle();
    EXPECT_EQ(F().pfnCreateResource(D(), &a), E_OUTOFMEMORY);
    EXPECT_EQ(d3dsim::BackendLiveObjects(), cLive);
    EXPECT_TRUE(m_pRt->Allocations().empty());
    std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3], "surf4.Release()");
}

using UmdVertexBuffer = UmdWorld;

TEST_F(UmdVertexBuffer, SystemMemoryBuffersAreUploadedAndLocksCopyBack)
{
    OpenDevice();
    static uint8_t s_ab[64];
    for (int i = 0; i < 64; i++)
        s_ab[i] = uint8_t(i);
    Surfaces s(1, 64, 1, 64, s_ab);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_VERTEXBUFFER, 0, D3DDDIPOOL_SYSTEMMEM);
    a.Fvf = 0x42;
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    EXPECT_EQ(d3dsim::BackendTakeCalls(),
              std::vector<std::string>({"CreateVertexBuffer(64,0,66,2,vb1)", "vb1.Lock(0,0,8192)", "vb1.Unlock()"}));
    D3DDDIARG_SETSTREAMSOURCE ss{0, a.hResource, 0, 16};
    EXPECT_EQ(F().pfnSetStreamSource(D(), &ss), S_OK);
    D3DDDIARG_DRAWPRIMITIVE dp{4, 1, 2};
    EXPECT_EQ(F().pfnDrawPrimitive(D(), &dp, nullptr), S_OK);

    // A ranged lock, written by the client, copied into the buffer at the unlock.
    D3DDDIARG_LOCK lock{};
    lock.hResource = a.hResource;
    lock.Flags = D3DDDILOCK_RANGEVALID;
    lock.Range = D3DDDIRANGE{16, 8};
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);
    auto *pbLocked = static_cast<uint8_t *>(lock.pSurfData);
    EXPECT_EQ(pbLocked[0], 16);   // the uploaded contents at the range
    s_ab[16] = 0xEE;
    D3DDDIARG_UNLOCK unlock{a.hResource, 0, 0};
    EXPECT_EQ(F().pfnUnlock(D(), &unlock), S_OK);
    EXPECT_EQ(pbLocked[0], 0xEE);
    EXPECT_EQ(d3dsim::BackendTakeCalls(),
              std::vector<std::string>({"SetStreamSource(0,vb1,0,16)", "DrawPrimitive(4,1,2)", "vb1.Lock(16,8,0)",
                                        "vb1.Unlock()"}));
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
}

TEST_F(UmdVertexBuffer, LockRangesStayInsideTheBuffer)
{
    OpenDevice();
    static uint8_t s_ab[64];
    Surfaces s(1, 64, 1, 64, s_ab);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_VERTEXBUFFER, 0, D3DDDIPOOL_SYSTEMMEM);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    d3dsim::BackendTakeCalls();
    struct Case
    {
        const char *pszWhat;
        UINT fFlags;
        D3DDDIRANGE range;
        HRESULT hr;
    } const aCases[] = {
        {"4 KiB of a 64-byte buffer", D3DDDILOCK_RANGEVALID, {0, 4096}, E_INVALIDARG},
        {"one byte past the end", D3DDDILOCK_RANGEVALID, {60, 5}, E_INVALIDARG},
        {"an offset past the end", D3DDDILOCK_RANGEVALID, {65, 0}, E_INVALIDARG},
        {"a size that wraps the offset", D3DDDILOCK_RANGEVALID, {8, ~0u - 4}, E_INVALIDARG},
        {"copied to the client, past the end", D3DDDILOCK_RANGEVALID | D3DDDILOCK_NOTIFYONLY, {32, 4096}, E_INVALIDARG},
        {"the last bytes", D3DDDILOCK_RANGEVALID, {56, 8}, S_OK},
        {"copied to the client, the last bytes", D3DDDILOCK_RANGEVALID | D3DDDILOCK_NOTIFYONLY, {48, 16}, S_OK},
    };
    for (const Case &c : aCases)
    {
        D3DDDIARG_LOCK lock{};
        lock.hResource = a.hResource;
        lock.Flags = c.fFlags;
        lock.Range = c.range;
        EXPECT_EQ(F().pfnLock(D(), &lock), c.hr) << c.pszWhat;
        D3DDDIARG_UNLOCK unlock{a.hResource, 0, 0};
        EXPECT_EQ(F().pfnUnlock(D(), &unlock), c.hr == S_OK ? S_OK : E_INVALIDARG) << c.pszWhat;
    }
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
}

// Below interface 8 the adapter has no back end: its devices run in the two-dimensional mode.
using UmdResource2D = UmdWorld;

TEST_F(UmdResource2D, PrimaryLockPointsIntoVideoMemory)
{
    OpenDevice(7);
    uint32_t const cx = 64, cy = 4, cbPitch = cx * 4;
    Surfaces s(1, cx, cy, cbPitch);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_PRIMARY | D3DDDI_RF_RENDERTARGET, D3DDDIFMT_X8R8G8B8);
    HANDLE const hRt = a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].hResource, hRt);   // one request with the resource in 2D mode
    EXPECT_EQ(reqs[0].fPrimaryMask, 1u);
    D3DKMT_HANDLE const hAlloc = reqs[0].ahAllocations.at(0);
    uint8_t *pbVram = m_pRt->AllocationMemory(hAlloc);
    ASSERT_NE(pbVram, nullptr);

    D3DDDIARG_LOCK lock{};
    lock.hResource = a.hResource;
    lock.Flags = D3DDDILOCK_AREAVALID | D3DDDILOCK_DISCARD;
    lock.Area = D3DDDI_RECT{2, 1, 10, 3};
    ASSERT_EQ(F().pfnLock(D(), &lock), S_OK);
    EXPECT_EQ(lock.pSurfData, pbVram + 1 * cbPitch + 2 * 4);
    EXPECT_EQ(lock.Pitch, cbPitch);
    memset(lock.pSurfData, 0x5A, 32);
    D3DDDIARG_UNLOCK unlock{a.hResource, 0, 0};
    EXPECT_EQ(F().pfnUnlock(D(), &unlock), S_OK);
    EXPECT_EQ(m_pRt->TakeLockLog(), std::vector<std::string>({"lock " + std::to_string(hAlloc) + " flags 0x80",
                                                              "unlock " + std::to_string(hAlloc)}));
    // What was written is in the graphics device's memory.
    dxgksim::HarnessAllocation *pKm = m_pRt->Allocation(hAlloc);
    ASSERT_NE(pKm, nullptr);
    const uint8_t *pbDevice = m_pGfx->VRAM() + pKm->offSegment + cbPitch + 8;
    EXPECT_EQ(std::vector<uint8_t>(pbDevice, pbDevice + 32), std::vector<uint8_t>(32, 0x5A));

    D3DDDIARG_SETDISPLAYMODE mode{a.hResource, 0};
    EXPECT_EQ(F().pfnSetDisplayMode(D(), &mode), S_OK);
    EXPECT_EQ(m_pRt->TakeOverlayLog(), std::vector<std::string>({"mode alloc " + std::to_string(hAlloc) + " attr 0"}));
    EXPECT_EQ(m_pDevExt->aSources[0].pPrimaryAllocation, pKm->hAllocation);   // the miniport's source shows it

    // The overlay record carries the dirty rectangle the lock left; the miniport shows it.
    D3DDDIARG_CREATEOVERLAY ov{};
    ov.OverlayInfo.DstRect = D3DDDI_RECT{0, 0, 64, 4};
    ov.OverlayInfo.SrcRect = D3DDDI_RECT{0, 0, 64, 4};
    ov.OverlayInfo.hResource = a.hResource;
    ASSERT_EQ(F().pfnCreateOverlay(D(), &ov), S_OK);
    D3DDDIARG_FLIPOVERLAY flip{ov.hOverlay, a.hResource, 0};
    EXPECT_EQ(F().pfnFlipOverlay(D(), &flip), S_OK);
    D3DDDIARG_DESTROYOVERLAY dov{ov.hOverlay};
    EXPECT_EQ(F().pfnDestroyOverlay(D(), &dov), S_OK);
    std::vector<std::string> const ovLog = m_pRt->TakeOverlayLog();
    ASSERT_EQ(ovLog.size(), 3u);
    EXPECT_EQ(ovLog[0], "create 0 alloc " + std::to_string(hAlloc) + " dirty 3");
    EXPECT_NE(ovLog[1].find("dirty 0"), std::string::npos);   // cleared by the creation


    // Sub-resource at the count: refused before the kernel is asked.
    lock.SubResourceIndex = 1;
    EXPECT_EQ(F().pfnLock(D(), &lock), E_INVALIDARG);
    EXPECT_TRUE(m_pRt->TakeLockLog().empty());
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
    ASSERT_EQ(m_pRt->Deallocations().size(), 1u);
    EXPECT_EQ(m_pRt->Allocation(hAlloc), nullptr);
}

TEST_F(UmdResource2D, OpenedPrimaryTakesTheKernelRecords)
{
    OpenDevice(7);
    QUILWDDM_ALLOCINFO rec{};
    rec.enmType = QUILWDDM_ALLOC_SHARED_PRIMARY;
    rec.SurfDesc = QUILWDDM_SURFACE_DESC{64, 4, D3DDDIFMT_X8R8G8B8, 32, 256, 0, 0, 1024, 0, 60, 1};
    D3DDDIARG_OPENRESOURCE::Allocation info{0x321, &rec, sizeof(rec)};
    D3DDDIARG_OPENRESOURCE o{};
    o.NumAllocations = 1;
    o.pOpenAllocationInfo = &info;
    o.hKMResource = 0x77;
    o.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnOpenResource(D(), &o), S_OK);
    EXPECT_NE(o.hResource, nullptr);
    EXPECT_EQ(F().pfnDestroyResource(D(), o.hResource), S_OK);   // opened: the kernel resource stays
    EXPECT_TRUE(m_pRt->Deallocations().empty());

    struct Case
    {
        uint32_t uType;
        UINT cbRecord;
        HRESULT hr;
    } const aCases[] = {{4, 72, E_INVALIDARG}, {2, 71, E_INVALIDARG}, {3, 72, S_OK}};
    for (const Case &c : aCases)
    {
        rec.enmType = c.uType;
        info.PrivateDriverDataSize = c.cbRecord;
        o.hResource = m_pRt->NewResourceHandle();
        HRESULT const hr = F().pfnOpenResource(D(), &o);
        EXPECT_EQ(hr, c.hr) << c.uType << " " << c.cbRecord;
        if (SUCCEEDED(hr))
        {
            EXPECT_EQ(F().pfnDestroyResource(D(), o.hResource), S_OK);
        }
    }
    // With a resource record, its size must be the record's.
    QUILWDDM_RCINFO rc{2, {}, 1};
    o.pPrivateDriverData = &rc;
    o.PrivateDriverDataSize = 51;
    EXPECT_EQ(F().pfnOpenResource(D(), &o), E_INVALIDARG);
}

TEST_F(UmdResource3D, RenderTargetsGetKernelAllocationsAndTargetsOfTheirOwn)
{
    OpenDevice();
    Surfaces s(2, 64, 32, 256);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_RENDERTARGET);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    // The placeholder chain is the device's first: later render targets get targets of their own.
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>({"CreateRenderTarget(64,32,21,0,0,1,null,surf4)",
                                                                    "CreateRenderTarget(64,32,21,0,0,1,null,surf5)"}));
    // Not shared: one request per allocation, without the resource.
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 2u);
    for (const d3dsim::AllocateRequest &r : reqs)
    {
        EXPECT_EQ(r.hResource, nullptr);
        EXPECT_TRUE(r.abResource.empty());
        ASSERT_EQ(r.aabAllocations.size(), 1u);
        EXPECT_EQ(Record(r.aabAllocations[0]).SurfDesc.pitch, 256u);
    }
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
    auto const deallocs = m_pRt->Deallocations();
    ASSERT_EQ(deallocs.size(), 2u);
    EXPECT_EQ(deallocs[0].first, nullptr);
    EXPECT_EQ(deallocs[0].second, std::vector<D3DKMT_HANDLE>({reqs[0].ahAllocations[0]}));
    EXPECT_EQ(deallocs[1].second, std::vector<D3DKMT_HANDLE>({reqs[1].ahAllocations[0]}));

    // Neither a render target nor any other kind: refused.
    D3DDDIARG_CREATERESOURCE none = ResourceArgs(s, D3DDDI_RF_DYNAMIC);
    EXPECT_EQ(F().pfnCreateResource(D(), &none), E_FAIL);
}

TEST_F(UmdResource3D, SharedTextureIsOpenedWithItsHandle)
{
    OpenDevice();
    Surfaces s(1, 16, 8, 64);
    D3DDDIARG_CREATERESOURCE a = ResourceArgs(s, D3DDDI_RF_TEXTURE | D3DDDI_RF_SHAREDRESOURCE);
    a.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnCreateResource(D(), &a), S_OK);
    std::vector<std::string> calls = d3dsim::BackendTakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(",&0,null)"), std::string::npos) << calls[0];   // a handle for the back end to fill
    std::vector<d3dsim::AllocateRequest> const reqs = m_pRt->Allocations();
    ASSERT_EQ(reqs.size(), 1u);
    QUILWDDM_ALLOCINFO const rec = Record(reqs[0].aabAllocations.at(0));
    ASSERT_NE(rec.hSharedHandle, 0u);   // what the back end filled goes to the kernel

    // Another device's view: the kernel's records, the texture made again on the same handle.
    QUILWDDM_RCINFO rc{};
    memcpy(&rc, reqs[0].abResource.data(), sizeof(rc));
    D3DDDIARG_OPENRESOURCE::Allocation info{reqs[0].ahAllocations[0], &rec, sizeof(rec)};
    D3DDDIARG_OPENRESOURCE o{};
    o.NumAllocations = 1;
    o.pOpenAllocationInfo = &info;
    o.hKMResource = 0x99;
    o.pPrivateDriverData = &rc;
    o.PrivateDriverDataSize = sizeof(rc);
    o.hResource = m_pRt->NewResourceHandle();
    ASSERT_EQ(F().pfnOpenResource(D(), &o), S_OK);
    char szHandle[32];
    snprintf(szHandle, sizeof(szHandle), "&%#llx", static_cast<unsigned long long>(rec.hSharedHandle));
    calls = d3dsim::BackendTakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "CreateTexture(dev1,16,8,1,0,21,0,tex2," + std::string(szHandle) + ",null)");
    EXPECT_EQ(F().pfnDestroyResource(D(), o.hResource), S_OK);
    EXPECT_EQ(F().pfnDestroyResource(D(), a.hResource), S_OK);
}
