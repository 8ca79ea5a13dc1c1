// The driver's library and adapter: attach, OpenAdapter against the miniport's adapter
// information, format lists, capability answers with the back end's patched capabilities, and
// where the back end is loaded from.
#include "umd-world.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

using namespace umd_world;

namespace {

// Asks for the count first and then for exactly that many entries. The count starts at 0xFFFF, so
// an answer that was not written shows up as 65535 formats and is not mistaken for an empty list.
// With no formats the second query is left out.
std::vector<FORMATOP> Formats(d3dsim::Runtime &rt)
{
    uint32_t c = 0xFFFF;
    EXPECT_EQ(rt.GetCaps(D3DDDICAPS_GETFORMATCOUNT, &c, sizeof(c)), S_OK);
    std::vector<FORMATOP> v(c);
    if (c)
    {
        EXPECT_EQ(rt.GetCaps(D3DDDICAPS_GETFORMATDATA, v.data(), UINT(sizeof(FORMATOP) * c)), S_OK);
    }
    return v;
}

/** Capabilities whose patched fields are easy to tell apart. */
D3DCAPS9 BackendCaps(uint32_t uVsVersion = 0xFFFE0300)
{
    D3DCAPS9 c{};
    c.Caps2 = 0x1;
    c.DevCaps = 0x10;
    c.VertexShaderVersion = uVsVersion;
    // Both slot counts lie above the 32768 the driver allows, the second by just one, so the limit
    // is tested at its edge.
    c.MaxVertexShader30InstructionSlots = 40000;
    c.MaxPixelShader30InstructionSlots = 32769;
    c.NumSimultaneousRTs = 4;
    c.VS20Caps.NumTemps = 12;
    return c;
}

} // namespace

using UmdAdapter = UmdWorld;

TEST_F(UmdAdapter, ThreeDimensionalOpenListsTheFixedFormatsAndPatchesTheCaps)
{
    // Comes before the open, because the open already reads the back end's capabilities, as the
    // recorded calls below show.
    d3dsim::BackendSetCaps(BackendCaps());
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9, 0x1234), S_OK);
    EXPECT_EQ(m_pRt->OpenArgs().DriverVersion, 0x2003u);
    std::vector<std::string> const calls = d3dsim::BackendTakeCalls();
    // Stops the test when there are fewer calls, since the next lines index the vector; the size
    // check of the format list does the same for f[44].
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "Direct3DCreate9Ex(32,d3d1)");
    EXPECT_EQ(calls[1], "GetDeviceCaps(0,1)");

    std::vector<FORMATOP> const f = Formats(*m_pRt);
    ASSERT_EQ(f.size(), 45u);
    EXPECT_EQ(f[0].Format, 21u);
    EXPECT_EQ(f[0].Operations, 0x98E11Fu);
    EXPECT_EQ(f[1].Format, 22u);
    EXPECT_EQ(f[18].Format, D3DDDIFMT_DXT1);
    EXPECT_EQ(f[39].Format, D3DDDIFMT_YUY2);
    EXPECT_EQ(f[42].Format, 199u);
    EXPECT_EQ(f[44].Format, 31u);
    EXPECT_EQ(f[44].Operations, 0xCA601Fu);
    // The three fields are or-ed together, so one comparison shows that none of them is set in any
    // entry.
    for (const FORMATOP &op : f)
        EXPECT_EQ(op.FlipMsTypes | op.BltMsTypes | op.PrivateFormatBitCount, 0u);

    D3DCAPS9 caps{};
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D9CAPS, &caps, sizeof(caps)), S_OK);
    // Bits are added to the back end's own: 0x1 stays and 0x80080000 joins it. DevCaps goes the
    // same way, from 0x10 to 0x11.
    EXPECT_EQ(caps.Caps2, 0x80080001u);
    EXPECT_EQ(caps.DevCaps, 0x11u);
    // The back end left this field and the filter and guard band fields below at zero, so what is
    // seen here comes from the driver.
    EXPECT_EQ(caps.RasterCaps, 0x404220u);
    EXPECT_EQ(caps.VertexTextureFilterCaps, 0x1000100u);
    EXPECT_EQ(caps.GuardBandLeft, -8192.0f);
    EXPECT_EQ(caps.GuardBandBottom, 8192.0f);
    // Replaces the back end's 12, whereas NumSimultaneousRTs further down passes through as the 4
    // it was.
    EXPECT_EQ(caps.VS20Caps.NumTemps, 32);
    EXPECT_EQ(caps.PS20Caps.DynamicFlowControlDepth, 24);
    EXPECT_EQ(caps.MaxVertexShader30InstructionSlots, 32768u);
    EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, 32768u);
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);

    // The older interfaces' capabilities: 212 bytes exactly, or nothing.
    std::vector<uint8_t> ab212(212, 0xAB), ab304(304, 0xAB), ab200(200, 0xAB);
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D8CAPS, ab212.data(), 212), S_OK);
    // The older answer is the first 212 bytes of the Direct3D 9 structure, patches included.
    EXPECT_EQ(memcmp(ab212.data(), &caps, 212), 0);
    // A wrong size still returns S_OK, so the 0xAB fill is what tells an answer that was not
    // written from one that was.
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D8CAPS, ab304.data(), 304), S_OK);
    EXPECT_EQ(ab304, std::vector<uint8_t>(304, 0xAB));
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D9CAPS, ab200.data(), 200), S_OK);
    EXPECT_EQ(ab200, std::vector<uint8_t>(200, 0xAB));
}

