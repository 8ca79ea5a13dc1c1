// Kernel threads: creation of system threads, waiting for them, their user events, names and
// types, on the kernel registry.
#include "thread-r0drv.h"

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/format.h>

#include <cstring>

namespace {

/** Holds a reference on a thread record for one operation. */
class ThreadRef
{
public:
    // A stale or foreign handle leaves m_pThread null, so every user must test the object before
    // going through operator->.
    explicit ThreadRef(RTTHREAD hThread) noexcept : m_pThread(rtThreadR0Retain(hThread)) {}
    ~ThreadRef()
    {
        if (m_pThread)
            rtThreadR0Release(m_pThread);
    }
    // A copy would release the same reference twice, so copying is ruled out.
    ThreadRef(const ThreadRef &) = delete;
    ThreadRef &operator=(const ThreadRef &) = delete;

    PRTTHREADINT operator->() const noexcept { return m_pThread; }
    PRTTHREADINT get() const noexcept { return m_pThread; }
    explicit operator bool() const noexcept { return m_pThread != nullptr; }

private:
    PRTTHREADINT m_pThread;
};

// Shared body of both wait calls. A timeout or interruption leaves the waitable flag and its
// reference alone, so the caller can wait again. After a successful wait, a later one gets
// VERR_THREAD_NOT_WAITABLE.
int waitForThread(RTTHREAD hThread, uint32_t cMillies, int *prc, bool fResume) noexcept
{
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    if (!(Thread->fFlags.load() & RTTHREADFLAGS_WAITABLE))
        return VERR_THREAD_NOT_WAITABLE;
    int const rc = fResume ? RTSemEventMultiWait(Thread->EventTerminated, cMillies)
                           : RTSemEventMultiWaitNoResume(Thread->EventTerminated, cMillies);
    if (RT_SUCCESS(rc))
    {
        // The event is signalled from within the thread's last steps, so the wait goes on here
        // until those are over.
        rtThreadR0NativeWaitGone(Thread.get());
        if (prc)
            *prc = Thread->rc;
        // fetch_and returns the old flags, so of several waiters woken together just one sees the
        // bit set and drops the waitable reference. The record survives this release because the
        // local ThreadRef still holds its own.
        if (Thread->fFlags.fetch_and(~RTTHREADFLAGS_WAITABLE) & RTTHREADFLAGS_WAITABLE)
            rtThreadR0Release(Thread.get());
    }
    return rc;
}

} // namespace

void rtThreadR0Main(PRTTHREADINT pThread, RTNATIVETHREAD hNative) noexcept
{
    // Registration comes before the start signal and the thread function, so that RTThreadSelf
    // works inside pfnThread and the creator resumes with the thread already registered.
    rtThreadR0Insert(pThread, hNative);
    pThread->fStarted.store(1, std::memory_order_release);
    pThread->fStarted.notify_all();

    // A refused type has no kernel priority; the thread runs at the one it was given.
    rtThreadR0NativeSetPriority(hNative, static_cast<RTTHREADTYPE>(pThread->enmType.load()));
    pThread->enmState.store(RTTHREADSTATE_RUNNING);
    int const rc = pThread->pfnThread(pThread, pThread->pvUser);

    // The exit code is a plain field, so it must be written before EventTerminated is signalled;
    // waiters read it after waking.
    pThread->rc = rc;
    pThread->enmState.store(RTTHREADSTATE_TERMINATED);
    // Out of the registry before the waiters wake: a driver that has waited for its threads may
    // tear the runtime (and the registry's lock) down at once.
    rtThreadR0Remove(pThread);
    RTSemEventMultiSignal(pThread->EventTerminated);
    // Drops the thread's own reference. For a thread that isn't waitable this may be the last one
    // and free the record, so pThread must not be used afterwards.
    rtThreadR0Release(pThread);
}

