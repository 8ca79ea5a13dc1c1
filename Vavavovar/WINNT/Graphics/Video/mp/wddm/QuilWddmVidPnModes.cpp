// The mode sets of video present networks built from the miniport's mode tables: source modes
// from legacy mode records, target and monitor modes from resolutions with the signal timing,
// the pinned-mode queries, and the modes one path keeps offering once the other side is pinned.
#include "QuilWddmVidPn.h"
#include "QuilWddmInternal.h"

#include <nt/ex.h>

namespace {

using SOURCEMODE = D3DKMDT_VIDPN_SOURCE_MODE;
using TARGETMODE = D3DKMDT_VIDPN_TARGET_MODE;
using MONITORMODE = D3DKMDT_MONITOR_SOURCE_MODE;

constexpr uint32_t kfModeGraphics = 0x2, kfModePaletteDriven = 0x4, kfModeManagedPalette = 0x8;

uint32_t quilWddmCalcPixelFormat(const VIDEO_MODE_INFORMATION &m)
{
    bool const fPalette = (m.AttributeFlags & (kfModePaletteDriven | kfModeManagedPalette))
                       == (kfModePaletteDriven | kfModeManagedPalette);
    bool const fNoPalette = !(m.AttributeFlags & (kfModePaletteDriven | kfModeManagedPalette));
    bool const fRgb888 = m.RedMask == 0xFF0000 && m.GreenMask == 0xFF00 && m.BlueMask == 0xFF;
    switch (m.BitsPerPlane)
    {
        case 8:
            return fPalette ? D3DDDIFMT_P8 : 0;
        case 16:
            return fNoPalette && m.RedMask == 0xF800 && m.GreenMask == 0x07E0 && m.BlueMask == 0x001F ? D3DDDIFMT_R5G6B5 : 0;
        case 24:
            return fNoPalette && fRgb888 ? D3DDDIFMT_R8G8B8 : 0;
        case 32:
            return fNoPalette && fRgb888 ? D3DDDIFMT_A8R8G8B8 : 0;
        default:
            return 0;
    }
}

NTSTATUS quilVidPnPopulateSourceModeInfoFromLegacy(SOURCEMODE *pMode, const VIDEO_MODE_INFORMATION &m)
{
    if (!(m.AttributeFlags & kfModeGraphics))
    {
        quilWddmLog(__func__, "text mode not supported currently");
        return STATUS_INVALID_PARAMETER;
    }
    uint32_t const uFormat = quilWddmCalcPixelFormat(m);
    if (!uFormat)
    {
        quilWddmLog(__func__, "quilWddmCalcPixelFormat failed");
        return STATUS_INVALID_PARAMETER;
    }
    pMode->Type = D3DKMDT_RMT_GRAPHICS;
    D3DKMDT_GRAPHICS_RENDERING_FORMAT &g = pMode->Format.Graphics;
    g.PrimSurfSize = D3DKMDT_2DREGION{m.VisScreenWidth, m.VisScreenHeight};
    g.VisibleRegionSize = g.PrimSurfSize;
    g.Stride = m.ScreenStride;
    g.PixelFormat = uFormat;
    g.ColorBasis = D3DKMDT_CB_SRGB;
    g.PixelValueAccessMode = uFormat == D3DDDIFMT_P8 ? D3DKMDT_PVAM_SETTABLEPALETTE : D3DKMDT_PVAM_DIRECT;
    return STATUS_SUCCESS;
}

void fillSignalInfo(D3DKMDT_VIDEO_SIGNAL_INFO *pInfo, const QuilWddmResolution &r)
{
    uint32_t const cxTotal = r.cx + 200, cyTotal = r.cy + 180;
    uint32_t const uPixelRate = cxTotal * cyTotal * 60;
    pInfo->VideoStandard = D3DKMDT_VSS_VESA_DMT;
    pInfo->ActiveSize = D3DKMDT_2DREGION{r.cx, r.cy};
    pInfo->TotalSize = D3DKMDT_2DREGION{cxTotal, cyTotal};
    pInfo->VSyncFreq = D3DDDI_RATIONAL{60000, 1000};
    pInfo->PixelRate = uPixelRate;
    pInfo->HSyncFreq = D3DDDI_RATIONAL{(uPixelRate / cyTotal) * 1000, 1000};
    pInfo->ScanLineOrdering = D3DDDI_VSSLO_PROGRESSIVE;
}

/** Adds the resolutions to a monitor's source mode set; a mode already there counts as added. */
NTSTATUS quilVidPnCreatePopulateMonitorSourceModeInfoFromLegacy(HANDLE hSet, const DXGK_MONITORSOURCEMODESET_INTERFACE *pIf,
                                                                uint32_t uOrigin, const QuilWddmResolution *paRes,
                                                                uint32_t cRes, uint32_t iPreferred)
{
    for (uint32_t i = 0; i < cRes; i++)
    {
        MONITORMODE *pMode = nullptr;
        NTSTATUS rc = pIf->pfnCreateNewModeInfo(hSet, &pMode);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnCreateNewModeInfo failed, Status(0x%x)", unsigned(rc));
            return rc;
        }
        quilVidPnFillMonitorMode(pMode, paRes[i], uOrigin, i == iPreferred);
        rc = pIf->pfnAddMode(hSet, pMode);
        if (rc == STATUS_SUCCESS)
            continue;
        NTSTATUS const rcRelease = pIf->pfnReleaseModeInfo(hSet, pMode);
        if (rcRelease != STATUS_SUCCESS)
            quilWddmLog(__func__, "pfnReleaseModeInfo failed tmpStatus(0x%x)", unsigned(rcRelease));
        if (rc == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET)
            continue;
        quilWddmLog(__func__, "pfnAddMode failed, Status(0x%x)", unsigned(rc));
        return rc;
    }
    return STATUS_SUCCESS;
}

