// What the test hooks change inside the monitor.
#pragma once

#include <vmm/vmm-testhooks.h>

/** The status a chosen failure asks for (once), or VINF_SUCCESS. */
int vmmTestTakeFailure(const char *pszFunction);
/** The in-process module of that name, or null. */
PFNPDMVBOXDRIVERSREGISTER vmmTestFindModule(const char *pszName);
uint32_t vmmTestDrvInsVersion();
uint32_t vmmTestDrvHlpVersion();
