// The PNG encoder's memory output, open to its tests: the growth rule and the size cap can be
// shown without writing a gigabyte.
#pragma once

#include <cstddef>
#include <cstdint>

/** The largest PNG file DisplayMakePNG hands out. */
inline constexpr uint32_t kDisplayPNGMaxOutput = UINT32_C(0x40000000);

/** Where the encoder's bytes go; once rc is a failure, nothing more is written. */
struct DisplayPNGOutput
{
    uint8_t *pu8PNG = nullptr;
    uint32_t cbPNG = 0;
    uint32_t cbAllocated = 0;
    int rc = 0;
    uint32_t cbMax = kDisplayPNGMaxOutput;
};

/**
 * Appends a block: the buffer grows to the new total rounded up to 4 KiB plus another 4 KiB;
 * a total above cbMax sets VERR_TOO_MUCH_DATA, a failed growth VERR_NO_MEMORY.
 */
void displayPNGAppend(DisplayPNGOutput *pOut, const void *pv, size_t cb) noexcept;

/** DisplayMakePNG with the output limited to cbMax bytes. */
int displayMakePNGLimited(const uint8_t *pu8Data, uint32_t cx, uint32_t cy, uint8_t **ppu8PNG, uint32_t *pcbPNG,
                          uint32_t *pcxPNG, uint32_t *pcyPNG, bool fLimitSize, uint32_t cbMax);
