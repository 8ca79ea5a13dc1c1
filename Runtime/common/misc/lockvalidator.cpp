// The lock validator's records and lock stacks: global switches and objects, exclusive and shared
// records with their owners, the per-thread stacks of held locks, and the per-thread queries.
#include <rt/assert.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/thread.h>

#include "lockvalidator-internal.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace rt::lockval {

std::atomic<bool> g_fEnabled{true};
std::atomic<bool> g_fQuiet{true};
std::atomic<bool> g_fMayPanic{false};
std::atomic<bool> g_fSoftOrder{false};

PRTAVLLU32NODE g_ClassTree = nullptr;
std::atomic<RTSEMRW> g_hClassTreeRWLock{NIL_RTSEMRW};
RTCRITSECTION g_ClassTeachCS;

} // namespace rt::lockval

using namespace rt::lockval;

namespace {

std::atomic<RTSEMXROADS> g_hXRoads{NIL_RTSEMXROADS};
std::atomic<uint32_t> g_fInitializing{0};
std::atomic<uint32_t> g_cAnonExcl{0};
std::atomic<uint32_t> g_cAnonShared{0};

uint32_t teachMagic() noexcept
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(g_ClassTeachCS.u32Magic)).load(std::memory_order_acquire);
}

RTSEMXROADS xroads() noexcept
{
    return initializedHandle(g_hXRoads, NIL_RTSEMXROADS);
}

void formatName(char (&szName)[40], const char *pszNameFmt, va_list va, const char *pszAnonFmt,
                std::atomic<uint32_t> &cAnon) noexcept
{
    if (pszNameFmt && *pszNameFmt)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        RTStrPrintfV(szName, sizeof(szName), pszNameFmt, vaCopy);
        va_end(vaCopy);
    }
    else
        RTStrPrintf(szName, sizeof(szName), pszAnonFmt, cAnon.fetch_add(1));
}

RTLOCKVALCLASS retainedClass(RTLOCKVALCLASS hClass) noexcept
{
    return RTLockValidatorClassRetain(hClass) != UINT32_MAX ? hClass : NIL_RTLOCKVALCLASS;
}

bool isValidSubClass(uint32_t uSubClass) noexcept
{
    return uSubClass == RTLOCKVAL_SUBCLASS_NONE || uSubClass == RTLOCKVAL_SUBCLASS_ANY
        || uSubClass >= RTLOCKVAL_SUBCLASS_USER;
}

/** A nil thread means the caller, adopted if need be; nil when that fails. */
PRTTHREADINT selfIfNil(RTTHREAD hThread) noexcept
{
    return hThread ? hThread : RTThreadSelfAutoAdopt();
}

void copySrcPos(RTLOCKSRCPOS &Dst, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (pSrcPos)
        Dst = *pSrcPos;
    else
        Dst = RTLOCKSRCPOS{};
}

