// What the thread registry needs of the lock validator before the validator itself exists:
// the per-thread block's set-up and termination check (nothing to check yet) and the record
// crossroads that freeing a thread record passes through.
#include <rt/err.h>
#include <rt/lockval.h>
#include <rt/once.h>
#include <rt/semxroads.h>

#include "thread-internal.h"

#include <cstring>

namespace {

RTONCE g_XRoadsOnce = RTONCE_INITIALIZER;
/** Created on first use and never destroyed. */
RTSEMXROADS g_hXRoads = NIL_RTSEMXROADS;

int createXRoads(void *, void *) noexcept
{
    return RTSemXRoadsCreate(&g_hXRoads);
}

RTSEMXROADS recordCrossroads() noexcept
{
    // A nil crossroads (creation failed) lets everyone pass.
    RTOnce(&g_XRoadsOnce, createXRoads, nullptr, nullptr);
    return g_hXRoads;
}

} // namespace

void RTLockValidatorRecExclDestroy(RTLOCKVALRECEXCL **ppRec) noexcept
{
    // No record is ever made until the validator exists.
    *ppRec = nullptr;
}

void rtLockValidatorInitPerThread(RTLOCKVALPERTHREAD *pPerThread) noexcept
{
    std::memset(pPerThread, 0, sizeof(*pPerThread));
}

void rtLockValidatorDeletePerThread(RTLOCKVALPERTHREAD *) noexcept
{
}

void rtLockValidatorXRoadsNSEnter() noexcept
{
    RTSemXRoadsNSEnter(recordCrossroads());
}

void rtLockValidatorXRoadsNSLeave() noexcept
{
    RTSemXRoadsNSLeave(recordCrossroads());
}
