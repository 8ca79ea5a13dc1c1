// Threads: named threads in a process-wide registry, adoption of threads the runtime did not
// create, waitable threads, the user event for start-up handshakes, thread types and states.
#pragma once

#include <rt/cpuset.h>
#include <rt/types.h>

#include <cstdarg>

using PFNRTTHREAD = int (*)(RTTHREAD hThreadSelf, void *pvUser);

enum RTTHREADTYPE : uint32_t
{
    RTTHREADTYPE_INVALID = 0,
    RTTHREADTYPE_LOWEST = 1,
    RTTHREADTYPE_USER_BELOW_NORMAL = 2,
    RTTHREADTYPE_BELOW_DEFAULT = 3,
    RTTHREADTYPE_DEFAULT = 4,
    RTTHREADTYPE_USER_NORMAL_5 = 5,
    RTTHREADTYPE_USER_NORMAL_6 = 6,
    RTTHREADTYPE_USER_NORMAL_7 = 7,
    RTTHREADTYPE_USER_ABOVE_NORMAL = 8,
    RTTHREADTYPE_ABOVE_DEFAULT = 9,
    RTTHREADTYPE_HIGH = 10,
    RTTHREADTYPE_TIMER = 11,
    RTTHREADTYPE_END = 12
};

enum RTTHREADRUNSTATE : uint32_t
{
    RTTHREADSTATE_INVALID = 0,
    RTTHREADSTATE_INITIALIZING = 1,
    RTTHREADSTATE_TERMINATED = 2,
    RTTHREADSTATE_RUNNING = 3,
    RTTHREADSTATE_CRITSECT = 4,
    RTTHREADSTATE_EVENT = 5,
    RTTHREADSTATE_EVENT_MULTI = 6,
    RTTHREADSTATE_FAST_MUTEX = 7,
    RTTHREADSTATE_MUTEX = 8,
    RTTHREADSTATE_RW_READ = 9,
    RTTHREADSTATE_RW_WRITE = 10,
    RTTHREADSTATE_SLEEP = 11,
    RTTHREADSTATE_SPIN_MUTEX = 12,
    RTTHREADSTATE_END = 13
};

/** The thread can be waited for, once, with RTThreadWait. */
inline constexpr uint32_t RTTHREADFLAGS_WAITABLE = 0x1;

// Creation and identity.
int RTThreadCreate(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                   RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) noexcept;
int RTThreadCreateV(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                    RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, va_list va) noexcept;
int RTThreadCreateF(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                    RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, ...) noexcept;
RTTHREAD RTThreadSelf() noexcept;
RTTHREAD RTThreadSelfAutoAdopt() noexcept;
int RTThreadAdopt(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName, RTTHREAD *pThread) noexcept;
RTNATIVETHREAD RTThreadNativeSelf() noexcept;
RTTHREAD RTThreadFromNative(RTNATIVETHREAD NativeThread) noexcept;
RTNATIVETHREAD RTThreadGetNative(RTTHREAD hThread) noexcept;
const char *RTThreadSelfName() noexcept;
const char *RTThreadGetName(RTTHREAD hThread) noexcept;
int RTThreadSetName(RTTHREAD hThread, const char *pszName) noexcept;
bool RTThreadIsMain(RTTHREAD hThread) noexcept;
bool RTThreadIsSelfKnown() noexcept;
bool RTThreadIsSelfAlive() noexcept;
bool RTThreadIsInitialized() noexcept;

// Types and priorities.
int RTThreadSetType(RTTHREAD hThread, RTTHREADTYPE enmType) noexcept;
RTTHREADTYPE RTThreadGetType(RTTHREAD hThread) noexcept;
int RTProcSetPriority(uint32_t enmPriority) noexcept;
uint32_t RTProcGetPriority() noexcept;

// Synchronisation with the thread.
int RTThreadUserSignal(RTTHREAD hThread) noexcept;
int RTThreadUserReset(RTTHREAD hThread) noexcept;
int RTThreadUserWait(RTTHREAD hThread, uint32_t cMillies) noexcept;
int RTThreadUserWaitNoResume(RTTHREAD hThread, uint32_t cMillies) noexcept;
/** VERR_THREAD_NOT_WAITABLE for a thread created without RTTHREADFLAGS_WAITABLE or already waited for. */
int RTThreadWait(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept;
int RTThreadWaitNoResume(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept;

// States, set by the synchronisation primitives while a thread blocks.
void RTThreadBlocking(RTTHREAD hThread, RTTHREADRUNSTATE enmState, bool fReallySleeping) noexcept;
void RTThreadUnblocked(RTTHREAD hThread, RTTHREADRUNSTATE enmCurState) noexcept;
RTTHREADRUNSTATE RTThreadGetState(RTTHREAD hThread) noexcept;
RTTHREADRUNSTATE RTThreadGetReallySleeping(RTTHREAD hThread) noexcept;
const char *RTThreadStateName(RTTHREADRUNSTATE enmState) noexcept;

// Platform services.
int RTThreadSleep(uint32_t cMillies) noexcept;
/** True when another thread seems to have run meanwhile. */
bool RTThreadYield() noexcept;
int RTThreadSetAffinity(PCRTCPUSET pCpuSet) noexcept;
int RTThreadGetAffinity(PRTCPUSET pCpuSet) noexcept;
int RTThreadGetExecutionTimeMilli(uint64_t *pcMsKernelTime, uint64_t *pcMsUserTime) noexcept;
