// Device activity: the "MainStatus" driver below each device with status lights collects
// pointers to the device's lights into the console's tables, and GetDeviceActivity sums up the
// lights of one device class. For storage the driver also hears that the guest ejected a
// medium, which the session machine then records.
//
// The tables are read without the console lock. A light belongs to the device: when the driver
// goes, it clears its table entries and then waits until no GetDeviceActivity is still inside
// its reading of them (a reader that loaded a pointer just before the clearing would otherwise
// read the device's freed memory).
#include <client/console.h>

#include <client/console-events.h>

#include "console-log.h"

#include <main/auto-caller.h>
#include <main/event-source.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmifs.h>

#include <rt/err.h>
#include <rt/string.h>
#include <rt/thread.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

/** The driver's instance data (72 bytes, as registered). */
struct DrvMainStatus
{
    PDMILEDCONNECTORS ILedConnectors;
    PDMILEDPORTS *pLedPorts;
    PDMLED **papLeds;
    uint32_t iFirstLUN;
    uint32_t iLastLUN;
    PPDMDRVINS pDrvIns;
    PDMIMEDIANOTIFY IMediaNotify;
    std::map<com::Utf8Str, ComPtr<IMediumAttachment>> *pmapMediumAttachments;
    char *pszDeviceInstance; ///< "%s/%u" of the device's name and instance; from the monitor
    Console *pConsole;
};
static_assert(sizeof(DrvMainStatus) == 72);

/** GetDeviceActivity calls inside their reading of the light tables. */
std::atomic<uint32_t> g_cStatusLedReaders{0};

/** One reading of the light tables; a destructing driver waits for it to end. */
class StatusLedReading
{
public:
    StatusLedReading() noexcept { g_cStatusLedReaders.fetch_add(1); }
    ~StatusLedReading() { g_cStatusLedReaders.fetch_sub(1); }
    StatusLedReading(const StatusLedReading &) = delete;
    StatusLedReading &operator=(const StatusLedReading &) = delete;
};

/** What a table entry's light says: its actual bits with those asserted since the last read, which are cleared. */
uint32_t statusLedTake(PDMLED *&rpSlot) noexcept
{
    PDMLED *pLed = std::atomic_ref<PDMLED *>(rpSlot).load();
    if (!pLed)
        return 0;
    return std::atomic_ref<uint32_t>(pLed->Actual.u32).load(std::memory_order_relaxed)
         | std::atomic_ref<uint32_t>(pLed->Asserted.u32).exchange(0, std::memory_order_relaxed);
}

DrvMainStatus *statusOfLedConnectors(PDMILEDCONNECTORS *pInterface)
{
    return reinterpret_cast<DrvMainStatus *>(reinterpret_cast<char *>(pInterface)
                                             - offsetof(DrvMainStatus, ILedConnectors));
}

DrvMainStatus *statusOfMediaNotify(PDMIMEDIANOTIFY *pInterface)
{
    return reinterpret_cast<DrvMainStatus *>(reinterpret_cast<char *>(pInterface)
                                             - offsetof(DrvMainStatus, IMediaNotify));
}

/** The two lines of a failed version check in the release log; false on a mismatch. */
bool statusVersionCheck(PPDMDRVINS pDrvIns, const char *pszFunction)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION))
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, pszFunction,
                    "PDM_VERSION_ARE_COMPATIBLE((pDrvIns)->u32Version, PDM_DRVINS_VERSION)");
        quilcLogRel("DrvIns=%#x  mine=%#x\n", pDrvIns->u32Version, PDM_DRVINS_VERSION);
        return false;
    }
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, pszFunction,
                    "PDM_VERSION_ARE_COMPATIBLE((pDrvIns)->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION)");
        quilcLogRel("DrvHlp=%#x  mine=%#x\n", pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION);
        return false;
    }
    return true;
}

} // namespace

