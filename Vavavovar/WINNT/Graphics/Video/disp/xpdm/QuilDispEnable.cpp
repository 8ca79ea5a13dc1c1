// The older-model display driver's enable half: the entry table, the device record, the mode
// list, the primary surface with its video memory layout (frame buffer, heap, ring and channel
// area), mode switches, the device origin and the escapes.
#include "QuilDisp.h"

#include <quilvideo/QuilVideoDisplay.h>
#include <quilvideo/QuilVideoServices.h>

#include <nt/hal.h>
#include <nt/mm.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstring>

namespace {

constexpr ULONG kPdevTag = 0x6C714444;   // "DDql" in memory order
ULONG g_uEngineVersion = 0;

// The driver's own view of the device for the channel code: direct port access and mappings.
bool dispMap(void *, uint64_t uPhys, uint32_t cb, void **ppv)
{
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = int64_t(uPhys);
    *ppv = MmMapIoSpace(pa, cb, MmNonCached);
    return *ppv != nullptr;
}
void dispUnmap(void *, void *) {}
bool dispSync(void *, bool (*pfn)(void *), void *pv)
{
    return pfn(pv);
}
uint16_t dispInU16(void *, uint16_t u)
{
    return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(u)));
}
void dispOutU16(void *, uint16_t u, uint16_t v)
{
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(uintptr_t(u)), v);
}
uint32_t dispInU32(void *, uint16_t u)
{
    return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(u)));
}
void dispOutU32(void *, uint16_t u, uint32_t v)
{
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(u)), v);
}
const QuilVideoServices g_Services = {nullptr, dispMap, dispUnmap, dispSync, dispInU16, dispOutU16, dispInU32, dispOutU32};

struct ModeList
{
    VIDEO_MODE_INFORMATION *pModes = nullptr;   ///< the usable ones
    ULONG cModes = 0;
};

int readModes(HANDLE hDriver, ModeList *pList)
{
    DispPdev tmp{};
    tmp.hDriver = hDriver;
    VIDEO_NUM_MODES num{};
    int rc = quilDispIoctl(&tmp, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, nullptr, 0, &num, sizeof(num), sizeof(num));
    if (RT_FAILURE(rc))
        return rc;
    if (num.ModeInformationLength != sizeof(VIDEO_MODE_INFORMATION) || !num.NumModes)
        return QUIL_DISP_ERR_REQUEST;
    ULONG const cb = num.NumModes * sizeof(VIDEO_MODE_INFORMATION);
    auto *pAll = static_cast<VIDEO_MODE_INFORMATION *>(EngAllocMem(FL_ZERO_MEMORY, cb, kPdevTag));
    if (!pAll)
        return VERR_NO_MEMORY;
    rc = quilDispIoctl(&tmp, IOCTL_VIDEO_QUERY_AVAIL_MODES, nullptr, 0, pAll, cb, cb);
    if (RT_FAILURE(rc))
    {
        EngFreeMem(pAll);
        return rc;
    }
    ULONG c = 0;
    for (ULONG i = 0; i < num.NumModes; i++)
        if (quilDispModeUsable(pAll[i]))
            pAll[c++] = pAll[i];
    if (!c)
    {
        EngFreeMem(pAll);
        return VERR_NOT_SUPPORTED;
    }
    pList->pModes = pAll;
    pList->cModes = c;
    return VINF_SUCCESS;
}

void setFace(LOGFONTW &lf, const char *psz)
{
    for (size_t i = 0; psz[i] && i < 31; i++)
        lf.lfFaceName[i] = char16_t(psz[i]);
}

ULONG formatOf(ULONG cBits)
{
    return cBits == 8 ? BMF_8BPP : cBits == 16 ? BMF_16BPP : cBits == 24 ? BMF_24BPP : BMF_32BPP;
}

