// The older-model miniport's mode table: the custom mode of every display, the standard list
// filtered by the video memory per display and by what the host supports, the registry's extra
// modes, and the host's display-change request placed behind them with an index that alternates
// between two values, so that the system notices a new request while the count stays the same.
#include "QuilVideoMp.h"

#include <cstdio>
#include <cstring>

namespace {

struct Resolution
{
    uint32_t cx, cy;
};
// Tried in this order once per pixel size, so the list is grouped by depth and not by resolution.
constexpr Resolution kaStandard[] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 960},
                                     {1280, 1024}, {1400, 1050}, {1600, 1200}, {1920, 1440}, {2560, 1024},
                                     {3840, 1024}, {5120, 1024}, {3200, 1200}, {4800, 1200}, {6400, 1200}};

// Upper bound for displays with a mode of their own. With all 64 in use, 194 - (64 + 2) = 128
// table records remain for the standard list.
constexpr uint32_t kcCustomModes = 64;

// One mode per display index: set from the registry at start and replaced by each accepted
// request.
VIDEO_MODE_INFORMATION g_aCustomModes[kcCustomModes];
// One table for all displays, rebuilt in place for whichever display asks.
VIDEO_MODE_INFORMATION g_aModes[QUIL_VIDEO_MODE_TABLE_SIZE];
uint32_t g_cModes = 0;
// The request placed last time; a request counts as new only when it differs from this one.
VIDEO_MODE_INFORMATION g_LastRequested;
// Counts new requests made while a mode is set. Only its lowest bit matters: it picks one of the
// two positions.
uint32_t g_cRequests = 0;

bool depthOffered(uint32_t cBits)
{
    return cBits == 8 || cBits == 16 || cBits == 24 || cBits == 32;
}

// Compares size and depth only; the index has to be left out because the same mode can sit at
// several places.
bool sameMode(const VIDEO_MODE_INFORMATION &a, const VIDEO_MODE_INFORMATION &b)
{
    return a.VisScreenHeight == b.VisScreenHeight && a.VisScreenWidth == b.VisScreenWidth
        && a.BitsPerPlane == b.BitsPerPlane;
}

// Builds a registry value name in wide characters. Without a number, pszFormat is taken as plain
// text. The result is cut to fit and terminated, so cch must be at least 1.
void valueName(char16_t *pwsz, size_t cch, const char *pszFormat, uint32_t u, bool fNumbered)
{
    char sz[48];
    if (fNumbered)
        snprintf(sz, sizeof(sz), pszFormat, u);
    else
        snprintf(sz, sizeof(sz), "%s", pszFormat);
    size_t i = 0;
    for (; sz[i] && i + 1 < cch; i++)
        pwsz[i] = char16_t(sz[i]);
    pwsz[i] = 0;
}

/** "CustomXRes" for display 0, "CustomXRes%d" for the others. */
void displayValueName(char16_t *pwsz, size_t cch, const char *pszBase, uint32_t iDisplay)
{
    // The doubled percent sign survives this step, giving "CustomXRes%u" as the format for the
    // next one; display 2 ends up with "CustomXRes2".
    char szFormat[32];
    snprintf(szFormat, sizeof(szFormat), "%s%%u", pszBase);
    valueName(pwsz, cch, iDisplay ? szFormat : pszBase, iDisplay, iDisplay != 0);
}

VP_STATUS dwordCallback(PVOID, PVOID pvContext, PWSTR, PVOID pvData, ULONG cbData)
{
    // Only a value of exactly four bytes is taken. The error returned otherwise makes readDword
    // report the value as missing.
    if (cbData != sizeof(uint32_t))
        return ERROR_INVALID_PARAMETER;
    memcpy(pvContext, pvData, sizeof(uint32_t));
    return NO_ERROR;
}

// Leaves *pu32 untouched on failure, so callers preset it with the value that should stand for a
// missing entry.
bool readDword(QuilVideoDevExt *pExt, const char16_t *pwszName, uint32_t *pu32)
{
    uint32_t u = 0;
    if (VideoPortGetRegistryParameters(pExt->pPrimary, reinterpret_cast<PWSTR>(const_cast<char16_t *>(pwszName)), 0,
                                       dwordCallback, &u)
        != NO_ERROR)
        return false;
    *pu32 = u;
    return true;
}

void writeDword(QuilVideoDevExt *pExt, const char16_t *pwszName, uint32_t u32)
{
    VideoPortSetRegistryParameters(pExt->pPrimary, reinterpret_cast<PWSTR>(const_cast<char16_t *>(pwszName)), &u32,
                                   sizeof(u32));
}

