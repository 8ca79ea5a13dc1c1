// Video present networks through the kernel harness: which topologies are supported, the
// recommended network for every display, the modes offered once some are pinned, the monitor
// modes, and what a commit changes. Every call must give back what it acquired.
#include "mp-world.h"

#include <dxgk/vidpn-sim.h>

using namespace mp_world;
using dxgksim::MakePath;
using dxgksim::VidPn;

namespace {

// Tests of the VidPn calls build a simulated network, pass it to the miniport through the harness
// and compare the modes, pins and scan-line values that come out. The expected numbers are read
// from the miniport's own mode tables, so they follow whatever the displays offer. Outstanding()
// counts what was acquired from an object and not given back, which makes it the check for leaks
// on paths that succeed as well as on those that fail.
class WddmVidPn : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        // Three displays give sources and targets 0 to 2, which the indexes in the tests rely on.
        w.cMonitors = 3;
        w.fImage = false;   // the test reads the mode tables the miniport answers from
        return w;
    }
    void SetUp() override
    {
        MpWorld::SetUp();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        // Drops what starting the adapter has logged, so the tests search only their own messages.
        LogText();
    }

    // A reference into the miniport's table, not a copy: modes added later show up in the next
    // call.
    const QuilWddmModesInfo &Modes(uint32_t iTarget) { return *quilWddmGetModesInfo(m_pDevExt, iTarget); }
    // The mode at the preferred index stands for the display's current one; the recommended
    // network is expected to pin the same size.
    QuilWddmResolution Current(uint32_t iTarget)
    {
        const VIDEO_MODE_INFORMATION &m = Modes(iTarget).aModes[Modes(iTarget).iPreferredMode];
        return QuilWddmResolution{m.VisScreenWidth, m.VisScreenHeight};
    }
    static D3DKMDT_VIDPN_SOURCE_MODE SourceMode(UINT id, UINT cx, UINT cy, UINT uFormat = D3DDDIFMT_A8R8G8B8)
    {
        D3DKMDT_VIDPN_SOURCE_MODE m{};
        m.Id = id;
        m.Type = D3DKMDT_RMT_GRAPHICS;
        m.Format.Graphics.PrimSurfSize = m.Format.Graphics.VisibleRegionSize = D3DKMDT_2DREGION{cx, cy};
        m.Format.Graphics.PixelFormat = uFormat;
        return m;
    }
    // Blanking is a fixed 200 columns and 180 rows, the same as in the signals the miniport
    // recommends. An 800 by 600 mode thus has a total of 1000 by 780.
    static D3DKMDT_VIDPN_TARGET_MODE TargetMode(UINT id, UINT cx, UINT cy)
    {
        D3DKMDT_VIDPN_TARGET_MODE m{};
        m.Id = id;
        m.VideoSignalInfo.ActiveSize = D3DKMDT_2DREGION{cx, cy};
        m.VideoSignalInfo.TotalSize = D3DKMDT_2DREGION{cx + 200, cy + 180};
        return m;
    }
    // Creates a shared primary for one source through the harness. The caller keeps the result and
    // hands it to DestroyAllocations at the end.
    dxgksim::HarnessAllocation Primary(UINT cx, UINT cy, UINT iSource)
    {
        // Lives only until this function returns, so the harness must be done with the pointer
        // when the creation call ends.
        D3DKMDT_SHAREDPRIMARYSURFACEDATA prim{cx, cy, D3DDDIFMT_A8R8G8B8, 60, 1, iSource};
        DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA a{};
        a.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
        a.pCreateSharedPrimarySurfaceData = &prim;
        dxgksim::HarnessAllocation alloc;
        // An ASSERT would return without a value and does not compile in a function that returns
        // one, so a failure is only recorded here.
        EXPECT_EQ(m_pHarness->CreateStandardAllocation(&a, &alloc), STATUS_SUCCESS);
        return alloc;
    }
    // The primary that the miniport currently shows on a source, null if there is none.
    QuilWddmAllocation *Shown(uint32_t iSource) const { return m_pDevExt->aSources[iSource].pPrimaryAllocation; }
};

// Takes the path by value and returns the changed copy, so it can wrap MakePath inside the case
// table.
D3DKMDT_VIDPN_PRESENT_PATH WithScalingSupport(D3DKMDT_VIDPN_PRESENT_PATH p, UINT fIdentity, UINT fCentered)
{
    p.ContentTransformation.ScalingSupport.Identity = fIdentity;
    p.ContentTransformation.ScalingSupport.Centered = fCentered;
    return p;
}

} // namespace

