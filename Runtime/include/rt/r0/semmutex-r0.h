// Recursive mutexes of the kernel build, on the platform's kernel mutex.
#pragma once

#include <rt/lockval.h>
#include <rt/types.h>

struct RTSEMMUTEXINTERNAL;
using RTSEMMUTEX = RTSEMMUTEXINTERNAL *;
inline RTSEMMUTEX const NIL_RTSEMMUTEX = nullptr;

inline constexpr uint32_t RTSEMMUTEX_FLAGS_NO_LOCK_VAL = 0x1;

int RTSemMutexCreate(RTSEMMUTEX *phMutexSem) noexcept;
/** Class, subclass and name are accepted and not used. */
int RTSemMutexCreateEx(RTSEMMUTEX *phMutexSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                       const char *pszNameFmt, ...) noexcept;
int RTSemMutexDestroy(RTSEMMUTEX hMutexSem) noexcept;
int RTSemMutexRequest(RTSEMMUTEX hMutexSem, uint32_t cMillies) noexcept;
int RTSemMutexRequestNoResume(RTSEMMUTEX hMutexSem, uint32_t cMillies) noexcept;
int RTSemMutexRequestDebug(RTSEMMUTEX hMutexSem, uint32_t cMillies, RTHCUINTPTR uId, const char *pszFile,
                           unsigned iLine, const char *pszFunction) noexcept;
int RTSemMutexRequestNoResumeDebug(RTSEMMUTEX hMutexSem, uint32_t cMillies, RTHCUINTPTR uId,
                                   const char *pszFile, unsigned iLine, const char *pszFunction) noexcept;
int RTSemMutexRelease(RTSEMMUTEX hMutexSem) noexcept;
bool RTSemMutexIsOwned(RTSEMMUTEX hMutexSem) noexcept;
