// The dispatch adapter's shared state: the table being forwarded to, per decoding thread.
#pragma once

#include "cr_unpack_table.h"

struct SPUDispatchTable;

namespace crunpack {

extern thread_local SPUDispatchTable *t_dispatch;

/** The locked-array entries of the adapter: element sizes and storage from the host's GL. */
void fillLockedArraysFromDispatch(CRUnpackCoreTable &core);

/** The generated rows' entries of the adapter. */
void fillGeneratedFromDispatch(CRUnpackTable *table);

} // namespace crunpack
