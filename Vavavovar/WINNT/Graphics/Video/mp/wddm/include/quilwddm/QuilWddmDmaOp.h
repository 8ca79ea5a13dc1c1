// Queued DMA operations: blits between allocations, colour fills and flips, carried out in the
// guest's view of video memory, with the changed area reported on the source's ring and the
// fence reported as completed; the part for 3D windows goes on in the worker thread.
#pragma once

#include <quilwddm/QuilMPDevExt.h>

inline constexpr uint32_t QUILWDDM_DMAOP_BLT = 1;
inline constexpr uint32_t QUILWDDM_DMAOP_COLORFILL = 5;
inline constexpr uint32_t QUILWDDM_DMAOP_FLIP = 6;

/** Flags: the host must be told of the update; 3D contexts exist (post regions). */
inline constexpr uint32_t QUILWDDM_DMAOP_F_HOST_UPDATE = 0x1;
inline constexpr uint32_t QUILWDDM_DMAOP_F_3D_CONTEXTS = 0x2;

/** A DMA operation: a pipe entry of kind 2 whose fence-queue command carries node and fence
 *  (the operation reports that fence itself, behind the node's queued commands). */
struct QuilWddmDmaOp
{
    QuilVdmaPipeCmd Hdr;
    QuilDdiCommand DdiCmd;
    void *pContext;                 ///< the submission's 3D context
    uint32_t enmCmd;
    uint32_t fFlags;
    union
    {
        struct
        {
            QuilWddmAllocation *pSrcAlloc;
            QuilWddmAllocation *pDstAlloc;
            QuilWddmRect SrcRect;
            QuilWddmRect DstRect;
        } Blt;
        struct
        {
            QuilWddmAllocation *pDstAlloc;
            uint32_t Color;
        } Fill;
        struct
        {
            QuilWddmAllocation *pAlloc;
        } Flip;
    } u;
    /** Blits: sub-rectangles relative to the rectangles' origins (0: the whole rectangles);
     *  fills: the rectangles to fill. Stored behind the entry. */
    uint32_t cRects;
    QuilWddmRect *paRects;
};

/** An operation entry with room for cRects rectangles, node and fence set. */
QuilWddmDmaOp *quilWddmDmaOpAlloc(QuilMpDevExt *pDevExt, uint32_t enmCmd, uint32_t cRects, uint32_t u32NodeOrdinal,
                                  uint32_t u32FenceId) noexcept;
void quilWddmDmaOpFree(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept;

NTSTATUS quilWddmBltRect(QuilMpDevExt *pDevExt, QuilWddmAllocation *pSrcAlloc, const QuilWddmRect *pSrcRect,
                         QuilWddmAllocation *pDstAlloc, const QuilWddmRect *pDstRect) noexcept;
NTSTATUS quilWddmBltRects(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept;
NTSTATUS quilWddmBltShadowToPrimary(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilWddmRect *pRect) noexcept;
NTSTATUS quilWddmColorFill(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept;
/** STATUS_MORE_PROCESSING_REQUIRED when the operation goes on in the worker thread. */
NTSTATUS quilWddmDmaOpProcess(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept;
NTSTATUS quilWddmDmaOpSubmit(QuilMpDevExt *pDevExt, QuilVdmaPipeCmd *pCmd) noexcept;
/** The worker thread's part; frees the entry. */
void quilWddmDmaOpWorker(QuilMpDevExt *pDevExt, QuilWddmDmaOp *pOp) noexcept;
/** Reports a rectangle on a source's ring: begin update, rectangle, end update. */
void quilWddmReportDirtyRect(QuilMpDevExt *pDevExt, uint32_t iSource, const QuilWddmRect *pRect) noexcept;
