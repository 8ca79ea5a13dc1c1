// The lock validator's complaint texts: the first part, record lines, lock stack dumps and class
// lines. Everything goes out in the two parts of an assertion report, so it lands wherever
// assertion texts go (standard error and the loggers).
#include <rt/assert.h>
#include <rt/format.h>

#include "lockvalidator-internal.h"

#include <cstdarg>

namespace rt::lockval {

namespace {

const char *threadNameOf(PRTTHREADINT pThread) noexcept
{
    if (!pThread)
        return "<NIL>";
    if (!RT_VALID_PTR(pThread))
        return "<INVALID>";
    if (load(pThread->u32Magic) != RTTHREADINT_MAGIC)
        return "<BAD-THREAD-MAGIC>";
    return pThread->szName;
}

const char *classNameOf(RTLOCKVALCLASSINT *pClass) noexcept
{
    if (!pClass)
        return "<nil-class>";
    if (!RT_VALID_PTR(pClass))
        return "<bad-class-ptr>";
    if (load(pClass->u32Magic) != RTLOCKVALCLASS_MAGIC)
        return "<bad-class-magic>";
    if (!pClass->pszName)
        return "<no-class-name>";
    return pClass->pszName;
}

/** User sub-classes print in hexadecimal in record lines and in decimal in class lines. */
struct SubClassText
{
    char sz[32];
    SubClassText(uint32_t uSubClass, bool fHex) noexcept
    {
        if (uSubClass == RTLOCKVAL_SUBCLASS_NONE)
            RTStrPrintf(sz, sizeof(sz), "none");
        else if (uSubClass == RTLOCKVAL_SUBCLASS_ANY)
            RTStrPrintf(sz, sizeof(sz), "any");
        else if (uSubClass < RTLOCKVAL_SUBCLASS_USER)
            RTStrPrintf(sz, sizeof(sz), "invl-%u", uSubClass);
        else
            RTStrPrintf(sz, sizeof(sz), fHex ? "%x" : "%u", uSubClass);
    }
};

void printExclLine(const char *pszPrefix, RTLOCKVALEXCLREC *pExcl, uint32_t cRecursion, const RTLOCKSRCPOS &Pos,
                   bool fNested, const char *pszSuffix) noexcept
{
    RTAssertMsg2AddWeak("%s%p %s own=%s r=%u cls=%s/%s pos={%Rbn(%u) %Rfn %p} [x%s]%s", pszPrefix, pExcl->hLock,
               pExcl->szName, threadNameOf(load(pExcl->hThread)), cRecursion, classNameOf(load(pExcl->hClass)),
               SubClassText(load(pExcl->uSubClass), true).sz, Pos.pszFile, Pos.uLine, Pos.pszFunction,
               reinterpret_cast<void *>(Pos.uId), fNested ? "/r" : "", pszSuffix);
}

void printOwnerLine(const char *pszPrefix, RTLOCKVALOWNERREC *pOwner, uint32_t cRecursion, const RTLOCKSRCPOS &Pos,
                    bool fNested, const char *pszSuffix) noexcept
{
    RTLOCKVALSHAREDREC *pShared = load(pOwner->pSharedRec);
    if (isSharedRec(pShared))
        RTAssertMsg2AddWeak("%s%p %s own=%s r=%u cls=%s/%s pos={%Rbn(%u) %Rfn %p} [o%s]%s", pszPrefix, pShared->hLock,
                   pShared->szName, threadNameOf(load(pOwner->hThread)), cRecursion,
                   classNameOf(load(pShared->hClass)), SubClassText(load(pShared->uSubClass), true).sz,
                   Pos.pszFile, Pos.uLine, Pos.pszFunction, reinterpret_cast<void *>(Pos.uId), fNested ? "/r" : "",
                   pszSuffix);
    else
        RTAssertMsg2AddWeak("%sbad srec=%p trec=%p own=%s r=%u pos={%Rbn(%u) %Rfn %p} [x%s]%s", pszPrefix, pShared, pOwner,
                   threadNameOf(load(pOwner->hThread)), cRecursion, Pos.pszFile, Pos.uLine, Pos.pszFunction,
                   reinterpret_cast<void *>(Pos.uId), fNested ? "/r" : "", pszSuffix);
}

} // namespace

void complainMore(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2AddWeakV(pszFormat, va);
    va_end(va);
}

void complainHeader(PCRTLOCKSRCPOS pSrcPos, const char *pszFormat, ...) noexcept
{
    RTAssertMsg1Weak("RTLockValidator", pSrcPos ? pSrcPos->uLine : 0, pSrcPos ? pSrcPos->pszFile : nullptr,
            pSrcPos ? pSrcPos->pszFunction : nullptr);
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2WeakV(pszFormat, va);
    va_end(va);
}

void complainFirst(const char *pszWhat, PCRTLOCKSRCPOS pSrcPos, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                   bool fDumpStack) noexcept
{
    if (pSrcPos && pSrcPos->uId)
        complainHeader(pSrcPos, "%s  [uId=%p  thrd=%s]\n", pszWhat, reinterpret_cast<void *>(pSrcPos->uId),
                       threadNameOf(pThread));
    else
        complainHeader(pSrcPos, "%s  [thrd=%s]\n", pszWhat, threadNameOf(pThread));
    printRecord("Lock: ", pRec, "\n");
    if (fDumpStack)
        printLockStack(pThread, 0, 1, pRec);
}

void printRecord(const char *pszPrefix, PRTLOCKVALRECUNION pRec, const char *pszSuffix) noexcept
{
    if (!RT_VALID_PTR(pRec))
        return;
    switch (uint32_t const u32Magic = magicOf(pRec))
    {
        case RTLOCKVALRECEXCL_MAGIC:
            printExclLine(pszPrefix, &pRec->Excl, load(pRec->Excl.cRecursion), pRec->Excl.SrcPos, false, pszSuffix);
            break;

        case RTLOCKVALRECSHRD_MAGIC:
            RTAssertMsg2AddWeak("%ss %p %s srec=%p cls=%s/%s [s%s]%s", pszPrefix, pRec->Shared.hLock, pRec->Shared.szName,
                       &pRec->Shared, classNameOf(load(pRec->Shared.hClass)),
                       SubClassText(load(pRec->Shared.uSubClass), true).sz, "", pszSuffix);
            break;

        case RTLOCKVALRECSHRDOWN_MAGIC:
            printOwnerLine(pszPrefix, &pRec->ShrdOwner, load(pRec->ShrdOwner.cRecursion), pRec->ShrdOwner.SrcPos,
                           false, pszSuffix);
            break;

        case RTLOCKVALRECNEST_MAGIC:
        {
            RTLOCKVALNESTREC *pNest = &pRec->Nest;
            PRTLOCKVALRECUNION pReal = load(pNest->pRealRec);
            uint32_t const uRealMagic = RT_VALID_PTR(pReal) ? magicOf(pReal) : 0;
            if (uRealMagic == RTLOCKVALRECEXCL_MAGIC)
                printExclLine(pszPrefix, &pReal->Excl, load(pNest->cRecursion), pNest->SrcPos, true, pszSuffix);
            else if (uRealMagic == RTLOCKVALRECSHRDOWN_MAGIC)
                printOwnerLine(pszPrefix, &pReal->ShrdOwner, load(pNest->cRecursion), pNest->SrcPos, true, pszSuffix);
            else
                RTAssertMsg2AddWeak("%sbad rrec=%p nrec=%p r=%u pos={%Rbn(%u) %Rfn %p}%s", pszPrefix, pReal, pNest,
                           load(pNest->cRecursion), pNest->SrcPos.pszFile, pNest->SrcPos.uLine,
                           pNest->SrcPos.pszFunction, reinterpret_cast<void *>(pNest->SrcPos.uId), pszSuffix);
            break;
        }

        default:
            RTAssertMsg2AddWeak("%spRec=%p u32Magic=%#x (bad)%s", pszPrefix, pRec, u32Magic, pszSuffix);
            break;
    }
}

void printLockStack(PRTTHREADINT pThread, unsigned cchIndent, uint32_t cMinFrames,
                    PRTLOCKVALRECUNION pHighlight) noexcept
{
    if (isValidThread(pThread))
        printLockStackUnchecked(pThread, cchIndent, cMinFrames, pHighlight);
}

void printLockStackUnchecked(PRTTHREADINT pThread, unsigned cchIndent, uint32_t cMinFrames,
                             PRTLOCKVALRECUNION pHighlight) noexcept
{
    uint32_t cEntries = 0;
    for (PRTLOCKVALRECUNION pCur = load(pThread->LockValidator.pStackTop); RT_VALID_PTR(pCur); pCur = stackDown(pCur))
        cEntries++;
    if (cEntries < cMinFrames)
        return;

    int const cch = static_cast<int>(cchIndent);
    RTAssertMsg2AddWeak("%*s---- start of lock stack for %p %s - %u entr%s ----\n", cch, "", pThread, pThread->szName, cEntries,
               cEntries == 1 ? "y" : "ies");
    uint32_t i = 0;
    for (PRTLOCKVALRECUNION pCur = load(pThread->LockValidator.pStackTop); pCur; pCur = stackDown(pCur), i++)
    {
        if (!RT_VALID_PTR(pCur) || !downLinkOf(pCur))
        {
            RTAssertMsg2AddWeak("%*s<bad stack frame>\n", cch, "");
            break;
        }
        RTAssertMsg2AddWeak("%*s#%02u: ", cch, "", i);
        printRecord("", pCur, pCur == pHighlight ? " (*)\n" : "\n");
    }
    RTAssertMsg2AddWeak("%*s---- end of lock stack ----\n", cch, "");
}

void printClass(const char *pszPrefix, RTLOCKVALCLASSINT *pClass, uint32_t uSubClass) noexcept
{
    SubClassText const SubClass(uSubClass, false);
    if (!RT_VALID_PTR(pClass))
    {
        RTAssertMsg2AddWeak("%sbad class=%p sub-class=%s\n", pszPrefix, pClass, SubClass.sz);
        return;
    }
    uint32_t const u32Magic = load(pClass->u32Magic);
    if (u32Magic != RTLOCKVALCLASS_MAGIC)
    {
        RTAssertMsg2AddWeak("%sbad class=%p magic=%#x sub-class=%s\n", pszPrefix, pClass, u32Magic, SubClass.sz);
        return;
    }
    RTAssertMsg2AddWeak("%sclass=%p %s created={%Rbn(%u) %Rfn %p} sub-class=%s\n", pszPrefix, pClass, classNameOf(pClass),
               pClass->CreatePos.pszFile, pClass->CreatePos.uLine, pClass->CreatePos.pszFunction,
               reinterpret_cast<void *>(pClass->CreatePos.uId), SubClass.sz);

    uint32_t cPrinted = 0;
    uint32_t iSlot = 0;
    for (RTLOCKVALCLASSREFCHUNK *pChunk = &pClass->PriorLocks; pChunk; pChunk = load(pChunk->pNext))
        for (RTLOCKVALCLASSREF &Ref : pChunk->aRefs)
        {
            RTLOCKVALCLASS const hPrior = load(Ref.hClass);
            if (hPrior)
            {
                uint32_t const cLookups = load(Ref.cLookups);
                RTAssertMsg2AddWeak("%s%s #%02u: %s, %s, %u lookup%s\n", pszPrefix, cPrinted == 0 ? "Prior:" : "      ", iSlot,
                           classNameOf(hPrior), load(Ref.fAutodidacticism) ? "autodidactic" : "manually    ", cLookups,
                           cLookups == 1 ? "" : "s");
                cPrinted++;
            }
            iSlot++;
        }
    if (cPrinted == 0)
        RTAssertMsg2AddWeak("%sPrior: none\n", pszPrefix);
}

} // namespace rt::lockval