// A path is supported if it joins source and target of the same number without scaling, rotation,
// offset, video content or copy protection. One path that breaks this makes the whole network
// unsupported, wherever it stands in the list.
TEST_F(WddmVidPn, OnlyIdentityPathsAreSupported)
{
    // This path and the three after it each differ from a plain identity path in one field, so a
    // refusal can only come from that field.
    D3DKMDT_VIDPN_PRESENT_PATH rotated = MakePath(0, 0);
    rotated.ContentTransformation.RotationSupport.Rotate90 = 1;
    D3DKMDT_VIDPN_PRESENT_PATH offset = MakePath(0, 0);
    offset.VisibleFromActiveTLOffset.cx = 8;
    D3DKMDT_VIDPN_PRESENT_PATH video = MakePath(0, 0);
    video.Content = D3DKMDT_VPPC_VIDEO;
    D3DKMDT_VIDPN_PRESENT_PATH protectedPath = MakePath(0, 0);
    protectedPath.CopyProtection.APSTriggerBits = 1;
    struct Case
    {
        const char *pszName;
        std::vector<D3DKMDT_VIDPN_PRESENT_PATH> paths;
        bool fSupported;
    } const aCases[] = {
        {"empty", {}, true},
        {"identity on every display", {MakePath(0, 0), MakePath(1, 1), MakePath(2, 2)}, true},
        {"source 1 to target 0", {MakePath(1, 0)}, false},
        {"centred scaling", {MakePath(0, 0, D3DKMDT_VPPS_CENTERED)}, false},
        {"centred support", {WithScalingSupport(MakePath(0, 0), 1, 1)}, false},
        {"unpinned scaling", {MakePath(0, 0, D3DKMDT_VPPS_UNPINNED)}, true},
        {"unpinned without identity support", {WithScalingSupport(MakePath(0, 0, D3DKMDT_VPPS_UNPINNED), 0, 0)}, false},
        {"rotation support", {rotated}, false},
        {"visible offset", {offset}, false},
        {"video content", {video}, false},
        {"copy protection", {protectedPath}, false},
        {"a good path, then a bad one", {MakePath(0, 0), MakePath(2, 1)}, false},
        {"a bad path, then good ones", {MakePath(1, 0), MakePath(1, 1), MakePath(2, 2)}, false},
    };
    bool fSupportedUnused = false;
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        VidPn vidpn;
        for (const D3DKMDT_VIDPN_PRESENT_PATH &p : c.paths)
            vidpn.AddPath(p);
        // Starts as the opposite of the expected answer, so the check fails if the call does not
        // write it.
        bool fSupported = !c.fSupported;
        // An unsupported network is no error: the status is success and the answer is in the flag.
        EXPECT_EQ(m_pHarness->IsSupportedVidPn(vidpn, &fSupported), STATUS_SUCCESS);
        EXPECT_EQ(fSupported, c.fSupported);
        EXPECT_EQ(vidpn.Outstanding(), 0u);
    }

    // The debug log names what made a path unsupported.
    VidPn centred;
    centred.AddPath(MakePath(0, 0, D3DKMDT_VPPS_CENTERED));
    // Clears the messages of the table cases, one of which is about the same centred path.
    LogText();
    EXPECT_EQ(m_pHarness->IsSupportedVidPn(centred, &fSupportedUnused), STATUS_SUCCESS);
    EXPECT_NE(LogText().find("path 0 -> 0 not supported (scaling D3DKMDT_VPPS_CENTERED, rotation "
                             "D3DKMDT_VPPR_IDENTITY, content D3DKMDT_VPPC_GRAPHICS)"),
              std::string::npos);
    EXPECT_STREQ(quilVidPnName(QuilVidPnNameKind::Format, 41), "D3DDDIFMT_P8");
    // A value without an entry in the table gets a fixed text instead of a null pointer, so it can
    // go straight into a log line.
    EXPECT_STREQ(quilVidPnName(QuilVidPnNameKind::Pivot, 9), "Unknown");

    // A failure to fetch the next path ends the walk with it; once the walk stopped at an
    // unsupported path, it is only logged, and the path fetched already is given back.
    VidPn failing;
    failing.AddPath(MakePath(0, 0));
    failing.AddPath(MakePath(1, 1));
    // Two paths are needed for this, since the failure strikes when the walk moves on from the
    // first.
    failing.FailNextPath(STATUS_NO_MEMORY);
    EXPECT_EQ(m_pHarness->IsSupportedVidPn(failing, &fSupportedUnused), STATUS_NO_MEMORY);
    EXPECT_NE(LogText().find("pfnAcquireNextPathInfo Failed Status(0xc0000017)"), std::string::npos);
    EXPECT_EQ(failing.Outstanding(), 0u);
    VidPn stopped;
    stopped.AddPath(MakePath(1, 0));
    stopped.AddPath(MakePath(1, 1));
    // The same failure as before, but here the first path is already unsupported. The answer is
    // then known and the status stays success.
    stopped.FailNextPath(STATUS_NO_MEMORY);
    EXPECT_EQ(m_pHarness->IsSupportedVidPn(stopped, &fSupportedUnused), STATUS_SUCCESS);
    EXPECT_FALSE(fSupportedUnused);
    EXPECT_NE(LogText().find("pfnAcquireNextPathInfo Failed Status(0xc0000017), ignored since callback returned false"),
              std::string::npos);
    EXPECT_EQ(stopped.Outstanding(), 0u);

    VidPn tooFar;
    tooFar.AddPath(MakePath(64, 64));
    bool fSupported = true;
    // Path 64 is beyond what the check can handle, which is reported as a status and not as an
    // unsupported network. Recommending a topology is refused for the same network.
    EXPECT_EQ(m_pHarness->IsSupportedVidPn(tooFar, &fSupported), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(tooFar.Outstanding(), 0u);
    EXPECT_EQ(m_pHarness->RecommendVidPnTopology(tooFar, 0), STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY);
}

