// Life cycle of the kernel-mode runtime.
//
// A call of RTR0Init that finds the first one still at work waits until it is done and returns
// its status, so that no caller uses services that are only half set up; a failed first
// initialisation leaves the count at zero for every caller that counted itself meanwhile.
#include "internal-r0drv.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>

#include <nt/ke.h>

#include <atomic>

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
