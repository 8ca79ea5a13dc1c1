// The graphics device "vga": video memory ("VRamSize" in its Config, default 16 MiB), screen 0
// whose mode the guest sets and, with "MonitorCount" above 1, screens 1 and on at 800x600x32,
// each a solid colour of its index in a slice of its own of the video memory, handed to the
// display as screens of their own when the fake guest boots (its script's "OtherScreens"); the display port the display driver calls and the refresh
// calls it receives at the period it asked for. Drawing copies from video memory into the
// connector's buffer when the driver asked for that (pfnSetRenderVRAM).
#include "devices-internal.h"

#include <QuilDev/QLVA.h>

#include <rt/err.h>
#include <rt/log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint32_t kcbDefaultVRam = 16u << 20;
constexpr uint32_t kcbMaxVRam = 256u << 20;

VgaDevice *vgaOf(PDMIDISPLAYPORT *pInterface) { return OwnedIf<PDMIDISPLAYPORT, VgaDevice>::of(pInterface); }

/** Clips a rectangle to w x h; false when nothing is left. */
bool clip(int32_t &x, int32_t &y, uint32_t &cx, uint32_t &cy, uint32_t w, uint32_t h)
{
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + cx, w), y1 = std::min<int64_t>(int64_t(y) + cy, h);
    if (x1 <= x0 || y1 <= y0)
        return false;
    x = int32_t(x0), y = int32_t(y0), cx = uint32_t(x1 - x0), cy = uint32_t(y1 - y0);
    return true;
}

/** Copies a rectangle of the picture into the connector's buffer and reports it. */
void drawRect(VgaDevice *pThis, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    PDMIDISPLAYCONNECTOR *pConn = pThis->connector();
    if (!pConn || !clip(x, y, cx, cy, pThis->cx, pThis->cy))
        return;
    if (pThis->fRenderVRAM && pConn->pu8Data && pConn->cBits == pThis->cBits && pThis->cBits % 8 == 0)
    {
        uint32_t cbPixel = pThis->cBits / 8;
        uint32_t cxDst = cx, cyDst = cy;
        int32_t xDst = x, yDst = y;
        if (clip(xDst, yDst, cxDst, cyDst, pConn->cx, pConn->cy))
            for (uint32_t row = 0; row < cyDst; row++)
                std::memcpy(pConn->pu8Data + size_t(yDst + row) * pConn->cbScanline + size_t(xDst) * cbPixel,
                            pThis->shown() + size_t(yDst + row) * pThis->cbLine + size_t(xDst) * cbPixel,
                            size_t(cxDst) * cbPixel);
    }
    pConn->pfnUpdateRect(pConn, uint32_t(x), uint32_t(y), cx, cy);
}

int portUpdateDisplay(PDMIDISPLAYPORT *pInterface)
{
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    if (!pThis->fDirty)
        return VINF_SUCCESS;
    pThis->fDirty = false;
    drawRect(pThis, int32_t(pThis->xDirty), int32_t(pThis->yDirty), pThis->xDirtyEnd - pThis->xDirty,
             pThis->yDirtyEnd - pThis->yDirty);
    return VINF_SUCCESS;
}

int portUpdateDisplayAll(PDMIDISPLAYPORT *pInterface)
{
    VgaDevice *pThis = vgaOf(pInterface);
    {
        std::lock_guard<std::recursive_mutex> guard(pThis->lock);
        pThis->fDirty = false;
        drawRect(pThis, 0, 0, pThis->cx, pThis->cy);
    }
    pThis->refreshScreens();
    return VINF_SUCCESS;
}

int portQueryColorDepth(PDMIDISPLAYPORT *pInterface, uint32_t *pcBits)
{
    if (!pcBits)
        return VERR_INVALID_POINTER;
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    *pcBits = pThis->cBits;
    return VINF_SUCCESS;
}

int portSetRefreshRate(PDMIDISPLAYPORT *pInterface, uint32_t cMillies)
{
    VgaDevice *pThis = vgaOf(pInterface);
    tmR3TimerSetPeriod(pThis->pRefreshTimer, cMillies);
    return VINF_SUCCESS;
}