TEST_F(WddmVidPn, RecommendedNetworkPinsEveryDisplaysCurrentMode)
{
    VidPn vidpn;
    ASSERT_EQ(m_pHarness->RecommendFunctionalVidPn(vidpn), STATUS_SUCCESS);
    EXPECT_EQ(vidpn.Outstanding(), 0u);
    // The monitors' mode sets are acquired from the kernel, not from the network, and so are
    // counted separately.
    EXPECT_EQ(m_pHarness->Kernel().MonitorSetsHeld(), 0u);

    std::vector<D3DKMDT_VIDPN_PRESENT_PATH> const paths = vidpn.Paths();
    ASSERT_EQ(paths.size(), 3u);
    for (uint32_t i = 0; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(paths[i].VidPnSourceId, i);
        EXPECT_EQ(paths[i].VidPnTargetId, i);
        EXPECT_EQ(paths[i].ContentTransformation.Scaling, D3DKMDT_VPPS_IDENTITY);
        EXPECT_EQ(paths[i].VidPnTargetColorCoeffDynamicRanges.FourthChannel, 0u);
        QuilWddmResolution const cur = Current(i);

        dxgksim::ModeList<D3DKMDT_VIDPN_TARGET_MODE> const t = vidpn.TargetModes(i);
        // The target is left with a single mode, and that mode is pinned.
        ASSERT_EQ(t.Modes.size(), 1u);
        ASSERT_EQ(t.iPinned, 0);
        const D3DKMDT_VIDEO_SIGNAL_INFO &sig = t.Modes[0].VideoSignalInfo;
        EXPECT_EQ(sig.ActiveSize.cx, cur.cx);
        EXPECT_EQ(sig.ActiveSize.cy, cur.cy);
        EXPECT_EQ(sig.TotalSize.cx, cur.cx + 200);
        EXPECT_EQ(sig.TotalSize.cy, cur.cy + 180);
        // Total width times total height times 60 frames. For 1024 by 768 this is 1224 * 948 * 60
        // = 69621120. The cast widens the product before it can overflow 32 bits.
        EXPECT_EQ(sig.PixelRate, SIZE_T(cur.cx + 200) * (cur.cy + 180) * 60);
        EXPECT_EQ(sig.VSyncFreq.Numerator, 60000u);
        EXPECT_EQ(t.Modes[0].Preference, D3DKMDT_MP_PREFERRED);

        // One source mode per depth of that resolution, the current one pinned.
        dxgksim::ModeList<D3DKMDT_VIDPN_SOURCE_MODE> const s = vidpn.SourceModes(i);
        // An index below zero means that nothing is pinned, so this is asserted before it is used
        // to pick a mode.
        ASSERT_GE(s.iPinned, 0);
        const VIDEO_MODE_INFORMATION &curMode = Modes(i).aModes[Modes(i).iPreferredMode];
        const D3DKMDT_GRAPHICS_RENDERING_FORMAT &g = s.Modes[size_t(s.iPinned)].Format.Graphics;
        EXPECT_EQ(g.PrimSurfSize.cx, cur.cx);
        EXPECT_EQ(g.Stride, curMode.ScreenStride);
        // The depth of the display mode decides the pixel format: 32 and 16 bits have their own,
        // and what remains is the palette format.
        EXPECT_EQ(g.PixelFormat, curMode.BitsPerPlane == 32 ? D3DDDIFMT_A8R8G8B8
                                 : curMode.BitsPerPlane == 16 ? D3DDDIFMT_R5G6B5 : D3DDDIFMT_P8);
        for (const D3DKMDT_VIDPN_SOURCE_MODE &m : s.Modes)
        {
            EXPECT_EQ(m.Format.Graphics.PrimSurfSize.cy, cur.cy);
            // Only the 8-bit palette format goes through a settable palette; the others hold their
            // colours directly.
            EXPECT_EQ(m.Format.Graphics.PixelValueAccessMode,
                      m.Format.Graphics.PixelFormat == D3DDDIFMT_P8 ? D3DKMDT_PVAM_SETTABLEPALETTE : D3DKMDT_PVAM_DIRECT);
        }

        // The monitor offers every resolution of the display, the preferred one marked.
        std::vector<D3DKMDT_MONITOR_SOURCE_MODE> const mon = m_pHarness->Kernel().Monitor(i).Modes();
        ASSERT_EQ(mon.size(), Modes(i).cResolutions);
        for (size_t j = 0; j < mon.size(); j++)
        {
            EXPECT_EQ(mon[j].Origin, D3DKMDT_MCO_DRIVER);
            // Exactly the entry at the preferred index is marked, so the monitor's list must keep
            // the order of the display's resolutions.
            EXPECT_EQ(mon[j].Preference, j == Modes(i).iPreferredResolution ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED);
        }
    }

    // Recommending again finds the monitor modes there already: not a failure, nothing doubled.
    VidPn again;
    // The third monitor is unplugged for the second run, and its path is recommended nevertheless,
    // as the count of 3 below shows.
    m_pHarness->Kernel().SetMonitorConnected(2, false);
    ASSERT_EQ(m_pHarness->RecommendFunctionalVidPn(again), STATUS_SUCCESS);
    EXPECT_EQ(m_pHarness->Kernel().Monitor(0).Modes().size(), Modes(0).cResolutions);
    EXPECT_EQ(m_pHarness->Kernel().Monitor(0).Outstanding(), 0u);
    EXPECT_EQ(again.Paths().size(), 3u);
}

