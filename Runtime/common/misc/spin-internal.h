// Bounded busy-waiting for the synchronisation primitives: a short phase with the processor's
// pause hint for an event that another running processor brings about within a moment, then a
// phase that hands the processor to other threads between tries, for when the thread that has
// to act is not running (preempted, or still waking up), until a time budget is spent.
#pragma once

#include <rt/asm.h>
#include <rt/thread.h>
#include <rt/time.h>

/**
 * Calls fnDone until it returns true: up to cPauseTries times with the pause hint between
 * tries, then with a yield between tries until cNsBudget has passed (counted from the first
 * look at the clock, at most sixteen pauses in). Returns the number of the try that succeeded,
 * or 0 when the budget ran out.
 */
template <typename TFnDone>
uint32_t rtSpinUntil(TFnDone &&fnDone, uint32_t cPauseTries, uint64_t cNsBudget) noexcept
{
    uint64_t uStart = 0;  // read at the first look at the clock: a quick success needs none
    for (uint32_t cTries = 1;; cTries++)
    {
        if (fnDone())
            return cTries;
        if (cTries < cPauseTries)
        {
            ASMNopPause();
            if (cTries % 16)
                continue;  // the clock is read every sixteenth pause only
        }
        else
            RTThreadYield();
        uint64_t const uNow = RTTimeNanoTS();
        if (!uStart)
            uStart = uNow;
        else if (uNow - uStart >= cNsBudget)
            return 0;
    }
}
