// The context table of the units that keep a private state context per application context:
// the entry lookup and reuse rules they share, and a lock holder for the unit's mutex.
#pragma once

#include "cr_error.h"
#include "cr_threads.h"

#include <cstddef>

/** Holds a unit's mutex for a scope. */
class CRUnitMutexLock
{
public:
    explicit CRUnitMutexLock(CRMutex *mutex) : m_mutex(mutex) { crLockMutex(m_mutex); }
    ~CRUnitMutexLock() { crUnlockMutex(m_mutex); }
    CRUnitMutexLock(const CRUnitMutexLock &) = delete;
    CRUnitMutexLock &operator=(const CRUnitMutexLock &) = delete;

private:
    CRMutex *m_mutex;
};

/**
 * The entry a new context takes: the first free one below numContexts, else entry numContexts
 * (which then grows). A full table ends the process before anything is written past it.
 */
template <typename Slot, size_t N>
int crUnitTakeContextSlot(Slot (&contexts)[N], int &numContexts, const char *unit)
{
    int slot = 0;
    while (slot < numContexts && contexts[slot].stateContext)
        slot++;
    if (slot >= static_cast<int>(N))
        crError("%s: no free context entry (%d)", unit, static_cast<int>(N));
    if (slot == numContexts)
        numContexts++;
    return slot;
}

/** The entry holding the child's context id; an unknown id fails the unit's consistency check. */
template <typename Slot, size_t N>
int crUnitFindContextSlot(Slot (&contexts)[N], int numContexts, int context, const char *checkText,
                          const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    int slot = 0;
    while (slot < numContexts && contexts[slot].childContext != context)
        slot++;
    if (!(slot < numContexts))
        crError("Assertion failed: %s, file %s, line %d", checkText, file, line);
    return slot;
}
