// Read-write semaphores: many readers or one writer; the writer may nest its write lock and
// take read locks while it writes.
#pragma once

#include <rt/lockval.h>
#include <rt/types.h>

struct RTSEMRWINTERNAL;
using RTSEMRW = RTSEMRWINTERNAL *;
inline RTSEMRW const NIL_RTSEMRW = nullptr;

inline constexpr uint32_t RTSEMRW_CREATE_NO_VALIDATION = 0x1;

int RTSemRWCreate(RTSEMRW *phRWSem) noexcept;
/** The class, sub-class and name are accepted and not used. */
int RTSemRWCreateEx(RTSEMRW *phRWSem, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                    const char *pszNameFmt, ...) noexcept;
/** VERR_SEM_BUSY while anybody holds it. */
int RTSemRWDestroy(RTSEMRW hRWSem) noexcept;
uint32_t RTSemRWSetSubClass(RTSEMRW hRWSem, uint32_t uSubClass) noexcept;

int RTSemRWRequestRead(RTSEMRW hRWSem, uint32_t cMillies) noexcept;
int RTSemRWRequestReadNoResume(RTSEMRW hRWSem, uint32_t cMillies) noexcept;
int RTSemRWRequestReadDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR uId, const char *pszFile,
                            unsigned iLine, const char *pszFunction) noexcept;
int RTSemRWRequestReadNoResumeDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR uId, const char *pszFile,
                                    unsigned iLine, const char *pszFunction) noexcept;
int RTSemRWReleaseRead(RTSEMRW hRWSem) noexcept;

int RTSemRWRequestWrite(RTSEMRW hRWSem, uint32_t cMillies) noexcept;
int RTSemRWRequestWriteNoResume(RTSEMRW hRWSem, uint32_t cMillies) noexcept;
int RTSemRWRequestWriteDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR uId, const char *pszFile,
                             unsigned iLine, const char *pszFunction) noexcept;
int RTSemRWRequestWriteNoResumeDebug(RTSEMRW hRWSem, uint32_t cMillies, RTHCUINTPTR uId, const char *pszFile,
                                     unsigned iLine, const char *pszFunction) noexcept;
/** VERR_WRONG_ORDER, the write lock kept, when the writer still holds reads at its last release. */
int RTSemRWReleaseWrite(RTSEMRW hRWSem) noexcept;

bool RTSemRWIsWriteOwner(RTSEMRW hRWSem) noexcept;
/** Read locks are not tracked per thread: with readers and no writer the answer is fWannaHear. */
bool RTSemRWIsReadOwner(RTSEMRW hRWSem, bool fWannaHear) noexcept;
// Read without the lock: the values may be changing.
uint32_t RTSemRWGetWriteRecursion(RTSEMRW hRWSem) noexcept;
uint32_t RTSemRWGetWriterReadRecursion(RTSEMRW hRWSem) noexcept;
uint32_t RTSemRWGetReadCount(RTSEMRW hRWSem) noexcept;
