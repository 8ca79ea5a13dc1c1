// Simulated physical memory: frames of a memory file, mapped wherever a view is needed.
#pragma once

#include <nt/mm.h>

#include <cstddef>
#include <vector>

namespace ntsim::detail {

/** Maps new frames (consecutive) for cb bytes; frames above 4 GiB when fHigh allows. */
void *PhysAllocMapped(size_t cb, bool fHigh, bool fReadOnly);
void PhysFreeMapped(void *pv);
/** Maps the given frames one after the other; null on failure. */
void *PhysMapFrames(const PFN_NUMBER *paPfns, size_t cPages, bool fReadOnly);
void PhysUnmap(void *pv);

} // namespace ntsim::detail