int portTakeScreenshot(PDMIDISPLAYPORT *pInterface, uint8_t **ppu8Data, size_t *pcbData, uint32_t *pcx, uint32_t *pcy)
{
    if (!ppu8Data || !pcbData || !pcx || !pcy)
        return VERR_INVALID_POINTER;
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    if (pThis->cScreenshotsBusy)
    {
        pThis->cScreenshotsBusy--;
        return VERR_TRY_AGAIN;
    }
    if (pThis->cBits != 32 || !pThis->cx || !pThis->cy)
        return VERR_NOT_SUPPORTED;   // the guest only draws 32-bit modes
    size_t cbRow = size_t(pThis->cx) * 4;
    auto *pu8 = new (std::nothrow) uint8_t[cbRow * pThis->cy];
    if (!pu8)
        return VERR_NO_MEMORY;
    for (uint32_t row = 0; row < pThis->cy; row++)
        std::memcpy(pu8 + row * cbRow, pThis->shown() + size_t(row) * pThis->cbLine, cbRow);
    *ppu8Data = pu8;
    *pcbData = cbRow * pThis->cy;
    *pcx = pThis->cx;
    *pcy = pThis->cy;
    return VINF_SUCCESS;
}

void portFreeScreenshot(PDMIDISPLAYPORT *, uint8_t *pu8Data)
{
    delete[] pu8Data;
}

int portDisplayBlt(PDMIDISPLAYPORT *pInterface, const void *pvData, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy)
{
    if (!pvData)
        return VERR_INVALID_POINTER;
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    if (pThis->cBits != 32)
        return VERR_NOT_SUPPORTED;
    int32_t xDst = int32_t(x), yDst = int32_t(y);
    uint32_t cxDst = cx, cyDst = cy;
    if (x > INT32_MAX || y > INT32_MAX || !clip(xDst, yDst, cxDst, cyDst, pThis->cx, pThis->cy))
        return VINF_SUCCESS;
    const auto *pu8Src = static_cast<const uint8_t *>(pvData);
    for (uint32_t row = 0; row < cyDst; row++)
        std::memcpy(pThis->shown() + size_t(yDst + row) * pThis->cbLine + size_t(xDst) * 4,
                    pu8Src + size_t(row) * cx * 4, size_t(cxDst) * 4);
    pThis->markDirty(uint32_t(xDst), uint32_t(yDst), cxDst, cyDst);
    return VINF_SUCCESS;
}

void portUpdateDisplayRect(PDMIDISPLAYPORT *pInterface, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    drawRect(pThis, x, y, cx, cy);
}

