// The miniport's registration and the adapter's life: driver entry, device addition, start with
// the video memory layout (command-buffer area, the allocation manager's range, one ring per
// source, what the platform may use), stop, removal, child devices, the adapter information and
// the entry points that only answer.
#include "QuilWddmMp.h"
#include "QuilWddmInternal.h"
#include "QuilWddmSwapchain.h"

#include <quilwddm/QuilVhwa.h>
#include <quilwddm/QuilWddmIrq.h>
#include <quilwddm/QuilWddmMisc.h>

#include <qugl/QuglIdc.h>

#include <quilvideo/QuilVideoDisplay.h>

#include <QuilDev/VideoPorts.h>

#include <nt/ex.h>
#include <nt/io.h>

#include <rt/log.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr ULONG kcbMaxDrvKeyName = 1024;

QuilMpDevExt *devExtOf(PVOID pv)
{
    return static_cast<QuilMpDevExt *>(pv);
}

/** The record as right after addition: zeroed but for the device and the driver key name. */
void resetDevExt(QuilMpDevExt *pDevExt)
{
    if (pDevExt->VideoKeyName.Buffer)
        ExFreePoolWithTag(pDevExt->VideoKeyName.Buffer, QUILWDDM_POOL_TAG);
    PDEVICE_OBJECT const pPdo = pDevExt->pPDO;
    UNICODE_STRING const Name = pDevExt->RegKeyName;
    memset(pDevExt, 0, sizeof(*pDevExt));
    pDevExt->pPDO = pPdo;
    pDevExt->RegKeyName = Name;
    for (QuilWddmSource &src : pDevExt->aSources)
        src.offVram = QUILWDDM_OFFSET_NONE;
}