/** A new target mode set with the resolutions (the preferred one pinned when asked), assigned
 *  to the target; a set that could not be assigned is released. */
NTSTATUS assignTargetModes(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iTarget, const QuilWddmResolution *paRes,
                           uint32_t cRes, uint32_t iPreferred, bool fPinPreferred)
{
    HANDLE hSet = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *pSetIf = nullptr;
    NTSTATUS rc = pIf->pfnCreateNewTargetModeSet(hVidPn, iTarget, &hSet, &pSetIf);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnCreateNewTargetModeSet failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    for (uint32_t i = 0; i < cRes && rc == STATUS_SUCCESS; i++)
    {
        TARGETMODE *pMode = nullptr;
        rc = pSetIf->pfnCreateNewModeInfo(hSet, &pMode);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnCreateNewModeInfo failed Status(0x%x)", unsigned(rc));
            break;
        }
        fillSignalInfo(&pMode->VideoSignalInfo, paRes[i]);
        pMode->Preference = i == iPreferred ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED;
        UINT const id = pMode->Id;
        rc = pSetIf->pfnAddMode(hSet, pMode);
        if (rc != STATUS_SUCCESS)
        {
            pSetIf->pfnReleaseModeInfo(hSet, pMode);
            if (rc == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET)
                rc = STATUS_SUCCESS;
            else
                quilWddmLog(__func__, "pfnAddMode failed Status(0x%x)", unsigned(rc));
            continue;
        }
        if (fPinPreferred && i == iPreferred)
            rc = pSetIf->pfnPinMode(hSet, id);
    }
    if (rc == STATUS_SUCCESS)
        rc = pIf->pfnAssignTargetModeSet(hVidPn, iTarget, hSet);
    if (rc != STATUS_SUCCESS)
        pIf->pfnReleaseTargetModeSet(hVidPn, hSet);
    return rc;
}

/** A new source mode set with a mode per legacy record (the one at iPin pinned, -1 none),
 *  assigned to the source. */
NTSTATUS assignSourceModes(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iSource,
                           const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, int32_t iPin)
{
    HANDLE hSet = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE *pSetIf = nullptr;
    NTSTATUS rc = pIf->pfnCreateNewSourceModeSet(hVidPn, iSource, &hSet, &pSetIf);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnCreateNewSourceModeSet failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    for (uint32_t i = 0; i < cModes && rc == STATUS_SUCCESS; i++)
    {
        SOURCEMODE *pMode = nullptr;
        rc = pSetIf->pfnCreateNewModeInfo(hSet, &pMode);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnCreateNewModeInfo failed Status(0x%x)", unsigned(rc));
            break;
        }
        rc = quilVidPnPopulateSourceModeInfoFromLegacy(pMode, paModes[i]);
        UINT const id = pMode->Id;
        if (rc == STATUS_SUCCESS)
            rc = pSetIf->pfnAddMode(hSet, pMode);
        if (rc != STATUS_SUCCESS)
        {
            pSetIf->pfnReleaseModeInfo(hSet, pMode);
            if (rc == STATUS_GRAPHICS_MODE_ALREADY_IN_MODESET)
                rc = STATUS_SUCCESS;
            continue;
        }
        if (int32_t(i) == iPin)
            rc = pSetIf->pfnPinMode(hSet, id);
    }
    if (rc == STATUS_SUCCESS)
        rc = pIf->pfnAssignSourceModeSet(hVidPn, iSource, hSet);
    if (rc != STATUS_SUCCESS)
        pIf->pfnReleaseSourceModeSet(hVidPn, hSet);
    return rc;
}

