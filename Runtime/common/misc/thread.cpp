// Threads: records, the registry, adoption, waiting, names, types and states.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/semrw.h>
#include <rt/thread.h>

#include "thread-internal.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

/** The registry: records keyed by native thread identifier, and its lock. */
RTSEMRW g_hThreadRW = NIL_RTSEMRW;
// Root of the AVL tree, null while the registry is empty. Changes need the write lock; the one
// exception is the insertion made by rtThreadInit before any other thread can get in.
PRTAVLPTRNODE g_ThreadTree = nullptr;
// Stored with release as the last step of a successful rtThreadInit. A thread that reads true with
// acquire therefore also sees the finished lock and self slot.
std::atomic<bool> g_fThreadInitialized{false};
// A statically initialised mutex works before any set-up has run, so it can order threads that
// race to initialise. The loser finds g_hThreadRW set and gets VINF_ALREADY_INITIALIZED.
pthread_mutex_t g_ThreadInitMtx = PTHREAD_MUTEX_INITIALIZER;
// Numbers the made-up names of adopted threads. It only counts up, so it is not the number of
// adopted threads now alive.
std::atomic<uint32_t> g_cAlienThreads{0};
// The last value RTProcSetPriority applied in full, from 1 to 5. A failed call leaves it alone.
std::atomic<uint32_t> g_uProcessPriority{1};

// Ends the process, so code after a lock call runs only with the lock really held. The caller
// passes the name that the assertion is to show.
void registryLockFailed(int rc, const char *pszFunction) noexcept
{
    RTAssertMsg1Weak("RT_SUCCESS_NP(rc)", __LINE__, __FILE__, pszFunction);
    RTAssertMsg2Weak("%Rra\n", rc);
    std::abort();
}

// Lets any entry point be the first one used. Losing the race to initialise is no error, because
// VINF_ALREADY_INITIALIZED counts as success.
void ensureInitialized() noexcept
{
    if (!g_fThreadInitialized.load(std::memory_order_acquire))
    {
        int const rc = rtThreadInit();
        if (RT_FAILURE(rc))
            registryLockFailed(rc, "rtThreadInit");
    }
}

