// The older-model miniport's device life: driver entry, find adapter (the device probe, the
// video port's optional services, the registry values, the channel and the split of video
// memory among the host's displays), initialise, reset, child enumeration, the interrupt, and
// the video-port routines the channel code maps memory and synchronises through.
#include "QuilVideoMp.h"

#include <quilvideo/QuilVideoDisplay.h>

#include <qugl/QuglIdc.h>
#include <qugl/QuglReq.h>

#include <QuilDev/RequestHeader.h>

#include <QuilDev/VideoPorts.h>

#include <nt/ex.h>
#include <nt/io.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/r0/initterm.h>

#include <cstring>

namespace {

constexpr uint16_t kQuilPciVendorId = 0x5153;   // the suite's own ("QS"), named on the oldest generation
constexpr uint16_t kQuilPciDeviceId = 0xBEEF;
constexpr ULONG kCommonTag = 0x43566951;         // "QiVC"

// Stubs for services the port does not offer.
VP_STATUS stubWait(PVOID, PVOID, PLARGE_INTEGER) { return 1; }
LONG stubSetEvent(PVOID, PVOID) { return 0; }
void stubClearEvent(PVOID, PVOID) {}
VP_STATUS stubCreateEvent(PVOID, ULONG, PVOID, PVOID *) { return 1; }
VP_STATUS stubDeleteEvent(PVOID, PVOID) { return 1; }
PVOID stubAllocatePool(PVOID, ULONG, SIZE_T, ULONG) { return nullptr; }
void stubFreePool(PVOID, PVOID) {}
BOOLEAN stubQueueDpc(PVOID, PMINIPORT_DPC_ROUTINE, PVOID) { return FALSE; }
VP_STATUS stubCreateSecondaryDisplay(PVOID, PVOID *, ULONG) { return 1; }

template <typename F>
void *asPtr(F pfn)
{
    return reinterpret_cast<void *>(pfn);
}

void fillPortProcs(QuilVideoDevExt *pExt)
{
    QUILVIDEOPORTPROCS &p = pExt->VideoPortProcs;
    memset(&p, 0, sizeof(p));
    void *apfn[9] = {};
    if (quilVideoPlatformGeneration() > 1)
    {
        static const char *const s_apszNames[9] = {
            "VideoPortWaitForSingleObject", "VideoPortSetEvent",  "VideoPortClearEvent",
            "VideoPortCreateEvent",         "VideoPortDeleteEvent", "VideoPortAllocatePool",
            "VideoPortFreePool",            "VideoPortQueueDpc",  "VideoPortCreateSecondaryDisplay"};
        for (unsigned i = 0; i < 9; i++)
            apfn[i] = VideoPortGetProcAddress(pExt, reinterpret_cast<PUCHAR>(const_cast<char *>(s_apszNames[i])));
    }
    if (apfn[0] && apfn[1] && apfn[2] && apfn[3] && apfn[4])
    {
        p.pfnWaitForSingleObject = apfn[0];
        p.pfnSetEvent = apfn[1];
        p.pfnClearEvent = apfn[2];
        p.pfnCreateEvent = apfn[3];
        p.pfnDeleteEvent = apfn[4];
        p.fSupportedTypes |= QUILVIDEOPORTPROCS_EVENT;
    }
    else
    {
        p.pfnWaitForSingleObject = asPtr(stubWait);
        p.pfnSetEvent = asPtr(stubSetEvent);
        p.pfnClearEvent = asPtr(stubClearEvent);
        p.pfnCreateEvent = asPtr(stubCreateEvent);
        p.pfnDeleteEvent = asPtr(stubDeleteEvent);
    }
    if (apfn[5] && apfn[6])
    {
        p.pfnAllocatePool = apfn[5];
        p.pfnFreePool = apfn[6];
        p.fSupportedTypes |= QUILVIDEOPORTPROCS_POOL;
    }
    else
    {
        p.pfnAllocatePool = asPtr(stubAllocatePool);
        p.pfnFreePool = asPtr(stubFreePool);
    }
    p.pfnQueueDpc = apfn[7] ? apfn[7] : asPtr(stubQueueDpc);
    if (apfn[7])
        p.fSupportedTypes |= QUILVIDEOPORTPROCS_DPC;
    p.pfnCreateSecondaryDisplay = apfn[8] ? apfn[8] : asPtr(stubCreateSecondaryDisplay);
    if (apfn[8])
        p.fSupportedTypes |= QUILVIDEOPORTPROCS_SDC;
}

// The channel code's view of the video port, on the primary's extension.
bool vpMapMemory(void *pvUser, uint64_t uPhys, uint32_t cb, void **ppv)
{
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = int64_t(uPhys);
    ULONG cbLength = cb, fInIoSpace = 0;
    PVOID pv = nullptr;
    if (VideoPortMapMemory(pvUser, pa, &cbLength, &fInIoSpace, &pv) != NO_ERROR || !pv)
        return false;
    *ppv = pv;
    return true;
}
void vpUnmapMemory(void *pvUser, void *pv)
{
    VideoPortUnmapMemory(pvUser, pv, nullptr);
}
struct SyncCall
{
    bool (*pfn)(void *);
    void *pv;
};
BOOLEAN vpSyncThunk(PVOID pv)
{
    auto *p = static_cast<SyncCall *>(pv);
    return p->pfn(p->pv);
}
bool vpSynchronize(void *pvUser, bool (*pfn)(void *), void *pvContext)
{
    SyncCall call{pfn, pvContext};
    return VideoPortSynchronizeExecution(pvUser, VpMediumPriority, vpSyncThunk, &call);
}
uint16_t vpReadU16(void *, uint16_t u)
{
    return VideoPortReadPortUshort(reinterpret_cast<PUSHORT>(uintptr_t(u)));
}
void vpWriteU16(void *, uint16_t u, uint16_t v)
{
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(u)), v);
}
uint32_t vpReadU32(void *, uint16_t u)
{
    return VideoPortReadPortUlong(reinterpret_cast<PULONG>(uintptr_t(u)));
}
void vpWriteU32(void *, uint16_t u, uint32_t v)
{
    VideoPortWritePortUlong(reinterpret_cast<PULONG>(uintptr_t(u)), v);
}

