// The older-model video miniport inside: the device extension of each display (the primary also
// carrying what all share), the host queries, the mode table and the request handlers.
#pragma once

#include <quilxpdm/QuilVideoIoctl.h>

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilVideoHostQuery.h>
#include <quilvideo/QuilVideoServices.h>

#include <videoport/video.h>

struct VMMDevReqVideoAccelFlush;

/** The size the miniport asks the video port for; the record below fits in it. */
inline constexpr ULONG QUIL_VIDEO_DEVEXT_SIZE = 6968;

struct QuilVideoDevExt
{
    QuilVideoDevExt *pNext;      ///< the next display's extension; null at the last
    QuilVideoDevExt *pPrimary;   ///< the primary's (itself for the primary)
    uint32_t iDevice;            ///< display index, 0 for the primary

    uint32_t CurrentMode;        ///< 1-based; 0 before the first set mode
    uint32_t CurrentModeWidth;
    uint32_t CurrentModeHeight;
    uint32_t CurrentModeBPP;

    uint32_t ulFrameBufferOffset;
    uint32_t ulFrameBufferSize;

    VMMDevReqVideoAccelFlush *pvReqFlush;   ///< primary only
    uint8_t fSecondaryDualView;             ///< secondary only

    struct
    {
        bool fQLVAEnabled;            ///< the ring in integration-device memory is on
        uint32_t ulMaxFrameBufferSize;///< video memory per display
        bool fMouseHidden;
        bool fAnyX;                   ///< the device takes any width (0xBE02 echoed)
        QuilHGSMICommon *pCommon;     ///< the channel record, from pool
        QuilVideoServices services;   ///< the channel code's view of the video port
        struct QuilVideoHostChannel *apHostChannels[256];   ///< displays registered per host channel
    } u;

    QUILVIDEOPORTPROCS VideoPortProcs;
    QuilVideoArea areaDisplay;
};
static_assert(sizeof(QuilVideoDevExt) <= QUIL_VIDEO_DEVEXT_SIZE);

inline QuilHGSMICommon *quilCommon(QuilVideoDevExt *pExt) noexcept
{
    return pExt->pPrimary->u.pCommon;
}
inline bool quilHGSMIEnabled(QuilVideoDevExt *pExt) noexcept
{
    return quilCommon(pExt) && quilCommon(pExt)->fHGSMI;
}


// Video modes.
inline constexpr uint32_t QUIL_VIDEO_MODE_TABLE_SIZE = 194;
void quilFillVideoModeInfo(VIDEO_MODE_INFORMATION *pMode, uint32_t cx, uint32_t cy, uint32_t cBits, uint32_t iIndex,
                           uint32_t cyReduction) noexcept;
void quilInitCustomModes(QuilVideoDevExt *pExt) noexcept;
void quilBuildModesTable(QuilVideoDevExt *pExt) noexcept;
bool quilCheckRequestedMode(QuilVideoDevExt *pExt, uint32_t iDisplay, uint32_t *pcx, uint32_t *pcy,
                            uint32_t *pcBits) noexcept;
VIDEO_MODE_INFORMATION *quilGetModeByIndex(QuilVideoDevExt *pExt) noexcept;
VIDEO_MODE_INFORMATION *quilGetModeEntry(uint32_t iMode) noexcept;
uint32_t quilGetModeCount() noexcept;
/** Forgets the driver-global mode state (the image's globals between simulated boots). */
void quilResetModeState() noexcept;

// Start I/O.
BOOLEAN quilStartIO(PVOID HwDeviceExtension, PVIDEO_REQUEST_PACKET pPacket) noexcept;
