// Runtime-internal view of the lock validator: the class record, the global objects and switches,
// the lock-stack helpers, and the complaint output shared by the validator's sources.
#pragma once

#include <rt/avl.h>
#include <rt/critsect.h>
#include <rt/lockval.h>
#include <rt/semrw.h>
#include <rt/semxroads.h>

#include "thread-internal.h"

#include <atomic>

inline constexpr uint32_t RTLOCKVALCLASS_MAGIC = UINT32_C(0x18750605);
inline constexpr uint32_t RTLOCKVALCLASS_MAGIC_DEAD = UINT32_C(0x19550812);
/** References saturate here instead of wrapping. */
inline constexpr uint32_t RTLOCKVALCLASS_MAX_REFS = UINT32_C(0xFFFF0000);
inline constexpr uint32_t RTLOCKVALCLASS_HASH_SIZE = 17;

/** One prior class of a class. */
struct RTLOCKVALCLASSREF
{
    RTLOCKVALCLASS hClass;      ///< filled once by compare-and-exchange from nil
    uint32_t cLookups;
    bool fAutodidacticism;      ///< learned rather than declared
};

struct RTLOCKVALCLASSREFCHUNK
{
    RTLOCKVALCLASSREF aRefs[2];
    RTLOCKVALCLASSREFCHUNK *pNext;
};

struct RTLOCKVALCLASSINT
{
    RTAVLLU32NODE Core;                 ///< keyed by the hash of the creation position
    uint32_t u32Magic;
    uint32_t cRefs;
    bool fAutodidact;
    bool fRecursionOk;
    bool fStrictReleaseOrder;
    bool fInTree;
    bool fDonateRefToNextRetainer;
    RTMSINTERVAL cMsMinDeadlock;        ///< all ones: never search
    RTMSINTERVAL cMsMinOrder;           ///< all ones: never check
    RTLOCKVALCLASSREFCHUNK PriorLocks;
    RTLOCKVALCLASSREF *apPriorLocksHash[RTLOCKVALCLASS_HASH_SIZE];
    const char *pszName;
    RTLOCKSRCPOS CreatePos;             ///< its strings are copies kept in the same block
};

