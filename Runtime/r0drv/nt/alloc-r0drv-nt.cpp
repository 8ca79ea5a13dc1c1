// The pool behind the kernel heap. Ordinary blocks come from non-executable pool; executable
// blocks from the executable pool, so that no other heap memory can hold code. The oldest kernel
// (QUIL_R0_NT4) has neither pool tags nor an executable pool type: every block is untagged
// non-paged pool, which that kernel may execute.
//
// Linux notes:
// - The oldest kernel's executable blocks come from the simulation's executable pool, untagged:
//   its ordinary pool is never executable.
#include "../internal-r0drv.h"
#include "the-nt-kernel.h"

#include <nt/ex.h>

#ifdef QUIL_R0_NT4

void *rtR0MemAllocNative(size_t cb, bool fExec) noexcept
{
    // The simulation's non-paged pool cannot run code; its executable pool stands in for it.
    if (fExec)
        return NtSimAllocateExecutablePool(cb, 0);
    return ExAllocatePool(NonPagedPool, cb);
}

void rtR0MemFreeNative(void *pv, bool) noexcept
{
    ExFreePool(pv);
}

#else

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

#endif
