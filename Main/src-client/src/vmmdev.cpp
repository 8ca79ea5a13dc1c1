// The console's integration-device object: the gates to the host-guest manager, the credentials
// judgement hand-over, and the "HGCM" driver below the device with its two connectors (the
// guest's reports to the console's objects, the guest's host-guest requests to the manager) and
// its saved-state unit.
//
// Linux notes:
// - The credentials wait is a runtime event semaphore; its time-out of 0 means 5000 ms, which
//   the tests shorten with QUIL_CONSOLE_TEST_WAIT_MS.
#include <client/vmmdev.h>

#include <client/console.h>
#include <client/display.h>
#include <client/guest.h>
#include <client/module-entry.h>
#include <client/mouse.h>

#include "console-log.h"
#include "pointer-shape.h"

#include <main/auto-caller.h>
#include <glue/auto-lock.h>
#include <glue/safearray.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/string.h>

#include <QuilAPI.h>

#include <cstddef>
#include <cstring>
#include <utility>

/** The driver's instance data, in the order the device sees it. */
struct DRVMAINVMMDEV
{
    DriverLinkTarget *pLink;          ///< the VMMDev of "Object"; cleared by the object when it goes first
    PDMDRVINS *pDrvIns;               ///< this driver (the record's own back link)
    PDMIVMMDEVPORT *pUpPort;
    PDMIVMMDEVCONNECTOR Connector;
    PDMIHGCMPORT *pHGCMPort;
    PDMIHGCMCONNECTOR HGCMConnector;
};
static_assert(sizeof(DRVMAINVMMDEV) <= 192, "the registration record reserves 192 bytes");

namespace {

/** The saved-state unit of the manager's clients. */
constexpr uint32_t VMMDEV_HGCM_SSM_VERSION = 2;
constexpr size_t VMMDEV_HGCM_SSM_GUESS = 4096;

/** The credentials wait when the caller gives none. */
constexpr uint32_t VMMDEV_CREDENTIALS_WAIT_MS = 5000;

template <class Member>
DRVMAINVMMDEV *vmmdevDrvOf(Member *pInterface, Member DRVMAINVMMDEV::*pMember)
{
    auto const off = reinterpret_cast<size_t>(&(static_cast<DRVMAINVMMDEV *>(nullptr)->*pMember));
    return reinterpret_cast<DRVMAINVMMDEV *>(reinterpret_cast<char *>(pInterface) - off);
}

} // namespace

/** The connector entries: each reaches the console through the object's parent. */
struct VMMDevConnector
{
    static VMMDev *of(PDMIVMMDEVCONNECTOR *pInterface)
    {
        return static_cast<VMMDev *>(vmmdevDrvOf(pInterface, &DRVMAINVMMDEV::Connector)->pLink);
    }
    static Console *consoleOf(PDMIVMMDEVCONNECTOR *pInterface)
    {
        VMMDev *pThis = of(pInterface);
        return pThis ? pThis->getParent() : nullptr;
    }
    static Guest *guestOf(PDMIVMMDEVCONNECTOR *pInterface)
    {
        Console *pConsole = consoleOf(pInterface);
        return pConsole ? pConsole->getGuest() : nullptr;
    }

