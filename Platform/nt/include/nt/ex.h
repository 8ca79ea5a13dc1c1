// The executive: pool, fast mutexes, callback objects, interlocked lists, raised statuses.
#pragma once

#include <nt/ke.h>

enum POOL_TYPE
{
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
};

extern "C" {
/** Pool is never executable, except NonPagedPoolExecute when the simulation allows it. */
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) noexcept;
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) noexcept;
void ExFreePoolWithTag(PVOID P, ULONG Tag) noexcept;
void ExFreePool(PVOID P) noexcept;
}

/** Pool that can hold code: the simulation's own executable heap (tag checked like pool). */
extern "C" PVOID NtSimAllocateExecutablePool(SIZE_T NumberOfBytes, ULONG Tag) noexcept;

struct FAST_MUTEX
{
    volatile LONG Count;           // 1 free, 0 owned
    PKTHREAD Owner;
    ULONG Contention;
    KEVENT Event;
    ULONG OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX *;

extern "C" {
void ExInitializeFastMutex(PFAST_MUTEX FastMutex) noexcept;
void ExAcquireFastMutex(PFAST_MUTEX FastMutex) noexcept;
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) noexcept;
void ExReleaseFastMutex(PFAST_MUTEX FastMutex) noexcept;
void ExAcquireFastMutexUnsafe(PFAST_MUTEX FastMutex) noexcept;
void ExReleaseFastMutexUnsafe(PFAST_MUTEX FastMutex) noexcept;
}

// Callback objects ("\Callback\PowerState" and the like).
struct _CALLBACK_OBJECT;
using PCALLBACK_OBJECT = _CALLBACK_OBJECT *;
using PCALLBACK_FUNCTION = void (*)(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);

inline constexpr ULONG PO_CB_SYSTEM_STATE_LOCK = 3;

extern "C" {
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT *CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                          BOOLEAN Create, BOOLEAN AllowMultipleCallbacks) noexcept;
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext) noexcept;
void ExUnregisterCallback(PVOID CbRegistration) noexcept;
void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) noexcept;
}

// Interlocked lists under a spin lock.
extern "C" {
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) noexcept;
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) noexcept;
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) noexcept;
PSINGLE_LIST_ENTRY ExInterlockedPushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY ListEntry,
                                              PKSPIN_LOCK Lock) noexcept;
PSINGLE_LIST_ENTRY ExInterlockedPopEntryList(PSINGLE_LIST_ENTRY ListHead, PKSPIN_LOCK Lock) noexcept;
}

// Raised statuses. The platform's structured exception handling is modelled by an exception
// that ExRaiseStatus (and every fault the simulation detects) throws and NtGuard catches.
struct NtRaisedStatus
{
    NTSTATUS Status;
};

[[noreturn]] void ExRaiseStatus(NTSTATUS Status);

/** Runs fn(); a raised status comes back as the result, STATUS_SUCCESS otherwise. */
template <typename Fn>
NTSTATUS NtGuard(Fn &&fn) noexcept
{
    try
    {
        fn();
        return STATUS_SUCCESS;
    }
    catch (const NtRaisedStatus &e)
    {
        return e.Status;
    }
}
