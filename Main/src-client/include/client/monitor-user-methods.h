// The record of callbacks the console hands to the monitor when it creates the VM: the
// monitor's own record (save request, start and end notifications of its threads) followed by
// the console that owns it. 72 bytes, read by offset.
#pragma once

#include <vmm/vm.h>

#include <cstddef>

class Console;

struct ConsoleMonitorUserMethods
{
    MonitorUserMethods Core;
    Console *pConsole;      ///< read by the callbacks to find their console
    void *pvReserved;

    /** A zero-filled record on the runtime heap with the magic, version, callbacks and console. */
    static ConsoleMonitorUserMethods *create(Console *pConsole);
    static void destroy(ConsoleMonitorUserMethods *pThis);
    /** The monitor asks for the VM to be saved: the console's save without a progress. */
    static int saveState(const MonitorUserMethods *pThis, PUVM pUVM);
};
static_assert(sizeof(ConsoleMonitorUserMethods) == 72);
static_assert(offsetof(ConsoleMonitorUserMethods, Core.u32Magic) == 0
              && offsetof(ConsoleMonitorUserMethods, Core.u32Version) == 4
              && offsetof(ConsoleMonitorUserMethods, Core.pfnSaveState) == 8
              && offsetof(ConsoleMonitorUserMethods, Core.pfnNotifyEmtInit) == 16
              && offsetof(ConsoleMonitorUserMethods, Core.pfnNotifyEmtTerm) == 24
              && offsetof(ConsoleMonitorUserMethods, Core.pfnNotifyPdmtInit) == 32
              && offsetof(ConsoleMonitorUserMethods, Core.pfnNotifyPdmtTerm) == 40
              && offsetof(ConsoleMonitorUserMethods, Core.u32EndMagic) == 48
              && offsetof(ConsoleMonitorUserMethods, pConsole) == 56
              && offsetof(ConsoleMonitorUserMethods, pvReserved) == 64);