HRESULT Console::GetDeviceActivity(DeviceType aType, DeviceActivity *aActivity)
{
    if (!aActivity)
        return setError(E_INVALIDARG, "Argument %s is NULL", "aDeviceActivity");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // No console lock: the drivers store the table entries atomically.
    uint32_t fSum = 0;
    {
        StatusLedReading reading;
        switch (aType)
        {
            case DeviceType_Floppy:
            case DeviceType_DVD:
            case DeviceType_HardDisk:
                for (size_t i = 0; i < std::size(mStorageLeds); i++)
                    if (std::atomic_ref<DeviceType>(mStorageDeviceTypes[i]).load(std::memory_order_relaxed) == aType)
                        fSum |= statusLedTake(mStorageLeds[i]);
                break;
            case DeviceType_Network:
                for (PDMLED *&rpLed : mNetworkLeds)
                    fSum |= statusLedTake(rpLed);
                break;
            case DeviceType_USB:
                for (PDMLED *&rpLed : mUSBLeds)
                    fSum |= statusLedTake(rpLed);
                break;
            case DeviceType_SharedFolder:
                fSum = statusLedTake(mSharedFolderLed);
                break;
            default:
                return setError(E_INVALIDARG, "Invalid device type: %d", static_cast<int>(aType));
        }
    }
    *aActivity = fSum & PDMLED_WRITING   ? DeviceActivity_Writing
               : fSum & PDMLED_READING ? DeviceActivity_Reading
                                       : DeviceActivity_Idle;
    return S_OK;
}

void *Console::drvStatus_QueryInterface(PDMIBASE *pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    auto *pThis = PDMINS_2_DATA<DrvMainStatus>(pDrvIns);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return &pDrvIns->IBase;
    if (!std::strcmp(pszIID, PDMILEDCONNECTORS_IID))
        return &pThis->ILedConnectors;
    if (!std::strcmp(pszIID, PDMIMEDIANOTIFY_IID))
        return &pThis->IMediaNotify;
    return nullptr;
}

void Console::drvStatus_UnitChanged(PDMILEDCONNECTORS *pInterface, unsigned iLUN)
{
    DrvMainStatus *pThis = statusOfLedConnectors(pInterface);
    if (iLUN < pThis->iFirstLUN || iLUN > pThis->iLastLUN)
        return;
    PDMLED *pLed = nullptr;
    if (RT_FAILURE(pThis->pLedPorts->pfnQueryStatusLed(pThis->pLedPorts, iLUN, &pLed)))
        pLed = nullptr;
    std::atomic_ref<PDMLED *>(pThis->papLeds[iLUN - pThis->iFirstLUN]).store(pLed);
}

int Console::drvStatus_MediumEjected(PDMIMEDIANOTIFY *pInterface, unsigned iLUN)
{
    DrvMainStatus *pThis = statusOfMediaNotify(pInterface);
    if (!pThis->pmapMediumAttachments)
        return VINF_SUCCESS;
    Console *pConsole = pThis->pConsole;
    util::AutoWriteLock alock(pConsole);
    com::Utf8StrFmt const strKey("%s/LUN#%u", pThis->pszDeviceInstance, iLUN);
    auto const it = pThis->pmapMediumAttachments->find(strKey);
    if (it == pThis->pmapMediumAttachments->end())
        return VINF_SUCCESS;
    ComPtr<IMediumAttachment> const pAttachment = it->second;
    ComPtr<IMedium> pMedium;
    BOOL fHostDrive = FALSE;
    if (FAILED(pAttachment->get_Medium(pMedium.asOutParam())) || !pMedium
        || FAILED(pMedium->get_HostDrive(&fHostDrive)) || fHostDrive)
        return VINF_SUCCESS;

    // The server is called without the console lock.
    ComPtr<IMediumAttachment> pNewAttachment;
    alock.release();
    HRESULT const hrc = pConsole->mMachineControl->EjectMedium(pAttachment, pNewAttachment.asOutParam());
    if (SUCCEEDED(hrc))
        emitMediumChanged(static_cast<IEventSource *>(pConsole->mEventSource), pNewAttachment);
    alock.acquire();
    if (SUCCEEDED(hrc) && pNewAttachment != pAttachment)
    {
        pThis->pmapMediumAttachments->erase(strKey);
        pThis->pmapMediumAttachments->emplace(strKey, pNewAttachment);
    }
    return VINF_SUCCESS;
}

