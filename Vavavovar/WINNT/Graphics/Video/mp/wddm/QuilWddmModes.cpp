// Video modes: the custom mode of every display, the standard list filtered by video memory per
// screen and by what the host supports, the registry's extra modes, the host's display-change
// request, and each target's distinct resolutions.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"

#include <quilwddm/QuilWddmMisc.h>

#include <rt/assert.h>

#include <cstdio>
#include <cstring>

namespace {

// Builds and caches the list of video modes for each target. A build starts with the standard and
// registry modes, merges the target's custom mode, then the caller's extra modes, and last derives
// the distinct resolutions. g_aCustomModes holds the custom mode between builds and g_aModesInfo
// the results, where a mode count of 0 means that the target must be built again.
// quilWddmInitCustomModes has to fill the custom modes before the first build. No lock is taken
// here, so callers serialise access to both tables.
constexpr const char *kpszModesFile = "Vavavovar/WINNT/Graphics/Video/mp/common/QuilMPVidModes";

struct Resolution
{
    uint32_t cx, cy;
};
// Each size is tried at 1 to 4 bytes per pixel. 800x600 is also added separately, ahead of the
// table.
constexpr Resolution kaStandard[] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864}, {1280, 960},
                                     {1280, 1024}, {1400, 1050}, {1600, 1200}, {1920, 1440}};

// ModeIndex 0 marks a custom mode that has not been checked yet; QuilWddmBuildVideoModesInfo gives
// it another index once it is accepted.
VIDEO_MODE_INFORMATION g_aCustomModes[QUIL_VIDEO_MAX_SOURCES];
QuilWddmModesInfo g_aModesInfo[QUIL_VIDEO_MAX_SOURCES];

// 24 bits per pixel is left out, so the loops that also try 24 drop it here.
bool depthOffered(uint32_t cBits)
{
    return cBits == 8 || cBits == 16 || cBits == 32;
}

// Bytes one mode may take: video memory rounded down to 4 KiB, halved and divided among the
// displays. With 16 MiB and two displays that is 4194304 bytes, so 1152x864 at 32 bits (3981312)
// fits and 1280x960 (4915200) does not. A display count of 0 is taken as 1 to avoid dividing by
// zero.
uint32_t perScreenLimit(const QuilMpDevExt *pDevExt)
{
    uint32_t const cDisplays = pDevExt->HGSMI.cDisplays ? pDevExt->HGSMI.cDisplays : 1;
    return (pDevExt->HGSMI.cbVRAM & ~0xFFFu) / (2 * cDisplays);
}

// Only size and depth count. Index, frequency and the other fields are ignored, so equal modes
// from different sources are recognised as duplicates.
bool sameMode(const VIDEO_MODE_INFORMATION &a, const VIDEO_MODE_INFORMATION &b)
{
    return a.VisScreenHeight == b.VisScreenHeight && a.VisScreenWidth == b.VisScreenWidth
        && a.BitsPerPlane == b.BitsPerPlane;
}

int32_t findMode(const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, const VIDEO_MODE_INFORMATION &m)
{
    for (uint32_t i = 0; i < cModes; i++)
        if (sameMode(paModes[i], m))
            return int32_t(i);
    return -1;
}

// Formats in narrow characters and widens them one by one, which is enough for the ASCII value
// names. cch includes the terminator, and a longer name is cut.
void regName(char16_t *pwsz, size_t cch, const char *pszFormat, uint32_t u)
{
    char sz[64];
    snprintf(sz, sizeof(sz), pszFormat, u);
    size_t i = 0;
    for (; sz[i] && i + 1 < cch; i++)
        pwsz[i] = char16_t(sz[i]);
    pwsz[i] = 0;
}

/** A display's value name: the bare name for display 0, with the number behind it else. */
void displayValueName(char16_t *pwsz, size_t cch, const char *pszBase, uint32_t iDisplay)
{
    char szFormat[32];
    // Builds a format, not yet the name: display 2 gives "CustomXRes%u", which regName turns into
    // CustomXRes2. For display 0 the format has no placeholder and the number is ignored.
    snprintf(szFormat, sizeof(szFormat), iDisplay ? "%s%%u" : "%s", pszBase);
    regName(pwsz, cch, szFormat, iDisplay);
}

