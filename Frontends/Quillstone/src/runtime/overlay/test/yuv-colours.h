// What the overlay's YUV programs should draw, for the tests that read pictures back.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

/** The BT.601 conversion of the overlay's programs, as 0xRRGGBB. */
inline uint32_t expectedRgb(int y, int u, int v)
{
    double const yp = 1.164 * (y / 255.0 - 0.0625);
    double const uc = u / 255.0 - 0.5, vc = v / 255.0 - 0.5;
    double const aChannels[3] = {yp + 1.596 * vc, yp - 0.813 * vc - 0.391 * uc, yp + 2.018 * uc};
    uint32_t uRgb = 0;
    for (double d : aChannels)
        uRgb = uRgb << 8 | uint32_t(std::lround(std::clamp(d, 0.0, 1.0) * 255.0));
    return uRgb;
}

/** Whether two 0xRRGGBB colours differ by at most 2 in each channel. */
inline bool near(uint32_t uActual, uint32_t uExpected)
{
    for (int iShift = 0; iShift < 24; iShift += 8)
        if (std::abs(int((uActual >> iShift) & 0xff) - int((uExpected >> iShift) & 0xff)) > 2)
            return false;
    return true;
}
