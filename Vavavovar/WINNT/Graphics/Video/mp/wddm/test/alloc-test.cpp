// Devices, allocations, standard surfaces and contexts through the kernel harness.
#include "mp-world.h"

#include <quilwddm/QuilVhwa.h>

using namespace mp_world;

namespace {

// Each test starts with a running adapter and one open device. SetUp stops at its first failed
// step, and TearDown releases in the reverse order, the device before the world it belongs to.
class WddmAlloc : public MpWorld
{
protected:
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        ASSERT_EQ(m_pHarness->CreateDevice(&m_hDevice), STATUS_SUCCESS);
        // Drops what was logged while starting, so that the log searches in a test can match only
        // text the test itself caused.
        LogText();
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp. The handle is still null if the start
        // or the device creation failed, and then there is nothing to destroy.
        if (m_hDevice)
        {
            EXPECT_EQ(m_pHarness->DestroyDevice(m_hDevice), STATUS_SUCCESS);
        }
        MpWorld::TearDown();
    }

    // Builds the private data of one surface with 4 bytes per pixel and unpadded rows. A 64 by 32
    // surface gets a pitch of 64 * 4 = 256 and a size of 256 * 32 = 8192, the numbers
    // ResourcesAndBuffers expects back.
    static std::vector<uint8_t> Surface(uint32_t enmType, uint32_t cx, uint32_t cy, uint32_t fFlags = 0)
    {
        QUILWDDM_ALLOCINFO ai{};
        ai.enmType = enmType;
        ai.fFlags = fFlags;
        ai.SurfDesc = QUILWDDM_SURFACE_DESC{cx, cy, 22, 32, cx * 4, 0, 0, cx * 4 * cy, ~0u, 0, 1};
        return Bytes(ai);
    }
    // The same for a synch buffer, which is described by a byte count instead of a surface
    // description. Type 0 is accepted by the driver in these tests and type 3 is refused.
    static std::vector<uint8_t> Synch(uint32_t enmSynchType, uint32_t cb = 4096)
    {
        QUILWDDM_ALLOCINFO ai{};
        ai.enmType = QUILWDDM_ALLOC_SYNCH_BUFFER;
        ai.cbBuffer = cb;
        ai.enmSynchType = enmSynchType;
        return Bytes(ai);
    }

    HANDLE m_hDevice = nullptr;
};

TEST_F(WddmAlloc, CreationErrors)
{
    struct Case
    {
        const char *pszName;
        std::vector<uint8_t> abPrivate;
        const char *pszLog;
    };
    // Valid surface data cut one byte short of the 72-byte header, so only the length can be the
    // cause of the refusal.
    std::vector<uint8_t> ab71 = Surface(QUILWDDM_ALLOC_STAGING, 16, 16);
    ab71.resize(71);
    QUILWDDM_ALLOCINFO t4{};
    t4.enmType = 4;
    Case const aCases[] = {
        {"71 bytes", ab71, "ERROR: PrivateDriverDataSize(71) less than header size(72)"},
        {"type 4", Bytes(t4), "ERROR: invalid alloc info type(4)"},
        {"synch type 3", Synch(3), "ERROR: invalid synch info type(3)"},
    };
    for (const Case &c : aCases)
    {
        dxgksim::HarnessAllocation a;
        EXPECT_EQ(m_pHarness->CreateAllocation(c.abPrivate, &a), STATUS_INVALID_PARAMETER) << c.pszName;
        EXPECT_EQ(a.hAllocation, nullptr);
        // Taken once per case and kept, because reading the log also empties it: the text is
        // needed both for the search and for the failure message.
        std::string const log = LogText();
        EXPECT_NE(log.find(c.pszLog), std::string::npos) << c.pszName << ": " << log;
    }
}

