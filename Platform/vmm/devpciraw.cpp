// The "pciraw" device and driver: host PCI pass-through. No host device is taken over here;
// once the VM is built the device reports the outcome of its attempt (a status tests choose,
// VERR_NOT_SUPPORTED otherwise) with the host and guest addresses from its configuration to
// the connector below it, as the real device does after taking the host function.
#include "pdm-internal.h"
#include "testhooks-internal.h"

#include <rt/err.h>

#include <cstring>
#include <string>

namespace {

int deviceConstruct(PPDMDEVINS pDevIns, int, PCFGMNODE)
{
    pdmDevIfsInit(deviceOf(pDevIns));
    return VINF_SUCCESS;
}

void *deviceQueryLunInterface(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    return pdmDevIfsQuery(deviceOf(pDevIns), iLun, pszIID);
}

/** A PCI address in its long form from the configuration's bus, device and function values. */
uint32_t pciAddress(PCFGMNODE pCfg, const char *pszPrefix)
{
    const std::string prefix = pszPrefix;
    uint32_t uBus = 0, uDevice = 0, uFunction = 0;
    CFGMR3QueryU32(pCfg, (prefix + "PCIBusNo").c_str(), &uBus);
    CFGMR3QueryU32(pCfg, (prefix + "PCIDeviceNo").c_str(), &uDevice);
    CFGMR3QueryU32(pCfg, (prefix + "PCIFunctionNo").c_str(), &uFunction);
    return (uBus & 0xff) << 8 | (uDevice & 0x1f) << 3 | (uFunction & 0x7);
}

int deviceInitComplete(PPDMDEVINS pDevIns)
{
    auto *pConnector = PDMIBASE_QUERY_INTERFACE<PDMIPCIRAWCONNECTOR>(pDevIns->pHlpR3->pfnQueryLunBelow(pDevIns, 0),
                                                                     PDMIPCIRAWCONNECTOR_IID);
    if (!pConnector)
        return VINF_SUCCESS;   // nobody to tell
    char szName[64] = "";
    CFGMR3QueryString(pDevIns->pCfg, "DeviceName", szName, sizeof(szName));
    return pConnector->pfnDeviceConstructComplete(pConnector, szName, pciAddress(pDevIns->pCfg, "Host"),
                                                  pciAddress(pDevIns->pCfg, "Guest"), vmmTestPciRawStatus());
}

PDMDEVREG makeDeviceRecord()
{
    PDMDEVREG reg{};
    reg.u32Version = PDM_DEVREG_VERSION;
    std::strcpy(reg.szName, "pciraw");
    reg.pszDescription = "Host PCI pass-through device.";
    reg.cMaxInstances = UINT32_MAX;
    reg.cLuns = 1;
    reg.pfnConstruct = deviceConstruct;
    reg.pfnQueryLunInterface = deviceQueryLunInterface;
    reg.pfnInitComplete = deviceInitComplete;
    reg.u32VersionEnd = PDM_DEVREG_VERSION;
    return reg;
}

void *driverQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    // The device's report is for the driver below (the console's); it passes through here.
    if (!std::strcmp(pszIID, PDMIPCIRAWCONNECTOR_IID))
        return PDMIBASE_QUERY_INTERFACE<void>(PDMIBASE_2_PDMDRV(pInterface)->pDownBase, pszIID);
    return nullptr;
}

int driverConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t fFlags)
{
    pDrvIns->IBase.pfnQueryInterface = driverQueryInterface;
    PPDMIBASE pBelow = nullptr;
    int rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBelow);
    return rc == VERR_PDM_NO_ATTACHED_DRIVER ? VINF_SUCCESS : rc;
}

PDMDRVREG makeDriverRecord()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "pciraw");
    reg.pszDescription = "Host PCI pass-through driver.";
    reg.cMaxInstances = UINT32_MAX;
    reg.pfnConstruct = driverConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

} // namespace

const PDMDEVREG g_DevicePciRaw = makeDeviceRecord();
const PDMDRVREG g_DrvPciRaw = makeDriverRecord();
