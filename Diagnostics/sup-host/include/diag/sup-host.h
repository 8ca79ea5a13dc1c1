// The simulated machine a support-driver program runs on: the simulated kernel with the
// driver image loaded and the simulated process the program acts as.
//
// Linux notes:
// - There is no device node: each program process boots a simulated kernel of its own, loads
//   the driver image from its own folder and talks to it through the support library's
//   client process.
#pragma once

#include <nt/sim.h>

#include <memory>
#include <string>
#include <vector>

namespace suphost {

struct Machine
{
    PDRIVER_OBJECT pDriver = nullptr;
    std::unique_ptr<ntsim::Process> pProcess;
};

/** The kernel settings of a program's machine: four processors and a clock that runs on its own. */
ntsim::Config ProgramSettings();

/**
 * Starts the kernel, loads the driver image (pszImage) and creates the client process. A
 * driver that does not load leaves the machine without it (its status in *prcDriver), as a
 * host where the driver is not installed.
 */
void Boot(Machine &machine, const char *pszImage, const ntsim::Config &cfg, NTSTATUS *prcDriver);

/**
 * Ends the client process (its handles close, so the driver frees its sessions), unloads the
 * driver and stops the kernel. Returns what was found left behind, oldest first.
 */
std::vector<std::string> Shutdown(Machine &machine);

} // namespace suphost

/** RTR3InitAndSUPLib with the support library's session opened as part of it; its status. */
int SupHostInitAndSUPLib();

/** The program's own entry, run on the machine; sup-host owns main. */
int SupHostMain(int argc, char **argv);
