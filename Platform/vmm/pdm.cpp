// Devices, their LUNs and the driver chains on them, built from the configuration tree:
// "Devices/<name>/<instance>" with "LUN#<n>" nodes naming a "Driver", its "Config" and an
// "AttachedDriver" for the driver below. The monitor's own devices do no emulation; they
// have LUNs and a base interface so that drivers and the console can meet on them.
#include "devices-internal.h"
#include "pdm-internal.h"
#include "ssm-vm-internal.h"
#include "testhooks-internal.h"
#include "vm-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/ldr.h>
#include <rt/string.h>
#include <rt/strtonum.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>

namespace {

void *lunQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    // The LUN's base is its record's first member; the device answers the rest.
    PdmLun *pLun = reinterpret_cast<PdmLun *>(pInterface);
    PPDMDEVINS pDevIns = pLun->pDev->pIns;
    return pDevIns->pReg->pfnQueryLunInterface ? pDevIns->pReg->pfnQueryLunInterface(pDevIns, pLun->iLun, pszIID)
                                               : nullptr;
}

PdmDriver *driverOf(PPDMDRVINS pDrvIns)
{
    return static_cast<PdmDriver *>(pDrvIns->pvInternal);
}

PVM vmOf(PdmDriver *pDrv)
{
    return pDrv->pLun->pDev->pNode->pVM;
}

int constructDriver(PdmLun *pLun, PdmDriver *pAbove, PCFGMNODE pNode, uint32_t fFlags, PdmDriver **ppDrv);

int hlpAttach(PPDMDRVINS pDrvIns, uint32_t fFlags, PPDMIBASE *ppBase)
{
    PdmDriver *pDrv = driverOf(pDrvIns);
    if (ppBase)
        *ppBase = nullptr;
    if (pDrv->below)
        return VERR_PDM_DRIVER_ALREADY_ATTACHED;
    PCFGMNODE pNode = CFGMR3GetChild(pDrv->pNode, "AttachedDriver");
    if (!pNode)
        return VERR_PDM_NO_ATTACHED_DRIVER;
    PdmDriver *pBelow = nullptr;
    int rc = constructDriver(pDrv->pLun, pDrv, pNode, fFlags, &pBelow);
    if (RT_SUCCESS(rc) && ppBase)
        *ppBase = &pBelow->pIns->IBase;
    return rc;
}

int hlpDetach(PPDMDRVINS pDrvIns, uint32_t)
{
    PdmDriver *pDrv = driverOf(pDrvIns);
    if (!pDrv->below)
        return VERR_PDM_NO_DRIVER_ATTACHED;
    pDrv->below.reset();
    pDrvIns->pDownBase = nullptr;
    return VINF_SUCCESS;
}

int hlpSSMRegister(PPDMDRVINS pDrvIns, uint32_t uVersion, size_t, PFNSSMDRVSAVEEXEC pfnSaveExec,
                   PFNSSMDRVLOADEXEC pfnLoadExec)
{
    if (!pDrvIns)
        return VERR_INVALID_PARAMETER;
    return ssmR3RegisterDriver(vmOf(driverOf(pDrvIns)), pDrvIns, uVersion, pfnSaveExec, pfnLoadExec);
}

int hlpVMSetErrorV(PPDMDRVINS pDrvIns, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                   const char *pszFormat, va_list va)
{
    return VMSetErrorV(vmOf(driverOf(pDrvIns)), rc, pszFile, iLine, pszFunction, pszFormat, va);
}

int hlpVMSetRuntimeErrorV(PPDMDRVINS pDrvIns, uint32_t fFlags, const char *pszErrorId, const char *pszFormat,
                          va_list va)
{
    char *psz = nullptr;
    int rc = RTStrAPrintfV(&psz, pszFormat, va);
    if (RT_FAILURE(rc))
        return rc;
    rc = VMSetRuntimeError(vmOf(driverOf(pDrvIns)), fFlags, pszErrorId, "%s", psz);
    RTStrFree(psz);
    return rc;
}

