// The display-driver-model miniport's adapter record and the records its core shares: video
// present sources, the allocation records blits and overlays read, the per-node command queues,
// the VDMA information and pipe, and the completion lists the interrupt routine fills.
#pragma once

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilQLVA.h>
#include <quilvideo/QuilVideoServices.h>

#include <QuilDev/SharedCommand.h>
#include <QuilDev/VHWA.h>
#include <QuilDev/WddmRecords.h>

#include <dxgk/dxgkddi.h>

#include <nt/ke.h>
#include <nt/rtl.h>

#include <cstddef>
#include <cstdint>

/** Pool tag of the miniport's records ("QLDM" in memory order). */
inline constexpr ULONG QUILWDDM_POOL_TAG = 0x4D444C51;
inline constexpr uint64_t QUILWDDM_OFFSET_NONE = ~uint64_t(0);

struct QuilMpDevExt;

struct QuilWddmSwapchain;
struct QuilWddmResource;

/** An allocation record, as far as blits, fills, flips and overlays read it. */
struct QuilWddmAllocation
{
    uint32_t enmType;
    volatile uint32_t cRefs;
    uint32_t fFlags;               ///< the platform's resource flags
    uint32_t SegmentId;
    uint64_t offVram;              ///< QUILWDDM_OFFSET_NONE until placed
    bool bVisible;
    bool bAssigned;
    uint32_t VidPnSourceId;
    QUILWDDM_SURFACE_DESC SurfDesc;
    uint64_t hHostHandle;          ///< the host's surface for host video acceleration, 0 without
    QuilWddmSwapchain *pSwapchain; ///< the swapchain it belongs to, or null
    LIST_ENTRY SwapchainEntry;     ///< its link in that swapchain's list
    uint32_t cbHostSize;           ///< the size the host gave a shared resource's surface
    DXGK_ALLOCATIONUSAGEHINT UsageHint;
    QuilWddmResource *pResource;   ///< the resource it is a slot of, or null (own pool record)
    uint32_t iIndex;               ///< its slot in the resource
    uint32_t enmSynchType;         ///< synchronisation buffers: 0 none, 1 event, 2 semaphore
    void *pSynchObject;            ///< the referenced event or semaphore
};

/** A resource: its allocations are its slots. */
struct QuilWddmResource
{
    uint32_t fFlags;
    volatile uint32_t cRefs;
    QuilWddmResourceDesc RcDesc;
    uint32_t cAllocations;
    QuilWddmAllocation aAllocations[1];
};

/** Takes and drops a reference; the record's owner frees it after the last drop. */
uint32_t quilWddmAllocationRetain(QuilWddmAllocation *pAlloc) noexcept;
uint32_t quilWddmAllocationRelease(QuilWddmAllocation *pAlloc) noexcept;

/** A video present source. */
struct QuilWddmSource
{
    QuilWddmAllocation *pPrimaryAllocation;
    QuilWddmAllocation *pShadowAllocation;
    uint64_t offVram;
    QUILWDDM_SURFACE_DESC SurfDesc;
    QuilQLVASource Qlva;
    KSPIN_LOCK AllocationLock;       ///< guards the overlay list, overlays' rectangles, ring updates
    QuilVhwaSourceInfo Vhwa;
    volatile uint32_t cVhwaUsers;
    LIST_ENTRY OverlayList;
    uint32_t cOverlays;
    int32_t xPos, yPos;              ///< the place on the desktop
};

/** A list of completed commands chained through their 8-byte link fields. */
struct QuilWddmLinkList
{
    uint64_t *pFirstLink;   ///< the first command's link field, null when empty
    uint64_t *pLastLink;
};

inline void quilWddmLinkListInit(QuilWddmLinkList *pList) noexcept
{
    pList->pFirstLink = pList->pLastLink = nullptr;
}
inline bool quilWddmLinkListIsEmpty(const QuilWddmLinkList *pList) noexcept
{
    return !pList->pFirstLink;
}
/** Appends the command whose link field is pLink. */
inline void quilWddmLinkListPut(QuilWddmLinkList *pList, uint64_t *pLink) noexcept
{
    *pLink = 0;
    if (pList->pLastLink)
        *pList->pLastLink = uint64_t(uintptr_t(pLink));
    else
        pList->pFirstLink = pLink;
    pList->pLastLink = pLink;
}
/** Moves all of pSrc behind pDst; pSrc ends empty. */
inline void quilWddmLinkListCat(QuilWddmLinkList *pDst, QuilWddmLinkList *pSrc) noexcept
{
    if (!pSrc->pFirstLink)
        return;
    if (pDst->pLastLink)
        *pDst->pLastLink = uint64_t(uintptr_t(pSrc->pFirstLink));
    else
        pDst->pFirstLink = pSrc->pFirstLink;
    pDst->pLastLink = pSrc->pLastLink;
    quilWddmLinkListInit(pSrc);
}

// Fence queues.
inline constexpr uint32_t QUILDDICMD_STATE_NOTFENCED = 1;
inline constexpr uint32_t QUILDDICMD_STATE_CREATED = 2;
inline constexpr uint32_t QUILDDICMD_STATE_QUEUED = 4;
inline constexpr uint32_t QUILDDICMD_STATE_COMPLETED = 5;

struct QuilDdiCommand;
using PFNQUILDDICMDCOMPLETE = void (*)(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, void *pvContext);

struct QuilDdiCommand
{
    LIST_ENTRY QueueEntry;
    uint32_t enmState;
    uint32_t u32NodeOrdinal;
    uint32_t u32FenceId;
    uint32_t enmComplType;          ///< the completion kind still to report
    PFNQUILDDICMDCOMPLETE pfnComplete;
    void *pvComplete;
};
static_assert(sizeof(QuilDdiCommand) == 48);

