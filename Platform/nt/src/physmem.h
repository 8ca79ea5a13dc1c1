// Simulated physical memory: frames of a memory file, mapped wherever a view is needed.
#pragma once

#include <nt/mm.h>

#include <cstddef>
#include <vector>

namespace ntsim::detail {

/** Maps new frames (consecutive) for cb bytes; frames above 4 GiB when fHigh allows; the view
 *  at an address below 4 GiB when fLowAddress asks (a 32-bit process's memory). */
void *PhysAllocMapped(size_t cb, bool fHigh, bool fReadOnly, bool fLowAddress = false);
void PhysFreeMapped(void *pv);
/** Maps the given frames one after the other; null on failure. */
void *PhysMapFrames(const PFN_NUMBER *paPfns, size_t cPages, bool fReadOnly);
void PhysUnmap(void *pv);
/** A process frees (fFree) or protects one of its allocations; refused with
 *  STATUS_INVALID_PAGE_PROTECTION while a range secured by that process would lose access. */
NTSTATUS PhysUserChange(_KPROCESS *pProcess, void *pvBase, ULONG uProtect, bool fFree);
/** The process has ended: its secured ranges no longer guard anything. */
void PhysSecureOrphan(_KPROCESS *pProcess);

} // namespace ntsim::detail
