// The task allocator: the C heap of the one C library every module of the process shares.
// Each block carries its size in front of it, so that a test's free hook can look at all of it.
#include <com/taskmem.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

/** The header before each block, sized so that the caller's part keeps malloc's alignment. */
struct alignas(std::max_align_t) TaskMemHeader
{
    size_t cb;
};

std::mutex g_hookMutex;
com::PFNTASKMEMFREEHOOK g_pfnFreeHook = nullptr;
void *g_pvFreeHookUser = nullptr;
std::atomic<bool> g_fFreeHook{false};

} // namespace

void *CoTaskMemAlloc(size_t cb) noexcept
{
    // Never null for a request of 0 bytes: callers test the pointer for failure.
    if (cb > SIZE_MAX - sizeof(TaskMemHeader))
        return nullptr;
    auto *pHdr = static_cast<TaskMemHeader *>(std::malloc(sizeof(TaskMemHeader) + (cb ? cb : 1)));
    if (!pHdr)
        return nullptr;
    pHdr->cb = cb;
    return pHdr + 1;
}

void CoTaskMemFree(void *pv) noexcept
{
    if (!pv)
        return;
    TaskMemHeader *pHdr = static_cast<TaskMemHeader *>(pv) - 1;
    if (g_fFreeHook.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        if (g_pfnFreeHook)
        {
            bool fAllZero = true;
            for (size_t i = 0; i < pHdr->cb && fAllZero; i++)
                fAllZero = static_cast<const unsigned char *>(pv)[i] == 0;
            g_pfnFreeHook(pv, pHdr->cb, fAllZero, g_pvFreeHookUser);
        }
    }
    std::free(pHdr);
}

void com::setTaskMemFreeHook(PFNTASKMEMFREEHOOK pfnHook, void *pvUser) noexcept
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_pfnFreeHook = pfnHook;
    g_pvFreeHookUser = pvUser;
    g_fFreeHook.store(pfnHook != nullptr, std::memory_order_release);
}
