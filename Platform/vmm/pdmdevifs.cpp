// The interfaces the monitor's devices offer on their LUNs: status lights on every device,
// buttons on the ACPI device (answered by the fake guest), link state on network cards, medium
// notices on storage devices.
// What the guest would do to a unit (transfers, eject) comes from the test hooks and
// goes through the same paths: the lights, the driver below, the status driver.
#include "cfgm-internal.h"
#include "devices-internal.h"
#include "pdm-internal.h"
#include "vm-internal.h"

#include <vmm/vmm-testhooks.h>

#include <rt/err.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

template <typename If>
PdmDevice *deviceOf(If *pInterface)
{
    return reinterpret_cast<PdmDeviceIf<If> *>(pInterface)->pDev;
}

int queryStatusLed(PDMILEDPORTS *pInterface, unsigned iLUN, PDMLED **ppLed)
{
    PdmDevice *pDev = deviceOf(pInterface);
    if (iLUN >= pDev->leds.size())
        return VERR_PDM_LUN_NOT_FOUND;
    *ppLed = &pDev->leds[iLUN];
    return VINF_SUCCESS;
}

FakeGuest *guestOf(PdmDevice *pDev)
{
    return fakeGuestOf(pDev->pNode->pVM);
}

int acpiPowerButtonPress(PDMIACPIPORT *pInterface)
{
    PdmDevice *pDev = deviceOf(pInterface);
    pDev->cPowerButtonPresses++;
    FakeGuest *pGuest = guestOf(pDev);
    return pGuest ? fakeGuestPowerButton(pGuest) : VINF_SUCCESS;
}

int acpiSleepButtonPress(PDMIACPIPORT *pInterface)
{
    deviceOf(pInterface)->cSleepButtonPresses++;
    return VINF_SUCCESS;
}

int acpiGetPowerButtonHandled(PDMIACPIPORT *pInterface, bool *pfHandled)
{
    FakeGuest *pGuest = guestOf(deviceOf(pInterface));
    *pfHandled = pGuest && fakeGuestPowerButtonHandled(pGuest);
    return VINF_SUCCESS;
}

int acpiGetGuestEnteredACPIMode(PDMIACPIPORT *pInterface, bool *pfEntered)
{
    FakeGuest *pGuest = guestOf(deviceOf(pInterface));
    *pfEntered = pGuest && fakeGuestInAcpiMode(pGuest);
    return VINF_SUCCESS;
}

int acpiGetCpuStatus(PDMIACPIPORT *pInterface, unsigned uCpu, bool *pfLocked)
{
    // A plugged CPU is in use until the guest released it.
    PdmDevice *pDev = deviceOf(pInterface);
    PVM pVM = pDev->pNode->pVM;
    FakeGuest *pGuest = guestOf(pDev);
    *pfLocked = uCpu < VMR3GetCpuCount(pVM) && pVM->cpuPlugged[uCpu] && (!pGuest || fakeGuestCpuLocked(pGuest, uCpu));
    return VINF_SUCCESS;
}

int netGetMac(PDMINETWORKCONFIG *pInterface, uint8_t *pabMac)
{
    PdmDevice *pDev = deviceOf(pInterface);
    uint8_t abMac[6] = {};
    PCFGMNODE pCfg = CFGMR3GetChild(pDev->pNode, "Config");
    char szMac[32];
    // The configuration holds the address as bytes ("MAC"); 12 hex digits are accepted too.
    if (RT_SUCCESS(CFGMR3QueryString(pCfg, "MAC", szMac, sizeof(szMac))) && std::strlen(szMac) == 12)
        for (unsigned i = 0; i < 6; i++)
        {
            char sz[3] = {szMac[i * 2], szMac[i * 2 + 1], 0};
            abMac[i] = uint8_t(std::strtoul(sz, nullptr, 16));
        }
    std::memcpy(pabMac, abMac, sizeof(abMac));
    return VINF_SUCCESS;
}

PDMNETWORKLINKSTATE netGetLinkState(PDMINETWORKCONFIG *pInterface)
{
    return deviceOf(pInterface)->enmLinkState;
}

