// The lock validator's checks: locking order against the held locks (with learning for
// autodidact classes), release order, the blocking check with its deadlock search, and the
// ownership checks of shared releases and event signallers.
#include <rt/err.h>
#include <rt/thread.h>

#include "lockvalidator-internal.h"

using namespace rt::lockval;

namespace {

// Order checks.

/** What a stack entry holds, as the order checks see it. */
enum class Held
{
    Lock,       ///< pClass and uSubClass are set (pClass may be nil)
    Skip,       ///< nest record, or an owner of a bad shared record
    End,        ///< unknown kind: the walk ends
    Bad,        ///< bad pointer
};

Held heldOf(PRTLOCKVALRECUNION pEntry, RTLOCKVALCLASSINT *&pClass, uint32_t &uSubClass) noexcept
{
    if (!RT_VALID_PTR(pEntry))
        return Held::Bad;
    switch (magicOf(pEntry))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            pClass = load(pEntry->Excl.hClass);
            uSubClass = load(pEntry->Excl.uSubClass);
            return Held::Lock;
        case RTLOCKVALRECSHRDOWN_MAGIC:
        {
            PRTLOCKVALRECSHRD pShared = load(pEntry->ShrdOwner.pSharedRec);
            if (!isSharedRec(pShared))
                return Held::Skip;
            pClass = load(pShared->hClass);
            uSubClass = load(pShared->uSubClass);
            return Held::Lock;
        }
        case RTLOCKVALRECNEST_MAGIC:
            return Held::Skip;
        default:
            return Held::End;
    }
}

/** May a lock of class pClass / uSubClass be taken while one of pHeld / uHeldSubClass is held? */
bool classAccepts(RTLOCKVALCLASSINT *pClass, uint32_t uSubClass, RTLOCKVALCLASSINT *pHeld, uint32_t uHeldSubClass) noexcept
{
    if (pHeld == pClass)
        return (uHeldSubClass < uSubClass && uHeldSubClass != RTLOCKVAL_SUBCLASS_NONE)
            || (uHeldSubClass >= uSubClass && uSubClass == RTLOCKVAL_SUBCLASS_ANY);
    return classIsPriorClass(pClass, pHeld);
}

/** The held entry conflicts with pClass: refused within the class, or known to come after it. */
bool isConflict(RTLOCKVALCLASSINT *pClass, uint32_t uSubClass, RTLOCKVALCLASSINT *pHeld, uint32_t uHeldSubClass) noexcept
{
    if (pHeld == pClass)
        return !classAccepts(pClass, uSubClass, pHeld, uHeldSubClass);
    return classIsPriorClass(pHeld, pClass);
}

uint32_t subClassOfEntry(PRTLOCKVALRECUNION pEntry) noexcept
{
    RTLOCKVALCLASSINT *pClass = nullptr;
    uint32_t uSubClass = RTLOCKVAL_SUBCLASS_INVALID;
    heldOf(pEntry, pClass, uSubClass);
    return uSubClass;
}

int complainOrder(const char *pszWhat, PCRTLOCKSRCPOS pSrcPos, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                  uint32_t uSubClass, PRTLOCKVALRECUNION pOther, RTLOCKVALCLASSINT *pClass,
                  RTLOCKVALCLASSINT *pOtherClass) noexcept
{
    if (!g_fQuiet.load())
    {
        complainFirst(pszWhat, pSrcPos, pThread, pRec, false);
        printRecord("Other lock:   ", pOther, "\n");
        printClass("My class:    ", pClass, uSubClass);
        printClass("Other class: ", pOtherClass, subClassOfEntry(pOther));
        printLockStack(pThread, 0, 0, pOther);
    }
    return g_fSoftOrder.load() ? VINF_SUCCESS : VERR_SEM_LV_WRONG_ORDER;
}