void setRegistryString(QuilVideoDevExt *pExt, const char16_t *pwszName, const char16_t *pwszValue)
{
    size_t cch = 0;
    while (pwszValue[cch])
        cch++;
    VideoPortSetRegistryParameters(pExt, reinterpret_cast<PWSTR>(const_cast<char16_t *>(pwszName)),
                                   const_cast<char16_t *>(pwszValue), ULONG((cch + 1) * 2));
}

int fillViewInfo(void *pvData, QLVAINFOVIEW *paViews, uint32_t cViews)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(pvData);
    uint32_t i = 0;
    for (; pExt && i < cViews; pExt = pExt->pNext, i++)
    {
        uint32_t const cbSize = pExt->pPrimary->u.ulMaxFrameBufferSize;
        paViews[i].u32ViewIndex = pExt->iDevice;
        paViews[i].u32ViewOffset = pExt->ulFrameBufferOffset;
        paViews[i].u32ViewSize = cbSize;
        paViews[i].u32MaxScreenSize = cbSize > 0x20000 ? cbSize - 0x20000 : 0;
    }
    return i == cViews ? VINF_SUCCESS : VERR_INVALID_PARAMETER;
}

void setUpDisplays(QuilVideoDevExt *pPrimary)
{
    QuilHGSMICommon *pCommon = pPrimary->u.pCommon;
    uint32_t cDisplays = 1;
    if (pPrimary->VideoPortProcs.fSupportedTypes & QUILVIDEOPORTPROCS_SDC)
    {
        auto pfnCreate = reinterpret_cast<VP_STATUS (*)(PVOID, PVOID *, ULONG)>(
            pPrimary->VideoPortProcs.pfnCreateSecondaryDisplay);
        QuilVideoDevExt *pPrev = pPrimary;
        for (uint32_t i = 1; i < pCommon->cDisplays; i++)
        {
            PVOID pvExt = nullptr;
            if (pfnCreate(pPrimary, &pvExt, VIDEO_DUALVIEW_REMOVABLE) != NO_ERROR || !pvExt)
                break;
            auto *pExt = static_cast<QuilVideoDevExt *>(pvExt);
            memset(pExt, 0, sizeof(*pExt));
            pExt->pPrimary = pPrimary;
            pExt->iDevice = i;
            pExt->VideoPortProcs = pPrimary->VideoPortProcs;
            pPrev->pNext = pExt;
            pPrev = pExt;
            cDisplays++;
        }
    }
    uint32_t const cbAvail = pCommon->cbVRAM - pCommon->cbHostArea - QUIL_VIDEO_BASE_AREA_SIZE;
    uint32_t const cbPerDisplay = (cbAvail / cDisplays) & ~0xFFFu;
    pPrimary->u.ulMaxFrameBufferSize = cbPerDisplay;
    uint32_t i = 0;
    for (QuilVideoDevExt *pExt = pPrimary; pExt; pExt = pExt->pNext, i++)
        pExt->ulFrameBufferOffset = i * cbPerDisplay;
    if (cDisplays != pCommon->cDisplays
        || RT_FAILURE(QuilHGSMISendViewInfo(&pCommon->guestCtx, cDisplays, fillViewInfo, pPrimary)))
    {
        QuilHGSMIFreeCommon(pCommon);
        pCommon->fHGSMI = false;
    }
}

