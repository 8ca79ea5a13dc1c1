// Built-in drivers: "VD", "Block" and "NAT" (their own files), and null drivers: drivers the configuration names whose work this monitor does not do
// (host serial ports, network back ends, host drives ...), and the input queues, which pass
// events straight through. Each constructs, answers
// the base interface and attaches the driver configured below it.
#include "pdm-internal.h"

#include <vmm/pdminput.h>

#include <rt/err.h>

#include <cstring>
#include <vector>

namespace {

const char *const g_apszNullDrivers[] = {
    "null", "ACPIHost", "ACPICpu", "AUDIO", "Char", "Host Serial", "HostParallel", "NamedPipe", "TCP",
    "RawFile", "IntNet", "HostInterface", "UDPTunnel", "VDE", "NetSniffer",
    "SCSI", "SCSIHost", "MediaISO", "RawImage",
    "VUSBRootHub",   // below a USB controller; its ports are counted from the controller (pdmusb.cpp)
};

void *nullQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    return !std::strcmp(pszIID, PDMIBASE_IID) ? pInterface : nullptr;
}

int nullConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t fFlags)
{
    pDrvIns->IBase.pfnQueryInterface = nullQueryInterface;
    PPDMIBASE pBelow = nullptr;
    int rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBelow);
    return rc == VERR_PDM_NO_ATTACHED_DRIVER ? VINF_SUCCESS : rc;
}

/**
 * The input queues pass events straight through: the device's port to the driver below, the
 * driver's connector up to the device (no queuing: the fake guest takes events at once).
 */
void *queueQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIKEYBOARDPORT_IID) || !std::strcmp(pszIID, PDMIMOUSEPORT_IID))
        return PDMIBASE_QUERY_INTERFACE<void>(pDrvIns->pUpBase, pszIID);
    if (!std::strcmp(pszIID, PDMIKEYBOARDCONNECTOR_IID) || !std::strcmp(pszIID, PDMIMOUSECONNECTOR_IID))
        return PDMIBASE_QUERY_INTERFACE<void>(pDrvIns->pDownBase, pszIID);
    return nullptr;
}

int queueConstruct(PPDMDRVINS pDrvIns, PCFGMNODE, uint32_t fFlags)
{
    pDrvIns->IBase.pfnQueryInterface = queueQueryInterface;
    PPDMIBASE pBelow = nullptr;
    int rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBelow);
    return rc == VERR_PDM_NO_ATTACHED_DRIVER ? VINF_SUCCESS : rc;
}

PDMDRVREG nullRecord(const char *pszName, const char *pszDescription, int (*pfnConstruct)(PPDMDRVINS, PCFGMNODE, uint32_t))
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = pszDescription;
    reg.cMaxInstances = UINT32_MAX;
    reg.pfnConstruct = pfnConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

const std::vector<PDMDRVREG> &nullRecords()
{
    static const std::vector<PDMDRVREG> s_records = [] {
        std::vector<PDMDRVREG> records;
        for (const char *pszName : g_apszNullDrivers)
            records.push_back(nullRecord(pszName, "Null driver.", nullConstruct));
        for (const char *pszName : {"KeyboardQueue", "MouseQueue"})
            records.push_back(nullRecord(pszName, "Input queue (passes events through).", queueConstruct));
        return records;
    }();
    return s_records;
}

} // namespace

int pdmR3RegisterNullDrivers(PVM pVM)
{
    for (const PDMDRVREG *pReg : {&g_DrvVD, &g_DrvBlock, &g_DrvNAT, &g_DrvPciRaw, &g_DrvHostDVD, &g_DrvHostFloppy})
        if (int rc = pdmR3RegisterDriver(pVM, pReg); RT_FAILURE(rc))
            return rc;
    for (const auto &reg : nullRecords())
    {
        int rc = pdmR3RegisterDriver(pVM, &reg);
        if (RT_FAILURE(rc))
            return rc;
    }
    return VINF_SUCCESS;
}