    static void updateGuestStatus(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestStatus *pStatus)
    {
        Guest *pGuest = guestOf(pInterface);
        if (!pStatus || !pGuest)
            return;
        pGuest->reportFacilityStatus(pStatus->facility, pStatus->status, pStatus->flags);
        consoleOf(pInterface)->onAdditionsStateChange();
    }
    static void updateGuestInfo(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestInfo *pInfo)
    {
        Guest *pGuest = guestOf(pInterface);
        if (!pInfo || !pGuest)
            return;
        Console *pConsole = consoleOf(pInterface);
        if (pInfo->interfaceVersion != 0)
        {
            char szVersion[16];
            RTStrPrintf(szVersion, sizeof(szVersion), "%d", int32_t(pInfo->interfaceVersion));
            pGuest->reportInterfaceVersion(szVersion, pInfo->osType);
            pConsole->onAdditionsStateChange();
            if (pInfo->interfaceVersion < 0x10004)
                pConsole->onAdditionsOutdated();
            return;
        }
        // The additions are gone: forget them and mark every facility inactive.
        pGuest->reportInterfaceVersion("", pInfo->osType);
        pGuest->reportAdditionsVersion("", "", "");
        pGuest->reportFacilityStatus(AdditionsFacilityType_All, AdditionsFacilityStatus_Inactive, 0);
        pConsole->onAdditionsStateChange();
    }
    static void updateGuestInfo2(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestInfo2 *pInfo)
    {
        Guest *pGuest = guestOf(pInterface);
        if (!pInfo || !pGuest || pInfo->additionsMajor == 0 || pInfo->additionsRevision == 0)
            return;
        char szVersion[32];
        RTStrPrintf(szVersion, sizeof(szVersion), "%d.%d.%dr%ld", pInfo->additionsMajor, pInfo->additionsMinor,
                    int(pInfo->additionsBuild), long(pInfo->additionsRevision));
        char szRevision[16];
        RTStrPrintf(szRevision, sizeof(szRevision), "%ld", long(pInfo->additionsRevision));
        // The name comes from the guest: never read past the record.
        char szName[sizeof(pInfo->szName) + 1];
        std::memcpy(szName, pInfo->szName, sizeof(pInfo->szName));
        szName[sizeof(pInfo->szName)] = '\0';
        pGuest->reportAdditionsVersion(szVersion, szName, szRevision);
    }
    static void updateGuestCapabilities(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fCapabilities)
    {
        Guest *pGuest = guestOf(pInterface);
        if (!pGuest)
            return;
        pGuest->reportCapabilities(fCapabilities);
        consoleOf(pInterface)->onAdditionsStateChange();
    }
    static void updateMouseCapabilities(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fCapabilities)
    {
        Console *pConsole = consoleOf(pInterface);
        if (Mouse *pMouse = pConsole ? pConsole->getMouse() : nullptr)
            pMouse->onVMMDevGuestCapsChange(fCapabilities & MOUSE_GUEST_CAPS_MASK);
    }
    static void updatePointerShape(PDMIVMMDEVCONNECTOR *pInterface, bool fVisible, bool fAlpha, uint32_t xHot,
                                   uint32_t yHot, uint32_t cx, uint32_t cy, void *pvShape)
    {
        Console *pConsole = consoleOf(pInterface);
        if (!pConsole)
            return;
        // The sides come from the guest: a wrapped 32-bit size would hand the front end an array
        // shorter than the picture it announces.
        if (pvShape && (cx > POINTER_SHAPE_MAX_SIDE || cy > POINTER_SHAPE_MAX_SIDE))
        {
            quilcLogRel("VMMDev: pointer shape %ux%u ignored: a side is above %u.\n", cx, cy, POINTER_SHAPE_MAX_SIDE);
            return;
        }
        size_t const cbShape = pvShape ? size_t(pointerShapeSize(cx, cy)) : 0;
        com::SafeArray<BYTE> shape{cbShape};
        if (cbShape)
            std::memcpy(shape.raw(), pvShape, cbShape);
        pConsole->onMousePointerShapeChange(fVisible, fAlpha, xHot, yHot, cx, cy, shape.array());
    }
    static int videoAccelEnable(PDMIVMMDEVCONNECTOR *pInterface, bool fEnable, void *pvMemory)
    {
        Console *pConsole = consoleOf(pInterface);
        Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr;
        return pDisplay ? pDisplay->VideoAccelEnable(fEnable, static_cast<QLVAMemory *>(pvMemory))
                        : VERR_NOT_SUPPORTED;
    }
    static void videoAccelFlush(PDMIVMMDEVCONNECTOR *pInterface)
    {
        Console *pConsole = consoleOf(pInterface);
        if (Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr)
            pDisplay->VideoAccelFlush();
    }
    static int videoModeSupported(PDMIVMMDEVCONNECTOR *pInterface, uint32_t uScreen, uint32_t cx, uint32_t cy,
                                  uint32_t cBits, bool *pfSupported)
    {
        if (!pfSupported)
            return VERR_INVALID_PARAMETER;
        *pfSupported = true;
        Console *pConsole = consoleOf(pInterface);
        Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr;
        ComPtr<IFramebuffer> pFramebuffer;
        LONG xOrigin = 0, yOrigin = 0;
        if (pDisplay && SUCCEEDED(pDisplay->GetFramebuffer(uScreen, pFramebuffer.asOutParam(), &xOrigin, &yOrigin))
            && pFramebuffer)
        {
            BOOL fSupported = TRUE;
            pFramebuffer->VideoModeSupported(cx, cy, cBits, &fSupported);
            *pfSupported = fSupported != FALSE;
        }
        return VINF_SUCCESS;
    }
    static int getHeightReduction(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pcHeightReduction)
    {
        if (!pcHeightReduction)
            return VERR_INVALID_PARAMETER;
        *pcHeightReduction = 0;
        Console *pConsole = consoleOf(pInterface);
        Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr;
        ComPtr<IFramebuffer> pFramebuffer;
        LONG xOrigin = 0, yOrigin = 0;
        if (pDisplay && SUCCEEDED(pDisplay->GetFramebuffer(0, pFramebuffer.asOutParam(), &xOrigin, &yOrigin))
            && pFramebuffer)
        {
            ULONG cLines = 0;
            pFramebuffer->get_HeightReduction(&cLines);
            *pcHeightReduction = cLines;
        }
        return VINF_SUCCESS;
    }
    static int setCredentialsJudgementResult(PDMIVMMDEVCONNECTOR *pInterface, uint32_t fFlags)
    {
        VMMDev *pThis = of(pInterface);
        return pThis ? pThis->setCredentialsJudgementResult(fFlags) : VERR_INVALID_STATE;
    }
    static int setVisibleRegion(PDMIVMMDEVCONNECTOR *pInterface, uint32_t cRect, const PDMRECT *paRect)
    {
        Console *pConsole = consoleOf(pInterface);
        if (Display *pDisplay = pConsole ? pConsole->getDisplay() : nullptr)
            pDisplay->handleSetVisibleRegion(cRect, reinterpret_cast<const int32_t *>(paRect));
        return VINF_SUCCESS;
    }
    static int queryVisibleRegion(PDMIVMMDEVCONNECTOR *, uint32_t *, PDMRECT *)
    {
        // The display keeps no region to hand back; the guest is told nothing changed.
        return VINF_SUCCESS;
    }
    static int queryStatisticsInterval(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pcSecs)
    {
        if (!pcSecs)
            return VERR_INVALID_POINTER;
        Guest *pGuest = guestOf(pInterface);
        if (!pGuest)
            return VERR_GENERAL_FAILURE;
        ULONG cSecs = 0;
        *pcSecs = SUCCEEDED(pGuest->get_StatisticsUpdateInterval(&cSecs)) ? cSecs : 0;
        return VINF_SUCCESS;
    }
    static int reportStatistics(PDMIVMMDEVCONNECTOR *pInterface, const VMMDevGuestStats *pStats)
    {
        if (!pStats)
            return VERR_INVALID_POINTER;
        Guest *pGuest = guestOf(pInterface);
        if (!pGuest)
            return VERR_GENERAL_FAILURE;
        static constexpr struct
        {
            uint32_t fBit;
            uint32_t offValue;
            uint32_t idxStat;
        } s_aStats[] = {{0x1, 8, 2},    {0x2, 12, 1},   {0x4, 16, 0},    {0x80, 40, 3},
                        {0x100, 44, 4}, {0x200, 48, 5}, {0x4000, 68, 6}, {0x8000, 72, 7}};
        for (auto const &stat : s_aStats)
            if (pStats->u32StatCaps & stat.fBit)
                pGuest->storeStatistic(pStats->u32CpuId, stat.idxStat,
                                     pStats->au32Values[(stat.offValue - offsetof(VMMDevGuestStats, au32Values)) / 4]);
        return VINF_SUCCESS;
    }
    static int queryBalloonSize(PDMIVMMDEVCONNECTOR *pInterface, uint32_t *pcMb)
    {
        if (!pcMb)
            return VERR_INVALID_POINTER;
        Guest *pGuest = guestOf(pInterface);
        if (!pGuest)
            return VERR_GENERAL_FAILURE;
        ULONG cMb = 0;
        *pcMb = SUCCEEDED(pGuest->get_MemoryBalloonSize(&cMb)) ? cMb : 0;
        return VINF_SUCCESS;
    }
    static int isPageFusionEnabled(PDMIVMMDEVCONNECTOR *pInterface, bool *pfEnabled)
    {
        if (!pfEnabled)
            return VERR_INVALID_POINTER;
        Guest *pGuest = guestOf(pInterface);
        if (!pGuest)
            return VERR_GENERAL_FAILURE;
        *pfEnabled = pGuest->queryPageFusionEnabled();
        return VINF_SUCCESS;
    }

