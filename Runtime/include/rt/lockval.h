// The lock validator: records that locks embed, the per-thread lock stacks built from them,
// lock classes with the order in which their locks may be taken, and the checks that complain
// about wrong order, recursion, foreign releases and deadlocks.
//
// The runtime's own primitives take a class, a sub-class and a name for the validator but attach
// no records; locks that want to be watched call the record operations themselves.
#pragma once

#include <rt/types.h>

#include <cstdarg>

struct RTLOCKVALCLASSINT;
using RTLOCKVALCLASS = RTLOCKVALCLASSINT *;
using RTLOCKVALCLASSHANDLE = RTLOCKVALCLASS;
inline RTLOCKVALCLASS const NIL_RTLOCKVALCLASS = nullptr;

inline constexpr uint32_t RTLOCKVAL_SUBCLASS_INVALID = 0;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_NONE = 1;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_ANY = 2;
inline constexpr uint32_t RTLOCKVAL_SUBCLASS_USER = 16;

/** Caller identifier of the Debug variants. */
using RTHCUINTPTR = uintptr_t;
using RTMSINTERVAL = uint32_t;

/** Where a lock was asked for; a nil pointer to one counts as all fields empty. */
struct RTLOCKSRCPOS
{
    const char *pszFile;
    const char *pszFunction;
    RTHCUINTPTR uId;            ///< the caller's return address where the runtime fills it in
    uint32_t uLine;
};
using PRTLOCKSRCPOS = RTLOCKSRCPOS *;
using PCRTLOCKSRCPOS = const RTLOCKSRCPOS *;

inline constexpr uint32_t RTLOCKVALRECEXCL_MAGIC = UINT32_C(0x18990422);
inline constexpr uint32_t RTLOCKVALRECEXCL_MAGIC_DEAD = UINT32_C(0x19770702);
inline constexpr uint32_t RTLOCKVALRECSHRD_MAGIC = UINT32_C(0x19150808);
inline constexpr uint32_t RTLOCKVALRECSHRD_MAGIC_DEAD = UINT32_C(0x19940115);
inline constexpr uint32_t RTLOCKVALRECSHRDOWN_MAGIC = UINT32_C(0x19201009);
inline constexpr uint32_t RTLOCKVALRECSHRDOWN_MAGIC_DEAD = UINT32_C(0x19760509);
inline constexpr uint32_t RTLOCKVALRECNEST_MAGIC = UINT32_C(0x19071123);

union RTLOCKVALRECUNION;
using PRTLOCKVALRECUNION = RTLOCKVALRECUNION *;
struct RTLOCKVALSHAREDREC;

// The fields other threads read (magic, owner, links, counts, the owner table) are only touched
// atomically by the validator; the records are plain data so that locks can embed them.

struct RTLOCKVALRECCORE
{
    uint32_t u32Magic;
};

/** An exclusively owned lock, or the write side of a read-write lock. */
struct RTLOCKVALEXCLREC
{
    uint32_t u32Magic;
    bool fEnabled;                  ///< fixed at initialisation
    RTLOCKSRCPOS SrcPos;            ///< the owner's first acquisition
    RTTHREAD hThread;               ///< owner
    PRTLOCKVALRECUNION pDown;       ///< next lower entry of the owner's lock stack
    uint32_t cRecursion;
    uint32_t uSubClass;
    RTLOCKVALCLASS hClass;          ///< retained
    void *hLock;
    PRTLOCKVALRECUNION pSibling;    ///< the other side of the same lock
    char szName[40];
};
using RTLOCKVALRECEXCL = RTLOCKVALEXCLREC;
using PRTLOCKVALRECEXCL = RTLOCKVALEXCLREC *;

/** One thread's share of a shared record. */
struct RTLOCKVALOWNERREC
{
    uint32_t u32Magic;
    uint16_t cRecursion;
    bool fBuiltin;                  ///< one of the owning thread's built-in records
    bool fInUse;
    RTTHREAD hThread;
    PRTLOCKVALRECUNION pDown;
    RTLOCKVALSHAREDREC *pSharedRec;
    RTLOCKSRCPOS SrcPos;
};
using PRTLOCKVALOWNERREC = RTLOCKVALOWNERREC *;

/** A lock with many owners (the read side of a read-write lock), or the signallers of an event. */
struct RTLOCKVALSHAREDREC
{
    uint32_t u32Magic;
    uint32_t uSubClass;
    RTLOCKVALCLASS hClass;
    void *hLock;
    PRTLOCKVALRECUNION pSibling;
    uint32_t cEntries;              ///< owner records in the table
    uint32_t cAllocated;            ///< table capacity
    bool fReallocating;             ///< the table is being reallocated or freed
    bool fEnabled;
    bool fSignaller;                ///< owners are the threads that may signal; never stacked
    PRTLOCKVALOWNERREC *papOwners;  ///< free slots are nil
    char szName[40];
};
using RTLOCKVALRECSHRD = RTLOCKVALSHAREDREC;
using PRTLOCKVALRECSHRD = RTLOCKVALSHAREDREC *;