TEST_F(UmdAdapter, ShaderSlotsAreClampedOnlyForVersionThreeShaders)
{
    struct Case
    {
        // The vertex shader version decides for both counts: the pixel shader version is zero in
        // either case, yet the pixel slots are clamped from 32769 to 32768 in the first and left
        // alone in the second.
        uint32_t uVs;
        uint32_t uVsSlots, uPsSlots;
    } const aCases[] = {{0xFFFE0300, 32768, 32768}, {0xFFFE0200, 40000, 32769}};
    for (const Case &c : aCases)
    {
        d3dsim::BackendSetCaps(BackendCaps(c.uVs));
        ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
        D3DCAPS9 caps{};
        EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D9CAPS, &caps, sizeof(caps)), S_OK);
        EXPECT_EQ(caps.MaxVertexShader30InstructionSlots, c.uVsSlots) << std::hex << c.uVs;
        EXPECT_EQ(caps.MaxPixelShader30InstructionSlots, c.uPsSlots) << std::hex << c.uVs;
        EXPECT_EQ(m_pRt->CloseAdapter(), S_OK);
    }
    // Every round closed its adapter, so the back-end objects made by both opens must be gone.
    EXPECT_EQ(d3dsim::BackendLiveObjects(), 0);
}

TEST_F(UmdAdapter, MiniportOfAnotherVersionFailsTheOpen)
{
    for (uint32_t uVersion : {9u, 11u})
    {
        // Runs on the adapter information before the driver sees it, and puts in a version just
        // below or just above the expected 10.
        m_pRt->EditAdapterInfo = [uVersion](void *pv, UINT) { static_cast<QUILWDDM_ADAPTER_INFO *>(pv)->u32Version = uVersion; };
        EXPECT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), E_FAIL);
        EXPECT_NE(m_Port.Take().find("OpenAdapter: miniport version mismatch, expected (10), but was (" +
                                     std::to_string(uVersion) + ")"),
                  std::string::npos);
    }
    // The version is refused before the back end is called at all.
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>());
}

