// The integration device ("VMMDev") and the driver below it: the port the device offers the
// host, the connector through which the guest's reports reach the host, and the host-guest
// communication connector and completion port. Records are laid out as the guest writes them.
#pragma once

#include <vmm/pdmifs.h>

#include <hgsvc/svc-parm.h>

#include <cstddef>

/** A rectangle of the guest's visible region: left, top, right, bottom. */
struct PDMRECT
{
    int32_t xLeft;
    int32_t yTop;
    int32_t xRight;
    int32_t yBottom;
};

/** The guest's status of one facility. */
struct VMMDevGuestStatus
{
    uint32_t facility;
    uint32_t status;
    uint32_t flags;
};

struct VMMDevGuestInfo
{
    uint32_t interfaceVersion;
    uint32_t osType;
};

struct VMMDevGuestInfo2
{
    uint16_t additionsMajor;
    uint16_t additionsMinor;
    uint32_t additionsBuild;
    uint32_t additionsRevision;
    uint32_t additionsFeatures;
    char szName[128];
};
static_assert(offsetof(VMMDevGuestInfo2, szName) == 16);

/** Statistics of one CPU; u32StatCaps says which values are present. */
struct VMMDevGuestStats
{
    uint32_t u32CpuId;
    uint32_t u32StatCaps;
    uint32_t au32Values[17];    ///< from offset 8: idle, kernel, user, ..., memory, pages (up to offset 72)
};
static_assert(offsetof(VMMDevGuestStats, au32Values) + 16 * 4 == 72, "the page total is the last value");

/** Where a guest's connect request finds its service: type 1 or 2, then the name. */
struct HGCMServiceLocation
{
    uint32_t type;
    char achName[128];
};
inline constexpr uint32_t HGCMLOC_LOCALHOST = 1;
inline constexpr uint32_t HGCMLOC_LOCALHOST_EXISTING = 2;

/** A guest's pending host-guest request; handed back with its completion. */
struct PDMHGCMCOMMAND;
using PPDMHGCMCOMMAND = PDMHGCMCOMMAND *;

/** Mouse capability bits of the integration device. */
inline constexpr uint32_t VMMDEV_MOUSE_GUEST_CAN_ABSOLUTE = 0x01;
inline constexpr uint32_t VMMDEV_MOUSE_HOST_WANTS_ABSOLUTE = 0x02;
inline constexpr uint32_t VMMDEV_MOUSE_GUEST_NEEDS_HOST_CURSOR = 0x04;
inline constexpr uint32_t VMMDEV_MOUSE_HOST_HAS_ABS_DEV = 0x40;

/** What the host asks of the guest through the integration device, entries in slot order. */
struct PDMIVMMDEVPORT
{
    /* 0 */ int (*pfnQueryAbsoluteMouse)(PDMIVMMDEVPORT *pInterface, int32_t *pxAbs, int32_t *pyAbs);
    /* 1 */ int (*pfnSetAbsoluteMouse)(PDMIVMMDEVPORT *pInterface, int32_t xAbs, int32_t yAbs);
    /* 2 */ int (*pfnQueryMouseCapabilities)(PDMIVMMDEVPORT *pInterface, uint32_t *pfCapabilities);
    /* 3 */ int (*pfnUpdateMouseCapabilities)(PDMIVMMDEVPORT *pInterface, uint32_t fCapsAdded, uint32_t fCapsRemoved);
    /* 4 */ int (*pfnRequestDisplayChange)(PDMIVMMDEVPORT *pInterface, uint32_t cx, uint32_t cy, uint32_t cBits,
                                           uint32_t idxDisplay);
    /* 5 */ int (*pfnSetCredentials)(PDMIVMMDEVPORT *pInterface, const char *pszUsername, const char *pszPassword,
                                     const char *pszDomain, uint32_t fFlags);
    /* 6 */ int (*pfnQLVAChange)(PDMIVMMDEVPORT *pInterface, bool fEnabled);
    /* 7 */ int (*pfnRequestSeamlessChange)(PDMIVMMDEVPORT *pInterface, bool fEnabled);
    /* 8 */ int (*pfnSetMemoryBalloon)(PDMIVMMDEVPORT *pInterface, uint32_t cMbBalloon);
    /* 9 */ int (*pfnSetStatisticsInterval)(PDMIVMMDEVPORT *pInterface, uint32_t cSecsStatInterval);
    /* 10 */ int (*pfnQRDPChange)(PDMIVMMDEVPORT *pInterface, bool fQRDPEnabled, uint32_t uQRDPExperienceLevel);
    /* 11 */ int (*pfnCpuHotUnplug)(PDMIVMMDEVPORT *pInterface, uint32_t idCpuCore, uint32_t idCpuPackage);
    /* 12 */ int (*pfnCpuHotPlug)(PDMIVMMDEVPORT *pInterface, uint32_t idCpuCore, uint32_t idCpuPackage);
};

