// The memory balloon run from the service: its chunk allocator, which a test build may
// replace to run out of memory at a chosen chunk.
#pragma once

#include <cstdint>

/** The chunk allocator: a zeroed 1 MiB page-aligned block, or null. */
extern void *(*g_pfnQuilServiceBalloonAllocChunk)();
void *quilServiceBalloonAllocChunk();
void quilServiceBalloonFreeChunk(void *pv);

/** Brings the ring-3 balloon to the target; always success, the chunk count tells how far. */
int QuilServiceBalloonSetUser(uint32_t cNewChunks);