void stackPush(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept
{
    PRTLOCKVALRECUNION *ppDown = downLinkOf(pRec);
    if (!ppDown)
        return;
    store(*ppDown, load(pThread->LockValidator.pStackTop));
    exchange(pThread->LockValidator.pStackTop, pRec);
}

void stackPushRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    uint32_t cRecursion;
    switch (magicOf(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC: cRecursion = load(pRec->Excl.cRecursion); break;
        case RTLOCKVALRECSHRDOWN_MAGIC: cRecursion = load(pRec->ShrdOwner.cRecursion); break;
        default: return;
    }

    PRTLOCKVALNESTREC pNest = pThread->LockValidator.pFreeNestRecs;
    if (pNest)
        pThread->LockValidator.pFreeNestRecs = pNest->pNextFree;
    else
    {
        pNest = static_cast<PRTLOCKVALNESTREC>(RTMemAllocZ(sizeof(*pNest)));
        if (!pNest)
            return;
    }
    store(pNest->cRecursion, cRecursion);
    store(pNest->pRealRec, pRec);
    pNest->pNextFree = nullptr;
    copySrcPos(pNest->SrcPos, pSrcPos);
    store(pNest->u32Magic, RTLOCKVALRECNEST_MAGIC);
    stackPush(pThread, asUnion(pNest));
}

void exclReleaseOwner(PRTLOCKVALRECEXCL pRec, PRTTHREADINT pThread) noexcept
{
    atomicOf(pThread->LockValidator.cWriteLocks).fetch_sub(1);
    uint32_t const cRecursion = atomicOf(pRec->cRecursion).fetch_sub(1);
    if (cRecursion == 1)
    {
        stackPop(pThread, asUnion(pRec));
        store(pRec->hThread, NIL_RTTHREAD);
    }
    else
        stackPopRecursion(pThread, asUnion(pRec));
}

/** Takes the sibling links apart, starting at the record. */
void unlinkSiblings(PRTLOCKVALRECUNION pRec) noexcept
{
    while (RT_VALID_PTR(pRec))
    {
        PRTLOCKVALRECUNION *ppSibling;
        switch (magicOf(pRec))
        {
            case RTLOCKVALRECEXCL_MAGIC:
            case RTLOCKVALRECEXCL_MAGIC_DEAD: ppSibling = &pRec->Excl.pSibling; break;
            case RTLOCKVALRECSHRD_MAGIC:
            case RTLOCKVALRECSHRD_MAGIC_DEAD: ppSibling = &pRec->Shared.pSibling; break;
            default: return;
        }
        pRec = exchange(*ppSibling, static_cast<PRTLOCKVALRECUNION>(nullptr));
    }
}

// Shared owners.

PRTLOCKVALOWNERREC allocOwner(PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThread, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    PRTLOCKVALOWNERREC pEntry = nullptr;
    uint32_t const bmFree = load(pThread->LockValidator.bmFreeShrdOwners);
    if (bmFree)
    {
        unsigned const iEntry = static_cast<unsigned>(std::countr_zero(bmFree));
        uint32_t const fBit = UINT32_C(1) << iEntry;
        if (atomicOf(pThread->LockValidator.bmFreeShrdOwners).fetch_and(~fBit) & fBit)
        {
            pEntry = &pThread->LockValidator.aShrdOwners[iEntry];
            pEntry->fBuiltin = true;
            rtThreadRetain(pThread);
        }
    }
    if (!pEntry)
    {
        pEntry = static_cast<PRTLOCKVALOWNERREC>(RTMemAllocZ(sizeof(*pEntry)));
        if (!pEntry)
            return nullptr;
        pEntry->fBuiltin = false;
    }
    store(pEntry->cRecursion, uint16_t(1));
    store(pEntry->fInUse, true);
    store(pEntry->hThread, pThread);
    store(pEntry->pDown, static_cast<PRTLOCKVALRECUNION>(nullptr));
    store(pEntry->pSharedRec, pRec);
    copySrcPos(pEntry->SrcPos, pSrcPos);
    store(pEntry->u32Magic, RTLOCKVALRECSHRDOWN_MAGIC);
    return pEntry;
}

void freeOwner(PRTLOCKVALOWNERREC pEntry) noexcept
{
    store(pEntry->u32Magic, RTLOCKVALRECSHRDOWN_MAGIC_DEAD);
    PRTTHREADINT pThread = exchange(pEntry->hThread, NIL_RTTHREAD);
    store(pEntry->fInUse, false);
    if (pEntry->fBuiltin)
    {
        if (!pThread)
            return;
        uintptr_t const iEntry = static_cast<uintptr_t>(pEntry - &pThread->LockValidator.aShrdOwners[0]);
        if (iEntry >= std::size(pThread->LockValidator.aShrdOwners))
        {
            RTAssertMsg1Weak("iEntry < RT_ELEMENTS(pThread->LockValidator.aShrdOwners)", __LINE__, __FILE__,
                             "rtLockValidatorRecSharedFreeOwner");
            std::abort();
        }
        atomicOf(pThread->LockValidator.bmFreeShrdOwners).fetch_or(UINT32_C(1) << iEntry);
        rtThreadRelease(pThread);
    }
    else
    {
        // No east-west reader may still look at it.
        xroadsNSEnter();
        xroadsNSLeave();
        RTMemFree(pEntry);
    }
}

/** Makes the table hold at least cEntries slots; entered and left east-west. */
bool growOwnerTable(PRTLOCKVALRECSHRD pRec) noexcept
{
    for (unsigned iTry = 0; iTry < 1000; iTry++)
    {
        xroadsEWLeave();
        if (iTry >= 10)
            RTThreadSleep(iTry >= 100 ? 1 : 0);
        xroadsNSEnter();
        bool fFailed = false;
        bool fExpected = false;
        if (isSharedRec(pRec) && atomicOf(pRec->fReallocating).compare_exchange_strong(fExpected, true))
        {
            uint32_t const cAllocated = load(pRec->cAllocated);
            uint32_t const cWanted = load(pRec->cEntries);
            if (cAllocated < cWanted)
            {
                auto **papNew = static_cast<PRTLOCKVALOWNERREC *>(
                    RTMemRealloc(load(pRec->papOwners), cWanted * sizeof(PRTLOCKVALOWNERREC)));
                if (papNew)
                {
                    for (uint32_t i = cAllocated; i < cWanted; i++)
                        store(papNew[i], static_cast<PRTLOCKVALOWNERREC>(nullptr));
                    store(pRec->papOwners, papNew);
                    store(pRec->cAllocated, cWanted);
                }
                else
                    fFailed = true;
            }
            store(pRec->fReallocating, false);
        }
        xroadsNSLeave();
        xroadsEWEnter();
        if (fFailed || !isSharedRec(pRec))
            return false;
        if (load(pRec->cAllocated) >= load(pRec->cEntries))
            return true;
    }
    return false;
}

bool insertOwner(PRTLOCKVALRECSHRD pRec, PRTLOCKVALOWNERREC pEntry) noexcept
{
    xroadsEWEnter();
    bool fInserted = false;
    if (isSharedRec(pRec))
    {
        uint32_t const cEntries = atomicOf(pRec->cEntries).fetch_add(1) + 1;
        if (cEntries <= load(pRec->cAllocated) || growOwnerTable(pRec))
            for (unsigned iPass = 0; iPass < 100 && !fInserted; iPass++)
            {
                PRTLOCKVALOWNERREC *papOwners = load(pRec->papOwners);
                uint32_t const cAllocated = load(pRec->cAllocated);
                for (uint32_t i = 0; i < cAllocated && !fInserted; i++)
                {
                    PRTLOCKVALOWNERREC pExpected = nullptr;
                    fInserted = atomicOf(papOwners[i]).compare_exchange_strong(pExpected, pEntry);
                }
            }
        // The record that did not get in is not counted, or the table would grow for nothing.
        if (!fInserted)
            atomicOf(pRec->cEntries).fetch_sub(1);
    }
    xroadsEWLeave();
    return fInserted;
}

} // namespace

