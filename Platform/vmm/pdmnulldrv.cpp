// Built-in drivers: "VD", "Block" and "NAT" (their own files), and null drivers: drivers the configuration names whose work this monitor does not do
// (host serial ports, queues, network back ends, host drives ...). Each constructs, answers
// the base interface and attaches the driver configured below it.
#include "pdm-internal.h"

#include <rt/err.h>

#include <cstring>
#include <vector>

namespace {

const char *const g_apszNullDrivers[] = {
    "null", "ACPIHost", "ACPICpu", "AUDIO", "Char", "Host Serial", "HostParallel", "NamedPipe", "TCP",
    "RawFile", "KeyboardQueue", "MouseQueue", "IntNet", "HostInterface", "UDPTunnel", "VDE", "NetSniffer",
    "SCSI", "SCSIHost", "MediaISO", "RawImage",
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

const std::vector<PDMDRVREG> &nullRecords()
{
    static const std::vector<PDMDRVREG> s_records = [] {
        std::vector<PDMDRVREG> records;
        for (const char *pszName : g_apszNullDrivers)
        {
            PDMDRVREG reg{};
            reg.u32Version = PDM_DRVREG_VERSION;
            std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
            reg.pszDescription = "Null driver.";
            reg.cMaxInstances = UINT32_MAX;
            reg.pfnConstruct = nullConstruct;
            reg.u32VersionEnd = PDM_DRVREG_VERSION;
            records.push_back(reg);
        }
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