TEST_F(UmdAdapter, OldInterfaceListsThePlainFormatsAndTheOverlaySourcesFormats)
{
    m_pRt->EditAdapterInfo = [](void *pv, UINT) {
        auto *p = static_cast<QUILWDDM_ADAPTER_INFO *>(pv);
        // Two sources: the first has overlays enabled, with three of them and two formats; the
        // second names a format, but its enabled flag is not set.
        p->cInfos = 2;
        p->aInfos[0] = QuilVhwaSourceInfo{QUILVHWA_F_ENABLED | QUILVHWA_F_CKEY_SRC, 3, 2,
                                          {D3DDDIFMT_X8R8G8B8, D3DDDIFMT_YUY2}};
        p->aInfos[1] = QuilVhwaSourceInfo{0, 0, 1, {D3DDDIFMT_YUY2}};
    };
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 7), S_OK);
    std::vector<FORMATOP> const f = Formats(*m_pRt);
    // Four plain formats and YUY2. X8R8G8B8 is plain and an overlay format too, and gets one entry
    // with both bits, 0x400 | 0x4000000 = 0x4000400; YUY2 has the overlay bit alone.
    ASSERT_EQ(f.size(), 5u);
    uint32_t const aFormats[] = {D3DDDIFMT_X8R8G8B8, D3DDDIFMT_R8G8B8, D3DDDIFMT_R5G6B5, D3DDDIFMT_P8, D3DDDIFMT_YUY2};
    uint32_t const aOps[] = {0x4000400, 0x400, 0x400, 0x400, 0x4000000};
    for (size_t i = 0; i < 5; i++)
    {
        EXPECT_EQ(f[i].Format, aFormats[i]) << i;
        EXPECT_EQ(f[i].Operations, aOps[i]) << i;
    }
    EXPECT_EQ(d3dsim::BackendTakeCalls(), std::vector<std::string>());   // no back end below interface 8

    DDRAW_CAPS dd{};
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_DDRAW, &dd, sizeof(dd)), S_OK);
    EXPECT_EQ(dd.Caps, 0x2u);
    DDRAW_MODE_SPECIFIC_CAPS ms{};
    ms.Head = 0;
    // Filled beforehand so that the 15 expected below shows the field is overwritten, not or-ed
    // with what the caller left in it.
    ms.FxCaps = 0x77;
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_DDRAW_MODE_SPECIFIC, &ms, sizeof(ms)), S_OK);
    EXPECT_EQ(ms.Caps, 3u);
    EXPECT_EQ(ms.CKeyCaps, 0x3Cu);
    EXPECT_EQ(ms.FxCaps, 15u);
    EXPECT_EQ(ms.MaxVisibleOverlays, 3u);
    EXPECT_EQ(ms.MaxOverlayStretch, 32000u);
    ms = DDRAW_MODE_SPECIFIC_CAPS{};
    ms.Head = 1;
    // The source without enabled overlays is a valid head: the query succeeds and clears this
    // value, unlike the heads past the end below.
    ms.Caps = 0x55;
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_DDRAW_MODE_SPECIFIC, &ms, sizeof(ms)), S_OK);
    EXPECT_EQ(ms.Caps, 0u);
    // A head the adapter does not have: refused, the answer untouched.
    for (uint32_t uHead : {2u, 64u, 0xFFFFFFFFu})
    {
        // With two sources the valid heads are 0 and 1, so 2 is the first one refused; 0xFFFFFFFF
        // would pass a check that took the head as a signed number.
        DDRAW_MODE_SPECIFIC_CAPS bad{};
        bad.Head = uHead;
        bad.Caps = 0x55;
        EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_DDRAW_MODE_SPECIFIC, &bad, sizeof(bad)), E_INVALIDARG) << uHead;
        EXPECT_EQ(bad.Caps, 0x55u);
    }
}

