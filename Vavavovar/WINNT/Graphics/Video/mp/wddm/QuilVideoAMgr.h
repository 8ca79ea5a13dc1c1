// The video memory allocation manager: page-granular buffers from a reserved VRAM range, mapped
// (through the display port) into the calling process with a synchronisation object of its own and submitted to the host
// as one VDMA 3D command; completion signals each buffer's object unless asked not to.
#pragma once

#include <quilwddm/QuilWddmMisc.h>

#include <QuilDev/HgBuf.h>

#include <nt/ex.h>

#include <cstdint>

struct QuilMpDevExt;

struct QuilVideoAMgr
{
    QuilMpDevExt *pDevExt;
    FAST_MUTEX Mutex;
    QuilWddmHTable AllocTable;
    QuilWddmBitmap Bitmap;
    uint8_t *pvBase;       ///< the kernel's mapping of the range, null without
    uint32_t offData;      ///< the first VRAM offset (page aligned)
    uint32_t cbData;       ///< the bytes usable from there
};

/** One piece of the range. */
struct QuilVideoAMgrAlloc
{
    uint32_t hAlloc;
    uint32_t offData;
    uint32_t cbData;
};

/** The manager as one 3D context sees it. */
struct QuilVideoAMgrCtx
{
    QuilVideoAMgr *pMgr;
    FAST_MUTEX Mutex;
    QuilWddmHTable AllocTable;
};

struct QuilVideoAMgrCtxAlloc
{
    QuilVideoAMgrCtx *pContext;
    uint32_t hSessionHandle;
    QuilVideoAMgrAlloc Alloc;
    void *pvSynchObject;
    uint32_t enmSynchType;
    volatile uint32_t cRefs;
    void *pvUm;            ///< where the process sees it
};

/** What a process asks for (and learns) when it creates a buffer, and one buffer range of a
 *  submission (flag bit 3: signal nothing when done): the escape records. */
using QuilVideoAMgrBufDesc = QUILESC_HGBUF_DESC;
using QuilVideoAMgrSubmitEntry = QUILESC_HGBUF_SUBMIT_ENTRY;

NTSTATUS quilVideoAMgrCreate(QuilMpDevExt *pDevExt, QuilVideoAMgr *pMgr, uint32_t offData, uint32_t cbData) noexcept;
void quilVideoAMgrDestroy(QuilMpDevExt *pDevExt, QuilVideoAMgr *pMgr) noexcept;
NTSTATUS quilVideoAMgrAlloc(QuilVideoAMgr *pMgr, QuilVideoAMgrAlloc *pAlloc) noexcept;
void quilVideoAMgrFree(QuilVideoAMgr *pMgr, QuilVideoAMgrAlloc *pAlloc) noexcept;

NTSTATUS quilVideoAMgrCtxCreate(QuilVideoAMgr *pMgr, QuilVideoAMgrCtx *pCtx) noexcept;
NTSTATUS quilVideoAMgrCtxDestroy(QuilVideoAMgrCtx *pCtx) noexcept;
/** Creates a buffer and maps it into the calling process; fills handle, size and address. */
NTSTATUS quilVideoAMgrCtxAllocCreate(QuilVideoAMgrCtx *pCtx, QuilVideoAMgrBufDesc *pDesc) noexcept;
/** Unmaps and frees; waits while a submission of it is pending. */
NTSTATUS quilVideoAMgrCtxAllocDestroy(QuilVideoAMgrCtx *pCtx, uint32_t hSessionHandle) noexcept;
QuilVideoAMgrCtxAlloc *quilVideoAMgrCtxAllocRetain(QuilVideoAMgrCtx *pCtx, uint32_t hSessionHandle) noexcept;
void quilVideoAMgrCtxAllocRelease(QuilVideoAMgrCtxAlloc *pAlloc) noexcept;
NTSTATUS quilVideoAMgrCtxAllocSubmit(QuilMpDevExt *pDevExt, QuilVideoAMgrCtx *pCtx, uint32_t cBuffers,
                                     const QuilVideoAMgrSubmitEntry *paBuffers) noexcept;
