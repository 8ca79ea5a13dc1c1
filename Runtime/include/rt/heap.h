// Two small heaps that live entirely inside a block of memory the caller supplies, with all
// their bookkeeping in place: the simple heap links its blocks with pointers; the offset heap
// links them with 32-bit offsets from its start, so the block stays valid when it is mapped at
// another address. Neither locks: callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>

struct RTHEAPSIMPLEINTERNAL;
struct RTHEAPOFFSETINTERNAL;
/** A simple heap: the address of its anchor inside the block. */
using RTHEAPSIMPLE = RTHEAPSIMPLEINTERNAL *;
/** An offset heap: the address of its anchor inside the block. */
using RTHEAPOFFSET = RTHEAPOFFSETINTERNAL *;
inline RTHEAPSIMPLE const NIL_RTHEAPSIMPLE = nullptr;
inline RTHEAPOFFSET const NIL_RTHEAPOFFSET = nullptr;

/** What the dump calls write their lines with (printf-style, the runtime's format forms). */
using PFNRTHEAPSIMPLEPRINTF = void (*)(const char *pszFormat, ...);
using PFNRTHEAPOFFSETPRINTF = void (*)(const char *pszFormat, ...);

int RTHeapSimpleInit(RTHEAPSIMPLE *phHeap, void *pvMemory, size_t cbMemory) noexcept;
/** Moves the heap's links by offDelta after its block was moved or mapped elsewhere: the
 *  block's old address plus offDelta is its new one. */
int RTHeapSimpleRelocate(RTHEAPSIMPLE hHeap, uintptr_t offDelta) noexcept;
void *RTHeapSimpleAlloc(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) noexcept;
void *RTHeapSimpleAllocZ(RTHEAPSIMPLE hHeap, size_t cb, size_t cbAlignment) noexcept;
/** The heap is found through the block; hHeap is not used. */
void RTHeapSimpleFree(RTHEAPSIMPLE hHeap, void *pv) noexcept;
size_t RTHeapSimpleSize(RTHEAPSIMPLE hHeap, void *pv) noexcept;
size_t RTHeapSimpleGetHeapSize(RTHEAPSIMPLE hHeap) noexcept;
size_t RTHeapSimpleGetFreeSize(RTHEAPSIMPLE hHeap) noexcept;
void RTHeapSimpleDump(RTHEAPSIMPLE hHeap, PFNRTHEAPSIMPLEPRINTF pfnPrintf) noexcept;

int RTHeapOffsetInit(RTHEAPOFFSET *phHeap, void *pvMemory, size_t cbMemory) noexcept;
void *RTHeapOffsetAlloc(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) noexcept;
void *RTHeapOffsetAllocZ(RTHEAPOFFSET hHeap, size_t cb, size_t cbAlignment) noexcept;
void RTHeapOffsetFree(RTHEAPOFFSET hHeap, void *pv) noexcept;
size_t RTHeapOffsetSize(RTHEAPOFFSET hHeap, void *pv) noexcept;
size_t RTHeapOffsetGetHeapSize(RTHEAPOFFSET hHeap) noexcept;
size_t RTHeapOffsetGetFreeSize(RTHEAPOFFSET hHeap) noexcept;
void RTHeapOffsetDump(RTHEAPOFFSET hHeap, PFNRTHEAPOFFSETPRINTF pfnPrintf) noexcept;