inline constexpr uint32_t QUILWDDM_NUM_NODES = 2;

struct QuilDdiCmdQueue
{
    volatile uint32_t cQueuedCmds;
    LIST_ENTRY CmdQueue;
    uint32_t u32LastCompletedFence;
};

// VDMA.
struct QuilVdmaInfo
{
    KSPIN_LOCK HeapLock;
    HGSMIHeap CmdHeap;
    bool fEnabled;
};

inline constexpr uint32_t QUILVDMAPIPE_STATE_CLOSED = 0;
inline constexpr uint32_t QUILVDMAPIPE_STATE_CREATED = 1;
inline constexpr uint32_t QUILVDMAPIPE_STATE_OPENNED = 2;
inline constexpr uint32_t QUILVDMAPIPE_STATE_CLOSING = 3;

struct QuilVdmaPipe
{
    KSPIN_LOCK SinchLock;
    KEVENT Event;
    LIST_ENTRY CmdListHead;
    uint32_t enmState;
    bool bNeedNotify;
};

/** A pipe entry's kind. */
inline constexpr uint32_t QUILVDMAPIPE_CMD_TYPE_VISIBLE_REGIONS = 1;
inline constexpr uint32_t QUILVDMAPIPE_CMD_TYPE_DMACMD = 2;

struct QuilVdmaPipeCmd
{
    LIST_ENTRY ListEntry;
    uint32_t enmType;
};

/** A source's pointer as the host gets it: the attribute block's shape kind (2 monochrome, 4
 *  colour), size, host flags word (bit 0 visible, bit 1 alpha, bit 2 shape, hot spot in bits 16
 *  to 31), position and shape data (AND mask rounded up to 4 bytes, then the pixels). */
inline constexpr uint32_t QUILWDDM_POINTER_ATTRIBUTES_SIZE = 16928;
inline constexpr uint32_t QUILWDDM_POINTER_DATA_SIZE = 16900;
struct QuilWddmPointerAttributes
{
    uint32_t enmKind;
    uint32_t Width;
    uint32_t Height;
    uint32_t WidthInBytes;
    uint32_t fFlags;
    int16_t Column;
    int16_t Row;
    uint8_t abPixels[QUILWDDM_POINTER_ATTRIBUTES_SIZE - 24];
};
static_assert(sizeof(QuilWddmPointerAttributes) == QUILWDDM_POINTER_ATTRIBUTES_SIZE);

struct QuilWddmPointerInfo
{
    uint32_t xPos, yPos;
    QuilWddmPointerAttributes Attributes;
};

struct QuilVideoAMgr;
struct QuilWddmDmaOp;

/** The adapter record, as far as the core reads it. */
struct QuilMpDevExt
{
    PDEVICE_OBJECT pPDO;
    UNICODE_STRING RegKeyName;        ///< the driver key name
    UNICODE_STRING VideoKeyName;      ///< found once; Buffer null until then
    void *pvVisibleVram;              ///< the kernel's mapping of video memory, or null
    uint32_t cbVisibleVram;

    QuilDdiCmdQueue aNodes[QUILWDDM_NUM_NODES];
    LIST_ENTRY DpcCmdQueue;           ///< the deferred-work list
    bool bNotifyDxDpc;                ///< a deferred call is asked for

    QuilWddmLinkList CtlList;         ///< completed shared commands of the main channel heap
    QuilWddmLinkList DmaCmdList;      ///< ... of the command-buffer heap
    QuilWddmLinkList VhwaCmdList;     ///< completed host video acceleration commands
    volatile uint32_t cContexts3D;

    uint32_t cSources;
    QuilWddmSource aSources[QUIL_VIDEO_MAX_SOURCES];
    /** Ring updates take the source's spinlock. */
    bool fRingUpdateLock;
    /** The platform's version class (4: the first display-driver-model release). */
    uint32_t enmVersionClass;

    QuilHGSMICommon HGSMI;
    KSPIN_LOCK CtlHeapLock;           ///< guards the main channel heap for the core's commands
    QuilVdmaInfo Vdma;
    QuilVdmaPipe CmdPipe;
    PKTHREAD pWorkerThread;

    DXGKRNL_INTERFACE DxgkInterface;
    QuilVideoServices Services;

    // The miniport's start: the video memory layout and the per-target scan-line emulation.
    uint32_t offAllocMgr, cbAllocMgr; ///< the range the allocation manager is given
    uint32_t offVdma, cbVdma;         ///< the command-buffer area, 0 without
    bool fAnyX;                       ///< any mode width (else widths are multiples of 8)
    QuilVideoAMgr *pAllocMgr;         ///< the allocation manager over that range, null without
    // Swapchains of 3D contexts and the 3D notification sessions.
    KSPIN_LOCK SwapchainLock;         ///< allocation membership, retain-if-active
    KMUTEX SwapchainMutex;            ///< the list and the contexts' tables
    LIST_ENTRY SwapchainList;
    KEVENT CmSynchEvent;              ///< the session manager's lock (signalled: free)
    LIST_ENTRY CmSessionList;
    /** Posts the regions a worker-side DMA operation changed to the swapchains (null: none). */
    void (*pfnDmaOpPostRegions)(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp);
    // The pointer: each source's shape, the source shown last, how many sources show theirs.
    uint32_t iPointerSource;
    uint32_t cPointersVisible;
    QuilWddmPointerInfo aPointers[QUIL_VIDEO_MAX_SOURCES];
    struct
    {
        uint32_t uCurLine, cActiveHeight, cTotalHeight;
    } aScanLines[QUIL_VIDEO_MAX_SOURCES];
    /** The video present network committed last (the platform's handle), null before. */
    HANDLE hCommittedVidPn;
};
