// Deleting and restoring snapshots: the console checks its state and hands the work to the
// session machine, which runs it as a task of its own; the console takes over the machine state
// the session machine answers (the deleting or restoring one) and returns its progress.
#include <client/console.h>

#include "snapshot-steps.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>
#include <glue/result-codes.h>

namespace {

/** The id arguments of a deletion: an empty string or no UUID at all counts as the null UUID. */
bool snapshotIdIsNull(BSTR aId)
{
    return com::Guid(aId).isEmpty();
}

} // namespace

HRESULT Console::DeleteSnapshot(BSTR aId, IProgress **aProgress)
{
    if (snapshotIdIsNull(aId))
        return argumentConditionCheck(false, "aId", "Guid(aId).isEmpty() == false");
    return deleteSnapshots(aId, aId, FALSE, aProgress);
}

HRESULT Console::DeleteSnapshotAndAllChildren(BSTR aId, IProgress **aProgress)
{
    if (snapshotIdIsNull(aId))
        return argumentConditionCheck(false, "aId", "Guid(aId).isEmpty() == false");
    return deleteSnapshots(aId, aId, TRUE, aProgress);
}

HRESULT Console::DeleteSnapshotRange(BSTR aStartId, BSTR aEndId, IProgress **aProgress)
{
    if (snapshotIdIsNull(aStartId))
        return argumentConditionCheck(false, "aStartId", "Guid(aStartId).isEmpty() == false");
    if (snapshotIdIsNull(aEndId))
        return argumentConditionCheck(false, "aEndId", "Guid(aEndId).isEmpty() == false");
    return deleteSnapshots(aStartId, aEndId, FALSE, aProgress);
}

HRESULT Console::deleteSnapshots(BSTR aStartId, BSTR aEndId, BOOL aDeleteAllChildren, IProgress **aProgress)
{
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (snapshotIsChangingState(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot delete a snapshot of the machine while it is changing the state (machine state: %s)",
                        machineStateToString(mMachineState));
    // A snapshot another client was granted a moment ago, whose worker has not begun yet: the
    // state does not show it, and the deletion would keep the session machine from taking it.
    if (mfSnapshotStarting)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot delete a snapshot of the machine while a snapshot is being taken");

    // The session machine checks the ids itself and names what it does not do.
    MachineState enmMachineState = MachineState_Null;
    HRESULT const hrc =
        mMachineControl->DeleteSnapshot(this, aStartId, aEndId, aDeleteAllChildren, &enmMachineState, aProgress);
    if (FAILED(hrc))
        return hrc;
    setMachineState(enmMachineState, false /*aUpdateServer*/);
    return S_OK;
}

HRESULT Console::RestoreSnapshot(ISnapshot *aSnapshot, IProgress **aProgress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (snapshotIsPoweredUpState(mMachineState) || snapshotIsChangingState(mMachineState))
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot delete the current state of the running machine (machine state: %s)",
                        machineStateToString(mMachineState));

    // The arguments go to the session machine unchecked: it is the one that knows snapshots.
    MachineState enmMachineState = MachineState_Null;
    HRESULT const hrc = mMachineControl->RestoreSnapshot(this, aSnapshot, &enmMachineState, aProgress);
    if (FAILED(hrc))
        return hrc;
    setMachineState(enmMachineState, false /*aUpdateServer*/);
    return S_OK;
}
