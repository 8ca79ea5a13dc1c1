// Large blocks straight from the system.
#include <com/large-block.h>

#include <cstdlib>
#include <sys/mman.h>

namespace com {

void *blockAlloc(size_t cb) noexcept
{
    if (cb < kcbLargeBlock)
        return std::malloc(cb ? cb : 1);
    void *pv = ::mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pv == MAP_FAILED ? nullptr : pv;
}

void blockFree(void *pv, size_t cb) noexcept
{
    if (!pv)
        return;
    if (cb < kcbLargeBlock)
        std::free(pv);
    else
        ::munmap(pv, cb);
}

} // namespace com