namespace rt::lockval {

bool lazyInit() noexcept
{
    uint32_t uExpected = 0;
    if (!g_fInitializing.compare_exchange_strong(uExpected, 1))
        return false;

    if (teachMagic() != RTCRITSECT_MAGIC)
        RTCritSectInitEx(&g_ClassTeachCS, RTCRITSECTION_F_NO_VALIDATION, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_ANY,
                         "RTLockVal-Teach");
    if (g_hClassTreeRWLock.load() == NIL_RTSEMRW)
    {
        RTSEMRW hRWLock = NIL_RTSEMRW;
        if (RT_SUCCESS(RTSemRWCreateEx(&hRWLock, RTSEMRW_CREATE_NO_VALIDATION, NIL_RTLOCKVALCLASS,
                                       RTLOCKVAL_SUBCLASS_ANY, "RTLockVal-Tree")))
        {
            RTSEMRW hOld = g_hClassTreeRWLock.exchange(hRWLock);
            if (hOld != NIL_RTSEMRW)
                RTSemRWDestroy(hOld);
        }
    }
    if (g_hXRoads.load() == NIL_RTSEMXROADS)
    {
        RTSEMXROADS hXRoads = NIL_RTSEMXROADS;
        if (RT_SUCCESS(RTSemXRoadsCreate(&hXRoads)))
        {
            RTSEMXROADS hOld = g_hXRoads.exchange(hXRoads);
            if (hOld != NIL_RTSEMXROADS)
                RTSemXRoadsDestroy(hOld);
        }
    }

    // Only presence counts; of a pair, the later one tested wins.
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_ENABLED"))
        g_fEnabled.exchange(true);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_DISABLED"))
        g_fEnabled.exchange(false);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_MAY_PANIC"))
        g_fMayPanic.exchange(true);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_MAY_NOT_PANIC"))
        g_fMayPanic.exchange(false);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_NOT_QUIET"))
        g_fQuiet.exchange(false);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_QUIET"))
        g_fQuiet.exchange(true);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_STRICT_ORDER"))
        g_fSoftOrder.exchange(false);
    if (RTEnvExist("ZRT_LOCK_VALIDATOR_SOFT_ORDER"))
        g_fSoftOrder.exchange(true);

    g_fInitializing.store(0);
    return true;
}

void xroadsEWEnter() noexcept { RTSemXRoadsEWEnter(xroads()); }
void xroadsEWLeave() noexcept { RTSemXRoadsEWLeave(g_hXRoads.load(std::memory_order_acquire)); }
void xroadsNSEnter() noexcept { RTSemXRoadsNSEnter(xroads()); }
void xroadsNSLeave() noexcept { RTSemXRoadsNSLeave(g_hXRoads.load(std::memory_order_acquire)); }

void teachEnter() noexcept
{
    // Another thread may be in the middle of setting the globals up: wait for it.
    while (teachMagic() != RTCRITSECT_MAGIC)
    {
        lazyInit();
        if (teachMagic() != RTCRITSECT_MAGIC)
            RTThreadYield();
    }
    RTCritSectEnter(&g_ClassTeachCS);
}

void teachLeave() noexcept
{
    RTCritSectLeave(&g_ClassTeachCS);
}

bool isValidThread(PRTTHREADINT pThread) noexcept
{
    return RT_VALID_PTR(pThread) && load(pThread->u32Magic) == RTTHREADINT_MAGIC && load(pThread->cRefs) != 0;
}

uint32_t threadStateOf(PRTTHREADINT pThread) noexcept
{
    return load(pThread->enmState);
}

PRTLOCKVALRECUNION *downLinkOf(PRTLOCKVALRECUNION pRec) noexcept
{
    switch (magicOf(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC: return &pRec->Excl.pDown;
        case RTLOCKVALRECSHRDOWN_MAGIC: return &pRec->ShrdOwner.pDown;
        case RTLOCKVALRECNEST_MAGIC: return &pRec->Nest.pDown;
        default: return nullptr;
    }
}

PRTLOCKVALRECUNION stackDown(PRTLOCKVALRECUNION pRec) noexcept
{
    PRTLOCKVALRECUNION *ppDown = RT_VALID_PTR(pRec) ? downLinkOf(pRec) : nullptr;
    return ppDown ? load(*ppDown) : nullptr;
}

void stackPop(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept
{
    PRTLOCKVALRECUNION *ppDown = downLinkOf(pRec);
    if (!ppDown)
        return;
    PRTLOCKVALRECUNION const pDown = load(*ppDown);
    PRTLOCKVALRECUNION pTop = load(pThread->LockValidator.pStackTop);
    if (pTop == pRec)
        store(pThread->LockValidator.pStackTop, pDown);
    else
        for (PRTLOCKVALRECUNION pCur = pTop; RT_VALID_PTR(pCur);)
        {
            PRTLOCKVALRECUNION *ppCurDown = downLinkOf(pCur);
            if (!ppCurDown)
                break;
            PRTLOCKVALRECUNION const pNext = load(*ppCurDown);
            if (pNext == pRec)
            {
                store(*ppCurDown, pDown);
                break;
            }
            pCur = pNext;
        }
}

void stackPopRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept
{
    // The nearest nest record of the real record: usually the top.
    PRTLOCKVALRECUNION *ppLink = &pThread->LockValidator.pStackTop;
    for (;;)
    {
        PRTLOCKVALRECUNION const pCur = load(*ppLink);
        if (!RT_VALID_PTR(pCur))
            return;
        PRTLOCKVALRECUNION *ppCurDown = downLinkOf(pCur);
        if (!ppCurDown)
            return;
        if (magicOf(pCur) == RTLOCKVALRECNEST_MAGIC && load(pCur->Nest.pRealRec) == pRec)
        {
            store(*ppLink, load(*ppCurDown));
            PRTLOCKVALNESTREC pNest = &pCur->Nest;
            store(pNest->pDown, static_cast<PRTLOCKVALRECUNION>(nullptr));
            store(pNest->pRealRec, static_cast<PRTLOCKVALRECUNION>(nullptr));
            store(pNest->cRecursion, uint32_t(0));
            pNest->pNextFree = pThread->LockValidator.pFreeNestRecs;
            pThread->LockValidator.pFreeNestRecs = pNest;
            return;
        }
        ppLink = ppCurDown;
    }
}

PRTLOCKVALOWNERREC sharedFindOwner(PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThread, uint32_t *piEntry) noexcept
{
    PRTLOCKVALOWNERREC pFound = nullptr;
    xroadsEWEnter();
    uint32_t const cAllocated = load(pRec->cAllocated);
    PRTLOCKVALOWNERREC *papOwners = load(pRec->papOwners);
    if (papOwners)
        for (uint32_t i = 0; i < cAllocated && !pFound; i++)
        {
            PRTLOCKVALOWNERREC pEntry = load(papOwners[i]);
            if (pEntry && load(pEntry->hThread) == pThread)
            {
                pFound = pEntry;
                if (piEntry)
                    *piEntry = i;
            }
        }
    xroadsEWLeave();
    return pFound;
}

void sharedRemoveAndFreeOwner(PRTLOCKVALRECSHRD pRec, PRTLOCKVALOWNERREC pEntry, uint32_t iEntry) noexcept
{
    xroadsEWEnter();
    bool fRemoved = false;
    PRTLOCKVALOWNERREC *papOwners = load(pRec->papOwners);
    uint32_t const cAllocated = load(pRec->cAllocated);
    if (papOwners)
    {
        PRTLOCKVALOWNERREC pExpected = pEntry;
        if (iEntry < cAllocated)
            fRemoved = atomicOf(papOwners[iEntry]).compare_exchange_strong(pExpected, nullptr);
        for (uint32_t i = 0; i < cAllocated && !fRemoved; i++)
        {
            pExpected = pEntry;
            fRemoved = atomicOf(papOwners[i]).compare_exchange_strong(pExpected, nullptr);
        }
    }
    // Only a record that was in the table counted there.
    if (fRemoved)
        atomicOf(pRec->cEntries).fetch_sub(1);
    xroadsEWLeave();
    freeOwner(pEntry);
}

} // namespace rt::lockval

// Switches.

bool RTLockValidatorSetEnabled(bool fEnabled) noexcept { return g_fEnabled.exchange(fEnabled); }
bool RTLockValidatorIsEnabled() noexcept { return g_fEnabled.load(); }
bool RTLockValidatorSetQuiet(bool fQuiet) noexcept { return g_fQuiet.exchange(fQuiet); }
bool RTLockValidatorIsQuiet() noexcept { return g_fQuiet.load(); }
bool RTLockValidatorSetMayPanic(bool fMayPanic) noexcept { return g_fMayPanic.exchange(fMayPanic); }
bool RTLockValidatorMayPanic() noexcept { return g_fMayPanic.load(); }

// Exclusive records.

void RTLockValidatorRecExclInitV(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                 bool fEnabled, const char *pszNameFmt, va_list va) noexcept
{
    pRec->fEnabled = fEnabled && RTLockValidatorIsEnabled();
    pRec->SrcPos = RTLOCKSRCPOS{};
    pRec->hThread = NIL_RTTHREAD;
    pRec->pDown = nullptr;
    pRec->cRecursion = 0;
    pRec->uSubClass = uSubClass;
    pRec->hClass = retainedClass(hClass);
    pRec->hLock = hLock;
    pRec->pSibling = nullptr;
    formatName(pRec->szName, pszNameFmt, va, "anon-excl-%u", g_cAnonExcl);
    store(pRec->u32Magic, RTLOCKVALRECEXCL_MAGIC);

    if (g_hXRoads.load(std::memory_order_acquire) == NIL_RTSEMXROADS)
        lazyInit();
}

void RTLockValidatorRecExclInit(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                bool fEnabled, const char *pszNameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszNameFmt);
    RTLockValidatorRecExclInitV(pRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    va_end(va);
}

int RTLockValidatorRecExclCreateV(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                  bool fEnabled, const char *pszNameFmt, va_list va) noexcept
{
    auto *pRec = static_cast<PRTLOCKVALRECEXCL>(RTMemAllocZVar(sizeof(RTLOCKVALEXCLREC)));
    *ppRec = pRec;
    if (!pRec)
        return VERR_NO_MEMORY;
    RTLockValidatorRecExclInitV(pRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    return VINF_SUCCESS;
}

int RTLockValidatorRecExclCreate(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                 bool fEnabled, const char *pszNameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTLockValidatorRecExclCreateV(ppRec, hClass, uSubClass, hLock, fEnabled, pszNameFmt, va);
    va_end(va);
    return rc;
}

void RTLockValidatorRecExclDelete(PRTLOCKVALRECEXCL pRec) noexcept
{
    if (!isExclRec(pRec))
        return;
    xroadsNSEnter();
    store(pRec->u32Magic, RTLOCKVALRECEXCL_MAGIC_DEAD);
    exchange(pRec->hThread, NIL_RTTHREAD);
    RTLOCKVALCLASS const hClass = exchange(pRec->hClass, NIL_RTLOCKVALCLASS);
    if (load(pRec->pSibling))
        unlinkSiblings(asUnion(pRec));
    xroadsNSLeave();
    RTLockValidatorClassRelease(hClass);
}

void RTLockValidatorRecExclDestroy(PRTLOCKVALRECEXCL *ppRec) noexcept
{
    PRTLOCKVALRECEXCL pRec = exchange(*ppRec, static_cast<PRTLOCKVALRECEXCL>(nullptr));
    if (!pRec)
        return;
    RTLockValidatorRecExclDelete(pRec);
    RTMemFree(pRec);
}

uint32_t RTLockValidatorRecExclSetSubClass(PRTLOCKVALRECEXCL pRec, uint32_t uSubClass) noexcept
{
    if (!isExclRec(pRec) || !isValidSubClass(uSubClass))
        return RTLOCKVAL_SUBCLASS_INVALID;
    return exchange(pRec->uSubClass, uSubClass);
}

void RTLockValidatorRecExclSetOwner(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                    bool) noexcept
{
    if (!isExclRec(pRec) || !pRec->fEnabled)
        return;
    PRTTHREADINT pThread = selfIfNil(hThreadSelf);
    if (!isValidThread(pThread))
        return;

    atomicOf(pThread->LockValidator.cWriteLocks).fetch_add(1);
    if (load(pRec->hThread) == pThread)
    {
        atomicOf(pRec->cRecursion).fetch_add(1);
        stackPushRecursion(pThread, asUnion(pRec), pSrcPos);
    }
    else
    {
        copySrcPos(pRec->SrcPos, pSrcPos);
        store(pRec->cRecursion, uint32_t(1));
        store(pRec->hThread, pThread);
        stackPush(pThread, asUnion(pRec));
    }
}

int RTLockValidatorRecExclReleaseOwner(PRTLOCKVALRECEXCL pRec, bool) noexcept
{
    if (!pRec)
        return VINF_SUCCESS;
    if (!isExclRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    PRTTHREADINT pThread = load(pRec->hThread);
    if (!isValidThread(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (classWantsReleaseOrder(load(pRec->hClass)))
    {
        int const rc = checkReleaseOrder(pThread, asUnion(pRec));
        if (RT_FAILURE(rc))
            return rc;
    }
    exclReleaseOwner(pRec, pThread);
    return VINF_SUCCESS;
}

void RTLockValidatorRecExclReleaseOwnerUnchecked(PRTLOCKVALRECEXCL pRec) noexcept
{
    if (!isExclRec(pRec) || !pRec->fEnabled)
        return;
    PRTTHREADINT pThread = load(pRec->hThread);
    if (isValidThread(pThread))
        exclReleaseOwner(pRec, pThread);
}

namespace {

int exclRecursion(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (!pRec)
        return VINF_SUCCESS;
    if (!isExclRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    if (pRecMixed
        && !isExclRec(reinterpret_cast<PRTLOCKVALRECEXCL>(pRecMixed))
        && !isSharedRec(reinterpret_cast<PRTLOCKVALRECSHRD>(pRecMixed)))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTTHREADINT pThread = load(pRec->hThread);
    if (!isValidThread(pThread) || load(pRec->cRecursion) == 0)
        return VERR_SEM_LV_INVALID_PARAMETER;

    RTLOCKVALCLASSINT *pClass = load(pRec->hClass);
    if (pClass && !pClass->fRecursionOk)
    {
        if (!RTLockValidatorIsQuiet())
            complainFirst(pRecMixed ? "Mixed recursion not allowed by the class!" : "Recursion not allowed by the class!",
                          pSrcPos, pThread, asUnion(pRec), true);
        return VERR_SEM_LV_NESTED;
    }
    atomicOf(pRec->cRecursion).fetch_add(1);
    stackPushRecursion(pThread, asUnion(pRec), pSrcPos);
    return VINF_SUCCESS;
}

int exclUnwind(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed) noexcept
{
    if (!pRec)
        return VINF_SUCCESS;
    if (!isExclRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    if (pRecMixed
        && !isExclRec(reinterpret_cast<PRTLOCKVALRECEXCL>(pRecMixed))
        && !isSharedRec(reinterpret_cast<PRTLOCKVALRECSHRD>(pRecMixed)))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTTHREADINT pThread = load(pRec->hThread);
    if (!isValidThread(pThread) || load(pRec->cRecursion) <= 1)
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (classWantsReleaseOrder(load(pRec->hClass)))
    {
        int const rc = checkReleaseOrder(pThread, asUnion(pRec));
        if (RT_FAILURE(rc))
            return rc;
    }
    atomicOf(pRec->cRecursion).fetch_sub(1);
    stackPopRecursion(pThread, asUnion(pRec));
    return VINF_SUCCESS;
}

} // namespace

int RTLockValidatorRecExclRecursion(PRTLOCKVALRECEXCL pRec, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    return exclRecursion(pRec, nullptr, pSrcPos);
}

int RTLockValidatorRecExclUnwind(PRTLOCKVALRECEXCL pRec) noexcept
{
    return exclUnwind(pRec, nullptr);
}

int RTLockValidatorRecExclRecursionMixed(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed,
                                         PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (!RT_VALID_PTR(pRecMixed))
        return VERR_SEM_LV_INVALID_PARAMETER;
    return exclRecursion(pRec, pRecMixed, pSrcPos);
}

int RTLockValidatorRecExclUnwindMixed(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed) noexcept
{
    if (!RT_VALID_PTR(pRecMixed))
        return VERR_SEM_LV_INVALID_PARAMETER;
    return exclUnwind(pRec, pRecMixed);
}

// Shared records.

void RTLockValidatorRecSharedInitV(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                   bool fSignaller, bool fEnabled, const char *pszNameFmt, va_list va) noexcept
{
    pRec->uSubClass = uSubClass;
    pRec->hClass = retainedClass(hClass);
    pRec->hLock = hLock;
    pRec->fEnabled = fEnabled && RTLockValidatorIsEnabled();
    pRec->fSignaller = fSignaller;
    pRec->pSibling = nullptr;
    pRec->cEntries = 0;
    pRec->cAllocated = 0;
    pRec->fReallocating = false;
    pRec->papOwners = nullptr;
    formatName(pRec->szName, pszNameFmt, va, "anon-shrd-%u", g_cAnonShared);
    store(pRec->u32Magic, RTLOCKVALRECSHRD_MAGIC);
}

void RTLockValidatorRecSharedInit(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                  bool fSignaller, bool fEnabled, const char *pszNameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszNameFmt);
    RTLockValidatorRecSharedInitV(pRec, hClass, uSubClass, hLock, fSignaller, fEnabled, pszNameFmt, va);
    va_end(va);
}

void RTLockValidatorRecSharedDelete(PRTLOCKVALRECSHRD pRec) noexcept
{
    if (!isSharedRec(pRec))
        return;
    xroadsNSEnter();
    for (;;)
    {
        bool fExpected = false;
        if (atomicOf(pRec->fReallocating).compare_exchange_strong(fExpected, true))
            break;
        // Let the thread that reallocates finish its round.
        xroadsNSLeave();
        xroadsEWEnter();
        xroadsEWLeave();
        xroadsNSEnter();
    }
    store(pRec->u32Magic, RTLOCKVALRECSHRD_MAGIC_DEAD);
    RTLOCKVALCLASS const hClass = exchange(pRec->hClass, NIL_RTLOCKVALCLASS);
    PRTLOCKVALOWNERREC *papOwners = exchange(pRec->papOwners, static_cast<PRTLOCKVALOWNERREC *>(nullptr));
    store(pRec->cAllocated, uint32_t(0));
    RTMemFree(papOwners);
    if (load(pRec->pSibling))
        unlinkSiblings(asUnion(pRec));
    store(pRec->fReallocating, false);
    xroadsNSLeave();
    RTLockValidatorClassRelease(hClass);
}

uint32_t RTLockValidatorRecSharedSetSubClass(PRTLOCKVALRECSHRD pRec, uint32_t uSubClass) noexcept
{
    if (!isSharedRec(pRec) || !isValidSubClass(uSubClass))
        return RTLOCKVAL_SUBCLASS_INVALID;
    return exchange(pRec->uSubClass, uSubClass);
}

void RTLockValidatorRecSharedAddOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (!isSharedRec(pRec) || !pRec->fEnabled)
        return;
    PRTTHREADINT pThread = selfIfNil(hThread);
    if (!isValidThread(pThread))
        return;

    if (PRTLOCKVALOWNERREC pEntry = sharedFindOwner(pRec, pThread, nullptr))
    {
        atomicOf(pEntry->cRecursion).fetch_add(1);
        stackPushRecursion(pThread, asUnion(pEntry), pSrcPos);
        return;
    }
    PRTLOCKVALOWNERREC pEntry = allocOwner(pRec, pThread, pSrcPos);
    if (!pEntry)
        return;
    if (!insertOwner(pRec, pEntry))
    {
        freeOwner(pEntry);
        return;
    }
    if (!pRec->fSignaller)
        stackPush(pThread, asUnion(pEntry));
}

void RTLockValidatorRecSharedRemoveOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) noexcept
{
    if (!isSharedRec(pRec) || !pRec->fEnabled)
        return;
    PRTTHREADINT pThread = selfIfNil(hThread);
    if (!isValidThread(pThread))
        return;
    uint32_t iEntry = UINT32_MAX;
    PRTLOCKVALOWNERREC pEntry = sharedFindOwner(pRec, pThread, &iEntry);
    if (!pEntry || load(pEntry->cRecursion) == 0)
        return;
    if (atomicOf(pEntry->cRecursion).fetch_sub(1) > 1)
        stackPopRecursion(pThread, asUnion(pEntry));
    else
    {
        if (!pRec->fSignaller)
            stackPop(pThread, asUnion(pEntry));
        sharedRemoveAndFreeOwner(pRec, pEntry, iEntry);
    }
}

bool RTLockValidatorRecSharedIsOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) noexcept
{
    if (!isSharedRec(pRec) || !pRec->fEnabled)
        return false;
    PRTTHREADINT pThread = selfIfNil(hThread);
    return isValidThread(pThread) && sharedFindOwner(pRec, pThread, nullptr) != nullptr;
}

void RTLockValidatorRecSharedResetOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (!isSharedRec(pRec) || !pRec->fEnabled || !pRec->fSignaller)
        return;
    if (hThread && !isValidThread(hThread))
        return;

    xroadsEWEnter();
    PRTLOCKVALOWNERREC *papOwners = load(pRec->papOwners);
    uint32_t cAllocated = load(pRec->cAllocated);
    for (uint32_t i = 0; papOwners && i < cAllocated; i++)
    {
        PRTLOCKVALOWNERREC pEntry = exchange(papOwners[i], static_cast<PRTLOCKVALOWNERREC>(nullptr));
        if (!pEntry)
            continue;
        atomicOf(pRec->cEntries).fetch_sub(1);
        xroadsEWLeave();
        freeOwner(pEntry);
        xroadsEWEnter();
        papOwners = load(pRec->papOwners);
        cAllocated = load(pRec->cAllocated);
    }
    xroadsEWLeave();

    if (hThread)
        if (PRTLOCKVALOWNERREC pEntry = allocOwner(pRec, hThread, pSrcPos))
            if (!insertOwner(pRec, pEntry))
                freeOwner(pEntry);
}

int RTLockValidatorRecMakeSiblings(RTLOCKVALRECCORE *pRec1, RTLOCKVALRECCORE *pRec2) noexcept
{
    if (!RT_VALID_PTR(pRec1) || !RT_VALID_PTR(pRec2))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTLOCKVALRECUNION p1 = reinterpret_cast<PRTLOCKVALRECUNION>(pRec1);
    PRTLOCKVALRECUNION p2 = reinterpret_cast<PRTLOCKVALRECUNION>(pRec2);
    uint32_t const u1 = magicOf(p1);
    uint32_t const u2 = magicOf(p2);
    if (u1 == RTLOCKVALRECEXCL_MAGIC && u2 == RTLOCKVALRECSHRD_MAGIC)
    {
        store(p1->Excl.pSibling, p2);
        store(p2->Shared.pSibling, p1);
    }
    else if (u1 == RTLOCKVALRECSHRD_MAGIC && u2 == RTLOCKVALRECEXCL_MAGIC)
    {
        store(p1->Shared.pSibling, p2);
        store(p2->Excl.pSibling, p1);
    }
    else
        return VERR_SEM_LV_INVALID_PARAMETER;
    return VINF_SUCCESS;
}

// Threads.

namespace {

int32_t getCount(RTTHREAD hThread, uint32_t RTLOCKVALPERTHREAD::*pField) noexcept
{
    if (!hThread)
        return 0;
    if (!isValidThread(hThread))
        return VERR_INVALID_HANDLE;
    return static_cast<int32_t>(load(hThread->LockValidator.*pField));
}

void adjustCount(RTTHREAD hThread, uint32_t RTLOCKVALPERTHREAD::*pField, int32_t iDelta) noexcept
{
    if (isValidThread(hThread))
        atomicOf(hThread->LockValidator.*pField).fetch_add(static_cast<uint32_t>(iDelta));
}

/** The class and sub-class a stack entry stands for; false for an entry of unknown kind. */
bool heldClassOf(PRTLOCKVALRECUNION pEntry, RTLOCKVALCLASSINT *&pClass, uint32_t &uSubClass) noexcept
{
    switch (magicOf(pEntry))
    {
        case RTLOCKVALRECNEST_MAGIC:
        {
            PRTLOCKVALRECUNION pReal = load(pEntry->Nest.pRealRec);
            return RT_VALID_PTR(pReal) && magicOf(pReal) != RTLOCKVALRECNEST_MAGIC && heldClassOf(pReal, pClass, uSubClass);
        }
        case RTLOCKVALRECEXCL_MAGIC:
            pClass = load(pEntry->Excl.hClass);
            uSubClass = load(pEntry->Excl.uSubClass);
            return true;
        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            PRTLOCKVALRECSHRD pShared = load(pEntry->ShrdOwner.pSharedRec);
            if (!isSharedRec(pShared))
                return false;
            pClass = load(pShared->hClass);
            uSubClass = load(pShared->uSubClass);
            return true;
        }
        default:
            return false;
    }
}

bool holdsLocks(RTTHREAD hThread, RTLOCKVALCLASS hClass, bool fSubClass, uint32_t uSubClass) noexcept
{
    if (hClass == NIL_RTLOCKVALCLASS)
        return false;
    PRTTHREADINT pThread = selfIfNil(hThread);
    if (!isValidThread(pThread))
        return false;
    for (PRTLOCKVALRECUNION pCur = load(pThread->LockValidator.pStackTop); RT_VALID_PTR(pCur); pCur = stackDown(pCur))
    {
        RTLOCKVALCLASSINT *pEntryClass = nullptr;
        uint32_t uEntrySubClass = 0;
        if (heldClassOf(pCur, pEntryClass, uEntrySubClass) && pEntryClass == hClass
            && (!fSubClass || uEntrySubClass == uSubClass))
            return true;
    }
    return false;
}

} // namespace

int32_t RTLockValidatorWriteLockGetCount(RTTHREAD hThread) noexcept
{
    return getCount(hThread, &RTLOCKVALPERTHREAD::cWriteLocks);
}

void RTLockValidatorWriteLockInc(RTTHREAD hThread) noexcept
{
    adjustCount(hThread, &RTLOCKVALPERTHREAD::cWriteLocks, 1);
}

void RTLockValidatorWriteLockDec(RTTHREAD hThread) noexcept
{
    adjustCount(hThread, &RTLOCKVALPERTHREAD::cWriteLocks, -1);
}

int32_t RTLockValidatorReadLockGetCount(RTTHREAD hThread) noexcept
{
    return getCount(hThread, &RTLOCKVALPERTHREAD::cReadLocks);
}

void RTLockValidatorReadLockInc(RTTHREAD hThread) noexcept
{
    adjustCount(hThread, &RTLOCKVALPERTHREAD::cReadLocks, 1);
}

void RTLockValidatorReadLockDec(RTTHREAD hThread) noexcept
{
    adjustCount(hThread, &RTLOCKVALPERTHREAD::cReadLocks, -1);
}

void *RTLockValidatorQueryBlocking(RTTHREAD hThread) noexcept
{
    if (!rtThreadRetain(hThread))
        return nullptr;
    void *pvLock = nullptr;
    uint32_t const enmState = threadStateOf(hThread);
    if (isBlockingState(enmState))
    {
        xroadsEWEnter();
        PRTLOCKVALRECUNION pRec = load(hThread->LockValidator.pRec);
        if (RT_VALID_PTR(pRec))
            switch (magicOf(pRec))
            {
                case RTLOCKVALRECEXCL_MAGIC: pvLock = pRec->Excl.hLock; break;
                case RTLOCKVALRECSHRD_MAGIC: pvLock = pRec->Shared.hLock; break;
                case RTLOCKVALRECSHRDOWN_MAGIC:
                {
                    PRTLOCKVALRECSHRD pShared = load(pRec->ShrdOwner.pSharedRec);
                    if (isSharedRec(pShared))
                        pvLock = pShared->hLock;
                    break;
                }
                default: break;
            }
        if (RTThreadGetState(hThread) != enmState)
            pvLock = nullptr;
        xroadsEWLeave();
    }
    rtThreadRelease(hThread);
    return pvLock;
}

bool RTLockValidatorIsBlockedThreadInValidator(RTTHREAD hThread) noexcept
{
    return isValidThread(hThread) && load(hThread->LockValidator.fInValidator);
}

bool RTLockValidatorHoldsLocksInClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass) noexcept
{
    return holdsLocks(hCurrentThread, hClass, false, 0);
}

bool RTLockValidatorHoldsLocksInSubClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass, uint32_t uSubClass) noexcept
{
    return holdsLocks(hCurrentThread, hClass, true, uSubClass);
}
