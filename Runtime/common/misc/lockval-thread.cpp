// What the thread registry needs of the lock validator: the per-thread block's set-up, the
// termination check, and the record crossroads that freeing a thread record passes through.
#include <rt/mem.h>

#include "lockvalidator-internal.h"

#include <cstring>

using namespace rt::lockval;

void rtLockValidatorInitPerThread(RTLOCKVALPERTHREAD *pPerThread) noexcept
{
    std::memset(static_cast<void *>(pPerThread), 0, sizeof(*pPerThread));
    pPerThread->bmFreeShrdOwners = UINT32_MAX;
}

bool rtLockValidatorDeletePerThread(RTTHREADINT *pThread) noexcept
{
    RTLOCKVALPERTHREAD &PerThread = pThread->LockValidator;
    PRTLOCKVALRECUNION pTop = load(PerThread.pStackTop);
    if (pTop && !g_fQuiet.load())
    {
        // The record has no references left, so the stack is printed without the thread test.
        complainFirst("Thread terminating owning locks!", nullptr, pThread, pTop, false);
        printLockStackUnchecked(pThread, 0, 1, pTop);
    }
    while (PRTLOCKVALNESTREC pNest = PerThread.pFreeNestRecs)
    {
        PerThread.pFreeNestRecs = pNest->pNextFree;
        RTMemFree(pNest);
    }
    return g_fMayPanic.load();
}

void rtLockValidatorXRoadsNSEnter() noexcept
{
    xroadsNSEnter();
}

void rtLockValidatorXRoadsNSLeave() noexcept
{
    xroadsNSLeave();
}