TEST_F(WddmVidPn, RequestedModesComeWithTheRecommendation)
{
    // Looks through the display's current table for a 32-bit mode of that size. Because it reads
    // the table anew on each call, it can be used before and after the recommendation.
    auto offers = [&](uint32_t iTarget, uint32_t cx, uint32_t cy) {
        const QuilWddmModesInfo &m = Modes(iTarget);
        for (uint32_t i = 0; i < m.cModes; i++)
            if (m.aModes[i].VisScreenWidth == cx && m.aModes[i].VisScreenHeight == cy && m.aModes[i].BitsPerPlane == 32)
                return true;
        return false;
    };
    // The size must be missing at first, otherwise finding it later would prove nothing.
    ASSERT_FALSE(offers(0, 1288, 1000));
    // A 4-byte count followed by entries of 16 bytes: target, width, height and depth. The call
    // below passes 4 + 16 = 20 of the 36 bytes, which ends right behind the first entry.
    struct
    {
        uint32_t cModes;
        QuilWddmRequestedMode a[2];
    } req{2, {{0, 1288, 1000, 32}, {1, 1304, 1010, 32}}};
    VidPn vidpn;
    // The count claims two entries but the data holds one: the second is never read.
    ASSERT_EQ(m_pHarness->RecommendFunctionalVidPn(vidpn, &req, 4 + 16), STATUS_SUCCESS);
    EXPECT_TRUE(offers(0, 1288, 1000));
    // The second mode was present in memory but beyond the size passed, so the size limits the
    // entries and not the count.
    EXPECT_FALSE(offers(1, 1304, 1010));
    EXPECT_EQ(vidpn.Paths().size(), 3u);
    EXPECT_EQ(vidpn.Outstanding(), 0u);
}

