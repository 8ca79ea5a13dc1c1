// The client driver's dispatch key: each thread's value is the dispatch table that its last
// context binding installed. The driver record holds the key; the per-thread table reads it.
#pragma once

#include "cr_threads.h"
#include "spu_dispatch_table.h"

#include <pthread.h>

/** A zero-filled key is created on its first use. */
extern CRTSD stubDispatchKey;

extern "C" SPUDispatchTable stubNULLDispatch;

/**
 * The calling thread's table. A thread that never bound a context has none and is served by
 * the NULL table, which warns and returns the neutral result instead of calling nowhere.
 */
inline SPUDispatchTable *stubThreadDispatch()
{
    auto *pTable = static_cast<SPUDispatchTable *>(crGetTSD(&stubDispatchKey));
    return __builtin_expect(pTable != nullptr, 1) ? pTable : &stubNULLDispatch;
}

/** While one thread only has bound a context: the table that thread's calls reach. */
extern SPUDispatchTable stubFirstThreadTable;
/** The thread that bound first, once stubFirstThreadKnown is set. */
extern pthread_t stubFirstThread;
extern bool stubFirstThreadKnown;

/**
 * Where a call through the first-thread table goes: the first thread's table for that thread
 * (and for every thread before the first bind, when no thread is known yet), the NULL table
 * for a thread that never bound a context.
 */
inline SPUDispatchTable *stubFirstThreadTarget()
{
    if (__builtin_expect(!__atomic_load_n(&stubFirstThreadKnown, __ATOMIC_ACQUIRE)
                             || pthread_equal(pthread_self(), stubFirstThread),
                         1))
        return &stubFirstThreadTable;
    return &stubNULLDispatch;
}