PVM hlpGetVM(PPDMDRVINS pDrvIns)
{
    return vmOf(driverOf(pDrvIns));
}

int hlpThreadCreate(PPDMDRVINS pDrvIns, PPDMTHREAD *ppThread, void *pvUser, PFNPDMTHREAD pfnThread,
                    PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName)
{
    PdmDriver *pDrv = driverOf(pDrvIns);
    return pdmR3ThreadCreate(vmOf(pDrv)->pUVM, pDrv->threads, ppThread, pvUser, pfnThread, pfnWakeUp, pszName);
}

PDMDRVHLPR3 makeHelpers(uint32_t uVersion)
{
    return {uVersion, hlpAttach, hlpDetach, hlpSSMRegister, hlpVMSetErrorV, hlpVMSetRuntimeErrorV, hlpGetVM,
            hlpThreadCreate, uVersion};
}

const PDMDRVHLPR3 g_drvHlp = makeHelpers(PDM_DRVHLPR3_VERSION);

/** The helper table to hand out: the real one, or one with a version a test chose. */
PCPDMDRVHLPR3 helpersFor(uint32_t uVersion)
{
    if (uVersion == PDM_DRVHLPR3_VERSION)
        return &g_drvHlp;
    static std::mutex s_lock;
    static std::map<uint32_t, PDMDRVHLPR3> s_other;
    std::lock_guard<std::mutex> guard(s_lock);
    return &s_other.try_emplace(uVersion, makeHelpers(uVersion)).first->second;
}

PdmRegisteredDriver *findDriver(PVM pVM, const char *pszName)
{
    auto it = pVM->pPdm->drivers.find(pszName);
    return it == pVM->pPdm->drivers.end() ? nullptr : &it->second;
}

int constructDriver(PdmLun *pLun, PdmDriver *pAbove, PCFGMNODE pNode, uint32_t fFlags, PdmDriver **ppDrv)
{
    PVM pVM = pLun->pDev->pNode->pVM;
    char szDriver[64];
    int rc = CFGMR3QueryString(pNode, "Driver", szDriver, sizeof(szDriver));
    if (rc == VERR_CFGM_VALUE_NOT_FOUND)
        return VERR_PDM_NO_ATTACHED_DRIVER;
    if (RT_FAILURE(rc))
        return rc;
    PdmRegisteredDriver *pReg = findDriver(pVM, szDriver);
    if (!pReg)
        return VERR_PDM_DRIVER_NOT_FOUND;
    if (pReg->cInstances >= pReg->pReg->cMaxInstances)
        return VERR_PDM_TOO_MANY_DRIVER_INSTANCES;
    PCFGMNODE pCfg = CFGMR3GetChild(pNode, "Config");
    if (!pCfg)
    {
        rc = CFGMR3InsertNode(pNode, "Config", &pCfg);
        if (RT_FAILURE(rc))
            return rc;
    }

    auto drv = std::make_unique<PdmDriver>();
    size_t cb = offsetof(PDMDRVINS, achInstanceData) + pReg->pReg->cbInstance;
    void *pv = ::operator new(cb < sizeof(PDMDRVINS) ? sizeof(PDMDRVINS) : cb, std::align_val_t(64));
    std::memset(pv, 0, cb < sizeof(PDMDRVINS) ? sizeof(PDMDRVINS) : cb);
    PPDMDRVINS pIns = static_cast<PPDMDRVINS>(pv);
    pIns->u32Version = vmmTestDrvInsVersion();
    pIns->iInstance = pReg->cInstances++;
    pIns->pReg = pReg->pReg;
    pIns->pCfg = pCfg;
    pIns->pvInstanceDataR3 = pIns->achInstanceData;
    pIns->pHlpR3 = helpersFor(vmmTestDrvHlpVersion());
    pIns->pvInternal = drv.get();
    pIns->pUpBase = pAbove ? &pAbove->pIns->IBase : &pLun->IBase;
    drv->pIns = pIns;
    drv->pNode = pNode;
    drv->pLun = pLun;
    drv->pAbove = pAbove;

    // Link first: the constructor may attach the driver below through the helpers.
    PdmDriver *pDrv = drv.get();
    std::unique_ptr<PdmDriver> &slot = pAbove ? pAbove->below : pLun->top;
    slot = std::move(drv);
    rc = pIns->pReg->pfnConstruct(pIns, pCfg, fFlags);
    pDrv->fConstructed = true;   // a failed constructor still gets its destructor
    if (RT_FAILURE(rc))
    {
        slot.reset();
        return rc;
    }
    if (pAbove)
        pAbove->pIns->pDownBase = &pIns->IBase;
    if (ppDrv)
        *ppDrv = pDrv;
    return VINF_SUCCESS;
}

