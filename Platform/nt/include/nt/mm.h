// The memory manager: memory descriptor lists over the simulated physical memory, mappings
// into kernel and "user" space, contiguous memory, device memory, probes and user copies.
#pragma once

#include <nt/ke.h>

using PFN_NUMBER = ULONG_PTR;
using PPFN_NUMBER = PFN_NUMBER *;

/** A memory descriptor list; the frame numbers follow the record. */
struct MDL
{
    MDL *Next;
    SHORT Size;
    SHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
using PMDL = MDL *;

inline constexpr SHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr SHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr SHORT MDL_ALLOCATED_FIXED_SIZE = 0x0008;
inline constexpr SHORT MDL_PARTIAL = 0x0010;
inline constexpr SHORT MDL_IO_SPACE = 0x0800;
inline constexpr SHORT MDL_PAGES_ALLOCATED = 0x4000;   // the simulation's: from MmAllocatePagesForMdl

enum LOCK_OPERATION
{
    IoReadAccess,
    IoWriteAccess,
    IoModifyAccess,
};

enum MEMORY_CACHING_TYPE
{
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
};

enum MM_PAGE_PRIORITY
{
    LowPagePriority,
    NormalPagePriority = 16,
    HighPagePriority = 32,
};

inline constexpr ULONG PAGE_NOACCESS = 0x01;
inline constexpr ULONG PAGE_READONLY = 0x02;
inline constexpr ULONG PAGE_READWRITE = 0x04;
inline constexpr ULONG PAGE_EXECUTE = 0x10;
inline constexpr ULONG PAGE_EXECUTE_READ = 0x20;
inline constexpr ULONG PAGE_EXECUTE_READWRITE = 0x40;

inline constexpr ULONG MM_ALLOCATE_FULLY_REQUIRED = 0x4;
inline constexpr ULONG MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS = 0x20;

inline PPFN_NUMBER MmGetMdlPfnArray(PMDL Mdl) noexcept { return reinterpret_cast<PPFN_NUMBER>(Mdl + 1); }
inline PVOID MmGetMdlVirtualAddress(const MDL *Mdl) noexcept
{
    // On the address, not a pointer: a user buffer in the first page has a null start.
    return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(Mdl->StartVa) + Mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(const MDL *Mdl) noexcept { return Mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(const MDL *Mdl) noexcept { return Mdl->ByteOffset; }
inline ULONG BYTE_OFFSET(const void *Va) noexcept
{
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Va) & (PAGE_SIZE - 1));
}
inline PVOID PAGE_ALIGN(const void *Va) noexcept
{
    return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(Va) & ~ULONG_PTR(PAGE_SIZE - 1));
}
inline ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void *Va, SIZE_T Size) noexcept
{
    return static_cast<ULONG>((BYTE_OFFSET(Va) + Size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

extern "C" {
extern PVOID MmHighestUserAddress;
extern PVOID MmSystemRangeStart;

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                   struct _IRP *Irp) noexcept;
void IoFreeMdl(PMDL Mdl) noexcept;
SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) noexcept;
void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) noexcept;
/** Raises STATUS_ACCESS_VIOLATION for memory that is not mapped or not writable as asked. */
void MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
void MmUnlockPages(PMDL MemoryDescriptorList) noexcept;
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                           PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes) noexcept;
PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                             PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes, MEMORY_CACHING_TYPE CacheType,
                             ULONG Flags) noexcept;
void MmFreePagesFromMdl(PMDL MemoryDescriptorList) noexcept;
/** Kernel mode: a new kernel view. User mode: a view in the current process, read-only when
 *  the pages were locked for reading only by a user-mode probe. */
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                   ULONG BugCheckOnFailure, ULONG Priority);
PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode);
void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) noexcept;
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) noexcept;
NTSTATUS MmProtectMdlSystemAddress(PMDL MemoryDescriptorList, ULONG NewProtect) noexcept;
/** The simulation's: protects a whole user view made by MmMapLockedPagesSpecifyCache (the
 *  platform would change it through the process's virtual-memory protection call). */
NTSTATUS NtSimProtectUserView(PVOID BaseAddress, ULONG NewProtect) noexcept;
HANDLE MmSecureVirtualMemory(PVOID Address, SIZE_T Size, ULONG ProbeMode) noexcept;
void MmUnsecureVirtualMemory(HANDLE SecureHandle) noexcept;

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress) noexcept;
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
                                             PHYSICAL_ADDRESS HighestAcceptableAddress,
                                             PHYSICAL_ADDRESS BoundaryAddressMultiple,
                                             MEMORY_CACHING_TYPE CacheType) noexcept;
void MmFreeContiguousMemory(PVOID BaseAddress) noexcept;
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress) noexcept;
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType) noexcept;
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes) noexcept;
BOOLEAN MmIsAddressValid(PVOID VirtualAddress) noexcept;

/** Raise STATUS_ACCESS_VIOLATION (or STATUS_DATATYPE_MISALIGNMENT) for a bad user range. */
void ProbeForRead(const volatile void *Address, SIZE_T Length, ULONG Alignment);
void ProbeForWrite(volatile void *Address, SIZE_T Length, ULONG Alignment);

/** Copies to and from user memory that fail with STATUS_ACCESS_VIOLATION instead of faulting. */
NTSTATUS NtSimCopyFromUser(PVOID Destination, const void *UserSource, SIZE_T Length) noexcept;
NTSTATUS NtSimCopyToUser(PVOID UserDestination, const void *Source, SIZE_T Length) noexcept;
}
