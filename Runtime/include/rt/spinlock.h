// Spinlocks: a busy-waiting lock word for very short sections that never block.
#pragma once

#include <rt/types.h>

struct RTSPINLOCKINTERNAL;
using RTSPINLOCK = RTSPINLOCKINTERNAL *;
inline RTSPINLOCK const NIL_RTSPINLOCK = nullptr;

/** The caller's temporary; the interrupt-disabling forms keep the saved flags in it. */
struct RTSPINLOCKTMP
{
    uint64_t uFlags;
};
using PRTSPINLOCKTMP = RTSPINLOCKTMP *;

int RTSpinlockCreate(RTSPINLOCK *pSpinlock) noexcept;
/** VERR_INVALID_PARAMETER for nil or a record that is not a live spinlock. */
int RTSpinlockDestroy(RTSPINLOCK Spinlock) noexcept;
void RTSpinlockAcquire(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockRelease(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockAcquireNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockReleaseNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