// The limit is kept only in the primary's extension and holds for each display alike.
uint32_t perDisplayLimit(QuilVideoDevExt *pExt)
{
    return pExt->pPrimary->u.ulMaxFrameBufferSize;
}

// Without the host channel only one display can be served.
uint32_t displayCount(QuilVideoDevExt *pExt)
{
    QuilHGSMICommon *pCommon = quilCommon(pExt);
    return pCommon && pCommon->fHGSMI ? pCommon->cDisplays : 1;
}

/** The standard list and the registry's extra modes, at most cMax records. */
uint32_t buildStandardModes(QuilVideoDevExt *pExt, VIDEO_MODE_INFORMATION *paModes, uint32_t cMax)
{
    uint32_t const cbLimit = perDisplayLimit(pExt);
    uint32_t const iTarget = pExt->iDevice;
    uint32_t c = 0;
    // The four 800x600 modes come first, checked against memory but not with the host, so the
    // table has usable entries at its start. The third of them, at index 2, later serves as
    // filler.
    for (uint32_t cBits : {8u, 16u, 24u, 32u})
        if (c < cMax && 800u * 600u * ((cBits + 7) / 8) <= cbLimit)
        {
            quilFillVideoModeInfo(&paModes[c], 800, 600, cBits, c + 1, 0);
            c++;
        }

    // Lines the host takes off the height. The host is asked about the reduced height, and the
    // table lists the reduced one.
    uint32_t const cyReduction = quilVideoHostHeightReduction();
    for (uint32_t cBytes = 1; cBytes <= 4; cBytes++)
        for (const Resolution &r : kaStandard)
        {
            if (c >= cMax)
                break;
            // Computed in 64 bits and with the full height, so the memory check is made before the
            // reduction.
            if (uint64_t(r.cx) * r.cy * cBytes > cbLimit)
                continue;
            // Already listed above, unless a reduction gives it a different height here.
            if (r.cx == 800 && r.cy == 600 && !cyReduction)
                continue;
            if (!quilVideoHostIsModeSupported(iTarget, r.cx, r.cy - cyReduction, cBytes * 8))
                continue;
            quilFillVideoModeInfo(&paModes[c], r.cx, r.cy, cBytes * 8, c + 1, cyReduction);
            c++;
        }

    // The registry's modes must be numbered without gaps: the first one that is missing or
    // unacceptable ends the search, even if later ones exist.
    for (uint32_t k = 0; k < 128 && c < cMax; k++)
    {
        char16_t wszW[40], wszH[40], wszB[40];
        valueName(wszW, 40, "CustomMode%uWidth", k, true);
        valueName(wszH, 40, "CustomMode%uHeight", k, true);
        valueName(wszB, 40, "CustomMode%uBPP", k, true);
        uint32_t cx = 0, cy = 0, cBits = 0;
        if (!readDword(pExt, wszW, &cx) || !readDword(pExt, wszH, &cy) || !readDword(pExt, wszB, &cBits))
            break;
        // Unless the device takes any width, the width is rounded down to a multiple of 8: 1366
        // becomes 1360.
        if (!pExt->pPrimary->u.fAnyX)
            cx = (cx & ~7u) & 0xFFFF;
        if (cx > 0x10000 || cy > 0x10000)
            break;
        // Unlike the standard list, extra modes with 8 bits are not accepted.
        if (cBits != 16 && cBits != 24 && cBits != 32)
            break;
        if (uint64_t(cx) * cy * (cBits / 8) > cbLimit)
            break;
        if (!quilVideoHostIsModeSupported(iTarget, cx, cy, cBits))
            break;
        quilFillVideoModeInfo(&paModes[c], cx, cy, cBits, c + 1, cyReduction);
        c++;
    }
    return c;
}

// Stores the mode under the same names quilInitCustomModes reads, so it is the display's custom
// mode again after a restart.
void saveCustomMode(QuilVideoDevExt *pExt, const VIDEO_MODE_INFORMATION &m)
{
    char16_t wszX[32], wszY[32], wszB[32];
    displayValueName(wszX, 32, "CustomXRes", pExt->iDevice);
    displayValueName(wszY, 32, "CustomYRes", pExt->iDevice);
    displayValueName(wszB, 32, "CustomBPP", pExt->iDevice);
    writeDword(pExt, wszX, m.VisScreenWidth);
    writeDword(pExt, wszY, m.VisScreenHeight);
    writeDword(pExt, wszB, m.BitsPerPlane);
}

} // namespace

