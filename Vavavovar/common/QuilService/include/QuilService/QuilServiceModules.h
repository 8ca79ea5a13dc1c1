// The modules page sharing tells the host about, as Linux lists them: the shared objects each
// process maps ("/proc/<pid>/maps") and the kernel's modules ("/proc/modules", their files
// below "/lib/modules/<release>"). QUIL_GUEST_FAKE_PROC names a folder to read in place of
// "/proc", QUIL_GUEST_FAKE_KERNEL_MODULES one in place of "/lib/modules/<release>".
#pragma once

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <cstdint>
#include <string>
#include <vector>

struct QuilServiceModuleInfo
{
    uint32_t idProcess = 0;
    uint64_t uBase = 0;
    uint32_t cbSize = 0;
    std::string name;
    std::string path;
    /** The module's mappings that are neither writable nor shared, in address order. */
    std::vector<QuglR3SharedRegion> regions;
};

/** The processes' ids; false when the list cannot be read. */
bool QuilServiceListProcesses(std::vector<uint32_t> *pids);
/** A process's shared objects, its main executable left out; false when it cannot be read. */
bool QuilServiceListProcessModules(uint32_t idProcess, std::vector<QuilServiceModuleInfo> *modules);
/** The kernel's loaded modules with their address (0 when the kernel hides it) and their file
 *  (empty when none was found); false when the list cannot be read. */
bool QuilServiceListKernelModules(std::vector<QuilServiceModuleInfo> *modules);