/** The first refused entry pFirst (class pFirstClass): decide, complain or learn. */
int orderSecondOpinion(RTLOCKVALCLASSINT *pClass, uint32_t uSubClass, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                       PCRTLOCKSRCPOS pSrcPos, PRTLOCKVALRECUNION pFirst, RTLOCKVALCLASSINT *pFirstClass,
                       uint32_t) noexcept
{
    if (pFirstClass == pClass || classIsPriorClass(pFirstClass, pClass))
        return complainOrder("Wrong locking order!", pSrcPos, pThread, pRec, uSubClass, pFirst, pClass, pFirstClass);
    if (!pClass->fAutodidact)
        return complainOrder("Wrong locking order! (unknown)", pSrcPos, pThread, pRec, uSubClass, pFirst, pClass,
                             pFirstClass);

    // Count the classes that would be new, and look for one that contradicts learning them.
    uint32_t cNewClasses = 1;
    for (PRTLOCKVALRECUNION pCur = stackDown(pFirst); pCur; pCur = stackDown(pCur))
    {
        RTLOCKVALCLASSINT *pCurClass = nullptr;
        uint32_t uCurSubClass = 0;
        Held const enmHeld = heldOf(pCur, pCurClass, uCurSubClass);
        if (enmHeld == Held::Bad || (enmHeld == Held::Lock && pCurClass && !isValidClass(pCurClass)))
            return VERR_SEM_LV_INTERNAL_ERROR;
        if (enmHeld == Held::End)
            break;
        if (enmHeld != Held::Lock || !pCurClass || classAccepts(pClass, uSubClass, pCurClass, uCurSubClass))
            continue;
        if (isConflict(pClass, uSubClass, pCurClass, uCurSubClass))
            return complainOrder("Wrong locking order! (more than one)", pSrcPos, pThread, pRec, uSubClass, pCur,
                                 pClass, pCurClass);
        cNewClasses++;
    }

    if (cNewClasses == 1)
    {
        if (classAddPriorClass(pClass, pFirstClass, true) == VERR_SEM_LV_WRONG_ORDER)
            return complainOrder("Wrong locking order! (race)", pSrcPos, pThread, pRec, uSubClass, pFirst, pClass,
                                 pFirstClass);
        return VINF_SUCCESS;
    }

    // Several classes at once: check again and learn them all under the teaching lock.
    teachEnter();
    for (PRTLOCKVALRECUNION pCur = pFirst; pCur; pCur = stackDown(pCur))
    {
        RTLOCKVALCLASSINT *pCurClass = nullptr;
        uint32_t uCurSubClass = 0;
        Held const enmHeld = heldOf(pCur, pCurClass, uCurSubClass);
        if (enmHeld == Held::End || enmHeld == Held::Bad)
            break;
        if (enmHeld == Held::Lock && pCurClass && isConflict(pClass, uSubClass, pCurClass, uCurSubClass))
        {
            teachLeave();
            return complainOrder("Wrong locking order! (2nd)", pSrcPos, pThread, pRec, uSubClass, pCur, pClass,
                                 pCurClass);
        }
    }
    for (PRTLOCKVALRECUNION pCur = pFirst; pCur; pCur = stackDown(pCur))
    {
        RTLOCKVALCLASSINT *pCurClass = nullptr;
        uint32_t uCurSubClass = 0;
        Held const enmHeld = heldOf(pCur, pCurClass, uCurSubClass);
        if (enmHeld == Held::End || enmHeld == Held::Bad)
            break;
        if (enmHeld == Held::Lock && pCurClass && !classAccepts(pClass, uSubClass, pCurClass, uCurSubClass)
            && RT_FAILURE(classAddPriorClass(pClass, pCurClass, true)))
            break;
    }
    teachLeave();
    return VINF_SUCCESS;
}

