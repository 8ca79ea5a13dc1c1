// What the client watcher asks of a machine: whether its session is open (and the session's
// mutex) or its VM process is still spawning, and the two checks it runs when a watched client
// or process ends. The machine and its session machine implement it.
#pragma once

#include <glue/com-ptr.h>

#include <com/unknown.h>
#include <rt/process.h>

#include <memory>

namespace win {
class NamedMutex;
}

struct WatchedMachine : public IUnknown
{
    /**
     * True when the machine's session is Locked or Unlocking and a session machine exists; gives
     * that session machine and its session mutex (the client holds it while the session is open).
     */
    virtual bool isSessionOpen(ComPtr<WatchedMachine> &aSessionMachine, std::shared_ptr<win::NamedMutex> &aMutex) = 0;
    /** True when the session is Spawning and the spawned process's id is known; gives the id. */
    virtual bool isSessionSpawning(RTPROCESS &aPid) = 0;
    /**
     * Called on the session machine that isSessionOpen gave, once the watcher holds its mutex
     * (the client released it or ended): releases the mutex and ends the session. True when the
     * session machine is gone or was torn down.
     */
    virtual bool checkForClientEnd() = 0;
    /**
     * Called on the machine when a process it spawned (aPid) ended: fails the start if it is
     * still Spawning with that process; a later launch's process is none of its business.
     */
    virtual bool checkForSpawnFailure(RTPROCESS aPid) = 0;
};
