// The kernel thread registry: records of the threads the runtime created, keyed by their kernel
// thread objects in an AVL tree under a spinlock taken with interrupts off (registrations and
// lookups come from any context). There is no self slot and no adoption: RTThreadSelf finds only
// threads made by RTThreadCreate, and no record is ever the main thread's.
//
// The kernel keeps its own registry rather than compiling the user-mode one a second time: that
// one is built around a read-write semaphore, the lock validator's per-thread block, the wait
// blocks of the user-mode semaphores and adoption, none of which a driver has.
#include "internal-r0drv.h"
#include "thread-r0drv.h"

#include <rt/assert.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>

#include <cstring>
#include <new>

RTSPINLOCK volatile g_rtThreadR0Spinlock = NIL_RTSPINLOCK;

namespace {

PRTAVLPTRNODE g_ThreadTree = nullptr;

/** Holds the registry lock (interrupts off) for one scope. After termination there is no lock
 *  and no registry: a thread that outlives the runtime only forgets itself. */
class RegistryLock
{
public:
    RegistryLock() noexcept : m_hSpinlock(g_rtThreadR0Spinlock)
    {
        if (m_hSpinlock != NIL_RTSPINLOCK)
            RTSpinlockAcquireNoInts(m_hSpinlock, &m_Tmp);
    }
    ~RegistryLock()
    {
        if (m_hSpinlock != NIL_RTSPINLOCK)
            RTSpinlockReleaseNoInts(m_hSpinlock, &m_Tmp);
    }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

    bool held() const noexcept { return m_hSpinlock != NIL_RTSPINLOCK; }

private:
    RTSPINLOCK m_hSpinlock;
    RTSPINLOCKTMP m_Tmp{};
};

void freeRecord(PRTTHREADINT pThread) noexcept
{
    pThread->u32Magic.store(RTTHREADINT_MAGIC_DEAD);
    RTSemEventMultiDestroy(pThread->EventUser);
    RTSemEventMultiDestroy(pThread->EventTerminated);
    rtThreadR0NativeFree(pThread);
    RTMemFree(pThread);
}

} // namespace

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
    if (g_ThreadTree)
    {
        RTAssertMsg2Weak("WARNING: g_ThreadTree=%p\n", g_ThreadTree);
        g_ThreadTree = nullptr;  // the records belong to their threads, which still run
    }
}

PRTTHREADINT rtThreadR0Alloc(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) noexcept
{
    auto *pThread = static_cast<PRTTHREADINT>(RTMemAllocZ(sizeof(RTTHREADINT)));
    if (!pThread)
        return nullptr;
    new (pThread) RTTHREADINT();
    pThread->u32Magic.store(RTTHREADINT_MAGIC);
    size_t const cchName = strnlen(pszName, sizeof(pThread->szName) - 1);
    memcpy(pThread->szName, pszName, cchName);
    pThread->rc = VERR_PROCESS_RUNNING;
    pThread->enmType.store(enmType);
    pThread->fFlags.store(fFlags);
    pThread->cRefs.store(2 + ((fFlags & RTTHREADFLAGS_WAITABLE) ? 1 : 0));
    pThread->enmState.store(RTTHREADSTATE_INITIALIZING);
    int rc = RTSemEventMultiCreate(&pThread->EventUser);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreate(&pThread->EventTerminated);
        if (RT_SUCCESS(rc))
            return pThread;
        RTSemEventMultiDestroy(pThread->EventUser);
    }
    RTMemFree(pThread);
    return nullptr;
}

uint32_t rtThreadR0Release(PRTTHREADINT pThread) noexcept
{
    uint32_t cRefs = pThread->cRefs.load();
    do
    {
        if (cRefs == 0)
            return 0;
    } while (!pThread->cRefs.compare_exchange_weak(cRefs, cRefs - 1));
    if (cRefs == 1)
        freeRecord(pThread);
    return cRefs - 1;
}

PRTTHREADINT rtThreadR0Retain(RTTHREAD hThread) noexcept
{
    if (!RT_VALID_PTR(hThread) || hThread->u32Magic.load() != RTTHREADINT_MAGIC)
        return nullptr;
    uint32_t cRefs = hThread->cRefs.load();
    do
    {
        if (cRefs == 0)
            return nullptr;
    } while (!hThread->cRefs.compare_exchange_weak(cRefs, cRefs + 1));
    return hThread;
}

void rtThreadR0Insert(PRTTHREADINT pThread, RTNATIVETHREAD hNative) noexcept
{
    RegistryLock lock;
    pThread->Core.Key = reinterpret_cast<void *>(hNative);
    if (lock.held() && RTAvlPVInsert(&g_ThreadTree, &pThread->Core))
        pThread->fInTree.store(true);
}

void rtThreadR0Remove(PRTTHREADINT pThread) noexcept
{
    RegistryLock lock;
    if (pThread->fInTree.exchange(false) && lock.held())
        RTAvlPVRemove(&g_ThreadTree, pThread->Core.Key);
}

RTTHREAD rtThreadR0Lookup(RTNATIVETHREAD hNative) noexcept
{
    RegistryLock lock;
    if (!lock.held())
        return NIL_RTTHREAD;
    return reinterpret_cast<PRTTHREADINT>(RTAvlPVGet(&g_ThreadTree, reinterpret_cast<void *>(hNative)));
}
