// The shape the machine's simple setters share once their arguments are checked.
#pragma once

#include <server/hardware/machine-link.h>
#include <server/machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

/**
 * The common setter after its argument checks: caller, write lock, the state dependency (none
 * for AnyStateDep), the modified flag, then fnStore backs the group up and stores. A failure
 * leaves neither a flag nor a backup.
 */
template <class Fn>
HRESULT changeSetting(Machine *pThis, Machine::StateDependency enmDep, Fn &&fnStore)
{
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(pThis);
    if (enmDep != Machine::AnyStateDep)
    {
        HRESULT const hrc = pThis->checkStateDependency(enmDep);
        if (FAILED(hrc))
            return hrc;
    }
    pThis->setModified(hardware::Modified_MachineData);
    fnStore();
    return S_OK;
}