void defaultPalette(uint8_t *pPal)
{
    for (unsigned i = 0; i < 256; i++)
    {
        pPal[4 * i] = uint8_t((i % 8) * 32);
        pPal[4 * i + 1] = uint8_t(((i / 8) % 8) * 32);
        pPal[4 * i + 2] = uint8_t((i / 64) * 64);
        pPal[4 * i + 3] = 0;
    }
    static const uint8_t s_aFixed[][4] = {
        {0, 0, 0, 0},         {1, 128, 0, 0},       {2, 0, 128, 0},       {3, 128, 128, 0},     {4, 0, 0, 128},
        {5, 128, 0, 128},     {6, 0, 128, 128},     {7, 192, 192, 192},   {8, 192, 220, 192},   {9, 166, 202, 240},
        {246, 255, 251, 240}, {247, 160, 160, 164}, {248, 128, 128, 128}, {249, 255, 0, 0},     {250, 0, 255, 0},
        {251, 255, 255, 0},   {252, 0, 0, 255},     {253, 255, 0, 255},   {254, 0, 255, 255},   {255, 255, 255, 255}};
    for (const auto &e : s_aFixed)
        memcpy(&pPal[4 * e[0]], &e[1], 3);
}

void sendDisplayInfo(DispPdev *pDev)
{
    QuilHGSMIProcessDisplayInfo(&pDev->guestCtx, pDev->iDevice, pDev->xOrigin, pDev->yOrigin, 0,
                                uint32_t(pDev->lDeltaScreen < 0 ? -pDev->lDeltaScreen : pDev->lDeltaScreen),
                                pDev->cxScreen, pDev->cyScreen, uint16_t(pDev->ulBitCount), 1);
}

void enableRing(DispPdev *pDev)
{
    if (!pDev->bHGSMISupported || pDev->ulBitCount < 16)
        return;
    auto *pRing = reinterpret_cast<QLVABuffer *>(static_cast<uint8_t *>(pDev->memInfo.VideoRamBase)
                                                 + pDev->layout.offQLVABuffer);
    pDev->bHGSMISupported = QuilQLVAEnable(&pDev->qlvaCtx, &pDev->guestCtx, pRing, -1);
    RTLogBackdoorPrintf("QuilDisp[%d]: QLVA %senabled\n", int(pDev->iDevice), pDev->bHGSMISupported ? "" : "not ");
}

void setUpLayout(DispPdev *pDev)
{
    QUILVIDEO_HGSMI_INFO info{};
    QUILVIDEO_HGSMI_CALLBACKS cbs{};
    QUILVIDEOPORTAPI api{};
    pDev->bHGSMISupported = RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO, nullptr, 0, &info,
                                                     sizeof(info), sizeof(info)))
                         && RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS, nullptr, 0, &cbs,
                                                     sizeof(cbs), sizeof(cbs)))
                         && RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API, nullptr, 0, &api,
                                                     sizeof(api), sizeof(api)));
    if (pDev->bHGSMISupported)
    {
        pDev->callbacks = cbs;
        pDev->vpAPI = api.Procs;
        pDev->pvPrimaryExt = api.pPrimaryExt;
        uint8_t u8Channel = HGSMI_CHANNEL_QLVA;
        if (RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE, &u8Channel, 1, nullptr, 0, 0)))
        {
            uint64_t off = 0;
            if (RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET, nullptr, 0, &off, 8, 8)))
                pDev->offVRAMHost = off;
        }
    }

    if (pDev->bHGSMISupported)
        pDev->iDevice = info.iDevice;
    pDev->bHGSMISupported = quilDispLayout(pDev->bHGSMISupported, pDev->memInfo.VideoRamLength,
                                           pDev->memInfo.FrameBufferLength, info.u32DisplayInfoSize,
                                           info.u32MinQLVABufferSize, &pDev->layout);
    if (pDev->bHGSMISupported)
    {
        uint8_t *pbArea = static_cast<uint8_t *>(pDev->memInfo.VideoRamBase) + pDev->layout.offDisplayInfo;
        uint32_t const cbArea = pDev->layout.cbDisplayInfo;
        if (RT_SUCCESS(HGSMIHeapSetup(&pDev->guestCtx.heapCtx, pbArea + 16, cbArea - 16,
                                      pDev->layout.offDisplayInfo + info.areaDisplay.offBase + 16, false)))
            pDev->guestCtx.port = info.IOPortGuestCommand;
        else
        {
            pDev->bHGSMISupported = FALSE;
            quilDispLayout(false, pDev->memInfo.VideoRamLength, pDev->memInfo.FrameBufferLength, 0, 0, &pDev->layout);
        }
    }
    if (!pDev->bHGSMISupported)
        pDev->iDevice = 0;
    QuilQLVASetupBufferContext(&pDev->qlvaCtx, pDev->layout.offQLVABuffer, pDev->layout.cbQLVABuffer);
}

} // namespace