int checkOrder(RTLOCKVALCLASSINT *pClass, uint32_t uSubClass, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
               PCRTLOCKSRCPOS pSrcPos) noexcept
{
    for (PRTLOCKVALRECUNION pCur = load(pThread->LockValidator.pStackTop); pCur; pCur = stackDown(pCur))
    {
        RTLOCKVALCLASSINT *pHeld = nullptr;
        uint32_t uHeldSubClass = 0;
        Held const enmHeld = heldOf(pCur, pHeld, uHeldSubClass);
        if (enmHeld == Held::Bad)
            return VERR_SEM_LV_INTERNAL_ERROR;
        if (enmHeld == Held::End)
            break;
        if (enmHeld != Held::Lock || !pHeld)
            continue;
        if (!isValidClass(pHeld))
            return VERR_SEM_LV_INTERNAL_ERROR;
        if (!classAccepts(pClass, uSubClass, pHeld, uHeldSubClass))
            return orderSecondOpinion(pClass, uSubClass, pThread, pRec, pSrcPos, pCur, pHeld, uHeldSubClass);
    }
    return VINF_SUCCESS;
}

/** The checks skipped below a class's minimum order wait. */
bool orderCheckSkipped(RTLOCKVALCLASSINT *pClass, RTMSINTERVAL cMillies) noexcept
{
    return !pClass || pClass->cMsMinOrder == UINT32_MAX || pClass->cMsMinOrder > cMillies;
}

int selfOrThread(RTTHREAD hThreadSelf, PRTTHREADINT &pThread) noexcept
{
    pThread = hThreadSelf;
    if (!pThread)
    {
        pThread = RTThreadSelfAutoAdopt();
        if (!pThread)
            return VERR_SEM_LV_INTERNAL_ERROR;
    }
    return isValidThread(pThread) ? VINF_SUCCESS : VERR_SEM_LV_INVALID_PARAMETER;
}

// Deadlock detection.

struct DdEntry
{
    PRTLOCKVALRECUNION pRec;
    uint32_t iEntry;                    ///< owner slot within a shared record, UINT32_MAX for none yet
    uint32_t enmState;                  ///< of the thread that waits on pRec
    PRTTHREADINT pThread;               ///< the thread that waits on pRec; nil for the caller's request
    PRTLOCKVALRECUNION pFirstSibling;
};

struct DdStack
{
    uint32_t c = 0;
    DdEntry a[32];
};

std::atomic<bool> g_fStackOverflowReported{false};