void portSetRenderVRAM(PDMIDISPLAYPORT *pInterface, bool fRender)
{
    VgaDevice *pThis = vgaOf(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    pThis->fRenderVRAM = fRender;
}

int portCopyRect(PDMIDISPLAYPORT *, uint32_t w, uint32_t h, const uint8_t *pu8Src, int32_t xSrc, int32_t ySrc,
                 uint32_t cxSrc, uint32_t cySrc, uint32_t cbSrcLine, uint32_t cSrcBits, uint8_t *pu8Dst, int32_t xDst,
                 int32_t yDst, uint32_t cxDst, uint32_t cyDst, uint32_t cbDstLine, uint32_t cDstBits)
{
    if (!pu8Src || !pu8Dst)
        return VERR_INVALID_POINTER;
    if (cSrcBits != cDstBits)
        return VERR_NOT_SUPPORTED;   // no pixel format conversion
    if (cSrcBits == 0 || cSrcBits % 8 || cSrcBits > 32)
        return VERR_INVALID_PARAMETER;
    // Clip to both rectangles: the part of the source inside its picture that lands inside the target.
    int32_t x = xSrc, y = ySrc;
    uint32_t cx = w, cy = h;
    if (!clip(x, y, cx, cy, cxSrc, cySrc))
        return VINF_SUCCESS;
    int32_t xd = xDst + (x - xSrc), yd = yDst + (y - ySrc);
    int32_t xd0 = xd, yd0 = yd;
    if (!clip(xd, yd, cx, cy, cxDst, cyDst))
        return VINF_SUCCESS;
    x += xd - xd0, y += yd - yd0;
    uint32_t cbPixel = cSrcBits / 8;
    for (uint32_t row = 0; row < cy; row++)
        std::memmove(pu8Dst + size_t(yd + row) * cbDstLine + size_t(xd) * cbPixel,
                     pu8Src + size_t(y + row) * cbSrcLine + size_t(x) * cbPixel, size_t(cx) * cbPixel);
    return VINF_SUCCESS;
}

// No accelerated video runs in this guest: the completions are counted, and passed on to a
// test's device model when one is joined.
/** Counts a completion (with its status, for 3D ones) and answers the test's sink behind the
 *  device, if any. */
PDMIDISPLAYQLVACALLBACKS *vgaCountCompletion(PDMIDISPLAYQLVACALLBACKS *pInterface, const int *prc)
{
    VgaDevice *pThis = OwnedIf<PDMIDISPLAYQLVACALLBACKS, VgaDevice>::of(pInterface);
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    pThis->cCompletions++;
    if (prc)
        pThis->rcLastCompletion = *prc;
    return pThis->pCompletionSink;
}

/** A completed 2D record of the guest's (inside the video memory) is noted by its offset. */
void vgaNoteVhwaCompletion(VgaDevice *pThis, void *pCmd)
{
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    uintptr_t const u = uintptr_t(pCmd), uBase = uintptr_t(pThis->vram.data());
    if (u >= uBase && u - uBase < pThis->vram.size())
        pThis->vhwaCompleted.push_back(uint32_t(u - uBase));
}

int cbVhwaComplete(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd)
{
    vgaNoteVhwaCompletion(OwnedIf<PDMIDISPLAYQLVACALLBACKS, VgaDevice>::of(pInterface), pCmd);
    PDMIDISPLAYQLVACALLBACKS *pSink = vgaCountCompletion(pInterface, nullptr);
    return pSink ? pSink->pfnVHWACommandCompleteAsync(pSink, pCmd) : VINF_SUCCESS;
}

int cbCrComplete(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd, int rc)
{
    PDMIDISPLAYQLVACALLBACKS *pSink = vgaCountCompletion(pInterface, &rc);
    return pSink ? pSink->pfnCrHgsmiCommandCompleteAsync(pSink, pCmd, rc) : VINF_SUCCESS;
}

int cbCrControlComplete(PDMIDISPLAYQLVACALLBACKS *pInterface, void *pCmd, int rc)
{
    PDMIDISPLAYQLVACALLBACKS *pSink = vgaCountCompletion(pInterface, &rc);
    return pSink ? pSink->pfnCrHgsmiControlCompleteAsync(pSink, pCmd, rc) : VINF_SUCCESS;
}

void refreshTimer(PVM, void *pvUser)
{
    auto *pThis = static_cast<VgaDevice *>(pvUser);
    if (PDMIDISPLAYCONNECTOR *pConn = pThis->connector())
        pConn->pfnRefresh(pConn);
}

} // namespace

VgaMemory::~VgaMemory()
{
    release();
}

void VgaMemory::release()
{
    if (m_pb)
        munmap(m_pb, m_cb);
    if (m_fd >= 0)
        close(m_fd);
    m_pb = nullptr, m_cb = 0, m_fd = -1;
}

bool VgaMemory::allocate(size_t cb)
{
    release();
    if (!cb)
        return true;
    // Its size sealed: whoever else maps the file (a guest machine) cannot take pages away
    // under this mapping, or add any.
    // A file-size limit below cb refuses the size (the process ignores SIGXFSZ): the memory is
    // then the process's own, and a guest machine gets none to draw in.
    int fd = memfd_create("quil-vga-vram", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0
        && (ftruncate(fd, off_t(cb)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0))
    {
        RTLogRelPrintf("VGA: the video memory (%zu bytes) has no file a guest machine can share (%Rrc)\n", cb,
                       RTErrConvertFromErrno(errno));
        close(fd);
        fd = -1;
    }
    void *pv = fd >= 0 ? mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pv == MAP_FAILED)
    {
        if (fd >= 0)
            close(fd);
        return false;
    }
    m_pb = static_cast<uint8_t *>(pv), m_cb = cb, m_fd = fd;
    return true;
}

const PDMDEVREG g_DeviceVga = pdmR3BehaviourDeviceReg("vga", 1, "Graphics device with one screen per monitor.",
                                                       pdmR3BehaviourConstruct<VgaDevice>);

VgaDevice::VgaDevice(PPDMDEVINS pDevInsNew) : pDevIns(pDevInsNew)
{
    port = {{portUpdateDisplay, portUpdateDisplayAll, portQueryColorDepth, portSetRefreshRate, portTakeScreenshot,
             portFreeScreenshot, portDisplayBlt, portUpdateDisplayRect, portSetRenderVRAM, portCopyRect}, this};
    callbacks = {{cbVhwaComplete, cbCrComplete, cbCrControlComplete}, this};
    uint32_t cbVRam = kcbDefaultVRam;
    CFGMR3QueryU32(pDevIns->pCfg, "VRamSize", &cbVRam);
    vram.allocate(std::min(cbVRam, kcbMaxVRam));
    CFGMR3QueryU32(pDevIns->pCfg, "MonitorCount", &cMonitors);
    cMonitors = std::clamp<uint32_t>(cMonitors, 1, 64);
    hostFlags.assign(size_t(cMonitors) * 2, 0);
    tmR3TimerCreate(vm(), refreshTimer, this, &pRefreshTimer);
}