int netSetLinkState(PDMINETWORKCONFIG *pInterface, PDMNETWORKLINKSTATE enmState)
{
    if (enmState != PDMNETWORKLINKSTATE_UP && enmState != PDMNETWORKLINKSTATE_DOWN
        && enmState != PDMNETWORKLINKSTATE_DOWN_RESUME)
        return VERR_INVALID_PARAMETER;
    deviceOf(pInterface)->enmLinkState = enmState;
    return VINF_SUCCESS;
}

bool isNic(const std::string &name)
{
    return name == "e1000" || name == "pcnet" || name == "virtio-net";
}

bool isStorage(const std::string &name)
{
    for (const char *psz : {"piix3ide", "ahci", "lsilogicscsi", "buslogic", "i82078", "lsilogicsas", "usb-msd"})
        if (name == psz)
            return true;
    return false;
}

PdmLun *lunOf(PDMIMOUNTNOTIFY *pInterface)
{
    return reinterpret_cast<decltype(PdmLun::mountNotify) *>(pInterface)->pLun;
}

void lunMountNotify(PDMIMOUNTNOTIFY *pInterface)
{
    PdmLun *pLun = lunOf(pInterface);
    pLun->fMediumPresent = true;
    pLun->cMediumChanges++;
}

void lunUnmountNotify(PDMIMOUNTNOTIFY *pInterface)
{
    PdmLun *pLun = lunOf(pInterface);
    pLun->fMediumPresent = false;
    pLun->cMediumChanges++;
}

/** The interface the status driver on the device's status LUN offers, or null. */
template <typename If>
If *statusDriverIf(PdmDevice *pDev, const char *pszIID)
{
    auto it = pDev->luns.find(PDM_STATUS_LUN);
    if (it == pDev->luns.end() || !it->second->top)
        return nullptr;
    return PDMIBASE_QUERY_INTERFACE<If>(&it->second->top->pIns->IBase, pszIID);
}

/**
 * A unit's light for the length of one transfer: on while it runs, and asserted until the
 * console reads it. The console reads the words without a lock, so they change atomically.
 */
class UnitLight
{
public:
    UnitLight(PdmDevice *pDev, unsigned iLun, bool fWrite)
        : m_pLed(iLun < pDev->leds.size() ? &pDev->leds[iLun] : nullptr),
          m_fBit(fWrite ? PDMLED_WRITING : PDMLED_READING)
    {
        if (m_pLed)
        {
            std::atomic_ref<uint32_t>(m_pLed->Actual.u32).fetch_or(m_fBit);
            std::atomic_ref<uint32_t>(m_pLed->Asserted.u32).fetch_or(m_fBit);
        }
    }
    ~UnitLight()
    {
        if (m_pLed)
            std::atomic_ref<uint32_t>(m_pLed->Actual.u32).fetch_and(~m_fBit);
    }
    UnitLight(const UnitLight &) = delete;
    UnitLight &operator=(const UnitLight &) = delete;

private:
    PDMLED *m_pLed;
    uint32_t m_fBit;
};

/** A unit of a built device with its driver chain (under the PDM lock). */
int findUnit(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PdmDevice **ppDev, PdmLun **ppLun)
{
    PdmDevice *pDev = pdmR3FindDevice(pVM, pszDevice, iInstance);
    if (!pDev)
        return VERR_PDM_DEVICE_NOT_FOUND;
    auto it = pDev->luns.find(iLun);
    if (it == pDev->luns.end())
        return VERR_PDM_LUN_NOT_FOUND;
    *ppDev = pDev;
    *ppLun = it->second.get();
    return (*ppLun)->top ? VINF_SUCCESS : VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN;
}

} // namespace

void pdmDevIfsInit(PdmDevice *pDev)
{
    // One light per unit; the status driver sits on LUN 999 and asks for the others.
    pDev->leds.assign(pDev->cFixedLuns ? pDev->cFixedLuns : 1, PDMLED{PDMLED_MAGIC, 0, {0}, {0}});
    pDev->ledPorts = {{queryStatusLed}, pDev};
    pDev->acpiPort = {{acpiPowerButtonPress, acpiSleepButtonPress, acpiGetPowerButtonHandled,
                       acpiGetGuestEnteredACPIMode, acpiGetCpuStatus}, pDev};
    pDev->netConfig = {{netGetMac, netGetLinkState, netSetLinkState}, pDev};
}

void pdmDevIfsInitLun(PdmLun *pLun)
{
    pLun->mountNotify = {{lunMountNotify, lunUnmountNotify}, pLun};
}

