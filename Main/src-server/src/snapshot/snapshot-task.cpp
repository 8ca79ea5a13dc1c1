// The snapshot tasks' common part and the thread that runs every one of them, and the settings
// save the snapshot operations share.
#include <server/snapshot/snapshot-task.h>

#include <server/root/quillstone.h>

#include "machine/machine-data.h"

#include <rt/err.h>

#include <memory>

SessionMachine::SnapshotTask::SnapshotTask(SessionMachine *aMachine, Progress *aProgress, Snapshot *aSnapshot)
    : pMachine(aMachine), pProgress(aProgress), machineStateBackup(aMachine->getMachineStateNoLock()),
      pSnapshot(aSnapshot)
{
}

SessionMachine::SnapshotTask::~SnapshotTask() = default;

int SessionMachine::snapshotTaskThread(RTTHREAD /*hThreadSelf*/, void *pvUser)
{
    std::unique_ptr<SnapshotTask> pTask(static_cast<SnapshotTask *>(pvUser));
    if (!pTask)
        return VERR_INVALID_POINTER;
    pTask->handler();
    // Its callers are gone: a session whose client ended meanwhile may end now.
    if (pTask->fCountedAtRest)
        pTask->pMachine->endTaskAtRest();
    return VINF_SUCCESS;
}

HRESULT SessionMachine::saveSettingsNoting(std::list<com::Guid> &llRegistries, int aFlags)
{
    bool fNeedsGlobalSave = false;
    HRESULT const hrc = saveSettings(&fNeedsGlobalSave, aFlags);
    if (SUCCEEDED(hrc) && fNeedsGlobalSave)
        Quillstone::addGuidToListUniquely(llRegistries, mParent->getGlobalRegistryId());
    return hrc;
}
