// The open-flag word: validation, defaults and the process-wide force flags.
#include <rt/err.h>
#include <rt/file.h>

#include "file-internal.h"

#include <atomic>

namespace {

// Set and clear masks per access kind (index 1 read, 2 write, 3 read-write). Programs set them
// once at start-up; atomics keep a late change from tearing under a concurrent open.
std::atomic<uint32_t> g_afForceSet[4];
std::atomic<uint32_t> g_afForceClear[4];

// Bits 3, 14 and 29 to 31: a word with one of them set is refused.
constexpr uint32_t kReservedBits = 0x8 | 0x4000 | 0xE0000000;

// The accepted values are listed one by one because not every bit combination is valid: 0x50
// passes, 0x40 alone does not.
bool isValidSharing(uint32_t fDeny) noexcept
{
    switch (fDeny)
    {
        case 0x00: case 0x10: case 0x20: case 0x30:
        case 0x50: case 0x60: case 0x70:
        case 0x80: case 0xC0:
            return true;
        default:
            return false;
    }
}

// Action 0 passes here because the caller turns it into RTFILE_O_OPEN afterwards.
bool isValidAction(uint32_t fAction) noexcept
{
    return fAction == 0 || fAction == RTFILE_O_OPEN_CREATE || fAction == RTFILE_O_CREATE
        || fAction == RTFILE_O_CREATE_REPLACE || fAction == RTFILE_O_OPEN;
}

} // namespace

int RTFileSetForceFlags(unsigned fOpenForAccess, unsigned fSet, unsigned fMask) noexcept
{
    if (fOpenForAccess < 1 || fOpenForAccess > 3)
        return VERR_INVALID_PARAMETER;
    // Write-through is the one flag that may be forced on or off.
    if ((fSet | fMask) & ~static_cast<unsigned>(RTFILE_O_WRITE_THROUGH))
        return VERR_INVALID_PARAMETER;
    // The new masks replace the earlier pair for this access kind; they are not merged with it.
    g_afForceSet[fOpenForAccess].store(fSet, std::memory_order_relaxed);
    g_afForceClear[fOpenForAccess].store(fMask, std::memory_order_relaxed);
    return VINF_SUCCESS;
}

// The result is written back only on success, so a refused word stays as the caller passed it.
int rtFileRecalcAndValidateFlags(uint64_t *pfOpen) noexcept
{
    uint32_t fOpen = static_cast<uint32_t>(*pfOpen);
    uint32_t const fAccess = fOpen & RTFILE_O_ACCESS_MASK;
    // Besides being invalid, access 0 has no force masks: RTFileSetForceFlags accepts kinds 1 to
    // 3.
    if (fAccess == 0)
        return VERR_INVALID_PARAMETER;
    // Clearing comes after setting, so a flag present in both masks ends up off.
    fOpen = (fOpen | g_afForceSet[fAccess].load(std::memory_order_relaxed))
          & ~g_afForceClear[fAccess].load(std::memory_order_relaxed);

    uint32_t const fAction = fOpen & RTFILE_O_ACTION_MASK;
    if (   (fOpen & kReservedBits)
        || ((fOpen & RTFILE_O_TRUNCATE) && !(fOpen & RTFILE_O_WRITE))
        || !isValidAction(fAction)
        || ((fOpen & RTFILE_O_NOT_CONTENT_INDEXED) && fAction == RTFILE_O_OPEN)
        || !isValidSharing(fOpen & RTFILE_O_DENY_MASK))
        return VERR_INVALID_PARAMETER;

    if (fAction == 0)
        fOpen |= RTFILE_O_OPEN;
    if ((fOpen & RTFILE_O_DENY_MASK) == 0)
        fOpen |= RTFILE_O_DENY_NONE;
    *pfOpen = fOpen;
    return VINF_SUCCESS;
}
