// Threads that devices and drivers run beside the emulation threads (I/O, polling). The VM's
// owner hears of each through the second thread pair of its MonitorUserMethods.
#pragma once

#include <rt/types.h>

#include <atomic>

struct PDMTHREAD;
using PPDMTHREAD = PDMTHREAD *;

enum PDMTHREADSTATE : uint32_t
{
    PDMTHREADSTATE_INVALID = 0,
    PDMTHREADSTATE_RUNNING = 1,
    PDMTHREADSTATE_TERMINATING = 2,   ///< the owner is going: return from the thread function
    PDMTHREADSTATE_TERMINATED = 3,
};

/** The thread's body; returns when the state leaves RUNNING. */
using PFNPDMTHREAD = int (*)(PPDMTHREAD pThread);
/**
 * Wakes the body from whatever it waits on so that it sees the state change. The monitor stops
 * a thread while it holds its device lock (the owner is being destroyed), so a body must not
 * wait for monitor calls that take that lock once it is asked to stop.
 */
using PFNPDMTHREADWAKEUP = int (*)(PPDMTHREAD pThread);

struct PDMTHREAD
{
    uint32_t u32Version;                     ///< PDM_THREAD_VERSION
    std::atomic<uint32_t> enmState;          ///< a PDMTHREADSTATE
    void *pvUser;                            ///< what the creator passed
    void *pvInternal;                        ///< the monitor's own record
};

inline constexpr uint32_t PDM_THREAD_VERSION = UINT32_C(0xF0F50010);

inline bool PDMThreadShouldRun(PPDMTHREAD pThread)
{
    return pThread->enmState.load() == PDMTHREADSTATE_RUNNING;
}