/** "LUN#<n>" children of a device instance node. */
int lunNumber(const char *pszName, unsigned *piLun)
{
    if (std::strncmp(pszName, "LUN#", 4) != 0)
        return VERR_NOT_FOUND;
    return RTStrToUInt32Full(pszName + 4, 10, piLun) == VINF_SUCCESS ? VINF_SUCCESS : VERR_NOT_FOUND;
}

PdmLun *addLun(PdmDevice *pDev, unsigned iLun)
{
    auto &lun = pDev->luns[iLun];
    if (!lun)
    {
        lun = std::make_unique<PdmLun>();
        lun->IBase.pfnQueryInterface = lunQueryInterface;
        lun->pDev = pDev;
        lun->iLun = iLun;
        pdmDevIfsInitLun(lun.get());
    }
    return lun.get();
}

int devHlpVMSetErrorV(PPDMDEVINS pDevIns, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                      const char *pszFormat, va_list va)
{
    return VMSetErrorV(deviceOf(pDevIns)->pNode->pVM, rc, pszFile, iLine, pszFunction, pszFormat, va);
}

int devHlpVMSetRuntimeErrorV(PPDMDEVINS pDevIns, uint32_t fFlags, const char *pszErrorId, const char *pszFormat,
                             va_list va)
{
    char *psz = nullptr;
    int rc = RTStrAPrintfV(&psz, pszFormat, va);
    if (RT_FAILURE(rc))
        return rc;
    rc = VMSetRuntimeError(deviceOf(pDevIns)->pNode->pVM, fFlags, pszErrorId, "%s", psz);
    RTStrFree(psz);
    return rc;
}

PVM devHlpGetVM(PPDMDEVINS pDevIns)
{
    return deviceOf(pDevIns)->pNode->pVM;
}

PPDMIBASE devHlpQueryLunBelow(PPDMDEVINS pDevIns, unsigned iLun)
{
    PdmDevice *pDev = deviceOf(pDevIns);
    std::lock_guard<std::recursive_mutex> guard(pDev->pNode->pVM->pPdm->lock);
    auto it = pDev->luns.find(iLun);
    return it != pDev->luns.end() && it->second->top ? &it->second->top->pIns->IBase : nullptr;
}

int devHlpThreadCreate(PPDMDEVINS pDevIns, PPDMTHREAD *ppThread, void *pvUser, PFNPDMTHREAD pfnThread,
                       PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName)
{
    PdmDevice *pDev = deviceOf(pDevIns);
    return pdmR3ThreadCreate(pDev->pNode->pVM->pUVM, pDev->threads, ppThread, pvUser, pfnThread, pfnWakeUp, pszName);
}

const PDMDEVHLPR3 g_devHlp = {PDM_DEVHLPR3_VERSION, devHlpVMSetErrorV, devHlpVMSetRuntimeErrorV, devHlpGetVM,
                              devHlpQueryLunBelow, devHlpThreadCreate, PDM_DEVHLPR3_VERSION};