// Creation of several allocations is all or nothing. The first info is valid and the second is
// not, so whatever was made for the first has to be undone and all three handles must come back
// null.
TEST_F(WddmAlloc, FailingSecondOfThreeLeavesNone)
{
    QUILWDDM_ALLOCINFO t4{};
    t4.enmType = 4;
    std::vector<dxgksim::HarnessAllocation> v;
    QUILWDDM_RCINFO rc{};
    rc.cAllocInfos = 3;
    EXPECT_EQ(m_pHarness->CreateAllocations({Surface(QUILWDDM_ALLOC_RESOURCE, 8, 8), Bytes(t4),
                                             Surface(QUILWDDM_ALLOC_RESOURCE, 8, 8)},
                                            &rc, sizeof(rc), &v),
              STATUS_INVALID_PARAMETER);
    for (const auto &a : v)
        EXPECT_EQ(a.hAllocation, nullptr);
    // The hexadecimal number is STATUS_INVALID_PARAMETER, the status the call itself returned, so
    // the log and the result have to agree.
    EXPECT_NE(LogText().find("ERROR: quilWddmAllocationCreate error (0xc000000d)"), std::string::npos);
    // Without resource data as well; the image's pool is checked when it unloads.
    EXPECT_EQ(m_pHarness->CreateAllocations({Synch(0), Bytes(t4), Synch(0)}, nullptr, 0, &v), STATUS_INVALID_PARAMETER);
    // A buffer like this one is accepted on its own in ResourcesAndBuffers, so the refusal here
    // must come from the resource data passed with it.
    QUILWDDM_RCINFO shortRc{};
    EXPECT_EQ(m_pHarness->CreateAllocations({Synch(0)}, &shortRc, 51, &v), STATUS_INVALID_PARAMETER);
}

TEST_F(WddmAlloc, ResourcesAndBuffers)
{
    std::vector<dxgksim::HarnessAllocation> v;
    QUILWDDM_RCINFO rc{};
    rc.cAllocInfos = 2;
    HANDLE hResource = nullptr;
    // Two surfaces that differ only in the visibility flag share one resource, so the difference
    // in Info.Flags below, 1 against 0, can come only from QUILWDDM_ALLOCFLAG_NOT_CPU_VISIBLE.
    ASSERT_EQ(m_pHarness->CreateAllocations({Surface(QUILWDDM_ALLOC_RESOURCE, 64, 32),
                                             Surface(QUILWDDM_ALLOC_RESOURCE, 64, 32, QUILWDDM_ALLOCFLAG_NOT_CPU_VISIBLE)},
                                            &rc, sizeof(rc), &v, &hResource),
              STATUS_SUCCESS);
    EXPECT_NE(hResource, nullptr);
    EXPECT_EQ(v[0].Info.Size, 64u * 4 * 32);
    EXPECT_EQ(v[0].Info.Flags, 1u);
    EXPECT_EQ(v[1].Info.Flags, 0u);
    EXPECT_EQ(v[0].Info.AllocationPriority, 0x78000000u);
    // Must be fatal, since the next line reads through the pointer. The pitch there is 64 pixels *
    // 4 bytes = 256.
    ASSERT_NE(v[0].Info.pAllocationUsageHint, nullptr);
    EXPECT_EQ(v[0].Info.pAllocationUsageHint->Pitch, 256u);
    EXPECT_NE(LogText().find("WARNING: Implement Resource Data Handling"), std::string::npos);

    dxgksim::HarnessAllocation buf;
    ASSERT_EQ(m_pHarness->CreateAllocation(Synch(0, 8192), &buf), STATUS_SUCCESS);
    EXPECT_EQ(buf.Info.Size, 8192u);
    // Priorities rank the kinds of allocation: a plain surface has 0x78000000, a shared one
    // 0xA0000000 in the overlay test, and a synch buffer stands above both.
    EXPECT_EQ(buf.Info.AllocationPriority, 0xC8000000u);

    DXGKARG_DESCRIBEALLOCATION d{};
    d.hAllocation = v[0].hAllocation;
    // Called straight through the driver's table with the device extension as its context. The
    // table entry has to be cast to the function type before the call.
    ASSERT_EQ(reinterpret_cast<DXGKDDI_DESCRIBEALLOCATION_FN>(m_Ddi.DxgkDdiDescribeAllocation)(m_pDevExt, &d),
              STATUS_SUCCESS);
    EXPECT_EQ(d.Width, 64u);
    // Nothing that Surface wrote holds 60000, so the driver supplies this rate itself instead of
    // echoing the private data.
    EXPECT_EQ(d.RefreshNumerator, 60000u);

    ASSERT_EQ(m_pHarness->OpenAllocation(m_hDevice, &v[0]), STATUS_SUCCESS);
    EXPECT_NE(v[0].hOpen, nullptr);
    EXPECT_EQ(m_pHarness->CloseAllocation(m_hDevice, &v[0]), STATUS_SUCCESS);
    // The two surfaces are destroyed together with the resource they were created under, after the
    // one opened on the device was closed. The buffer never belonged to a resource and goes
    // without a handle.
    EXPECT_EQ(m_pHarness->DestroyAllocations({&v[0], &v[1]}, hResource), STATUS_SUCCESS);
    EXPECT_EQ(m_pHarness->DestroyAllocations({&buf}), STATUS_SUCCESS);
}

