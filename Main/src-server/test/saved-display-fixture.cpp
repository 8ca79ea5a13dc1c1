// Writes display units the way the console saves them, and damaged variants of them.
#include "saved-display-fixture.h"

#include "picture-test-support.h"

#include <main/display-png.h>
#include <server/machine/saved-display.h>

#include <vmm/ssm.h>

#include <rt/err.h>
#include <rt/mem.h>

#include <memory>

namespace savedfix {

namespace {

int putScreenshotUnit(PSSMHANDLE pSSM, const SavedDisplay &display)
{
    int rc = SSMR3BeginUnit(pSSM, "DisplayScreenshot", 1100, display.uScreenshotVersion, SSM_PASS_FINAL);
    if (RT_SUCCESS(rc))
        rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(display.blocks.size()));
    for (PictureBlock const &block : display.blocks)
    {
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, block.cbSize);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, block.uType);
        if (block.cbSize <= 8)
            continue;
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, block.cx);
        if (RT_SUCCESS(rc))
            rc = SSMR3PutU32(pSSM, block.cy);
        if (RT_SUCCESS(rc) && !block.data.empty())
            rc = SSMR3PutMem(pSSM, block.data.data(), block.data.size());
    }
    return RT_SUCCESS(rc) ? SSMR3EndUnit(pSSM) : rc;
}

int putDisplayDataUnit(PSSMHANDLE pSSM, const SavedDisplay &display)
{
    int rc = SSMR3BeginUnit(pSSM, "DisplayData", 0, display.uDisplayDataVersion, SSM_PASS_FINAL);
    if (RT_SUCCESS(rc))
        rc = SSMR3PutU32(pSSM, static_cast<uint32_t>(display.monitors.size()));
    uint32_t const cValues = display.uDisplayDataVersion == 0x10002 ? 5 : 8;
    for (uint32_t iScreen = 0; iScreen < display.monitors.size(); iScreen++)
        for (uint32_t iValue = 0; iValue < cValues && RT_SUCCESS(rc); iValue++)
        {
            // Values 4 and 5 are the size; the others differ from every size, so that a read
            // from the wrong place shows.
            uint32_t u = 0xA000 + iScreen * 16 + iValue;
            if (iValue == 3)
                u = display.monitors[iScreen].first;
            else if (iValue == 4)
                u = display.monitors[iScreen].second;
            rc = SSMR3PutU32(pSSM, u);
        }
    return RT_SUCCESS(rc) ? SSMR3EndUnit(pSSM) : rc;
}

} // namespace

PictureBlock pictureBlock(uint32_t uType, uint32_t cx, uint32_t cy, std::vector<uint8_t> data)
{
    PictureBlock block;
    block.cbSize = static_cast<uint32_t>(8 + data.size());
    block.uType = uType;
    block.cx = cx;
    block.cy = cy;
    block.data = std::move(data);
    return block;
}

PictureBlock emptyBlock(uint32_t uType)
{
    PictureBlock block;
    block.uType = uType;
    return block;
}

int writeSavedDisplay(const std::string &strPath, const SavedDisplay &display)
{
    PSSMHANDLE pSSM = nullptr;
    int rc = SSMR3CreateFile(strPath.c_str(), 0, &pSSM);
    if (RT_FAILURE(rc))
        return rc;
    rc = SSMR3BeginUnit(pSSM, "pgm", 0, 1, SSM_PASS_FINAL);
    if (RT_SUCCESS(rc))
        rc = SSMR3PutU64(pSSM, UINT64_C(0x1234567890));
    if (RT_SUCCESS(rc))
        rc = SSMR3EndUnit(pSSM);
    if (RT_SUCCESS(rc) && display.fScreenshotUnit)
        rc = putScreenshotUnit(pSSM, display);
    if (RT_SUCCESS(rc) && display.fDisplayDataUnit)
        rc = putDisplayDataUnit(pSSM, display);
    if (RT_FAILURE(rc))
    {
        SSMR3AbortFile(pSSM);
        return rc;
    }
    return SSMR3FinishFile(pSSM);
}

SavedDisplay testCardDisplay()
{
    SavedDisplay display;
    display.blocks.push_back(pictureBlock(kSavedScreenshotThumbnail, 64, 48, picturetest::makeTestCard(64, 48)));
    std::vector<uint8_t> const card = picturetest::makeTestCard(640, 480);
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0, cx = 0, cy = 0;
    if (RT_SUCCESS(DisplayMakePNG(card.data(), 640, 480, &pu8PNG, &cbPNG, &cx, &cy, true)))
    {
        std::unique_ptr<uint8_t, decltype(&RTMemFree)> const pPNG(pu8PNG, RTMemFree);
        display.blocks.push_back(pictureBlock(kSavedScreenshotPNG, cx, cy, {pu8PNG, pu8PNG + cbPNG}));
    }
    display.monitors = {{640, 480}, {800, 600}};
    return display;
}

} // namespace savedfix