int constructDevice(PVM pVM, PCFGMNODE pInstNode, const char *pszName, unsigned iInstance)
{
    auto itReg = pVM->pPdm->deviceRegs.find(pszName);
    if (itReg == pVM->pPdm->deviceRegs.end())
        return VMSetError(pVM, VERR_PDM_DEVICE_NOT_FOUND, __FILE__, __LINE__, __func__,
                          "The device '%s' is not known to this monitor", pszName);
    PdmRegisteredDevice &reg = itReg->second;
    if (reg.cInstances >= reg.pReg->cMaxInstances)
        return VMSetError(pVM, VERR_PDM_TOO_MANY_DEVICE_INSTANCES, __FILE__, __LINE__, __func__,
                          "Too many instances of the device '%s'", pszName);
    // Null when the device has no "Config" (queries on it give VERR_CFGM_NO_PARENT).
    PCFGMNODE pCfg = CFGMR3GetChild(pInstNode, "Config");

    auto dev = std::make_unique<PdmDevice>();
    dev->name = pszName;
    dev->iInstance = iInstance;
    dev->pNode = pInstNode;
    dev->cFixedLuns = reg.pReg->cLuns;
    const size_t cb = std::max(sizeof(PDMDEVINS), offsetof(PDMDEVINS, achInstanceData) + reg.pReg->cbInstance);
    PPDMDEVINS pIns = static_cast<PPDMDEVINS>(::operator new(cb, std::align_val_t(64)));
    std::memset(pIns, 0, cb);
    pIns->u32Version = PDM_DEVINS_VERSION;
    pIns->iInstance = iInstance;
    pIns->pReg = reg.pReg;
    pIns->pCfg = pCfg;
    pIns->pvInstanceDataR3 = pIns->achInstanceData;
    pIns->pHlpR3 = &g_devHlp;
    pIns->pvInternal = dev.get();
    dev->pIns = pIns;
    reg.cInstances++;
    PdmDevice *pDev = dev.get();
    pVM->pPdm->devices.push_back(std::move(dev));

    int rc = pIns->pReg->pfnConstruct(pIns, int(iInstance), pCfg);
    pDev->fConstructed = true;   // a failed constructor still gets its destructor
    if (RT_FAILURE(rc))
        return rc;
    for (unsigned i = 0; i < pDev->cFixedLuns; i++)
        addLun(pDev, i);
    for (PCFGMNODE pChild = CFGMR3GetFirstChild(pInstNode); pChild; pChild = CFGMR3GetNextChild(pChild))
    {
        unsigned iLun;
        if (RT_FAILURE(lunNumber(CFGMR3GetName(pChild), &iLun)))
            continue;
        PdmLun *pLun = addLun(pDev, iLun);
        rc = constructDriver(pLun, nullptr, pChild, 0, nullptr);
        if (RT_FAILURE(rc) && rc != VERR_PDM_NO_ATTACHED_DRIVER)
            return rc;
    }
    return VINF_SUCCESS;
}

/** Builds the USB input devices the tree lists under "USB"; they plug into a root hub. */
int constructUsbDevices(PVM pVM)
{
    // Of the "USB" subtree only the input devices are built; the proxy's global settings and
    // anything else are left to the parts that read them.
    PCFGMNODE pUsb = CFGMR3GetChild(CFGMR3GetRoot(pVM), "USB");
    for (PCFGMNODE pDev = CFGMR3GetFirstChild(pUsb); pDev; pDev = CFGMR3GetNextChild(pDev))
    {
        const char *pszName = CFGMR3GetName(pDev);
        if (std::strcmp(pszName, "HidKeyboard") && std::strcmp(pszName, "HidMouse"))
            continue;
        for (PCFGMNODE pInst = CFGMR3GetFirstChild(pDev); pInst; pInst = CFGMR3GetNextChild(pInst))
        {
            uint32_t iInstance;
            if (RTStrToUInt32Full(CFGMR3GetName(pInst), 10, &iInstance) != VINF_SUCCESS)
                return VMSetError(pVM, VERR_CFGM_INVALID_NODE_PATH, __FILE__, __LINE__, __func__,
                                  "Bad USB device instance number '%s' of '%s'", CFGMR3GetName(pInst), pszName);
            if (!pdmR3HasUsbHub(pVM->pPdm))
                return VMSetError(pVM, VERR_PDM_NO_USB_HUBS, __FILE__, __LINE__, __func__,
                                  "The USB device '%s' has no USB controller to plug into", pszName);
            if (int rc = constructDevice(pVM, pInst, pszName, iInstance); RT_FAILURE(rc))
                return rc;
        }
    }
    return VINF_SUCCESS;
}