namespace rt::lockval {

template <typename T>
T load(T &rField) noexcept
{
    return atomicOf(rField).load(std::memory_order_acquire);
}

template <typename T>
void store(T &rField, T Value) noexcept
{
    atomicOf(rField).store(Value, std::memory_order_release);
}

template <typename T>
T exchange(T &rField, T Value) noexcept
{
    return atomicOf(rField).exchange(Value, std::memory_order_acq_rel);
}

// Global switches.
extern std::atomic<bool> g_fEnabled;
extern std::atomic<bool> g_fQuiet;
extern std::atomic<bool> g_fMayPanic;
extern std::atomic<bool> g_fSoftOrder;

// Global objects, created by lazyInit.
extern PRTAVLLU32NODE g_ClassTree;
extern std::atomic<RTSEMRW> g_hClassTreeRWLock;
extern RTCRITSECTION g_ClassTeachCS;

/**
 * Creates what is missing of the global objects and reads the environment switches. False when
 * another thread is doing so right now (nothing done here).
 */
bool lazyInit() noexcept;
/**
 * A global handle once it exists: waits while another thread sets the globals up, since a nil
 * handle read meanwhile would pair a lock entry that does nothing with a real leave. Nil only
 * when creating it failed.
 */
template <class THandle>
THandle initializedHandle(std::atomic<THandle> &rHandle, THandle hNil) noexcept
{
    for (;;)
    {
        THandle const h = rHandle.load(std::memory_order_acquire);
        if (h != hNil)
            return h;
        if (lazyInit())
            return rHandle.load(std::memory_order_acquire);
        RTThreadYield();
    }
}
void xroadsEWEnter() noexcept;
void xroadsEWLeave() noexcept;
void xroadsNSEnter() noexcept;
void xroadsNSLeave() noexcept;
void teachEnter() noexcept;
void teachLeave() noexcept;

// Threads.
bool isValidThread(PRTTHREADINT pThread) noexcept;
uint32_t threadStateOf(PRTTHREADINT pThread) noexcept;
inline bool isBlockingState(uint32_t enmState) noexcept
{
    return enmState >= RTTHREADSTATE_CRITSECT;
}

// Records and lock stacks.
inline uint32_t magicOf(PRTLOCKVALRECUNION pRec) noexcept
{
    return load(pRec->Core.u32Magic);
}
inline bool isExclRec(PRTLOCKVALRECEXCL pRec) noexcept
{
    return RT_VALID_PTR(pRec) && load(pRec->u32Magic) == RTLOCKVALRECEXCL_MAGIC;
}
inline bool isSharedRec(PRTLOCKVALRECSHRD pRec) noexcept
{
    return RT_VALID_PTR(pRec) && load(pRec->u32Magic) == RTLOCKVALRECSHRD_MAGIC;
}
inline PRTLOCKVALRECUNION asUnion(void *pv) noexcept
{
    return static_cast<PRTLOCKVALRECUNION>(pv);
}
/** The down link of a stack entry, nil for a record of another kind. */
PRTLOCKVALRECUNION *downLinkOf(PRTLOCKVALRECUNION pRec) noexcept;
/** The next lower entry, nil at the bottom or after an entry of unknown kind. */
PRTLOCKVALRECUNION stackDown(PRTLOCKVALRECUNION pRec) noexcept;
void stackPop(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept;
void stackPopRecursion(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept;
/** The owner record of the thread in the shared record, or nil; *piEntry gets its slot. */
PRTLOCKVALOWNERREC sharedFindOwner(PRTLOCKVALRECSHRD pRec, PRTTHREADINT pThread, uint32_t *piEntry) noexcept;
void sharedRemoveAndFreeOwner(PRTLOCKVALRECSHRD pRec, PRTLOCKVALOWNERREC pEntry, uint32_t iEntry) noexcept;
/** The release-order check for records whose class demands it. */
int checkReleaseOrder(PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec) noexcept;
inline bool classWantsReleaseOrder(RTLOCKVALCLASSINT *pClass) noexcept
{
    return RT_VALID_PTR(pClass) && load(pClass->fStrictReleaseOrder) && pClass->cMsMinOrder != UINT32_MAX;
}

// Classes.
bool isValidClass(RTLOCKVALCLASSINT *pClass) noexcept;
/** Is pPriorClass a prior class of pClass; counts the lookup. */
bool classIsPriorClass(RTLOCKVALCLASSINT *pClass, RTLOCKVALCLASSINT *pPriorClass) noexcept;
/** Adds a prior class under the teaching lock, refusing the opposite of a known order. */
int classAddPriorClass(RTLOCKVALCLASSINT *pClass, RTLOCKVALCLASSINT *pPriorClass, bool fAutodidacticism) noexcept;

// Complaints; nothing is printed while the quiet switch is on.
/** The common first part: where, what and who, the record, and the lock stack when asked. */
void complainFirst(const char *pszWhat, PCRTLOCKSRCPOS pSrcPos, PRTTHREADINT pThread, PRTLOCKVALRECUNION pRec,
                   bool fDumpStack) noexcept;
/** Appends free text to the complaint. */
void complainMore(const char *pszFormat, ...) noexcept;
void printRecord(const char *pszPrefix, PRTLOCKVALRECUNION pRec, const char *pszSuffix) noexcept;
void printLockStack(PRTTHREADINT pThread, unsigned cchIndent, uint32_t cMinFrames,
                    PRTLOCKVALRECUNION pHighlight) noexcept;
/** The same for a thread record that is going away (no references left). */
void printLockStackUnchecked(PRTTHREADINT pThread, unsigned cchIndent, uint32_t cMinFrames,
                             PRTLOCKVALRECUNION pHighlight) noexcept;
void printClass(const char *pszPrefix, RTLOCKVALCLASSINT *pClass, uint32_t uSubClass) noexcept;
/** The first part without a record line, for complaints that print their own lines. */
void complainHeader(PCRTLOCKSRCPOS pSrcPos, const char *pszFormat, ...) noexcept;

} // namespace rt::lockval