// Only logs and then returns, so callers need their own bounds check before they write to the
// list.
void modesAssert(bool fOk, const char *pszExpr, unsigned uLine)
{
    if (!fOk)
    {
        RTAssertMsg1Weak(pszExpr, uLine, kpszModesFile, "QuilWddmBuildVideoModesInfo");
        RTAssertMsg2Weak("cModes(%d)\n", int(QUIL_MAX_MODES));
    }
}

} // namespace

// Fills a complete description from size and depth. The reduction comes off the visible and the
// bitmap height but not the width or stride; it must not exceed cy, as the subtraction is
// unsigned.
void quilFillVideoModeInfo(VIDEO_MODE_INFORMATION *pMode, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iIndex,
                           uint32_t cyReduction) noexcept
{
    memset(pMode, 0, sizeof(*pMode));
    pMode->Length = sizeof(*pMode);
    pMode->ModeIndex = iIndex;
    pMode->VisScreenWidth = cx;
    pMode->VisScreenHeight = cy - cyReduction;
    // Whole bytes per pixel times the width: 800 at 32 bits gives 3200.
    pMode->ScreenStride = cx * ((cBits + 7) / 8);
    pMode->NumberOfPlanes = 1;
    pMode->BitsPerPlane = cBits;
    pMode->Frequency = 60;
    pMode->XMillimeter = 320;
    pMode->YMillimeter = 240;
    pMode->VideoMemoryBitmapWidth = cx;
    pMode->VideoMemoryBitmapHeight = cy - cyReduction;
    pMode->AttributeFlags = 0x23;
    switch (cBits)
    {
        case 8:
            // No channel masks at this depth; they stay zero from the memset.
            pMode->NumberRedBits = pMode->NumberGreenBits = pMode->NumberBlueBits = 6;
            pMode->AttributeFlags = 0x2F;
            break;
        case 16:
            pMode->NumberRedBits = 5;
            pMode->NumberGreenBits = 6;
            pMode->NumberBlueBits = 5;
            // The masks match the 5-6-5 bit counts set above: the top five bits, the middle six
            // and the low five.
            pMode->RedMask = 0xF800;
            pMode->GreenMask = 0x7E0;
            pMode->BlueMask = 0x1F;
            break;
        case 24:
        case 32:
            pMode->NumberRedBits = pMode->NumberGreenBits = pMode->NumberBlueBits = 8;
            pMode->RedMask = 0xFF0000;
            pMode->GreenMask = 0xFF00;
            pMode->BlueMask = 0xFF;
            break;
        default:
            break;
    }
}

// Returns a pointer into the shared table, so a write through it changes the mode that later
// builds use. Null for a display out of range.
VIDEO_MODE_INFORMATION *quilWddmCustomMode(uint32_t iDisplay) noexcept
{
    return iDisplay < QUIL_VIDEO_MAX_SOURCES ? &g_aCustomModes[iDisplay] : nullptr;
}

// Gives every display 800x600 at 32 bits and then applies the registry values. The index stays 0,
// so the first build still checks the mode against the host and the memory limit.
void quilWddmInitCustomModes(QuilMpDevExt *pDevExt) noexcept
{
    HANDLE hKey = nullptr;
    quilWddmRegOpenDrvKey(pDevExt, &hKey);
    quilFillVideoModeInfo(&g_aCustomModes[0], 800, 600, 32, 0, 0);
    for (uint32_t i = 1; i < QUIL_VIDEO_MAX_SOURCES; i++)
        g_aCustomModes[i] = g_aCustomModes[0];
    for (uint32_t d = 0; d < pDevExt->HGSMI.cDisplays && d < QUIL_VIDEO_MAX_SOURCES; d++)
    {
        char16_t wszX[32], wszY[32], wszB[32];
        displayValueName(wszX, 32, "CustomXRes", d);
        displayValueName(wszY, 32, "CustomYRes", d);
        displayValueName(wszB, 32, "CustomBPP", d);
        uint32_t cx = 0, cy = 0, cBits = 0;
        if (hKey)
        {
            quilWddmRegQueryDwordNull(hKey, reinterpret_cast<PCWSTR>(wszX), &cx);
            quilWddmRegQueryDwordNull(hKey, reinterpret_cast<PCWSTR>(wszY), &cy);
            quilWddmRegQueryDwordNull(hKey, reinterpret_cast<PCWSTR>(wszB), &cBits);
        }
        VIDEO_MODE_INFORMATION &m = g_aCustomModes[d];
        if (!cx && !cy && !cBits)
            continue;
        // A missing value comes from the default: with only a width of 1024 stored, the mode
        // becomes 1024x600 at 32 bits.
        if (!cx)
            cx = m.VisScreenWidth;
        if (!cy)
            cy = m.VisScreenHeight;
        if (!cBits)
            cBits = m.BitsPerPlane;
        // With a depth that is not offered, the stored values are ignored as a whole and the
        // default stays.
        if (depthOffered(cBits))
            quilFillVideoModeInfo(&m, cx, cy, cBits, 0, 0);
    }
    if (hKey)
        quilWddmRegCloseKey(hKey);
}

