// What the test hooks change inside the monitor.
#pragma once

#include <vmm/vmm-testhooks.h>

/** The status a chosen failure asks for (once), or VINF_SUCCESS. */
int vmmTestTakeFailure(const char *pszFunction);
/** An in-process module: the registration functions it "exports" (either may be null). */
struct VMMTestModule
{
    bool fFound = false;
    PFNPDMQUILDRIVERSREGISTER pfnDrivers = nullptr;
    PFNPDMQUILDEVICESREGISTER pfnDevices = nullptr;
};
/** The in-process module of that name (fFound false when there is none). */
VMMTestModule vmmTestFindModule(const char *pszName);
uint32_t vmmTestDrvInsVersion();
uint32_t vmmTestDrvHlpVersion();
/** The outcome the "pciraw" device reports (VERR_NOT_SUPPORTED unless a test chose one). */
int vmmTestPciRawStatus();
