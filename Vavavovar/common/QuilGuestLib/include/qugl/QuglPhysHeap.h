// The guest library's heap of physically contiguous memory below 4 GiB: blocks carved from
// chunks the kernel runtime hands out, so that a block's physical address is its chunk's plus
// its offset. Passive level only.
#pragma once

#include <cstdint>

/** One chunk of the minimum size, and the heap's mutex. VERR_NO_MEMORY without the chunk. */
int QuglPhysHeapInit() noexcept;
/** Null when no memory can be had (or the heap has no usable mutex). */
void *QuglPhysHeapAlloc(uint32_t cb) noexcept;
/** Null is ignored. */
void QuglPhysHeapFree(void *pv) noexcept;
/** 0 for null or a block not marked allocated. */
uint64_t QuglPhysHeapGetPhysAddr(const void *pv) noexcept;
/** Returns every chunk, whatever is still allocated in it, and destroys the mutex. */
void QuglPhysHeapTerminate() noexcept;