// Writes up to cMax modes in the order 800x600, standard table, registry, and returns how many.
// *piPreferred is an index into paModes; it is 0 when nothing better was found, even if the list
// is empty.
uint32_t quilBuildStandardModes(QuilMpDevExt *pDevExt, uint32_t iTarget, VIDEO_MODE_INFORMATION *paModes,
                                uint32_t cMax, int32_t *piPreferred) noexcept
{
    uint32_t const cbLimit = perScreenLimit(pDevExt);
    uint32_t c = 0;
    int32_t iPreferred = 0;
    // These modes are listed without asking the host; only the memory limit and the depth decide.
    for (uint32_t cBits : {8u, 16u, 24u, 32u})
        if (c < cMax && 800u * 600u * ((cBits + 7) / 8) <= cbLimit && depthOffered(cBits))
        {
            // The 32-bit entry is preferred. If 8, 16 and 32 bits all fit, they take slots 0, 1
            // and 2, and the preferred index is 2.
            if (cBits == 32)
                iPreferred = int32_t(c);
            quilFillVideoModeInfo(&paModes[c], 800, 600, cBits, c + 1, 0);
            c++;
        }

    uint32_t const cyReduction = quilVideoHostHeightReduction();
    for (uint32_t cBytes = 1; cBytes <= 4; cBytes++)
        for (const Resolution &r : kaStandard)
        {
            if (c >= cMax)
                break;
            if (r.cx * r.cy * cBytes > cbLimit)
                continue;
            // Already listed above. With a height reduction the entry is shorter than 600 lines
            // and so is a different mode.
            if (r.cx == 800 && r.cy == 600 && !cyReduction)
                continue;
            uint32_t const cBits = cBytes * 8;
            // The host is asked about the height that will really be shown, after the reduction.
            if (!quilVideoHostIsModeSupported(iTarget, r.cx, r.cy - cyReduction, cBits))
                continue;
            if (!depthOffered(cBits))
                continue;
            quilFillVideoModeInfo(&paModes[c], r.cx, r.cy, cBits, c + 1, cyReduction);
            c++;
        }

    HANDLE hKey = nullptr;
    quilWddmRegOpenDrvKey(pDevExt, &hKey);
    int32_t iFirstCustom = -1;
    // Reads numbered entries from 0 on. The first one with a missing value ends the scan, so with
    // entries 0 and 2 stored only 0 is seen.
    for (uint32_t k = 0; k < 128 && c < cMax && hKey; k++)
    {
        char16_t wszW[40], wszH[40], wszB[40];
        regName(wszW, 40, "CustomMode%uWidth", k);
        regName(wszH, 40, "CustomMode%uHeight", k);
        regName(wszB, 40, "CustomMode%uBPP", k);
        uint32_t cx = 0, cy = 0, cBits = 0;
        if (quilWddmRegQueryDword(hKey, reinterpret_cast<PCWSTR>(wszW), &cx) != STATUS_SUCCESS
            || quilWddmRegQueryDword(hKey, reinterpret_cast<PCWSTR>(wszH), &cy) != STATUS_SUCCESS
            || quilWddmRegQueryDword(hKey, reinterpret_cast<PCWSTR>(wszB), &cBits) != STATUS_SUCCESS)
            break;
        // Unless the adapter takes any width, it is rounded down to a multiple of 8 and kept to 16
        // bits: 1366 becomes 1360.
        if (!pDevExt->fAnyX)
            cx = (cx & ~7u) & 0xFFFF;
        if (cx > 0x10000 || cy > 0x10000)
            break;
        // An unknown depth ends the scan, as do the size, memory and host tests around it, whereas
        // a valid 24-bit entry is skipped and the scan goes on.
        if (cBits != 16 && cBits != 24 && cBits != 32)
            break;
        if (cx * cy * (cBits / 8) > cbLimit)
            break;
        if (!quilVideoHostIsModeSupported(iTarget, cx, cy, cBits))
            break;
        if (cBits == 24)
            continue;
        // Written to the next free slot on trial. It counts only once c goes up, so a duplicate is
        // simply overwritten by the next entry.
        quilFillVideoModeInfo(&paModes[c], cx, cy, cBits, c + 1, cyReduction);
        int32_t const iEarlier = findMode(paModes, c, paModes[c]);
        if (iEarlier >= 0)
        {
            // Already listed: the position goes to the next one.
            if (iFirstCustom < 0)
            {
                iFirstCustom = iEarlier;
                iPreferred = iEarlier;
            }
            continue;
        }
        // Only the first accepted registry mode replaces the preferred 800x600; later ones are
        // listed without changing the choice.
        if (iFirstCustom < 0)
        {
            iFirstCustom = int32_t(c);
            iPreferred = int32_t(c);
        }
        c++;
    }
    if (hKey)
        quilWddmRegCloseKey(hKey);
    *piPreferred = iPreferred;
    return c;
}

