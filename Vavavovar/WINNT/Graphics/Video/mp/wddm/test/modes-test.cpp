// Video modes of the started miniport: the standard list against video memory and the host's
// answers, the registry's extra modes, the host's display-change request, the requested-mode
// check and the assertion report of a full list.
#include "mp-world.h"

#include <quilwddm/QuilWddmMisc.h>

#include <QuilDev/RequestHeader.h>

#include <rt/err.h>

#include <algorithm>
#include <cstdio>

using namespace mp_world;

namespace {

struct ModeKey
{
    uint32_t cx, cy, cBits;
    bool operator==(const ModeKey &o) const { return cx == o.cx && cy == o.cy && cBits == o.cBits; }
};

std::vector<ModeKey> Keys(const VIDEO_MODE_INFORMATION *paModes, uint32_t c)
{
    std::vector<ModeKey> v;
    for (uint32_t i = 0; i < c; i++)
        v.push_back(ModeKey{paModes[i].VisScreenWidth, paModes[i].VisScreenHeight, paModes[i].BitsPerPlane});
    return v;
}

size_t Count(const std::vector<ModeKey> &v, ModeKey k)
{
    return size_t(std::count(v.begin(), v.end(), k));
}

class WddmModes : public MpWorld
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fImage = false;
        return w;
    }
    std::vector<ModeKey> Standard(int32_t *piPreferred = nullptr)
    {
        VIDEO_MODE_INFORMATION a[QUIL_MAX_MODES];
        int32_t iPref = -1;
        uint32_t const c = quilBuildStandardModes(m_pDevExt, 0, a, QUIL_MAX_MODES, &iPref);
        if (piPreferred)
            *piPreferred = iPref;
        for (uint32_t i = 0; i < c; i++)
            EXPECT_EQ(a[i].ModeIndex, i + 1);
        return Keys(a, c);
    }
};

class WddmModesSmall : public WddmModes
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fImage = false;
        w.cbVRAM = 1u << 20;
        w.cbHostArea = 0;
        return w;
    }
};

TEST_F(WddmModesSmall, OneMegabyteOffersOnlyTheEightBitDefault)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    int32_t iPref = -1;
    std::vector<ModeKey> const v = Standard(&iPref);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], (ModeKey{800, 600, 8}));
    EXPECT_EQ(iPref, 0);
    EXPECT_EQ(Count(v, {800, 600, 16}), 0u);
    EXPECT_EQ(Count(v, {800, 600, 32}), 0u);
    for (const ModeKey &k : v)
        EXPECT_LE(k.cx * k.cy * (k.cBits / 8), 524288u);
}

TEST_F(WddmModes, HeightReductionListsTheDefaultResolutionTwice)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    std::vector<ModeKey> v = Standard();
    for (uint32_t cBits : {8u, 16u, 32u})
    {
        EXPECT_EQ(Count(v, {800, 600, cBits}), 1u) << cBits;
        EXPECT_EQ(Count(v, {1024, 768, cBits}), 1u) << cBits;
    }
    EXPECT_EQ(Count(v, {800, 600, 24}), 0u);

    m_pDev->SetHeightReduction(20);
    v = Standard();
    for (uint32_t cBits : {8u, 16u, 32u})
    {
        EXPECT_EQ(Count(v, {800, 600, cBits}), 1u) << cBits;
        EXPECT_EQ(Count(v, {800, 580, cBits}), 1u) << cBits;
        EXPECT_EQ(Count(v, {1024, 748, cBits}), 1u) << cBits;
    }
}

TEST_F(WddmModes, HostRefusalLeavesAModeOut)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    std::vector<guestdev::IntegrationDevice::VideoMode> supported;
    for (uint32_t cBits : {8u, 16u, 32u})
        for (auto r : {std::pair{640u, 480u}, {1024u, 768u}, {1600u, 1200u}})
            supported.push_back({~0u, r.first, r.second, cBits});
    m_pDev->SetSupportedModes(supported);
    std::vector<ModeKey> const v = Standard();
    EXPECT_EQ(Count(v, {1280, 1024, 32}), 0u);
    EXPECT_EQ(Count(v, {1024, 768, 32}), 1u);
    EXPECT_EQ(Count(v, {800, 600, 32}), 1u);   // the default is not asked for
    uint32_t cx = 1280, cy = 1024, cBits = 32;
    EXPECT_FALSE(quilWddmCheckRequestedMode(m_pDevExt, 0, &cx, &cy, &cBits));
}