int quilDispIoctl(DispPdev *pDev, ULONG uCode, void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                  ULONG cbExpected) noexcept
{
    ULONG cbReturned = 0;
    if (EngDeviceIoControl(pDev->hDriver, uCode, pvIn, cbIn, pvOut, cbOut, &cbReturned) != 0
        || cbReturned != cbExpected)
        return QUIL_DISP_ERR_REQUEST;
    return VINF_SUCCESS;
}

extern "C" {

ULONG DrvGetModes(HANDLE hDriver, ULONG cjSize, DEVMODEW *pdm) noexcept
{
    ModeList list;
    if (RT_FAILURE(readModes(hDriver, &list)))
        return 0;
    ULONG cb = 0;
    if (!pdm)
        cb = list.cModes * sizeof(DEVMODEW);
    else
        for (ULONG i = 0; i < list.cModes && cb + sizeof(DEVMODEW) <= cjSize; i++, cb += sizeof(DEVMODEW))
        {
            const VIDEO_MODE_INFORMATION &m = list.pModes[i];
            DEVMODEW &d = pdm[i];
            memset(&d, 0, sizeof(d));
            const char *pszName = "QuilVideo";
            for (unsigned k = 0; pszName[k]; k++)
                d.dmDeviceName[k] = char16_t(pszName[k]);
            d.dmSpecVersion = d.dmDriverVersion = 0x401;
            d.dmSize = sizeof(DEVMODEW);
            d.dmFields = 0x7C0000;
            d.dmBitsPerPel = m.NumberOfPlanes * m.BitsPerPlane;
            d.dmPelsWidth = m.VisScreenWidth;
            d.dmPelsHeight = m.VisScreenHeight;
            d.dmDisplayFrequency = m.Frequency;
        }
    EngFreeMem(list.pModes);
    return cb;
}

DHPDEV DrvEnablePDEV(DEVMODEW *pdm, char16_t *, ULONG, HSURF *, ULONG cjCaps, GDIINFO *pdevcaps, ULONG cjDevInfo,
                     DEVINFO *pdi, HDEV, char16_t *, HANDLE hDriver) noexcept
{
    auto *pDev = static_cast<DispPdev *>(EngAllocMem(FL_ZERO_MEMORY, sizeof(DispPdev), kPdevTag));
    if (!pDev)
        return nullptr;
    pDev->hDriver = hDriver;
    ModeList list;
    const VIDEO_MODE_INFORMATION *pMode = nullptr;
    if (RT_SUCCESS(readModes(hDriver, &list)))
    {
        bool const fMatch = g_uEngineVersion >= 0x30000 || pdm->dmBitsPerPel || pdm->dmPelsWidth || pdm->dmPelsHeight
                         || pdm->dmDisplayFrequency;
        for (ULONG i = 0; i < list.cModes && !pMode; i++)
        {
            const VIDEO_MODE_INFORMATION &m = list.pModes[i];
            if (!fMatch
                || (m.BitsPerPlane * m.NumberOfPlanes == pdm->dmBitsPerPel && m.VisScreenWidth == pdm->dmPelsWidth
                    && m.VisScreenHeight == pdm->dmPelsHeight && m.Frequency == pdm->dmDisplayFrequency))
                pMode = &m;
        }
    }
    if (!pMode)
    {
        EngFreeMem(list.pModes);
        EngFreeMem(pDev);
        return nullptr;
    }
    pDev->ulMode = pMode->ModeIndex;
    pDev->cxScreen = pMode->VisScreenWidth;
    pDev->cyScreen = pMode->VisScreenHeight;
    pDev->ulBitCount = pMode->BitsPerPlane;
    pDev->lDeltaScreen = pMode->ScreenStride;
    pDev->flRed = pMode->RedMask;
    pDev->flGreen = pMode->GreenMask;
    pDev->flBlue = pMode->BlueMask;
    pDev->ulPaletteShift = pMode->BitsPerPlane == 8 ? 8 - pMode->NumberRedBits : 0;

    GDIINFO gdi{};
    gdi.ulVersion = g_uEngineVersion < 0x30000 ? 0x4001 : 0x5001;
    gdi.ulTechnology = 1;
    gdi.ulHorzSize = pMode->XMillimeter;
    gdi.ulVertSize = pMode->YMillimeter;
    gdi.ulHorzRes = pMode->VisScreenWidth;
    gdi.ulVertRes = pMode->VisScreenHeight;
    gdi.cBitsPixel = pMode->BitsPerPlane;
    gdi.cPlanes = pMode->NumberOfPlanes;
    gdi.ulNumColors = pMode->BitsPerPlane == 8 ? 20 : ULONG(-1);
    gdi.ulLogPixelsX = gdi.ulLogPixelsY = pdm->dmLogPixels;
    gdi.flTextCaps = 0x2000;
    gdi.ulDACRed = pMode->NumberRedBits;
    gdi.ulDACGreen = pMode->NumberGreenBits;
    gdi.ulDACBlue = pMode->NumberBlueBits;
    gdi.ulAspectX = gdi.ulAspectY = 36;
    gdi.ulAspectXY = 51;
    gdi.xStyleStep = gdi.yStyleStep = 1;
    gdi.denStyleStep = 3;
    gdi.ulNumPalReg = pMode->BitsPerPlane == 8 ? 256 : 0;
    gdi.ciDevice.Red = {6700, 3300, 0};
    gdi.ciDevice.Green = {2100, 7100, 0};
    gdi.ciDevice.Blue = {1400, 800, 0};
    gdi.ciDevice.AlignmentWhite = {3127, 3290, 0};
    gdi.ciDevice.RedGamma = gdi.ciDevice.GreenGamma = gdi.ciDevice.BlueGamma = 20000;
    gdi.ulPrimaryOrder = 4;
    gdi.ulHTPatternSize = 3;
    gdi.ulHTOutputFormat = formatOf(pMode->BitsPerPlane) + 1;
    gdi.flHTFlags = 4;
    gdi.ulVRefresh = pMode->Frequency;
    gdi.ulPhysicalPixelCharacteristics = 1;

    DEVINFO dev{};
    if (RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES, nullptr, 0, &pDev->PointerCaps,
                                 sizeof(pDev->PointerCaps), sizeof(pDev->PointerCaps))))
    {
        if (pDev->PointerCaps.Flags & 0x1)
            dev.flGraphicsCaps |= 0x1000;
        dev.flGraphicsCaps2 |= 0x20;
    }
    else
        memset(&pDev->PointerCaps, 0, sizeof(pDev->PointerCaps));
    dev.flGraphicsCaps |= 0x4100;
    if (pMode->BitsPerPlane == 8)
        dev.flGraphicsCaps |= 0x80020;
    dev.lfDefaultFont.lfHeight = 16;
    dev.lfDefaultFont.lfWidth = 7;
    dev.lfDefaultFont.lfWeight = 700;
    dev.lfDefaultFont.lfPitchAndFamily = 2;
    setFace(dev.lfDefaultFont, "System");
    dev.lfAnsiVarFont.lfHeight = 12;
    dev.lfAnsiVarFont.lfWidth = 9;
    dev.lfAnsiVarFont.lfWeight = 400;
    dev.lfAnsiVarFont.lfClipPrecision = 2;
    dev.lfAnsiVarFont.lfQuality = 2;
    dev.lfAnsiVarFont.lfPitchAndFamily = 2;
    setFace(dev.lfAnsiVarFont, "MS Sans Serif");
    dev.lfAnsiFixFont = dev.lfAnsiVarFont;
    memset(dev.lfAnsiFixFont.lfFaceName, 0, sizeof(dev.lfAnsiFixFont.lfFaceName));
    dev.lfAnsiFixFont.lfPitchAndFamily = 1;
    setFace(dev.lfAnsiFixFont, "Courier");
    dev.iDitherFormat = formatOf(pMode->BitsPerPlane);
    dev.cxDither = dev.cyDither = 8;
    EngFreeMem(list.pModes);

    if (pDev->ulBitCount == 8)
    {
        pDev->pPal = static_cast<uint8_t *>(EngAllocMem(FL_ZERO_MEMORY, 1024, kPdevTag));
        if (pDev->pPal)
        {
            defaultPalette(pDev->pPal);
            pDev->hDefaultPalette = EngCreatePalette(PAL_INDEXED, 256, reinterpret_cast<ULONG *>(pDev->pPal), 0, 0, 0);
        }
    }
    else
        pDev->hDefaultPalette = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, pDev->flRed, pDev->flGreen, pDev->flBlue);
    if (!pDev->hDefaultPalette)
    {
        EngFreeMem(pDev->pPal);
        EngFreeMem(pDev);
        return nullptr;
    }
    dev.hpalDefault = pDev->hDefaultPalette;
    if (g_uEngineVersion >= 0x30000)
        dev.flGraphicsCaps2 |= 0x400;
    if (pdevcaps)
        memcpy(pdevcaps, &gdi, cjCaps < sizeof(gdi) ? cjCaps : sizeof(gdi));
    if (pdi)
        memcpy(pdi, &dev, cjDevInfo < sizeof(dev) ? cjDevInfo : sizeof(dev));
    return pDev;
}

void DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) noexcept
{
    static_cast<DispPdev *>(dhpdev)->hDevEng = hdev;
}

void DrvDisablePDEV(DHPDEV dhpdev) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    if (pDev->hDefaultPalette)
        EngDeletePalette(pDev->hDefaultPalette);
    EngFreeMem(pDev->pPal);
    EngFreeMem(pDev->pPointerAttrs);
    EngFreeMem(pDev);
}

void DrvDisableSurface(DHPDEV dhpdev) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    if (pDev->hsurfScreen)
        EngDeleteSurface(pDev->hsurfScreen);
    if (pDev->psoScreenBitmap)
        EngUnlockSurface(pDev->psoScreenBitmap);
    if (pDev->hsurfScreenBitmap)
        EngDeleteSurface(pDev->hsurfScreenBitmap);
    pDev->hsurfScreen = pDev->hsurfScreenBitmap = nullptr;
    pDev->psoScreenBitmap = nullptr;
    if (pDev->memInfo.VideoRamBase)
    {
        VIDEO_MEMORY mem{pDev->memInfo.VideoRamBase};
        quilDispIoctl(pDev, IOCTL_VIDEO_UNMAP_VIDEO_MEMORY, &mem, sizeof(mem), nullptr, 0, 0);
        memset(&pDev->memInfo, 0, sizeof(pDev->memInfo));
    }
    if (pDev->guestCtx.heapCtx.cRefs == 0 && pDev->bHGSMISupported)
        HGSMIHeapDestroy(&pDev->guestCtx.heapCtx);
}