VP_STATUS quilFindAdapter(PVOID HwDeviceExtension, PVOID, PWSTR, VIDEO_PORT_CONFIG_INFO *, PUCHAR)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    memset(pExt, 0, sizeof(*pExt));
    pExt->pPrimary = pExt;
    fillPortProcs(pExt);

    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_INDEX)), VBE_INDEX_ID);
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_DATA)), VBE_ID2);
    if (VideoPortReadPortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_DATA))) != VBE_ID2)
        return ERROR_DEV_NOT_EXIST;
    uint32_t cbVRAM = 0x400000;
    uint32_t const cbRead = VideoPortReadPortUlong(reinterpret_cast<PULONG>(uintptr_t(VBE_IOPORT_DATA)));
    if (cbRead && cbRead != 0xFFFFFFFF)
        cbVRAM = cbRead;

    setRegistryString(pExt, u"HardwareInformation.ChipType", u"QUIL");
    setRegistryString(pExt, u"HardwareInformation.DacType", u"Integrated RAMDAC");
    VideoPortSetRegistryParameters(pExt, reinterpret_cast<PWSTR>(const_cast<char16_t *>(
                                             u"HardwareInformation.MemorySize")),
                                   &cbVRAM, sizeof(cbVRAM));
    setRegistryString(pExt, u"HardwareInformation.AdapterString", u"Quillstone Video Adapter");
    setRegistryString(pExt, u"HardwareInformation.BiosString", u"Version 0xB0C2 or later");

    VIDEO_ACCESS_RANGE aRanges[4] = {};
    USHORT uVendor = kQuilPciVendorId, uDevice = kQuilPciDeviceId;
    ULONG uSlot = 0;
    if (quilVideoPlatformGeneration() <= 1)
        VideoPortGetAccessRanges(pExt, 0, nullptr, 4, aRanges, &uVendor, &uDevice, &uSlot);
    else
        VideoPortGetAccessRanges(pExt, 0, nullptr, 4, aRanges, nullptr, nullptr, &uSlot);

    QuglInit();
    pExt->u.services = {pExt, vpMapMemory, vpUnmapMemory, vpSynchronize, vpReadU16, vpWriteU16, vpReadU32, vpWriteU32};
    QuilVideoSetServices(&pExt->u.services);
    pExt->u.ulMaxFrameBufferSize = cbVRAM;

    auto *pCommon = static_cast<QuilHGSMICommon *>(ExAllocatePoolWithTag(NonPagedPool, sizeof(QuilHGSMICommon),
                                                                         kCommonTag));
    if (pCommon)
    {
        QuilHGSMISetupCommon(pCommon, cbVRAM, 0);
        pExt->u.pCommon = pCommon;
        if (pCommon->fHGSMI)
        {
            RTLogBackdoorPrintf("QuilMP::%s: using HGSMI\n", "QuilVideoFindAdapter");
            setUpDisplays(pExt);
        }
    }
    return NO_ERROR;
}

BOOLEAN quilInitialize(PVOID HwDeviceExtension)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    pExt->pvReqFlush = nullptr;
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_INDEX)), VBE_INDEX_ID);
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_DATA)), VBE_ID_ANYX);
    pExt->pPrimary->u.fAnyX = VideoPortReadPortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_DATA)))
                           == VBE_ID_ANYX;
    quilInitCustomModes(pExt);
    return TRUE;
}

BOOLEAN quilResetHw(PVOID HwDeviceExtension, ULONG, ULONG)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    if (pExt->iDevice)
        return TRUE;
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_INDEX)), VBE_INDEX_ENABLE);
    VideoPortWritePortUshort(reinterpret_cast<PUSHORT>(uintptr_t(VBE_IOPORT_DATA)), VBE_DISABLED);
    if (pExt->pvReqFlush)
    {
        QuglGRFree(reinterpret_cast<VMMDevReqHeader *>(pExt->pvReqFlush));
        pExt->pvReqFlush = nullptr;
    }
    QuglTerminate();
    for (QuilVideoHostChannel *&pChannel : pExt->u.apHostChannels)
        if (pChannel)
        {
            reinterpret_cast<void (*)(PVOID, PVOID)>(pExt->VideoPortProcs.pfnFreePool)(pExt, pChannel);
            pChannel = nullptr;
        }
    if (QuilHGSMICommon *pCommon = pExt->u.pCommon)
    {
        if (pCommon->fHGSMI)
            QuilHGSMIFreeCommon(pCommon);
        ExFreePoolWithTag(pCommon, kCommonTag);
        pExt->u.pCommon = nullptr;
    }
    QuilVideoSetServices(nullptr);
    // The device is not used again after its reset at shutdown.
    RTR0Term();
    return TRUE;
}