// Each pin restricts the opposite end of its path to modes of the same size, and the set named as
// the pivot is not replaced. Paths without a pin are offered everything their display has.
TEST_F(WddmVidPn, CofunctionalModesFollowWhatIsPinned)
{
    // Nothing pinned: the target gets every resolution, the source every mode of the display.
    VidPn open;
    open.AddPath(WithScalingSupport(MakePath(0, 0, D3DKMDT_VPPS_UNPINNED), 0, 0));
    ASSERT_EQ(m_pHarness->EnumCofuncModality(open, D3DKMDT_EPT_NOPIVOT), STATUS_SUCCESS);
    EXPECT_EQ(open.Outstanding(), 0u);
    EXPECT_EQ(open.Paths()[0].ContentTransformation.ScalingSupport.Identity, 1u);   // gained
    // ... but the path had no identity support when it was checked: nothing offered yet.
    EXPECT_TRUE(open.TargetModes(0).Modes.empty());
    // The second run on the same network now finds the identity support that the first one added,
    // and so fills in the modes.
    ASSERT_EQ(m_pHarness->EnumCofuncModality(open, D3DKMDT_EPT_NOPIVOT), STATUS_SUCCESS);
    EXPECT_EQ(open.TargetModes(0).Modes.size(), Modes(0).cResolutions);
    EXPECT_EQ(open.SourceModes(0).Modes.size(), Modes(0).cModes);
    // The sets are offered without choosing from them.
    EXPECT_LT(open.TargetModes(0).iPinned, 0);

    // A pinned source mode narrows the target to its size; the pivot itself is left alone.
    VidPn pinned;
    pinned.AddPath(MakePath(0, 0));
    pinned.SetSourceModes(0, {SourceMode(7, 1024, 768)}, 0);
    // The pivot names source 0, the one whose mode set was just filled in.
    ASSERT_EQ(m_pHarness->EnumCofuncModality(pinned, D3DKMDT_EPT_VIDPNSOURCE, 0), STATUS_SUCCESS);
    dxgksim::ModeList<D3DKMDT_VIDPN_TARGET_MODE> const t = pinned.TargetModes(0);
    ASSERT_EQ(t.Modes.size(), 1u);
    EXPECT_EQ(t.Modes[0].VideoSignalInfo.ActiveSize.cx, 1024u);
    EXPECT_EQ(pinned.SourceModes(0).Modes.size(), 1u);

    // A pinned target mode narrows the source to the display's modes of that size.
    VidPn byTarget;
    byTarget.AddPath(MakePath(1, 1));
    // The paths are added in reverse order of their sources, so the modes must be found by source
    // and target and not by position.
    byTarget.AddPath(MakePath(0, 0));
    byTarget.SetTargetModes(1, {TargetMode(3, 800, 600)}, 0);
    ASSERT_EQ(m_pHarness->EnumCofuncModality(byTarget, D3DKMDT_EPT_VIDPNTARGET, 1), STATUS_SUCCESS);
    dxgksim::ModeList<D3DKMDT_VIDPN_SOURCE_MODE> const s = byTarget.SourceModes(1);
    // With an empty list the loop below would pass without checking a single mode.
    ASSERT_FALSE(s.Modes.empty());
    for (const D3DKMDT_VIDPN_SOURCE_MODE &m : s.Modes)
        EXPECT_EQ(m.Format.Graphics.PrimSurfSize.cx, 800u);
    // The pin on target 1 does not narrow the other display.
    EXPECT_EQ(byTarget.TargetModes(0).Modes.size(), Modes(0).cResolutions);
    EXPECT_EQ(byTarget.Outstanding(), 0u);
}

TEST_F(WddmVidPn, LonePathFromSourceOneIsNotPresented)
{
    VidPn vidpn;
    vidpn.AddPath(MakePath(1, 1));
    ASSERT_EQ(m_pHarness->EnumCofuncModality(vidpn, D3DKMDT_EPT_NOPIVOT), STATUS_SUCCESS);
    // The number in the message is the position of the path in the network, not its source, which
    // is 1. The call succeeds and offers no modes on either end.
    EXPECT_NE(LogText().find("path 0 not set to present\n"), std::string::npos);
    EXPECT_TRUE(vidpn.SourceModes(1).Modes.empty());
    EXPECT_TRUE(vidpn.TargetModes(1).Modes.empty());
    EXPECT_EQ(vidpn.Outstanding(), 0u);
}