// For a standard allocation the driver writes the private data itself and returns the pitch in the
// caller's structure. One argument block serves all kinds, so the type and the matching data
// pointer have to be changed together before each call.
TEST_F(WddmAlloc, StandardAllocations)
{
    D3DKMDT_STAGINGSURFACEDATA staging{100, 50, 0};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;
    a.pCreateStagingSurfaceData = &staging;
    dxgksim::HarnessAllocation st;
    ASSERT_EQ(m_pHarness->CreateStandardAllocation(&a, &st), STATUS_SUCCESS);
    // Four bytes per pixel: 100 * 4 = 400 bytes a row, and 400 * 50 = 20000 for the whole surface.
    // The private data is the same 72-byte header that CreationErrors cuts short.
    EXPECT_EQ(staging.Pitch, 400u);
    EXPECT_EQ(st.Info.Size, 400u * 50);
    EXPECT_EQ(a.AllocationPrivateDriverDataSize, 72u);
    EXPECT_EQ(a.ResourcePrivateDriverDataSize, 0u);

    D3DKMDT_SHAREDPRIMARYSURFACEDATA prim{1024, 768, 21, 60, 1, 0};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    a.pCreateSharedPrimarySurfaceData = &prim;
    dxgksim::HarnessAllocation pr;
    ASSERT_EQ(m_pHarness->CreateStandardAllocation(&a, &pr), STATUS_SUCCESS);
    EXPECT_EQ(pr.Info.Size, 1024u * 4 * 768);
    EXPECT_EQ(pr.Info.Flags, 0u);   // not CPU visible

    D3DKMDT_SHADOWSURFACEDATA shadow{640, 480, 23, 0};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
    a.pCreateShadowSurfaceData = &shadow;
    dxgksim::HarnessAllocation sh;
    ASSERT_EQ(m_pHarness->CreateStandardAllocation(&a, &sh), STATUS_SUCCESS);
    // Format 23 has 16 bits per pixel, so the pitch is 640 * 2 = 1280 and not 2560. The driver has
    // to derive it from the format.
    EXPECT_EQ(shadow.Pitch, 1280u);
    EXPECT_EQ(sh.Info.Flags, 1u);

    shadow.Format = 999;
    EXPECT_EQ(m_pHarness->CreateStandardAllocation(&a, &sh), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("Invalid format (999)"), std::string::npos);
    a.StandardAllocationType = 4;
    EXPECT_EQ(m_pHarness->CreateStandardAllocation(&a, &sh), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("Invalid allocation type (4)"), std::string::npos);
    EXPECT_EQ(m_pHarness->DestroyAllocations({&st, &pr, &sh}), STATUS_SUCCESS);
}

