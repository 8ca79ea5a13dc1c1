// The kernel thread registry's lock, made at initialisation: registrations come from any
// context, so it is taken with interrupts off.
#include "internal-r0drv.h"

#include <rt/err.h>

RTSPINLOCK volatile g_rtThreadR0Spinlock = NIL_RTSPINLOCK;

int rtThreadR0Init() noexcept
{
    RTSPINLOCK hSpinlock = NIL_RTSPINLOCK;
    int rc = RTSpinlockCreate(&hSpinlock);
    if (RT_SUCCESS(rc))
        g_rtThreadR0Spinlock = hSpinlock;
    return rc;
}

void rtThreadR0Term() noexcept
{
    RTSPINLOCK hSpinlock = g_rtThreadR0Spinlock;
    g_rtThreadR0Spinlock = NIL_RTSPINLOCK;
    if (hSpinlock != NIL_RTSPINLOCK)
        RTSpinlockDestroy(hSpinlock);
}