VgaDevice::~VgaDevice()
{
    tmR3TimerDestroy(pRefreshTimer);
}

void *VgaDevice::queryInterface(const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIDISPLAYPORT_IID))
        return &port;
    if (!std::strcmp(pszIID, PDMIDISPLAYQLVACALLBACKS_IID))
        return &callbacks;
    return nullptr;
}

int VgaDevice::setMode(uint32_t cxNew, uint32_t cyNew, uint32_t cBitsNew)
{
    if (!cxNew || !cyNew || cxNew > 16384 || cyNew > 16384 || (cBitsNew != 8 && cBitsNew != 16 && cBitsNew != 24 && cBitsNew != 32))
        return VERR_INVALID_PARAMETER;
    uint32_t cbLineNew = cxNew * ((cBitsNew + 7) / 8);
    if (uint64_t(cbLineNew) * cyNew > vram.size())
        return VERR_NO_MEMORY;   // the mode does not fit the video memory
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        cx = cxNew, cy = cyNew, cBits = cBitsNew, cbLine = cbLineNew;
        offStart = 0;   // the offsets are written after the mode
        fDirty = false;
    }
    // Outside the lock: the display may answer the resize with calls of its own.
    if (PDMIDISPLAYCONNECTOR *pConn = connector())
    {
        announceVideoMemory(pConn);
        pConn->pfnResize(pConn, cBitsNew, vram.data(), cbLineNew, cxNew, cyNew);
    }
    return VINF_SUCCESS;
}

int VgaDevice::setStart(uint32_t offNew)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (uint64_t(offNew) + uint64_t(cbLine) * cy > vram.size())
            return VERR_INVALID_PARAMETER;
        if (offNew == offStart)
            return VINF_SUCCESS;
        offStart = offNew;
    }
    PDMIDISPLAYCONNECTOR *pConn = connector();
    if (pConn && cx && cy)
        pConn->pfnResize(pConn, cBits, shown(), cbLine, cx, cy);
    return VINF_SUCCESS;
}

uint32_t vgaScreenColour(uint32_t iScreen)
{
    static constexpr uint32_t s_au32Colours[] = {0x000000, 0xC00000, 0x0000C0, 0x00C000,
                                                 0xC0C000, 0xC000C0, 0x00C0C0, 0xC0C0C0};
    return s_au32Colours[iScreen % (sizeof(s_au32Colours) / sizeof(s_au32Colours[0]))];
}

void VgaDevice::announceScreens()
{
    constexpr uint32_t kcx = 800, kcy = 600, kcbLine = kcx * 4;
    PDMIDISPLAYCONNECTOR *pConn = connector();
    if (cMonitors < 2 || !pConn || !pConn->pfnQLVAResize)
        return;
    size_t const cbSlice = vram.size() / cMonitors & ~size_t(0xFFF);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (fScreensAnnounced)
            return;
        if (cbSlice < size_t(kcbLine) * kcy)
            return;   // too little video memory for the other screens
        fScreensAnnounced = true;
        for (uint32_t i = 1; i < cMonitors; i++)
        {
            auto *pu32 = reinterpret_cast<uint32_t *>(vram.data() + cbSlice * i);
            std::fill(pu32, pu32 + size_t(kcx) * kcy, vgaScreenColour(i));
        }
    }
    // Outside the lock, as with screen 0: the display answers with calls of its own.
    for (uint32_t i = 1; i < cMonitors; i++)
    {
        if (pConn->pfnQLVAEnable)
            pConn->pfnQLVAEnable(pConn, i, &hostFlags[size_t(i) * 2]);
        QLVAINFOVIEW const view{i, uint32_t(cbSlice * i), uint32_t(cbSlice), uint32_t(cbSlice)};
        QLVAINFOSCREEN const screen{i, int32_t(kcx * i), 0, uint32_t(cbSlice * i), kcbLine, kcx, kcy, 32,
                                    QLVA_SCREEN_F_ACTIVE};
        pConn->pfnQLVAResize(pConn, &view, &screen, vram.data());
    }
    refreshScreens();
}