/** The pinned mode of a source's or target's set, copied out; false when none is pinned. */
template <typename Mode, typename SetIf, typename Acquire, typename Release>
NTSTATUS pinnedMode(HANDLE hVidPn, uint32_t id, Acquire acquire, Release release, Mode *pOut, bool *pfPinned)
{
    *pfPinned = false;
    HANDLE hSet = nullptr;
    const SetIf *pSetIf = nullptr;
    NTSTATUS rc = acquire(hVidPn, id, &hSet, &pSetIf);
    if (rc != STATUS_SUCCESS)
        return rc;
    const Mode *pMode = nullptr;
    rc = pSetIf->pfnAcquirePinnedModeInfo(hSet, &pMode);
    if (rc == STATUS_GRAPHICS_MODE_NOT_PINNED)
        rc = STATUS_SUCCESS;
    else if (rc != STATUS_SUCCESS)
        quilWddmLog("quilVidPnHasPinnedMode", "pfnAcquirePinnedModeInfo failed Status(0x%x)", unsigned(rc));
    if (pMode)
    {
        *pOut = *pMode;
        *pfPinned = true;
        pSetIf->pfnReleaseModeInfo(hSet, pMode);
    }
    release(hVidPn, hSet);
    return rc;
}

} // namespace

void quilVidPnFillMonitorMode(MONITORMODE *pMode, const QuilWddmResolution &r, uint32_t uOrigin, bool fPreferred) noexcept
{
    fillSignalInfo(&pMode->VideoSignalInfo, r);
    pMode->ColorBasis = D3DKMDT_CB_SRGB;
    pMode->ColorCoeffDynamicRanges = D3DDDI_COLOR_COEFF_DYNAMIC_RANGES{8, 8, 8, 8};
    pMode->Origin = uOrigin;
    pMode->Preference = fPreferred ? D3DKMDT_MP_PREFERRED : D3DKMDT_MP_NOTPREFERRED;
}

NTSTATUS quilVidPnCheckAddMonitorModes(QuilMpDevExt *pDevExt, uint32_t iTarget, uint32_t uOrigin,
                                       const QuilWddmResolution *paRes, uint32_t cRes, uint32_t iPreferred) noexcept
{
    const DXGKRNL_INTERFACE &k = pDevExt->DxgkInterface;
    if (!k.DxgkCbQueryMonitorInterface)
        return STATUS_NOT_SUPPORTED;
    const DXGK_MONITOR_INTERFACE *pMonitor = nullptr;
    NTSTATUS rc = k.DxgkCbQueryMonitorInterface(k.DeviceHandle, DXGK_MONITOR_INTERFACE_VERSION_V1, &pMonitor);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "DxgkCbQueryMonitorInterface failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    HANDLE hSet = nullptr;
    const DXGK_MONITORSOURCEMODESET_INTERFACE *pSetIf = nullptr;
    rc = pMonitor->pfnAcquireMonitorSourceModeSet(k.DeviceHandle, iTarget, &hSet, &pSetIf);
    if (rc == STATUS_GRAPHICS_MONITOR_NOT_CONNECTED)
        return STATUS_SUCCESS;
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnAcquireMonitorSourceModeSet failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    rc = quilVidPnCreatePopulateMonitorSourceModeInfoFromLegacy(hSet, pSetIf, uOrigin, paRes, cRes, iPreferred);
    if (rc != STATUS_SUCCESS)
        quilWddmLog(__func__, "quilVidPnCreatePopulateMonitorSourceModeInfoFromLegacy failed Status(0x%x)", unsigned(rc));
    pMonitor->pfnReleaseMonitorSourceModeSet(k.DeviceHandle, hSet);
    return rc;
}