int loadModules(PVM pVM, const char *pszList, PdmModuleKind enmKind)
{
    PCFGMNODE pList = CFGMR3GetChild(CFGMR3GetRoot(pVM), pszList);
    for (PCFGMNODE pMod = CFGMR3GetFirstChild(pList); pMod; pMod = CFGMR3GetNextChild(pMod))
    {
        char szPath[256];
        int rc = CFGMR3QueryString(pMod, "Path", szPath, sizeof(szPath));
        if (RT_FAILURE(rc))
            return rc;
        rc = pdmR3LoadModule(pVM, szPath, enmKind);
        if (RT_FAILURE(rc))
            return VMSetError(pVM, rc, __FILE__, __LINE__, __func__, "Failed to load the module '%s'", szPath);
    }
    return VINF_SUCCESS;
}

/** Finds a device instance and, with iLun != UINT32_MAX, the LUN. */
int findLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PdmDevice **ppDev, PdmLun **ppLun)
{
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pszDevice)
        return VERR_INVALID_POINTER;
    bool fNameFound = false;
    for (auto &dev : pVM->pPdm->devices)
    {
        if (dev->name != pszDevice)
            continue;
        fNameFound = true;
        if (dev->iInstance != iInstance)
            continue;
        if (ppDev)
            *ppDev = dev.get();
        auto it = dev->luns.find(iLun);
        if (it == dev->luns.end())
            return VERR_PDM_LUN_NOT_FOUND;
        *ppLun = it->second.get();
        return VINF_SUCCESS;
    }
    return fNameFound ? VERR_PDM_DEVICE_INSTANCE_NOT_FOUND : VERR_PDM_DEVICE_NOT_FOUND;
}

void resetChain(PdmDriver *pDrv)
{
    for (; pDrv; pDrv = pDrv->below.get())
        if (pDrv->pIns->pReg->pfnReset)
            pDrv->pIns->pReg->pfnReset(pDrv->pIns);
}

} // namespace

PdmDevice::~PdmDevice()
{
    // The drivers go first: their destructors may still talk to the device.
    while (!luns.empty())
        luns.erase(std::prev(luns.end()));
    threads.clear();
    if (fConstructed && pIns->pReg->pfnDestruct)
        pIns->pReg->pfnDestruct(pIns);
    ::operator delete(pIns, std::align_val_t(64));
}

PdmDriver::~PdmDriver()
{
    below.reset();   // bottom up
    threads.clear();
    if (fConstructed && pIns->pReg->pfnDestruct)
        pIns->pReg->pfnDestruct(pIns);
    ssmR3DeregisterDriver(vmOf(this), pIns);   // its unit must not outlive it
    if (pAbove)
        pAbove->pIns->pDownBase = nullptr;
    ::operator delete(pIns, std::align_val_t(64));
}

PdmDevice *pdmR3FindDevice(PVM pVM, const char *pszName, unsigned iInstance)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    for (auto &dev : pVM->pPdm->devices)
        if (dev->name == pszName && dev->iInstance == iInstance)
            return dev.get();
    return nullptr;
}

