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

/** QLVA_CMD_VDMA_CONTROL's body behind the shared header. */
inline constexpr uint32_t QUILVDMA_CTL_TYPE_ENABLE = 1;
inline constexpr uint32_t QUILVDMA_CTL_TYPE_DISABLE = 2;
inline constexpr uint32_t QUILVDMA_CTL_TYPE_FLUSH = 3;

struct QuilVdmaCtl
{
    uint32_t enmCtl;
    uint32_t u32Offset;      ///< the VDMA command heap's video memory offset
    int32_t i32Result;       ///< VERR_NOT_SUPPORTED until the host answers
};
static_assert(sizeof(QuilVdmaCtl) == 12);

/** QLVA_CMD_VDMA_BUFFER's body behind the shared header: a descriptor, then the command. */
struct QuilVdmaCBufDr
{
    uint16_t fFlags;
    uint16_t cbBuf;          ///< size of the command that follows
    int32_t rc;              ///< set by the sender, overwritten by the host
    uint64_t Location;       ///< where a command that does not follow lies; 0 when it follows
    uint8_t aGuestData[56];  ///< the host does not touch it
};
static_assert(sizeof(QuilVdmaCBufDr) == 72);