// Completes a partly given mode and checks it. The completed values are written back even when the
// result is false, except for a display out of range, where the arguments stay untouched.
bool quilWddmCheckRequestedMode(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t *pcx, uint32_t *pcy,
                                uint32_t *pcBits) noexcept
{
    if (iDisplay >= QUIL_VIDEO_MAX_SOURCES)
        return false;
    uint32_t cx = *pcx, cy = *pcy, cBits = *pcBits;
    const QuilWddmSource &src = pDevExt->aSources[iDisplay];
    // Zero fields come from the primary surface currently in use, or from the custom mode when
    // there is none.
    if (src.pPrimaryAllocation)
    {
        const QUILWDDM_SURFACE_DESC &d = src.pPrimaryAllocation->SurfDesc;
        cx = cx ? cx : d.width;
        cy = cy ? cy : d.height;
        cBits = cBits ? cBits : d.bpp;
    }
    else
    {
        const VIDEO_MODE_INFORMATION &m = g_aCustomModes[iDisplay];
        cx = cx ? cx : m.VisScreenWidth;
        cy = cy ? cy : m.VisScreenHeight;
        cBits = cBits ? cBits : m.BitsPerPlane;
    }
    if (!pDevExt->fAnyX)
        cx = (cx & ~7u) & 0xFFFF;
    // Reached with zero only if the fallback had no depth either.
    if (!cBits)
        cBits = 32;
    *pcx = cx;
    *pcy = cy;
    *pcBits = cBits;
    if (cBits == 24 || !depthOffered(cBits))
        return false;
    if (!quilVideoHostIsModeSupported(iDisplay, cx, cy, cBits))
        return false;
    if (!cx || !cy)
        return false;
    // Computed in 64 bits so that large sizes cannot wrap. The comparison is strict: a mode that
    // takes exactly the display's share is refused.
    return uint64_t(cx) * cy * (cBits / 8) < perScreenLimit(pDevExt);
}

