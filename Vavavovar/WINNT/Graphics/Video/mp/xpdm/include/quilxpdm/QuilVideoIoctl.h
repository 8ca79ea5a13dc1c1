// What the older-model miniport and its display driver exchange: the standard control codes and
// the miniport's own (device type 0x23, buffered, any access), and the records of its own
// requests: the channel information, the host command callbacks, the ring in integration-device
// memory and the video port's optional services.
#pragma once

#include <cstdint>

struct HGSMIBufferHeader;

inline constexpr uint32_t QuilVideoCtlCode(uint32_t uFunction) noexcept
{
    return (0x23u << 16) | (uFunction << 2);
}

inline constexpr uint32_t IOCTL_VIDEO_QUERY_AVAIL_MODES = 0x230400;
inline constexpr uint32_t IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES = 0x230404;
inline constexpr uint32_t IOCTL_VIDEO_QUERY_CURRENT_MODE = 0x230408;
inline constexpr uint32_t IOCTL_VIDEO_SET_CURRENT_MODE = 0x23040C;
inline constexpr uint32_t IOCTL_VIDEO_RESET_DEVICE = 0x230410;
inline constexpr uint32_t IOCTL_VIDEO_SET_COLOR_REGISTERS = 0x23041C;
inline constexpr uint32_t IOCTL_VIDEO_ENABLE_POINTER = 0x230438;
inline constexpr uint32_t IOCTL_VIDEO_DISABLE_POINTER = 0x23043C;
inline constexpr uint32_t IOCTL_VIDEO_SET_POINTER_ATTR = 0x230440;
inline constexpr uint32_t IOCTL_VIDEO_QUERY_POINTER_ATTR = 0x230444;
inline constexpr uint32_t IOCTL_VIDEO_SET_POINTER_POSITION = 0x230448;
inline constexpr uint32_t IOCTL_VIDEO_QUERY_POINTER_POSITION = 0x23044C;
inline constexpr uint32_t IOCTL_VIDEO_QUERY_POINTER_CAPABILITIES = 0x230450;
inline constexpr uint32_t IOCTL_VIDEO_MAP_VIDEO_MEMORY = 0x230458;
inline constexpr uint32_t IOCTL_VIDEO_UNMAP_VIDEO_MEMORY = 0x23045C;
inline constexpr uint32_t IOCTL_VIDEO_SHARE_VIDEO_MEMORY = 0x230474;
inline constexpr uint32_t IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY = 0x230478;
inline constexpr uint32_t IOCTL_VIDEO_GET_CHILD_STATE = 0x230480;
inline constexpr uint32_t IOCTL_VIDEO_SWITCH_DUALVIEW = 0x23048C;
inline constexpr uint32_t IOCTL_VIDEO_QUIL_QLVA_ENABLE = QuilVideoCtlCode(0x400);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO = QuilVideoCtlCode(0x430);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_QUERY_HGSMI_CALLBACKS = QuilVideoCtlCode(0x431);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_HGSMI_HANDLER_ENABLE = QuilVideoCtlCode(0x432);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_NOOP = QuilVideoCtlCode(0x433);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API = QuilVideoCtlCode(0x434);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET = QuilVideoCtlCode(0x435);
inline constexpr uint32_t IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION = QuilVideoCtlCode(0xA01);
static_assert(IOCTL_VIDEO_QUIL_QLVA_ENABLE == 0x231000 && IOCTL_VIDEO_QUIL_QUERY_HGSMI_INFO == 0x2310C0
              && IOCTL_VIDEO_QUIL_QUERY_DISPLAY_OFFSET == 0x2310D4 && IOCTL_VIDEO_QUIL_SET_VISIBLE_REGION == 0x232804);

#pragma pack(push, 1)
/** A display's frame buffer as an area of video memory. */
struct QuilVideoArea
{
    uint64_t u64Base;      ///< the frame buffer's system address
    uint32_t offBase;      ///< its video memory offset
    uint32_t offLast;      ///< size plus offset minus 24
    uint32_t cbArea;
    uint32_t u32Reserved;
};
static_assert(sizeof(QuilVideoArea) == 24);

struct QUILVIDEO_HGSMI_INFO
{
    uint32_t iDevice;
    uint32_t u32Flags;
    QuilVideoArea areaDisplay;
    uint32_t u32DisplayInfoSize;     ///< the ring the display driver keeps at the end of its area
    uint32_t u32MinQLVABufferSize;   ///< what the display driver sizes its command heap by
    uint16_t IOPortGuestCommand;
};
static_assert(sizeof(QUILVIDEO_HGSMI_INFO) == 42);
#pragma pack(pop)

using PFNQUILVIDEOHGSMICOMPLETION = void (*)(void *hHGSMI, void *pvCmd);
/** The commands queued for a display on a channel, in arrival order; -2 for a null out pointer,
 *  an unknown channel or a display out of range. */
using PFNQUILVIDEOHGSMICOMMANDS = int (*)(void *hHGSMI, uint8_t u8Channel, uint32_t iDisplay, void **ppList);

struct QUILVIDEO_HGSMI_CALLBACKS
{
    void *hContext;
    PFNQUILVIDEOHGSMICOMPLETION pfnCompletionHandler;
    PFNQUILVIDEOHGSMICOMMANDS pfnRequestCommandsHandler;
};
static_assert(sizeof(QUILVIDEO_HGSMI_CALLBACKS) == 24);

/** The link of a host command on its display's list: 8 bytes at offset 8 of the body. */
inline void *&QuilVideoHostCmdNext(void *pvBody) noexcept
{
    return *reinterpret_cast<void **>(static_cast<uint8_t *>(pvBody) + 8);
}

struct QLVAENABLERESULT
{
    void *pQLVAMemory;
    void (*pfnFlush)(void *pvFlush);
    void *pvFlush;
};
static_assert(sizeof(QLVAENABLERESULT) == 24);

/** The video port's optional services as the miniport found them. */
struct QUILVIDEOPORTPROCS
{
    uint32_t fSupportedTypes;
    void *pfnWaitForSingleObject;
    void *pfnSetEvent;
    void *pfnClearEvent;
    void *pfnCreateEvent;
    void *pfnDeleteEvent;
    void *pfnAllocatePool;
    void *pfnFreePool;
    void *pfnQueueDpc;
    void *pfnCreateSecondaryDisplay;
};
static_assert(sizeof(QUILVIDEOPORTPROCS) == 80);
inline constexpr uint32_t QUILVIDEOPORTPROCS_EVENT = 0x2;
inline constexpr uint32_t QUILVIDEOPORTPROCS_POOL = 0x4;
inline constexpr uint32_t QUILVIDEOPORTPROCS_DPC = 0x8;
inline constexpr uint32_t QUILVIDEOPORTPROCS_SDC = 0x10;

/** IOCTL_VIDEO_QUIL_QUERY_VIDEOPORT_API's answer. */
struct QUILVIDEOPORTAPI
{
    void *pPrimaryExt;
    QUILVIDEOPORTPROCS Procs;
};
static_assert(sizeof(QUILVIDEOPORTAPI) == 88);
