// USB proxy devices on the controllers' hub, and the disk bandwidth groups.
#include "pdm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

PDM *pdmOf(PUVM pUVM)
{
    PVM pVM = VMR3GetVM(pUVM);
    return pVM ? pVM->pPdm : nullptr;
}

bool hasHub(PDM *pPdm)
{
    for (const auto &dev : pPdm->devices)
        if (dev->name == "usb-ohci" || dev->name == "usb-ehci")
            return true;
    return false;
}

} // namespace

bool PDMR3USBHasHub(PUVM pUVM)
{
    PDM *pPdm = pdmOf(pUVM);
    if (!pPdm)
        return false;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    return hasHub(pPdm);
}

int PDMR3USBCreateProxyDevice(PUVM pUVM, const RTUUIDVALUE *pUuid, bool fRemote, const char *pszAddress,
                              void *, uint32_t iUsbVersion, uint32_t fMaskedIfs)
{
    PDM *pPdm = pdmOf(pUVM);
    if (!pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pUuid || !pszAddress)
        return VERR_INVALID_POINTER;
    if (iUsbVersion != 2 && iUsbVersion != 4)   // USB 1.1 or 2.0
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    if (!hasHub(pPdm))
        return VERR_PDM_NO_USB_HUBS;
    for (const auto &proxy : pPdm->usbProxies)
        if (!RTUuidCompare(&proxy.uuid, pUuid))
            return VERR_PDM_USB_NAME_CLASH;
    pPdm->usbProxies.push_back({*pUuid, fRemote, pszAddress, iUsbVersion, fMaskedIfs});
    return VINF_SUCCESS;
}

int PDMR3USBDetachDevice(PUVM pUVM, const RTUUIDVALUE *pUuid)
{
    PDM *pPdm = pdmOf(pUVM);
    if (!pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pUuid)
        return VERR_INVALID_POINTER;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    for (auto it = pPdm->usbProxies.begin(); it != pPdm->usbProxies.end(); ++it)
        if (!RTUuidCompare(&it->uuid, pUuid))
        {
            pPdm->usbProxies.erase(it);
            return VINF_SUCCESS;
        }
    return VERR_PDM_DEVICE_INSTANCE_NOT_FOUND;
}

int PDMR3AsyncCompletionBwMgrSetMaxForFile(PUVM pUVM, const char *pszBwMgr, uint32_t cbMaxNew)
{
    PVM pVM = VMR3GetVM(pUVM);
    PDM *pPdm = pdmOf(pUVM);
    if (!pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pszBwMgr)
        return VERR_INVALID_POINTER;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    // The groups are those the configuration named.
    PCFGMNODE pGroups = CFGMR3GetChild(CFGMR3GetRoot(pVM), "PDM/AsyncCompletion/File/BwGroups");
    PCFGMNODE pGroup = nullptr;
    for (PCFGMNODE p = CFGMR3GetFirstChild(pGroups); p && !pGroup; p = CFGMR3GetNextChild(p))
        if (!std::strcmp(CFGMR3GetName(p), pszBwMgr))
            pGroup = p;
    if (!pGroup)
        return VERR_NOT_FOUND;
    pPdm->bwGroups[pszBwMgr] = cbMaxNew;
    return VINF_SUCCESS;
}
