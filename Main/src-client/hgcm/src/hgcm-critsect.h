// Entering the short critical sections of host-guest communication (the object pool lock, a
// thread's lists, a service's client ids). They are held for one map or list operation, so a
// caller that finds one taken tries again for a moment before it blocks: a blocked caller is
// handed the section in order, and under many callers that turns into a convoy of wake-ups.
#pragma once

#include <rt/asm.h>
#include <rt/critsect.h>
#include <rt/err.h>

inline int hgcmCritSectEnter(PRTCRITSECTION pCritSect) noexcept
{
    for (unsigned cTries = 0; cTries < 128; cTries++)
    {
        int rc = RTCritSectTryEnter(pCritSect);
        if (rc != VERR_SEM_BUSY)
            return rc;
        ASMNopPause();
    }
    return RTCritSectEnter(pCritSect);
}