    // The host-guest communication connector: the guest's requests while the manager runs.
    static VMMDev *activeOf(PDMIHGCMCONNECTOR *pInterface)
    {
        auto *pThis = static_cast<VMMDev *>(vmmdevDrvOf(pInterface, &DRVMAINVMMDEV::HGCMConnector)->pLink);
        return pThis && pThis->isHGCMActive() ? pThis : nullptr;
    }
    static PDMIHGCMPORT *hgcmPortOf(PDMIHGCMCONNECTOR *pInterface)
    {
        return vmmdevDrvOf(pInterface, &DRVMAINVMMDEV::HGCMConnector)->pHGCMPort;
    }
    static int hgcmConnect(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, HGCMServiceLocation *pLoc,
                           uint32_t *pu32ClientId)
    {
        if (!pLoc || (pLoc->type != HGCMLOC_LOCALHOST && pLoc->type != HGCMLOC_LOCALHOST_EXISTING))
            return VERR_INVALID_PARAMETER;
        if (!activeOf(pInterface))
            return VERR_INVALID_STATE;
        // The name comes from the guest: it ends inside the record or the request is refused.
        if (!std::memchr(pLoc->achName, '\0', sizeof(pLoc->achName)))
            return VERR_INVALID_PARAMETER;
        return HGCMGuestConnect(hgcmPortOf(pInterface), pCmd, pLoc->achName, pu32ClientId);
    }
    static int hgcmDisconnect(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, uint32_t u32ClientId)
    {
        if (!activeOf(pInterface))
            return VERR_INVALID_STATE;
        return HGCMGuestDisconnect(hgcmPortOf(pInterface), pCmd, u32ClientId);
    }
    static int hgcmCall(PDMIHGCMCONNECTOR *pInterface, PPDMHGCMCOMMAND pCmd, uint32_t u32ClientId,
                        uint32_t u32Function, uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        if (!activeOf(pInterface))
            return VERR_INVALID_STATE;
        return HGCMGuestCall(hgcmPortOf(pInterface), pCmd, u32ClientId, u32Function, cParms, paParms);
    }

