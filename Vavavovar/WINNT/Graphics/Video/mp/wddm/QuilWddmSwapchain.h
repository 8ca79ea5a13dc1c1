// Swapchains of 3D contexts (a guest window's allocations), the per-process 3D notification
// sessions their regions are posted to, and the rectangle helpers the region walk uses.
#pragma once

#include "QuilWddmMp.h"

#include <quilwddm/QuilWddmMisc.h>

#include <nt/ex.h>

#include <cstdint>

// Rectangles.
inline bool quilRectIsEmpty(const QuilWddmRect &r) noexcept
{
    return !(r.left < r.right && r.top < r.bottom);
}
inline bool quilRectIntersect(const QuilWddmRect &a, const QuilWddmRect &b, QuilWddmRect *pOut) noexcept
{
    QuilWddmRect const r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
                         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (pOut)
        *pOut = r;
    return !quilRectIsEmpty(r);
}
inline bool quilRectContains(const QuilWddmRect &outer, const QuilWddmRect &inner) noexcept
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
        && inner.bottom <= outer.bottom;
}
inline bool quilRectEqual(const QuilWddmRect &a, const QuilWddmRect &b) noexcept
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
/** Keeps the non-empty overlaps of paIn with the clip rectangle, in order; their count. */
uint32_t quilRectListClip(const QuilWddmRect &clip, const QuilWddmRect *paIn, uint32_t cIn, QuilWddmRect *paOut) noexcept;
/** Some rectangle of a overlaps some rectangle of b. */
bool quilRectListsIntersect(const QuilWddmRect *paA, uint32_t cA, const QuilWddmRect *paB, uint32_t cB) noexcept;
/** Every rectangle of b lies inside some rectangle of a. */
bool quilRectListCovered(const QuilWddmRect *paA, uint32_t cA, const QuilWddmRect *paB, uint32_t cB) noexcept;

// Notification sessions.
/** A notification record: the user value, the size and the payload are what the reader gets. */
struct QuilCmRecord
{
    LIST_ENTRY QueueEntry;
    QuilCmContext *pContext;
    volatile uint32_t cRefs;
    uint32_t cbPayloadMax;
    // What the reader receives from here on: u64 user value, u32 size, u32 0, payload.
    uint64_t u64UmData;
    uint32_t cbRecord;
    uint32_t u32Reserved;
};

/** Region payload flags. */
inline constexpr uint32_t QUILWDDM_REGION_F_WINDOW = 1;
inline constexpr uint32_t QUILWDDM_REGION_F_VISIBLE = 2;
inline constexpr uint32_t QUILWDDM_REGION_F_OVERDRAWN = 4;
inline constexpr uint32_t QUILWDDM_REGION_F_DESTROYED = 12;

struct QuilWddmRegionPayload
{
    uint64_t u64UmInfo;
    uint32_t fFlags;
    uint32_t cRects;
    QuilWddmRect aRects[1];
};

/** The most a session queues for its reader (the sizes the reader receives): a process that
 *  never reads loses its oldest records instead of growing the pool. */
inline constexpr uint32_t QUILWDDM_CM_QUEUED_MAX = 64 * 1024;

void quilCmManagerInit(QuilMpDevExt *pDevExt) noexcept;
NTSTATUS quilCmSessionAddContext(QuilMpDevExt *pDevExt, QuilCmContext *pContext, HANDLE hUmEvent, uint64_t u64UmData) noexcept;
NTSTATUS quilCmSessionRemoveContext(QuilMpDevExt *pDevExt, QuilCmContext *pContext) noexcept;
/** The payload of a new record (reference count 1) for the context, or null. */
void *quilCmRecordAlloc(QuilCmContext *pContext, uint32_t cbPayload) noexcept;
/** Queues it with its payload size (~0u: as allocated), dropping the oldest records beyond
 *  QUILWDDM_CM_QUEUED_MAX; signals the session's event when the reader found the queue empty. */
void quilCmRecordSubmit(void *pvPayload, uint32_t cbPayload) noexcept;
void quilCmRecordRetain(void *pvPayload) noexcept;
void quilCmRecordRelease(void *pvPayload) noexcept;
NTSTATUS quilCmReadRecords(QuilCmContext *pContext, void *pvOut, uint32_t cbOut) noexcept;

// Swapchains.
inline constexpr uint32_t QUILWDDM_SWAPCHAIN_ACTIVE = 1;
inline constexpr uint32_t QUILWDDM_SWAPCHAIN_DESTROYED = 2;

struct QuilWddmSwapchain
{
    LIST_ENTRY DevExtListEntry;
    LIST_ENTRY AllocList;
    QuilWddmContext *pContext;
    QuilWddmRect ViewRect;
    volatile uint32_t enmState;
    volatile uint32_t cRefs;
    uint64_t u64UmInfo;
    uint32_t hSwapchainKm;
    void *pLastReported;      ///< the payload posted last, referenced, or null
};

void quilWddmSwapchainInit(QuilMpDevExt *pDevExt) noexcept;
NTSTATUS quilWddmSwapchainTableInit(QuilWddmContext *pContext) noexcept;
void quilWddmSwapchainTableDestroy(QuilMpDevExt *pDevExt, QuilWddmContext *pContext) noexcept;
QuilWddmSwapchain *quilWddmSwapchainForAllocation(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept;
void quilWddmSwapchainRelease(QuilWddmSwapchain *pSwapchain) noexcept;
void quilWddmSwapchainRemoveAllocation(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept;
/** The swapchain escape: create, replace the allocations of, or remove a swapchain. */
NTSTATUS quilWddmSwapchainSet(QuilMpDevExt *pDevExt, QuilWddmContext *pContext, void *pvRequest, uint32_t cbRequest) noexcept;
/** Posts what a screen update changed: the target swapchain's visible region (or none), the
 *  covered parts of every other swapchain's window. */
NTSTATUS quilWddmPostRegions(QuilMpDevExt *pDevExt, QuilWddmSwapchain *pTarget, const QuilWddmRect &rcWindow,
                             const QuilWddmRect *paRects, uint32_t cRects) noexcept;