void VgaDevice::refreshScreens()
{
    PDMIDISPLAYCONNECTOR *pConn = connector();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (!fScreensAnnounced || !pConn || !pConn->pfnQLVAUpdateBegin || !pConn->pfnQLVAUpdateEnd)
            return;
    }
    for (uint32_t i = 1; i < cMonitors; i++)
    {
        pConn->pfnQLVAUpdateBegin(pConn, i);
        pConn->pfnQLVAUpdateEnd(pConn, i, int32_t(800 * i), 0, 800, 600);
    }
}

void VgaDevice::announceVideoMemory(PDMIDISPLAYCONNECTOR *pConn)
{
    if (pConn->pfnProcessAdapterData)
        pConn->pfnProcessAdapterData(pConn, vram.data(), uint32_t(vram.size()));
}

bool VgaDevice::submitVhwaCommand(uint32_t off)
{
    constexpr size_t kcbHeader = 48;
    PDMIDISPLAYCONNECTOR *pConn = connector();
    if (!pConn || !pConn->pfnVHWACommandProcess || uint64_t(off) + kcbHeader > vram.size())
        return false;
    pConn->pfnVHWACommandProcess(pConn, vram.data() + off);
    return true;
}

void VgaDevice::markDirty(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!fDirty)
    {
        xDirty = x, yDirty = y, xDirtyEnd = x + w, yDirtyEnd = y + h;
        fDirty = true;
        return;
    }
    xDirty = std::min(xDirty, x), yDirty = std::min(yDirty, y);
    xDirtyEnd = std::max(xDirtyEnd, x + w), yDirtyEnd = std::max(yDirtyEnd, y + h);
}

static VgaDevice *vgaFind(PVM pVM)
{
    PdmDevice *pDev = pdmR3FindDevice(pVM, "vga", 0);
    return pDev ? pdmDevBehaviour<VgaDevice>(pDev, &g_DeviceVga) : nullptr;
}

int VMMTestVgaScreenshotBusy(PVM pVM, uint32_t cTimes)
{
    VgaDevice *pThis = vgaFind(pVM);
    if (!pThis)
        return VERR_PDM_DEVICE_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    pThis->cScreenshotsBusy = cTimes;
    return VINF_SUCCESS;
}

int VMMTestVgaCompletions(PVM pVM, uint32_t *pcCompletions, int *prcLast)
{
    VgaDevice *pThis = vgaFind(pVM);
    if (!pThis)
        return VERR_PDM_DEVICE_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    *pcCompletions = pThis->cCompletions;
    *prcLast = pThis->rcLastCompletion;
    return VINF_SUCCESS;
}

int VMMTestVgaMemory(PVM pVM, uint8_t **ppbVRAM, uint32_t *pcbVRAM)
{
    VgaDevice *pThis = vgaFind(pVM);
    if (!pThis)
        return VERR_PDM_DEVICE_NOT_FOUND;
    *ppbVRAM = pThis->vram.data();
    *pcbVRAM = uint32_t(pThis->vram.size());
    return VINF_SUCCESS;
}

int VMMTestVgaSetMode(PVM pVM, uint32_t cx, uint32_t cy, uint32_t cBits)
{
    VgaDevice *pThis = vgaFind(pVM);
    return pThis ? pThis->setMode(cx, cy, cBits) : VERR_PDM_DEVICE_NOT_FOUND;
}

int VMMTestVgaSetStart(PVM pVM, uint32_t offStart)
{
    VgaDevice *pThis = vgaFind(pVM);
    return pThis ? pThis->setStart(offStart) : VERR_PDM_DEVICE_NOT_FOUND;
}

PDMIDISPLAYCONNECTOR *VMMTestVgaConnector(PVM pVM)
{
    VgaDevice *pThis = vgaFind(pVM);
    return pThis ? pThis->connector() : nullptr;
}

int VMMTestVgaSetCompletionSink(PVM pVM, PDMIDISPLAYQLVACALLBACKS *pSink)
{
    VgaDevice *pThis = vgaFind(pVM);
    if (!pThis)
        return VERR_PDM_DEVICE_NOT_FOUND;
    std::lock_guard<std::recursive_mutex> guard(pThis->lock);
    pThis->pCompletionSink = pSink;
    return VINF_SUCCESS;
}
