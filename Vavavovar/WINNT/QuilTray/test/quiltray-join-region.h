// The seamless component's escape record for a set of rectangles, built from the window
// system's region as the component builds it (kept apart from the console's headers).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** The escape head (the visible-region code) followed by the region data of the union of the
 *  rectangles (left, top, right, bottom). */
std::vector<uint8_t> QuilTrayJoinRegionRecord(const std::vector<std::array<int32_t, 4>> &rects);
