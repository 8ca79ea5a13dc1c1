// Physically contiguous memory below 4 GiB for callers that need only its addresses.
#include <rt/r0/memobj.h>

#include <nt/mm.h>

void *RTMemContAlloc(RTHCPHYS *pPhys, size_t cb) noexcept
{
    size_t const cbAligned = (cb + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1);
    PHYSICAL_ADDRESS highest;
    highest.QuadPart = 0xFFFFFFFF;
    void *pv = MmAllocateContiguousMemory(cbAligned, highest);
    if (!pv)
        return nullptr;
    RTHCPHYS const Phys = static_cast<RTHCPHYS>(MmGetPhysicalAddress(pv).QuadPart);
    if ((reinterpret_cast<uintptr_t>(pv) & (PAGE_SIZE - 1)) || Phys >= (RTHCPHYS(1) << 32))
    {
        MmFreeContiguousMemory(pv);
        return nullptr;
    }
    *pPhys = Phys;
    return pv;
}

void RTMemContFree(void *pv, size_t) noexcept
{
    if (pv)
        MmFreeContiguousMemory(pv);
}