void pdmDevIfsUnitChanged(PdmDevice *pDev, unsigned iLun)
{
    if (iLun == PDM_STATUS_LUN)
        return;
    if (auto *pLeds = statusDriverIf<PDMILEDCONNECTORS>(pDev, PDMILEDCONNECTORS_IID))
        pLeds->pfnUnitChanged(pLeds, iLun);
}

void *pdmDevIfsQuery(PdmDevice *pDev, unsigned iLun, const char *pszIID)
{
    if (isStorage(pDev->name) && !std::strcmp(pszIID, PDMIMOUNTNOTIFY_IID))
    {
        auto it = pDev->luns.find(iLun);
        return it == pDev->luns.end() || iLun == PDM_STATUS_LUN ? nullptr : &it->second->mountNotify.iface;
    }
    if (!std::strcmp(pszIID, PDMILEDPORTS_IID))
        return &pDev->ledPorts;
    if (pDev->name == "acpi" && !std::strcmp(pszIID, PDMIACPIPORT_IID))
        return &pDev->acpiPort;
    if (isNic(pDev->name) && !std::strcmp(pszIID, PDMINETWORKCONFIG_IID))
        return &pDev->netConfig;
    return nullptr;
}

int pdmR3GuestUnitIo(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite, uint64_t off,
                     void *pvBuf, size_t cb)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmDevice *pDev = nullptr;
    PdmLun *pLun = nullptr;
    int rc = findUnit(pVM, pszDevice, iInstance, iLun, &pDev, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    auto *pMedia = PDMIBASE_QUERY_INTERFACE<PDMIMEDIA>(&pLun->top->pIns->IBase, PDMIMEDIA_IID);
    if (!pMedia)
        return VERR_PDM_MEDIA_NOT_MOUNTED;
    UnitLight light(pDev, iLun, fWrite);
    return fWrite ? pMedia->pfnWrite(pMedia, off, pvBuf, cb) : pMedia->pfnRead(pMedia, off, pvBuf, cb);
}

int VMMTestGuestIo(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite, uint64_t off,
                   void *pvBuf, size_t cb)
{
    return pdmR3GuestUnitIo(pVM, pszDevice, iInstance, iLun, fWrite, off, pvBuf, cb);
}

int VMMTestGuestActivity(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool fWrite)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmDevice *pDev = pdmR3FindDevice(pVM, pszDevice, iInstance);
    if (!pDev)
        return VERR_PDM_DEVICE_NOT_FOUND;
    if (iLun >= pDev->leds.size())
        return VERR_PDM_LUN_NOT_FOUND;
    UnitLight light(pDev, iLun, fWrite);
    return VINF_SUCCESS;
}

int VMMTestGuestEject(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    PDMIMEDIANOTIFY *pNotify = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
        PdmDevice *pDev = nullptr;
        PdmLun *pLun = nullptr;
        int rc = findUnit(pVM, pszDevice, iInstance, iLun, &pDev, &pLun);
        if (RT_FAILURE(rc))
            return rc;
        auto *pMount = PDMIBASE_QUERY_INTERFACE<PDMIMOUNT>(&pLun->top->pIns->IBase, PDMIMOUNT_IID);
        if (!pMount)
            return VERR_NOT_SUPPORTED;   // a fixed disk
        rc = pMount->pfnUnmount(pMount, false /*fForce*/, true /*fEject*/);
        if (RT_FAILURE(rc))
            return rc;
        pNotify = statusDriverIf<PDMIMEDIANOTIFY>(pDev, PDMIMEDIANOTIFY_IID);
    }
    // Outside the lock: the status driver calls into its owner, which may call back in here.
    if (pNotify)
        pNotify->pfnEjected(pNotify, iLun);
    return VINF_SUCCESS;
}

int VMMTestMediumState(PVM pVM, const char *pszDevice, unsigned iInstance, unsigned iLun, bool *pfPresent,
                       uint32_t *pcChanges)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmDevice *pDev = nullptr;
    PdmLun *pLun = nullptr;
    int rc = findUnit(pVM, pszDevice, iInstance, iLun, &pDev, &pLun);
    if (RT_FAILURE(rc) && rc != VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN)
        return rc;
    *pfPresent = pLun->fMediumPresent;
    *pcChanges = pLun->cMediumChanges;
    return VINF_SUCCESS;
}