int Console::drvStatus_Construct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (!statusVersionCheck(pDrvIns, __func__))
        return !PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION)
                 ? VERR_PDM_DRVINS_VERSION_MISMATCH
                 : VERR_PDM_DRVHLPR3_VERSION_MISMATCH;
    if (!CFGMR3AreValuesValid(pCfg, "papLeds\0pmapMediumAttachments\0DeviceInstance\0pConsole\0First\0Last\0"))
        return VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES;
    PPDMIBASE pBaseBelow = nullptr;
    if (pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBaseBelow) != VERR_PDM_NO_ATTACHED_DRIVER)
        return VERR_PDM_DRVINS_NO_ATTACH;

    auto *pThis = PDMINS_2_DATA<DrvMainStatus>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = drvStatus_QueryInterface;
    pThis->ILedConnectors.pfnUnitChanged = drvStatus_UnitChanged;
    pThis->IMediaNotify.pfnEjected = drvStatus_MediumEjected;
    pThis->pDrvIns = pDrvIns;
    pThis->pszDeviceInstance = nullptr;

    void *pv = nullptr;
    int vrc = CFGMR3QueryPtr(pCfg, "papLeds", &pv);
    if (RT_FAILURE(vrc))
        return vrc;
    pThis->papLeds = static_cast<PDMLED **>(pv);
    vrc = CFGMR3QueryPtrDef(pCfg, "pmapMediumAttachments", &pv, nullptr);
    if (RT_FAILURE(vrc))
        return vrc;
    pThis->pmapMediumAttachments = static_cast<std::map<com::Utf8Str, ComPtr<IMediumAttachment>> *>(pv);
    if (pThis->pmapMediumAttachments)
    {
        vrc = CFGMR3QueryStringAlloc(pCfg, "DeviceInstance", &pThis->pszDeviceInstance);
        if (RT_FAILURE(vrc))
            return vrc;
        vrc = CFGMR3QueryPtr(pCfg, "pConsole", &pv);
        if (RT_FAILURE(vrc))
            return vrc;
        pThis->pConsole = static_cast<Console *>(pv);
    }
    for (auto const &[pszName, puLun] : {std::pair{"First", &pThis->iFirstLUN}, std::pair{"Last", &pThis->iLastLUN}})
    {
        vrc = CFGMR3QueryU32(pCfg, pszName, puLun);
        if (vrc == VERR_CFGM_VALUE_NOT_FOUND)
            *puLun = 0;
        else if (RT_FAILURE(vrc))
            return vrc;
    }
    if (pThis->iLastLUN < pThis->iFirstLUN)
        return VERR_GENERAL_FAILURE;

    pThis->pLedPorts = PDMIBASE_QUERY_INTERFACE<PDMILEDPORTS>(pDrvIns->pUpBase, PDMILEDPORTS_IID);
    if (!pThis->pLedPorts)
        return VERR_PDM_MISSING_INTERFACE_ABOVE;
    for (uint32_t iLun = pThis->iFirstLUN; iLun <= pThis->iLastLUN; iLun++)
        drvStatus_UnitChanged(&pThis->ILedConnectors, iLun);
    return VINF_SUCCESS;
}

void Console::drvStatus_Destruct(PDMDRVINS *pDrvIns)
{
    if (!statusVersionCheck(pDrvIns, __func__))
        return;
    auto *pThis = PDMINS_2_DATA<DrvMainStatus>(pDrvIns);
    if (pThis->papLeds && pThis->pLedPorts)
    {
        for (uint32_t i = 0; i <= pThis->iLastLUN - pThis->iFirstLUN; i++)
            std::atomic_ref<PDMLED *>(pThis->papLeds[i]).store(nullptr);
        while (g_cStatusLedReaders.load() != 0)
            RTThreadYield();
    }
    RTStrFree(pThis->pszDeviceInstance);
    pThis->pszDeviceInstance = nullptr;
}

const PDMDRVREG Console::DrvStatusReg = [] {
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    RTStrCopy(reg.szName, sizeof(reg.szName), "MainStatus");
    reg.pszDescription = "Main status driver (Main as in the API).";
    reg.fFlags = 2;
    reg.fClass = 0x200;
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = sizeof(DrvMainStatus);
    reg.pfnConstruct = drvStatus_Construct;
    reg.pfnDestruct = drvStatus_Destruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}();