// Stores the mode under the names quilWddmInitCustomModes reads, so the choice is found at the
// next start. If the key cannot be opened, the mode is not saved and the caller is not told.
void quilWddmSaveCustomMode(QuilMpDevExt *pDevExt, uint32_t iDisplay, const VIDEO_MODE_INFORMATION *pMode) noexcept
{
    HANDLE hKey = nullptr;
    if (quilWddmRegOpenDrvKey(pDevExt, &hKey) || !hKey)
        return;
    char16_t wszX[32], wszY[32], wszB[32];
    displayValueName(wszX, 32, "CustomXRes", iDisplay);
    displayValueName(wszY, 32, "CustomYRes", iDisplay);
    displayValueName(wszB, 32, "CustomBPP", iDisplay);
    quilWddmRegSetDwordNull(hKey, reinterpret_cast<PCWSTR>(wszX), pMode->VisScreenWidth);
    quilWddmRegSetDwordNull(hKey, reinterpret_cast<PCWSTR>(wszY), pMode->VisScreenHeight);
    quilWddmRegSetDwordNull(hKey, reinterpret_cast<PCWSTR>(wszB), pMode->BitsPerPlane);
    quilWddmRegCloseKey(hKey);
}

// Lists each size once, in the order of first appearance. Modes 800x600 at 8, 16 and 32 bits
// followed by 640x480 give two resolutions; if mode 2 is preferred, resolution 0 is. ~0u remains
// when the preferred mode is not among those walked.
void quilWddmBuildResolutions(QuilWddmModesInfo *pInfo) noexcept
{
    pInfo->cResolutions = 0;
    pInfo->iPreferredResolution = ~0u;
    for (uint32_t i = 0; i < pInfo->cModes; i++)
    {
        const VIDEO_MODE_INFORMATION &m = pInfo->aModes[i];
        uint32_t j = 0;
        for (; j < pInfo->cResolutions; j++)
            if (pInfo->aResolutions[j].cx == m.VisScreenWidth && pInfo->aResolutions[j].cy == m.VisScreenHeight)
                break;
        // The search found no match, so j is also the index of the entry to be added.
        if (j == pInfo->cResolutions)
        {
            if (pInfo->cResolutions >= QUIL_MAX_MODES)
                break;
            pInfo->aResolutions[j] = QuilWddmResolution{m.VisScreenWidth, m.VisScreenHeight};
            pInfo->cResolutions++;
        }
        if (i == pInfo->iPreferredMode)
            pInfo->iPreferredResolution = j;
    }
}

