// diag-vmm-hw-accm: the shell of a smoke check of hardware-assisted execution in the monitor. The
// check itself hits breakpoint assertions that bring hosts down, so the program only says so
// and fails; it keeps the configuration such a machine is built with.
#include <vmm/cfgm.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/stream.h>

int diagVmmHwAccmConfigConstructor(PUVM pUVM, PVM pVM, void *pvUser);

/** The machine's configuration: 32 MiB of memory and hardware-assisted execution on. */
int diagVmmHwAccmConfigConstructor(PUVM, PVM pVM, void *)
{
    PCFGMNODE const pRoot = CFGMR3GetRoot(pVM);
    int rc = CFGMR3InsertInteger(pRoot, "RamSize", 32 * 1024 * 1024);
    if (RT_FAILURE(rc))
        return rc;
    PCFGMNODE pHWVirtExt = nullptr;
    rc = CFGMR3InsertNode(pRoot, "HWVirtExt", &pHWVirtExt);
    if (RT_FAILURE(rc))
        return rc;
    return CFGMR3InsertInteger(pHWVirtExt, "Enabled", 1);
}

int main()
{
    RTR3InitAndSUPLib();
    RTPrintf("diag-vmm-hw-accm: This testcase hits a bunch of breakpoint assertions which\n"
             "diag-vmm-hw-accm: causes kernel panics on linux regardless of what\n"
             "diag-vmm-hw-accm: RTAssertDoBreakpoint returns. Only checked AMD-V on linux.\n");
    return 1;
}
