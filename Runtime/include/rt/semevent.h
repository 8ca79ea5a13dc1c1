// Event semaphores: the auto-reset event (a signal releases one waiter, in the order in which
// the waiters began to wait) and the manual-reset event (a signal releases every waiter and
// stays until reset), and the wait flags that every semaphore of the runtime shares.
#pragma once

#include <rt/lockval.h>
#include <rt/types.h>

struct RTSEMEVENTINT;
using RTSEMEVENT = RTSEMEVENTINT *;
inline RTSEMEVENT const NIL_RTSEMEVENT = nullptr;

struct RTSEMEVENTMULTIINT;
using RTSEMEVENTMULTI = RTSEMEVENTMULTIINT *;
inline RTSEMEVENTMULTI const NIL_RTSEMEVENTMULTI = nullptr;

inline constexpr uint32_t RTSEMEVENT_CREATE_NO_VALIDATION = 0x1;
/** The record comes from the untagged base allocator, for events made underneath the heap. */
inline constexpr uint32_t RTSEMEVENT_CREATE_BOOTSTRAP = 0x4;
inline constexpr uint32_t RTSEMEVENTMULTI_CREATE_NO_VALIDATION = 0x1;

inline constexpr uint32_t RTSEMWAIT_FLAGS_RELATIVE = 0x01;
inline constexpr uint32_t RTSEMWAIT_FLAGS_ABSOLUTE = 0x02;
inline constexpr uint32_t RTSEMWAIT_FLAGS_NANOSECS = 0x04;
inline constexpr uint32_t RTSEMWAIT_FLAGS_MILLISECS = 0x08;
inline constexpr uint32_t RTSEMWAIT_FLAGS_INDEFINITE = 0x10;
inline constexpr uint32_t RTSEMWAIT_FLAGS_NORESUME = 0x20;
inline constexpr uint32_t RTSEMWAIT_FLAGS_RESUME = 0x40;

int RTSemEventCreate(RTSEMEVENT *phEventSem) noexcept;
/** The class and the name are accepted and not used. */
int RTSemEventCreateEx(RTSEMEVENT *phEventSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                       const char *pszNameFmt, ...) noexcept;
int RTSemEventDestroy(RTSEMEVENT hEventSem) noexcept;
int RTSemEventSignal(RTSEMEVENT hEventSem) noexcept;
/** Resumes after interruptions for the time that is left. */
int RTSemEventWait(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept;
int RTSemEventWaitNoResume(RTSEMEVENT hEventSem, uint32_t cMillies) noexcept;
void RTSemEventSetSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) noexcept;
void RTSemEventAddSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) noexcept;
void RTSemEventRemoveSignaller(RTSEMEVENT hEventSem, RTTHREAD hThread) noexcept;

int RTSemEventMultiCreate(RTSEMEVENTMULTI *phEventMultiSem) noexcept;
int RTSemEventMultiCreateEx(RTSEMEVENTMULTI *phEventMultiSem, uint32_t fFlags, RTLOCKVALCLASS hClass,
                            const char *pszNameFmt, ...) noexcept;
int RTSemEventMultiDestroy(RTSEMEVENTMULTI hEventMultiSem) noexcept;
int RTSemEventMultiSignal(RTSEMEVENTMULTI hEventMultiSem) noexcept;
int RTSemEventMultiReset(RTSEMEVENTMULTI hEventMultiSem) noexcept;
int RTSemEventMultiWaitEx(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout) noexcept;
int RTSemEventMultiWaitExDebug(RTSEMEVENTMULTI hEventMultiSem, uint32_t fFlags, uint64_t uTimeout,
                               RTHCUINTPTR uId, const char *pszFile, unsigned iLine,
                               const char *pszFunction) noexcept;
int RTSemEventMultiWait(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept;
int RTSemEventMultiWaitNoResume(RTSEMEVENTMULTI hEventMultiSem, uint32_t cMillies) noexcept;
void RTSemEventMultiSetSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) noexcept;
void RTSemEventMultiAddSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) noexcept;
void RTSemEventMultiRemoveSignaller(RTSEMEVENTMULTI hEventMultiSem, RTTHREAD hThread) noexcept;
