// The display's saved-state units: "DisplayData" with every screen's geometry and
// "DisplayScreenshot" with a thumbnail and a PNG picture of screen 0 for the saved machine.
#include "display-internal.h"

#include <client/console.h>
#include <client/vm-users.h>

#include <main/display-png.h>

#include <glue/auto-lock.h>

#include <vmm/ssm.h>
#include <vmm/ssmunit.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <memory>
#include <new>

namespace {

constexpr uint32_t kDisplayDataVersion = 0x00010003;
constexpr uint32_t kDisplayDataVersionSizes = 0x00010002;
constexpr uint32_t kDisplayDataVersionOffsets = 0x00010001;
constexpr uint32_t kDisplayScreenshotVersion = 0x00010001;

/** One block of "DisplayScreenshot": size 8 and no body when there is no picture. */
void displayPutScreenshotBlock(SSMHANDLE *pSSM, uint32_t u32Type, const uint8_t *pu8Data, uint32_t cbData,
                               uint32_t cx, uint32_t cy)
{
    if (!pu8Data)
        cbData = 0;
    SSMR3PutU32(pSSM, 8 + cbData);
    SSMR3PutU32(pSSM, u32Type);
    if (cbData)
    {
        SSMR3PutU32(pSSM, cx);
        SSMR3PutU32(pSSM, cy);
        SSMR3PutMem(pSSM, pu8Data, cbData);
    }
}

} // namespace

int Display::registerSSM(VM *pVM)
{
    int vrc = SSMR3RegisterExternal(pVM, "DisplayData", 0, kDisplayDataVersion, 4 + 32 * size_t(mcMonitors), nullptr,
                                    nullptr, nullptr, nullptr, displaySSMSave, nullptr, nullptr, displaySSMLoad,
                                    nullptr, this);
    // Older saved states named the unit with other instances; they load into the same screens.
    if (RT_SUCCESS(vrc))
        vrc = SSMR3RegisterExternal(pVM, "DisplayData", 12, kDisplayDataVersionOffsets, 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, displaySSMLoad, nullptr, this);
    if (RT_SUCCESS(vrc))
        vrc = SSMR3RegisterExternal(pVM, "DisplayData", 24, kDisplayDataVersionOffsets, 0, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, displaySSMLoad, nullptr, this);
    if (RT_SUCCESS(vrc))
        vrc = SSMR3RegisterExternal(pVM, "DisplayScreenshot", 1100, kDisplayScreenshotVersion, 0, nullptr, nullptr,
                                    nullptr, nullptr, displaySSMSaveScreenshot, nullptr, nullptr,
                                    displaySSMLoadScreenshot, nullptr, this);
    return vrc;
}

void Display::displaySSMSave(SSMHANDLE *pSSM, void *pvUser)
{
    auto *pThis = static_cast<Display *>(pvUser);
    util::AutoWriteLock alock(pThis);
    SSMR3PutU32(pSSM, pThis->mcMonitors);
    for (unsigned i = 0; i < pThis->mcMonitors; i++)
    {
        DISPLAYFBINFO const &rFb = pThis->maFramebuffers[i];
        SSMR3PutU32(pSSM, rFb.u32Offset);
        SSMR3PutU32(pSSM, rFb.u32MaxFramebufferSize);
        SSMR3PutU32(pSSM, rFb.u32InformationSize);
        SSMR3PutU32(pSSM, rFb.w);
        SSMR3PutU32(pSSM, rFb.h);
        SSMR3PutS32(pSSM, rFb.xOrigin);
        SSMR3PutS32(pSSM, rFb.yOrigin);
        SSMR3PutU32(pSSM, rFb.flags);
    }
    alock.release();
    pThis->vhwaSaveScreens(pSSM);
}

