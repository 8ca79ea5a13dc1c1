// Nanosecond timestamps computed from the global information page without a kernel call, for
// ring-0 modules: the four readers, the module's reader table and its reader state.
#pragma once

#include <cstddef>
#include <cstdint>

struct RTTIMENANOTSDATA;
/** Called for a timestamp far from the previous one (a jump, or a big step back). */
using PFNTIMENANOTSBAD = void (*)(RTTIMENANOTSDATA *pData, uint64_t u64NanoTS, int64_t i64DeltaPrev,
                                  uint64_t u64PrevNanoTS);
using PFNTIMENANOTSINTERNAL = uint64_t (*)(RTTIMENANOTSDATA *pData);

/** One user's reader state; the counters are for debugging. */
struct RTTIMENANOTSDATA
{
    uint64_t *pu64Prev;                 ///< the last timestamp returned, 0 before the first
    PFNTIMENANOTSBAD pfnBad;
    PFNTIMENANOTSINTERNAL pfnRediscover;
    void *pvDummy;
    uint32_t c1nsSteps;                 ///< atomic
    uint32_t cExpired;
    uint32_t cBadPrev;                  ///< atomic
    uint32_t cUpdateRaces;
};

/**
 * Storage for a reader state's previous timestamp, a cache line of its own: every call compares
 * with it and publishes to it, and its writes must not take away from the other processors the
 * lines that every call only reads (the reader state's pointers, the page pointer).
 */
struct alignas(64) SUPTIMEPREVNANOTS
{
    uint64_t u64;
};

/**
 * A reader state placed so that its pointers, which every call reads, end one cache line and
 * its counters, which calls on several processors at once keep writing (1-ns steps, update
 * races), begin the next: the counters' writes do not take the pointers away from the others.
 */
struct alignas(64) SUPTIMEREADERSTATE
{
    uint8_t abPadding[64 - offsetof(RTTIMENANOTSDATA, c1nsSteps)];
    RTTIMENANOTSDATA Data;
};
static_assert(offsetof(SUPTIMEREADERSTATE, Data) + offsetof(RTTIMENANOTSDATA, c1nsSteps) == 64);

uint64_t RTTimeNanoTSLegacySync(RTTIMENANOTSDATA *pData) noexcept;
uint64_t RTTimeNanoTSLegacyAsync(RTTIMENANOTSDATA *pData) noexcept;
uint64_t RTTimeNanoTSLFenceSync(RTTIMENANOTSDATA *pData) noexcept;
uint64_t RTTimeNanoTSLFenceAsync(RTTIMENANOTSDATA *pData) noexcept;

// The module's reader table: 0 chooses a reader on first use, 1 to 4 are the readers above in
// that order, 5 reads the system clock while there is no usable page. Each module linking this
// library has its own index.
inline constexpr uint32_t SUPTIME_READER_REDISCOVER = 0;
inline constexpr uint32_t SUPTIME_READER_FALLBACK = 5;
extern const PFNTIMENANOTSINTERNAL g_apfnSupTimeReaders[6];
/** The table entry in use (0 until the first call). */
uint32_t supTimeReaderIndex() noexcept;
/** Back to entry 0, as at the module's load (tests). */
void supTimeReaderReset() noexcept;
/** Calls the entry in use with pData. */
uint64_t supTimeNanoTS(RTTIMENANOTSDATA *pData) noexcept;

// The reader state of the module that links this library: its previous timestamp, its
// bad-value handler and its counters. What the module exports as its own timestamp services.
uint64_t supTimeModuleNanoTS() noexcept;
uint64_t supTimeModuleMilliTS() noexcept;
uint32_t supTimeModuleSteps() noexcept;
uint32_t supTimeModuleExpired() noexcept;
uint32_t supTimeModuleBad() noexcept;
uint32_t supTimeModuleRaces() noexcept;
/** Back to the state at the module's load: no previous timestamp, counters 0 (tests). */
void supTimeModuleReset() noexcept;
