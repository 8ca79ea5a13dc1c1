// The kernel thread record and what the registry, the generic thread code and the NT back end
// tell each other.
#pragma once

#include <rt/avl.h>
#include <rt/semevent.h>
#include <rt/thread.h>

#include <atomic>

inline constexpr uint32_t RTTHREADINT_MAGIC = UINT32_C(0x18740529);
inline constexpr uint32_t RTTHREADINT_MAGIC_DEAD = UINT32_C(0x19360614);

/** A thread the kernel runtime created. Fields other threads read are atomic. */
struct RTTHREADINT
{
    RTAVLPTRNODE Core;                       ///< keyed by the kernel thread object
    std::atomic<uint32_t> u32Magic;
    std::atomic<uint32_t> cRefs;
    std::atomic<uint32_t> enmState;
    RTSEMEVENTMULTI EventUser;
    RTSEMEVENTMULTI EventTerminated;
    std::atomic<uint32_t> enmType;
    std::atomic<uint32_t> fFlags;            ///< creation flags
    std::atomic<bool> fInTree;
    std::atomic<uint32_t> fStarted;          ///< set once the new thread has registered
    std::atomic<uint32_t> fGo;               ///< set once the creator holds its object reference
    int32_t rc;                              ///< exit code
    PFNRTTHREAD pfnThread;
    void *pvUser;
    size_t cbStack;                          ///< stored, not used
    char szName[16];
    void *pvKThread;                         ///< the kernel thread object, referenced while the record lives
};
using PRTTHREADINT = RTTHREADINT *;

/** A new record with two references (creator and thread), three when waitable; null when out of memory. */
PRTTHREADINT rtThreadR0Alloc(RTTHREADTYPE enmType, uint32_t fFlags, const char *pszName) noexcept;
/** The handle test: a live record with a reference taken for the caller, else null. */
PRTTHREADINT rtThreadR0Retain(RTTHREAD hThread) noexcept;
/** Drops a reference; the last frees the record. */
uint32_t rtThreadR0Release(PRTTHREADINT pThread) noexcept;
void rtThreadR0Insert(PRTTHREADINT pThread, RTNATIVETHREAD hNative) noexcept;
void rtThreadR0Remove(PRTTHREADINT pThread) noexcept;
/** The record registered for the kernel thread, or nil. */
RTTHREAD rtThreadR0Lookup(RTNATIVETHREAD hNative) noexcept;

// The NT back end.
/** Starts a system thread that runs rtThreadR0Main; returns once the thread has registered. On
 *  failure the record has been given back (the caller must not touch it). */
int rtThreadR0NativeCreate(PRTTHREADINT pThread) noexcept;
/** The kernel priority of the type; VERR_INVALID_PARAMETER for the types a driver does not use. */
int rtThreadR0NativeSetPriority(RTNATIVETHREAD hNative, RTTHREADTYPE enmType) noexcept;
/** The body of a new thread: registers, runs the function, terminates. */
void rtThreadR0Main(PRTTHREADINT pThread, RTNATIVETHREAD hNative) noexcept;
/**
 * After the thread's end was signalled: waits until the kernel thread has left this driver's code
 * as well (its last steps after the signal run here), so that a driver that waited for its
 * threads may unload at once.
 */
void rtThreadR0NativeWaitGone(PRTTHREADINT pThread) noexcept;
/** Lets the kernel thread object go as the record is freed. */
void rtThreadR0NativeFree(PRTTHREADINT pThread) noexcept;
