// Saved-state files with display units, written by the saved-state writer: the fixtures of the
// saved-picture tests and what the fake front end saves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace savedfix {

/** One block of the "DisplayScreenshot" unit, written as it stands (damaged ones too). */
struct PictureBlock
{
    uint32_t cbSize = 8;  ///< the size field: 8 plus the data for a sound block
    uint32_t uType = 0;
    uint32_t cx = 0;      ///< width, height and data are written only when cbSize is above 8
    uint32_t cy = 0;
    std::vector<uint8_t> data;
};

/** A block with a picture; its size counts width, height and the data. */
PictureBlock pictureBlock(uint32_t uType, uint32_t cx, uint32_t cy, std::vector<uint8_t> data);

/** A block of that type without a picture: size 8. */
PictureBlock emptyBlock(uint32_t uType);

/** The display units of a saved state. */
struct SavedDisplay
{
    bool fScreenshotUnit = true;
    uint32_t uScreenshotVersion = 0x10001;
    std::vector<PictureBlock> blocks;
    bool fDisplayDataUnit = true;
    /** 0x10002 writes 5 values per monitor, any other version 8. */
    uint32_t uDisplayDataVersion = 0x10003;
    std::vector<std::pair<uint32_t, uint32_t>> monitors; ///< width and height of each screen
};

/** Writes a saved-state file with the units (and one unrelated unit before them). */
int writeSavedDisplay(const std::string &strPath, const SavedDisplay &display);

/** The fake machine's screens: the 640 × 480 test card (thumbnail 64 × 48), and 800 × 600. */
SavedDisplay testCardDisplay();

} // namespace savedfix
