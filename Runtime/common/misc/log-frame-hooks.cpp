// The interim hooks between the program frame and the loggers.
#include "log-frame-hooks.h"

#include <atomic>

namespace {

// Keeps one atomic pointer to the installed hook record and forwards each log call or exit flush
// through it. The variadic functions only pack their arguments for the va_list ones, and a missing
// record or a null member makes a write return false and the flush do nothing.
std::atomic<const RTLOGFRAMEHOOKS *> g_pHooks{nullptr};

} // namespace

void rtLogSetFrameHooks(const RTLOGFRAMEHOOKS *pHooks) noexcept
{
    // Release order pairs with the acquire loads below, so a thread that sees the pointer also
    // sees the members filled in before.
    g_pHooks.store(pHooks, std::memory_order_release);
}

bool rtLogFrameRelLogV(const char *pszFormat, va_list va) noexcept
{
    const RTLOGFRAMEHOOKS *pHooks = g_pHooks.load(std::memory_order_acquire);
    return pHooks && pHooks->pfnRelLogV && pHooks->pfnRelLogV(pszFormat, va);
}

bool rtLogFrameRelLog(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    bool const fRet = rtLogFrameRelLogV(pszFormat, va);
    va_end(va);
    return fRet;
}

bool rtLogFrameDefLogV(const char *pszFormat, va_list va) noexcept
{
    const RTLOGFRAMEHOOKS *pHooks = g_pHooks.load(std::memory_order_acquire);
    return pHooks && pHooks->pfnDefLogV && pHooks->pfnDefLogV(pszFormat, va);
}

bool rtLogFrameDefLog(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    bool const fRet = rtLogFrameDefLogV(pszFormat, va);
    va_end(va);
    return fRet;
}

void rtLogFrameFlushAtExit() noexcept
{
    const RTLOGFRAMEHOOKS *pHooks = g_pHooks.load(std::memory_order_acquire);
    if (pHooks && pHooks->pfnFlushAtExit)
        pHooks->pfnFlushAtExit();
}