// A commit replaces the primary shown on the source and remembers the network. The scan-line
// emulation changes only if the target has a pinned mode to take heights from.
TEST_F(WddmVidPn, CommitAssignsThePrimaryAndFollowsTheTargetMode)
{
    dxgksim::HarnessAllocation prim0 = Primary(1024, 768, 0);
    dxgksim::HarnessAllocation prim1 = Primary(800, 600, 1);
    // The harness's handle is the miniport's own allocation object, so it can be compared with
    // what a source shows.
    auto *pAlloc0 = static_cast<QuilWddmAllocation *>(prim0.hAllocation);
    auto *pAlloc1 = static_cast<QuilWddmAllocation *>(prim1.hAllocation);

    // No pinned source mode: only the primary allocation changes.
    VidPn plain;
    plain.AddPath(MakePath(0, 0));
    ASSERT_EQ(m_pHarness->CommitVidPn(plain, 0, &prim0), STATUS_SUCCESS);
    EXPECT_EQ(Shown(0), pAlloc0);
    EXPECT_TRUE(pAlloc0->bAssigned);
    // Still zero, as the path has no pinned target mode to give a height.
    EXPECT_EQ(m_pDevExt->aScanLines[0].cTotalHeight, 0u);
    EXPECT_EQ(m_pDevExt->hCommittedVidPn, plain.Handle());

    // Pinned modes: the scan-line emulation takes the target's heights.
    VidPn pinned;
    pinned.AddPath(MakePath(1, 1));
    pinned.SetSourceModes(1, {SourceMode(1, 800, 600)}, 0);
    pinned.SetTargetModes(1, {TargetMode(1, 800, 600)}, 0);
    // Any value but 0 will do: the commit has to start the counting again from the first line.
    m_pDevExt->aScanLines[1].uCurLine = 17;
    ASSERT_EQ(m_pHarness->CommitVidPn(pinned, 1, &prim1), STATUS_SUCCESS);
    EXPECT_EQ(Shown(1), pAlloc1);
    EXPECT_EQ(m_pDevExt->aScanLines[1].cActiveHeight, 600u);
    // The 600 visible lines and the 180 of blanking that TargetMode adds.
    EXPECT_EQ(m_pDevExt->aScanLines[1].cTotalHeight, 780u);
    EXPECT_EQ(m_pDevExt->aScanLines[1].uCurLine, 0u);
    EXPECT_EQ(pinned.Outstanding(), 0u);

    // A pinned source whose target has no pinned mode answers that, informational.
    VidPn half;
    half.AddPath(MakePath(1, 1));
    half.SetSourceModes(1, {SourceMode(1, 800, 600)}, 0);
    EXPECT_EQ(m_pHarness->CommitVidPn(half, 1, &prim1), STATUS_GRAPHICS_MODE_NOT_PINNED);
    // The commit took effect in spite of the status, so a caller must not treat this answer as a
    // failure.
    EXPECT_EQ(m_pDevExt->hCommittedVidPn, half.Handle());

    // A source the adapter does not have.
    VidPn bad;
    EXPECT_EQ(m_pHarness->CommitVidPn(bad, 5, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_NE(LogText().find("invalid srcId (5), cSources(3)"), std::string::npos);
    // The refused commit must leave the last network in place. With three sources the valid
    // numbers end at 2.
    EXPECT_EQ(m_pDevExt->hCommittedVidPn, half.Handle());

    // All sources: every shown allocation is dropped, the network's sources take the primary.
    VidPn all;
    all.AddPath(MakePath(0, 0));
    // No primary is passed, so the sources end up showing nothing, including source 1, which this
    // network does not even contain.
    EXPECT_EQ(m_pHarness->CommitVidPn(all, D3DDDI_ID_ALL, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Shown(0), nullptr);
    EXPECT_EQ(Shown(1), nullptr);
    EXPECT_FALSE(pAlloc1->bAssigned);
    EXPECT_EQ(m_pDevExt->hCommittedVidPn, all.Handle());
    EXPECT_EQ(all.Outstanding(), 0u);

    // Destroyed only now that no source points to them any longer.
    EXPECT_EQ(m_pHarness->DestroyAllocations({&prim0, &prim1}), STATUS_SUCCESS);
}

TEST_F(WddmVidPn, MonitorModesRecommendedForATarget)
{
    dxgksim::MonitorSet set;
    ASSERT_EQ(m_pHarness->RecommendMonitorModes(0, set), STATUS_SUCCESS);
    std::vector<D3DKMDT_MONITOR_SOURCE_MODE> const modes = set.Modes();
    ASSERT_EQ(modes.size(), Modes(0).cResolutions);
    QuilWddmResolution const cur = Current(0);
    // Counted besides the comparison per mode, to make sure that the current size occurs exactly
    // once in the list.
    size_t cPreferred = 0;
    for (const D3DKMDT_MONITOR_SOURCE_MODE &m : modes)
    {
        bool const fCur = m.VideoSignalInfo.ActiveSize.cx == cur.cx && m.VideoSignalInfo.ActiveSize.cy == cur.cy;
        EXPECT_EQ(m.Preference, fCur ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED);
        EXPECT_EQ(m.ColorCoeffDynamicRanges.FourthChannel, 8u);
        cPreferred += fCur;
    }
    EXPECT_EQ(cPreferred, 1u);

    // A target without resolutions adds nothing.
    dxgksim::MonitorSet none;
    // Target 7 does not exist among the three displays. The answer is a success with an empty set,
    // not an error.
    EXPECT_EQ(m_pHarness->RecommendMonitorModes(7, none), STATUS_SUCCESS);
    EXPECT_TRUE(none.Modes().empty());

    // A refused addition ends the call with its status and gives the mode back.
    dxgksim::MonitorSet failing;
    // Set to refuse the first addition, so the set stays empty. The mode created for it must still
    // be returned, which the count of outstanding objects confirms.
    failing.FailAdds(1);
    EXPECT_EQ(m_pHarness->RecommendMonitorModes(0, failing), STATUS_NO_MEMORY);
    EXPECT_TRUE(failing.Modes().empty());
    EXPECT_EQ(failing.Outstanding(), 0u);
}

TEST_F(WddmVidPn, KernelSequencesInvalidateAndSetAMode)
{
    // Not offered before the tray asks for it.
    EXPECT_EQ(m_pHarness->SetSourceMode(0, 1288, 1000, D3DDDIFMT_A8R8G8B8, nullptr), STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY);
    struct
    {
        uint32_t cModes;
        QuilWddmRequestedMode a[1];
    } req{1, {{0, 1288, 1000, 32}}};
    // Here the size covers the whole request, 4 + 16 = 20 bytes, so its single entry is read. The
    // new mode joins the table, and the harness builds and commits a fresh network.
    ASSERT_EQ(m_pHarness->InvalidateActiveVidPn(&req, sizeof(req)), STATUS_SUCCESS);
    const VidPn *pActive = m_pHarness->ActiveVidPn();
    ASSERT_NE(pActive, nullptr);
    QuilWddmResolution const cur = Current(0);
    // Asking for a mode only makes it available. The network still has the display's current size
    // until the mode is set below.
    EXPECT_EQ(pActive->TargetModes(0).Modes.at(0).VideoSignalInfo.ActiveSize.cx, cur.cx);
    EXPECT_EQ(m_pDevExt->aScanLines[0].cActiveHeight, cur.cy);

    dxgksim::HarnessAllocation prim = Primary(1288, 1000, 0);
    // The same call that was refused at the start now succeeds, because the requested mode has
    // entered the display's table.
    ASSERT_EQ(m_pHarness->SetSourceMode(0, 1288, 1000, D3DDDIFMT_A8R8G8B8, &prim), STATUS_SUCCESS);
    EXPECT_EQ(Shown(0), static_cast<QuilWddmAllocation *>(prim.hAllocation));
    EXPECT_EQ(m_pDevExt->aScanLines[0].cActiveHeight, 1000u);
    // 1000 visible lines and 180 of blanking, taken from the target mode that the commit found
    // pinned.
    EXPECT_EQ(m_pDevExt->aScanLines[0].cTotalHeight, 1180u);
    // The active network is fetched again instead of using the earlier pointer, since setting the
    // mode may have replaced it.
    EXPECT_EQ(m_pHarness->ActiveVidPn()->Outstanding(), 0u);
    EXPECT_EQ(m_pHarness->DestroyAllocations({&prim}), STATUS_SUCCESS);
}