HSURF DrvEnableSurface(DHPDEV dhpdev) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    QuilVideoSetServices(&g_Services);
    if (RT_FAILURE(quilDispIoctl(pDev, IOCTL_VIDEO_SET_CURRENT_MODE, &pDev->ulMode, sizeof(ULONG), nullptr, 0, 0)))
        return nullptr;
    VIDEO_MEMORY req{nullptr};
    if (RT_FAILURE(quilDispIoctl(pDev, IOCTL_VIDEO_MAP_VIDEO_MEMORY, &req, sizeof(req), &pDev->memInfo,
                                 sizeof(pDev->memInfo), sizeof(pDev->memInfo)))
        || pDev->memInfo.FrameBufferBase != pDev->memInfo.VideoRamBase)
        return nullptr;
    auto *pu32 = static_cast<volatile uint32_t *>(pDev->memInfo.FrameBufferBase);
    uint32_t const uTest = *pu32 == 0xDEADF00D ? 0xBAADF00D : 0xDEADF00D;
    *pu32 = uTest;
    if (*pu32 != uTest)
    {
        DrvDisableSurface(pDev);
        return nullptr;
    }
    ULONG const cbLine = ULONG(pDev->lDeltaScreen < 0 ? -pDev->lDeltaScreen : pDev->lDeltaScreen);
    memset(pDev->memInfo.FrameBufferBase, 0, size_t(cbLine) * pDev->cyScreen);

    const VIDEO_POINTER_CAPABILITIES &caps = pDev->PointerCaps;
    ULONG const cbWidth = (caps.Flags & 0x4) ? caps.MaxWidth * 4 : (caps.MaxWidth + 7) / 8;
    EngFreeMem(pDev->pPointerAttrs);
    pDev->cbPointerAttrs = cbWidth * caps.MaxHeight * 2 + VIDEO_POINTER_ATTRIBUTES_HEADER;
    pDev->pPointerAttrs = static_cast<VIDEO_POINTER_ATTRIBUTES *>(EngAllocMem(FL_ZERO_MEMORY, pDev->cbPointerAttrs,
                                                                              kPdevTag));
    if (!pDev->pPointerAttrs)
    {
        DrvDisableSurface(pDev);
        return nullptr;
    }
    pDev->pPointerAttrs->Flags = caps.Flags;
    pDev->pPointerAttrs->Width = caps.MaxWidth;
    pDev->pPointerAttrs->Height = caps.MaxHeight;
    pDev->pPointerAttrs->WidthInBytes = cbWidth;

    setUpLayout(pDev);
    enableRing(pDev);
    if (pDev->bHGSMISupported)
        sendDisplayInfo(pDev);
    quilDispVhwaEnable(pDev);

    if (pDev->ulBitCount == 8)
    {
        uint8_t ab[1032] = {};
        uint16_t const c = 256, iFirst = 0;
        memcpy(ab, &c, 2);
        memcpy(ab + 2, &iFirst, 2);
        for (unsigned i = 0; i < 256; i++)
            for (unsigned k = 0; k < 3; k++)
                ab[4 + 4 * i + k] = uint8_t(pDev->pPal[4 * i + k] >> pDev->ulPaletteShift);
        if (RT_FAILURE(quilDispIoctl(pDev, IOCTL_VIDEO_SET_COLOR_REGISTERS, ab, sizeof(ab), nullptr, 0, 0)))
        {
            DrvDisableSurface(pDev);
            return nullptr;
        }
    }

    pDev->ulBitmapType = formatOf(pDev->ulBitCount);
    SIZEL const sizl{LONG(pDev->cxScreen), LONG(pDev->cyScreen)};
    pDev->hsurfScreenBitmap = EngCreateBitmap(sizl, pDev->lDeltaScreen, pDev->ulBitmapType,
                                              pDev->lDeltaScreen > 0 ? BMF_TOPDOWN : 0, pDev->memInfo.FrameBufferBase);
    pDev->psoScreenBitmap = pDev->hsurfScreenBitmap ? EngLockSurface(pDev->hsurfScreenBitmap) : nullptr;
    pDev->flHooks = 0x57B;
    pDev->hsurfScreen = EngCreateDeviceSurface(pDev, sizl, pDev->ulBitmapType);
    if (!pDev->psoScreenBitmap || !pDev->hsurfScreen || !EngAssociateSurface(pDev->hsurfScreen, pDev->hDevEng, pDev->flHooks))
    {
        DrvDisableSurface(pDev);
        return nullptr;
    }
    return pDev->hsurfScreen;
}

