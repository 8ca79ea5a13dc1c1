// The fake guest's 2D acceleration script ("VhwaCommands"): a file of entries that it copies
// into video memory, submitting each command record through the graphics device to the display
// as a guest video driver would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VgaDevice;

/** Checks the whole file first (every entry inside the video memory, records at least a
 *  header long), then writes and submits in order; the offsets of the submitted records.
 *  Without fCommands only the data entries are written (a restored guest's video memory). */
int fakeGuestRunVhwaFile(VgaDevice *pVga, const std::string &path, std::vector<uint32_t> *pOffsets,
                         bool fCommands = true);
/** Each submitted record's result, FAKEGUEST_VHWA_PENDING while the host has not answered. */
std::vector<int> fakeGuestVhwaResults(VgaDevice *pVga, const std::vector<uint32_t> &offsets);