TEST_F(WddmAlloc, Contexts)
{
    HANDLE hCtx = nullptr;
    // The value 2 is refused here, while 1 is accepted just below and the contexts of the table
    // further down use 0.
    EXPECT_EQ(m_pHarness->CreateContext(m_hDevice, 2, 0, nullptr, 0, &hCtx), STATUS_INVALID_PARAMETER);
    DXGK_CONTEXTINFO info{};
    ASSERT_EQ(m_pHarness->CreateContext(m_hDevice, 1, 0, nullptr, 0, &hCtx, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.DmaBufferSize, 4096u);
    EXPECT_EQ(info.DmaBufferPrivateDataSize, 0x4000u);
    EXPECT_EQ(info.AllocationListSize, 3072u);
    EXPECT_EQ(m_pHarness->DestroyContext(hCtx), STATUS_SUCCESS);

    // A 3D context joins the notification session of its process's event: made in the process.
    std::unique_ptr<ntsim::Process> pProc = ntsim::CreateProcess();
    PKEVENT pEvent = nullptr;
    HANDLE const hEvent = pProc->CreateEventHandle(&pEvent);
    // CallKernel takes a plain function and one pointer, so the lambda cannot capture and
    // everything travels in this structure. The status starts as a failure, so that a callback
    // that never ran cannot pass for a success.
    struct Call
    {
        dxgksim::Harness *pHarness;
        HANDLE hDevice;
        QUILWDDM_CREATECONTEXT_INFO ci;
        HANDLE h;
        NTSTATUS rc;
    };
    struct Case
    {
        uint32_t enmType;
        HANDLE hUmEvent;
        NTSTATUS rc;
        // The count expected while the context exists. Only type 2 with a real event is counted;
        // the same type without an event is refused, type 3 succeeds uncounted, and type 6 is no
        // valid type.
        uint32_t c3D;
    } const aCases[] = {{2, hEvent, STATUS_SUCCESS, 1},
                        {2, nullptr, STATUS_INVALID_HANDLE, 0},
                        {3, nullptr, STATUS_SUCCESS, 0},
                        {6, nullptr, STATUS_INVALID_PARAMETER, 0}};
    for (const Case &c : aCases)
    {
        Call call{m_pHarness.get(), m_hDevice, {}, nullptr, STATUS_UNSUCCESSFUL};
        call.ci.enmType = c.enmType;
        call.ci.hUmEvent = uint64_t(uintptr_t(c.hUmEvent));
        pProc->CallKernel(
            [](void *pv) {
                auto *p = static_cast<Call *>(pv);
                p->rc = p->pHarness->CreateContext(p->hDevice, 0, 0, &p->ci, sizeof(p->ci), &p->h);
            },
            &call);
        HANDLE const h = call.h;
        EXPECT_EQ(call.rc, c.rc) << c.enmType;
        EXPECT_EQ(m_pDevExt->cContexts3D, c.c3D);
        // The handle keeps its initial null when creation is refused, so only contexts that were
        // really made are destroyed.
        if (h)
        {
            EXPECT_EQ(m_pHarness->DestroyContext(h), STATUS_SUCCESS);
        }
        // Checked for refused contexts too: neither a failed creation nor a destroyed context may
        // leave the count raised for the next case.
        EXPECT_EQ(m_pDevExt->cContexts3D, 0u);
    }
}

} // namespace