// The name needs 1 to 15 characters, since szName holds 16 bytes with the terminator; a longer one
// is refused, not cut. pThread may be null when the caller wants no handle.
int RTThreadCreate(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                   RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) noexcept
{
    // Types outside 1 to 11 have no priority to give and are refused here, as in user mode.
    if (   (pThread && !RT_VALID_PTR(pThread))
        || !RT_VALID_PTR(reinterpret_cast<void *>(pfnThread))
        || !RT_VALID_PTR(pszName) || !*pszName || strnlen(pszName, 16) >= 16
        || fFlags >= 2
        || enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;

    int rc;
    // A waitable thread starts with three references: creator, thread and waiter. One that isn't
    // waitable starts with two.
    PRTTHREADINT pNew = rtThreadR0Alloc(enmType, fFlags, pszName);
    if (pNew)
    {
        pNew->pfnThread = pfnThread;
        pNew->pvUser = pvUser;
        pNew->cbStack = cbStack;
        // The function and its argument have to be in the record by now, because the new thread
        // can run before this call returns. On failure the record is already gone, so the error
        // path below only reports rc.
        rc = rtThreadR0NativeCreate(pNew);
        if (RT_SUCCESS(rc))
        {
            if (pThread)
                *pThread = pNew;
            // The creator's reference ends here. The returned handle of a waitable thread stays
            // usable through the waiter's reference; otherwise only the thread's own keeps the
            // record alive.
            rtThreadR0Release(pNew);
            return VINF_SUCCESS;
        }
    }
    else
        rc = VERR_NO_TMP_MEMORY;
    RTAssertMsg1Weak("RT_SUCCESS_NP(rc)", __LINE__, __FILE__, "RTThreadCreate");
    RTAssertMsg2Weak("%Rra\n", rc);
    return rc;
}

int RTThreadCreateV(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                    RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, va_list va) noexcept
{
    // The buffer is larger than the 15-character limit, so an overlong name is still overlong when
    // RTThreadCreate checks it. A 20-character result is refused with VERR_INVALID_PARAMETER
    // instead of being shortened.
    char szName[32];
    RTStrPrintfV(szName, sizeof(szName), pszNameFmt, va);
    return RTThreadCreate(pThread, pfnThread, pvUser, cbStack, enmType, fFlags, szName);
}

int RTThreadCreateF(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                    RTTHREADTYPE enmType, uint32_t fFlags, const char *pszNameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTThreadCreateV(pThread, pfnThread, pvUser, cbStack, enmType, fFlags, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTTHREAD RTThreadSelf() noexcept
{
    return rtThreadR0Lookup(RTThreadNativeSelf());
}

/** There is no adoption in the kernel: a thread the runtime did not create stays unknown. */
RTTHREAD RTThreadSelfAutoAdopt() noexcept
{
    return RTThreadSelf();
}

RTTHREAD RTThreadFromNative(RTNATIVETHREAD NativeThread) noexcept
{
    return rtThreadR0Lookup(NativeThread);
}

RTNATIVETHREAD RTThreadGetNative(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    // Core.Key is filled in at registration, and fInTree is cleared when the thread ends, so a
    // finished or unregistered thread gives NIL_RTNATIVETHREAD.
    return Thread && Thread->fInTree.load() ? reinterpret_cast<RTNATIVETHREAD>(Thread->Core.Key) : NIL_RTNATIVETHREAD;
}

const char *RTThreadSelfName() noexcept
{
    RTTHREAD hSelf = RTThreadSelf();
    return hSelf ? hSelf->szName : nullptr;
}

const char *RTThreadGetName(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    // The result points into the record and carries no reference, so it is good only while
    // something else keeps the record alive.
    return Thread ? Thread->szName : nullptr;
}

bool RTThreadIsMain(RTTHREAD) noexcept
{
    return false;
}

int RTThreadSetType(RTTHREAD hThread, RTTHREADTYPE enmType) noexcept
{
    if (enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    if (Thread->enmState.load() == RTTHREADSTATE_TERMINATED)
        return VERR_THREAD_IS_DEAD;
    // The priority is changed first and the type stored only on success, so a refused type leaves
    // the old one visible to RTThreadGetType.
    int const rc = rtThreadR0NativeSetPriority(reinterpret_cast<RTNATIVETHREAD>(Thread->Core.Key), enmType);
    if (RT_SUCCESS(rc))
        Thread->enmType.store(enmType);
    return rc;
}

RTTHREADTYPE RTThreadGetType(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? static_cast<RTTHREADTYPE>(Thread->enmType.load()) : RTTHREADTYPE_INVALID;
}

RTTHREADRUNSTATE RTThreadGetState(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? static_cast<RTTHREADRUNSTATE>(Thread->enmState.load()) : RTTHREADSTATE_INVALID;
}

int RTThreadUserSignal(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? RTSemEventMultiSignal(Thread->EventUser) : VERR_INVALID_HANDLE;
}

int RTThreadUserReset(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? RTSemEventMultiReset(Thread->EventUser) : VERR_INVALID_HANDLE;
}

int RTThreadUserWait(RTTHREAD hThread, uint32_t cMillies) noexcept
{
    ThreadRef Thread(hThread);
    // The reference is held for the whole wait, so the event can't be destroyed under a blocked
    // caller when the thread ends meanwhile.
    return Thread ? RTSemEventMultiWait(Thread->EventUser, cMillies) : VERR_INVALID_HANDLE;
}

int RTThreadUserWaitNoResume(RTTHREAD hThread, uint32_t cMillies) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? RTSemEventMultiWaitNoResume(Thread->EventUser, cMillies) : VERR_INVALID_HANDLE;
}

int RTThreadWait(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept
{
    return waitForThread(hThread, cMillies, prc, true);
}

int RTThreadWaitNoResume(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept
{
    return waitForThread(hThread, cMillies, prc, false);
}