PRTLOCKVALRECUNION siblingOf(PRTLOCKVALRECUNION pRec) noexcept
{
    switch (magicOf(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC: return load(pRec->Excl.pSibling);
        case RTLOCKVALRECSHRD_MAGIC: return load(pRec->Shared.pSibling);
        default: return nullptr;
    }
}

/** Every owner of the signaller record is a blocking thread or the caller. */
bool allSignallersBlocking(PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThreadSelf) noexcept
{
    PRTLOCKVALOWNERREC *papOwners = load(pRec->papOwners);
    uint32_t const cAllocated = load(pRec->cAllocated);
    for (uint32_t i = 0; papOwners && i < cAllocated; i++)
    {
        PRTLOCKVALOWNERREC pEntry = load(papOwners[i]);
        if (!pEntry || load(pEntry->u32Magic) != RTLOCKVALRECSHRDOWN_MAGIC)
            continue;
        PRTTHREADINT pThread = load(pEntry->hThread);
        if (!isValidThread(pThread))
            return false;
        if (pThread != pThreadSelf && !isBlockingState(threadStateOf(pThread)))
            return false;
    }
    return true;
}

/** The thread waits on something and kept its state while we looked: its record, else nil. */
PRTLOCKVALRECUNION waitedOnBy(PRTTHREADINT pThread, PRTTHREADINT pThreadSelf, uint32_t &enmState) noexcept
{
    for (;;)
    {
        if (!isValidThread(pThread))
            return nullptr;
        enmState = threadStateOf(pThread);
        if (!isBlockingState(enmState) && pThread != pThreadSelf)
            return nullptr;
        PRTLOCKVALRECUNION pNextRec = load(pThread->LockValidator.pRec);
        if (!pNextRec)
            return nullptr;
        if (threadStateOf(pThread) == enmState)
            return pNextRec;
    }
}

int ddVerify(DdStack &Stack, PRTTHREADINT pThreadSelf) noexcept
{
    for (unsigned iPass = 0; iPass < 3; iPass++)
    {
        for (uint32_t i = 1; i < Stack.c; i++)
        {
            DdEntry const &Entry = Stack.a[i];
            if (!isValidThread(Entry.pThread) || threadStateOf(Entry.pThread) != Entry.enmState
                || load(Entry.pThread->LockValidator.pRec) != Entry.pFirstSibling)
                return VERR_TRY_AGAIN;
            if (magicOf(Entry.pRec) == RTLOCKVALRECSHRD_MAGIC && Entry.pRec->Shared.fSignaller
                && !allSignallersBlocking(&Entry.pRec->Shared, pThreadSelf))
                return VERR_TRY_AGAIN;
        }
        RTThreadYield();
    }
    return Stack.c == 1 ? VERR_SEM_LV_ILLEGAL_UPGRADE : VERR_SEM_LV_DEADLOCK;
}

int ddOverflow(DdStack &Stack, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    for (uint32_t i = 0; i < Stack.c; i++)
        for (uint32_t j = i + 1; j < Stack.c; j++)
            if (Stack.a[i].pRec == Stack.a[j].pRec)
                return VERR_SEM_LV_EXISTING_DEADLOCK;
    if (!g_fStackOverflowReported.exchange(true) && !g_fQuiet.load())
    {
        complainHeader(pSrcPos, "lock validator stack is too small! (%zu entries)\n", std::size(Stack.a));
    }
    return VINF_SUCCESS;
}

/** One depth-first walk of the waits-for graph from the requested record. */
int ddSearch(DdStack &Stack, PRTLOCKVALRECUNION pOriginalRec, PRTTHREADINT pThreadSelf, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    Stack.c = 0;
    PRTLOCKVALRECUNION pRec = pOriginalRec;
    PRTLOCKVALRECUNION pFirstSibling = pOriginalRec;
    uint32_t iEntry = UINT32_MAX;
    uint32_t enmState = RTTHREADSTATE_RUNNING;
    PRTTHREADINT pThread = nullptr;

    for (;;)
    {
        PRTLOCKVALRECUNION pNextRec = nullptr;
        PRTTHREADINT pNextThread = nullptr;
        uint32_t enmNextState = RTTHREADSTATE_RUNNING;

        switch (magicOf(pRec))
        {
            case RTLOCKVALRECEXCL_MAGIC:
                pNextThread = load(pRec->Excl.hThread);
                pNextRec = pNextThread ? waitedOnBy(pNextThread, pThreadSelf, enmNextState) : nullptr;
                break;

            case RTLOCKVALRECSHRD_MAGIC:
            {
                PRTLOCKVALRECSHRD pShared = &pRec->Shared;
                PRTLOCKVALRECUNION pSibling = load(pShared->pSibling);
                // A reader waits for the writer only: look at the other side first.
                if (!pShared->fSignaller && iEntry == UINT32_MAX && pRec == pFirstSibling && pSibling
                    && pSibling != pFirstSibling)
                {
                    pRec = pSibling;
                    continue;
                }
                if (load(pShared->cEntries) == 0)
                    break;
                if (pShared->fSignaller && iEntry == UINT32_MAX && !allSignallersBlocking(pShared, pThreadSelf))
                    break;
                PRTLOCKVALOWNERREC *papOwners = load(pShared->papOwners);
                uint32_t const cAllocated = load(pShared->cAllocated);
                for (uint32_t i = iEntry + 1; papOwners && i < cAllocated; i++)
                {
                    PRTLOCKVALOWNERREC pEntry = load(papOwners[i]);
                    if (!pEntry || load(pEntry->u32Magic) != RTLOCKVALRECSHRDOWN_MAGIC)
                        continue;
                    PRTTHREADINT pOwner = load(pEntry->hThread);
                    if (PRTLOCKVALRECUNION pOwnerRec = waitedOnBy(pOwner, pThreadSelf, enmNextState))
                    {
                        pNextThread = pOwner;
                        pNextRec = pOwnerRec;
                        iEntry = i;
                        break;
                    }
                }
                break;
            }

            default:
                break;
        }

        if (pNextRec)
        {
            if (Stack.c >= std::size(Stack.a))
                return ddOverflow(Stack, pSrcPos);
            uint32_t const iLevel = Stack.c++;
            Stack.a[iLevel] = DdEntry{ pRec, iEntry, enmState, pThread, pFirstSibling };
            if (pNextThread == pThreadSelf
                && (iLevel != 0 || magicOf(pRec) != RTLOCKVALRECSHRD_MAGIC || !pRec->Shared.fSignaller))
                return ddVerify(Stack, pThreadSelf);
            pRec = pNextRec;
            pFirstSibling = pNextRec;
            iEntry = UINT32_MAX;
            enmState = enmNextState;
            pThread = pNextThread;
            continue;
        }

        // Nothing more here: the sibling, else back up.
        PRTLOCKVALRECUNION pSibling = siblingOf(pRec);
        if (pSibling && pSibling != pFirstSibling)
        {
            pRec = pSibling;
            iEntry = UINT32_MAX;
            continue;
        }
        for (;;)
        {
            if (Stack.c == 0)
                return VINF_SUCCESS;
            DdEntry const &Entry = Stack.a[--Stack.c];
            pRec = Entry.pRec;
            iEntry = Entry.iEntry;
            enmState = Entry.enmState;
            pThread = Entry.pThread;
            pFirstSibling = Entry.pFirstSibling;
            if (magicOf(pRec) == RTLOCKVALRECSHRD_MAGIC && iEntry != UINT32_MAX
                && iEntry + 1 < load(pRec->Shared.cAllocated))
                break;
            pSibling = siblingOf(pRec);
            iEntry = UINT32_MAX;
            if (pSibling && pSibling != pFirstSibling)
            {
                pRec = pSibling;
                break;
            }
        }
    }
}

void complainDeadlock(int rc, DdStack const &Stack, PRTLOCKVALRECUNION pRec, PRTTHREADINT pThreadSelf,
                      PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (g_fQuiet.load())
        return;
    const char *pszWhat;
    switch (rc)
    {
        case VERR_SEM_LV_ILLEGAL_UPGRADE: pszWhat = "Illegal lock upgrade!"; break;
        case VERR_SEM_LV_EXISTING_DEADLOCK: pszWhat = "Found existing deadlock!"; break;
        case VERR_SEM_LV_DEADLOCK: pszWhat = "Detected deadlock!"; break;
        default: pszWhat = "!unexpected rc!"; break;
    }
    complainFirst(pszWhat, pSrcPos, pThreadSelf, Stack.c && Stack.a[0].pRec != pRec ? pRec : nullptr, true);
    complainMore("---- start of deadlock chain - %u entries ----\n", Stack.c);
    for (uint32_t i = 0; i < Stack.c; i++)
    {
        DdEntry const &Entry = Stack.a[i];
        complainMore("#%02u: ", i);
        if (magicOf(Entry.pRec) == RTLOCKVALRECSHRD_MAGIC && Entry.iEntry != UINT32_MAX)
        {
            PRTLOCKVALOWNERREC *papOwners = load(Entry.pRec->Shared.papOwners);
            PRTLOCKVALOWNERREC pOwner = papOwners && Entry.iEntry < load(Entry.pRec->Shared.cAllocated)
                                      ? load(papOwners[Entry.iEntry]) : nullptr;
            if (RT_VALID_PTR(pOwner) && load(pOwner->u32Magic) == RTLOCKVALRECSHRDOWN_MAGIC)
            {
                printRecord("", asUnion(pOwner), "\n");
                printLockStack(load(pOwner->hThread), 5, 2, asUnion(pOwner));
                continue;
            }
        }
        printRecord("", Entry.pRec, "\n");
        if (magicOf(Entry.pRec) == RTLOCKVALRECEXCL_MAGIC)
            printLockStack(load(Entry.pRec->Excl.hThread), 5, 2, Entry.pRec);
    }
    complainMore("---- end of deadlock chain ----\n");
}

/** The search with its retries while the picture keeps changing. */
int deadlockCheck(PRTLOCKVALRECUNION pRec, PRTTHREADINT pThreadSelf, PCRTLOCKSRCPOS pSrcPos) noexcept
{
    DdStack Stack;
    int rc = ddSearch(Stack, pRec, pThreadSelf, pSrcPos);
    if (rc == VERR_TRY_AGAIN)
    {
        for (unsigned iLoop = 0;; iLoop++)
        {
            rc = ddSearch(Stack, pRec, pThreadSelf, pSrcPos);
            if (rc != VERR_TRY_AGAIN || iLoop >= 3)
                break;
            RTThreadYield();
        }
        if (rc == VERR_TRY_AGAIN)
        {
            RTThreadYield();
            return VINF_SUCCESS;
        }
    }
    if (RT_SUCCESS(rc))
        return rc;
    complainDeadlock(rc, Stack, pRec, pThreadSelf, pSrcPos);
    return rc;
}

int checkBlocking(PRTLOCKVALRECUNION pRec, RTLOCKVALCLASSINT *pClass, PRTTHREADINT pThread, PCRTLOCKSRCPOS pSrcPos,
                  bool fRecursiveOk, RTMSINTERVAL cMillies, uint32_t enmSleepState, bool fReallySleeping) noexcept
{
    if (!isValidThread(pThread) || !isBlockingState(enmSleepState) || enmSleepState >= RTTHREADSTATE_END)
        return VERR_SEM_LV_INVALID_PARAMETER;
    uint32_t const enmThreadState = threadStateOf(pThread);
    if (enmThreadState == RTTHREADSTATE_INITIALIZING || enmThreadState == RTTHREADSTATE_TERMINATED)
        enmSleepState = enmThreadState;
    else if (enmThreadState != RTTHREADSTATE_RUNNING)
        return VERR_SEM_LV_INVALID_PARAMETER;

    RTLOCKVALPERTHREAD &PerThread = pThread->LockValidator;
    PerThread.SrcPos = pSrcPos ? *pSrcPos : RTLOCKSRCPOS{};
    exchange(PerThread.enmRecState, enmSleepState);
    exchange(PerThread.pRec, pRec);
    exchange(PerThread.fInValidator, true);
    exchange(pThread->enmState, enmSleepState);

    auto fail = [&](int rc) noexcept {
        exchange(pThread->enmState, enmThreadState);
        exchange(PerThread.pRec, static_cast<PRTLOCKVALRECUNION>(nullptr));
        exchange(PerThread.fInValidator, false);
        return rc;
    };

    bool fRecursive;
    if (magicOf(pRec) == RTLOCKVALRECEXCL_MAGIC)
        fRecursive = load(pRec->Excl.hThread) == pThread;
    else
        fRecursive = !pRec->Shared.fSignaller && sharedFindOwner(&pRec->Shared, pThread, nullptr);
    if (fRecursive)
    {
        if (!fRecursiveOk || (pClass && !pClass->fRecursionOk))
        {
            if (!g_fQuiet.load())
                complainFirst("Recursion not allowed!", pSrcPos, pThread, pRec, true);
            return fail(VERR_SEM_LV_NESTED);
        }
    }
    else
    {
        bool fSearch = !(pClass && (pClass->cMsMinDeadlock == UINT32_MAX || pClass->cMsMinDeadlock > cMillies));
        if (fSearch && magicOf(pRec) == RTLOCKVALRECEXCL_MAGIC && !load(pRec->Excl.pSibling))
        {
            PRTTHREADINT pOwner = load(pRec->Excl.hThread);
            fSearch = pOwner && isValidThread(pOwner) && isBlockingState(threadStateOf(pOwner));
        }
        if (fSearch)
        {
            int const rc = deadlockCheck(pRec, pThread, pSrcPos);
            if (RT_FAILURE(rc))
                return fail(rc);
        }
    }

    exchange(pThread->fReallySleeping, static_cast<uint8_t>(fReallySleeping));
    exchange(PerThread.fInValidator, false);
    return VINF_SUCCESS;
}

/** The owner check of a shared release or signal; complains as pszWhat with rcNot. */
int complainNotOwner(const char *pszWhat, PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThread, int rcNot) noexcept
{
    if (!g_fQuiet.load())
        complainFirst(pszWhat, nullptr, pThread, asUnion(pRec), true);
    return rcNot;
}

} // namespace