// Rebuilds one target's list from scratch. Later sources can take over the preference: a custom
// mode from the standard list, and an extra mode that is already listed from both. iTarget indexes
// g_aCustomModes unchecked, so callers must keep it in range.
void QuilWddmBuildVideoModesInfo(QuilMpDevExt *pDevExt, uint32_t iTarget, QuilWddmModesInfo *pInfo,
                                 VIDEO_MODE_INFORMATION *paExtra, uint32_t cExtra) noexcept
{
    pInfo->cResolutions = QUIL_MAX_MODES;
    int32_t iPreferred = 0;
    pInfo->cModes = quilBuildStandardModes(pDevExt, iTarget, pInfo->aModes, QUIL_MAX_MODES, &iPreferred);
    pInfo->iPreferredMode = uint32_t(iPreferred);

    // A reference into the shared table: changes made here last beyond this build.
    VIDEO_MODE_INFORMATION &custom = g_aCustomModes[iTarget];
    uint32_t cx = 0, cy = 0, cBits = 0, iDisplay = 0;
    // Takes the host's request only if it has at least one non-zero value, passes the check and
    // names this target. The check fills in missing values and aligns the width before the mode is
    // stored.
    if (quilVideoHostDisplayChangeRequest(&cx, &cy, &cBits, &iDisplay) && (cx || cy || cBits)
        && iDisplay < QUIL_VIDEO_MAX_SOURCES && quilWddmCheckRequestedMode(pDevExt, iDisplay, &cx, &cy, &cBits)
        && iDisplay == iTarget)
    {
        // Index 1 marks the mode as accepted, so the check below is skipped in this build and the
        // saved mode is used directly.
        quilFillVideoModeInfo(&custom, cx, cy, cBits, 1, 0);
        quilWddmSaveCustomMode(pDevExt, iTarget, &custom);
    }

    // Not accepted so far, as after start-up. If the check fails, the index stays 0 and the custom
    // mode is left out of this build, to be tried again in the next.
    if (!custom.ModeIndex)
    {
        uint32_t cxC = custom.VisScreenWidth, cyC = custom.VisScreenHeight, cBitsC = custom.BitsPerPlane;
        if (quilWddmCheckRequestedMode(pDevExt, iTarget, &cxC, &cyC, &cBitsC))
            quilFillVideoModeInfo(&custom, cxC, cyC, cBitsC, 1, 0);
    }
    if (custom.ModeIndex)
    {
        modesAssert(pInfo->cModes != QUIL_MAX_MODES, "RT_ELEMENTS(pModes->aModes) == pModes->cModes", __LINE__);
        // The assertion above only logs; this test is what prevents a write past the array.
        if (pInfo->cModes < QUIL_MAX_MODES)
        {
            int32_t const iFound = findMode(pInfo->aModes, pInfo->cModes, custom);
            if (iFound >= 0)
                pInfo->iPreferredMode = uint32_t(iFound);
            else
            {
                custom.ModeIndex = pInfo->cModes;
                pInfo->aModes[pInfo->cModes] = custom;
                pInfo->iPreferredMode = pInfo->cModes++;
            }
            // A copy, since the loop appends to the array this mode comes from.
            VIDEO_MODE_INFORMATION const pref = pInfo->aModes[pInfo->iPreferredMode];
            // Offers the preferred size at the other depths too: 1360x768 at 32 bits also brings 8
            // and 16 bits, unless they are already listed or the list is full.
            for (uint32_t cDepth : {8u, 16u, 32u})
            {
                if (cDepth == pref.BitsPerPlane || pInfo->cModes >= QUIL_MAX_MODES)
                    continue;
                VIDEO_MODE_INFORMATION m;
                quilFillVideoModeInfo(&m, pref.VisScreenWidth, pref.VisScreenHeight, cDepth, pInfo->cModes, 0);
                if (findMode(pInfo->aModes, pInfo->cModes, m) >= 0)
                    continue;
                modesAssert(pInfo->cModes < QUIL_MAX_MODES, "RT_ELEMENTS(pModes->aModes) > pModes->cModes", __LINE__);
                pInfo->aModes[pInfo->cModes++] = m;
            }
        }
    }

    for (uint32_t i = 0; i < cExtra; i++)
    {
        if (pInfo->cModes >= QUIL_MAX_MODES)
            break;
        VIDEO_MODE_INFORMATION &e = paExtra[i];
        // Changes the caller's entry in place, so the array passed in holds the aligned width
        // afterwards.
        if (!pDevExt->fAnyX)
            e.VisScreenWidth &= ~7u;
        if (!quilVideoHostIsModeSupported(iTarget, e.VisScreenWidth, e.VisScreenHeight, e.BitsPerPlane))
            continue;
        int32_t const iFound = findMode(pInfo->aModes, pInfo->cModes, e);
        if (iFound >= 0)
        {
            // An extra mode already in the list becomes the preferred one; a new one is appended
            // below and leaves the preference as it is.
            pInfo->iPreferredMode = uint32_t(iFound);
            continue;
        }
        modesAssert(pInfo->cModes < QUIL_MAX_MODES, "RT_ELEMENTS(pModes->aModes) > pModes->cModes", __LINE__);
        pInfo->aModes[pInfo->cModes] = e;
        pInfo->aModes[pInfo->cModes].ModeIndex = pInfo->cModes;
        pInfo->cModes++;
    }
    // Has to come last, because it reads the final mode list and preferred index.
    quilWddmBuildResolutions(pInfo);
}

// Only the counts are cleared. Pointers to the table stay valid, and quilWddmGetModesInfo rebuilds
// a target at its next use.
void quilWddmInvalidateModes() noexcept
{
    for (QuilWddmModesInfo &i : g_aModesInfo)
        i.cModes = 0;
}

// Builds the list on first use and returns the cached one afterwards. Null for a target that does
// not exist. A build that finds no mode leaves the count at 0, so the next call tries again.
QuilWddmModesInfo *quilWddmGetModesInfo(QuilMpDevExt *pDevExt, uint32_t iTarget) noexcept
{
    if (iTarget >= pDevExt->HGSMI.cDisplays || iTarget >= QUIL_VIDEO_MAX_SOURCES)
        return nullptr;
    QuilWddmModesInfo *pInfo = &g_aModesInfo[iTarget];
    if (!pInfo->cModes)
        QuilWddmBuildVideoModesInfo(pDevExt, iTarget, pInfo, nullptr, 0);
    return pInfo;
}

