// The snapshot tasks' common part and the thread that runs every one of them.
#include <server/snapshot-task.h>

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
    return VINF_SUCCESS;
}