/** Pushed for each recursive acquisition of a lock the thread holds already. */
struct RTLOCKVALNESTREC
{
    uint32_t u32Magic;
    uint32_t cRecursion;            ///< of the real record when pushed
    PRTLOCKVALRECUNION pDown;
    PRTLOCKVALRECUNION pRealRec;
    RTLOCKVALNESTREC *pNextFree;
    RTLOCKSRCPOS SrcPos;
};
using PRTLOCKVALNESTREC = RTLOCKVALNESTREC *;

/** Any record, told apart by its magic. */
union RTLOCKVALRECUNION
{
    RTLOCKVALRECCORE Core;
    RTLOCKVALEXCLREC Excl;
    RTLOCKVALSHAREDREC Shared;
    RTLOCKVALOWNERREC ShrdOwner;
    RTLOCKVALNESTREC Nest;
};

// Classes.
int RTLockValidatorClassCreateEx(RTLOCKVALCLASS *phClass, PCRTLOCKSRCPOS pSrcPos, bool fAutodidact,
                                 bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                 RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, ...) noexcept;
int RTLockValidatorClassCreateExV(RTLOCKVALCLASS *phClass, PCRTLOCKSRCPOS pSrcPos, bool fAutodidact,
                                  bool fRecursionOk, bool fStrictReleaseOrder, RTMSINTERVAL cMsMinDeadlock,
                                  RTMSINTERVAL cMsMinOrder, const char *pszNameFmt, va_list va) noexcept;
/** The caller's return address identifies the position. */
__attribute__((noinline)) int RTLockValidatorClassCreate(RTLOCKVALCLASS *phClass, bool fAutodidact, const char *pszFile,
                                                         unsigned iLine, const char *pszFunction,
                                                         const char *pszNameFmt, ...) noexcept;
/** An autodidact class whose creator reference the first retainer takes over; nil on failure. */
__attribute__((noinline)) RTLOCKVALCLASS RTLockValidatorClassCreateUnique(const char *pszFile, unsigned iLine,
                                                                          const char *pszFunction,
                                                                          const char *pszNameFmt, ...) noexcept;
/** The class kept for that position, or nil; no reference is added. */
RTLOCKVALCLASS RTLockValidatorClassFindForSrcPos(PCRTLOCKSRCPOS pSrcPos) noexcept;
/** The class kept for the caller's position, made and kept for good if there is none; nil on failure. */
__attribute__((noinline)) RTLOCKVALCLASS RTLockValidatorClassForSrcPos(const char *pszFile, unsigned iLine,
                                                                       const char *pszFunction,
                                                                       const char *pszNameFmt, ...) noexcept;
/** The new count; UINT32_MAX for a bad class. */
uint32_t RTLockValidatorClassRetain(RTLOCKVALCLASS hClass) noexcept;
/** The new count; 0 for nil, UINT32_MAX for a bad class. */
uint32_t RTLockValidatorClassRelease(RTLOCKVALCLASS hClass) noexcept;
int RTLockValidatorClassAddPriorClass(RTLOCKVALCLASS hClass, RTLOCKVALCLASS hPriorClass) noexcept;
int RTLockValidatorClassEnforceStrictReleaseOrder(RTLOCKVALCLASS hClass, bool fEnabled) noexcept;

// Exclusive records.
void RTLockValidatorRecExclInit(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                bool fEnabled, const char *pszNameFmt, ...) noexcept;
void RTLockValidatorRecExclInitV(PRTLOCKVALRECEXCL pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                 bool fEnabled, const char *pszNameFmt, va_list va) noexcept;
int RTLockValidatorRecExclCreate(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                 bool fEnabled, const char *pszNameFmt, ...) noexcept;
int RTLockValidatorRecExclCreateV(PRTLOCKVALRECEXCL *ppRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                  bool fEnabled, const char *pszNameFmt, va_list va) noexcept;
void RTLockValidatorRecExclDelete(PRTLOCKVALRECEXCL pRec) noexcept;
/** Takes the record pointer, sets it to nil, deletes and frees the record; nothing for nil. */
void RTLockValidatorRecExclDestroy(PRTLOCKVALRECEXCL *ppRec) noexcept;
/** The old sub-class; RTLOCKVAL_SUBCLASS_INVALID, with nothing changed, when refused. */
uint32_t RTLockValidatorRecExclSetSubClass(PRTLOCKVALRECEXCL pRec, uint32_t uSubClass) noexcept;
void RTLockValidatorRecExclSetOwner(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                    bool fFirstRecursion) noexcept;
int RTLockValidatorRecExclReleaseOwner(PRTLOCKVALRECEXCL pRec, bool fFinalRecursion) noexcept;
void RTLockValidatorRecExclReleaseOwnerUnchecked(PRTLOCKVALRECEXCL pRec) noexcept;
int RTLockValidatorRecExclRecursion(PRTLOCKVALRECEXCL pRec, PCRTLOCKSRCPOS pSrcPos) noexcept;
int RTLockValidatorRecExclUnwind(PRTLOCKVALRECEXCL pRec) noexcept;
int RTLockValidatorRecExclRecursionMixed(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed,
                                         PCRTLOCKSRCPOS pSrcPos) noexcept;
