// Copies to and from user memory under the kernel's fault handling, and the address tests.
#include <rt/err.h>
#include <rt/r0/memobj.h>

#include <nt/ex.h>
#include <nt/mm.h>

int RTR0MemUserCopyFrom(void *pvDst, RTR3PTR R3PtrSrc, size_t cb) noexcept
{
    auto *pvSrc = reinterpret_cast<const void *>(R3PtrSrc);
    NTSTATUS rc = NtGuard([&] {
        ProbeForRead(pvSrc, cb, 1);
        NTSTATUS rcCopy = NtSimCopyFromUser(pvDst, pvSrc, cb);
        if (rcCopy != STATUS_SUCCESS)
            ExRaiseStatus(rcCopy);
    });
    return rc == STATUS_SUCCESS ? VINF_SUCCESS : VERR_ACCESS_DENIED;
}

int RTR0MemUserCopyTo(RTR3PTR R3PtrDst, const void *pvSrc, size_t cb) noexcept
{
    auto *pvDst = reinterpret_cast<void *>(R3PtrDst);
    NTSTATUS rc = NtGuard([&] {
        ProbeForWrite(pvDst, cb, 1);
        NTSTATUS rcCopy = NtSimCopyToUser(pvDst, pvSrc, cb);
        if (rcCopy != STATUS_SUCCESS)
            ExRaiseStatus(rcCopy);
    });
    return rc == STATUS_SUCCESS ? VINF_SUCCESS : VERR_ACCESS_DENIED;
}

bool RTR0MemUserIsValidAddr(RTR3PTR uPtr) noexcept
{
    return uPtr <= reinterpret_cast<uintptr_t>(MmHighestUserAddress);
}

bool RTR0MemKernelIsValidAddr(void *pv) noexcept
{
    return reinterpret_cast<uintptr_t>(pv) >= reinterpret_cast<uintptr_t>(MmSystemRangeStart);
}

bool RTR0MemAreKrnlAndUsrDifferent() noexcept
{
    return true;
}
