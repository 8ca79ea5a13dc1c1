// The running machine that holds a medium, for the texts that tell a user why the medium is
// locked and what to do about it.
#include <server/medium/medium.h>

#include "medium-data.h"

#include <server/machine/machine.h>
#include <server/root/quillstone.h>

#include <main/auto-caller.h>

namespace {

bool isOnline(MachineState enmState)
{
    return enmState >= MachineState_FirstOnline && enmState <= MachineState_LastOnline;
}

} // namespace

com::Utf8Str Medium::runningUserName(const com::Guid &idExcept)
{
    // The images a machine runs on are the tops of their chains: whoever uses this image or one
    // made on it holds this one too (a differencing image reads its parents).
    std::vector<com::Guid> ids;
    std::vector<Medium *> todo{this};
    while (!todo.empty())
    {
        Medium *const pMedium = todo.back();
        todo.pop_back();
        AutoCaller mediumCaller(pMedium);
        if (FAILED(mediumCaller.rc()))
            continue;
        for (const BackRef &ref : pMedium->m->backRefs)
            if (ref.fInCurState && ref.machineId != idExcept)
                ids.push_back(ref.machineId);
        for (const ComObjPtr<Medium> &pChild : pMedium->getChildren())
            todo.push_back(pChild);
    }
    for (const com::Guid &id : ids)
    {
        ComObjPtr<Machine> pUser;
        MachineState enmState = MachineState_Null;
        if (SUCCEEDED(m->pRoot->findMachine(id, false /*fPermitInaccessible*/, false, &pUser))
            && SUCCEEDED(pUser->get_State(&enmState)) && isOnline(enmState))
            return pUser->getName();
    }
    return com::Utf8Str();
}

HRESULT Medium::sourceLockError(HRESULT hrc)
{
    com::Utf8Str const strHolder = runningUserName();
    if (strHolder.isNotEmpty())
        return setError(hrc,
                        "Failed to lock source media '%s': the running machine '%s' writes to it. Take a snapshot of "
                        "'%s' and copy the snapshot's state, or power '%s' off or save its state first",
                        m->strLocationFull.c_str(), strHolder.c_str(), strHolder.c_str(), strHolder.c_str());
    return setError(hrc, "Failed to lock source media '%s'", m->strLocationFull.c_str());
}
