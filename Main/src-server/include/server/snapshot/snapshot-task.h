// The snapshot tasks: what a snapshot operation of a session machine hands its worker thread
// (SessionMachine::snapshotTaskThread), which runs the task's handler and then deletes it.
#pragma once

#include <server/session/session-machine.h>
#include <server/snapshot/snapshot.h>

#include <main/progress.h>

#include <glue/guid.h>

#include <list>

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
    /**
     * Counted with the session as a task on the machine at rest (no VM runs it): the session
     * waits for its end should its client end meanwhile (set by the call that starts it).
     */
    bool fCountedAtRest = false;
};

struct SessionMachine::RestoreSnapshotTask : SessionMachine::SnapshotTask
{
    using SnapshotTask::SnapshotTask;
    void handler() override;
};

struct SessionMachine::DeleteSnapshotTask : SessionMachine::SnapshotTask
{
    DeleteSnapshotTask(SessionMachine *aMachine, Progress *aProgress, Snapshot *aSnapshot, bool aDeleteOnline)
        : SnapshotTask(aMachine, aProgress, aSnapshot), fDeleteOnline(aDeleteOnline)
    {
    }
    void handler() override;

    /** The machine was Running or Paused: the images its VM holds are merged by its console. */
    bool fDeleteOnline;
    /** Settings files to save with those the deletion changes (the global one after a rename). */
    std::list<com::Guid> llRegistriesThatNeedSaving;
};
