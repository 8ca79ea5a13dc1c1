// The display-driver-model miniport's writer: one ring per video source, mapped at creation,
// announced with the screen index, used to report the rectangles a present updates. Failures
// to get a message buffer are logged, as the miniport logs everything, in three pieces.
#include <quilvideo/QuilQLVA.h>

#include "QuilQLVARing.h"
#include "QuilVideoInternal.h"

#include <QuilDev/HGSMI.h>

#include <cstring>

namespace {

// Connects one ring per screen to the host. Creation maps a piece of adapter memory and records
// where it lies, enabling lays out the ring header and then announces its offset and screen, and
// updates pass through the shared ring code between a begin and an end. That code takes its flush
// as a callback with an opaque pointer, which here carries the common context for the flush
// message. The state sits in the source's Ctx, so create must precede enable, and enable must
// precede the first record.
void qlvaSrcFlush(void *pvCommon)
{
    quilHwBufferFlush(static_cast<QuilHGSMICommon *>(pvCommon));
}

} // namespace

int quilQLVACreate(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, uint32_t offBuffer, uint32_t cbBuffer,
                   uint32_t idScreen) noexcept
{
    memset(&pSrc->Ctx, 0, sizeof(pSrc->Ctx));
    void *pv = nullptr;
    int rc = QuilMapAdapterMemory(pCommon, &pv, offBuffer, cbBuffer);
    if (RT_FAILURE(rc))
        return rc;
    // Filled in only once the mapping succeeded: after a failure pQLVA stays null and
    // quilQLVAEnable answers VERR_INVALID_STATE.
    pSrc->Ctx.offVRAMBuffer = offBuffer;
    pSrc->Ctx.cbBuffer = cbBuffer;
    pSrc->Ctx.pQLVA = static_cast<QLVABuffer *>(pv);
    pSrc->idScreen = idScreen;
    return VINF_SUCCESS;
}

int quilQLVADestroy(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept
{
    void *pv = pSrc->Ctx.pQLVA;
    QuilUnmapAdapterMemory(pCommon, &pv);
    // Clearing the context makes a later enable fail instead of touching the unmapped ring. No
    // message goes to the host here, so the ring has to be disabled first.
    memset(&pSrc->Ctx, 0, sizeof(pSrc->Ctx));
    return VINF_SUCCESS;
}

int quilQLVAInformHost(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, bool fEnable) noexcept
{
    int32_t rcHost = VERR_NOT_SUPPORTED;
    int rc = quilVideoSendMessage<QLVAENABLE>(
        &pCommon->guestCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_ENABLE, sizeof(QLVAENABLE),
        [&](QLVAENABLE *p) {
            p->u32Flags = (fEnable ? QLVA_F_ENABLE : QLVA_F_DISABLE) | QLVA_F_EXTENDED | QLVA_F_ABSOFFSET;
            p->u32Offset = pSrc->Ctx.offVRAMBuffer;
            // A host that writes no result leaves this value, and enabling then fails with
            // VERR_NOT_SUPPORTED.
            p->i32Result = VERR_NOT_SUPPORTED;
            p->u32ScreenId = pSrc->idScreen;
        },
        [&rcHost](QLVAENABLE *p) { rcHost = p->i32Result; });
    if (rc == VERR_NO_MEMORY)
    {
        quilVideoLogRel(__func__, "HGSMIHeapAlloc failed");
        return rc;
    }
    if (RT_FAILURE(rc))
        return rc;
    // The host's own result counts only when enabling; for a disable it is enough that the message
    // was submitted.
    return fEnable ? rcHost : VINF_SUCCESS;
}

int quilQLVAEnable(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept
{
    if (!pSrc->Ctx.pQLVA)
        return VERR_INVALID_STATE;
    // The header must be complete before the host learns of the ring, because the host may read it
    // from then on.
    quilQLVARingInit(pSrc->Ctx.pQLVA, pSrc->Ctx.cbBuffer);
    pSrc->Ctx.fHwBufferOverflow = false;
    pSrc->Ctx.pRecord = nullptr;
    int rc = quilQLVAInformHost(pCommon, pSrc, true);
    // The disable's status is dropped, so the caller sees why enabling failed.
    if (RT_FAILURE(rc))
        quilQLVADisable(pCommon, pSrc);
    return rc;
}

int quilQLVADisable(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept
{
    pSrc->Ctx.fHwBufferOverflow = false;
    pSrc->Ctx.pRecord = nullptr;
    return quilQLVAInformHost(pCommon, pSrc, false);
}

void quilHwBufferFlush(QuilHGSMICommon *pCommon) noexcept
{
    int rc = quilVideoSendMessage<QLVAFLUSH>(
        &pCommon->guestCtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_FLUSH, sizeof(QLVAFLUSH),
        [](QLVAFLUSH *p) { p->u32Reserved = 0; }, [](QLVAFLUSH *) {});
    if (rc == VERR_NO_MEMORY)
        quilVideoLogRel(__func__, "HGSMIHeapAlloc failed");
}

bool quilHwBufferBeginUpdate(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc) noexcept
{
    return quilQLVARingBegin(&pSrc->Ctx, qlvaSrcFlush, pCommon);
}

void quilHwBufferEndUpdate(QuilHGSMICommon *, QuilQLVASource *pSrc) noexcept
{
    quilQLVARingEnd(&pSrc->Ctx);
}

int quilHwBufferWrite(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, const void *pv, uint32_t cb) noexcept
{
    switch (quilQLVARingWrite(&pSrc->Ctx, pv, cb, qlvaSrcFlush, pCommon))
    {
        case QuilQLVAWriteResult::Done:
            return VINF_SUCCESS;
        // Returned without a log line. Writes after an overflow in the same record also end here,
        // so one record logs its overflow once.
        case QuilQLVAWriteResult::NoRing:
            return VERR_INVALID_STATE;
        case QuilQLVAWriteResult::Overflow:
            break;
    }
    quilVideoLogRel(__func__, "Buffer overflow!!!");
    return VERR_NO_MEMORY;
}

int quilQLVAReportDirtyRect(QuilHGSMICommon *pCommon, QuilQLVASource *pSrc, const QuilQLVARect *pRect) noexcept
{
    QLVACMDHDR Hdr;
    // Moves the rectangle by the source's origin; right and bottom are exclusive. With left 10,
    // right 110 and xOrigin 1024, x is 1034 and w is 100. The results have to fit 16 bits.
    Hdr.x = int16_t(pRect->left + pSrc->xOrigin);
    Hdr.y = int16_t(pRect->top + pSrc->yOrigin);
    Hdr.w = uint16_t(pRect->right - pRect->left);
    Hdr.h = uint16_t(pRect->bottom - pRect->top);
    return quilHwBufferWrite(pCommon, pSrc, &Hdr, sizeof(Hdr));
}
