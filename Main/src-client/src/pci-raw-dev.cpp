// The "MainPciRaw" driver below the monitor's pass-through device: the device reports whether
// it took the host function, and the report goes to API clients as a host PCI plug event on
// the API server's event source.
#include <client/pci-raw-dev.h>

#include <client/console.h>

#include "console-log.h"

#include <main/event-desc.h>
#include <main/pci-device-attachment.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmifs.h>

#include <rt/err.h>

#include <cstddef>
#include <cstring>

namespace {

/** The instance data (24 bytes, zeroed by the monitor). */
struct PciRawDrv
{
    DriverLinkTarget *pTarget; ///< the PciRawDev; cleared by it when it goes first
    void *pvReserved;          ///< left zero
    PDMIPCIRAWCONNECTOR IConnector;
};
static_assert(sizeof(PciRawDrv) <= 24);

PciRawDrv *pciRawDrvOf(PDMIPCIRAWCONNECTOR *pInterface)
{
    return reinterpret_cast<PciRawDrv *>(reinterpret_cast<char *>(pInterface) - offsetof(PciRawDrv, IConnector));
}

} // namespace

int PciRawDev::drvConstruct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags)
{
    if (int const vrc = quilcDrvCheckFrame(pDrvIns, pCfg, fFlags, "PciRawDev::drvConstruct"); RT_FAILURE(vrc))
        return vrc;

    auto *pThis = PDMINS_2_DATA<PciRawDrv>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = drvQueryInterface;
    pThis->IConnector.pfnDeviceConstructComplete = deviceConstructComplete;
    return quilcDrvLinkObject(pDrvIns, pCfg, &pThis->pTarget);
}

void PciRawDev::drvDestruct(PDMDRVINS *pDrvIns)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
        return;
    auto *pThis = PDMINS_2_DATA<PciRawDrv>(pDrvIns);
    if (DriverLinkTarget *pTarget = pThis->pTarget)
        pTarget->unlinkDriver(pDrvIns);
}

void PciRawDev::drvReset(PDMDRVINS *)
{
}

void *PciRawDev::drvQueryInterface(PDMIBASE *pInterface, const char *pszIID)
{
    PDMDRVINS *pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (std::strcmp(pszIID, PDMIBASE_IID) == 0)
        return &pDrvIns->IBase;
    if (std::strcmp(pszIID, PDMIPCIRAWCONNECTOR_IID) == 0)
        return &PDMINS_2_DATA<PciRawDrv>(pDrvIns)->IConnector;
    return nullptr;
}

int PciRawDev::deviceConstructComplete(PDMIPCIRAWCONNECTOR *pInterface, const char *pcszName, uint32_t uHostPciAddress,
                                       uint32_t uGuestPciAddress, int vrc)
{
    auto *pDev = static_cast<PciRawDev *>(pciRawDrvOf(pInterface)->pTarget);
    if (!pDev)
        return VINF_SUCCESS; // the console went first: nobody to tell
    IMachine *pMachine = pDev->getParent()->machine();
    ComPtr<IQuillstone> pRoot;
    ComPtr<IEventSource> pSource;
    com::Bstr bstrId;
    if (!pMachine || FAILED(pMachine->get_Parent(pRoot.asOutParam())) || !pRoot
        || FAILED(pRoot->get_EventSource(pSource.asOutParam())) || FAILED(pMachine->get_Id(bstrId.asOutParam())))
        return VINF_SUCCESS;

    ComObjPtr<PciDeviceAttachment> pAttachment;
    pAttachment.createObject();
    pAttachment->init(nullptr, com::Bstr(pcszName), static_cast<LONG>(uHostPciAddress),
                      static_cast<LONG>(uGuestPciAddress), true);
    com::Bstr bstrMessage;
    if (RT_FAILURE(vrc))
        bstrMessage = com::Utf8StrFmt("runtime error %Rrc", vrc);
    EventDesc evDesc;
    if (SUCCEEDED(evDesc.init(pSource, QuilEventType_OnHostPciDevicePlug, bstrId, TRUE, RT_SUCCESS(vrc) ? TRUE : FALSE,
                              static_cast<IPciDeviceAttachment *>(pAttachment), bstrMessage))
        && evDesc.event())
        evDesc.fire(0); // no wait for listeners
    return VINF_SUCCESS;
}
