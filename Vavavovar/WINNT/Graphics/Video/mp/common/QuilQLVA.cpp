// The display driver's reference writer of the acceleration ring: enable and disable with the
// channel's enable message, records begun, written and ended, and the orders the host takes.
#include <quilvideo/QuilQLVA.h>

#include "QuilQLVARing.h"
#include "QuilVideoInternal.h"

#include <QuilDev/HGSMI.h>

namespace {

void qlvaRefFlush(void *pvHGSMICtx)
{
    quilVideoSendMessage<QLVAFLUSH>(
        static_cast<HGSMIGuestContext *>(pvHGSMICtx), HGSMI_CHANNEL_QLVA, QLVA_CMD_FLUSH, sizeof(QLVAFLUSH),
        [](QLVAFLUSH *p) { p->u32Reserved = 0; }, [](QLVAFLUSH *) {});
}

/** Sends the enable message; the host's result, or the failure to send it. */
int qlvaRefSendEnable(HGSMIGuestContext *pHGSMICtx, uint32_t offRing, uint32_t fFlags, int32_t cScreen)
{
    int32_t rcHost = VERR_NOT_SUPPORTED;
    int rc = quilVideoSendMessage<QLVAENABLE>(
        pHGSMICtx, HGSMI_CHANNEL_QLVA, QLVA_CMD_ENABLE, sizeof(QLVAENABLE),
        [&](QLVAENABLE *p) {
            p->u32Flags = cScreen < 0 ? fFlags : fFlags | QLVA_F_EXTENDED | QLVA_F_ABSOFFSET;
            p->u32Offset = offRing;
            p->i32Result = VERR_NOT_SUPPORTED;
            p->u32ScreenId = cScreen < 0 ? 0 : uint32_t(cScreen);
        },
        [&rcHost](QLVAENABLE *p) { rcHost = p->i32Result; });
    return RT_FAILURE(rc) ? rc : rcHost;
}

} // namespace

void QuilQLVASetupBufferContext(QLVABufferContext *pCtx, uint32_t offVRAMBuffer, uint32_t cbBuffer) noexcept
{
    pCtx->offVRAMBuffer = offVRAMBuffer;
    pCtx->cbBuffer = cbBuffer;
}

bool QuilQLVAEnable(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, QLVABuffer *pQLVA, int32_t cScreen) noexcept
{
    quilQLVARingInit(pQLVA, pCtx->cbBuffer);
    pCtx->fHwBufferOverflow = false;
    pCtx->pRecord = nullptr;
    pCtx->pQLVA = pQLVA;
    if (qlvaRefSendEnable(pHGSMICtx, pCtx->offVRAMBuffer, QLVA_F_ENABLE, cScreen) >= 0)
        return true;
    QuilQLVADisable(pCtx, pHGSMICtx, cScreen);
    return false;
}

void QuilQLVADisable(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, int32_t cScreen) noexcept
{
    pCtx->fHwBufferOverflow = false;
    pCtx->pRecord = nullptr;
    pCtx->pQLVA = nullptr;
    qlvaRefSendEnable(pHGSMICtx, pCtx->offVRAMBuffer, QLVA_F_DISABLE, cScreen);
}

bool QuilQLVABufferBeginUpdate(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx) noexcept
{
    return quilQLVARingBegin(pCtx, qlvaRefFlush, pHGSMICtx);
}

void QuilQLVABufferEndUpdate(QLVABufferContext *pCtx) noexcept
{
    quilQLVARingEnd(pCtx);
}

bool QuilQLVAWrite(QLVABufferContext *pCtx, HGSMIGuestContext *pHGSMICtx, const void *pv, uint32_t cb) noexcept
{
    return quilQLVARingWrite(pCtx, pv, cb, qlvaRefFlush, pHGSMICtx) == QuilQLVAWriteResult::Done;
}

bool QuilQLVAOrderSupported(QLVABufferContext *pCtx, unsigned code) noexcept
{
    if (!pCtx->pQLVA)
        return false;
    return __atomic_load_n(&pCtx->pQLVA->u32SupportedOrders, __ATOMIC_ACQUIRE) & (1u << (code % 32));
}
