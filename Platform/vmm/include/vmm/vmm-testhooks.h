// Test hooks of the monitor stand-in: in-process driver modules, chosen failures, versions.
#pragma once

#include <vmm/pdmdrv.h>

/** Makes a module name load this registration function instead of a shared library. */
void VMMTestRegisterModule(const char *pszName, PFNPDMVBOXDRIVERSREGISTER pfnRegister);
/** Forgets every in-process module and chosen failure, and restores the record versions. */
void VMMTestReset();
/** The next call of the named monitor function (e.g. "VMR3PowerOn") fails with rc. */
void VMMTestFailCall(const char *pszFunction, int rc);
/** The versions written into driver instance records and the helper table from now on. */
void VMMTestSetRecordVersions(uint32_t uDrvInsVersion, uint32_t uDrvHlpVersion);
/** Asks the VM's owner to save it, as a guest request would. */
int VMMTestRequestSave(PVM pVM);