VP_STATUS quilGetChildDescriptor(PVOID HwDeviceExtension, VIDEO_CHILD_ENUM_INFO *pInfo, VIDEO_CHILD_TYPE *pType,
                                 PUCHAR, PULONG puId, PULONG)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    QuilHGSMICommon *pCommon = quilCommon(pExt);
    uint32_t const cDisplays = pCommon ? pCommon->cDisplays : 1;
    if (pInfo->ChildIndex >= 1 && pInfo->ChildIndex <= cDisplays)
    {
        *pType = Monitor;
        *puId = pInfo->ChildIndex;
        return VIDEO_ENUM_MORE_DEVICES;
    }
    return VIDEO_ENUM_NO_MORE_DEVICES;
}

void processHostQueue(PVOID HwDeviceExtension, PVOID)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    if (QuilHGSMICommon *pCommon = quilCommon(pExt))
        QuilHGSMIProcessHostQueue(&pCommon->hostCtx);
}

BOOLEAN quilInterrupt(PVOID HwDeviceExtension)
{
    auto *pExt = static_cast<QuilVideoDevExt *>(HwDeviceExtension);
    QuilHGSMICommon *pCommon = quilCommon(pExt);
    if (!pCommon || !pCommon->hostCtx.pfHostFlags || !(pCommon->hostCtx.pfHostFlags->u32HostFlags & HGSMIHOSTFLAGS_IRQ))
        return FALSE;
    reinterpret_cast<BOOLEAN (*)(PVOID, PMINIPORT_DPC_ROUTINE, PVOID)>(pExt->VideoPortProcs.pfnQueueDpc)(
        pExt, processHostQueue, nullptr);
    VideoPortWritePortUlong(reinterpret_cast<PULONG>(uintptr_t(VGA_PORT_HGSMI_HOST)), 0xFFFFFFFF);
    return TRUE;
}

VP_STATUS quilPowerAnswer(PVOID, ULONG, PVOID)
{
    return NO_ERROR;
}

VIDEO_ACCESS_RANGE g_aLegacyResources[3] = {
    {{{0x3B0, 0}}, 0x0C, 1, 1, 1, 0},   // the monochrome registers
    {{{0x3C0, 0}}, 0x20, 1, 1, 1, 0},   // the colour registers
    {{{0xA0000, 0}}, 0x20000, 0, 0, 1, 0},
};

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT pDriver,
                                                                       PUNICODE_STRING pRegistryPath)
{
    int const rc = RTR0Init(0);
    if (RT_FAILURE(rc))
    {
        RTLogBackdoorPrintf("QuilMP::failed to init ZRT (rc=%#x)\n", rc);
        return 1;
    }
    quilResetModeState();
    VIDEO_HW_INITIALIZATION_DATA d;
    memset(&d, 0, sizeof(d));
    uint32_t const uGeneration = quilVideoPlatformGeneration();
    d.HwInitDataSize = uGeneration <= 1   ? QUIL_VP_INIT_DATA_SIZE_OLDEST
                       : uGeneration == 2 ? QUIL_VP_INIT_DATA_SIZE_NEXT
                                          : QUIL_VP_INIT_DATA_SIZE_LATER;
    d.AdapterInterfaceType = PCIBus;
    d.HwFindAdapter = quilFindAdapter;
    d.HwInitialize = quilInitialize;
    d.HwInterrupt = quilInterrupt;
    d.HwStartIO = quilStartIO;
    d.HwResetHw = quilResetHw;
    d.HwDeviceExtensionSize = QUIL_VIDEO_DEVEXT_SIZE;
    d.HwSetPowerState = quilPowerAnswer;
    d.HwGetPowerState = quilPowerAnswer;
    d.HwGetVideoChildDescriptor = quilGetChildDescriptor;
    d.HwLegacyResourceList = g_aLegacyResources;
    d.HwLegacyResourceCount = 3;
    return NTSTATUS(VideoPortInitialize(pDriver, pRegistryPath, &d, nullptr));
}
