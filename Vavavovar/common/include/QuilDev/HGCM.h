// Host-guest call records: what guest callers hand the guest driver (connect, disconnect and
// call records with their 16- or 12-byte parameters and page lists) and the device requests
// that carry them. The host side takes the parameters in its own 24-byte form
// (QUILHGCMSVCPARM), which the device converts to; its header comes with this one.
#pragma once

#include <QuilDev/RequestHeader.h>

#include <hgsvc/svc-parm.h>

/** HGCMServiceLocation::type: an existing service, looked up by name. */
inline constexpr uint32_t HGCM_SERVICE_LOCATION_EXISTING = 2;

struct HGCMServiceLocation
{
    uint32_t type;
    char szName[128];          ///< zero-terminated
};

struct QuilGuestHGCMConnectInfo
{
    int32_t result;            ///< out: the host's status for the connection
    HGCMServiceLocation loc;
    uint32_t u32ClientID;      ///< out
};

struct QuilGuestHGCMDisconnectInfo
{
    int32_t result;            ///< out
    uint32_t u32ClientID;
};

/** The parameters follow it (QuilGuestHGCMCallParms). */
struct QuilGuestHGCMCallInfo
{
    int32_t result;            ///< out: the service's status
    uint32_t u32ClientID;
    uint32_t u32Function;
    uint32_t cParms;
};

struct QuilGuestHGCMCallInfoTimed
{
    uint32_t u32Timeout;       ///< milliseconds
    uint32_t fInterruptible;   ///< non-zero: the wait may be interrupted
    QuilGuestHGCMCallInfo info;
};

/** Parameter types. The 12-byte form allows only the first two and the three linear ones. */
inline constexpr uint32_t HGCM_PT_U32 = 1;
inline constexpr uint32_t HGCM_PT_U64 = 2;
inline constexpr uint32_t HGCM_PT_PHYS = 3;          ///< refused
inline constexpr uint32_t HGCM_PT_LIN = 4;           ///< both ways
inline constexpr uint32_t HGCM_PT_LIN_IN = 5;        ///< to the host
inline constexpr uint32_t HGCM_PT_LIN_OUT = 6;       ///< from the host
inline constexpr uint32_t HGCM_PT_LOCKED = 7;        ///< kernel buffer, both ways
inline constexpr uint32_t HGCM_PT_LOCKED_IN = 8;
inline constexpr uint32_t HGCM_PT_LOCKED_OUT = 9;
inline constexpr uint32_t HGCM_PT_PAGELIST = 10;

// The 64-bit value sits unaligned at offset 4: the parameters are packed to four bytes.
#pragma pack(push, 4)
/** A parameter as 64-bit callers (and the device requests) carry it. */
struct HGCMFunctionParameter
{
    uint32_t type;
    union
    {
        uint32_t value32;
        uint64_t value64;
        struct
        {
            uint32_t size;
            uint64_t linearAddr;
        } Pointer;
        struct
        {
            uint32_t size;
            uint32_t offset;   ///< of the HGCMPageList, from the start of the call record
        } PageList;
    } u;
};

/** A parameter as 32-bit callers carry it. */
struct HGCMFunctionParameter32
{
    uint32_t type;
    union
    {
        uint32_t value32;
        uint64_t value64;
        struct
        {
            uint32_t size;
            uint32_t linearAddr;
        } Pointer;
    } u;
};
#pragma pack(pop)

/** Page-list directions. */
inline constexpr uint32_t HGCM_PAGELIST_TO_HOST = 1;
inline constexpr uint32_t HGCM_PAGELIST_FROM_HOST = 2;
inline constexpr uint32_t HGCM_PAGELIST_BOTH = 3;

/** cPages physical page addresses follow it (HGCMPageListPages). */
struct HGCMPageList
{
    uint32_t flags;            ///< HGCM_PAGELIST_*
    uint16_t offFirstPage;     ///< of the data in the first page
    uint16_t cPages;
};

