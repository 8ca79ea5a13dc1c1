// Runtime-internal view of the memory pools.
#pragma once

#include <rt/types.h>

/** The number of live entries of a pool (RTMEMPOOL_DEFAULT for the default pool). */
uint32_t rtMemPoolEntryCount(RTMEMPOOL hMemPool) noexcept;