TEST_F(UmdAdapter, SmallAnswersOfTheFixedCapabilities)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    D3DHAL_GLOBALDRIVERDATA d3 {};
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D3CAPS, &d3, sizeof(d3)), S_OK);
    EXPECT_EQ(d3.dwSize, 200u);
    EXPECT_EQ(d3.hwCaps.dwSize, 172u);
    EXPECT_EQ(d3.hwCaps.dwDevCaps, 0x80830u);
    EXPECT_EQ(d3.hwCaps.dpcTriCaps[0], 56u);
    EXPECT_EQ(d3.hwCaps.dwDeviceRenderBitDepth, 0xF00u);
    uint32_t au[32];
    memset(au, 0xAB, sizeof(au));
    // 116 bytes are 29 words, so au[28] is the last one the driver may write and au[29] must keep
    // its fill.
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D7CAPS, au, 116), S_OK);
    EXPECT_EQ(au[0], 116u);
    EXPECT_EQ(au[28], 0u);
    EXPECT_EQ(au[29], 0xABABABABu);
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3DQUERYDATA, au, 4), S_OK);
    EXPECT_EQ(au[0], 8u);
    memset(au, 0xAB, sizeof(au));
    // Eight bytes cover au[0] and au[1]; au[2] shows that the clearing stops at the size given.
    EXPECT_EQ(m_pRt->GetCaps(20, au, 8), S_OK);   // another type: the buffer zeroed
    EXPECT_EQ(au[1], 0u);
    EXPECT_EQ(au[2], 0xABABABABu);
    EXPECT_EQ(m_pRt->GetCaps(35, au, 8), S_OK);   // past the last type: untouched
    EXPECT_EQ(au[2], 0xABABABABu);
}

TEST_F(UmdAdapter, StubExports)
{
    auto pfnInit = reinterpret_cast<int (*)()>(dlsym(m_hUmd, "QuilDispCrHgsmiInit"));
    auto pfnTerm = reinterpret_cast<int (*)()>(dlsym(m_hUmd, "QuilDispCrHgsmiTerm"));
    auto pfnQuery = reinterpret_cast<void *(*)()>(dlsym(m_hUmd, "QuilDispCrHgsmiQueryClient"));
    // The pointers are called right below, so a missing export has to end the test here.
    ASSERT_TRUE(pfnInit && pfnTerm && pfnQuery);
    EXPECT_EQ(pfnInit(), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(pfnTerm(), VERR_NOT_IMPLEMENTED);
    EXPECT_EQ(pfnQuery(), nullptr);
    EXPECT_NE(dlsym(m_hUmd, "OpenAdapter"), nullptr);
    auto pfnCallbacks = reinterpret_cast<HRESULT (*)(uint32_t, void *)>(dlsym(m_hUmd, "QuilDispMpGetCallbacks"));
    ASSERT_NE(pfnCallbacks, nullptr);
    uint8_t abTable[64];
    memset(abTable, 0xAB, sizeof(abTable));
    // The refusal must also leave the caller's table alone, which the 0xAB in its first byte
    // shows.
    EXPECT_EQ(pfnCallbacks(10, abTable), E_INVALIDARG);
    EXPECT_EQ(abTable[0], 0xAB);
}

TEST_F(UmdAdapter, BackEndInTheCurrentFolderIsNotLoaded)
{
    TempFolder folder;
    // The copy bears the back end's name but is the library with an export missing. Had the driver
    // picked it up, the open would still succeed, but with no formats, so the count of 45 tells
    // the two apart.
    std::string const strImpostor = folder.Copy(QUIL_BACKEND_NOUPDATE_PATH, "QuilD3D9wddm.so");
    char szOld[4096];
    ASSERT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    HRESULT const hr = m_pRt->OpenAdapter(m_hUmd, 9);
    // The folder is restored before hr is asserted, because a failed assertion leaves the test and
    // the later tests would run in the temporary folder.
    EXPECT_EQ(chdir(szOld), 0);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Formats(*m_pRt).size(), 45u);   // the back end of the guest libraries' folder
    // RTLD_NOLOAD gives a handle just for a library that is already in the process, so null means
    // that the copy was not loaded.
    EXPECT_EQ(dlopen(strImpostor.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The world for an adapter whose back end cannot be loaded.
class UmdAdapterWithoutBackend : public UmdAloneWorld
{
};

TEST_F(UmdAdapterWithoutBackend, OpensWithoutFormatsAndAnswersZeroCaps)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    // 126 is the Windows code for a module that was not found. The failure is logged, but the open
    // goes through and the adapter simply has nothing to offer.
    EXPECT_NE(m_Port.Take().find("QuilDispD3DOpen: LoadLibraryW failed, winErr = (126)"), std::string::npos);
    EXPECT_EQ(Formats(*m_pRt).size(), 0u);
    std::vector<uint8_t> ab(304, 0xAB);
    // The two queries differ without a back end: the Direct3D 9 answer is cleared, the Direct3D 8
    // one keeps the caller's bytes.
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D9CAPS, ab.data(), 304), S_OK);
    EXPECT_EQ(ab, std::vector<uint8_t>(304, 0));
    std::vector<uint8_t> ab212(212, 0xAB);
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D8CAPS, ab212.data(), 212), S_OK);
    EXPECT_EQ(ab212, std::vector<uint8_t>(212, 0xAB));
}

