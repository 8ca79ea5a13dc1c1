// The header of a video hardware acceleration command (channel info QLVA_CMD_VHWA), the part the
// device reads: code, result, display and the completion flags. The guest-private fields keep
// 8 bytes each in both word sizes.
#pragma once

#include <cstddef>
#include <cstdint>

/** Flags: set by the guest. */
inline constexpr uint32_t QUILVHWACMD_FLAG_GH_ASYNCH_EVENT = 0x00000002;
inline constexpr uint32_t QUILVHWACMD_FLAG_GH_ASYNCH_NOCOMPLETION = 0x00000004;
/** Flags: set by the host. */
inline constexpr uint32_t QUILVHWACMD_FLAG_HG_ASYNCH = 0x00010000;
inline constexpr uint32_t QUILVHWACMD_FLAG_HG_ASYNCH_RETURNED = 0x00020000;

struct QuilVhwaCommand
{
    uint32_t enmCmd;
    int32_t rc;                 ///< -1 at creation, the host's status on completion
    uint32_t iDisplay;
    uint32_t Flags;
    uint64_t u64Completion;        ///< guest's: completion routine
    uint64_t u64CompletionContext; ///< guest's: completion context
    uint32_t cRefs;                ///< guest's
    uint32_t Reserved;
    uint64_t u64CompletionLink;    ///< guest's
    // the body follows
};
static_assert(sizeof(QuilVhwaCommand) == 48);
static_assert(offsetof(QuilVhwaCommand, Flags) == 12);