// Returns the whole table, indexed by target. Entries from cDisplays on are not built here, so
// callers should stop at that count.
QuilWddmModesInfo *quilWddmGetAllModesInfo(QuilMpDevExt *pDevExt) noexcept
{
    for (uint32_t i = 0; i < pDevExt->HGSMI.cDisplays && i < QUIL_VIDEO_MAX_SOURCES; i++)
        quilWddmGetModesInfo(pDevExt, i);
    return g_aModesInfo;
}

// Maps a format number to a depth: 21 to 32 bits, 23 to 16 and 41 to 8. For other numbers it
// returns false and does not touch *pMode.
bool quilMakeModeFromFormat(VIDEO_MODE_INFORMATION *pMode, uint32_t uFormat, uint32_t cx, uint32_t cy) noexcept
{
    switch (uFormat)
    {
        case 21:
            quilFillVideoModeInfo(pMode, cx, cy, 32, 0, 0);
            return true;
        case 23:
            quilFillVideoModeInfo(pMode, cx, cy, 16, 0, 0);
            return true;
        case 41:
            quilFillVideoModeInfo(pMode, cx, cy, 8, 0, 0);
            return true;
        default:
            return false;
    }
}

// Drops the cached lists, builds each target that has a valid request with that mode as an extra,
// and lets the final call fill the targets that are still empty.
void quilWddmRebuildModes(QuilMpDevExt *pDevExt, const QuilWddmRequestedMode *paModes, uint32_t cModes) noexcept
{
    quilWddmInvalidateModes();
    for (uint32_t i = 0; i < cModes; i++)
    {
        const QuilWddmRequestedMode &r = paModes[i];
        if (r.iTarget >= pDevExt->HGSMI.cDisplays || r.iTarget >= QUIL_VIDEO_MAX_SOURCES)
            continue;
        uint32_t uFormat;
        switch (r.cBits)
        {
            case 8: uFormat = 41; break;
            case 16: uFormat = 23; break;
            // quilMakeModeFromFormat has no case for 20, so a 24-bit request gets no build of its
            // own.
            case 24: uFormat = 20; break;
            case 32: uFormat = 21; break;
            // Inside the switch this continues the outer loop, so a request with an unknown depth
            // is skipped.
            default: continue;
        }
        VIDEO_MODE_INFORMATION m;
        if (quilMakeModeFromFormat(&m, uFormat, r.cx, r.cy))
            QuilWddmBuildVideoModesInfo(pDevExt, r.iTarget, &g_aModesInfo[r.iTarget], &m, 1);
    }
    quilWddmGetAllModesInfo(pDevExt);
}

// Copies the modes of one resolution and gives the preferred one's position among them, or -1 if
// it is not there. With cMax 0 nothing is written to paOut, so a caller can ask for the count
// first.
NTSTATUS quilWddmFindModesForResolution(const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, int32_t iPreferred,
                                        const QuilWddmResolution *pRes, VIDEO_MODE_INFORMATION *paOut, uint32_t cMax,
                                        uint32_t *pcOut, int32_t *piPreferredOut) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    uint32_t c = 0;
    int32_t iPref = -1;
    for (uint32_t i = 0; i < cModes; i++)
    {
        if (paModes[i].VisScreenWidth != pRes->cx || paModes[i].VisScreenHeight != pRes->cy)
            continue;
        // Counting goes on after the buffer is full: three matches with room for two copy two,
        // return STATUS_BUFFER_TOO_SMALL and report 3 as the size needed.
        if (c < cMax)
            paOut[c] = paModes[i];
        else
            rc = STATUS_BUFFER_TOO_SMALL;
        // The position is among the matches, not the input. If the buffer was too small, it can
        // lie behind the copied entries.
        if (int32_t(i) == iPreferred)
            iPref = int32_t(c);
        c++;
    }
    *pcOut = c;
    *piPreferredOut = iPref;
    return rc;
}
