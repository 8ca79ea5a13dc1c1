// The per-thread default instances of the kernel build: 8 slots a thread claims for itself,
// searched before the driver's default instance.
#include <rt/err.h>
#include <rt/log.h>
#include <rt/r0/log-r0.h>
#include <rt/thread.h>

#include "log-internal.h"

#include <atomic>
#include <iterator>

namespace {

constexpr RTNATIVETHREAD kFreeSlot = ~RTNATIVETHREAD(0);

struct ThreadSlot
{
    std::atomic<RTNATIVETHREAD> hNativeThread{kFreeSlot};
    std::atomic<uintptr_t> uKey{0};
    std::atomic<PRTLOGGER> pLogger{nullptr};
};

ThreadSlot g_aThreadSlots[8];
std::atomic<int32_t> g_cThreadSlotsUsed{0};

void freeSlot(ThreadSlot &slot) noexcept
{
    slot.uKey.exchange(0);
    slot.pLogger.exchange(nullptr);
    slot.hNativeThread.store(kFreeSlot);
    g_cThreadSlotsUsed.fetch_sub(1);
}

} // namespace

bool rtLogThreadDefault(PRTLOGGER *ppLogger) noexcept
{
    if (!g_cThreadSlotsUsed.load(std::memory_order_relaxed))
        return false;
    RTNATIVETHREAD const hSelf = RTThreadNativeSelf();
    for (size_t i = std::size(g_aThreadSlots); i-- > 0;)
        if (g_aThreadSlots[i].hNativeThread.load() == hSelf)
        {
            *ppLogger = g_aThreadSlots[i].pLogger.load();
            return true;
        }
    return false;
}

int RTLogSetDefaultInstanceThread(PRTLOGGER pLogger, uintptr_t uKey) noexcept
{
    RTNATIVETHREAD const hSelf = RTThreadNativeSelf();
    if (!pLogger)
    {
        for (ThreadSlot &slot : g_aThreadSlots)
        {
            RTNATIVETHREAD const hOwner = slot.hNativeThread.load();
            if (hOwner != kFreeSlot && (hOwner == hSelf || slot.uKey.load() == uKey))
                freeSlot(slot);
        }
        return VINF_SUCCESS;
    }
    if (pLogger->u32Magic != RTLOGGER_MAGIC)
        return VERR_INVALID_MAGIC;

    for (ThreadSlot &slot : g_aThreadSlots)
        if (slot.hNativeThread.load() == hSelf)
        {
            slot.uKey.exchange(uKey);
            slot.pLogger.exchange(pLogger);
            return VINF_SUCCESS;
        }

    if (g_cThreadSlotsUsed.fetch_add(1) + 1 > int32_t(std::size(g_aThreadSlots)))
    {
        g_cThreadSlotsUsed.fetch_sub(1);
        return VERR_BUFFER_OVERFLOW;
    }
    for (unsigned iPass = 0; iPass < 10; iPass++)
        for (size_t i = std::size(g_aThreadSlots); i-- > 0;)
        {
            RTNATIVETHREAD hExpected = kFreeSlot;
            if (g_aThreadSlots[i].hNativeThread.compare_exchange_strong(hExpected, hSelf))
            {
                g_aThreadSlots[i].uKey.exchange(uKey);
                g_aThreadSlots[i].pLogger.exchange(pLogger);
                return VINF_SUCCESS;
            }
        }
    g_cThreadSlotsUsed.fetch_sub(1);
    return VERR_INTERNAL_ERROR;
}
