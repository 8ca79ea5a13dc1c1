// The session record of a machine, shared by the machine and its session machine and guarded
// by their one object lock.
#pragma once

#include <server/medium/medium-lock-list-map.h>
#include <server/medium/medium-lock.h>
#include <server/session/session-machine.h>

#include <main/progress-proxy.h>

#include <QuilAPI.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <rt/process.h>

#include <list>

/** Whether the VM runs or the machine is between two states: no session may start, nothing may restore. */
inline bool isOnlineOrTransient(MachineState enmState)
{
    return enmState >= MachineState_FirstOnline && enmState <= MachineState_LastTransient;
}

/**
 * Whether a server task runs on the machine at rest: a snapshot restored or deleted offline, or
 * images made or deleted for a settings change. No VM runs it: a session that ends meanwhile
 * waits for its end, and the machine keeps the state the task leaves.
 */
inline bool isServerTaskAtRest(MachineState enmState)
{
    return enmState == MachineState_RestoringSnapshot || enmState == MachineState_DeletingSnapshot
        || enmState == MachineState_SettingUp;
}

/** Takes an image out of a running VM's lock list again (an online snapshot's image, undone). */
inline void removeImageFromLockList(MediumLockList &rList, const ComObjPtr<Medium> &pImage)
{
    for (auto it = rList.GetBegin(); it != rList.GetEnd();)
    {
        if (it->GetMedium() == pImage)
            rList.RemoveAt(it);
        else
            ++it;
    }
}

struct MachineSession
{
    /** The write-locking client's session control. */
    ComPtr<IInternalSessionControl> mDirectControl;
    /** Shared-lock clients; during a launch the launching client's session comes first. */
    std::list<ComPtr<IInternalSessionControl>> mRemoteControls;
    /** "Starting VM" during a launch, "Closing session" while the session ends. */
    ComObjPtr<ProgressProxy> mProgress;
    /** The VM process that was launched or that locked the machine. */
    RTPROCESS mPid = NIL_RTPROCESS;
    SessionState mState = SessionState_Unlocked;
    /** A write lock is being set up: mState is Spawning for it, not for a launch. */
    bool mfLockSettingUp = false;
    /** The type given to the launch; empty for a session the server did not start. */
    com::Utf8Str mType;
    ComObjPtr<SessionMachine> mMachine;
    /**
     * A pidfd of mPid, opened at the launch or when the process locked the machine: the VM
     * process is signalled through it, so a reused process id can never be hit. -1 when none.
     */
    int mPidFd = -1;
    /** Snapshot tasks on the machine at rest whose thread has not ended yet. */
    unsigned mcTasksAtRest = 0;
    /**
     * The client ended (or unlocked) while a server task ran on the machine at rest: the session
     * ends once the task is over; until then the client watcher does not look at it.
     */
    bool mfEndAfterTask = false;
    /** The media a starting VM locked, one lock list per attachment (LockMedia). */
    MediumLockListMap mLockedMedia;

    /** Forgets the process (closes its pidfd). */
    void forgetProcess();
    /** Records aPid and opens its pidfd (the process is known to be alive). */
    void recordProcess(RTPROCESS aPid);
};