int pdmR3Init(PVM pVM)
{
    pVM->pPdm = new PDM;
    int rc = pdmR3RegisterNullDrivers(pVM);
    if (RT_SUCCESS(rc))
        rc = pdmR3RegisterBuiltinDevices(pVM);
    if (RT_SUCCESS(rc))
        rc = loadModules(pVM, "PDM/Drivers", PdmModuleKind::Drivers);
    if (RT_SUCCESS(rc))
        rc = loadModules(pVM, "PDM/Devices", PdmModuleKind::Devices);
    if (RT_FAILURE(rc))
        return rc;
    PCFGMNODE pDevices = CFGMR3GetChild(CFGMR3GetRoot(pVM), "Devices");
    for (PCFGMNODE pDev = CFGMR3GetFirstChild(pDevices); pDev; pDev = CFGMR3GetNextChild(pDev))
        for (PCFGMNODE pInst = CFGMR3GetFirstChild(pDev); pInst; pInst = CFGMR3GetNextChild(pInst))
        {
            uint32_t iInstance;
            if (RTStrToUInt32Full(CFGMR3GetName(pInst), 10, &iInstance) != VINF_SUCCESS)
                return VMSetError(pVM, VERR_CFGM_INVALID_NODE_PATH, __FILE__, __LINE__, __func__,
                                  "Bad device instance number '%s' of '%s'", CFGMR3GetName(pInst), CFGMR3GetName(pDev));
            rc = constructDevice(pVM, pInst, CFGMR3GetName(pDev), iInstance);
            if (RT_FAILURE(rc))
                return rc;
        }
    if (rc = constructUsbDevices(pVM); RT_FAILURE(rc))
        return rc;
    for (auto &dev : pVM->pPdm->devices)
        if (dev->pIns->pReg->pfnInitComplete)
            if (rc = dev->pIns->pReg->pfnInitComplete(dev->pIns); RT_FAILURE(rc))
                return rc;
    return fakeGuestCreate(pVM);
}

void pdmR3Reset(PVM pVM)
{
    if (!pVM->pPdm)
        return;
    // Before the devices: their reset ends what the host serves the guest.
    fakeGuestEndMachinePrograms(pVM);
    {
        std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
        for (auto &dev : pVM->pPdm->devices)
        {
            if (dev->pIns->pReg->pfnReset)
                dev->pIns->pReg->pfnReset(dev->pIns);
            for (auto &[iLun, lun] : dev->luns)
                resetChain(lun->top.get());
        }
    }
    // Outside the device lock: the guest takes its own lock first and the device lock under it.
    fakeGuestReset(pVM);
}

void pdmR3Freeze(PVM pVM, bool fFrozen)
{
    if (pVM->pPdm)
        fakeGuestFreeze(pVM, fFrozen);
}

void pdmR3PowerOff(PVM pVM)
{
    if (pVM->pPdm)
        fakeGuestEndMachinePrograms(pVM);
}

void pdmR3Term(PVM pVM)
{
    PDM *pPdm = pVM->pPdm;
    if (!pPdm)
        return;
    fakeGuestDestroy(pVM);   // it drives the devices: it goes first
    {
        std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
        // Devices in reverse order of construction, each LUN's chain bottom up.
        while (!pPdm->devices.empty())
            pPdm->devices.pop_back();
    }
    for (void *hMod : pPdm->modules)
        RTLdrClose(static_cast<RTLDRHANDLE>(hMod));
    delete pPdm;
    pVM->pPdm = nullptr;
}

int PDMR3QueryDeviceLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PPDMIBASE *ppBase)
{
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    int rc = findLun(pUVM, pszDevice, iInstance, iLun, nullptr, &pLun);
    if (RT_SUCCESS(rc))
        *ppBase = &pLun->IBase;
    return rc;
}