/** Credential flags of pfnSetCredentials. */
inline constexpr uint32_t VMMDEV_SETCREDENTIALS_GUESTLOGON = 0x1;
inline constexpr uint32_t VMMDEV_SETCREDENTIALS_NOLOCALLOGON = 0x2;
/** Asks the guest to judge the credentials; it answers through pfnSetCredentialsJudgementResult. */
inline constexpr uint32_t VMMDEV_SETCREDENTIALS_JUDGE = 0x8000;
inline constexpr uint32_t VMMDEV_CREDENTIALS_JUDGE_OK = 0x400;
inline constexpr uint32_t VMMDEV_CREDENTIALS_JUDGE_DENY = 0x800;
inline constexpr uint32_t VMMDEV_CREDENTIALS_JUDGE_NOJUDGEMENT = 0x1000;

/** The guest's reports, as the driver below the integration device takes them (17 entries). */
struct PDMIVMMDEVCONNECTOR
{
    void (*pfnUpdateGuestStatus)(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestStatus *pGuestStatus);
    void (*pfnUpdateGuestInfo)(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestInfo *pGuestInfo);
    void (*pfnUpdateGuestInfo2)(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestInfo2 *pGuestInfo2);
    void (*pfnUpdateGuestCapabilities)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fCapabilities);
    void (*pfnUpdateMouseCapabilities)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fCapabilities);
    void (*pfnUpdatePointerShape)(PDMIVMMDEVCONNECTOR *pInterface, bool fVisible, bool fAlpha, uint32_t xHot,
                                  uint32_t yHot, uint32_t cx, uint32_t cy, void *pvShape);
    int (*pfnVideoAccelEnable)(PDMIVMMDEVCONNECTOR *pInterface, bool fEnable, void *pQlvaMemory);
    void (*pfnVideoAccelFlush)(PDMIVMMDEVCONNECTOR *pInterface);
    int (*pfnVideoModeSupported)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t display, uint32_t width, uint32_t height,
                                 uint32_t bpp, bool *fSupported);
    int (*pfnGetHeightReduction)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *heightReduction);
    int (*pfnSetCredentialsJudgementResult)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fFlags);
    int (*pfnSetVisibleRegion)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t cRect, const PDMRECT *pRect);
    int (*pfnQueryVisibleRegion)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pcRect, PDMRECT *pRect);
    int (*pfnQueryStatisticsInterval)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pulInterval);
    int (*pfnReportStatistics)(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestStats *pGuestStats);
    int (*pfnQueryBalloonSize)(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pcbBalloon);
    int (*pfnIsPageFusionEnabled)(PDMIVMMDEVCONNECTOR *pInterface, bool *pfPageFusionEnabled);
};

/** The guest's host-guest requests; completions come back through PDMIHGCMPORT. */
struct PDMIHGCMCONNECTOR
{
    int (*pfnConnect)(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, HGCMServiceLocation *pServiceLocation,
                      uint32_t *pu32ClientID);
    int (*pfnDisconnect)(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, uint32_t u32ClientID);
    int (*pfnCall)(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, uint32_t u32ClientID, uint32_t u32Function,
                   uint32_t cParms, QUILHGCMSVCPARM *paParms);
};

struct PDMIHGCMPORT
{
    /** A request finished with rc (any thread). */
    void (*pfnCompleted)(PDMIHGCMPORT *pInterface, int32_t rc, PPDMHGCMCOMMAND pCmd);
};
