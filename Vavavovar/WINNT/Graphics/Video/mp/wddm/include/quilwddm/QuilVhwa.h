// Host video acceleration commands: creation and references, the three submission modes, the
// completion of commands the interrupt path collected, the host queries, each source's
// capability record, host surfaces, and overlays with their rectangles.
#pragma once

#include <quilwddm/QuilMPDevExt.h>

#include <QuilDev/VHWA.h>

/** Surface capabilities of the primary's and the overlays' host surfaces. */
inline constexpr uint32_t QUILVHWA_SURFCAPS_PRIMARY = 0x10004200;
inline constexpr uint32_t QUILVHWA_SURFCAPS_OVERLAY = 0x10004088;

/** An asynchronous completion routine: runs in the submitting thread or the deferred routine. */
using PFNQUILVHWACMDCOMPLETION = void (*)(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd, void *pvContext);

inline void *quilVhwaCommandBody(QuilVhwaCommand *pCmd) noexcept
{
    return pCmd + 1;
}
inline QuilVhwaCommand *quilVhwaCommandFromBody(void *pvBody) noexcept
{
    return static_cast<QuilVhwaCommand *>(pvBody) - 1;
}

QuilVhwaCommand *quilVhwaCommandCreate(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t enmCmd, uint32_t cbBody) noexcept;
void quilVhwaCommandRetain(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept;
void quilVhwaCommandRelease(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept;
NTSTATUS quilVhwaCommandSubmitSync(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept;
void quilVhwaCommandSubmitAsync(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd, PFNQUILVHWACMDCOMPLETION pfnComplete,
                                void *pvContext) noexcept;
void quilVhwaCommandSubmitAsyncNoWait(QuilMpDevExt *pDevExt, QuilVhwaCommand *pCmd) noexcept;
void quilVhwaCompleteList(QuilMpDevExt *pDevExt, QuilWddmLinkList *pList) noexcept;

/** The capability record, or null; the caller releases quilVhwaCommandFromBody of it. */
QuilVhwaQueryInfo1 *quilVhwaQueryHostInfo1(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept;
QuilVhwaQueryInfo2 *quilVhwaQueryHostInfo2(QuilMpDevExt *pDevExt, uint32_t iDisplay, uint32_t numFourCC) noexcept;
int quilVhwaEnable(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept;
int quilVhwaDisable(QuilMpDevExt *pDevExt, uint32_t iDisplay) noexcept;
void quilVhwaInitSources(QuilMpDevExt *pDevExt) noexcept;
void quilVhwaDisableAll(QuilMpDevExt *pDevExt) noexcept;

int quilVhwaSurfaceCreate(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc, uint32_t fFlags, uint32_t cBackBuffers,
                          uint32_t fSurfCaps, uint32_t iDisplay) noexcept;
int quilVhwaSurfaceGetInfo(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc) noexcept;
int quilVhwaSurfaceDestroy(QuilMpDevExt *pDevExt, QuilWddmAllocation *pAlloc, uint32_t iDisplay) noexcept;
int quilVhwaSourceEnable(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept;
void quilVhwaSourceRelease(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept;

/** The platform's overlay information, its allocation resolved. */
struct QuilVhwaOverlayInfo
{
    QuilWddmAllocation *pAllocation;
    uint64_t offVram;               ///< the address to show
    QuilWddmRect DstRect;
    QuilWddmRect SrcRect;
    const void *pvPrivateDriverData;
    uint32_t cbPrivateDriverData;
};

/** One overlay: its source, its allocations, the one shown and where it is shown. */
struct QuilVhwaOverlay
{
    LIST_ENTRY ListEntry;
    uint32_t VidPnSourceId;
    uint32_t cAllocations;
    QuilWddmAllocation **papAllocations;
    QuilWddmAllocation *pCurrentAlloc;
    QuilWddmRect DstRect;           ///< guarded by the source's spinlock
};

struct QuilVhwaOverlayDesc
{
    uint32_t cAllocations;
    QuilWddmAllocation **papAllocations;   ///< kept by the overlay
    QuilVhwaOverlayInfo Info;
};

int quilVhwaOverlayCreate(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilVhwaOverlayDesc *pDesc,
                          QuilVhwaOverlay *pOverlay) noexcept;
int quilVhwaOverlayUpdate(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay, const QuilVhwaOverlayInfo *pInfo,
                          const QuilWddmRect *pVisibleRect) noexcept;
int quilVhwaOverlayFlip(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay, QuilWddmAllocation *pTarget,
                        uint64_t offTarget, const void *pvPrivate, uint32_t cbPrivate) noexcept;
int quilVhwaOverlayDestroy(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay) noexcept;
QuilWddmRect quilVhwaOverlayGetDestRect(QuilMpDevExt *pDevExt, QuilVhwaOverlay *pOverlay) noexcept;
QuilWddmRect quilVhwaSourceOverlayBounds(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept;
bool quilVhwaSourceHasNoOverlay(QuilMpDevExt *pDevExt, uint32_t iSource) noexcept;
/** The overlays' rectangles of a source, at most cMax, under its spinlock; their count. */
uint32_t quilVhwaSourceOverlayRects(QuilMpDevExt *pDevExt, uint32_t iSource, QuilWddmRect *paRects, uint32_t cMax) noexcept;

/** Rectangle helpers. */
inline bool quilWddmRectIsEmpty(const QuilWddmRect &r) noexcept
{
    return r.left >= r.right || r.top >= r.bottom;
}
QuilWddmRect quilWddmRectUnion(const QuilWddmRect &a, const QuilWddmRect &b) noexcept;
bool quilWddmRectIntersect(const QuilWddmRect &a, const QuilWddmRect &b, QuilWddmRect *pOut) noexcept;
