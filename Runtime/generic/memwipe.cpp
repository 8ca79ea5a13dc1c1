// Thorough wiping of memory that held secrets.
#include <rt/mem.h>
#include <rt/rand.h>

#include <atomic>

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
        RTRandBytes(pv, cb);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}
