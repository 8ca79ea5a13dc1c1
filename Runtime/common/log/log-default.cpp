// The default (debug) and release instances of the process (of the driver in kernel mode).
#include <rt/err.h>
#include <rt/log.h>

#include "log-internal.h"


namespace {

std::atomic<PRTLOGGER> g_pLogger{nullptr};
std::atomic<PRTLOGGER> g_pRelLogger{nullptr};
/** The instance RTLogDefaultInit made, and whether it was tried: creation is tried once. */
std::atomic<PRTLOGGER> g_pDefaultMade{nullptr};
std::atomic<uint32_t> g_fDefaultTried{0};

} // namespace

PRTLOGGER RTLogDefaultInit() noexcept
{
    if (PRTLOGGER pLogger = g_pDefaultMade.load(std::memory_order_acquire))
        return pLogger;
    uint32_t fExpected = 0;
    if (!g_fDefaultTried.compare_exchange_strong(fExpected, 1, std::memory_order_acq_rel))
        return g_pDefaultMade.load(std::memory_order_acquire);

    PRTLOGGER const pLogger = rtLogCreateDefault();
    g_pDefaultMade.store(pLogger, std::memory_order_release);
    return pLogger;
}

PRTLOGGER RTLogDefaultInstance() noexcept
{
    PRTLOGGER pLogger;
    if (rtLogThreadDefault(&pLogger))
        return pLogger;
    pLogger = g_pLogger.load(std::memory_order_acquire);
    if (pLogger)
        return pLogger;
    pLogger = RTLogDefaultInit();
    PRTLOGGER pExpected = nullptr;
    if (!g_pLogger.compare_exchange_strong(pExpected, pLogger, std::memory_order_acq_rel))
        return pExpected;  // another thread set one meanwhile
    return pLogger;
}

PRTLOGGER RTLogGetDefaultInstance() noexcept
{
    PRTLOGGER pLogger;
    if (rtLogThreadDefault(&pLogger))
        return pLogger;
    return g_pLogger.load(std::memory_order_acquire);
}

PRTLOGGER RTLogSetDefaultInstance(PRTLOGGER pLogger) noexcept
{
    return g_pLogger.exchange(pLogger, std::memory_order_acq_rel);
}

PRTLOGGER RTLogRelDefaultInstance() noexcept
{
    return g_pRelLogger.load(std::memory_order_acquire);
}

PRTLOGGER RTLogRelSetDefaultInstance(PRTLOGGER pLogger) noexcept
{
    return g_pRelLogger.exchange(pLogger, std::memory_order_acq_rel);
}

void RTLogRelLoggerV(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                     va_list args) noexcept
{
    if (!pLogger && !(pLogger = RTLogRelDefaultInstance()))
        return;
    RTLogLoggerExV(pLogger, fFlags, iGroup, pszFormat, args);
}

void RTLogRelLogger(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(pLogger, fFlags, iGroup, pszFormat, va);
    va_end(va);
}

void RTLogRelPrintfV(const char *pszFormat, va_list args) noexcept
{
    RTLogRelLoggerV(nullptr, 0, RTLOG_NO_GROUP, pszFormat, args);
}

void RTLogRelPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelPrintfV(pszFormat, va);
    va_end(va);
}

bool RTLogRelSetBuffering(bool fBuffered) noexcept
{
    PRTLOGGER pLogger = RTLogRelDefaultInstance();
    return pLogger ? RTLogSetBuffering(pLogger, fBuffered) : false;
}
