// Memory objects of the kernel-mode runtime: page, low, contiguous and physical memory, locked
// ranges, and their kernel and user mappings; plus copies to and from user memory.
#pragma once

#include <rt/r0/process.h>
#include <rt/mem.h>

struct RTR0MEMOBJINTERNAL;
using RTR0MEMOBJ = RTR0MEMOBJINTERNAL *;
using PRTR0MEMOBJ = RTR0MEMOBJ *;
inline RTR0MEMOBJ const NIL_RTR0MEMOBJ = nullptr;

using RTHCPHYS = uint64_t;
inline constexpr RTHCPHYS NIL_RTHCPHYS = ~RTHCPHYS(0);
using RTR3PTR = uintptr_t;
inline constexpr RTR3PTR NIL_RTR3PTR = ~RTR3PTR(0);

bool RTR0MemObjIsMapping(RTR0MEMOBJ hMemObj) noexcept;
void *RTR0MemObjAddress(RTR0MEMOBJ hMemObj) noexcept;
RTR3PTR RTR0MemObjAddressR3(RTR0MEMOBJ hMemObj) noexcept;
size_t RTR0MemObjSize(RTR0MEMOBJ hMemObj) noexcept;
/** NIL_RTHCPHYS for a bad handle or a page index at or beyond the size. */
RTHCPHYS RTR0MemObjGetPagePhysAddr(RTR0MEMOBJ hMemObj, size_t iPage) noexcept;

int RTR0MemObjAllocPageTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *pszTag) noexcept;
int RTR0MemObjAllocLowTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *pszTag) noexcept;
int RTR0MemObjAllocContTag(PRTR0MEMOBJ pMemObj, size_t cb, bool fExecutable, const char *pszTag) noexcept;
int RTR0MemObjAllocPhysTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, const char *pszTag) noexcept;
int RTR0MemObjAllocPhysExTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, size_t uAlignment,
                             const char *pszTag) noexcept;
int RTR0MemObjAllocPhysNCTag(PRTR0MEMOBJ pMemObj, size_t cb, RTHCPHYS PhysHighest, const char *pszTag) noexcept;
int RTR0MemObjEnterPhysTag(PRTR0MEMOBJ pMemObj, RTHCPHYS Phys, size_t cb, uint32_t uCachePolicy,
                           const char *pszTag) noexcept;
/** fAccess: RTMEMPROT_READ, RTMEMPROT_WRITE or both; R0Process NIL_RTR0PROCESS: the current one. */
int RTR0MemObjLockUserTag(PRTR0MEMOBJ pMemObj, RTR3PTR R3Ptr, size_t cb, uint32_t fAccess, RTR0PROCESS R0Process,
                          const char *pszTag) noexcept;
int RTR0MemObjLockKernelTag(PRTR0MEMOBJ pMemObj, void *pv, size_t cb, uint32_t fAccess, const char *pszTag) noexcept;
/** Not available on this platform: VERR_NOT_SUPPORTED after the argument checks. */
int RTR0MemObjReserveKernelTag(PRTR0MEMOBJ pMemObj, void *pvFixed, size_t cb, size_t uAlignment,
                               const char *pszTag) noexcept;
int RTR0MemObjReserveUserTag(PRTR0MEMOBJ pMemObj, RTR3PTR R3PtrFixed, size_t cb, size_t uAlignment,
                             RTR0PROCESS R0Process, const char *pszTag) noexcept;
/** pvFixed all ones: any address. */
int RTR0MemObjMapKernelTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, void *pvFixed, size_t uAlignment,
                           unsigned fProt, const char *pszTag) noexcept;
int RTR0MemObjMapKernelExTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, void *pvFixed, size_t uAlignment,
                             unsigned fProt, size_t offSub, size_t cbSub, const char *pszTag) noexcept;
int RTR0MemObjMapUserTag(PRTR0MEMOBJ pMemObj, RTR0MEMOBJ hMemObjToMap, RTR3PTR R3PtrFixed, size_t uAlignment,
                         unsigned fProt, RTR0PROCESS R0Process, const char *pszTag) noexcept;
int RTR0MemObjProtect(RTR0MEMOBJ hMemObj, size_t offSub, size_t cbSub, uint32_t fProt) noexcept;
/** VERR_MEMORY_BUSY while mappings exist and fFreeMappings is false. */
int RTR0MemObjFree(RTR0MEMOBJ hMemObj, bool fFreeMappings) noexcept;

/** Copies under the kernel's fault handling: VERR_ACCESS_DENIED for any fault. */
int RTR0MemUserCopyFrom(void *pvDst, RTR3PTR R3PtrSrc, size_t cb) noexcept;
int RTR0MemUserCopyTo(RTR3PTR R3PtrDst, const void *pvSrc, size_t cb) noexcept;
bool RTR0MemUserIsValidAddr(RTR3PTR uPtr) noexcept;
bool RTR0MemKernelIsValidAddr(void *pv) noexcept;
bool RTR0MemAreKrnlAndUsrDifferent() noexcept;

/** Physically contiguous memory below 4 GiB; null on failure. */
void *RTMemContAlloc(RTHCPHYS *pPhys, size_t cb) noexcept;
void RTMemContFree(void *pv, size_t cb) noexcept;
