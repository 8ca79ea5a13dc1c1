// The console's callback record for the monitor: its threads join the multithreaded COM
// apartment while they run; a save the VM asks for is the console's save (src/state/).
#include <client/monitor-user-methods.h>

#include <com/apartment.h>
#include <rt/err.h>
#include <rt/mem.h>

namespace {

void quilcMumThreadInit()
{
    // Multithreaded, no OLE1 DDE, speed over memory; the thread owns its start.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY);
}

void quilcMumEmtInit(const MonitorUserMethods *, PUVM, PUVMCPU)
{
    quilcMumThreadInit();
}

void quilcMumEmtTerm(const MonitorUserMethods *, PUVM, PUVMCPU)
{
    CoUninitialize();
}

void quilcMumAuxInit(const MonitorUserMethods *, PUVM)
{
    quilcMumThreadInit();
}

void quilcMumAuxTerm(const MonitorUserMethods *, PUVM)
{
    CoUninitialize();
}

} // namespace

ConsoleMonitorUserMethods *ConsoleMonitorUserMethods::create(Console *pConsole)
{
    auto *pThis = static_cast<ConsoleMonitorUserMethods *>(RTMemAllocZ(sizeof(ConsoleMonitorUserMethods)));
    if (!pThis)
        return nullptr;
    pThis->Core.u32Magic = MONITORUSERMETHODS_MAGIC;
    pThis->Core.u32Version = MONITORUSERMETHODS_VERSION;
    pThis->Core.pfnSaveState = ConsoleMonitorUserMethods::saveState;
    pThis->Core.pfnNotifyEmtInit = quilcMumEmtInit;
    pThis->Core.pfnNotifyEmtTerm = quilcMumEmtTerm;
    pThis->Core.pfnNotifyPdmtInit = quilcMumAuxInit;
    pThis->Core.pfnNotifyPdmtTerm = quilcMumAuxTerm;
    pThis->Core.u32EndMagic = MONITORUSERMETHODS_MAGIC;
    pThis->pConsole = pConsole;
    return pThis;
}

void ConsoleMonitorUserMethods::destroy(ConsoleMonitorUserMethods *pThis)
{
    RTMemFree(pThis);
}
