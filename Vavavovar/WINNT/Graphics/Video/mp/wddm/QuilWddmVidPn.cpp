// Video present networks: which topologies the adapter supports (identity paths only, without
// scaling, rotation, offsets or copy protection), the network it recommends for its displays,
// the modes that stay possible once some are pinned, the modes each monitor offers, and what a
// committed network changes (the sources' primary allocations and the scan-line emulation). The
// mode sets themselves are built in QuilWddmVidPnModes.cpp.
#include "QuilWddmVidPn.h"
#include "QuilWddmInternal.h"

#include <nt/ex.h>

#include <cstring>

namespace {

using PATH = D3DKMDT_VIDPN_PRESENT_PATH;
using SOURCEMODE = D3DKMDT_VIDPN_SOURCE_MODE;
using TARGETMODE = D3DKMDT_VIDPN_TARGET_MODE;
using MONITORMODE = D3DKMDT_MONITOR_SOURCE_MODE;

constexpr uint32_t kcMaxIds = 64;
/** A topology verdict per source or target id. */
constexpr uint8_t kNotInTopology = 0, kPresent = 1, kUnsupported = 2;

QuilMpDevExt *vidpnDevExt(HANDLE h)
{
    return static_cast<QuilMpDevExt *>(h);
}

bool notAnError(NTSTATUS rc)
{
    return rc == STATUS_GRAPHICS_DATASET_IS_EMPTY || rc == STATUS_GRAPHICS_NO_MORE_ELEMENTS_IN_DATASET;
}

/** Walks a set: the next element is fetched before the visitor gets the current one, which it
 *  releases; a visitor answering false ends the walk. */
template <typename Elem, typename First, typename Next, typename Release, typename Visit>
NTSTATUS enumSet(const char *pszFunction, const char *pszNextFailed, First first, Next next, Release release,
                 Visit visit)
{
    const Elem *pCur = nullptr;
    NTSTATUS rc = first(&pCur);
    if (notAnError(rc))
        return STATUS_SUCCESS;
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(pszFunction, "pfnAcquireFirstModeInfo failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    while (pCur)
    {
        const Elem *pNext = nullptr;
        NTSTATUS const rcNext = next(pCur, &pNext);
        if (!visit(pCur))
        {
            if (rcNext != STATUS_SUCCESS && !notAnError(rcNext))
                quilWddmLog(pszFunction, "%s Status(0x%x), ignored since callback returned false", pszNextFailed,
                            unsigned(rcNext));
            if (pNext)
                release(pNext);
            return STATUS_SUCCESS;
        }
        if (notAnError(rcNext))
            return STATUS_SUCCESS;
        if (rcNext != STATUS_SUCCESS)
        {
            quilWddmLog(pszFunction, "%s Status(0x%x)", pszNextFailed, unsigned(rcNext));
            return rcNext;
        }
        pCur = pNext;
    }
    return STATUS_SUCCESS;
}

template <typename Visit>
NTSTATUS quilVidPnEnumPaths(HANDLE hTopology, const DXGK_VIDPNTOPOLOGY_INTERFACE *pIf, Visit visit)
{
    return enumSet<PATH>(
        "quilVidPnEnumPaths", "pfnAcquireNextPathInfo Failed",
        [&](const PATH **pp) { return pIf->pfnAcquireFirstPathInfo(hTopology, pp); },
        [&](const PATH *p, const PATH **pp) { return pIf->pfnAcquireNextPathInfo(hTopology, p, pp); },
        [&](const PATH *p) { pIf->pfnReleasePathInfo(hTopology, p); }, visit);
}

/** The targets the topology connects to a source; a source not in it answers
 *  STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY. */
template <typename Visit>
NTSTATUS quilVidPnEnumTargetsForSource(HANDLE hTopology, const DXGK_VIDPNTOPOLOGY_INTERFACE *pIf, uint32_t iSource,
                                       Visit visit)
{
    SIZE_T cPaths = 0;
    NTSTATUS rc = pIf->pfnGetNumPathsFromSource(hTopology, iSource, &cPaths);
    if (rc == STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY)
        return rc;
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnGetNumPathsFromSource failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    for (SIZE_T i = 0; i < cPaths; i++)
    {
        UINT iTarget = 0;
        rc = pIf->pfnEnumPathTargetsFromSource(hTopology, iSource, i, &iTarget);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnEnumPathTargetsFromSource failed Status(0x%x)", unsigned(rc));
            return rc;
        }
        if (!visit(iTarget))
            break;
    }
    return STATUS_SUCCESS;
}

bool isPathSupported(const PATH &p)
{
    if (p.VidPnTargetId != p.VidPnSourceId)
        return false;
    const D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION &t = p.ContentTransformation;
    if (t.Scaling != D3DKMDT_VPPS_IDENTITY && t.Scaling != D3DKMDT_VPPS_UNPINNED && t.Scaling != D3DKMDT_VPPS_NOTSPECIFIED)
        return false;
    if (!t.ScalingSupport.Identity || t.ScalingSupport.Centered || t.ScalingSupport.Stretched)
        return false;
    if (t.Rotation != D3DKMDT_VPPR_IDENTITY && t.Rotation != D3DKMDT_VPPR_UNPINNED && t.Rotation != D3DKMDT_VPPR_NOTSPECIFIED)
        return false;
    if (!t.RotationSupport.Identity || t.RotationSupport.Rotate90 || t.RotationSupport.Rotate180
        || t.RotationSupport.Rotate270)
        return false;
    if (p.VisibleFromActiveTLOffset.cx || p.VisibleFromActiveTLOffset.cy || p.VisibleFromActiveBROffset.cx
        || p.VisibleFromActiveBROffset.cy)
        return false;
    if (p.VidPnTargetColorBasis != D3DKMDT_CB_UNINITIALIZED && p.VidPnTargetColorBasis != D3DKMDT_CB_SRGB)
        return false;
    if (p.VidPnTargetColorCoeffDynamicRanges.FourthChannel)
        return false;
    if (p.Content != D3DKMDT_VPPC_UNINITIALIZED && p.Content != D3DKMDT_VPPC_GRAPHICS)
        return false;
    const D3DKMDT_VIDPN_PRESENT_PATH_COPYPROTECTION &cp = p.CopyProtection;
    if (cp.CopyProtectionType != D3DKMDT_VPPMT_UNINITIALIZED && cp.CopyProtectionType != D3DKMDT_VPPMT_NOPROTECTION)
        return false;
    if (cp.APSTriggerBits || cp.CopyProtectionSupport != D3DKMDT_VPPCPS_NOPROTECTION)
        return false;
    return p.GammaRamp.Type == D3DDDI_GAMMARAMP_UNINITIALIZED || p.GammaRamp.Type == D3DDDI_GAMMARAMP_DEFAULT;
}

struct TopologyVerdict
{
    uint8_t a[kcMaxIds];
    bool fUnsupported;
};

NTSTATUS quilVidPnCheckTopology(HANDLE hTopology, const DXGK_VIDPNTOPOLOGY_INTERFACE *pIf, bool fBreakOnUnsupported,
                                TopologyVerdict *pVerdict)
{
    memset(pVerdict, 0, sizeof(*pVerdict));
    NTSTATUS rcVisit = STATUS_SUCCESS;
    NTSTATUS rc = quilVidPnEnumPaths(hTopology, pIf, [&](const PATH *p) {
        uint32_t const iSource = p->VidPnSourceId, iTarget = p->VidPnTargetId;
        uint32_t const uScaling = p->ContentTransformation.Scaling, uRotation = p->ContentTransformation.Rotation;
        uint32_t const uContent = p->Content;
        bool const fSupported = isPathSupported(*p);
        pIf->pfnReleasePathInfo(hTopology, p);
        if (iSource >= kcMaxIds || iTarget >= kcMaxIds)
        {
            rcVisit = STATUS_BUFFER_OVERFLOW;
            return false;
        }
        if (fSupported)
        {
            if (pVerdict->a[iSource] != kUnsupported)
                pVerdict->a[iSource] = kPresent;
            return true;
        }
        pVerdict->a[iSource] = pVerdict->a[iTarget] = kUnsupported;
        pVerdict->fUnsupported = true;
        quilWddmLog("quilVidPnCheckTopology", "path %u -> %u not supported (scaling %s, rotation %s, content %s)",
                    unsigned(iSource), unsigned(iTarget),
                    quilVidPnName(QuilVidPnNameKind::Scaling, uScaling),
                    quilVidPnName(QuilVidPnNameKind::Rotation, uRotation),
                    quilVidPnName(QuilVidPnNameKind::Content, uContent));
        return !fBreakOnUnsupported;
    });
    if (rc != STATUS_SUCCESS)
        return rc;
    if (rcVisit != STATUS_SUCCESS)
        return rcVisit;
    if (!fBreakOnUnsupported)
    {
        bool fAny = false;
        for (uint8_t v : pVerdict->a)
            fAny |= v != kNotInTopology;
        if (fAny && pVerdict->a[0] != kPresent)
        {
            quilWddmLog(__func__, "path 0 not set to present\n");
            for (uint8_t &v : pVerdict->a)
                if (v == kPresent)
                    v = kUnsupported;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS queryVidPn(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE **ppIf, const char *pszFunction)
{
    const DXGKRNL_INTERFACE &k = pDevExt->DxgkInterface;
    NTSTATUS rc = k.DxgkCbQueryVidPnInterface ? k.DxgkCbQueryVidPnInterface(hVidPn, DXGK_VIDPN_INTERFACE_VERSION_V1, ppIf)
                                              : STATUS_NOT_SUPPORTED;
    if (rc != STATUS_SUCCESS)
        quilWddmLog(pszFunction, "DxgkCbQueryVidPnInterface failed Status(0x%x)", unsigned(rc));
    return rc;
}

NTSTATUS getTopology(HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf, HANDLE *phTopology,
                     const DXGK_VIDPNTOPOLOGY_INTERFACE **ppTopIf, const char *pszFunction)
{
    NTSTATUS rc = pIf->pfnGetTopology(hVidPn, phTopology, ppTopIf);
    if (rc != STATUS_SUCCESS)
        quilWddmLog(pszFunction, "pfnGetTopology failed Status(0x%x)", unsigned(rc));
    return rc;
}

/** The source shows the allocation (null: nothing), as a source address call would set it. */
NTSTATUS quilVidPnCommitSourceMode(QuilMpDevExt *pDevExt, uint32_t iSource, QuilWddmAllocation *pAlloc)
{
    if (iSource >= pDevExt->cSources)
    {
        quilWddmLog(__func__, "invalid srcId (%d), cSources(%d)", int(iSource), int(pDevExt->cSources));
        return STATUS_INVALID_PARAMETER;
    }
    quilWddmAssignPrimary(&pDevExt->aSources[iSource], pAlloc, iSource);
    return STATUS_SUCCESS;
}

/** The scan-line emulation follows a target's pinned mode. */
NTSTATUS quilVidPnCommitTargetModeEnum(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                       uint32_t iTarget)
{
    HANDLE hSet = nullptr;
    const DXGK_VIDPNTARGETMODESET_INTERFACE *pSetIf = nullptr;
    NTSTATUS rc = pIf->pfnAcquireTargetModeSet(hVidPn, iTarget, &hSet, &pSetIf);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnAcquireTargetModeSet failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    const TARGETMODE *pMode = nullptr;
    rc = pSetIf->pfnAcquirePinnedModeInfo(hSet, &pMode);
    if (rc == STATUS_SUCCESS && !pMode)
        rc = STATUS_GRAPHICS_MODE_NOT_PINNED;
    if (rc != STATUS_SUCCESS && rc != STATUS_GRAPHICS_MODE_NOT_PINNED)
        quilWddmLog(__func__, "pfnAcquirePinnedModeInfo failed Status(0x%x)", unsigned(rc));
    if (pMode)
    {
        if (iTarget < QUIL_VIDEO_MAX_SOURCES)
        {
            auto &s = pDevExt->aScanLines[iTarget];
            uint32_t const cyActive = pMode->VideoSignalInfo.ActiveSize.cy, cyTotal = pMode->VideoSignalInfo.TotalSize.cy;
            if (s.cActiveHeight != cyActive || s.cTotalHeight != cyTotal)
            {
                s.cActiveHeight = cyActive;
                s.cTotalHeight = cyTotal;
                s.uCurLine = 0;
            }
        }
        pSetIf->pfnReleaseModeInfo(hSet, pMode);
    }
    pIf->pfnReleaseTargetModeSet(hVidPn, hSet);
    return rc;
}

NTSTATUS quilVidPnCommitSourceModeForSrcId(QuilMpDevExt *pDevExt, HANDLE hVidPn, const DXGK_VIDPN_INTERFACE *pIf,
                                           HANDLE hTopology, const DXGK_VIDPNTOPOLOGY_INTERFACE *pTopIf, uint32_t iSource,
                                           QuilWddmAllocation *pAlloc)
{
    HANDLE hSet = nullptr;
    const DXGK_VIDPNSOURCEMODESET_INTERFACE *pSetIf = nullptr;
    NTSTATUS rc = pIf->pfnAcquireSourceModeSet(hVidPn, iSource, &hSet, &pSetIf);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "pfnAcquireSourceModeSet failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    const SOURCEMODE *pMode = nullptr;
    rc = pSetIf->pfnAcquirePinnedModeInfo(hSet, &pMode);
    if (rc == STATUS_GRAPHICS_MODE_NOT_PINNED)
        rc = STATUS_SUCCESS;
    if (rc != STATUS_SUCCESS)
        quilWddmLog(__func__, "pfnAcquirePinnedModeInfo failed Status(0x%x)", unsigned(rc));
    else if (!pMode)
        rc = quilVidPnCommitSourceMode(pDevExt, iSource, pAlloc);
    else
    {
        rc = quilVidPnCommitSourceMode(pDevExt, iSource, pAlloc);
        if (rc != STATUS_SUCCESS)
            quilWddmLog(__func__, "quilVidPnCommitSourceMode failed Status(0x%x)", unsigned(rc));
        else
        {
            NTSTATUS rcTarget = STATUS_SUCCESS;
            rc = quilVidPnEnumTargetsForSource(hTopology, pTopIf, iSource, [&](uint32_t iTarget) {
                rcTarget = quilVidPnCommitTargetModeEnum(pDevExt, hVidPn, pIf, iTarget);
                return rcTarget == STATUS_SUCCESS;
            });
            if (rc == STATUS_GRAPHICS_SOURCE_NOT_IN_TOPOLOGY)
                rc = STATUS_SUCCESS;
            if (rc == STATUS_SUCCESS)
                rc = rcTarget;
        }
        pSetIf->pfnReleaseModeInfo(hSet, pMode);
    }
    pIf->pfnReleaseSourceModeSet(hVidPn, hSet);
    return rc;
}

/** The requested modes the tray sends with an invalidation: u32 count, then per display u32
 *  source id, width, height and bits per pixel. Entries beyond the data are not read. */
void rebuildFromRequest(QuilMpDevExt *pDevExt, const void *pvData, uint32_t cbData)
{
    if (!pvData || cbData < sizeof(uint32_t))
        return;
    uint32_t cModes;
    memcpy(&cModes, pvData, sizeof(cModes));
    uint32_t const cFit = (cbData - sizeof(uint32_t)) / sizeof(QuilWddmRequestedMode);
    if (cModes > cFit)
        cModes = cFit;
    if (cModes > QUIL_VIDEO_MAX_SOURCES)
        cModes = QUIL_VIDEO_MAX_SOURCES;
    QuilWddmRequestedMode aModes[QUIL_VIDEO_MAX_SOURCES];
    memcpy(aModes, static_cast<const uint8_t *>(pvData) + sizeof(uint32_t), cModes * sizeof(QuilWddmRequestedMode));
    quilWddmRebuildModes(pDevExt, aModes, cModes);
}

} // namespace

NTSTATUS DxgkDdiIsSupportedVidPn(HANDLE hAdapter, DXGKARG_ISSUPPORTEDVIDPN *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = vidpnDevExt(hAdapter);
    pArgs->IsVidPnSupported = FALSE;
    const DXGK_VIDPN_INTERFACE *pIf = nullptr;
    NTSTATUS rc = queryVidPn(pDevExt, pArgs->hDesiredVidPn, &pIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    HANDLE hTopology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *pTopIf = nullptr;
    rc = getTopology(pArgs->hDesiredVidPn, pIf, &hTopology, &pTopIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    TopologyVerdict v;
    rc = quilVidPnCheckTopology(hTopology, pTopIf, true, &v);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "quilVidPnCheckTopology failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    pArgs->IsVidPnSupported = !v.fUnsupported;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRecommendFunctionalVidPn(HANDLE hAdapter, const DXGKARG_RECOMMENDFUNCTIONALVIDPN *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = vidpnDevExt(hAdapter);
    rebuildFromRequest(pDevExt, pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize);
    uint32_t const cDisplays = pDevExt->cSources;

    for (uint32_t i = 0; i < cDisplays; i++)
    {
        const QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(pDevExt, i);
        if (!pInfo)
            continue;
        NTSTATUS rc = quilVidPnCheckAddMonitorModes(pDevExt, i, D3DKMDT_MCO_DRIVER, pInfo->aResolutions,
                                                    pInfo->cResolutions, pInfo->iPreferredResolution);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "quilVidPnCheckAddMonitorModes failed Status(0x%x)", unsigned(rc));
            break;
        }
    }

    HANDLE const hVidPn = pArgs->hRecommendedFunctionalVidPn;
    const DXGK_VIDPN_INTERFACE *pIf = nullptr;
    NTSTATUS rc = queryVidPn(pDevExt, hVidPn, &pIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    HANDLE hTopology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *pTopIf = nullptr;
    rc = getTopology(hVidPn, pIf, &hTopology, &pTopIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    for (uint32_t i = 0; i < cDisplays; i++)
    {
        PATH *pPath = nullptr;
        rc = pTopIf->pfnCreateNewPathInfo(hTopology, &pPath);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnCreateNewPathInfo failed Status(0x%x)", unsigned(rc));
            return rc;
        }
        pPath->VidPnSourceId = i;
        pPath->VidPnTargetId = i;
        pPath->ImportanceOrdinal = D3DKMDT_VPPI_PRIMARY;
        pPath->ContentTransformation.Scaling = D3DKMDT_VPPS_IDENTITY;
        pPath->ContentTransformation.ScalingSupport = D3DKMDT_VIDPN_PRESENT_PATH_SCALING_SUPPORT{1, 0, 0};
        pPath->ContentTransformation.Rotation = D3DKMDT_VPPR_IDENTITY;
        pPath->ContentTransformation.RotationSupport = D3DKMDT_VIDPN_PRESENT_PATH_ROTATION_SUPPORT{1, 0, 0, 0};
        pPath->VisibleFromActiveTLOffset = pPath->VisibleFromActiveBROffset = D3DKMDT_2DREGION{0, 0};
        pPath->VidPnTargetColorBasis = D3DKMDT_CB_SRGB;
        pPath->VidPnTargetColorCoeffDynamicRanges = D3DDDI_COLOR_COEFF_DYNAMIC_RANGES{8, 8, 8, 0};
        pPath->Content = D3DKMDT_VPPC_GRAPHICS;
        pPath->CopyProtection.CopyProtectionType = D3DKMDT_VPPMT_NOPROTECTION;
        pPath->CopyProtection.APSTriggerBits = 0;
        pPath->CopyProtection.CopyProtectionSupport = D3DKMDT_VPPCPS_NOPROTECTION;
        pPath->GammaRamp = D3DKMDT_GAMMA_RAMP{D3DDDI_GAMMARAMP_DEFAULT, 0, nullptr};
        rc = pTopIf->pfnAddPath(hTopology, pPath);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnAddPath failed Status(0x%x)", unsigned(rc));
            pTopIf->pfnReleasePathInfo(hTopology, pPath);
            return rc;
        }
    }

    uint32_t cMax = 8;
    auto *paModes = static_cast<VIDEO_MODE_INFORMATION *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(VIDEO_MODE_INFORMATION) * cMax, QUILWDDM_POOL_TAG));
    if (!paModes)
        return STATUS_NO_MEMORY;
    for (uint32_t i = 0; i < cDisplays && rc == STATUS_SUCCESS; i++)
    {
        const QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(pDevExt, i);
        if (!pInfo || pInfo->iPreferredMode >= pInfo->cModes)
            continue;
        const VIDEO_MODE_INFORMATION &cur = pInfo->aModes[pInfo->iPreferredMode];
        QuilWddmResolution const res{cur.VisScreenWidth, cur.VisScreenHeight};
        uint32_t cFound = 0;
        int32_t iCurrent = -1;
        while (quilWddmFindModesForResolution(pInfo->aModes, pInfo->cModes, int32_t(pInfo->iPreferredMode), &res, paModes,
                                              cMax, &cFound, &iCurrent)
               == STATUS_BUFFER_TOO_SMALL)
        {
            ExFreePoolWithTag(paModes, QUILWDDM_POOL_TAG);
            cMax = cFound;
            paModes = static_cast<VIDEO_MODE_INFORMATION *>(
                ExAllocatePoolWithTag(NonPagedPool, sizeof(VIDEO_MODE_INFORMATION) * cMax, QUILWDDM_POOL_TAG));
            if (!paModes)
                return STATUS_NO_MEMORY;
        }
        rc = quilVidPnCreatePopulateVidPnFromLegacy(hVidPn, pIf, i, paModes, cFound, iCurrent, res);
        if (rc != STATUS_SUCCESS)
            quilWddmLog(__func__, "quilVidPnCreatePopulateVidPnFromLegacy failed Status(0x%x)", unsigned(rc));
    }
    ExFreePoolWithTag(paModes, QUILWDDM_POOL_TAG);
    return rc;
}

NTSTATUS DxgkDdiEnumVidPnCofuncModality(HANDLE hAdapter, const DXGKARG_ENUMVIDPNCOFUNCMODALITY *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = vidpnDevExt(hAdapter);
    HANDLE const hVidPn = pArgs->hConstrainingVidPn;
    const DXGK_VIDPN_INTERFACE *pIf = nullptr;
    NTSTATUS rc = queryVidPn(pDevExt, hVidPn, &pIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    HANDLE hTopology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *pTopIf = nullptr;
    rc = getTopology(hVidPn, pIf, &hTopology, &pTopIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    TopologyVerdict v;
    rc = quilVidPnCheckTopology(hTopology, pTopIf, false, &v);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "quilVidPnCheckTopology failed Status(0x%x)", unsigned(rc));
        return rc;
    }

    NTSTATUS rcPath = STATUS_SUCCESS;
    rc = quilVidPnEnumPaths(hTopology, pTopIf, [&](const PATH *p) {
        PATH path = *p;
        pTopIf->pfnReleasePathInfo(hTopology, p);
        bool fUpdate = false;
        D3DKMDT_VIDPN_PRESENT_PATH_TRANSFORMATION &t = path.ContentTransformation;
        if (t.Scaling == D3DKMDT_VPPS_UNPINNED && !t.ScalingSupport.Identity)
        {
            t.ScalingSupport.Identity = 1;
            fUpdate = true;
        }
        if (t.Rotation == D3DKMDT_VPPR_UNPINNED && !t.RotationSupport.Identity)
        {
            t.RotationSupport.Identity = 1;
            fUpdate = true;
        }
        if (fUpdate)
        {
            rcPath = pTopIf->pfnUpdatePathSupportInfo(hTopology, &path);
            if (rcPath != STATUS_SUCCESS)
            {
                quilWddmLog("DxgkDdiEnumVidPnCofuncModality", "pfnUpdatePathSupportInfo failed Status(0x%x)",
                            unsigned(rcPath));
                return false;
            }
        }
        uint32_t const iSource = path.VidPnSourceId, iTarget = path.VidPnTargetId;
        bool const fSourcePivot = pArgs->EnumPivotType == D3DKMDT_EPT_VIDPNSOURCE
                               && (pArgs->EnumPivot.VidPnSourceId == D3DDDI_ID_ALL
                                   || pArgs->EnumPivot.VidPnSourceId == iSource);
        bool const fTargetPivot = pArgs->EnumPivotType == D3DKMDT_EPT_VIDPNTARGET
                               && (pArgs->EnumPivot.VidPnTargetId == D3DDDI_ID_ALL
                                   || pArgs->EnumPivot.VidPnTargetId == iTarget);
        bool const fOffered = iSource == iTarget && iSource < kcMaxIds && v.a[iSource] == kPresent;
        if (!fTargetPivot)
        {
            TARGETMODE m{};
            bool fPinned = false;
            rcPath = quilVidPnHasPinnedTargetMode(hVidPn, pIf, iTarget, &m, &fPinned);
            if (rcPath == STATUS_SUCCESS && !fPinned && fOffered)
                rcPath = quilVidPnCofuncModalityForPathTarget(pDevExt, hVidPn, pIf, iSource, iTarget);
            if (rcPath != STATUS_SUCCESS)
                return false;
        }
        if (!fSourcePivot)
        {
            SOURCEMODE m{};
            bool fPinned = false;
            rcPath = quilVidPnHasPinnedSourceMode(hVidPn, pIf, iSource, &m, &fPinned);
            if (rcPath == STATUS_SUCCESS && !fPinned && fOffered)
                rcPath = quilVidPnCofuncModalityForPathSource(pDevExt, hVidPn, pIf, iSource, iTarget);
            if (rcPath != STATUS_SUCCESS)
                return false;
        }
        return true;
    });
    if (rc != STATUS_SUCCESS)
        return rc;
    return rcPath;
}

NTSTATUS DxgkDdiCommitVidPn(HANDLE hAdapter, const DXGKARG_COMMITVIDPN *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = vidpnDevExt(hAdapter);
    HANDLE const hVidPn = pArgs->hFunctionalVidPn;
    auto *pAlloc = static_cast<QuilWddmAllocation *>(pArgs->hPrimaryAllocation);
    const DXGK_VIDPN_INTERFACE *pIf = nullptr;
    NTSTATUS rc = queryVidPn(pDevExt, hVidPn, &pIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    HANDLE hTopology = nullptr;
    const DXGK_VIDPNTOPOLOGY_INTERFACE *pTopIf = nullptr;

    if (pArgs->AffectedVidPnSourceId == D3DDDI_ID_ALL)
    {
        for (uint32_t i = 0; i < pDevExt->cSources; i++)
            quilWddmAssignPrimary(&pDevExt->aSources[i], nullptr, i);
        if (getTopology(hVidPn, pIf, &hTopology, &pTopIf, __func__) == STATUS_SUCCESS)
        {
            NTSTATUS rcPath = STATUS_SUCCESS;
            rc = quilVidPnEnumPaths(hTopology, pTopIf, [&](const PATH *p) {
                uint32_t const iSource = p->VidPnSourceId;
                pTopIf->pfnReleasePathInfo(hTopology, p);
                NTSTATUS const rcSource =
                    quilVidPnCommitSourceModeForSrcId(pDevExt, hVidPn, pIf, hTopology, pTopIf, iSource, pAlloc);
                if (!NT_SUCCESS(rcSource))
                {
                    quilWddmLog("quilVidPnCommitPathEnum", "quilVidPnCommitSourceModeForSrcId failed Status(0x%x)",
                                unsigned(rcSource));
                    rcPath = rcSource;
                }
                return true;
            });
            if (rc != STATUS_SUCCESS)
                quilWddmLog(__func__, "quilVidPnEnumPaths failed Status(0x%x)", unsigned(rc));
            else if (rcPath != STATUS_SUCCESS)
                quilWddmLog(__func__, "quilVidPnCommitPathEnum failed Status(0x%x)", unsigned(rcPath));
        }
        pDevExt->hCommittedVidPn = hVidPn;
        return STATUS_SUCCESS;
    }

    rc = getTopology(hVidPn, pIf, &hTopology, &pTopIf, __func__);
    if (rc != STATUS_SUCCESS)
        return rc;
    rc = quilVidPnCommitSourceModeForSrcId(pDevExt, hVidPn, pIf, hTopology, pTopIf, pArgs->AffectedVidPnSourceId, pAlloc);
    if (!NT_SUCCESS(rc))
    {
        quilWddmLog(__func__, "quilVidPnCommitSourceModeForSrcId failed Status(0x%x)", unsigned(rc));
        return rc;
    }
    pDevExt->hCommittedVidPn = hVidPn;
    return rc;
}

NTSTATUS DxgkDdiRecommendMonitorModes(HANDLE hAdapter, const DXGKARG_RECOMMENDMONITORMODES *pArgs) noexcept
{
    QuilMpDevExt *pDevExt = vidpnDevExt(hAdapter);
    const QuilWddmModesInfo *pInfo = quilWddmGetModesInfo(pDevExt, pArgs->VideoPresentTargetId);
    if (!pInfo)
        return STATUS_SUCCESS;
    QuilWddmResolution cur{0, 0};
    if (pInfo->iPreferredMode < pInfo->cModes)
        cur = QuilWddmResolution{pInfo->aModes[pInfo->iPreferredMode].VisScreenWidth,
                                 pInfo->aModes[pInfo->iPreferredMode].VisScreenHeight};
    HANDLE const hSet = pArgs->hMonitorSourceModeSet;
    const DXGK_MONITORSOURCEMODESET_INTERFACE *pIf = pArgs->pMonitorSourceModeSetInterface;
    for (uint32_t i = 0; i < pInfo->cResolutions; i++)
    {
        const QuilWddmResolution &r = pInfo->aResolutions[i];
        MONITORMODE *pMode = nullptr;
        NTSTATUS rc = pIf->pfnCreateNewModeInfo(hSet, &pMode);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnCreateNewModeInfo failed Status(0x%x)", unsigned(rc));
            continue;
        }
        quilVidPnFillMonitorMode(pMode, r, D3DKMDT_MCO_DRIVER, r.cx == cur.cx && r.cy == cur.cy);
        rc = pIf->pfnAddMode(hSet, pMode);
        if (rc != STATUS_SUCCESS)
        {
            quilWddmLog(__func__, "pfnAddMode failed Status(0x%x)", unsigned(rc));
            pIf->pfnReleaseModeInfo(hSet, pMode);
            return rc;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRecommendVidPnTopology(HANDLE, const DXGKARG_RECOMMENDVIDPNTOPOLOGY *) noexcept
{
    return STATUS_GRAPHICS_NO_RECOMMENDED_VIDPN_TOPOLOGY;
}