int PDMR3QueryLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, PPDMIBASE *ppBase)
{
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    int rc = findLun(pUVM, pszDevice, iInstance, iLun, nullptr, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    if (!pLun->top)
        return VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN;
    *ppBase = &pLun->top->pIns->IBase;
    return VINF_SUCCESS;
}

int PDMR3QueryDriverOnLun(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun,
                          const char *pszDriver, PPDMIBASE *ppBase)
{
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    int rc = findLun(pUVM, pszDevice, iInstance, iLun, nullptr, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    if (!pLun->top)
        return VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN;
    for (PdmDriver *pDrv = pLun->top.get(); pDrv; pDrv = pDrv->below.get())
        if (!std::strcmp(pDrv->pIns->pReg->szName, pszDriver))
        {
            *ppBase = &pDrv->pIns->IBase;
            return VINF_SUCCESS;
        }
    return VERR_PDM_DRIVER_NOT_FOUND;
}

int PDMR3DeviceAttach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t fFlags,
                      PPDMIBASE *ppBase)
{
    if (ppBase)
        *ppBase = nullptr;
    int rc = vmmTestTakeFailure("PDMR3DeviceAttach");
    if (RT_FAILURE(rc))
        return rc;
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmDevice *pDev = nullptr;
    PdmLun *pLun = nullptr;
    rc = findLun(pUVM, pszDevice, iInstance, iLun, &pDev, &pLun);
    if (rc == VERR_PDM_LUN_NOT_FOUND && pDev)
    {
        // A LUN configured after the device was built (run-time attach of a new port).
        char szLun[32];
        std::snprintf(szLun, sizeof(szLun), "LUN#%u", iLun);
        if (!CFGMR3GetChild(pDev->pNode, szLun))
            return rc;
        pLun = addLun(pDev, iLun);
        rc = VINF_SUCCESS;
    }
    if (RT_FAILURE(rc))
        return rc;
    if (pLun->top)
        return VERR_PDM_DRIVER_ALREADY_ATTACHED;
    PCFGMNODE pNode = CFGMR3GetChildF(pDev->pNode, "LUN#%u", iLun);
    if (!pNode)
        return VERR_PDM_NO_ATTACHED_DRIVER;
    PdmDriver *pDrv = nullptr;
    rc = constructDriver(pLun, nullptr, pNode, fFlags, &pDrv);
    if (RT_FAILURE(rc))
        return rc;
    if (ppBase)
        *ppBase = &pDrv->pIns->IBase;
    pdmDevIfsUnitChanged(pDev, iLun);
    return rc;
}

int PDMR3DeviceDetach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t)
{
    int rc = vmmTestTakeFailure("PDMR3DeviceDetach");
    if (RT_FAILURE(rc))
        return rc;
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    rc = findLun(pUVM, pszDevice, iInstance, iLun, nullptr, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    if (!pLun->top)
        return VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN;
    pLun->top.reset();
    pdmDevIfsUnitChanged(pLun->pDev, iLun);
    return VINF_SUCCESS;
}

int PDMR3DriverAttach(PUVM pUVM, const char *pszDevice, unsigned iInstance, unsigned iLun, uint32_t fFlags,
                      PPDMIBASE *ppBase)
{
    if (ppBase)
        *ppBase = nullptr;
    if (int rc = vmmTestTakeFailure("PDMR3DriverAttach"); RT_FAILURE(rc))
        return rc;
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    int rc = findLun(pUVM, pszDevice, iInstance, iLun, nullptr, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    if (!pLun->top)
        return PDMR3DeviceAttach(pUVM, pszDevice, iInstance, iLun, fFlags, ppBase);
    PdmDriver *pBottom = pLun->top.get();
    while (pBottom->below)
        pBottom = pBottom->below.get();
    return hlpAttach(pBottom->pIns, fFlags, ppBase);
}

int PDMR3DriverDetach(PUVM pUVM, const char *pszDevice, unsigned iDevIns, unsigned iLun,
                      const char *pszDriver, unsigned iOccurrence, uint32_t)
{
    PVM pVM = VMR3GetVM(pUVM);
    if (!pVM || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    PdmLun *pLun = nullptr;
    int rc = findLun(pUVM, pszDevice, iDevIns, iLun, nullptr, &pLun);
    if (RT_FAILURE(rc))
        return rc;
    if (!pLun->top)
        return VERR_PDM_NO_DRIVER_ATTACHED_TO_LUN;
    for (PdmDriver *pDrv = pLun->top.get(); pDrv; pDrv = pDrv->below.get())
    {
        if (pszDriver && std::strcmp(pDrv->pIns->pReg->szName, pszDriver))
            continue;
        if (iOccurrence-- > 0)
            continue;
        if (pDrv->pAbove)
            pDrv->pAbove->below.reset();
        else
            pLun->top.reset();
        return VINF_SUCCESS;
    }
    return VERR_PDM_DRIVER_INSTANCE_NOT_FOUND;
}