TEST_F(WddmModes, RegistryModes)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // A custom mode equal to a standard one: not listed twice, the preferred mode; the next one
    // is added behind it.
    SetDword(u"CustomMode0Width", 1024);
    SetDword(u"CustomMode0Height", 768);
    SetDword(u"CustomMode0BPP", 32);
    SetDword(u"CustomMode1Width", 1000);
    SetDword(u"CustomMode1Height", 700);
    SetDword(u"CustomMode1BPP", 16);
    int32_t iPref = -1;
    std::vector<ModeKey> v = Standard(&iPref);
    EXPECT_EQ(Count(v, {1024, 768, 32}), 1u);
    ASSERT_GE(iPref, 0);
    EXPECT_EQ(v[size_t(iPref)], (ModeKey{1024, 768, 32}));
    EXPECT_EQ(v.back(), (ModeKey{1000, 700, 16}));

    // An 8-bit registry mode ends the loop, although 8-bit modes are offered otherwise.
    SetDword(u"CustomMode0BPP", 8);
    v = Standard(&iPref);
    EXPECT_EQ(Count(v, {1000, 700, 16}), 0u);
    EXPECT_EQ(v[size_t(iPref)], (ModeKey{800, 600, 32}));
}

TEST_F(WddmModes, DisplayChangeRequests)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    m_pDev->SetDisplayChangeRequest(1280, 1024, 32, 64);
    QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(m_pDevExt, 0);
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(pInfo->aModes[pInfo->iPreferredMode].VisScreenWidth, 800u);
    EXPECT_EQ(quilWddmGetModesInfo(m_pDevExt, 1), nullptr);

    m_pDev->SetDisplayChangeRequest(1152, 864, 16, 0);
    quilWddmInvalidateModes();
    pInfo = quilWddmGetModesInfo(m_pDevExt, 0);
    const VIDEO_MODE_INFORMATION &pref = pInfo->aModes[pInfo->iPreferredMode];
    EXPECT_EQ((ModeKey{pref.VisScreenWidth, pref.VisScreenHeight, pref.BitsPerPlane}), (ModeKey{1152, 864, 16}));
    std::vector<ModeKey> const v = Keys(pInfo->aModes, pInfo->cModes);
    EXPECT_EQ(Count(v, {1152, 864, 16}), 1u);
    EXPECT_EQ(pInfo->aResolutions[pInfo->iPreferredResolution].cx, 1152u);
    // Distinct resolutions, each once.
    for (uint32_t i = 0; i < pInfo->cResolutions; i++)
        for (uint32_t j = i + 1; j < pInfo->cResolutions; j++)
            EXPECT_FALSE(pInfo->aResolutions[i].cx == pInfo->aResolutions[j].cx
                         && pInfo->aResolutions[i].cy == pInfo->aResolutions[j].cy);
    // Saved as the display's custom mode, read again at the next start.
    HANDLE hKey = nullptr;
    ASSERT_EQ(quilWddmRegOpenDrvKey(m_pDevExt, &hKey), 0u);
    uint32_t cx = 0;
    EXPECT_EQ(quilWddmRegQueryDword(hKey, u"CustomXRes", &cx), STATUS_SUCCESS);
    quilWddmRegCloseKey(hKey);
    EXPECT_EQ(cx, 1152u);
}

class WddmModesNoAnyX : public WddmModes
{
protected:
    WorldConfig Config() override
    {
        WorldConfig w;
        w.fImage = false;
        w.fAnyX = false;
        return w;
    }
};

TEST_F(WddmModesNoAnyX, RequestedModeCheck)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    struct Case
    {
        uint32_t cx, cy, cBits;
        bool fAccepted;
        uint32_t cxOut, cBitsOut;
    } const aCases[] = {
        {1366, 768, 32, true, 1360, 32},
        {0, 0, 0, true, 800, 32},        // the custom mode's values
        {1024, 768, 0, true, 1024, 32},
        {1024, 768, 24, false, 1024, 24},
        {1024, 768, 15, false, 1024, 15},
        {4096, 4096, 32, false, 4096, 32},   // beyond the memory per screen
    };
    for (const Case &c : aCases)
    {
        uint32_t cx = c.cx, cy = c.cy, cBits = c.cBits;
        EXPECT_EQ(quilWddmCheckRequestedMode(m_pDevExt, 0, &cx, &cy, &cBits), c.fAccepted) << c.cx << "x" << c.cBits;
        EXPECT_EQ(cx, c.cxOut);
        EXPECT_EQ(cBits, c.cBitsOut);
    }
}