void quilFillVideoModeInfo(VIDEO_MODE_INFORMATION *pMode, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iIndex,
                           uint32_t cyReduction) noexcept
{
    // Fields not set below stay 0, among them the colour masks of an 8-bit mode.
    memset(pMode, 0, sizeof(*pMode));
    pMode->Length = sizeof(*pMode);
    pMode->ModeIndex = iIndex;
    pMode->VisScreenWidth = cx;
    pMode->VisScreenHeight = cy - cyReduction;
    // Bytes per line with the depth rounded up to whole bytes: 800 pixels at 24 bits give 2400.
    pMode->ScreenStride = LONG(cx * ((cBits + 7) / 8));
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
            // Six bits per colour and no masks: pixels are palette indexes, and the colours come
            // from the palette registers.
            pMode->NumberRedBits = pMode->NumberGreenBits = pMode->NumberBlueBits = 6;
            pMode->AttributeFlags = 0x2F;
            break;
        case 16:
            pMode->NumberRedBits = 5;
            pMode->NumberGreenBits = 6;
            pMode->NumberBlueBits = 5;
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

// Fills all slots with a default and then overlays what the registry holds for the existing
// displays. It has to run before the table is built, which copies these slots without checking
// them again.
void quilInitCustomModes(QuilVideoDevExt *pExt) noexcept
{
    quilFillVideoModeInfo(&g_aCustomModes[0], 800, 600, 32, 0, 0);
    for (uint32_t i = 1; i < kcCustomModes; i++)
        g_aCustomModes[i] = g_aCustomModes[0];
    for (uint32_t d = 0; d < displayCount(pExt) && d < kcCustomModes; d++)
    {
        char16_t wszX[32], wszY[32], wszB[32];
        displayValueName(wszX, 32, "CustomXRes", d);
        displayValueName(wszY, 32, "CustomYRes", d);
        displayValueName(wszB, 32, "CustomBPP", d);
        uint32_t cx = 0, cy = 0, cBits = 0;
        // The results are ignored on purpose: a missing value stays 0 and is replaced by the
        // default below.
        readDword(pExt, wszX, &cx);
        readDword(pExt, wszY, &cy);
        readDword(pExt, wszB, &cBits);
        VIDEO_MODE_INFORMATION &m = g_aCustomModes[d];
        if (!cx && !cy && !cBits)
            continue;
        // Single values may be missing: with only the width stored as 1024 the mode becomes
        // 1024x600 at 32 bits.
        cx = cx ? cx : m.VisScreenWidth;
        cy = cy ? cy : m.VisScreenHeight;
        cBits = cBits ? cBits : m.BitsPerPlane;
        // An unknown depth discards the whole stored mode and keeps the default.
        if (depthOffered(cBits))
            quilFillVideoModeInfo(&m, cx, cy, cBits, 0, 0);
    }
}

// Completes and checks a wanted mode. Zero means unchanged and is filled from the current mode, or
// from the custom mode before the first one is set.
bool quilCheckRequestedMode(QuilVideoDevExt *pExt, uint32_t iDisplay, uint32_t *pcx, uint32_t *pcy,
                            uint32_t *pcBits) noexcept
{
    if (iDisplay >= kcCustomModes)
        return false;
    uint32_t cx = *pcx, cy = *pcy, cBits = *pcBits;
    if (pExt->CurrentMode)
    {
        cx = cx ? cx : pExt->CurrentModeWidth;
        cy = cy ? cy : pExt->CurrentModeHeight;
        cBits = cBits ? cBits : pExt->CurrentModeBPP;
    }
    else
    {
        const VIDEO_MODE_INFORMATION &m = g_aCustomModes[iDisplay];
        cx = cx ? cx : m.VisScreenWidth;
        cy = cy ? cy : m.VisScreenHeight;
        cBits = cBits ? cBits : m.BitsPerPlane;
    }
    if (!pExt->pPrimary->u.fAnyX)
        cx = (cx & ~7u) & 0xFFFF;
    // From here on the completed values are handed back, even if a check below refuses the mode,
    // so callers must use them only on success.
    if (!cBits)
        cBits = 32;
    *pcx = cx;
    *pcy = cy;
    *pcBits = cBits;
    if (!depthOffered(cBits))
        return false;
    if (!quilVideoHostIsModeSupported(iDisplay, cx, cy, cBits))
        return false;
    if (!cx || !cy)
        return false;
    // A mode that fills the display's memory exactly is refused here, while the standard list
    // accepts one.
    return uint64_t(cx) * cy * (cBits / 8) < perDisplayLimit(pExt);
}

// Rebuilds the shared table: standard modes, custom modes, then two closing records that carry the
// request or filler. The two are added in each case, so a request does not change the count by
// itself.
void quilBuildModesTable(QuilVideoDevExt *pExt) noexcept
{
    uint32_t const cDisplays = displayCount(pExt) < kcCustomModes ? displayCount(pExt) : kcCustomModes;
    // Room is kept for the custom modes and the two records of the request that follow.
    uint32_t n = buildStandardModes(pExt, g_aModes, QUIL_VIDEO_MODE_TABLE_SIZE - (cDisplays + 2));
    for (uint32_t d = 0; d < cDisplays; d++)
    {
        g_aModes[n] = g_aCustomModes[d];
        g_aModes[n].ModeIndex = n + 1;
        n++;
    }

    // Adds a copy of the third record as filler, with an index that fits its new place.
    auto appendEntry2 = [&n]() {
        g_aModes[n] = g_aModes[2];
        g_aModes[n].ModeIndex = n + 1;
        n++;
    };

    VIDEO_MODE_INFORMATION request{};
    bool fRequest = false;
    uint32_t cx = 0, cy = 0, cBits = 0, iDisplay = 0;
    // A request for another display is left alone here. The check comes last because it rewrites
    // the values.
    if (quilVideoHostDisplayChangeRequest(&cx, &cy, &cBits, &iDisplay) && (cx || cy || cBits) && iDisplay < kcCustomModes
        && iDisplay == pExt->iDevice && quilCheckRequestedMode(pExt, iDisplay, &cx, &cy, &cBits))
    {
        quilFillVideoModeInfo(&request, cx, cy, cBits, 0, 0);
        fRequest = true;
    }
    else if (!pExt->CurrentMode)
    {
        const VIDEO_MODE_INFORMATION &m = g_aCustomModes[pExt->iDevice < kcCustomModes ? pExt->iDevice : 0];
        cx = m.VisScreenWidth;
        cy = m.VisScreenHeight;
        cBits = m.BitsPerPlane;
        if (quilCheckRequestedMode(pExt, pExt->iDevice, &cx, &cy, &cBits))
        {
            quilFillVideoModeInfo(&request, cx, cy, cBits, 0, 0);
            fRequest = true;
        }
    }
    if (!fRequest)
    {
        // Two fillers keep the count the same as with a request.
        appendEntry2();
        appendEntry2();
        g_cModes = n;
        return;
    }

    bool fNew = false;
    if (!sameMode(request, g_LastRequested))
    {
        g_LastRequested = request;
        fNew = true;
    }
    // Earlier copies of the requested mode are overwritten with filler, so that it is found only
    // at the end, under the index chosen below.
    for (uint32_t i = 0; i < n; i++)
        if (sameMode(g_aModes[i], request))
        {
            g_aModes[i] = g_aModes[2];
            g_aModes[i].ModeIndex = i + 1;
        }
    bool fCopied = false;
    if (pExt->CurrentMode)
    {
        // Repeating the same request leaves the counter alone, and with it the position.
        if (fNew)
            g_cRequests++;
        // With 20 records so far, an even counter puts the request at index 21 and filler at 22;
        // an odd one swaps them. The count is 22 both ways, but a new request shows up under a
        // changed index.
        if (g_cRequests & 1)
        {
            appendEntry2();
            fCopied = true;
        }
    }
    request.ModeIndex = n + 1;
    g_aModes[n++] = request;
    // Kept as the display's custom mode, so the next table lists it even without a pending
    // request.
    if (pExt->iDevice < kcCustomModes)
        g_aCustomModes[pExt->iDevice] = request;
    // Without a current mode there is no index to alternate against, so the request fills both
    // closing records.
    if (!pExt->CurrentMode)
    {
        g_aModes[n] = request;
        g_aModes[n].ModeIndex = n + 1;
        n++;
    }
    else if (!fCopied)
        appendEntry2();
    g_cModes = n;
    saveCustomMode(pExt, request);
}

// The result points into the shared table, so its contents can change with the next rebuild. Null
// before the first mode is set.
VIDEO_MODE_INFORMATION *quilGetModeByIndex(QuilVideoDevExt *pExt) noexcept
{
    uint32_t const i = pExt->CurrentMode;
    return i >= 1 && i <= QUIL_VIDEO_MODE_TABLE_SIZE ? &g_aModes[i - 1] : nullptr;
}

// Takes a position counted from 0, unlike the mode numbers in requests, and is bounded by the size
// of the table, not by the modes in use.
VIDEO_MODE_INFORMATION *quilGetModeEntry(uint32_t iMode) noexcept
{
    return iMode < QUIL_VIDEO_MODE_TABLE_SIZE ? &g_aModes[iMode] : nullptr;
}

uint32_t quilGetModeCount() noexcept
{
    return g_cModes;
}

// The custom modes are not cleared here; quilInitCustomModes rewrites all of their slots.
void quilResetModeState() noexcept
{
    memset(g_aModes, 0, sizeof(g_aModes));
    memset(&g_LastRequested, 0, sizeof(g_LastRequested));
    g_cModes = 0;
    g_cRequests = 0;
}
