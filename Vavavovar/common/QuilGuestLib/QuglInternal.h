// The guest library's global record and the heap's chunk and block headers. Inside the library
// only (and its tests, which walk the heap).
#pragma once

#include <QuilDev/DeviceMemory.h>
#include <QuilDev/Requests.h>

#include <rt/semmutex.h>

#include <nt/io.h>

#include <cstdint>

struct QuglPhysHeapChunk;

/** Heads every block; the block's data follows it. */
struct QuglPhysHeapBlock
{
    uint32_t u32Signature;            ///< QUGL_PH_BLOCK_SIGNATURE
    uint32_t cbDataSize;              ///< header excluded
    uint32_t fu32Flags;               ///< QUGL_PH_BLOCK_F_ALLOCATED
    QuglPhysHeapBlock *pNext;         ///< in the free or the allocated list
    QuglPhysHeapBlock *pPrev;
    QuglPhysHeapChunk *pChunk;
};

/** Heads every chunk; its first block follows it. */
struct QuglPhysHeapChunk
{
    uint32_t u32Signature;            ///< QUGL_PH_CHUNK_SIGNATURE
    uint32_t cbSize;                  ///< header included
    uint64_t physAddr;
    uint32_t cAllocatedBlocks;
    QuglPhysHeapChunk *pNext;
    QuglPhysHeapChunk *pPrev;
};

inline constexpr uint32_t QUGL_PH_CHUNK_SIGNATURE = 0xADDCCCCC;
inline constexpr uint32_t QUGL_PH_BLOCK_SIGNATURE = 0xADDBBBBB;
inline constexpr uint32_t QUGL_PH_BLOCK_F_ALLOCATED = 0x1;
/** Chunks are whole multiples of this, and never smaller. */
inline constexpr uint32_t QUGL_PH_CHUNK_GRANULARITY = 0x10000;
/** Block sizes are rounded up to it, so that every block header and every request lies aligned. */
inline constexpr uint32_t QUGL_PH_BLOCK_ALIGNMENT = alignof(QuglPhysHeapBlock);
static_assert(sizeof(QuglPhysHeapChunk) % QUGL_PH_BLOCK_ALIGNMENT == 0);
static_assert(sizeof(QuglPhysHeapBlock) % QUGL_PH_BLOCK_ALIGNMENT == 0);
static_assert(alignof(VMMDevReqBalloonChange) <= QUGL_PH_BLOCK_ALIGNMENT);

enum QuglState : uint32_t
{
    QUGL_STATE_UNINITIALIZED = 0,
    QUGL_STATE_INITIALIZING = 1,
    QUGL_STATE_READY = 2,
};

/** QuglHGCMHandle of the flavour for other drivers: an entry of the handle table. */
struct QuglHGCMHandleData
{
    uint32_t fAllocated;
    PDEVICE_OBJECT pDeviceObject;    ///< the guest driver's
    PFILE_OBJECT pFileObject;        ///< from opening it, referenced while the handle lives
};
inline constexpr unsigned QUGL_MAX_HGCM_HANDLES = 64;

/** One per driver that links the library. */
struct QuglData
{
    QuglState state;
    uint16_t portVMMDev;
    VMMDevMemory *pVMMDevMemory;
    /** The host's answer to VMMREQ_HOST_VERSION_QUERY, all zero when it failed. */
    VMMDevReqHostVersion hostVersion;

    // The physical-memory heap.
    QuglPhysHeapBlock *pFreeBlocksHead;
    QuglPhysHeapBlock *pAllocBlocksHead;
    QuglPhysHeapChunk *pChunkHead;
    RTSEMFASTMUTEX mutexHeap;

    // The flavour for other drivers: the host-guest handles.
    RTSEMFASTMUTEX mutexHGCMHandle;
    QuglHGCMHandleData aHGCMHandleData[QUGL_MAX_HGCM_HANDLES];
};

extern QuglData g_quglData;

/** Before every request operation: success when the library may submit requests, else
 *  VERR_QUGL_NOT_INITIALIZED. Each flavour has its own. */
int quglGREnter() noexcept;
/** Clears the record, marks it initialising and makes the heap; on failure all is cleared. */
int quglInitCommon() noexcept;
/** Keeps the host's answer to VMMREQ_HOST_VERSION_QUERY (all zero when it fails). */
void quglQueryHostVersion() noexcept;

/** Release messages of the library: level 1 of the kernel drivers' release group. */
void quglLogRel(const char *pszFormat, ...) noexcept;
/** The same for a message written at most 32 times: *pcCount counts every occurrence. */
void quglLogRelMax32(uint32_t *pcCount, const char *pszFormat, ...) noexcept;

struct VMMDevHGCMRequestHeader;
/** Whether the host completed a host-guest request: a fresh read of the flag every time,
 *  since the host writes it while the guest waits. */
bool quglHGCMIsCompleted(const VMMDevHGCMRequestHeader *pHdr) noexcept;
