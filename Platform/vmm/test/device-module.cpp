// A loadable device module: registers one device with a fixed LUN through QuilDevicesRegister.
#include <vmm/pdmdev.h>

#include <cstring>

namespace {

// Builds one device registration record during static initialisation and hands its address to the
// caller's callback once the interface version matches. The record lives as long as the module
// stays loaded, and its constructor succeeds without doing any work.
PDMDEVREG makeReg()
{
    PDMDEVREG reg{};
    reg.u32Version = PDM_DEVREG_VERSION;
    std::strcpy(reg.szName, "moduledev");
    reg.pszDescription = "Device from a loaded module.";
    reg.cMaxInstances = 1;
    reg.cLuns = 1;
    reg.pfnConstruct = [](PPDMDEVINS, int, PCFGMNODE) { return 0; };
    reg.u32VersionEnd = PDM_DEVREG_VERSION;
    return reg;
}

const PDMDEVREG g_reg = makeReg();

} // namespace

extern "C" __attribute__((visibility("default"))) int QuilDevicesRegister(const PDMDEVREGCB *pCallbacks,
                                                                           uint32_t u32Version)
{
    if (u32Version != QUIL_VMM_INTERFACE_VERSION)
        return -37;   // VERR_NOT_SUPPORTED
    // The callback's status is returned unchanged, so a refused registration reaches the caller.
    return pCallbacks->pfnRegister(pCallbacks, &g_reg);
}
