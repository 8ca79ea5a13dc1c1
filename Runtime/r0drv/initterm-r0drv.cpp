// Life cycle of the kernel-mode runtime.
//
// A call of RTR0Init that finds the first one still at work waits until it is done and returns
// its status, so that no caller uses services that are only half set up; a failed first
// initialisation leaves the count at zero for every caller that counted itself meanwhile.
//
// The guest build (QUIL_R0_GUEST) has no processor or power notifications: a use counter, the
// native part and the thread registry. Its drivers initialise once at load, so a caller that
// comes while the first is at work is not waited for.
#include "internal-r0drv.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <nt/ke.h>

#include <atomic>

#ifdef QUIL_R0_GUEST

namespace {

std::atomic<int32_t> g_crtR0GuestUsers{0};

} // namespace

int RTR0Init(unsigned) noexcept
{
    if (g_crtR0GuestUsers.fetch_add(1) > 0)
        return VINF_SUCCESS;
    int rc = rtR0InitNative();
    if (RT_SUCCESS(rc))
    {
        rc = rtThreadR0Init();
        if (RT_SUCCESS(rc))
            return rc;
        rtR0TermNative();
    }
    // A failed first call leaves nothing counted, so that the next one tries again instead of
    // reporting a runtime that is not up.
    g_crtR0GuestUsers.fetch_sub(1);
    return rc;
}

void RTR0Term() noexcept
{
    int32_t cUsers = g_crtR0GuestUsers.load();
    do
        if (cUsers <= 0)
            return;   // one term too many changes nothing
    while (!g_crtR0GuestUsers.compare_exchange_weak(cUsers, cUsers - 1));
    if (cUsers == 1)
    {
        rtThreadR0Term();
        rtR0MemObjTerm();
        rtR0TermNative();
    }
}

void RTR0TermForced() noexcept
{
    g_crtR0GuestUsers.store(0);
    rtThreadR0Term();
    rtR0MemObjTerm();
}

#else

namespace {

/** Guards the count and the work of the first and the last caller; callers sleep while it is held. */
std::atomic<bool> g_fLocked{false};
int32_t g_cUsers = 0;
/** Finished first initialisations and the status of the latest. */
std::atomic<uint32_t> g_cAttempts{0};
int g_rcLastAttempt = VINF_SUCCESS;

/** Returns whether the caller had to wait. */
bool rtR0LockState() noexcept
{
    bool fWaited = false;
    while (g_fLocked.exchange(true, std::memory_order_acquire))
    {
        fWaited = true;
        LARGE_INTEGER interval;
        interval.QuadPart = -10000;   // 1 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return fWaited;
}

void rtR0UnlockState() noexcept
{
    g_fLocked.store(false, std::memory_order_release);
}

int rtR0InitSteps() noexcept
{
    int rc = rtR0InitNative();
    if (RT_FAILURE(rc))
        return rc;
    rc = rtThreadR0Init();
    if (RT_SUCCESS(rc))
    {
        rc = rtR0MpNotificationInit();
        if (RT_SUCCESS(rc))
        {
            rc = rtR0PowerNotificationInit();
            if (RT_SUCCESS(rc))
                return rc;
            rtR0MpNotificationTerm();
        }
        rtThreadR0Term();
    }
    rtR0TermNative();
    return rc;
}

void rtR0TermSteps() noexcept
{
    rtThreadR0Term();
    rtR0PowerNotificationTerm();
    rtR0MpNotificationTerm();
    rtR0MemObjTerm();
    rtR0TermNative();
}

} // namespace

int RTR0Init(unsigned) noexcept
{
    uint32_t const cAttemptsSeen = g_cAttempts.load();
    bool const fWaited = rtR0LockState();
    int rc = VINF_SUCCESS;
    if (fWaited && g_cAttempts.load() != cAttemptsSeen && RT_FAILURE(g_rcLastAttempt))
        rc = g_rcLastAttempt;   // the first caller failed while this one waited for it
    else if (g_cUsers > 0)
        g_cUsers++;
    else
    {
        rc = rtR0InitSteps();
        g_rcLastAttempt = rc;
        g_cAttempts.fetch_add(1);
        if (RT_SUCCESS(rc))
            g_cUsers = 1;
    }
    rtR0UnlockState();
    return rc;
}

void RTR0Term() noexcept
{
    rtR0LockState();
    if (g_cUsers > 0 && --g_cUsers == 0)
        rtR0TermSteps();
    rtR0UnlockState();
}

void RTR0TermForced() noexcept
{
    rtR0LockState();
    g_cUsers = 0;
    rtR0TermSteps();
    rtR0UnlockState();
}

#endif