int Display::displaySSMLoad(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t)
{
    auto *pThis = static_cast<Display *>(pvUser);
    if (uVersion != kDisplayDataVersion && uVersion != kDisplayDataVersionSizes && uVersion != kDisplayDataVersionOffsets)
        return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
    uint32_t cMonitors = 0;
    int vrc = SSMR3GetU32(pSSM, &cMonitors);
    if (RT_FAILURE(vrc))
        return vrc;
    util::AutoWriteLock alock(pThis);
    if (cMonitors != pThis->mcMonitors)
        return SSMR3SetCfgError(pSSM, __FILE__, __LINE__, "Display::displaySSMLoad",
                                "Number of monitors changed (%d->%d)!", cMonitors, pThis->mcMonitors);
    for (unsigned i = 0; i < cMonitors && RT_SUCCESS(vrc); i++)
    {
        DISPLAYFBINFO &rFb = pThis->maFramebuffers[i];
        vrc = SSMR3GetU32(pSSM, &rFb.u32Offset);
        if (RT_SUCCESS(vrc))
            vrc = SSMR3GetU32(pSSM, &rFb.u32MaxFramebufferSize);
        if (RT_SUCCESS(vrc))
            vrc = SSMR3GetU32(pSSM, &rFb.u32InformationSize);
        if (RT_SUCCESS(vrc) && uVersion != kDisplayDataVersionOffsets)
        {
            vrc = SSMR3GetU32(pSSM, &rFb.w);
            if (RT_SUCCESS(vrc))
                vrc = SSMR3GetU32(pSSM, &rFb.h);
        }
        if (RT_SUCCESS(vrc) && uVersion == kDisplayDataVersion)
        {
            uint32_t u32Flags = 0;
            vrc = SSMR3GetS32(pSSM, &rFb.xOrigin);
            if (RT_SUCCESS(vrc))
                vrc = SSMR3GetS32(pSSM, &rFb.yOrigin);
            if (RT_SUCCESS(vrc))
                vrc = SSMR3GetU32(pSSM, &u32Flags);
            rFb.flags = uint16_t(u32Flags);
        }
    }
    if (RT_FAILURE(vrc))
        return vrc;
    alock.release();
    return uVersion == kDisplayDataVersion ? pThis->vhwaLoadScreens(pSSM) : VINF_SUCCESS;
}

void Display::displaySSMSaveScreenshot(SSMHANDLE *pSSM, void *pvUser)
{
    auto *pThis = static_cast<Display *>(pvUser);
    std::unique_ptr<uint8_t[]> pu8Thumbnail;
    uint32_t cxThumbnail = 0, cyThumbnail = 0;
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cxPNG = 0, cyPNG = 0;

    SafeVMPointerQuiet ptrVM(pThis->parent());
    if (ptrVM.isOk())
    {
        std::lock_guard<std::recursive_mutex> guard(pThis->mQLVALock);
        PDMIDISPLAYPORT *pPort = nullptr;
        {
            util::AutoWriteLock alock(pThis);
            pPort = pThis->mpDrv ? pThis->mpDrv->pUpPort : nullptr;
        }
        uint8_t *pu8Data = nullptr;
        size_t cbData = 0;
        uint32_t cx = 0, cy = 0;
        if (pPort && RT_SUCCESS(pPort->pfnTakeScreenshot(pPort, &pu8Data, &cbData, &cx, &cy)) && pu8Data)
        {
            if (cx && cy && cbData >= size_t(cx) * cy * 4)
            {
                if (cx > cy)
                {
                    cxThumbnail = 64;
                    cyThumbnail = uint32_t(uint64_t(cy) * 64 / cx);
                }
                else
                {
                    cyThumbnail = 64;
                    cxThumbnail = uint32_t(uint64_t(cx) * 64 / cy);
                }
                if (cxThumbnail && cyThumbnail)
                    pu8Thumbnail.reset(new (std::nothrow) uint8_t[size_t(cxThumbnail) * cyThumbnail * 4]);
                if (pu8Thumbnail)
                    DisplayScaleBitmap(pu8Thumbnail.get(), cxThumbnail, cyThumbnail, pu8Data, size_t(cx) * 4, cx, cy);
                if (RT_FAILURE(DisplayMakePNG(pu8Data, cx, cy, &pu8PNG, &cbPNG, &cxPNG, &cyPNG, true)))
                {
                    pu8PNG = nullptr;
                    cbPNG = 0;
                }
            }
            pPort->pfnFreeScreenshot(pPort, pu8Data);
        }
    }

    SSMR3PutU32(pSSM, 2);
    displayPutScreenshotBlock(pSSM, 0, pu8Thumbnail.get(), cxThumbnail * cyThumbnail * 4, cxThumbnail, cyThumbnail);
    displayPutScreenshotBlock(pSSM, 1, pu8PNG, cbPNG, cxPNG, cyPNG);
    RTMemFree(pu8PNG);
}

int Display::displaySSMLoadScreenshot(SSMHANDLE *pSSM, void *, uint32_t uVersion, uint32_t)
{
    if (uVersion != kDisplayScreenshotVersion)
        return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
    // Nothing is kept: the pictures are for the readers of saved machines.
    uint32_t cBlocks = 0;
    int vrc = SSMR3GetU32(pSSM, &cBlocks);
    for (uint32_t i = 0; i < cBlocks && RT_SUCCESS(vrc); i++)
    {
        uint32_t cbBlock = 0, u32Type = 0;
        vrc = SSMR3GetU32(pSSM, &cbBlock);
        if (RT_SUCCESS(vrc))
            vrc = SSMR3GetU32(pSSM, &u32Type);
        if (RT_SUCCESS(vrc) && cbBlock > 8)
            vrc = SSMR3Skip(pSSM, cbBlock);
    }
    return RT_SUCCESS(vrc) ? VINF_SUCCESS : vrc;
}
