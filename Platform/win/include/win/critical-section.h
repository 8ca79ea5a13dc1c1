// The platform's critical section: a recursive lock of one process with no statuses. LockCount
// is -1 while the section is free and rises by one for every enter, including each thread that
// waits; waiters are handed the section in the order in which they began to wait, and a thread
// is queued by the time its enter has raised LockCount.
#pragma once

#include <cstdint>

namespace win {

struct CRITICAL_SECTION
{
    volatile long LockCount;       ///< -1 when free; read by any thread, changed atomically
    long RecursionCount;           ///< the owner's depth; only the owner touches it
    volatile uintptr_t OwningThread;
    void *pWaiters;                ///< the queue of waiting threads
};
using LPCRITICAL_SECTION = CRITICAL_SECTION *;

void InitializeCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept;
/** Blocks until the calling thread owns the section; an owner nests. */
void EnterCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept;
/** Undoes one enter of the owner; the last one hands the section to the longest waiter. */
void LeaveCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept;
/** Frees what initialisation set up; the section must be free. */
void DeleteCriticalSection(LPCRITICAL_SECTION pCritSect) noexcept;

} // namespace win
