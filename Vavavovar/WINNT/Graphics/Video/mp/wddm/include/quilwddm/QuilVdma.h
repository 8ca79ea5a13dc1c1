// Shared commands (messages wrapped in the 32-byte header that carries the guest's completion
// routine), the VDMA command heap with its control messages and command-buffer descriptors, and
// the pipe that feeds the miniport's worker thread.
#pragma once

#include <quilwddm/QuilMPDevExt.h>

#include <cstdint>

// Shared command flags set by the guest.
inline constexpr uint32_t QUIL_SHGSMI_FLAG_GH_ASYNCH_CALLBACK = 0x02;
inline constexpr uint32_t QUIL_SHGSMI_FLAG_GH_ASYNCH_FORCE = 0x08;
inline constexpr uint32_t QUIL_SHGSMI_FLAG_GH_ASYNCH_IRQ = 0x20;
inline constexpr uint32_t QUIL_SHGSMI_FLAG_GH_ASYNCH_CALLBACK_IRQ = 0x22;
inline constexpr uint32_t QUIL_SHGSMI_FLAG_GH_ASYNCH_NOFORCE = 0x40;

/** An ordinary completion routine: (heap or owner, body, context). */
using PFNQUILSHGSMICMDCOMPLETION = void (*)(void *pvOwner, void *pvCmd, void *pvContext);
/** An interrupt-level completion routine; a follow-up routine it returns runs at deferred level. */
using PFNQUILSHGSMICMDCOMPLETION_IRQ = void (*)(HGSMIHeap *pHeap, void *pvCmd, void *pvContext,
                                                PFNQUILSHGSMICMDCOMPLETION *ppfnFollow, void **ppvFollow);

inline QuilSharedCommandHeader *QuilSHGSMICommandHeader(void *pvBody) noexcept
{
    return reinterpret_cast<QuilSharedCommandHeader *>(static_cast<uint8_t *>(pvBody) - sizeof(QuilSharedCommandHeader));
}
inline void *QuilSHGSMICommandBody(QuilSharedCommandHeader *pHdr) noexcept
{
    return pHdr + 1;
}

void *QuilSHGSMICommandAlloc(HGSMIHeap *pHeap, uint32_t cbData, uint8_t u8Channel, uint16_t u16ChannelInfo) noexcept;
void quilSHGSMICommandFree(HGSMIHeap *pHeap, void *pvBody) noexcept;
QuilSharedCommandHeader *quilSHGSMICommandPrepareSync(HGSMIHeap *pHeap, void *pvBody) noexcept;
QuilSharedCommandHeader *quilSHGSMICommandPrepareAsync(HGSMIHeap *pHeap, void *pvBody,
                                                       PFNQUILSHGSMICMDCOMPLETION pfnCompletion, void *pvContext,
                                                       uint32_t fFlags) noexcept;
QuilSharedCommandHeader *quilSHGSMICommandPrepareAsyncIrq(HGSMIHeap *pHeap, void *pvBody,
                                                          PFNQUILSHGSMICMDCOMPLETION_IRQ pfnCompletion,
                                                          void *pvContext, uint32_t fFlags) noexcept;
void quilSHGSMICommandDoneSubmit(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept;
int quilSHGSMICommandDoneSubmitSync(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept;
void quilSHGSMICommandCancelSubmit(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept;
void quilSHGSMICommandCancelSync(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr) noexcept;
/** The interrupt path's step for a completed command: with fDefer the command goes to pList
 *  (through its link) unless an interrupt-level routine ended it; else its routine runs now. */
int quilSHGSMICompleteFromIrq(HGSMIHeap *pHeap, QuilSharedCommandHeader *pHdr, bool fDefer,
                              QuilWddmLinkList *pList) noexcept;
void quilSHGSMICompleteList(void *pvOwner, QuilWddmLinkList *pList) noexcept;
/** The video memory offset of a shared command's buffer. */
HGSMIOFFSET quilSHGSMICommandOffset(const HGSMIHeap *pHeap, const QuilSharedCommandHeader *pHdr) noexcept;

// VDMA (QuilVdmaCtl and QuilVdmaCBufDr are in QuilDev/SharedCommand.h).
/** The fence-queue command a tracked descriptor keeps in its guest data. */
inline QuilDdiCommand *quilVdmaCBufDrDdiCmd(QuilVdmaCBufDr *pDr) noexcept
{
    return reinterpret_cast<QuilDdiCommand *>(pDr->aGuestData);
}
inline QuilVdmaCBufDr *quilVdmaCBufDrFromDdiCmd(QuilDdiCommand *pCmd) noexcept
{
    return reinterpret_cast<QuilVdmaCBufDr *>(reinterpret_cast<uint8_t *>(pCmd) - offsetof(QuilVdmaCBufDr, aGuestData));
}

int quilVdmaCreate(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, uint32_t offBuffer, uint32_t cbBuffer) noexcept;
int quilVdmaDestroy(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept;
int quilVdmaInformHost(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, uint32_t enmCtl) noexcept;
int quilVdmaEnable(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept;
int quilVdmaDisable(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept;
int quilVdmaFlush(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo) noexcept;
QuilVdmaCBufDr *quilVdmaCBufDrCreate(QuilVdmaInfo *pInfo, uint32_t cbTrailingData) noexcept;
void quilVdmaCBufDrFree(QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept;
int quilVdmaCBufDrSubmit(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept;
int quilVdmaCBufDrSubmitTracked(QuilMpDevExt *pDevExt, QuilVdmaInfo *pInfo, QuilVdmaCBufDr *pDr) noexcept;

// The pipe and its worker.
NTSTATUS quilVdmaPipeInit(QuilVdmaPipe *pPipe) noexcept;
NTSTATUS quilVdmaPipeOpen(QuilVdmaPipe *pPipe) noexcept;
NTSTATUS quilVdmaPipeClose(QuilVdmaPipe *pPipe) noexcept;
NTSTATUS quilVdmaPipeCloseAck(QuilVdmaPipe *pPipe) noexcept;
NTSTATUS quilVdmaPipeSend(QuilVdmaPipe *pPipe, QuilVdmaPipeCmd *pCmd) noexcept;
/** Takes every queued entry into pList (an empty, initialised list head). */
NTSTATUS quilVdmaPipeReceive(QuilVdmaPipe *pPipe, LIST_ENTRY *pList) noexcept;
QuilVdmaPipeCmd *quilVdmaAllocPipeEntry(QuilMpDevExt *pDevExt, uint32_t enmType, uint32_t cbCmd) noexcept;
void quilVdmaFreePipeEntry(QuilMpDevExt *pDevExt, QuilVdmaPipeCmd *pCmd) noexcept;