class UmdAdapterWithIncompleteBackend : public UmdAloneWorld
{
protected:
    // Names the library that this world offers as the back end: one that loads but lacks an
    // export.
    std::string Backend() override { return QUIL_BACKEND_NOUPDATE_PATH; }
};

TEST_F(UmdAdapterWithIncompleteBackend, BackEndWithoutItsFifthExportIsTreatedAsMissing)
{
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    EXPECT_NE(m_Port.Take().find("OpenAdapter: QuilDispD3DOpen failed"), std::string::npos);
    EXPECT_EQ(Formats(*m_pRt).size(), 0u);
}

// Outside the worlds: a failed attach leaves the guest library's count raised for the process,
// so it runs in a child of its own.
TEST(UmdAttach, WithoutTheGuestDriverTheAttachFails)
{
    // The child exits with 0 just when the load failed and for the expected reason; _exit ends it
    // without running the exit handlers of the test program it was forked from.
    EXPECT_EXIT(
        {
            guestdev::SetPortBackend(nullptr);
            std::string strError;
            void *h = d3dsim::LoadDriver(QUIL_UMD_PATH, &strError);
            _exit(!h && strError == "process attach failed" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UmdAdapter, CapabilityFailuresOfTheBackEnd)
{
    // At the open: the back end is let go again, and the adapter offers no formats.
    d3dsim::BackendFailNext("GetDeviceCaps", E_OUTOFMEMORY);
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    EXPECT_EQ(Formats(*m_pRt).size(), 0u);
    // Checked while the adapter is still open, so the back-end object was released by the failed
    // open itself and not by the close.
    EXPECT_EQ(d3dsim::BackendLiveObjects(), 0);
    EXPECT_EQ(m_pRt->CloseAdapter(), S_OK);

    // At a query: logged, the answer zero (type 13) or untouched (type 12).
    ASSERT_EQ(m_pRt->OpenAdapter(m_hUmd, 9), S_OK);
    // Empties the log of what the open wrote, so the search at the end sees the messages of the
    // queries.
    m_Port.Take();
    // Two failures, one for each query below, as each asks the back end again.
    d3dsim::BackendFailNext("GetDeviceCaps", E_FAIL, 2);
    std::vector<uint8_t> ab304(304, 0xAB), ab212(212, 0xAB);
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D9CAPS, ab304.data(), 304), S_OK);
    EXPECT_EQ(ab304, std::vector<uint8_t>(304, 0));
    EXPECT_EQ(m_pRt->GetCaps(D3DDDICAPS_GETD3D8CAPS, ab212.data(), 212), S_OK);
    EXPECT_EQ(ab212, std::vector<uint8_t>(212, 0xAB));
    std::string const log = m_Port.Take();
    // The number is E_FAIL, 0x80004005, printed as a signed 32-bit value.
    EXPECT_NE(log.find("quilWddmDispGetCaps: GetDeviceCaps Failed hr(-2147467259)"), std::string::npos) << log;
}
