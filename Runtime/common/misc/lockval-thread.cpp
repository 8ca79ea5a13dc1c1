// What the thread registry needs of the lock validator: the per-thread block's set-up, the
// termination check, and the record crossroads that freeing a thread record passes through.
#include "lockvalidator-internal.h"

#include <cstring>

using namespace rt::lockval;

void rtLockValidatorInitPerThread(RTLOCKVALPERTHREAD *pPerThread) noexcept
{
    std::memset(static_cast<void *>(pPerThread), 0, sizeof(*pPerThread));
    pPerThread->bmFreeShrdOwners = UINT32_MAX;
}

bool rtLockValidatorDeletePerThread(RTTHREADINT *) noexcept
{
    return false;
}

void rtLockValidatorXRoadsNSEnter() noexcept
{
    xroadsNSEnter();
}

void rtLockValidatorXRoadsNSLeave() noexcept
{
    xroadsNSLeave();
}
