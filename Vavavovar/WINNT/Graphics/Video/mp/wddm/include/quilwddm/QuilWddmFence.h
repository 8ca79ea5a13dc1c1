// Per-node command queues that report fences to the display port strictly in submission order,
// the deferred-work list of commands whose completion routine must still run, and the
// interrupt-level completion of tracked command buffers.
#pragma once

#include <quilwddm/QuilMPDevExt.h>
#include <quilwddm/QuilVdma.h>

void quilDdiQueuesInit(QuilMpDevExt *pDevExt) noexcept;
void quilDdiCommandInit(QuilDdiCommand *pCmd, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                        PFNQUILDDICMDCOMPLETE pfnComplete, void *pvComplete) noexcept;
/** Queues a command at submission (under interrupt synchronisation). */
void quilDdiCommandQueue(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd) noexcept;
/** Completes a command with a kind (DXGK_INTERRUPT_DMA_*); runs under interrupt synchronisation.
 *  True when something was reported. */
bool quilDdiCommandComplete(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, uint32_t enmComplType) noexcept;
/** quilDdiCommandComplete under interrupt synchronisation, asking for the deferred call when
 *  something was reported. */
NTSTATUS quilDdiCommandCompleteSync(QuilMpDevExt *pDevExt, QuilDdiCommand *pCmd, uint32_t enmComplType) noexcept;
NTSTATUS quilDdiReportFenceNow(QuilMpDevExt *pDevExt, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                               uint32_t enmComplType) noexcept;
/** Builds the interrupt notification for a fence and hands it to the display port. */
void quilDdiReportFence(QuilMpDevExt *pDevExt, uint32_t u32NodeOrdinal, uint32_t u32FenceId,
                        uint32_t enmComplType) noexcept;
/** The interrupt-level completion of tracked command-buffer descriptors. */
void quilDdiTrackedBufferIrqRoutine(HGSMIHeap *pHeap, void *pvCmd, void *pvContext,
                                    PFNQUILSHGSMICMDCOMPLETION *ppfnFollow, void **ppvFollow) noexcept;
/** Takes the deferred-work list (under interrupt synchronisation) and runs each routine. */
void quilDdiRunDeferredList(QuilMpDevExt *pDevExt, LIST_ENTRY *pList) noexcept;