    static void *queryInterface(PDMIBASE *pInterface, const char *pszIID)
    {
        PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
        auto *pData = PDMINS_2_DATA<DRVMAINVMMDEV>(pDrvIns);
        if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
            return &pDrvIns->IBase;
        if (std::strcmp(pszIID, PDMIVMMDEVCONNECTOR_IID) == 0)
            return &pData->Connector;
        if (std::strcmp(pszIID, PDMIHGCMCONNECTOR_IID) == 0)
            return &pData->HGCMConnector;
        return nullptr;
    }

    static int saveExec(PDMDRVINS *, void *pSSM)
    {
        return hgcmHostLoadSaveState(static_cast<PSSMHANDLE>(pSSM), HGCM_SAVE_STATE);
    }
    static int loadExec(PDMDRVINS *, void *pSSM, uint32_t uVersion, uint32_t)
    {
        if (uVersion != VMMDEV_HGCM_SSM_VERSION)
            return VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION;
        return hgcmHostLoadSaveState(static_cast<PSSMHANDLE>(pSSM), HGCM_LOAD_STATE);
    }
};

VMMDev::VMMDev(Console *pConsole) noexcept : mParent(pConsole)
{
    RTSemEventCreate(&mCredentialsEvent);
    HGCMHostInit();
    mfHGCMActive.store(true);
}