NTSTATUS quilVidPnCreatePopulateVidPnFromLegacy(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iDisplay,
                                                const VIDEO_MODE_INFORMATION *paModes, uint32_t cModes, int32_t iCurrent,
                                                const QuilWddmResolution &res) noexcept
{
    NTSTATUS rc = assignTargetModes(hVidPn, pIf, iDisplay, &res, 1, 0, true);
    if (rc != STATUS_SUCCESS)
        return rc;
    return assignSourceModes(hVidPn, pIf, iDisplay, paModes, cModes, iCurrent);
}

NTSTATUS quilVidPnHasPinnedSourceMode(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iSource, SOURCEMODE *pOut,
                                      bool *pfPinned) noexcept
{
    return pinnedMode<SOURCEMODE, DXGK_VIDPNSOURCEMODESET_INTERFACE>(hVidPn, iSource, pIf->pfnAcquireSourceModeSet,
                                                                     pIf->pfnReleaseSourceModeSet, pOut, pfPinned);
}

NTSTATUS quilVidPnHasPinnedTargetMode(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, uint32_t iTarget, TARGETMODE *pOut,
                                      bool *pfPinned) noexcept
{
    return pinnedMode<TARGETMODE, DXGK_VIDPNTARGETMODESET_INTERFACE>(hVidPn, iTarget, pIf->pfnAcquireTargetModeSet,
                                                                     pIf->pfnReleaseTargetModeSet, pOut, pfPinned);
}

/** A target without a pinned mode is offered every resolution of its display (only the pinned
 *  source mode's size when the source has one). */
NTSTATUS quilVidPnCofuncModalityForPathTarget(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                              uint32_t iSource, uint32_t iTarget) noexcept
{
    SOURCEMODE srcMode{};
    bool fSourcePinned = false;
    NTSTATUS rc = quilVidPnHasPinnedSourceMode(hVidPn, pIf, iSource, &srcMode, &fSourcePinned);
    if (rc != STATUS_SUCCESS)
        return rc;
    const QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(pDevExt, iTarget);
    if (!pInfo)
        return STATUS_SUCCESS;
    QuilWddmResolution aRes[QUIL_MAX_MODES];
    uint32_t cRes = 0, iPreferred = ~0u;
    for (uint32_t i = 0; i < pInfo->cResolutions; i++)
    {
        const QuilWddmResolution &r = pInfo->aResolutions[i];
        const D3DKMDT_2DREGION &s = srcMode.Format.Graphics.PrimSurfSize;
        if (fSourcePinned && (r.cx != s.cx || r.cy != s.cy))
            continue;
        if (i == pInfo->iPreferredResolution)
            iPreferred = cRes;
        aRes[cRes++] = r;
    }
    return assignTargetModes(hVidPn, pIf, iTarget, aRes, cRes, iPreferred, false);
}

/** A source without a pinned mode is offered every legacy mode of its display (only those of
 *  the pinned target mode's size when the target has one). */
NTSTATUS quilVidPnCofuncModalityForPathSource(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                              uint32_t iSource, uint32_t iTarget) noexcept
{
    TARGETMODE tgtMode{};
    bool fTargetPinned = false;
    NTSTATUS rc = quilVidPnHasPinnedTargetMode(hVidPn, pIf, iTarget, &tgtMode, &fTargetPinned);
    if (rc != STATUS_SUCCESS)
        return rc;
    const QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(pDevExt, iTarget);
    if (!pInfo)
        return STATUS_SUCCESS;
    auto *paModes = static_cast<VIDEO_MODE_INFORMATION *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(VIDEO_MODE_INFORMATION) * QUIL_MAX_MODES, QUILWDDM_POOL_TAG));
    if (!paModes)
        return STATUS_NO_MEMORY;
    uint32_t cModes = 0;
    for (uint32_t i = 0; i < pInfo->cModes; i++)
    {
        const VIDEO_MODE_INFORMATION &m = pInfo->aModes[i];
        const D3DKMDT_2DREGION &a = tgtMode.VideoSignalInfo.ActiveSize;
        if (fTargetPinned && (m.VisScreenWidth != a.cx || m.VisScreenHeight != a.cy))
            continue;
        paModes[cModes++] = m;
    }
    rc = assignSourceModes(hVidPn, pIf, iSource, paModes, cModes, -1);
    ExFreePoolWithTag(paModes, QUILWDDM_POOL_TAG);
    return rc;
}
