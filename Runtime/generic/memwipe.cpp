// Thorough wiping of memory that held secrets.
#include <rt/mem.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Random fill until the runtime's own generators take over this job.
void fillRandom(uint8_t *pb, size_t cb)
{
    while (cb)
    {
        ssize_t const cbGot = getrandom(pb, cb, 0);
        if (cbGot < 0 && errno == EINTR)
            continue;
        if (cbGot <= 0)
        {
            // Never stop wiping because entropy is short: fall back to a simple mix.
            for (size_t i = 0; i < cb; i++)
                pb[i] = static_cast<uint8_t>((reinterpret_cast<uintptr_t>(pb + i) * 2654435761u) >> 13);
            return;
        }
        pb += cbGot;
        cb -= static_cast<size_t>(cbGot);
    }
}

} // namespace

void RTMemWipeThoroughly(void *pv, size_t cb, size_t cMinPasses) noexcept
{
    auto *pb = static_cast<volatile uint8_t *>(pv);
    size_t const cPasses = (cMinPasses < 6 ? cMinPasses : 6) + 1;
    for (size_t iPass = 0; iPass < cPasses; iPass++)
    {
        for (size_t i = 0; i < cb; i++)
            pb[i] = 0xFF;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (size_t i = 0; i < cb; i++)
            pb[i] = 0x00;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        fillRandom(static_cast<uint8_t *>(pv), cb);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}