NTSTATUS pickResources(QuilMpDevExt *pDevExt, uint32_t *pcbVRAM)
{
    const QuilVideoServices *p = &pDevExt->Services;
    p->pfnWritePortU16(p->pvUser, VBE_IOPORT_INDEX, VBE_INDEX_ID);
    p->pfnWritePortU16(p->pvUser, VBE_IOPORT_DATA, VBE_ID2);
    if (p->pfnReadPortU16(p->pvUser, VBE_IOPORT_DATA) != VBE_ID2)
    {
        quilWddmLog(__func__, "VBE card not found, returning err");
        return STATUS_UNSUCCESSFUL;
    }
    quilWddmLog(__func__, "found the VBE card");
    *pcbVRAM = p->pfnReadPortU32(p->pvUser, VBE_IOPORT_DATA);
    if (!QuilHGSMIIsSupported())
    {
        quilWddmLog(__func__, "HGSMI unsupported, returning err");
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

/** Splits video memory between the command-buffer area, the allocation manager, the sources'
 *  rings and what the platform may use (mapped). */
void layoutVideoMemory(QuilMpDevExt *pDevExt)
{
    QuilHGSMICommon *pCommon = &pDevExt->HGSMI;
    uint32_t cb = pCommon->cbVRAM - pCommon->cbHostArea - 0x10000;

    uint32_t const cbVdma = std::min(cb / 2, 0x10000u) & ~0xFFFu;
    cb -= cbVdma;
    bool fVdma = false;
    if (cbVdma && RT_SUCCESS(quilVdmaCreate(pDevExt, &pDevExt->Vdma, cb, cbVdma)))
    {
        fVdma = true;
        pDevExt->offVdma = cb;
        pDevExt->cbVdma = cbVdma;
        if (RT_FAILURE(quilVdmaEnable(pDevExt, &pDevExt->Vdma)))
        {
            quilVdmaDestroy(pDevExt, &pDevExt->Vdma);
            fVdma = false;
            pDevExt->offVdma = pDevExt->cbVdma = 0;
        }
    }

    // The allocation manager's range: the upper half of the rest.
    pDevExt->offAllocMgr = cb - cb / 2;
    pDevExt->cbAllocMgr = cb / 2;
    cb -= cb / 2;
    if (fVdma)
        quilWddmAllocMgrStart(pDevExt);

    if (fVdma && pDevExt->cSources)
    {
        uint32_t cbShare = (cb / 2) / pDevExt->cSources;
        if (cbShare > 0x10000)
            cbShare = cbShare < 0x100000 ? 0x10000 : 0x10000 * (cbShare / 0x100000);
        cbShare &= ~0xFFFu;
        for (uint32_t i = pDevExt->cSources; i-- > 0;)
        {
            cb -= cbShare;
            QuilWddmSource &src = pDevExt->aSources[i];
            if (RT_SUCCESS(quilQLVACreate(pCommon, &src.Qlva, cb, cbShare, i)))
                quilQLVAEnable(pCommon, &src.Qlva);
        }
    }

    uint32_t const cbUsable = (pDevExt->cSources && pDevExt->aSources[0].Qlva.Ctx.cbBuffer
                                   ? pDevExt->aSources[0].Qlva.Ctx.offVRAMBuffer
                                   : cb) & ~0xFFFu;
    pDevExt->cbVisibleVram = cbUsable;
    int rc = QuilMapAdapterMemory(pCommon, &pDevExt->pvVisibleVram, 0, cbUsable);
    if (RT_FAILURE(rc))
    {
        pDevExt->pvVisibleVram = nullptr;
        pCommon->fHGSMI = false;
    }
}

/** Undoes the layout in reverse; false when some step failed. */
bool undoLayout(QuilMpDevExt *pDevExt)
{
    QuilHGSMICommon *pCommon = &pDevExt->HGSMI;
    bool fOk = true;
    if (pDevExt->pvVisibleVram)
        QuilUnmapAdapterMemory(pCommon, &pDevExt->pvVisibleVram);
    for (uint32_t i = pDevExt->cSources; i-- > 0;)
    {
        QuilWddmSource &src = pDevExt->aSources[i];
        if (!src.Qlva.Ctx.cbBuffer)
            continue;
        if (src.Qlva.Ctx.pQLVA && RT_FAILURE(quilQLVADisable(pCommon, &src.Qlva)))
            fOk = false;
        if (RT_FAILURE(quilQLVADestroy(pCommon, &src.Qlva)))
            fOk = false;
    }
    quilWddmAllocMgrStop(pDevExt);
    pDevExt->offAllocMgr = pDevExt->cbAllocMgr = 0;
    if (pDevExt->cbVdma)
    {
        if (pDevExt->Vdma.fEnabled && RT_FAILURE(quilVdmaDisable(pDevExt, &pDevExt->Vdma)))
            fOk = false;
        if (RT_FAILURE(quilVdmaDestroy(pDevExt, &pDevExt->Vdma)))
            fOk = false;
    }
    return fOk;
}

NTSTATUS DxgkDdiAddDevice(PDEVICE_OBJECT pPdo, PVOID *ppvContext) noexcept
{
    char16_t wszName[kcbMaxDrvKeyName / sizeof(char16_t)];
    ULONG cbName = 0;
    NTSTATUS rc = IoGetDeviceProperty(pPdo, DevicePropertyDriverKeyName, sizeof(wszName), wszName, &cbName);
    if (rc != STATUS_SUCCESS)
        return rc;
    auto *pDevExt = static_cast<QuilMpDevExt *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilMpDevExt) + cbName, QUILWDDM_POOL_TAG));
    if (!pDevExt)
    {
        quilWddmLog(__func__, "ERROR, failed to create context");
        return STATUS_NO_MEMORY;
    }
    memset(pDevExt, 0, sizeof(*pDevExt));
    auto *pwszCopy = reinterpret_cast<PWCHAR>(pDevExt + 1);
    memcpy(pwszCopy, wszName, cbName);
    pDevExt->pPDO = pPdo;
    pDevExt->RegKeyName.Buffer = pwszCopy;
    pDevExt->RegKeyName.Length = USHORT(cbName >= 2 ? cbName - 2 : 0);
    pDevExt->RegKeyName.MaximumLength = USHORT(cbName);
    for (QuilWddmSource &src : pDevExt->aSources)
        src.offVram = QUILWDDM_OFFSET_NONE;
    *ppvContext = pDevExt;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiStartDevice(PVOID pvContext, DXGK_START_INFO *, DXGKRNL_INTERFACE *pInterface, PULONG pcSources,
                            PULONG pcChildren) noexcept
{
    QuilMpDevExt *pDevExt = devExtOf(pvContext);
    if (!pcChildren || !pcSources || !pInterface)
    {
        quilWddmLog(__func__, "invalid parameter, returning err");
        return STATUS_INVALID_PARAMETER;
    }
    quilWddmRegGetVideoKeyName(pDevExt);
    pDevExt->DxgkInterface = *pInterface;
    DXGK_DEVICE_INFO Info;
    NTSTATUS rc = pInterface->DxgkCbGetDeviceInformation(pInterface->DeviceHandle, &Info);
    if (rc != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "DxgkCbGetDeviceInformation failed Status(0x%x), returning err", unsigned(rc));
        return rc;
    }
    quilWddmInitDevExt(pDevExt);
    quilWddmSwapchainInit(pDevExt);
    quilWddmSetupServices(pDevExt);
    uint32_t cbVRAM = 0;
    if (pickResources(pDevExt, &cbVRAM) != STATUS_SUCCESS)
    {
        quilWddmLog(__func__, "quilWddmPickResources failed Status(0x%x), returning err", unsigned(STATUS_UNSUCCESSFUL));
        QuilVideoSetServices(nullptr);
        resetDevExt(pDevExt);
        return STATUS_UNSUCCESSFUL;
    }
    QuglInit();
    const QuilVideoServices *pSvc = &pDevExt->Services;
    pSvc->pfnWritePortU16(pSvc->pvUser, VBE_IOPORT_INDEX, VBE_INDEX_ID);
    pSvc->pfnWritePortU16(pSvc->pvUser, VBE_IOPORT_DATA, VBE_ID_ANYX);
    pDevExt->fAnyX = pSvc->pfnReadPortU16(pSvc->pvUser, VBE_IOPORT_DATA) == VBE_ID_ANYX;

    QuilHGSMISetupCommon(&pDevExt->HGSMI, cbVRAM, 3);
    pDevExt->cSources = std::min(pDevExt->HGSMI.cDisplays, QUIL_VIDEO_MAX_SOURCES);
    if (pDevExt->HGSMI.fHGSMI)
    {
        layoutVideoMemory(pDevExt);
        if (!pDevExt->HGSMI.fHGSMI)
        {
            undoLayout(pDevExt);
            QuilHGSMIFreeCommon(&pDevExt->HGSMI);
        }
    }
    if (!pDevExt->HGSMI.fHGSMI)
    {
        quilWddmLog(__func__, "HGSMI failed to initialize, returning err");
        QuglTerminate();
        QuilVideoSetServices(nullptr);
        resetDevExt(pDevExt);
        return STATUS_UNSUCCESSFUL;
    }
    quilWddmLog(__func__, "using HGSMI");
    *pcSources = pDevExt->cSources;
    *pcChildren = pDevExt->cSources;
    pDevExt->cContexts3D = 0;
    quilWddmInitCustomModes(pDevExt);
    quilWddmInvalidateModes();
    quilVhwaInitSources(pDevExt);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiStopDevice(PVOID pvContext) noexcept
{
    QuilMpDevExt *pDevExt = devExtOf(pvContext);
    quilVhwaDisableAll(pDevExt);
    if (!undoLayout(pDevExt))
        return STATUS_UNSUCCESSFUL;
    QuilHGSMIFreeCommon(&pDevExt->HGSMI);
    QuglTerminate();
    QuilVideoSetServices(nullptr);
    resetDevExt(pDevExt);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiRemoveDevice(PVOID pvContext) noexcept
{
    ExFreePoolWithTag(pvContext, QUILWDDM_POOL_TAG);
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiQueryChildRelations(PVOID pvContext, DXGK_CHILD_DESCRIPTOR *paChildren, ULONG cbChildren) noexcept
{
    QuilMpDevExt *pDevExt = devExtOf(pvContext);
    for (uint32_t i = 0; i < pDevExt->cSources && (i + 1) * sizeof(DXGK_CHILD_DESCRIPTOR) <= cbChildren; i++)
    {
        DXGK_CHILD_DESCRIPTOR &d = paChildren[i];
        d.ChildDeviceType = TypeVideoOutput;
        d.InterfaceTechnology = 0;
        d.MonitorOrientationAwareness = 3;
        d.SupportsSdtvModes = FALSE;
        d.HpdAwareness = 4;
        d.AcpiUid = 0;
        d.ChildUid = i;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiQueryChildStatus(PVOID, DXGK_CHILD_STATUS *pStatus, BOOLEAN) noexcept
{
    switch (pStatus->Type)
    {
        case StatusConnection:
            pStatus->Connected = TRUE;
            return STATUS_SUCCESS;
        case StatusRotation:
            pStatus->Angle = 0;
            return STATUS_SUCCESS;
        default:
            quilWddmLog(__func__, "ERROR: status type: %d", int(pStatus->Type));
            return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS DxgkDdiQueryDeviceDescriptor(PVOID, ULONG, PVOID) noexcept
{
    return STATUS_MONITOR_NO_DESCRIPTOR;
}

NTSTATUS answerSuccess() noexcept
{
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiDispatchIoRequest(PVOID, ULONG, PVOID) noexcept
{
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiQueryInterface(PVOID, PVOID) noexcept
{
    return STATUS_NOT_SUPPORTED;
}

void DxgkDdiUnload() noexcept
{
    if (PRTLOGGER pRel = RTLogRelSetDefaultInstance(nullptr))
        RTLogDestroy(pRel);
    if (PRTLOGGER pLog = RTLogSetDefaultInstance(nullptr))
        RTLogDestroy(pLog);
}

void queryCaps(QuilMpDevExt *pDevExt, DXGK_DRIVERCAPS *pCaps)
{
    memset(pCaps, 0, sizeof(*pCaps));
    pCaps->HighestAcceptableAddress.QuadPart = ~int64_t(0);
    pCaps->MaxAllocationListSlotId = 16;
    pCaps->MaxPointerWidth = 64;
    pCaps->MaxPointerHeight = 64;
    pCaps->PointerCaps = 3;
    uint32_t cOverlays = 0;
    for (uint32_t i = 0; i < pDevExt->cSources; i++)
        if (pDevExt->aSources[i].Vhwa.fFlags & QUILVHWA_F_ENABLED)
            cOverlays += pDevExt->aSources[i].Vhwa.cOverlaysSupported;
    pCaps->MaxOverlays = cOverlays;
    pCaps->PresentationCaps = 3;
    pCaps->SchedulingCaps = 1;
    pCaps->GpuEngineTopologyReserved = 0;
    pCaps->NbAsymetricProcessingNodes = 2;
}

} // namespace

NTSTATUS DxgkDdiQueryAdapterInfo(HANDLE hAdapter, const DXGKARG_QUERYADAPTERINFO *pInfo) noexcept
{
    QuilMpDevExt *pDevExt = devExtOf(hAdapter);
    switch (pInfo->Type)
    {
        case DXGKQAITYPE_UMDRIVERPRIVATE:
        {
            if (pInfo->OutputDataSize < sizeof(QUILWDDM_ADAPTER_INFO))
            {
                quilWddmLog(__func__, "buffer too small");
                return STATUS_BUFFER_TOO_SMALL;
            }
            auto *pOut = static_cast<QUILWDDM_ADAPTER_INFO *>(pInfo->pOutputData);
            memset(pOut, 0, sizeof(*pOut));
            pOut->u32Version = QUILWDDM_ADAPTER_INFO_VERSION;
            pOut->cInfos = pDevExt->cSources;
            for (uint32_t i = 0; i < pDevExt->cSources; i++)
                pOut->aInfos[i] = pDevExt->aSources[i].Vhwa;
            return STATUS_SUCCESS;
        }
        case DXGKQAITYPE_DRIVERCAPS:
            if (pInfo->OutputDataSize < sizeof(DXGK_DRIVERCAPS))
                return STATUS_BUFFER_TOO_SMALL;
            queryCaps(pDevExt, static_cast<DXGK_DRIVERCAPS *>(pInfo->pOutputData));
            return STATUS_SUCCESS;
        case DXGKQAITYPE_QUERYSEGMENT:
        {
            auto *pOut = static_cast<DXGK_QUERYSEGMENTOUT *>(pInfo->pOutputData);
            if (!pOut->pSegmentDescriptor)
            {
                pOut->NbSegment = 2;
                return STATUS_SUCCESS;
            }
            if (pOut->NbSegment != 2)
                return STATUS_INVALID_PARAMETER;
            DXGK_SEGMENTDESCRIPTOR *pDesc = pOut->pSegmentDescriptor;
            for (uint32_t i = 0; i < 2; i++)
            {
                memset(&pDesc[i], 0, sizeof(pDesc[i]));
                pDesc[i].Size = pDevExt->cbVisibleVram;
                pDesc[i].CommitLimit = pDevExt->cbVisibleVram;
            }
            pDesc[0].CpuTranslatedAddress.QuadPart = VBE_LFB_PHYSICAL_ADDRESS;
            pDesc[0].Flags = 4;
            pOut->PagingBufferSegmentId = 0;
            pOut->PagingBufferSize = 1024;
            pOut->PagingBufferPrivateDataSize = 0;
            return STATUS_SUCCESS;
        }
        default:
            quilWddmLog(__func__, "unsupported Type (%d)", int(pInfo->Type));
            return STATUS_NOT_SUPPORTED;
    }
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver,
                                                                       PUNICODE_STRING pRegistryPath)
{
    quilWddmLog(__func__, "Built %s %s", __DATE__, __TIME__);
    if (!pDriver || !pRegistryPath)
        return STATUS_INVALID_PARAMETER;
    DRIVER_INITIALIZATION_DATA d;
    memset(&d, 0, sizeof(d));
    d.Version = DXGKDDI_INTERFACE_VERSION_VISTA_SP1;
    d.DxgkDdiAddDevice = DxgkDdiAddDevice;
    d.DxgkDdiStartDevice = DxgkDdiStartDevice;
    d.DxgkDdiStopDevice = DxgkDdiStopDevice;
    d.DxgkDdiRemoveDevice = DxgkDdiRemoveDevice;
    d.DxgkDdiDispatchIoRequest = reinterpret_cast<PVOID>(DxgkDdiDispatchIoRequest);
    d.DxgkDdiInterruptRoutine = DxgkDdiInterruptRoutine;
    d.DxgkDdiDpcRoutine = DxgkDdiDpcRoutine;
    d.DxgkDdiQueryChildRelations = reinterpret_cast<PVOID>(DxgkDdiQueryChildRelations);
    d.DxgkDdiQueryChildStatus = reinterpret_cast<PVOID>(DxgkDdiQueryChildStatus);
    d.DxgkDdiQueryDeviceDescriptor = reinterpret_cast<PVOID>(DxgkDdiQueryDeviceDescriptor);
    PVOID const pvSuccess = reinterpret_cast<PVOID>(answerSuccess);
    d.DxgkDdiSetPowerState = pvSuccess;
    d.DxgkDdiNotifyAcpiEvent = pvSuccess;
    d.DxgkDdiResetDevice = pvSuccess;
    d.DxgkDdiUnload = DxgkDdiUnload;
    d.DxgkDdiQueryInterface = reinterpret_cast<PVOID>(DxgkDdiQueryInterface);
    d.DxgkDdiControlEtwLogging = pvSuccess;
    d.DxgkDdiQueryAdapterInfo = reinterpret_cast<PVOID>(DxgkDdiQueryAdapterInfo);
    d.DxgkDdiCreateDevice = reinterpret_cast<PVOID>(DxgkDdiCreateDevice);
    d.DxgkDdiCreateAllocation = reinterpret_cast<PVOID>(DxgkDdiCreateAllocation);
    d.DxgkDdiDestroyAllocation = reinterpret_cast<PVOID>(DxgkDdiDestroyAllocation);
    d.DxgkDdiDescribeAllocation = reinterpret_cast<PVOID>(DxgkDdiDescribeAllocation);
    d.DxgkDdiGetStandardAllocationDriverData = reinterpret_cast<PVOID>(DxgkDdiGetStandardAllocationDriverData);
    d.DxgkDdiAcquireSwizzlingRange = pvSuccess;
    d.DxgkDdiReleaseSwizzlingRange = pvSuccess;
    d.DxgkDdiPatch = reinterpret_cast<PVOID>(DxgkDdiPatch);
    d.DxgkDdiSubmitCommand = reinterpret_cast<PVOID>(DxgkDdiSubmitCommand);
    d.DxgkDdiPreemptCommand = pvSuccess;
    d.DxgkDdiBuildPagingBuffer = reinterpret_cast<PVOID>(DxgkDdiBuildPagingBuffer);
    d.DxgkDdiSetPalette = pvSuccess;
    d.DxgkDdiSetPointerPosition = reinterpret_cast<PVOID>(DxgkDdiSetPointerPosition);
    d.DxgkDdiSetPointerShape = reinterpret_cast<PVOID>(DxgkDdiSetPointerShape);
    d.DxgkDdiEscape = reinterpret_cast<PVOID>(DxgkDdiEscape);
    d.DxgkDdiResetFromTimeout = pvSuccess;
    d.DxgkDdiRestartFromTimeout = pvSuccess;
    d.DxgkDdiCollectDbgInfo = pvSuccess;
    d.DxgkDdiQueryCurrentFence = reinterpret_cast<PVOID>(DxgkDdiQueryCurrentFence);
    d.DxgkDdiIsSupportedVidPn = reinterpret_cast<PVOID>(DxgkDdiIsSupportedVidPn);
    d.DxgkDdiRecommendFunctionalVidPn = reinterpret_cast<PVOID>(DxgkDdiRecommendFunctionalVidPn);
    d.DxgkDdiEnumVidPnCofuncModality = reinterpret_cast<PVOID>(DxgkDdiEnumVidPnCofuncModality);
    d.DxgkDdiCommitVidPn = reinterpret_cast<PVOID>(DxgkDdiCommitVidPn);
    d.DxgkDdiRecommendMonitorModes = reinterpret_cast<PVOID>(DxgkDdiRecommendMonitorModes);
    d.DxgkDdiRecommendVidPnTopology = reinterpret_cast<PVOID>(DxgkDdiRecommendVidPnTopology);
    d.DxgkDdiSetVidPnSourceAddress = reinterpret_cast<PVOID>(DxgkDdiSetVidPnSourceAddress);
    d.DxgkDdiSetVidPnSourceVisibility = reinterpret_cast<PVOID>(DxgkDdiSetVidPnSourceVisibility);
    d.DxgkDdiUpdateActiveVidPnPresentPath = pvSuccess;
    d.DxgkDdiGetScanLine = reinterpret_cast<PVOID>(DxgkDdiGetScanLine);
    d.DxgkDdiStopCapture = pvSuccess;
    d.DxgkDdiControlInterrupt = pvSuccess;
    d.DxgkDdiDestroyDevice = reinterpret_cast<PVOID>(DxgkDdiDestroyDevice);
    d.DxgkDdiOpenAllocation = reinterpret_cast<PVOID>(DxgkDdiOpenAllocation);
    d.DxgkDdiCloseAllocation = reinterpret_cast<PVOID>(DxgkDdiCloseAllocation);
    d.DxgkDdiRender = reinterpret_cast<PVOID>(DxgkDdiRender);
    d.DxgkDdiPresent = reinterpret_cast<PVOID>(DxgkDdiPresent);
    d.DxgkDdiCreateContext = reinterpret_cast<PVOID>(DxgkDdiCreateContext);
    d.DxgkDdiDestroyContext = reinterpret_cast<PVOID>(DxgkDdiDestroyContext);
    d.DxgkDdiCreateOverlay = reinterpret_cast<PVOID>(DxgkDdiCreateOverlay);
    d.DxgkDdiUpdateOverlay = reinterpret_cast<PVOID>(DxgkDdiUpdateOverlay);
    d.DxgkDdiFlipOverlay = reinterpret_cast<PVOID>(DxgkDdiFlipOverlay);
    d.DxgkDdiDestroyOverlay = reinterpret_cast<PVOID>(DxgkDdiDestroyOverlay);
    d.DxgkDdiLinkDevice = nullptr;
    d.DxgkDdiSetDisplayPrivateDriverFormat = pvSuccess;
    return DxgkInitialize(pDriver, pRegistryPath, &d);
}
