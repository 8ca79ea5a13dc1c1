// Lock classes: creation, the tree of classes kept by creation position, reference counting, and
// the prior classes that say which locks may already be held when one of the class is taken.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/utf8.h>

#include "lockvalidator-internal.h"

#include <cstring>

using namespace rt::lockval;

namespace {

std::atomic<uint32_t> g_cAnonClasses{0};

/** Hash of a position: the file and function bytes and the line, else the caller identifier. */
uint32_t srcPosHash(PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if ((pSrcPos->pszFile || pSrcPos->pszFunction) && pSrcPos->uLine != 0)
    {
        uint32_t uHash = 0;
        for (const char *psz : { pSrcPos->pszFile, pSrcPos->pszFunction })
            if (psz)
                for (; *psz; psz++)
                    uHash = uHash * 65599 + static_cast<uint8_t>(*psz);
        return uHash + pSrcPos->uLine;
    }
    return static_cast<uint32_t>(pSrcPos->uId);
}

bool srcPosEqual(PCRTLOCKSRCPOS pPos1, PCRTLOCKSRCPOS pPos2) noexcept
{
    return pPos1->uLine == pPos2->uLine && RTStrCmp(pPos1->pszFile, pPos2->pszFile) == 0
        && RTStrCmp(pPos1->pszFunction, pPos2->pszFunction) == 0 && pPos1->uId == pPos2->uId;
}

unsigned hashSlotOf(RTLOCKVALCLASSINT *pPriorClass) noexcept
{
    return static_cast<unsigned>((reinterpret_cast<uintptr_t>(pPriorClass) / 64) % RTLOCKVALCLASS_HASH_SIZE);
}

void countLookup(RTLOCKVALCLASSREF *pRef) noexcept
{
    uint32_t const cLookups = atomicOf(pRef->cLookups).fetch_add(1) + 1;
    if (cLookups >= UINT32_C(0xFFFF0000))
        store(pRef->cLookups, UINT32_C(0xFFFE0000));
}

void destroyClass(RTLOCKVALCLASSINT *pClass) noexcept
{
    if (load(pClass->fInTree))
        return;
    store(pClass->u32Magic, RTLOCKVALCLASS_MAGIC_DEAD);
    for (RTLOCKVALCLASSREFCHUNK *pChunk = &pClass->PriorLocks; pChunk;)
    {
        for (RTLOCKVALCLASSREF &Ref : pChunk->aRefs)
            if (RTLOCKVALCLASS hPrior = exchange(Ref.hClass, NIL_RTLOCKVALCLASS))
                RTLockValidatorClassRelease(hPrior);
        RTLOCKVALCLASSREFCHUNK *pNext = exchange(pChunk->pNext, static_cast<RTLOCKVALCLASSREFCHUNK *>(nullptr));
        if (pChunk != &pClass->PriorLocks)
            RTMemFree(pChunk);
        pChunk = pNext;
    }
    RTMemFree(pClass);
}

RTLOCKVALCLASSINT *findInTree(PCRTLOCKSRCPOS pSrcPos) noexcept
{
    RTSEMRW const hRWLock = initializedHandle(g_hClassTreeRWLock, NIL_RTSEMRW);
    if (RT_FAILURE(RTSemRWRequestRead(hRWLock, RT_INDEFINITE_WAIT)))
        return nullptr;
    RTLOCKVALCLASSINT *pFound = nullptr;
    for (RTAVLLU32NODE *pNode = RTAvllU32Get(&g_ClassTree, srcPosHash(pSrcPos)); pNode && !pFound; pNode = pNode->pList)
    {
        auto *pClass = reinterpret_cast<RTLOCKVALCLASSINT *>(pNode);
        if (srcPosEqual(&pClass->CreatePos, pSrcPos))
            pFound = pClass;
    }
    RTSemRWReleaseRead(hRWLock);
    return pFound;
}

} // namespace