BOOL DrvAssertMode(DHPDEV dhpdev, BOOL bEnable) noexcept
{
    auto *pDev = static_cast<DispPdev *>(dhpdev);
    if (!bEnable)
    {
        quilDispVhwaDisable(pDev);
        if (pDev->bHGSMISupported)
            QuilQLVADisable(&pDev->qlvaCtx, &pDev->guestCtx, -1);
        return RT_SUCCESS(quilDispIoctl(pDev, IOCTL_VIDEO_RESET_DEVICE, nullptr, 0, nullptr, 0, 0));
    }
    if (RT_FAILURE(quilDispIoctl(pDev, IOCTL_VIDEO_SET_CURRENT_MODE, &pDev->ulMode, sizeof(ULONG), nullptr, 0, 0)))
        return FALSE;
    enableRing(pDev);
    if (pDev->bHGSMISupported)
        sendDisplayInfo(pDev);
    quilDispVhwaEnable(pDev);
    return EngAssociateSurface(pDev->hsurfScreenBitmap, pDev->hDevEng, 0)
        && EngAssociateSurface(pDev->hsurfScreen, pDev->hDevEng, pDev->flHooks);
}

BOOL DrvOffset(SURFOBJ *pso, LONG x, LONG y, FLONG) noexcept
{
    if (DispPdev *pDev = pso ? static_cast<DispPdev *>(pso->dhpdev) : nullptr)
    {
        pDev->xOffset = x;
        pDev->yOffset = y;
    }
    return TRUE;
}

