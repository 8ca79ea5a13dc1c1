// The client driver's dispatch key: each thread's value is the dispatch table that its last
// context binding installed. The driver record holds the key; the per-thread table reads it.
#pragma once

#include "cr_threads.h"
#include "spu_dispatch_table.h"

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