TEST_F(WddmModes, FullListIsReportedNotFatal)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    for (uint32_t k = 0; k < 128; k++)
    {
        char16_t wsz[40];
        auto name = [&](const char *pszFmt) {
            char sz[40];
            snprintf(sz, sizeof(sz), pszFmt, k);
            size_t i = 0;
            for (; sz[i]; i++)
                wsz[i] = char16_t(sz[i]);
            wsz[i] = 0;
            return wsz;
        };
        SetDword(name("CustomMode%uWidth"), 640 + 8 * k);
        SetDword(name("CustomMode%uHeight"), 400);
        SetDword(name("CustomMode%uBPP"), 32);
    }
    LogText();
    quilWddmInvalidateModes();
    QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(m_pDevExt, 0);
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(pInfo->cModes, QUIL_MAX_MODES);
    std::string const log = LogText();
    EXPECT_NE(log.find("RT_ELEMENTS(pModes->aModes) == pModes->cModes"), std::string::npos) << log;
    EXPECT_NE(log.find("QuilMPVidModes"), std::string::npos);
    // The driver goes on.
    ULONG cSources = 0;
    ASSERT_EQ(m_pHarness->Kernel().Stop(), STATUS_SUCCESS);
    EXPECT_EQ(m_pHarness->Kernel().Start(&cSources), STATUS_SUCCESS);
}

} // namespace

namespace {

TEST_F(WddmModes, HostQueriesAndTheOlderModeCheck)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    m_pDev->SetMouse(VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE, 120, 340);
    int32_t x = 0, y = 0;
    EXPECT_TRUE(quilVideoHostWantsAbsolute(&x, &y));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 340);
    m_pDev->SetMouse(0, 0, 0);
    EXPECT_FALSE(quilVideoHostWantsAbsolute());

    // A host without the per-display check is asked the older way in the same buffer.
    m_pDev->SetSupportedModes({{0, 1024, 768, 32}});
    m_pDev->SetFailure(VMMREQ_VIDEO_MODE_CHECK_DISPLAY, VERR_NOT_IMPLEMENTED);
    m_pDev->TakeRequests();
    EXPECT_TRUE(quilVideoHostIsModeSupported(1, 1024, 768, 32));
    EXPECT_FALSE(quilVideoHostIsModeSupported(1, 1280, 1024, 32));
    std::vector<guestdev::Submission> const reqs = m_pDev->TakeRequests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].uPhys, reqs[1].uPhys);
    const auto &older = reqs[1].As<VMMDevReqVideoModeCheck>();
    EXPECT_EQ(older.header.requestType, uint32_t(VMMREQ_VIDEO_MODE_CHECK));
    EXPECT_EQ(older.header.size, 40u);
    EXPECT_EQ(older.header.version, 0x10001u);
    EXPECT_EQ(older.cx, 1024u);
    // Neither answering: not supported.
    m_pDev->SetFailure(VMMREQ_VIDEO_MODE_CHECK, VERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(quilVideoHostIsModeSupported(0, 1024, 768, 32));
    m_pDev->SetFailure(VMMREQ_VIDEO_MODE_CHECK, 0);
    m_pDev->SetFailure(VMMREQ_VIDEO_MODE_CHECK_DISPLAY, 0);

    m_pDev->SetFailure(VMMREQ_HEIGHT_REDUCTION_QUERY, VERR_NOT_IMPLEMENTED);
    m_pDev->SetHeightReduction(20);
    EXPECT_EQ(quilVideoHostHeightReduction(), 0u);
    uint32_t cx, cy, cBits, iDisplay;
    m_pDev->SetFailure(VMMREQ_DISPLAY_CHANGE_QUERY, VERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(quilVideoHostDisplayChangeRequest(&cx, &cy, &cBits, &iDisplay));
}

} // namespace
