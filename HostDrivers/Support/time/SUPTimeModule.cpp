// The module's reader state and its bad-value handler, which reports a step back in the
// release log's time group.
#include <sup/SUPTimeNanoTS.h>

#include <rt/log.h>

#include <cstdarg>

// The driver's exports, under their ring-0 link names.
PRTLOGGER supTimeRelLogger() noexcept __asm__("QuilR0_RTLogRelDefaultInstance");
void supTimeLoggerExV(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                      va_list args) noexcept __asm__("QuilR0_RTLogLoggerExV");

namespace {

constexpr uint32_t kLogGroupTime = 9;

SUPTIMEPREVNANOTS g_PrevNanoTS = {0};

void LoggerEx(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    supTimeLoggerExV(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

void BadValue(RTTIMENANOTSDATA *pData, uint64_t u64NanoTS, int64_t i64DeltaPrev, uint64_t u64PrevNanoTS) noexcept
{
    __atomic_add_fetch(&pData->cBadPrev, 1u, __ATOMIC_SEQ_CST);
    if (i64DeltaPrev >= 0)
        return;
    PRTLOGGER pLogger = supTimeRelLogger();
    if (pLogger && !(__atomic_load_n(&pLogger->fFlags, __ATOMIC_RELAXED) & RTLOGFLAGS_DISABLED))
        LoggerEx(pLogger, RTLOGGRPFLAGS_LEVEL_1, kLogGroupTime,
                 "TM: u64DeltaPrev=%RI64 u64PrevNanoTS=0x%016RX64 u64NanoTS=0x%016RX64\n", i64DeltaPrev, u64PrevNanoTS,
                 u64NanoTS);
}

SUPTIMEREADERSTATE g_TimeState = {{}, {&g_PrevNanoTS.u64, BadValue, nullptr, nullptr, 0, 0, 0, 0}};
RTTIMENANOTSDATA &g_TimeData = g_TimeState.Data;

} // namespace

uint64_t supTimeModuleNanoTS() noexcept
{
    return supTimeNanoTS(&g_TimeData);
}

uint64_t supTimeModuleMilliTS() noexcept
{
    return supTimeModuleNanoTS() / 1000000;
}

uint32_t supTimeModuleSteps() noexcept
{
    return __atomic_load_n(&g_TimeData.c1nsSteps, __ATOMIC_RELAXED);
}

uint32_t supTimeModuleExpired() noexcept
{
    return __atomic_load_n(&g_TimeData.cExpired, __ATOMIC_RELAXED);
}

uint32_t supTimeModuleBad() noexcept
{
    return __atomic_load_n(&g_TimeData.cBadPrev, __ATOMIC_RELAXED);
}

uint32_t supTimeModuleRaces() noexcept
{
    return __atomic_load_n(&g_TimeData.cUpdateRaces, __ATOMIC_RELAXED);
}

void supTimeModuleReset() noexcept
{
    __atomic_store_n(&g_PrevNanoTS.u64, uint64_t(0), __ATOMIC_RELAXED);
    g_TimeData.c1nsSteps = g_TimeData.cExpired = g_TimeData.cBadPrev = g_TimeData.cUpdateRaces = 0;
}
