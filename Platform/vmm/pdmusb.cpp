// USB proxy devices on the controllers' root hubs, and the disk bandwidth groups. Each root hub
// has a fixed number of ports; a USB 2.0 device goes to a "usb-ehci" hub when one has a free
// port, anything else to a "usb-ohci" hub (where a 2.0 device runs at full speed). The hubs are
// counted from the controllers; the "VUSBRootHub" driver below each is a null driver. A remote
// device's proxy opens the device through the backend table it was given (its address names the
// device) and closes it when it is unplugged.
#include "pdm-internal.h"
#include "vm-internal.h"

#include <vmm/usb-remote.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

PDM *pdmOf(PUVM pUVM)
{
    PVM pVM = VMR3GetVM(pUVM);
    return pVM ? pVM->pPdm : nullptr;
}

/** Ports of each controller's root hub. */
constexpr uint32_t kcHubPorts = 8;

/** The lowest free port of a hub, 0 when all are taken. */
uint32_t freePort(PDM *pPdm, const PdmDevice *pHub)
{
    std::vector<bool> used(kcHubPorts + 1);
    for (const auto &proxy : pPdm->usbProxies)
        if (proxy.pHub == pHub)
            used[proxy.iPort] = true;
    for (uint32_t iPort = 1; iPort <= kcHubPorts; iPort++)
        if (!used[iPort])
            return iPort;
    return 0;
}

/** The first hub of that controller type with a free port, and the port. */
const PdmDevice *findPort(PDM *pPdm, const char *pszController, uint32_t *piPort)
{
    for (const auto &dev : pPdm->devices)
        if (dev->name == pszController)
            if ((*piPort = freePort(pPdm, dev.get())) != 0)
                return dev.get();
    return nullptr;
}

} // namespace

bool pdmR3HasUsbHub(PDM *pPdm)
{
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    for (const auto &dev : pPdm->devices)
        if (dev->name == "usb-ohci" || dev->name == "usb-ehci")
            return true;
    return false;
}

bool PDMR3USBHasHub(PUVM pUVM)
{
    PDM *pPdm = pdmOf(pUVM);
    return pPdm && pdmR3HasUsbHub(pPdm);
}

int PDMR3USBCreateProxyDevice(PUVM pUVM, const RTUUIDVALUE *pUuid, bool fRemote, const char *pszAddress,
                              void *pvBackend, uint32_t iUsbVersion, uint32_t fMaskedIfs)
{
    PDM *pPdm = pdmOf(pUVM);
    if (!pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pUuid || !pszAddress)
        return VERR_INVALID_POINTER;
    if (iUsbVersion != 2 && iUsbVersion != 4)   // USB 1.1 or 2.0
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    if (!pdmR3HasUsbHub(pPdm))
        return VERR_PDM_NO_USB_HUBS;
    for (const auto &proxy : pPdm->usbProxies)
        if (!RTUuidCompare(&proxy.uuid, pUuid))
            return VERR_PDM_USB_NAME_CLASH;
    uint32_t iPort = 0;
    const PdmDevice *pHub = iUsbVersion == 4 ? findPort(pPdm, "usb-ehci", &iPort) : nullptr;
    if (!pHub)
        pHub = findPort(pPdm, "usb-ohci", &iPort);
    if (!pHub)
        return VERR_PDM_NO_USB_PORTS;
    PDM::UsbProxy proxy{*pUuid, fRemote, pszAddress, iUsbVersion, fMaskedIfs, pHub, iPort};
    if (fRemote && pvBackend)
    {
        proxy.pRemote = static_cast<const RemoteUSBBackendInterface *>(pvBackend);
        int const rc = proxy.pRemote->pfnOpen(proxy.pRemote->pInstance, pszAddress, std::strlen(pszAddress) + 1,
                                              &proxy.pRemoteDevice);
        if (RT_FAILURE(rc))
            return rc;
    }
    pPdm->usbProxies.push_back(proxy);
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
            if (it->pRemote && it->pRemoteDevice)
                it->pRemote->pfnClose(it->pRemoteDevice);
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

int VMMTestUsbProxyPort(PVM pVM, const RTUUIDVALUE *pUuid, char *pszHub, size_t cbHub, uint32_t *piPort)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
    for (const auto &proxy : pVM->pPdm->usbProxies)
        if (!RTUuidCompare(&proxy.uuid, pUuid))
        {
            std::snprintf(pszHub, cbHub, "%s/%u", proxy.pHub->name.c_str(), proxy.pHub->iInstance);
            *piPort = proxy.iPort;
            return VINF_SUCCESS;
        }
    return VERR_PDM_DEVICE_INSTANCE_NOT_FOUND;
}

int VMMTestUsbRemoteTransfer(PVM pVM, const RTUUIDVALUE *pUuid, uint8_t u8Type, uint8_t u8Ep, uint8_t u8Dir,
                             void *pvData, uint32_t cbData, uint32_t *pcbDone, uint32_t *pu32Status)
{
    if (!vmIsValid(pVM) || !pVM->pPdm)
        return VERR_INVALID_VM_HANDLE;
    if (!pUuid || !pcbDone || !pu32Status)
        return VERR_INVALID_POINTER;
    const RemoteUSBBackendInterface *pRemote = nullptr;
    REMOTEUSBDEVICE *pDevice = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(pVM->pPdm->lock);
        for (const auto &proxy : pVM->pPdm->usbProxies)
            if (!RTUuidCompare(&proxy.uuid, pUuid))
            {
                pRemote = proxy.pRemote;
                pDevice = proxy.pRemoteDevice;
            }
    }
    if (!pRemote || !pDevice)
        return VERR_PDM_DEVICE_INSTANCE_NOT_FOUND;
    // The guest's transfer: one URB, queued and then reaped until it completes.
    REMOTEUSBQURB *pQURB = nullptr;
    int rc = pRemote->pfnQueueURB(pDevice, u8Type, u8Ep, u8Dir, cbData, pvData, &pQURB, &pQURB);
    if (RT_FAILURE(rc))
        return rc;
    for (int i = 0; i < 60; ++i)
    {
        void *pvURB = nullptr;
        rc = pRemote->pfnReapURB(pDevice, 1000, &pvURB, pcbDone, pu32Status);
        if (RT_FAILURE(rc) || pvURB)
            return rc;
    }
    pRemote->pfnCancelURB(pDevice, pQURB);
    return VERR_TIMEOUT;
}
