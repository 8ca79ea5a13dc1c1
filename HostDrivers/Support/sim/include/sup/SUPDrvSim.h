// The support driver on the simulated kernel: the kernel started with the driver image loaded
// and a client process, and their orderly end with the kernel's findings. The driver tests'
// fixture and the machine under the support-driver programs both use it.
#pragma once

#include <nt/sim.h>

#include <memory>
#include <string>
#include <vector>

namespace supsim {

struct Machine
{
    PDRIVER_OBJECT pDriver = nullptr;
    std::unique_ptr<ntsim::Process> pProcess;
};

/**
 * Starts the kernel, loads the driver image (pszImage) and creates the client process. A
 * driver that does not load leaves the machine without it (its status in *prcDriver), as a
 * host where the driver is not installed.
 */
void Boot(Machine &machine, const char *pszImage, const ntsim::Config &cfg, NTSTATUS *prcDriver);

/**
 * Ends the client process (its handles close, so the driver frees its sessions), unloads the
 * driver, waiting while requests on their way out still hold it, and stops the kernel.
 * Returns what was found left behind, oldest first.
 */
std::vector<std::string> Shutdown(Machine &machine);

} // namespace supsim