void DrvNotify(SURFOBJ *pso, ULONG iType, PVOID pvData) noexcept
{
    auto *pDev = pso ? static_cast<DispPdev *>(pso->dhpdev) : nullptr;
    if (!pDev || iType != 2 || !pvData)
        return;
    auto *ppt = static_cast<POINTL *>(pvData);
    if (ppt->x == pDev->xOrigin && ppt->y == pDev->yOrigin)
        return;
    pDev->xOrigin = ppt->x;
    pDev->yOrigin = ppt->y;
    sendDisplayInfo(pDev);
}

ULONG DrvEscape(SURFOBJ *pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) noexcept
{
    auto *pDev = pso ? static_cast<DispPdev *>(pso->dhpdev) : nullptr;
    switch (iEsc)
    {
        case 8:
        {
            if (cjIn != 4 || !pvIn)
                return 0;
            ULONG uQuery;
            memcpy(&uQuery, pvIn, 4);
            return uQuery == 0x1101 ? 1 : 0;
        }
        case 0x1101:
        {
            if (cjOut < 520 || !pvOut)
                return 0;
            uint8_t *pb = static_cast<uint8_t *>(pvOut);
            memset(pb, 0, cjOut);
            uint32_t const a[2] = {2, 1};
            memcpy(pb, a, 8);
            const char *psz = "QuilOGL";
            for (unsigned i = 0; psz[i]; i++)
                pb[8 + 2 * i] = uint8_t(psz[i]);
            return cjOut;
        }
        case 0xABCD9001:
        {
            if (!pDev || cjIn < 32 || !pvIn)
                return 0;
            ULONG hdr[4];   // size, type, count, rectangle bytes
            memcpy(hdr, pvIn, sizeof(hdr));
            if (hdr[0] != 32 || hdr[1] != 1 || hdr[2] > 0x100000 || cjIn != 32 + 16 * hdr[2])
                return 0;
            void *pv = EngAllocMem(0, 16 * hdr[2], kPdevTag);
            if (!pv)
                return 0;
            memcpy(pv, static_cast<uint8_t *>(pvIn) + 32, 16 * hdr[2]);
            bool const fOk = RT_SUCCESS(
                quilDispIoctl(pDev, IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION, pv, 16 * hdr[2], nullptr, 0, 0));
            EngFreeMem(pv);
            return fOk ? 1 : 0;
        }
        case 0xABCD9002:
            return pDev && pDev->qlvaCtx.pQLVA
                        && (__atomic_load_n(&pDev->qlvaCtx.pQLVA->u32HostEvents, __ATOMIC_ACQUIRE) & 0x2)
                     ? 1
                     : 0;
        default:
            return 0;
    }
}

