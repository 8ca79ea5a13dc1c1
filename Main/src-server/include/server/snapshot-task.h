// The snapshot tasks: what a snapshot operation of a session machine hands its worker thread
// (SessionMachine::snapshotTaskThread), which runs the task's handler and then deletes it.
#pragma once

#include <server/session-machine.h>
#include <server/snapshot.h>

#include <main/progress.h>

struct SessionMachine::SnapshotTask
{
    /** Remembers the machine's state now; the handler may change what it remembers. */
    SnapshotTask(SessionMachine *aMachine, Progress *aProgress, Snapshot *aSnapshot);
    virtual ~SnapshotTask();
    SnapshotTask(const SnapshotTask &) = delete;
    SnapshotTask &operator=(const SnapshotTask &) = delete;

    virtual void handler() = 0;

    ComObjPtr<SessionMachine> pMachine;
    ComObjPtr<Progress> pProgress;
    MachineState machineStateBackup;
    ComObjPtr<Snapshot> pSnapshot;
};

struct SessionMachine::RestoreSnapshotTask : SessionMachine::SnapshotTask
{
    using SnapshotTask::SnapshotTask;
    void handler() override;
};