namespace rt::lockval {

bool isValidClass(RTLOCKVALCLASSINT *pClass) noexcept
{
    return RT_VALID_PTR(pClass) && load(pClass->u32Magic) == RTLOCKVALCLASS_MAGIC;
}

bool classIsPriorClass(RTLOCKVALCLASSINT *pClass, RTLOCKVALCLASSINT *pPriorClass) noexcept
{
    // The hash slot holds one of the most used entries.
    RTLOCKVALCLASSREF *&rpSlot = pClass->apPriorLocksHash[hashSlotOf(pPriorClass)];
    RTLOCKVALCLASSREF *pSlotRef = load(rpSlot);
    if (pSlotRef && load(pSlotRef->hClass) == pPriorClass)
    {
        countLookup(pSlotRef);
        return true;
    }

    for (RTLOCKVALCLASSREFCHUNK *pChunk = &pClass->PriorLocks; pChunk; pChunk = load(pChunk->pNext))
        for (RTLOCKVALCLASSREF &Ref : pChunk->aRefs)
            if (load(Ref.hClass) == pPriorClass)
            {
                countLookup(&Ref);
                if (!pSlotRef || load(pSlotRef->cLookups) + 128 < load(Ref.cLookups))
                    exchange(rpSlot, &Ref);
                return true;
            }
    return false;
}

int classAddPriorClass(RTLOCKVALCLASSINT *pClass, RTLOCKVALCLASSINT *pPriorClass, bool fAutodidacticism) noexcept
{
    teachEnter();
    int rc = VINF_SUCCESS;
    if (classIsPriorClass(pPriorClass, pClass))
        rc = g_fSoftOrder.load() ? VINF_SUCCESS : VERR_SEM_LV_WRONG_ORDER;
    else if (!classIsPriorClass(pClass, pPriorClass))
    {
        // Entries are filled in order, so the first free one is after the last used one.
        RTLOCKVALCLASSREF *pRef = nullptr;
        RTLOCKVALCLASSREFCHUNK *pLast = &pClass->PriorLocks;
        for (RTLOCKVALCLASSREFCHUNK *pChunk = pLast; pChunk && !pRef; pChunk = load(pChunk->pNext))
        {
            pLast = pChunk;
            for (RTLOCKVALCLASSREF &Ref : pChunk->aRefs)
            {
                RTLOCKVALCLASS hExpected = NIL_RTLOCKVALCLASS;
                if (atomicOf(Ref.hClass).compare_exchange_strong(hExpected, pPriorClass))
                {
                    store(Ref.fAutodidacticism, fAutodidacticism);
                    pRef = &Ref;
                    break;
                }
            }
        }
        if (!pRef)
        {
            auto *pNew = static_cast<RTLOCKVALCLASSREFCHUNK *>(RTMemAllocZ(sizeof(RTLOCKVALCLASSREFCHUNK)));
            if (pNew)
            {
                pNew->aRefs[0].fAutodidacticism = fAutodidacticism;
                pNew->aRefs[0].hClass = pPriorClass;
                store(pLast->pNext, pNew);
                pRef = &pNew->aRefs[0];
            }
            else
                rc = VERR_NO_MEMORY;
        }
        if (pRef)
            RTLockValidatorClassRetain(pPriorClass);
    }
    teachLeave();
    return rc;
}

} // namespace rt::lockval

int RTLockValidatorClassCreateExV(RTLOCKVALCLASS *phClass, PCRTLOCKSRCPOS pSrcPos, bool fAutodidact,
                                  bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                  RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, va_list va) noexcept
{
    static const RTLOCKSRCPOS s_NoPos = {};
    if (!pSrcPos)
        pSrcPos = &s_NoPos;

    char szName[32];
    if (pszNameFmt && *pszNameFmt)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        RTStrPrintfV(szName, sizeof(szName), pszNameFmt, vaCopy);
        va_end(vaCopy);
    }
    else
        RTStrPrintf(szName, sizeof(szName), "anon-%u", g_cAnonClasses.fetch_add(1));

    size_t const cbName = strlen(szName) + 1;
    size_t const cbFile = pSrcPos->pszFile ? strlen(pSrcPos->pszFile) + 1 : 0;
    size_t const cbFunction = pSrcPos->pszFunction ? strlen(pSrcPos->pszFunction) + 1 : 0;
    auto *pThis = static_cast<RTLOCKVALCLASSINT *>(
        RTMemAllocZVar(sizeof(RTLOCKVALCLASSINT) + cbName + cbFile + cbFunction));
    if (!pThis)
        return VERR_NO_MEMORY;

    pThis->Core.Key = srcPosHash(pSrcPos);
    pThis->cRefs = 1;
    pThis->fAutodidact = fAutodidact;
    pThis->fRecursionOk = fRecursionOk;
    pThis->fStrictReleaseOrder = fStrictReleaseOrder;
    pThis->cMsMinDeadlock = cMsMinDeadlock;
    pThis->cMsMinOrder = cMsMinOrder;
    char *pszStrings = reinterpret_cast<char *>(pThis + 1);
    pThis->pszName = static_cast<const char *>(std::memcpy(pszStrings, szName, cbName));
    pThis->CreatePos = *pSrcPos;
    pThis->CreatePos.pszFile = cbFile ? static_cast<const char *>(std::memcpy(pszStrings + cbName, pSrcPos->pszFile, cbFile)) : nullptr;
    pThis->CreatePos.pszFunction = cbFunction ? static_cast<const char *>(std::memcpy(pszStrings + cbName + cbFile,
                                                                                   pSrcPos->pszFunction, cbFunction))
                                              : nullptr;
    store(pThis->u32Magic, RTLOCKVALCLASS_MAGIC);
    *phClass = pThis;
    return VINF_SUCCESS;
}

int RTLockValidatorClassCreateEx(RTLOCKVALCLASS *phClass, PCRTLOCKSRCPOS pSrcPos, bool fAutodidact,
                                 bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                 RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTLockValidatorClassCreateExV(phClass, pSrcPos, fAutodidact, fRecursionOk, fStrictReleaseOrder,
                                                 cMsMinDeadlock, cMsMinOrder, pszNameFmt, va);
    va_end(va);
    return rc;
}