ULONG DrvDitherColor(DHPDEV, ULONG, ULONG, ULONG *) noexcept
{
    return 2;
}

void DrvDisableDriver() noexcept {}

__attribute__((visibility("default"))) BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj,
                                                            DRVENABLEDATA *pded) noexcept
{
    g_uEngineVersion = iEngineVersion;
    if (cj < sizeof(DRVENABLEDATA) || !pded)
        return FALSE;
    static DRVFN s_aNew[28], s_aOld[27];
    const DRVFN aCommon[] = {
        {INDEX_DrvGetModes, reinterpret_cast<PFN>(DrvGetModes)},
        {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(DrvEnablePDEV)},
        {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(DrvCompletePDEV)},
        {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(DrvDisablePDEV)},
        {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(DrvEnableSurface)},
        {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(DrvDisableSurface)},
        {INDEX_DrvAssertMode, reinterpret_cast<PFN>(DrvAssertMode)},
        {INDEX_DrvLineTo, reinterpret_cast<PFN>(DrvLineTo)},
        {INDEX_DrvStrokePath, reinterpret_cast<PFN>(DrvStrokePath)},
        {INDEX_DrvFillPath, reinterpret_cast<PFN>(DrvFillPath)},
        {INDEX_DrvPaint, reinterpret_cast<PFN>(DrvPaint)},
        {INDEX_DrvTextOut, reinterpret_cast<PFN>(DrvTextOut)},
        {INDEX_DrvSaveScreenBits, reinterpret_cast<PFN>(DrvSaveScreenBits)},
        {INDEX_DrvBitBlt, reinterpret_cast<PFN>(DrvBitBlt)},
        {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(DrvStretchBlt)},
        {INDEX_DrvCopyBits, reinterpret_cast<PFN>(DrvCopyBits)},
        {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(DrvRealizeBrush)},
        {INDEX_DrvDitherColor, reinterpret_cast<PFN>(DrvDitherColor)},
        {INDEX_DrvSetPointerShape, reinterpret_cast<PFN>(DrvSetPointerShape)},
        {INDEX_DrvMovePointer, reinterpret_cast<PFN>(DrvMovePointer)},
        {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(DrvDisableDriver)},
        {INDEX_DrvSetPalette, reinterpret_cast<PFN>(DrvSetPalette)},
        {INDEX_DrvEscape, reinterpret_cast<PFN>(DrvEscape)},
        {INDEX_DrvGetDirectDrawInfo, reinterpret_cast<PFN>(DrvGetDirectDrawInfo)},
        {INDEX_DrvEnableDirectDraw, reinterpret_cast<PFN>(DrvEnableDirectDraw)},
        {INDEX_DrvDisableDirectDraw, reinterpret_cast<PFN>(DrvDisableDirectDraw)},
    };
    static_assert(sizeof(aCommon) / sizeof(aCommon[0]) == 26);
    bool const fNew = iEngineVersion >= 0x30000;
    DRVFN *pTable = fNew ? s_aNew : s_aOld;
    memcpy(pTable, aCommon, sizeof(aCommon));
    if (fNew)
    {
        pTable[26] = {INDEX_DrvNotify, reinterpret_cast<PFN>(DrvNotify)};
        pTable[27] = {INDEX_DrvDeriveSurface, reinterpret_cast<PFN>(DrvDeriveSurface)};
    }
    else
        pTable[26] = {INDEX_DrvOffset, reinterpret_cast<PFN>(DrvOffset)};
    pded->iDriverVersion = fNew ? 0x30000 : 0x20000;
    pded->c = fNew ? 28 : 27;
    pded->pdrvfn = pTable;
    return TRUE;
}

} // extern "C"