VMMDev::~VMMDev()
{
    if (mfHGCMActive.exchange(false))
    {
        releaseExtension();
        HGCMHostShutdown();
    }
    RTSemEventDestroy(mCredentialsEvent);
    // DriverLinkTarget's destructor clears the driver's back pointer.
}

bool VMMDev::isHGCMActive() const noexcept
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return mfHGCMActive.load();
}

int VMMDev::hgcmHostLoad(const char *pszServiceLibrary, const char *pszServiceName)
{
    return isHGCMActive() ? HGCMHostLoad(pszServiceLibrary, pszServiceName) : VERR_INVALID_STATE;
}

int VMMDev::hgcmHostCall(const char *pszService, uint32_t u32Function, uint32_t cParms, HGCMServiceParameter *paParms)
{
    return isHGCMActive() ? HGCMHostCall(pszService, u32Function, cParms, paParms) : VERR_INVALID_STATE;
}

int VMMDev::hgcmHostSvcHandleCreate(const char *pszServiceName, HGCMSERVICEHANDLE *phSvc)
{
    return isHGCMActive() ? HGCMHostSvcHandleCreate(pszServiceName, phSvc) : VERR_INVALID_STATE;
}

int VMMDev::hgcmHostSvcHandleDestroy(HGCMSERVICEHANDLE hSvc)
{
    return isHGCMActive() ? HGCMHostSvcHandleDestroy(hSvc) : VERR_INVALID_STATE;
}

int VMMDev::hgcmHostFastCallAsync(HGCMSERVICEHANDLE hSvc, uint32_t u32Function, HGCMServiceParameter *pParm,
                                  PFNHGCMFASTCALLCOMPLETION pfnCompletion, void *pvCompletion)
{
    return isHGCMActive() ? HGCMHostFastCallAsync(hSvc, u32Function, pParm, pfnCompletion, pvCompletion)
                          : VERR_INVALID_STATE;
}

int VMMDev::hgcmShutdown()
{
    // Once only: a second shutdown would post its quit to a thread the first one ended, and
    // wait for its answer for ever.
    if (!mfHGCMActive.exchange(false))
        return VINF_SUCCESS;
    releaseExtension();
    return HGCMHostShutdown();
}

void VMMDev::releaseExtension() noexcept
{
    for (HGCMEXTENSIONHANDLE const hExtension : std::exchange(mExtensions, {}))
        HGCMHostUnregisterServiceExtension(hExtension);
}

PDMIVMMDEVPORT *VMMDev::getVMMDevPort()
{
    PDMDRVINS *pDrvIns = linkedDriver();
    return pDrvIns ? PDMINS_2_DATA<DRVMAINVMMDEV>(pDrvIns)->pUpPort : nullptr;
}

int VMMDev::waitCredentialsJudgement(uint32_t cMsTimeout, uint32_t *pu32Flags)
{
    if (cMsTimeout == 0)
    {
        uint32_t const cMsTest = quilcTestWaitMs();
        cMsTimeout = cMsTest ? cMsTest : VMMDEV_CREDENTIALS_WAIT_MS;
    }
    int const vrc = RTSemEventWait(mCredentialsEvent, cMsTimeout);
    if (RT_SUCCESS(vrc) && pu32Flags)
        *pu32Flags = mu32CredentialsFlags.load();
    return vrc;
}

int VMMDev::setCredentialsJudgementResult(uint32_t u32Flags)
{
    mu32CredentialsFlags.store(u32Flags);
    return RTSemEventSignal(mCredentialsEvent);
}