namespace rt::lockval {

int checkReleaseOrder(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept
{
    if (!isValidThread(pThread))
        return VERR_SEM_LV_INVALID_PARAMETER;
    PRTLOCKVALRECUNION pTop = load(pThread->LockValidator.pStackTop);
    if (pTop == pRec
        || (RT_VALID_PTR(pTop) && magicOf(pTop) == RTLOCKVALRECNEST_MAGIC && load(pTop->Nest.pRealRec) == pRec))
        return VINF_SUCCESS;

    PRTLOCKVALRECUNION pReport = pRec;
    for (PRTLOCKVALRECUNION pCur = pTop; RT_VALID_PTR(pCur) && pCur != pRec; pCur = stackDown(pCur))
        if (magicOf(pCur) == RTLOCKVALRECNEST_MAGIC && load(pCur->Nest.pRealRec) == pRec)
        {
            pReport = pCur;
            break;
        }
    if (!g_fQuiet.load())
        complainFirst("Wrong release order!", nullptr, pThread, pReport, true);
    return g_fSoftOrder.load() ? VINF_SUCCESS : VERR_SEM_LV_WRONG_RELEASE_ORDER;
}

} // namespace rt::lockval

int RTLockValidatorRecExclCheckOrder(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                     RTMSINTERVAL cMillies) noexcept
{
    if (!pRec)
        return VINF_SUCCESS;
    if (!isExclRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    RTLOCKVALCLASSINT *pClass = load(pRec->hClass);
    if (!pRec->fEnabled || orderCheckSkipped(pClass, cMillies))
        return VINF_SUCCESS;
    PRTTHREADINT pThread;
    if (int const rc = selfOrThread(hThreadSelf, pThread); RT_FAILURE(rc))
        return rc;
    if (load(pRec->hThread) == pThread)
        return VINF_SUCCESS;
    return checkOrder(pClass, load(pRec->uSubClass), pThread, asUnion(pRec), pSrcPos);
}

int RTLockValidatorRecSharedCheckOrder(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                       RTMSINTERVAL cMillies) noexcept
{
    if (!isSharedRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    RTLOCKVALCLASSINT *pClass = load(pRec->hClass);
    if (!pRec->fEnabled || orderCheckSkipped(pClass, cMillies))
        return VINF_SUCCESS;
    PRTTHREADINT pThread;
    if (int const rc = selfOrThread(hThreadSelf, pThread); RT_FAILURE(rc))
        return rc;
    if (sharedFindOwner(pRec, pThread, nullptr))
        return VINF_SUCCESS;
    return checkOrder(pClass, load(pRec->uSubClass), pThread, asUnion(pRec), pSrcPos);
}

int RTLockValidatorRecExclCheckBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                        bool fRecursiveOk, RTMSINTERVAL cMillies, uint32_t enmSleepState,
                                        bool fReallySleeping) noexcept
{
    if (!pRec)
        return VINF_SUCCESS;
    if (!isExclRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return checkBlocking(asUnion(pRec), load(pRec->hClass), hThreadSelf, pSrcPos, fRecursiveOk, cMillies,
                         enmSleepState, fReallySleeping);
}

int RTLockValidatorRecSharedCheckBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                          bool fRecursiveOk, RTMSINTERVAL cMillies, uint32_t enmSleepState,
                                          bool fReallySleeping) noexcept
{
    if (!isSharedRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    return checkBlocking(asUnion(pRec), load(pRec->hClass), hThreadSelf, pSrcPos, fRecursiveOk, cMillies,
                         enmSleepState, fReallySleeping);
}

int RTLockValidatorRecExclCheckOrderAndBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf,
                                                PCRTLOCKSRCPOS pSrcPos, bool fRecursiveOk, RTMSINTERVAL cMillies,
                                                uint32_t enmSleepState, bool fReallySleeping) noexcept
{
    int const rc = RTLockValidatorRecExclCheckOrder(pRec, hThreadSelf, pSrcPos, cMillies);
    if (RT_FAILURE(rc))
        return rc;
    return RTLockValidatorRecExclCheckBlocking(pRec, hThreadSelf, pSrcPos, fRecursiveOk, cMillies, enmSleepState,
                                               fReallySleeping);
}

int RTLockValidatorRecSharedCheckOrderAndBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf,
                                                  PCRTLOCKSRCPOS pSrcPos, bool fRecursiveOk, RTMSINTERVAL cMillies,
                                                  uint32_t enmSleepState, bool fReallySleeping) noexcept
{
    int const rc = RTLockValidatorRecSharedCheckOrder(pRec, hThreadSelf, pSrcPos, cMillies);
    if (RT_FAILURE(rc))
        return rc;
    return RTLockValidatorRecSharedCheckBlocking(pRec, hThreadSelf, pSrcPos, fRecursiveOk, cMillies, enmSleepState,
                                                 fReallySleeping);
}

int RTLockValidatorRecSharedCheckAndRelease(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) noexcept
{
    if (!isSharedRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    PRTTHREADINT pThread;
    if (int const rc = selfOrThread(hThreadSelf, pThread); RT_FAILURE(rc))
        return rc;

    uint32_t iEntry = UINT32_MAX;
    PRTLOCKVALOWNERREC pEntry = sharedFindOwner(pRec, pThread, &iEntry);
    if (!pEntry)
        return complainNotOwner("Not owner (shared)!", pRec, pThread, VERR_SEM_LV_NOT_OWNER);
    if (classWantsReleaseOrder(load(pRec->hClass)))
    {
        int const rc = checkReleaseOrder(pThread, asUnion(pEntry));
        if (RT_FAILURE(rc))
            return rc;
    }
    if (atomicOf(pEntry->cRecursion).fetch_sub(1) > 1)
        stackPopRecursion(pThread, asUnion(pEntry));
    else
    {
        if (!pRec->fSignaller)
            stackPop(pThread, asUnion(pEntry));
        sharedRemoveAndFreeOwner(pRec, pEntry, iEntry);
    }
    return VINF_SUCCESS;
}

int RTLockValidatorRecSharedCheckSignaller(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) noexcept
{
    if (!isSharedRec(pRec))
        return VERR_SEM_LV_INVALID_PARAMETER;
    if (!pRec->fEnabled)
        return VINF_SUCCESS;
    PRTTHREADINT pThread;
    if (int const rc = selfOrThread(hThreadSelf, pThread); RT_FAILURE(rc))
        return rc;
    if (sharedFindOwner(pRec, pThread, nullptr))
        return VINF_SUCCESS;
    return complainNotOwner("Invalid signaller!", pRec, pThread, VERR_SEM_LV_NOT_SIGNALLER);
}