/** Flags of the host-guest call requests. */
inline constexpr uint32_t VMMDEV_HGCM_F_DONE = 0x1;       ///< written by the host
inline constexpr uint32_t VMMDEV_HGCM_F_CANCELLED = 0x2;  ///< written by the guest

/** What every host-guest call request starts with. */
struct VMMDevHGCMRequestHeader
{
    VMMDevReqHeader header;
    uint32_t fFlags;           ///< VMMDEV_HGCM_F_*
    int32_t result;            ///< the service's status
};

/** VMMREQ_HGCM_CONNECT. */
struct VMMDevReqHGCMConnect
{
    VMMDevHGCMRequestHeader hgcm;
    HGCMServiceLocation loc;
    uint32_t u32ClientID;      ///< out
};

/** VMMREQ_HGCM_DISCONNECT. */
struct VMMDevReqHGCMDisconnect
{
    VMMDevHGCMRequestHeader hgcm;
    uint32_t u32ClientID;
};

/** VMMREQ_HGCM_CALL (16-byte parameters follow, then the page lists they point to) and
 *  VMMREQ_HGCM_CALL32 (12-byte parameters). */
struct VMMDevReqHGCMCall
{
    VMMDevHGCMRequestHeader hgcm;
    uint32_t u32ClientID;
    uint32_t u32Function;
    uint32_t cParms;
};

/** VMMREQ_HGCM_CANCEL2. */
struct VMMDevReqHGCMCancel2
{
    VMMDevReqHeader header;
    uint32_t physReqToCancel;
};

/** The variable parts, which follow the fixed records. */
inline HGCMFunctionParameter *QuilGuestHGCMCallParms(QuilGuestHGCMCallInfo *pInfo) noexcept
{
    return reinterpret_cast<HGCMFunctionParameter *>(reinterpret_cast<uint8_t *>(pInfo) + sizeof(*pInfo));
}
inline HGCMFunctionParameter *VMMDevHGCMCallParms(VMMDevReqHGCMCall *pReq) noexcept
{
    return reinterpret_cast<HGCMFunctionParameter *>(reinterpret_cast<uint8_t *>(pReq) + sizeof(*pReq));
}
inline uint64_t *HGCMPageListPages(HGCMPageList *pList) noexcept
{
    return reinterpret_cast<uint64_t *>(reinterpret_cast<uint8_t *>(pList) + sizeof(*pList));
}

static_assert(sizeof(HGCMServiceLocation) == 132);
static_assert(sizeof(QuilGuestHGCMConnectInfo) == 140);
static_assert(offsetof(QuilGuestHGCMConnectInfo, u32ClientID) == 136);
static_assert(sizeof(QuilGuestHGCMDisconnectInfo) == 8);
static_assert(sizeof(QuilGuestHGCMCallInfo) == 16);
static_assert(sizeof(QuilGuestHGCMCallInfoTimed) == 24);
static_assert(offsetof(QuilGuestHGCMCallInfoTimed, info) == 8);
static_assert(sizeof(HGCMFunctionParameter) == 16);
static_assert(offsetof(HGCMFunctionParameter, u.value64) == 4);
static_assert(offsetof(HGCMFunctionParameter, u.Pointer.linearAddr) == 8);
static_assert(offsetof(HGCMFunctionParameter, u.PageList.offset) == 8);
static_assert(sizeof(HGCMFunctionParameter32) == 12);
static_assert(offsetof(HGCMFunctionParameter32, u.Pointer.linearAddr) == 8);
static_assert(sizeof(HGCMPageList) == 8);
static_assert(sizeof(VMMDevHGCMRequestHeader) == 32);
static_assert(sizeof(VMMDevReqHGCMConnect) == 168);
static_assert(offsetof(VMMDevReqHGCMConnect, u32ClientID) == 164);
static_assert(sizeof(VMMDevReqHGCMDisconnect) == 36);
static_assert(sizeof(VMMDevReqHGCMCall) == 44);
static_assert(sizeof(VMMDevReqHGCMCancel2) == 28);