int VMMDev::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    // Unlike the other drivers of the library this one does not test the record versions.
    if (!CFGMR3AreValuesValid(pCfg, "Object\0"))
        return VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES;
    PDMIBASE *pBaseBelow = nullptr;
    if (pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBaseBelow) != VERR_PDM_NO_ATTACHED_DRIVER)
        return VERR_PDM_DRVINS_NO_ATTACH;

    auto *pData = PDMINS_2_DATA<DRVMAINVMMDEV>(pDrvIns);
    pData->pDrvIns = pDrvIns;
    pDrvIns->IBase.pfnQueryInterface = VMMDevConnector::queryInterface;
    pData->Connector = {VMMDevConnector::updateGuestStatus,
                        VMMDevConnector::updateGuestInfo,
                        VMMDevConnector::updateGuestInfo2,
                        VMMDevConnector::updateGuestCapabilities,
                        VMMDevConnector::updateMouseCapabilities,
                        VMMDevConnector::updatePointerShape,
                        VMMDevConnector::videoAccelEnable,
                        VMMDevConnector::videoAccelFlush,
                        VMMDevConnector::videoModeSupported,
                        VMMDevConnector::getHeightReduction,
                        VMMDevConnector::setCredentialsJudgementResult,
                        VMMDevConnector::setVisibleRegion,
                        VMMDevConnector::queryVisibleRegion,
                        VMMDevConnector::queryStatisticsInterval,
                        VMMDevConnector::reportStatistics,
                        VMMDevConnector::queryBalloonSize,
                        VMMDevConnector::isPageFusionEnabled};
    pData->HGCMConnector = {VMMDevConnector::hgcmConnect, VMMDevConnector::hgcmDisconnect, VMMDevConnector::hgcmCall};

    pData->pUpPort = PDMIBASE_QUERY_INTERFACE<PDMIVMMDEVPORT>(pDrvIns->pUpBase, PDMIVMMDEVPORT_IID);
    if (!pData->pUpPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    pData->pHGCMPort = PDMIBASE_QUERY_INTERFACE<PDMIHGCMPORT>(pDrvIns->pUpBase, PDMIHGCMPORT_IID);
    if (!pData->pHGCMPort)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;

    if (int const vrc = quilcDrvLinkObject(pDrvIns, pCfg, &pData->pLink); RT_FAILURE(vrc))
        return vrc;
    auto *pThis = static_cast<VMMDev *>(pData->pLink);

    int vrc = pThis->hgcmHostLoad("QuilSharedFolders", "QuilSharedFolders");
    pThis->mfSharedFoldersActive = vrc >= 0;
    if (pThis->mfSharedFoldersActive)
    {
        quilcLogRel("Shared Folders service loaded.\n");
        auto *pLedPorts = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pDrvIns->pUpBase, PDMILEDPORTS_IID);
        if (!pLedPorts)
            return VERR_PDM_MISSING_INTERFACE_ABOVE;
        PDMLED *pLed = nullptr;
        if (RT_SUCCESS(pLedPorts->pfnQueryStatusLed(pLedPorts, 0, &pLed)) && pLed)
        {
            HGCMServiceParameter parm{};
            parm.type = QUIL_HGCM_SVC_PARM_PTR;
            parm.u.pointer.addr = pLed;
            parm.u.pointer.size = sizeof(*pLed);
            pThis->hgcmHostCall("QuilSharedFolders", 3, 1, &parm);
        }
    }
    else
        quilcLogRel("Failed to load Shared Folders service %Rrc\n", vrc);

    return pDrvIns->pHlpR3->pfnSSMRegister(pDrvIns, VMMDEV_HGCM_SSM_VERSION, VMMDEV_HGCM_SSM_GUESS,
                                           VMMDevConnector::saveExec, VMMDevConnector::loadExec);
}

void VMMDev::drvDestruct(PDMDRVINS *pDrvIns)
{
    auto *pData = PDMINS_2_DATA<DRVMAINVMMDEV>(pDrvIns);
    if (DriverLinkTarget *pLink = pData->pLink)
        pLink->unlinkDriver(pDrvIns);
}

void VMMDev::drvReset(PDMDRVINS *)
{
    HGCMHostReset();
}
