// The integration-device requests that only guest programs build (through the guest driver's
// VMMREQUEST control): host time, session id, capabilities, facility status, statistics,
// credentials and page-fusion modules. Fixed-width fields, the same layout in 32- and 64-bit
// builds, checked against the size table below.
#pragma once

#include <QuilDev/RequestSizes.h>

/** Request types of this header. */
inline constexpr uint32_t VMMREQ_HOST_TIME_QUERY = 10;
inline constexpr uint32_t VMMREQ_DISPLAY_CHANGE_QUERY_SINGLE = 51;
inline constexpr uint32_t VMMREQ_SEAMLESS_CHANGE_QUERY = 73;
inline constexpr uint32_t VMMREQ_CREDENTIALS_QUERY = 100;
inline constexpr uint32_t VMMREQ_STATISTICS_REPORT = 110;
inline constexpr uint32_t VMMREQ_STATISTICS_INTERVAL_QUERY = 112;
inline constexpr uint32_t VMMREQ_REMOTE_SESSION_QUERY = 150;
inline constexpr uint32_t VMMREQ_MODULE_REGISTER = 212;
inline constexpr uint32_t VMMREQ_MODULE_UNREGISTER = 213;
inline constexpr uint32_t VMMREQ_MODULES_CHECK = 214;
inline constexpr uint32_t VMMREQ_PAGE_FUSION_QUERY = 215;
inline constexpr uint32_t VMMREQ_SESSION_ID_QUERY = 217;

/** Events guest programs wait for: mouse capabilities changed, display change request,
 *  seamless mode change request. */
inline constexpr uint32_t VMMDEV_EVENT_MOUSE_CAPABILITIES = 0x1;
inline constexpr uint32_t VMMDEV_EVENT_DISPLAY_CHANGE = 0x4;
inline constexpr uint32_t VMMDEV_EVENT_SEAMLESS_CHANGE = 0x20;

/** VMMREQ_DISPLAY_CHANGE_QUERY_SINGLE: the display-change request without its display index. */
struct VMMDevReqDisplayChangeSingle
{
    VMMDevReqHeader header;
    uint32_t cx;                 ///< out
    uint32_t cy;                 ///< out
    uint32_t cBits;              ///< out
    uint32_t uEventAck;          ///< in
};

/** VMMREQ_SEAMLESS_CHANGE_QUERY: 0 off, 1 visible-region mode, 2 host-window mode (out). */
struct VMMDevReqSeamlessChange
{
    VMMDevReqHeader header;
    uint32_t uMode;              ///< out
    uint32_t uEventAck;          ///< in
};

/** VMMREQ_HOST_TIME_QUERY: milliseconds since 1970-01-01 UTC (out). */
#pragma pack(push, 4)
struct VMMDevReqHostTime
{
    VMMDevReqHeader header;
    uint64_t u64HostTimeMs;
};

/** VMMREQ_REMOTE_SESSION_QUERY: whether a remote display session is active and its
 *  experience level (0: fewest effects .. 4: all) (out). */
struct VMMDevReqRemoteSession
{
    VMMDevReqHeader header;
    uint8_t fActive;
    uint8_t abPadding[3];
    uint32_t uExperienceLevel;
};
/** The event that tells guest programs the remote session changed. */
inline constexpr uint32_t VMMDEV_EVENT_REMOTE_SESSION = 0x100;

/** VMMREQ_SESSION_ID_QUERY: changes whenever the machine was restored (out). */
struct VMMDevReqSessionId
{
    VMMDevReqHeader header;
    uint64_t u64SessionId;
};
#pragma pack(pop)

/** VMMREQ_STATISTICS_INTERVAL_QUERY. */
inline constexpr uint32_t VMMDEV_EVENT_STATISTICS_INTERVAL = 0x80;
struct VMMDevReqStatInterval
{
    VMMDevReqHeader header;
    uint32_t cSecsInterval;    ///< out
    uint32_t fEventAck;        ///< VMMDEV_EVENT_STATISTICS_INTERVAL
};

/** VMMREQ_CREDENTIALS_QUERY flags. */
inline constexpr uint32_t VMMDEV_CREDENTIALS_QUERYPRESENCE = 0x2;
inline constexpr uint32_t VMMDEV_CREDENTIALS_READ = 0x4;
inline constexpr uint32_t VMMDEV_CREDENTIALS_CLEAR = 0x8;
inline constexpr uint32_t VMMDEV_CREDENTIALS_PRESENT = 0x10000;
struct VMMDevReqCredentials
{
    VMMDevReqHeader header;
    uint32_t fFlags;
    char szUserName[128];
    char szPassword[128];
    char szDomain[128];
};