void lockRD() noexcept
{
    ensureInitialized();
    int const rc = RTSemRWRequestRead(g_hThreadRW, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        registryLockFailed(rc, "rtThreadLockRD");
}

// Needs no initialisation check: whoever holds the lock got it through lockRD, which made that
// check.
void unlockRD() noexcept
{
    int const rc = RTSemRWReleaseRead(g_hThreadRW);
    if (RT_FAILURE(rc))
        registryLockFailed(rc, "rtThreadUnLockRD");
}

// Must not be called while rtThreadInit runs: the flag is still false then, so ensureInitialized
// would enter rtThreadInit again and lock g_ThreadInitMtx a second time on the same thread.
void lockRW() noexcept
{
    ensureInitialized();
    int const rc = RTSemRWRequestWrite(g_hThreadRW, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        registryLockFailed(rc, "rtThreadLockRW");
}

void unlockRW() noexcept
{
    int const rc = RTSemRWReleaseWrite(g_hThreadRW);
    if (RT_FAILURE(rc))
        registryLockFailed(rc, "rtThreadUnLockRW");
}

// The native identifier stored as the tree key. It is null until insertLocked sets it, and
// freeRecord puts it back to null.
void *keyOf(PRTTHREADINT pThread) noexcept
{
    return atomicOf(pThread->Core.Key).load(std::memory_order_relaxed);
}

/** Read with acquire: a thread seen TERMINATED has done all it did before it ended. */
RTTHREADRUNSTATE stateOf(PRTTHREADINT pThread) noexcept
{
    return static_cast<RTTHREADRUNSTATE>(atomicOf(pThread->enmState).load(std::memory_order_acquire));
}

void setState(PRTTHREADINT pThread, RTTHREADRUNSTATE enmState) noexcept
{
    atomicOf(pThread->enmState).exchange(enmState);
}

// The caller must keep cchName below the size of szName, as the terminator goes to that index. It
// is written first: changing "worker" to "io" gives "wo" and then "io", in the order of the
// stores.
void storeName(PRTTHREADINT pThread, const char *pszName, size_t cchName) noexcept
{
    // Other threads may read the name while it changes; they see whole bytes.
    atomicOf(pThread->szName[cchName]).store('\0', std::memory_order_relaxed);
    for (size_t i = 0; i < cchName; i++)
        atomicOf(pThread->szName[i]).store(pszName[i], std::memory_order_relaxed);
}

// Builds a record that is not yet in the registry, or returns null with everything undone. The
// caller fills in what its kind of thread needs and must account for the references set here.
PRTTHREADINT allocRecord(RTTHREADTYPE enmType, uint32_t fFlags, uint32_t fIntFlags, const char *pszName) noexcept
{
    auto *pThread = static_cast<PRTTHREADINT>(RTMemAllocZTag(sizeof(RTTHREADINT), RTMEM_TAG_HERE));
    if (!pThread)
        return nullptr;
    pThread->u32Magic = RTTHREADINT_MAGIC;
    // A name that is too long is cut here, not refused. This matters for adoption, since
    // RTThreadCreate has already refused such names.
    size_t const cchName = strnlen(pszName, sizeof(pThread->szName) - 1);
    storeName(pThread, pszName, cchName);
    // Stands as the result until terminate stores the real one.
    pThread->rc = VERR_PROCESS_RUNNING;
    pThread->enmType = enmType;
    pThread->fFlags = fFlags;
    pThread->fIntFlags = fIntFlags;
    // One reference is for whoever sets the record up, one for the thread itself and one more for
    // a future waiter. A waitable thread starts at 3: RTThreadCreate's drop leaves 2, terminate
    // leaves 1, and the first successful wait leaves 0 and frees the record.
    pThread->cRefs = 2 + ((fFlags & RTTHREADFLAGS_WAITABLE) ? 1 : 0);
    pThread->enmState = RTTHREADSTATE_INITIALIZING;
    pThread->hNativeHandle = ~uint64_t(0);
    rtLockValidatorInitPerThread(&pThread->LockValidator);
    rtWaitBlockInit(&pThread->Wait);
    int rc = RTSemEventMultiCreateEx(&pThread->EventUser, RTSEMEVENTMULTI_CREATE_NO_VALIDATION, NIL_RTLOCKVALCLASS, nullptr);
    if (RT_SUCCESS(rc))
    {
        rc = RTSemEventMultiCreateEx(&pThread->EventTerminated, RTSEMEVENTMULTI_CREATE_NO_VALIDATION,
                                     NIL_RTLOCKVALCLASS, nullptr);
        if (RT_SUCCESS(rc))
            return pThread;
        // Only the first event exists at this point. The wait block and the memory are given back
        // below, on the path shared with a failure of the first event.
        RTSemEventMultiDestroy(pThread->EventUser);
    }
    rtWaitBlockTerm(&pThread->Wait);
    RTMemFree(pThread);
    return nullptr;
}

/** Takes the record out of the registry if it is in it. */
void removeRecord(PRTTHREADINT pThread) noexcept
{
    lockRW();
    // fetch_and returns the old flags, so testing and clearing are one step and a second call does
    // nothing. The key must still be in place here, which is why freeRecord clears it only
    // afterwards.
    if (atomicOf(pThread->fIntFlags).fetch_and(~RTTHREADINT_FLAGS_IN_TREE) & RTTHREADINT_FLAGS_IN_TREE)
        RTAvlPVRemove(&g_ThreadTree, keyOf(pThread));
    unlockRW();
}

// Reached from releaseRecord when the count drops to 0. The record is first made unreachable, then
// its events and wait block are torn down, and the memory goes last.
void freeRecord(PRTTHREADINT pThread) noexcept
{
    // A thread that went through terminate is already out of the registry. This branch serves a
    // record whose last reference goes while it is still listed.
    if (atomicOf(pThread->fIntFlags).load() & RTTHREADINT_FLAGS_IN_TREE)
    {
        atomicOf(pThread->cRefs).fetch_add(1);
        removeRecord(pThread);
        // A plain subtraction, because releaseRecord would see the count go from 1 to 0 and call
        // freeRecord again.
        atomicOf(pThread->cRefs).fetch_sub(1);
    }

    rtLockValidatorXRoadsNSEnter();
    rtLockValidatorDeletePerThread(pThread);
    // From here on retainHandle refuses the handle by its magic as well as by its count.
    atomicOf(pThread->u32Magic).store(RTTHREADINT_MAGIC_DEAD, std::memory_order_relaxed);
    atomicOf(pThread->Core.Key).store(nullptr, std::memory_order_relaxed);
    // The handles are copied out so that the record shows NIL before the events are destroyed,
    // which happens only after the validator section has been left.
    RTSEMEVENTMULTI const hEventUser = pThread->EventUser;
    RTSEMEVENTMULTI const hEventTerminated = pThread->EventTerminated;
    pThread->EventUser = NIL_RTSEMEVENTMULTI;
    pThread->EventTerminated = NIL_RTSEMEVENTMULTI;
    atomicOf(pThread->enmType).store(RTTHREADTYPE_INVALID, std::memory_order_relaxed);
    rtLockValidatorXRoadsNSLeave();

    RTSemEventMultiDestroy(hEventUser);
    RTSemEventMultiDestroy(hEventTerminated);
    // A thread that frees its own record must empty its self slot first, or RTThreadSelf and
    // rtThreadSelfWaitBlock would hand out freed memory.
    if (rtThreadNativeGetSelf() == pThread)
        rtThreadNativeSetSelf(nullptr);
    rtWaitBlockTerm(&pThread->Wait);
    RTMemFree(pThread);
}

/** Drops one reference; the last frees the record. Nothing happens at 0. */
uint32_t releaseRecord(PRTTHREADINT pThread) noexcept
{
    uint32_t cRefs = atomicOf(pThread->cRefs).load();
    do
    {
        // A failed exchange reloads cRefs, so this test is made again on each round and the count
        // can't wrap below 0.
        if (cRefs == 0)
            return 0;
    } while (!atomicOf(pThread->cRefs).compare_exchange_weak(cRefs, cRefs - 1));
    // cRefs holds the value before the drop. Seeing 1 means this call made it 0, so of several
    // threads releasing at once just one frees the record.
    if (cRefs == 1)
        freeRecord(pThread);
    return cRefs - 1;
}

/** The handle test: a live record with a reference taken for the caller, else null. */
PRTTHREADINT retainHandle(RTTHREAD hThread) noexcept
{
    if (!RT_VALID_PTR(hThread) || atomicOf(hThread->u32Magic).load(std::memory_order_relaxed) != RTTHREADINT_MAGIC)
        return nullptr;
    // The count is raised only from a value above 0. A plain increment could bring back a record
    // whose last reference is gone and which freeRecord is already taking apart.
    uint32_t cRefs = atomicOf(hThread->cRefs).load();
    do
    {
        if (cRefs == 0)
            return nullptr;
    } while (!atomicOf(hThread->cRefs).compare_exchange_weak(cRefs, cRefs + 1));
    return hThread;
}

/** Holds a reference on a thread record for one operation. */
class ThreadRef
{
public:
    // A refused handle leaves the pointer null, so each user must test the object before going
    // through the arrow operator.
    explicit ThreadRef(RTTHREAD hThread) noexcept : m_pThread(retainHandle(hThread)) {}
    ~ThreadRef()
    {
        if (m_pThread)
            releaseRecord(m_pThread);
    }
    // A copy would drop the same single reference twice.
    ThreadRef(const ThreadRef &) = delete;
    ThreadRef &operator=(const ThreadRef &) = delete;

    // The pointer is borrowed: it is covered by the reference only as long as this object lives.
    PRTTHREADINT get() const noexcept { return m_pThread; }
    PRTTHREADINT operator->() const noexcept { return m_pThread; }
    explicit operator bool() const noexcept { return m_pThread != nullptr; }

private:
    PRTTHREADINT m_pThread;
};

/** Inserts under the caller's write lock. */
void insertLocked(PRTTHREADINT pThread, RTNATIVETHREAD NativeThread) noexcept
{
    // Keeps an ended thread from being listed again. terminate sets the state before it takes the
    // lock to remove the record, so an insertion either comes first and is removed, or comes later
    // and stops here.
    if (stateOf(pThread) == RTTHREADSTATE_TERMINATED)
        return;
    void *const pvKey = reinterpret_cast<void *>(NativeThread);
    auto *pOther = reinterpret_cast<PRTTHREADINT>(RTAvlPVGet(&g_ThreadTree, pvKey));
    // Inserting the same record again under the same identifier is harmless.
    if (pOther == pThread)
        return;
    if (pOther)
    {
        // An adopted thread ended without telling us and its identifier came back.
        RTAvlPVRemove(&g_ThreadTree, pvKey);
        // The flag must go before the release below. Otherwise freeRecord would call removeRecord,
        // which asks for the write lock the caller already holds and would remove whatever is
        // listed under the key. Only an adopted record is released, because a created thread drops
        // its own reference in terminate.
        atomicOf(pOther->fIntFlags).fetch_and(~RTTHREADINT_FLAGS_IN_TREE);
        if (atomicOf(pOther->fIntFlags).load() & RTTHREADINT_FLAGS_ALIEN)
            releaseRecord(pOther);
    }
    // The tree sorts by this key, so it has to be set before the insertion.
    atomicOf(pThread->Core.Key).store(pvKey, std::memory_order_relaxed);
    // Insertion fails only on a key already present, and any such node was removed above. A
    // failure means the tree was changed without the lock, so the process stops.
    if (!RTAvlPVInsert(&g_ThreadTree, &pThread->Core))
    {
        RTAssertMsg1Weak("fRc", __LINE__, __FILE__, "rtThreadInsert");
        RTAssertMsg2Weak("Lock problem? %p (%RTnthrd) %s\n", pThread, NativeThread, pThread->szName);
        std::abort();
    }
    atomicOf(pThread->fIntFlags).fetch_or(RTTHREADINT_FLAGS_IN_TREE);
}

void insertRecord(PRTTHREADINT pThread, RTNATIVETHREAD NativeThread) noexcept
{
    lockRW();
    insertLocked(pThread, NativeThread);
    unlockRW();
}

// Common end of created and adopted threads. It gives up the thread's own reference, so it may run
// once per record and the caller must not touch the record afterwards.
void terminate(PRTTHREADINT pThread, int rc) noexcept
{
    // Stored before the state and the event, so that a waiter woken by the event reads the final
    // result.
    pThread->rc = rc;
    setState(pThread, RTTHREADSTATE_TERMINATED);
    atomicOf(pThread->fIntFlags).fetch_or(RTTHREADINT_FLAGS_TERMINATED);
    // The thread's own waits below still sleep on the record's wait block: its own reference
    // keeps the record alive, and the drop that frees it clears the self slot first.
    RTSemEventMultiSignal(pThread->EventTerminated);
    // A woken waiter may already have dropped its reference. The thread's own one, released last,
    // still holds the record during the removal.
    removeRecord(pThread);
    releaseRecord(pThread);
}

/** Adopts the calling thread, which has no record. */
int adoptSelf(RTTHREADTYPE enmType, uint32_t fFlags, uint32_t fIntFlags, const char *pszName, bool fLocked) noexcept
{
    char szAlien[32];
    if (!pszName || !*pszName)
    {
        // fetch_add returns the old count, hence the added 1: the first unnamed thread becomes
        // ALIEN-1.
        RTStrPrintf(szAlien, sizeof(szAlien), "ALIEN-%RX32", g_cAlienThreads.fetch_add(1) + 1);
        pszName = szAlien;
    }
    PRTTHREADINT pThread = allocRecord(enmType, fFlags, RTTHREADINT_FLAGS_ALIEN | fIntFlags, pszName);
    if (!pThread)
        return VERR_NO_MEMORY;
    if (!rtThreadNativeSetSelf(pThread))
    {
        // The record was never listed or handed out, so its count can simply be set to 1 and the
        // single release below frees it.
        atomicOf(pThread->cRefs).store(1);
        releaseRecord(pThread);
        return VERR_FAILED_TO_SET_SELF_TLS;
    }
    // rtThreadInit passes true although it holds no registry lock: insertRecord would go through
    // lockRW and back into rtThreadInit. Other callers must pass false unless they hold the write
    // lock.
    if (fLocked)
        insertLocked(pThread, RTThreadNativeSelf());
    else
        insertRecord(pThread, RTThreadNativeSelf());
    setState(pThread, RTTHREADSTATE_RUNNING);
    // Drops the set-up reference. The one left belongs to the thread and lasts until terminate.
    releaseRecord(pThread);
    return VINF_SUCCESS;
}

int waitForThread(RTTHREAD hThread, uint32_t cMillies, int *prc, bool fResume) noexcept
{
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    // The flag stands for the waiter's reference still being unspent. Once a wait has succeeded, a
    // later one is refused here.
    if (!(atomicOf(Thread->fFlags).load() & RTTHREADFLAGS_WAITABLE))
        return VERR_THREAD_NOT_WAITABLE;
    // A timeout or interruption changes nothing in the record, so the caller can wait again.
    int const rc = fResume ? RTSemEventMultiWait(Thread->EventTerminated, cMillies)
                           : RTSemEventMultiWaitNoResume(Thread->EventTerminated, cMillies);
    if (RT_SUCCESS(rc))
    {
        if (prc)
            *prc = Thread->rc;
        // Two threads may wait at once and both succeed, but only the one that sees the flag in
        // the old value drops the waiter's reference. The reference in Thread keeps the record
        // alive until the return.
        if (atomicOf(Thread->fFlags).fetch_and(~RTTHREADFLAGS_WAITABLE) & RTTHREADFLAGS_WAITABLE)
            releaseRecord(Thread.get());
    }
    return rc;
}

// Called for each tree node under the write lock. The cast relies on Core lying at the start of
// the record.
int setPriorityOfAll(RTAVLPTRNODE *pNode, void *) noexcept
{
    auto *pThread = reinterpret_cast<PRTTHREADINT>(pNode);
    if (stateOf(pThread) == RTTHREADSTATE_TERMINATED)
        return VINF_SUCCESS;
    int const rc = rtThreadNativeSetPriority(pThread, static_cast<RTTHREADTYPE>(atomicOf(pThread->enmType).load()));
    // Any result other than 0 ends the tree walk, so success codes are all turned into 0.
    return RT_FAILURE(rc) ? rc : 0;
}

} // namespace

// Creates the lock, then the self slot, then a record for the calling thread, all under
// g_ThreadInitMtx. The flag is raised only when every step has worked.
int rtThreadInit() noexcept
{
    pthread_mutex_lock(&g_ThreadInitMtx);
    if (g_hThreadRW != NIL_RTSEMRW)
    {
        pthread_mutex_unlock(&g_ThreadInitMtx);
        return VINF_ALREADY_INITIALIZED;
    }
    int rc = RTSemRWCreateEx(&g_hThreadRW, RTSEMRW_CREATE_NO_VALIDATION, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr);
    if (RT_SUCCESS(rc))
    {
        rc = rtThreadNativeInitSelfSlot();
        if (RT_SUCCESS(rc) && !rtThreadNativeGetSelf())
        {
            // Nobody else can reach the registry before the initialised flag is set.
            rc = adoptSelf(RTTHREADTYPE_DEFAULT, 0, RTTHREADINT_FLAGS_MAIN, "main", true);
        }
        if (RT_SUCCESS(rc))
            g_fThreadInitialized.store(true, std::memory_order_release);
        else
        {
            // Setting the handle back to NIL makes the next call start afresh instead of reporting
            // that initialisation is done.
            RTSemRWDestroy(g_hThreadRW);
            g_hThreadRW = NIL_RTSEMRW;
        }
    }
    pthread_mutex_unlock(&g_ThreadInitMtx);
    return rc;
}

// Runs on the new thread from registration to its end. The result is kept in a local because
// terminate may free the record.
int rtThreadMain(PRTTHREADINT pThread, RTNATIVETHREAD NativeThread) noexcept
{
    // Registration comes before fStarted, so whoever waits for fStarted can already find the
    // thread by its native identifier.
    insertRecord(pThread, NativeThread);
    atomicOf(pThread->fStarted).store(1, std::memory_order_release);
    atomicOf(pThread->fStarted).notify_all();

    // The result is dropped on purpose of control flow: a refused priority does not keep the
    // thread from running.
    rtThreadNativeSetPriority(pThread, static_cast<RTTHREADTYPE>(atomicOf(pThread->enmType).load()));
    setState(pThread, RTTHREADSTATE_RUNNING);
    int const rc = pThread->pfnThread(pThread, pThread->pvUser);
    terminate(pThread, rc);
    return rc;
}

// Created threads are skipped because rtThreadMain ends them itself; ending one twice would drop a
// reference too many.
void rtThreadTerminateAdopted(PRTTHREADINT pThread) noexcept
{
    if (atomicOf(pThread->fIntFlags).load() & RTTHREADINT_FLAGS_ALIEN)
        terminate(pThread, 0);
}

// The block is part of the record, so it lasts as long as the thread's own reference. A thread
// without a record gets null.
RTWAITBLOCK *rtThreadSelfWaitBlock() noexcept
{
    PRTTHREADINT pThread = rtThreadNativeGetSelf();
    return pThread ? &pThread->Wait : nullptr;
}

// The count is read after the reference was taken, so other threads may have moved it. Only 0 has
// a firm meaning: the handle was refused and nothing was taken.
uint32_t rtThreadRetain(RTTHREAD hThread) noexcept
{
    PRTTHREADINT pThread = retainHandle(hThread);
    return pThread ? atomicOf(pThread->cRefs).load() : 0;
}

// The caller must own the reference it drops. A result of 0 stands both for a bad pointer and for
// the last reference.
uint32_t rtThreadRelease(RTTHREAD hThread) noexcept
{
    return RT_VALID_PTR(hThread) ? releaseRecord(hThread) : 0;
}

int rtThreadAlert(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    rtWaitBlockAlert(&Thread->Wait);
    return VINF_SUCCESS;
}

// The name must have 1 to 15 characters and the flags must be 0 or 1. With a waitable thread the
// returned handle holds until a wait succeeds; otherwise the record may go as soon as the thread
// ends.
int RTThreadCreate(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack,
                   RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) noexcept
{
    // Unlike the plain reading, the type is checked here: it indexes the priority table.
    if (   (pThread && !RT_VALID_PTR(pThread))
        || !RT_VALID_PTR(reinterpret_cast<void *>(pfnThread))
        || !RT_VALID_PTR(pszName) || !*pszName || strnlen(pszName, 16) >= 16
        || fFlags >= 2
        || enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;

    // The registry adopts its initialiser as the main thread: that must be the creator, not
    // the new thread.
    ensureInitialized();
    int rc;
    PRTTHREADINT pNew = allocRecord(enmType, fFlags, 0, pszName);
    if (pNew)
    {
        pNew->pfnThread = pfnThread;
        pNew->pvUser = pvUser;
        pNew->cbStack = cbStack;
        rc = rtThreadNativeCreate(pNew);
        if (RT_SUCCESS(rc))
        {
            // The new thread has registered itself by now.
            if (pThread)
                *pThread = pNew;
            // Gives up the creator's reference. pNew must not be used after this, as a short
            // thread may already have ended.
            releaseRecord(pNew);
            return VINF_SUCCESS;
        }
        // No thread runs on this record, so the references meant for the thread and a waiter are
        // written off and one release frees it.
        atomicOf(pNew->cRefs).store(1);
        releaseRecord(pNew);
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
    // Larger than the limit of 15 characters, so a formatted name of 20 characters is refused by
    // RTThreadCreate and not silently shortened.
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

// Null for a thread without a record. It neither adopts the caller nor takes a reference.
RTTHREAD RTThreadSelf() noexcept
{
    return rtThreadNativeGetSelf();
}

int RTThreadAdopt(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName, RTTHREAD *pThread) noexcept
{
    if (fFlags & RTTHREADFLAGS_WAITABLE)
        return VERR_INVALID_PARAMETER;
    if ((pszName && !RT_VALID_PTR(pszName)) || (pThread && !RT_VALID_PTR(pThread)))
        return VERR_INVALID_POINTER;
    ensureInitialized();
    int rc = VINF_SUCCESS;
    // A known thread keeps its record, and the type, flags and name given are ignored. That
    // includes a thread whose call has just initialised the registry: it is already adopted as
    // "main".
    if (!rtThreadNativeGetSelf())
        rc = adoptSelf(enmType, fFlags, 0, pszName, false);
    // Written on failure too, and is then null.
    if (pThread)
        *pThread = rtThreadNativeGetSelf();
    return rc;
}

RTTHREAD RTThreadSelfAutoAdopt() noexcept
{
    if (RTTHREAD hSelf = rtThreadNativeGetSelf())
        return hSelf;
    // The status can be ignored, since a failed adoption shows as the null returned below.
    RTThreadAdopt(RTTHREADTYPE_DEFAULT, 0, nullptr, nullptr);
    return rtThreadNativeGetSelf();
}

// Null for an identifier that is not listed. Ended threads are not found, because terminate
// removes them.
RTTHREAD RTThreadFromNative(RTNATIVETHREAD NativeThread) noexcept
{
    lockRD();
    auto *pThread = reinterpret_cast<PRTTHREADINT>(RTAvlPVGet(&g_ThreadTree, reinterpret_cast<void *>(NativeThread)));
    unlockRD();
    return pThread;
}

RTNATIVETHREAD RTThreadGetNative(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? reinterpret_cast<RTNATIVETHREAD>(keyOf(Thread.get())) : NIL_RTNATIVETHREAD;
}

// Points at the name inside the record, not at a copy, so a later RTThreadSetName shows through
// it.
const char *RTThreadSelfName() noexcept
{
    PRTTHREADINT pThread = rtThreadNativeGetSelf();
    return pThread ? pThread->szName : nullptr;
}

const char *RTThreadGetName(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? Thread->szName : nullptr;
}

int RTThreadSetName(RTTHREAD hThread, const char *pszName) noexcept
{
    size_t const cchName = strnlen(pszName, 16);
    // Names of 16 or more characters are refused, not cut. An empty name is accepted here, unlike
    // in RTThreadCreate.
    if (cchName >= 16)
        return VERR_INVALID_PARAMETER;
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    storeName(Thread.get(), pszName, cchName);
    return VINF_SUCCESS;
}

bool RTThreadIsMain(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread && (atomicOf(Thread->fIntFlags).load() & RTTHREADINT_FLAGS_MAIN);
}

bool RTThreadIsSelfKnown() noexcept
{
    // The flag is tested first because the self slot exists only after rtThreadInit has set it up.
    return g_fThreadInitialized.load(std::memory_order_acquire) && rtThreadNativeGetSelf() != nullptr;
}

bool RTThreadIsSelfAlive() noexcept
{
    if (!RTThreadIsSelfKnown())
        return false;
    RTTHREADRUNSTATE const enmState = stateOf(rtThreadNativeGetSelf());
    // Depends on the order of the states: RUNNING and all blocked states form one range, with
    // INITIALIZING and TERMINATED below it. A new blocked state must go inside that range.
    return enmState >= RTTHREADSTATE_RUNNING && enmState <= RTTHREADSTATE_SPIN_MUTEX;
}

bool RTThreadIsInitialized() noexcept
{
    return g_fThreadInitialized.load(std::memory_order_acquire);
}

int RTThreadSetType(RTTHREAD hThread, RTTHREADTYPE enmType) noexcept
{
    if (enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;
    ThreadRef Thread(hThread);
    if (!Thread)
        return VERR_INVALID_HANDLE;
    if (stateOf(Thread.get()) == RTTHREADSTATE_TERMINATED)
        return VERR_THREAD_IS_DEAD;
    // Keeps the change apart from the walk in RTProcSetPriority, which reads enmType and applies
    // it under the same lock.
    lockRW();
    int const rc = rtThreadNativeSetPriority(Thread.get(), enmType);
    // The type follows only after the system took the new priority, so a refusal leaves the old
    // type on record.
    if (RT_SUCCESS(rc))
        atomicOf(Thread->enmType).store(enmType);
    unlockRW();
    return rc;
}

RTTHREADTYPE RTThreadGetType(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? static_cast<RTTHREADTYPE>(atomicOf(Thread->enmType).load()) : RTTHREADTYPE_INVALID;
}

int RTProcSetPriority(uint32_t enmPriority) noexcept
{
    if (enmPriority < 1 || enmPriority > 5)
        return VERR_INVALID_PARAMETER;
    // The only priority table ("Default") leaves the process priority class alone and gives
    // every value the same thread priorities, so the walk re-applies what each thread has.
    lockRW();
    // The walk stops at the first thread that fails. In that case the threads are walked once
    // more, the stored priority stays and the first error is returned.
    int rc = RTAvlPVDoWithAll(&g_ThreadTree, true, setPriorityOfAll, nullptr);
    if (RT_FAILURE(rc))
        RTAvlPVDoWithAll(&g_ThreadTree, true, setPriorityOfAll, nullptr);
    else
    {
        g_uProcessPriority.store(enmPriority);
        rc = VINF_SUCCESS;
    }
    unlockRW();
    return rc;
}

uint32_t RTProcGetPriority() noexcept
{
    return g_uProcessPriority.load();
}

// The user event is separate from the termination event: signalling it does not touch waits made
// through RTThreadWait.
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
    return Thread ? RTSemEventMultiWait(Thread->EventUser, cMillies) : VERR_INVALID_HANDLE;
}

int RTThreadUserWaitNoResume(RTTHREAD hThread, uint32_t cMillies) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? RTSemEventMultiWaitNoResume(Thread->EventUser, cMillies) : VERR_INVALID_HANDLE;
}

int RTThreadWait(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept
{
    // The last argument picks the wait that carries on after an interruption; RTThreadWaitNoResume
    // passes false to return instead.
    return waitForThread(hThread, cMillies, prc, true);
}

int RTThreadWaitNoResume(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept
{
    return waitForThread(hThread, cMillies, prc, false);
}

void RTThreadBlocking(RTTHREAD hThread, RTTHREADRUNSTATE enmState, bool fReallySleeping) noexcept
{
    if (!hThread)
        return;
    uint32_t uExpected = RTTHREADSTATE_RUNNING;
    // Only RUNNING is replaced, so a nested wait keeps the outer state: a thread in MUTEX that
    // enters EVENT still shows MUTEX. The sleeping mark is updated either way.
    atomicOf(hThread->enmState).compare_exchange_strong(uExpected, enmState);
    atomicOf(hThread->fReallySleeping).exchange(fReallySleeping);
}

void RTThreadUnblocked(RTTHREAD hThread, RTTHREADRUNSTATE enmCurState) noexcept
{
    if (!hThread)
        return;
    atomicOf(hThread->fReallySleeping).exchange(false);
    // The lock validator's deadlock search reads these from other threads.
    std::atomic_ref<PRTLOCKVALRECUNION> pRec(hThread->LockValidator.pRec);
    uint32_t uExpected = enmCurState;
    // Succeeds only for the state that was really set. After the nested case above, unblocking
    // from EVENT leaves MUTEX in place, and the outer call then restores RUNNING.
    if (atomicOf(hThread->enmState).compare_exchange_strong(uExpected, RTTHREADSTATE_RUNNING))
    {
        // The validator record is dropped only if it was made for the state being left, so a
        // record of another wait stays.
        if (pRec.load(std::memory_order_acquire)
            && atomicOf(hThread->LockValidator.enmRecState).load(std::memory_order_acquire) == enmCurState)
            pRec.store(nullptr, std::memory_order_release);
    }
    else if (   (enmCurState == RTTHREADSTATE_TERMINATED || enmCurState == RTTHREADSTATE_INITIALIZING)
             && pRec.load(std::memory_order_acquire))
        pRec.store(nullptr, std::memory_order_release);
}

RTTHREADRUNSTATE RTThreadGetState(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    return Thread ? stateOf(Thread.get()) : RTTHREADSTATE_INVALID;
}

RTTHREADRUNSTATE RTThreadGetReallySleeping(RTTHREAD hThread) noexcept
{
    ThreadRef Thread(hThread);
    if (!Thread)
        return RTTHREADSTATE_INVALID;
    // A thread that has announced a wait but is not yet asleep is reported as RUNNING.
    return atomicOf(Thread->fReallySleeping).load() ? stateOf(Thread.get()) : RTTHREADSTATE_RUNNING;
}

const char *RTThreadStateName(RTTHREADRUNSTATE enmState) noexcept
{
    // Indexed by the state value, so the order must follow the enumeration, with one name for each
    // state below RTTHREADSTATE_END.
    static const char *const s_apszNames[] = {
        "INVALID", "INITIALIZING", "TERMINATED", "RUNNING", "CRITSECT", "EVENT", "EVENT_MULTI",
        "FAST_MUTEX", "MUTEX", "RW_READ", "RW_WRITE", "SLEEP", "SPIN_MUTEX",
    };
    return enmState < RTTHREADSTATE_END ? s_apszNames[enmState] : "UnknownThreadState";
}