namespace {

TEST_F(WddmAlloc, SharedSurfacesAndOverlays)
{
    DXGK_DRIVERCAPS caps{};
    ASSERT_EQ(m_pHarness->QueryAdapterInfo(DXGKQAITYPE_DRIVERCAPS, &caps, sizeof(caps)), STATUS_SUCCESS);
    EXPECT_EQ(caps.MaxOverlays, 1u);

    // A shared resource surface lives on the host's overlay support.
    std::vector<dxgksim::HarnessAllocation> v;
    QUILWDDM_RCINFO rc{};
    rc.cAllocInfos = 1;
    HANDLE hResource = nullptr;
    ASSERT_EQ(m_pHarness->CreateAllocations({Surface(QUILWDDM_ALLOC_RESOURCE, 64, 32, QUILWDDM_ALLOCFLAG_SHARED)}, &rc,
                                            sizeof(rc), &v, &hResource),
              STATUS_SUCCESS);
    // The shared flag adds 0x100 to the 1 that a plain CPU-visible surface reports.
    EXPECT_EQ(v[0].Info.Flags, 0x101u);
    EXPECT_EQ(v[0].Info.AllocationPriority, 0xA0000000u);

    // Overlays sit on the source's shown surface.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA prim{640, 480, 21, 60, 1, 0};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
    a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    a.pCreateSharedPrimarySurfaceData = &prim;
    dxgksim::HarnessAllocation pr;
    ASSERT_EQ(m_pHarness->CreateStandardAllocation(&a, &pr), STATUS_SUCCESS);
    // The primary has to be shown on source 0 before the overlay is created there.
    ASSERT_EQ(m_pHarness->SetSourceAddress(0, &pr), STATUS_SUCCESS);

    QuilWddmOverlayInfoPrivate priv{};
    DXGKARG_CREATEOVERLAY co{};
    co.VidPnSourceId = 0;
    co.OverlayInfo = DXGK_OVERLAYINFO{v[0].hAllocation, {}, {0, 0, 64, 32}, {0, 0, 64, 32}, &priv, sizeof(priv)};
    // The address handed over is the allocation's offset in its segment. It is set separately
    // because the initializer above leaves that member empty.
    co.OverlayInfo.PhysicalAddress.QuadPart = int64_t(v[0].offSegment);
    ASSERT_EQ(reinterpret_cast<DXGKDDI_CREATEOVERLAY_FN>(m_Ddi.DxgkDdiCreateOverlay)(m_pDevExt, &co), STATUS_SUCCESS);
    ASSERT_NE(co.hOverlay, nullptr);
    // Takes a copy of the overlay info, so the wrong size set below spoils only the update. The
    // original stays valid for the flip and for the last creation attempt.
    DXGKARG_UPDATEOVERLAY uo{co.OverlayInfo};
    EXPECT_EQ(reinterpret_cast<DXGKDDI_UPDATEOVERLAY_FN>(m_Ddi.DxgkDdiUpdateOverlay)(co.hOverlay, &uo), STATUS_SUCCESS);
    uo.OverlayInfo.PrivateDriverDataSize = 3;
    EXPECT_EQ(reinterpret_cast<DXGKDDI_UPDATEOVERLAY_FN>(m_Ddi.DxgkDdiUpdateOverlay)(co.hOverlay, &uo),
              STATUS_UNSUCCESSFUL);
    QuilWddmOverlayFlipPrivate flipPriv{};
    DXGKARG_FLIPOVERLAY fo{v[0].hAllocation, co.OverlayInfo.PhysicalAddress, &flipPriv, sizeof(flipPriv)};
    EXPECT_EQ(reinterpret_cast<DXGKDDI_FLIPOVERLAY_FN>(m_Ddi.DxgkDdiFlipOverlay)(co.hOverlay, &fo), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<DXGKDDI_DESTROYOVERLAY_FN>(m_Ddi.DxgkDdiDestroyOverlay)(co.hOverlay), STATUS_SUCCESS);
    // Everything else in the structure was accepted above, so this refusal can be put down to the
    // source number alone.
    co.VidPnSourceId = 5;
    EXPECT_EQ(reinterpret_cast<DXGKDDI_CREATEOVERLAY_FN>(m_Ddi.DxgkDdiCreateOverlay)(m_pDevExt, &co),
              STATUS_INVALID_PARAMETER);
    // The surface goes only after the overlay showing it was destroyed, and the primary beneath
    // goes last.
    EXPECT_EQ(m_pHarness->DestroyAllocations({&v[0]}, hResource), STATUS_SUCCESS);
    EXPECT_EQ(m_pHarness->DestroyAllocations({&pr}), STATUS_SUCCESS);
}

} // namespace
