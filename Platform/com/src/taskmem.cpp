// The task allocator: the C heap of the one C library every module of the process shares.
#include <com/taskmem.h>

#include <cstdlib>

void *CoTaskMemAlloc(size_t cb) noexcept
{
    // Never null for a request of 0 bytes: callers test the pointer for failure.
    return std::malloc(cb ? cb : 1);
}

void CoTaskMemFree(void *pv) noexcept
{
    std::free(pv);
}