int RTLockValidatorClassCreate(RTLOCKVALCLASS *phClass, bool fAutodidact, const char *pszFile, unsigned iLine,
                               const char *pszFunction, const char *pszNameFmt, ...) noexcept
{
    RTLOCKSRCPOS const SrcPos = { pszFile, pszFunction, reinterpret_cast<RTHCUINTPTR>(__builtin_return_address(0)), iLine };
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTLockValidatorClassCreateExV(phClass, &SrcPos, fAutodidact, true, false, 1, 1, pszNameFmt, va);
    va_end(va);
    return rc;
}

RTLOCKVALCLASS RTLockValidatorClassCreateUnique(const char *pszFile, unsigned iLine, const char *pszFunction,
                                                const char *pszNameFmt, ...) noexcept
{
    RTLOCKSRCPOS const SrcPos = { pszFile, pszFunction, reinterpret_cast<RTHCUINTPTR>(__builtin_return_address(0)), iLine };
    RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTLockValidatorClassCreateExV(&hClass, &SrcPos, true, true, false, 1, 1, pszNameFmt, va);
    va_end(va);
    if (RT_FAILURE(rc))
        return NIL_RTLOCKVALCLASS;
    store(hClass->fDonateRefToNextRetainer, true);
    return hClass;
}

RTLOCKVALCLASS RTLockValidatorClassFindForSrcPos(PCRTLOCKSRCPOS pSrcPos) noexcept
{
    if (!RT_VALID_PTR(pSrcPos))
        return NIL_RTLOCKVALCLASS;
    return findInTree(pSrcPos);
}

RTLOCKVALCLASS RTLockValidatorClassForSrcPos(const char *pszFile, unsigned iLine, const char *pszFunction,
                                             const char *pszNameFmt, ...) noexcept
{
    RTLOCKSRCPOS const SrcPos = { pszFile, pszFunction, reinterpret_cast<RTHCUINTPTR>(__builtin_return_address(0)), iLine };
    if (RTLOCKVALCLASSINT *pFound = findInTree(&SrcPos))
        return pFound;

    RTLOCKVALCLASS hClass = NIL_RTLOCKVALCLASS;
    va_list va;
    va_start(va, pszNameFmt);
    int const rc = RTLockValidatorClassCreateExV(&hClass, &SrcPos, true, true, false, 1, 1, pszNameFmt, va);
    va_end(va);
    if (RT_FAILURE(rc))
        return NIL_RTLOCKVALCLASS;

    // A class that cannot go into the tree is still handed out; nobody frees it.
    RTSEMRW const hRWLock = initializedHandle(g_hClassTreeRWLock, NIL_RTSEMRW);
    if (RT_SUCCESS(RTSemRWRequestWrite(hRWLock, RT_INDEFINITE_WAIT)))
    {
        store(hClass->fInTree, RTAvllU32Insert(&g_ClassTree, &hClass->Core));
        RTSemRWReleaseWrite(hRWLock);
    }
    return hClass;
}

uint32_t RTLockValidatorClassRetain(RTLOCKVALCLASS hClass) noexcept
{
    if (!isValidClass(hClass))
        return UINT32_MAX;
    uint32_t cRefs = atomicOf(hClass->cRefs).fetch_add(1) + 1;
    if (cRefs > RTLOCKVALCLASS_MAX_REFS)
    {
        store(hClass->cRefs, RTLOCKVALCLASS_MAX_REFS);
        cRefs = RTLOCKVALCLASS_MAX_REFS;
    }
    else if (cRefs == 2 && exchange(hClass->fDonateRefToNextRetainer, false))
        cRefs = atomicOf(hClass->cRefs).fetch_sub(1) - 1;
    return cRefs;
}

uint32_t RTLockValidatorClassRelease(RTLOCKVALCLASS hClass) noexcept
{
    if (hClass == NIL_RTLOCKVALCLASS)
        return 0;
    if (!isValidClass(hClass))
        return UINT32_MAX;
    uint32_t const cOld = atomicOf(hClass->cRefs).fetch_sub(1);
    if (cOld == RTLOCKVALCLASS_MAX_REFS)
    {
        store(hClass->cRefs, RTLOCKVALCLASS_MAX_REFS);
        return RTLOCKVALCLASS_MAX_REFS;
    }
    if (cOld == 1)
        destroyClass(hClass);
    return cOld - 1;
}

int RTLockValidatorClassAddPriorClass(RTLOCKVALCLASS hClass, RTLOCKVALCLASS hPriorClass) noexcept
{
    if (!isValidClass(hClass) || !isValidClass(hPriorClass))
        return VERR_INVALID_HANDLE;
    return classAddPriorClass(hClass, hPriorClass, false);
}

int RTLockValidatorClassEnforceStrictReleaseOrder(RTLOCKVALCLASS hClass, bool fEnabled) noexcept
{
    if (!isValidClass(hClass))
        return VERR_INVALID_HANDLE;
    store(hClass->fStrictReleaseOrder, fEnabled);
    return VINF_SUCCESS;
}
