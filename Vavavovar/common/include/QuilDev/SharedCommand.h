// The 32-byte header in front of the display-driver-model miniport's command buffers (2D and 3D
// work the host may finish after the port write). The device reads and sets only the flags.
#pragma once

#include <cstddef>
#include <cstdint>

/** Set by the host during the port write: the command completes later. */
inline constexpr uint32_t QUIL_SHGSMI_FLAG_HG_ASYNCH = 0x00010000;

struct QuilSharedCommandHeader
{
    uint64_t u64Link;        ///< guest's: chains completed commands
    uint32_t fFlags;
    uint32_t cRefs;          ///< guest's
    uint64_t u64Completion;  ///< guest's: completion routine
    uint64_t u64Context;     ///< guest's: completion context
};
static_assert(sizeof(QuilSharedCommandHeader) == 32);
static_assert(offsetof(QuilSharedCommandHeader, fFlags) == 8);
