// The record of the monitor's devices with behaviour of their own ("vga", "pckbd", "VMMDev"):
// the instance data holds the device's object, which answers for its LUNs before the
// interfaces every monitor device has.
#include "devices-internal.h"

#include <cstring>
#include <utility>

namespace {

void behaviourDestruct(PPDMDEVINS pDevIns)
{
    delete std::exchange(*PDMDEVINS_2_DATA<PdmDevBehaviour *>(pDevIns), nullptr);
}

void *behaviourQueryLunInterface(PPDMDEVINS pDevIns, unsigned iLun, const char *pszIID)
{
    if (PdmDevBehaviour *pThis = *PDMDEVINS_2_DATA<PdmDevBehaviour *>(pDevIns))
        if (void *pv = pThis->queryInterface(pszIID))
            return pv;
    return pdmDevIfsQuery(static_cast<PdmDevice *>(pDevIns->pvInternal), iLun, pszIID);
}

} // namespace

PDMDEVREG pdmR3BehaviourDeviceReg(const char *pszName, uint32_t cLuns, const char *pszDescription,
                                  int (*pfnConstruct)(PPDMDEVINS pDevIns, int iInstance, PCFGMNODE pCfg))
{
    PDMDEVREG reg{};
    reg.u32Version = PDM_DEVREG_VERSION;
    std::strncpy(reg.szName, pszName, sizeof(reg.szName) - 1);
    reg.pszDescription = pszDescription;
    reg.cMaxInstances = 1;
    reg.cLuns = cLuns;
    reg.cbInstance = sizeof(PdmDevBehaviour *);
    reg.pfnConstruct = pfnConstruct;
    reg.pfnDestruct = behaviourDestruct;
    reg.pfnQueryLunInterface = behaviourQueryLunInterface;
    reg.u32VersionEnd = PDM_DEVREG_VERSION;
    return reg;
}
