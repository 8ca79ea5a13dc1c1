// The guest driver's control codes and the records that only they carry (the host-guest call
// records are in QuilDev/HGCM.h). Shared by the driver and the programs and drivers that call it.
#pragma once

#include <cstdint>

/** The codes' common form: device type 0x22, write access, function 2048 + n, buffered. */
constexpr uint32_t QUILGUEST_IOCTL_CODE(uint32_t uFunction) noexcept
{
    return (UINT32_C(0x22) << 16) | (UINT32_C(2) << 14) | ((UINT32_C(2048) + uFunction) << 2);
}

inline constexpr uint32_t QUILGUEST_IOCTL_WAITEVENT = QUILGUEST_IOCTL_CODE(2);
inline constexpr uint32_t QUILGUEST_IOCTL_VMMREQUEST = QUILGUEST_IOCTL_CODE(3);
inline constexpr uint32_t QUILGUEST_IOCTL_CTL_FILTER_MASK = QUILGUEST_IOCTL_CODE(4);
inline constexpr uint32_t QUILGUEST_IOCTL_CANCEL_ALL_WAITS = QUILGUEST_IOCTL_CODE(5);
inline constexpr uint32_t QUILGUEST_IOCTL_LOG = QUILGUEST_IOCTL_CODE(6);
inline constexpr uint32_t QUILGUEST_IOCTL_CHECK_MEMORY_BALLOON = QUILGUEST_IOCTL_CODE(7);
inline constexpr uint32_t QUILGUEST_IOCTL_CHANGE_MEMORY_BALLOON = QUILGUEST_IOCTL_CODE(8);
/** The host-guest codes in the form of 32-bit callers (12-byte parameters) ... */
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CONNECT_32 = QUILGUEST_IOCTL_CODE(16);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_DISCONNECT_32 = QUILGUEST_IOCTL_CODE(17);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CALL_32 = QUILGUEST_IOCTL_CODE(18);
inline constexpr uint32_t QUILGUEST_IOCTL_CLIPBOARD_CONNECT = QUILGUEST_IOCTL_CODE(19);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CALL_TIMED_32 = QUILGUEST_IOCTL_CODE(20);
/** ... and of 64-bit callers (16-byte parameters). */
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CONNECT = QUILGUEST_IOCTL_CODE(144);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_DISCONNECT = QUILGUEST_IOCTL_CODE(145);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CALL = QUILGUEST_IOCTL_CODE(146);
inline constexpr uint32_t QUILGUEST_IOCTL_HGCM_CALL_TIMED = QUILGUEST_IOCTL_CODE(148);
inline constexpr uint32_t QUILGUEST_IOCTL_GETVMMDEVPORT = QUILGUEST_IOCTL_CODE(129);
/** The port query of 32-bit kernel callers (8-byte record), answered by the 32-bit build only. */
inline constexpr uint32_t QUILGUEST_IOCTL_GETVMMDEVPORT_32 = QUILGUEST_IOCTL_CODE(1);
inline constexpr uint32_t QUILGUEST_IOCTL_WRITE_CORE_DUMP = QUILGUEST_IOCTL_CODE(137);
/** Internal, for kernel drivers, served by the platform layer. */
inline constexpr uint32_t QUILGUEST_IOCTL_MOUSE_NOTIFY_REGISTER = QUILGUEST_IOCTL_CODE(31);

static_assert(QUILGUEST_IOCTL_WAITEVENT == 0x22A008);
static_assert(QUILGUEST_IOCTL_HGCM_CALL_32 == 0x22A048);
static_assert(QUILGUEST_IOCTL_HGCM_CALL_TIMED == 0x22A250);
static_assert(QUILGUEST_IOCTL_GETVMMDEVPORT == 0x22A204);
static_assert(QUILGUEST_IOCTL_MOUSE_NOTIFY_REGISTER == 0x22A07C);

/** QuilGuestWaitEventInfo::u32Result. */
inline constexpr uint32_t QUILGUEST_WAITEVENT_OK = 0;
inline constexpr uint32_t QUILGUEST_WAITEVENT_TIMEOUT = 1;
inline constexpr uint32_t QUILGUEST_WAITEVENT_INTERRUPTED = 2;
inline constexpr uint32_t QUILGUEST_WAITEVENT_ERROR = 3;

struct QuilGuestWaitEventInfo
{
    uint32_t u32TimeoutIn;     ///< milliseconds; 0: do not wait; all ones: no limit
    uint32_t u32EventMaskIn;
    uint32_t u32Result;        ///< out: QUILGUEST_WAITEVENT_*
    uint32_t u32EventFlagsOut;
};

struct QuilGuestFilterMaskInfo
{
    uint32_t u32OrMask;        ///< event bits added to the filter
    uint32_t u32NotMask;       ///< event bits removed
};

/** CHECK_MEMORY_BALLOON's output: the size the host wants, in 1 MiB chunks, and whether the
 *  caller has to supply the chunks itself through CHANGE_MEMORY_BALLOON. */
struct QuilGuestCheckBalloonInfo
{
    uint32_t cBalloonChunks;
    uint8_t fHandleInR3;
    uint8_t abPadding[3];
};

/** CHANGE_MEMORY_BALLOON's input: one 1 MiB chunk of the calling process. The driver reads only
 *  the flag's first byte, so callers that write the flag as a 32-bit value are understood too. */
struct QuilGuestChangeBalloonInfo
{
    uint64_t u64ChunkAddr;
    uint8_t fInflate;          ///< non-zero: give the chunk to the host; 0: take it back
    uint8_t abPadding[7];
};

#pragma pack(push, 1)
struct QuilGuestPortInfo
{
    uint32_t portAddress;
    uint64_t pVMMDevMemory;    ///< the mapped device memory; 0 when it was not accepted
};
/** The same in the form of the 32-bit build. */
struct QuilGuestPortInfo32
{
    uint32_t portAddress;
    uint32_t pVMMDevMemory;
};
#pragma pack(pop)

/** The mouse callback a kernel driver registers: called with its user argument. */
using PFNQUILGUESTMOUSENOTIFY = void (*)(void *pvUser);
struct QuilGuestMouseNotifyRecord
{
    PFNQUILGUESTMOUSENOTIFY pfnNotify;   ///< null removes the registration
    void *pvUser;
};

static_assert(sizeof(QuilGuestWaitEventInfo) == 16);
static_assert(sizeof(QuilGuestFilterMaskInfo) == 8);
static_assert(sizeof(QuilGuestPortInfo) == 12);
static_assert(sizeof(QuilGuestPortInfo32) == 8);
static_assert(QUILGUEST_IOCTL_GETVMMDEVPORT_32 == 0x22A004);
static_assert(sizeof(QuilGuestCheckBalloonInfo) == 8);
static_assert(sizeof(QuilGuestChangeBalloonInfo) == 16);