/** VMMREQ_STATISTICS_REPORT: the statistics record, which its program fills. */
struct VMMDevReqStatistics
{
    VMMDevReqHeader header;
    uint8_t abStats[76];
};

/** One memory region of a module to register. */
#pragma pack(push, 4)
struct VMMDevSharedRegion
{
    uint64_t GCRegionAddr;
    uint32_t cbRegion;
    uint32_t u32Zero;
};

/** VMMREQ_MODULE_REGISTER: cRegions regions (aRegions is the first). */
inline constexpr uint32_t VMMDEV_GUEST_OS_FAMILY_WINDOWS = 2;
struct VMMDevReqModuleRegister
{
    VMMDevReqHeader header;
    uint32_t cbModule;
    uint32_t cRegions;
    uint64_t GCBaseAddr;
    uint32_t enmGuestOS;
    uint32_t u32Zero;
    char szName[128];
    char szVersion[16];
    VMMDevSharedRegion aRegions[1];
};

/** VMMREQ_MODULE_UNREGISTER. */
struct VMMDevReqModuleUnregister
{
    VMMDevReqHeader header;
    uint32_t cbModule;
    uint32_t u32Zero;
    uint64_t GCBaseAddr;
    char szName[128];
    char szVersion[16];
};
#pragma pack(pop)

/** VMMREQ_PAGE_FUSION_QUERY. */
struct VMMDevReqPageFusion
{
    VMMDevReqHeader header;
    uint8_t fEnabled;          ///< out
    uint8_t abPadding[3];
};

/** The size of a module registration with cRegions regions. */
constexpr uint32_t VMMDevModuleRegisterSize(uint32_t cRegions) noexcept
{
    return 16 * (12 + cRegions);
}

static_assert(sizeof(VMMDevReqDisplayChangeSingle) == VMMDevRequestSize(VMMREQ_DISPLAY_CHANGE_QUERY_SINGLE));
static_assert(sizeof(VMMDevReqSeamlessChange) == VMMDevRequestSize(VMMREQ_SEAMLESS_CHANGE_QUERY));
static_assert(sizeof(VMMDevReqHostTime) == VMMDevRequestSize(VMMREQ_HOST_TIME_QUERY));
static_assert(sizeof(VMMDevReqSessionId) == VMMDevRequestSize(VMMREQ_SESSION_ID_QUERY));
static_assert(sizeof(VMMDevReqRemoteSession) == VMMDevRequestSize(VMMREQ_REMOTE_SESSION_QUERY));
static_assert(sizeof(VMMDevReqStatInterval) == VMMDevRequestSize(VMMREQ_STATISTICS_INTERVAL_QUERY));
static_assert(sizeof(VMMDevReqCredentials) == VMMDevRequestSize(VMMREQ_CREDENTIALS_QUERY));
static_assert(offsetof(VMMDevReqCredentials, szPassword) == 156);
static_assert(offsetof(VMMDevReqCredentials, szDomain) == 284);
static_assert(sizeof(VMMDevReqStatistics) == VMMDevRequestSize(VMMREQ_STATISTICS_REPORT));
static_assert(sizeof(VMMDevSharedRegion) == 16);
static_assert(sizeof(VMMDevReqModuleRegister) == VMMDevRequestSize(VMMREQ_MODULE_REGISTER));
static_assert(VMMDevModuleRegisterSize(1) == VMMDevRequestSize(VMMREQ_MODULE_REGISTER));
static_assert(offsetof(VMMDevReqModuleRegister, GCBaseAddr) == 32);
static_assert(offsetof(VMMDevReqModuleRegister, szName) == 48);
static_assert(offsetof(VMMDevReqModuleRegister, szVersion) == 176);
static_assert(offsetof(VMMDevReqModuleRegister, aRegions) == 192);
static_assert(sizeof(VMMDevReqModuleUnregister) == VMMDevRequestSize(VMMREQ_MODULE_UNREGISTER));
static_assert(offsetof(VMMDevReqModuleUnregister, szVersion) == 168);
static_assert(sizeof(VMMDevReqPageFusion) == VMMDevRequestSize(VMMREQ_PAGE_FUSION_QUERY));
