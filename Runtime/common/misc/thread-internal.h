// Runtime-internal view of the thread registry: the thread record and the hooks between the
// generic thread code, its Linux back end and the waits.
#pragma once

#include <rt/avl.h>
#include <rt/lockval.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include "../../r3/posix/waitblock.h"

#include <atomic>

/** Atomic access to a field of a record that plain code also reads and writes. */
template <typename T>
std::atomic_ref<T> atomicOf(T &rField) noexcept
{
    return std::atomic_ref<T>(rField);
}

inline constexpr uint32_t RTTHREADINT_MAGIC = UINT32_C(0x18740529);
inline constexpr uint32_t RTTHREADINT_MAGIC_DEAD = UINT32_C(0x19360614);

// Internal flags.
inline constexpr uint32_t RTTHREADINT_FLAGS_ALIEN = 0x1;
inline constexpr uint32_t RTTHREADINT_FLAGS_TERMINATED = 0x2;
inline constexpr uint32_t RTTHREADINT_FLAGS_IN_TREE = 0x4;
inline constexpr uint32_t RTTHREADINT_FLAGS_MAIN = 0x8;

/**
 * The lock validator's per-thread block. Other threads read the stack links, the record blocked
 * on with its state, the counters and the built-in owner records; those are touched atomically.
 */
struct RTLOCKVALPERTHREAD
{
    RTLOCKSRCPOS SrcPos;                 ///< of the current blocking request
    PRTLOCKVALRECUNION pStackTop;        ///< newest entry of the thread's lock stack
    PRTLOCKVALNESTREC pFreeNestRecs;     ///< only the thread itself uses the list
    PRTLOCKVALRECUNION pRec;             ///< record the thread is about to wait for, nil when none
    uint32_t enmRecState;                ///< the thread state that belongs to pRec
    bool fInValidator;                   ///< while the blocking check runs
    uint32_t cWriteLocks;
    uint32_t cReadLocks;
    uint32_t bmFreeShrdOwners;           ///< one bit per free entry of aShrdOwners
    RTLOCKVALOWNERREC aShrdOwners[32];
};

/** Sets up a new thread's validator block: all built-in owner records free. */
void rtLockValidatorInitPerThread(RTLOCKVALPERTHREAD *pPerThread) noexcept;
/**
 * Checks a dying thread's validator block (complains when it still holds locks) and frees its
 * nest records; called inside the north-south passage. Returns the may-panic switch.
 */
bool rtLockValidatorDeletePerThread(RTTHREADINT *pThread) noexcept;
// The north-south passage of the validator's record crossroads that record freeing goes through.
void rtLockValidatorXRoadsNSEnter() noexcept;
void rtLockValidatorXRoadsNSLeave() noexcept;

struct RTTHREADINT
{
    RTAVLPTRNODE Core;               ///< keyed by the native thread identifier
    uint32_t u32Magic;
    uint32_t cRefs;                  ///< atomic
    uint32_t enmState;               ///< atomic
    uint8_t fReallySleeping;         ///< atomic
    uint64_t hNativeHandle;          ///< the pthread of a thread the runtime created; all ones else
    RTSEMEVENTMULTI EventUser;
    RTSEMEVENTMULTI EventTerminated;
    uint32_t enmType;                ///< atomic
    uint32_t fFlags;                 ///< creation flags; atomic
    uint32_t fIntFlags;              ///< atomic
    int32_t rc;                      ///< exit code
    PFNRTTHREAD pfnThread;
    void *pvUser;
    size_t cbStack;
    uint32_t fStarted;               ///< atomic; set once the new thread is registered
    RTLOCKVALPERTHREAD LockValidator;
    char szName[16];                 ///< read by any thread: bytes are stored atomically
    RTWAITBLOCK Wait;                ///< what the thread sleeps on in waits
};
using PRTTHREADINT = RTTHREADINT *;

/** Sets up the registry and adopts the caller as the main thread; VINF_ALREADY_INITIALIZED after the first call. */
int rtThreadInit() noexcept;
/** The calling thread's wait block, null when it has no record. */
RTWAITBLOCK *rtThreadSelfWaitBlock() noexcept;
/**
 * Interrupts the thread's current or next wait: it ends with VERR_INTERRUPTED in the NoResume
 * forms and goes on for the time left in the others.
 */
int rtThreadAlert(RTTHREAD hThread) noexcept;

/** Takes a reference that keeps the record alive; 0 for a bad handle. */
uint32_t rtThreadRetain(RTTHREAD hThread) noexcept;
/** Gives back a reference from rtThreadRetain; the last one frees the record. */
uint32_t rtThreadRelease(RTTHREAD hThread) noexcept;

// Between the generic code and the Linux back end.
/** The thread body: registers, runs the function, terminates. */
int rtThreadMain(PRTTHREADINT pThread, RTNATIVETHREAD NativeThread) noexcept;
int rtThreadNativeCreate(PRTTHREADINT pThread) noexcept;
int rtThreadNativeInitSelfSlot() noexcept;
PRTTHREADINT rtThreadNativeGetSelf() noexcept;
bool rtThreadNativeSetSelf(PRTTHREADINT pThread) noexcept;
/** Applies the scheduling priority of a thread type. */
int rtThreadNativeSetPriority(PRTTHREADINT pThread, RTTHREADTYPE enmType) noexcept;
/** Terminates an adopted record whose thread ends (exit code 0). */
void rtThreadTerminateAdopted(PRTTHREADINT pThread) noexcept;
