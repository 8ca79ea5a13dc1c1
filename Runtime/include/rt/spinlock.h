// Spinlocks: a busy-waiting lock word for very short sections that never block.
#pragma once

#include <rt/types.h>

struct RTSPINLOCKINTERNAL;
using RTSPINLOCK = RTSPINLOCKINTERNAL *;
inline RTSPINLOCK const NIL_RTSPINLOCK = nullptr;

/** The caller's temporary, zeroed by the caller; the interrupt-disabling forms keep the saved
 *  flags in it, the kernel build also the interrupt request level it found. */
struct RTSPINLOCKTMP
{
    uint64_t uFlags;
    uint8_t uIrql;
};
using PRTSPINLOCKTMP = RTSPINLOCKTMP *;

int RTSpinlockCreate(RTSPINLOCK *pSpinlock) noexcept;
/** VERR_INVALID_PARAMETER for nil or a record that is not a live spinlock. */
int RTSpinlockDestroy(RTSPINLOCK Spinlock) noexcept;
void RTSpinlockAcquire(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockRelease(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockAcquireNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
void RTSpinlockReleaseNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept;
