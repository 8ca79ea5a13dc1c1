// The fake guest's 2D acceleration script: the file is the test's, so every entry is checked
// against the video memory before anything is written.
#include "fakeguest-vhwa.h"

#include "devices-internal.h"

#include <vmm/fakeguest.h>

#include <rt/err.h>
#include <rt/log.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr uint32_t kcbHeader = 48;
constexpr uint32_t kOffResult = 4;
constexpr uint32_t kOffFlags = 12;
constexpr uint32_t kfHostAsync = 0x00010000;

struct Entry
{
    uint32_t uKind, off;
    size_t offData, cb;
};

uint32_t readU32(const std::vector<uint8_t> &file, size_t off)
{
    uint32_t u;
    std::memcpy(&u, file.data() + off, sizeof(u));
    return u;
}

} // namespace

int fakeGuestRunVhwaFile(VgaDevice *pVga, const std::string &path, std::vector<uint32_t> *pOffsets, bool fCommands)
{
    pOffsets->clear();
    if (!pVga)
        return VERR_PDM_DEVICE_NOT_FOUND;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return VERR_FILE_NOT_FOUND;
    std::vector<uint8_t> const file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uint64_t const cbVram = pVga->vram.size();
    std::vector<Entry> entries;
    for (size_t off = 0; off < file.size();)
    {
        if (file.size() - off < 12)
            return VERR_INVALID_PARAMETER;
        Entry e{readU32(file, off), readU32(file, off + 4), off + 12, readU32(file, off + 8)};
        bool const fKnown = e.uKind == FAKEGUEST_VHWA_DATA || (e.uKind == FAKEGUEST_VHWA_COMMAND && e.cb >= kcbHeader);
        if (!fKnown || e.cb > file.size() - e.offData || uint64_t(e.off) + e.cb > cbVram)
        {
            RTLogRelPrintf("FakeGuest: VhwaCommands entry at byte %zu of '%s' refused\n", off, path.c_str());
            return VERR_INVALID_PARAMETER;
        }
        entries.push_back(e);
        off = e.offData + e.cb;
    }
    for (Entry const &e : entries)
    {
        if (!fCommands && e.uKind == FAKEGUEST_VHWA_COMMAND)
            continue;
        {
            std::lock_guard<std::recursive_mutex> guard(pVga->lock);
            std::memcpy(pVga->vram.data() + e.off, file.data() + e.offData, e.cb);
            if (e.uKind == FAKEGUEST_VHWA_COMMAND)
            {
                pVga->vhwaCompleted.erase(std::remove(pVga->vhwaCompleted.begin(), pVga->vhwaCompleted.end(), e.off),
                                          pVga->vhwaCompleted.end());
                // Not answered yet: the host clears the flag when it answers at once, and
                // completes it through the device when it answers later.
                uint32_t fFlags;
                std::memcpy(&fFlags, pVga->vram.data() + e.off + kOffFlags, sizeof(fFlags));
                fFlags |= kfHostAsync;
                std::memcpy(pVga->vram.data() + e.off + kOffFlags, &fFlags, sizeof(fFlags));
            }
        }
        // Outside the device's lock: the display may answer at once.
        if (e.uKind == FAKEGUEST_VHWA_COMMAND && pVga->submitVhwaCommand(e.off))
            pOffsets->push_back(e.off);
    }
    return VINF_SUCCESS;
}

std::vector<int> fakeGuestVhwaResults(VgaDevice *pVga, const std::vector<uint32_t> &offsets)
{
    std::vector<int> results;
    if (!pVga)
        return results;
    std::lock_guard<std::recursive_mutex> guard(pVga->lock);
    for (uint32_t off : offsets)
    {
        uint32_t fFlags;
        int32_t rc;
        std::memcpy(&fFlags, pVga->vram.data() + off + kOffFlags, sizeof(fFlags));
        std::memcpy(&rc, pVga->vram.data() + off + kOffResult, sizeof(rc));
        // Answered at once (the flag cleared) or completed later through the device.
        bool const fDone = !(fFlags & kfHostAsync)
                           || std::find(pVga->vhwaCompleted.begin(), pVga->vhwaCompleted.end(), off)
                                  != pVga->vhwaCompleted.end();
        results.push_back(fDone ? rc : FAKEGUEST_VHWA_PENDING);
    }
    return results;
}
