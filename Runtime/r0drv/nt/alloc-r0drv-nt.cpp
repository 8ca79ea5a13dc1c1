// The pool behind the kernel heap. Ordinary blocks come from non-executable pool; executable
// blocks from the executable pool, so that no other heap memory can hold code.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <nt/ex.h>

void *rtR0MemAllocNative(size_t cb, bool fExec) noexcept
{
    if (fExec)
        return NtSimAllocateExecutablePool(cb, RTR0NT_POOL_TAG);
    return ExAllocatePoolWithTag(NonPagedPoolNx, cb, RTR0NT_POOL_TAG);
}

void rtR0MemFreeNative(void *pv, bool) noexcept
{
    ExFreePoolWithTag(pv, RTR0NT_POOL_TAG);
}