int RTLockValidatorRecExclUnwindMixed(PRTLOCKVALRECEXCL pRec, RTLOCKVALRECCORE *pRecMixed) noexcept;
int RTLockValidatorRecExclCheckOrder(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                     RTMSINTERVAL cMillies) noexcept;
int RTLockValidatorRecExclCheckBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                        bool fRecursiveOk, RTMSINTERVAL cMillies, uint32_t enmSleepState,
                                        bool fReallySleeping) noexcept;
int RTLockValidatorRecExclCheckOrderAndBlocking(PRTLOCKVALRECEXCL pRec, RTTHREAD hThreadSelf,
                                                PCRTLOCKSRCPOS pSrcPos, bool fRecursiveOk, RTMSINTERVAL cMillies,
                                                uint32_t enmSleepState, bool fReallySleeping) noexcept;

// Shared records.
void RTLockValidatorRecSharedInit(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                  bool fSignaller, bool fEnabled, const char *pszNameFmt, ...) noexcept;
void RTLockValidatorRecSharedInitV(PRTLOCKVALRECSHRD pRec, RTLOCKVALCLASS hClass, uint32_t uSubClass, void *hLock,
                                   bool fSignaller, bool fEnabled, const char *pszNameFmt, va_list va) noexcept;
void RTLockValidatorRecSharedDelete(PRTLOCKVALRECSHRD pRec) noexcept;
uint32_t RTLockValidatorRecSharedSetSubClass(PRTLOCKVALRECSHRD pRec, uint32_t uSubClass) noexcept;
void RTLockValidatorRecSharedAddOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKSRCPOS pSrcPos) noexcept;
void RTLockValidatorRecSharedRemoveOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) noexcept;
bool RTLockValidatorRecSharedIsOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread) noexcept;
/** Signaller records: makes hThread (or nobody, for nil) the only signaller. */
void RTLockValidatorRecSharedResetOwner(PRTLOCKVALRECSHRD pRec, RTTHREAD hThread, PCRTLOCKSRCPOS pSrcPos) noexcept;
int RTLockValidatorRecSharedCheckOrder(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                       RTMSINTERVAL cMillies) noexcept;
int RTLockValidatorRecSharedCheckBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf, PCRTLOCKSRCPOS pSrcPos,
                                          bool fRecursiveOk, RTMSINTERVAL cMillies, uint32_t enmSleepState,
                                          bool fReallySleeping) noexcept;
int RTLockValidatorRecSharedCheckOrderAndBlocking(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf,
                                                  PCRTLOCKSRCPOS pSrcPos, bool fRecursiveOk, RTMSINTERVAL cMillies,
                                                  uint32_t enmSleepState, bool fReallySleeping) noexcept;
int RTLockValidatorRecSharedCheckAndRelease(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) noexcept;
int RTLockValidatorRecSharedCheckSignaller(PRTLOCKVALRECSHRD pRec, RTTHREAD hThreadSelf) noexcept;

/** Links an exclusive and a shared record (either order) as the two sides of one lock. */
int RTLockValidatorRecMakeSiblings(RTLOCKVALRECCORE *pRec1, RTLOCKVALRECCORE *pRec2) noexcept;

// Threads.
int32_t RTLockValidatorWriteLockGetCount(RTTHREAD hThread) noexcept;
void RTLockValidatorWriteLockInc(RTTHREAD hThread) noexcept;
void RTLockValidatorWriteLockDec(RTTHREAD hThread) noexcept;
int32_t RTLockValidatorReadLockGetCount(RTTHREAD hThread) noexcept;
void RTLockValidatorReadLockInc(RTTHREAD hThread) noexcept;
void RTLockValidatorReadLockDec(RTTHREAD hThread) noexcept;
/** The lock the thread is blocked on, or nil. */
void *RTLockValidatorQueryBlocking(RTTHREAD hThread) noexcept;
bool RTLockValidatorIsBlockedThreadInValidator(RTTHREAD hThread) noexcept;
bool RTLockValidatorHoldsLocksInClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass) noexcept;
bool RTLockValidatorHoldsLocksInSubClass(RTTHREAD hCurrentThread, RTLOCKVALCLASS hClass, uint32_t uSubClass) noexcept;

// Switches; the setters return the old value.
bool RTLockValidatorSetEnabled(bool fEnabled) noexcept;
bool RTLockValidatorIsEnabled() noexcept;
bool RTLockValidatorSetQuiet(bool fQuiet) noexcept;
bool RTLockValidatorIsQuiet() noexcept;
bool RTLockValidatorSetMayPanic(bool fMayPanic) noexcept;
bool RTLockValidatorMayPanic() noexcept;
