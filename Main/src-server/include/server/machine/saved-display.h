// What a saved-state file keeps of the machine's screens: the thumbnail and the PNG screenshot
// of the "DisplayScreenshot" unit, and each screen's size from the "DisplayData" unit. Every
// call opens, reads and closes the file on its own: no state between calls, and the file is
// outside input (a copied or imported machine's), read with bounded allocations.
#pragma once

#include <cstdint>

namespace com {
class Utf8Str;
}

/** Block types of the "DisplayScreenshot" unit. */
inline constexpr uint32_t kSavedScreenshotThumbnail = 0;  ///< raw 32-bit pixels, blue first
inline constexpr uint32_t kSavedScreenshotPNG = 1;        ///< a complete PNG file

/**
 * Reads the picture of block type u32Type. When the unit holds no block of that type the result
 * is success with no buffer and every size 0. The buffer is the caller's, released with
 * releaseSavedDisplayScreenshot.
 *
 * @returns VINF_SUCCESS; VERR_NOT_SUPPORTED (empty path, a wanted block without a picture);
 *          VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION; VERR_SSM_UNEXPECTED_DATA (a block above
 *          64 MiB, a thumbnail not of whole pixels or shorter than its size); VERR_NO_MEMORY;
 *          or the saved-state reader's status.
 */
int readSavedDisplayScreenshot(const com::Utf8Str &strStateFilePath, uint32_t u32Type, uint8_t **ppu8Data,
                               uint32_t *pcbData, uint32_t *pu32Width, uint32_t *pu32Height);

/** Releases a buffer of readSavedDisplayScreenshot (null is fine). */
void releaseSavedDisplayScreenshot(uint8_t *pu8Data);

/**
 * Reads the saved size of screen u32ScreenId. A unit of a version without sizes gives success
 * with 0 × 0.
 *
 * @returns VINF_SUCCESS; VERR_NOT_SUPPORTED (empty path); VERR_INVALID_PARAMETER (no such
 *          screen); or the saved-state reader's status.
 */
int readSavedGuestSize(const com::Utf8Str &strStateFilePath, uint32_t u32ScreenId, uint32_t *pu32Width,
                       uint32_t *pu32Height);
