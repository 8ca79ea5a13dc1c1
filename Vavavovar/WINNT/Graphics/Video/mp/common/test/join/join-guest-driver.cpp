// The join's guest driver image: a guest video driver's steps on the channel, display commands
// and ring, with the services table over the simulated kernel, as a miniport would fill it.
#include "join-guest.h"
#include "sim-video-services.h"

#include <quilvideo/HGSMIBase.h>
#include <quilvideo/QuilQLVA.h>
#include <quilvideo/QuilVideoDisplay.h>
#include <quilvideo/QuilVideoServices.h>

#include <QuilDev/VHWA.h>
#include <QuilDev/VideoPorts.h>

#include <rt/err.h>

#include <cstring>

namespace {

struct JoinGuestState
{
    QuilHGSMICommon common{};
    simvideo::SimVideoServices services;
    void *pvVRAM = nullptr;
    void *pvRing = nullptr;
    QLVABufferContext ring{};
    uint32_t cx = 0, cy = 0, cBits = 0;
};
JoinGuestState *g_pJoinGuest = nullptr;

int joinStart(uint32_t cbVRAM)
{
    g_pJoinGuest = new JoinGuestState;
    QuilVideoSetServices(g_pJoinGuest->services.Table());
    QuilHGSMISetupCommon(&g_pJoinGuest->common, cbVRAM, 3);
    if (!g_pJoinGuest->common.fHGSMI)
        return VERR_NOT_SUPPORTED;
    return QuilMapAdapterMemory(&g_pJoinGuest->common, &g_pJoinGuest->pvVRAM, 0, cbVRAM);
}

int joinFillView(void *pv, QLVAINFOVIEW *paViews, uint32_t cViews)
{
    auto *pCommon = static_cast<QuilHGSMICommon *>(pv);
    for (uint32_t i = 0; i < cViews; i++)
    {
        uint32_t const cbView = (pCommon->cbVRAM & ~uint32_t(0xFFF)) / pCommon->cDisplays;
        paViews[i] = QLVAINFOVIEW{i, i * cbView, cbView, cbView};
    }
    return VINF_SUCCESS;
}

int joinSetMode(uint32_t cx, uint32_t cy, uint32_t cBits)
{
    JoinGuestState &s = *g_pJoinGuest;
    // A new mode starts from a blank screen, as the display driver paints its desktop anew.
    memset(s.pvVRAM, 0, size_t(cx) * ((cBits + 7) / 8) * cy);
    QuilVideoSetModeRegisters(uint16_t(cx), uint16_t(cy), uint16_t(cx), uint16_t(cBits), 0, 0, 0);
    int rc = QuilHGSMISendViewInfo(&s.common.guestCtx, 1, joinFillView, &s.common);
    if (RT_FAILURE(rc))
        return rc;
    QuilHGSMIProcessDisplayInfo(&s.common.guestCtx, 0, 0, 0, 0, cx * ((cBits + 7) / 8), cx, cy, uint16_t(cBits),
                                QLVA_SCREEN_F_ACTIVE);
    s.cx = cx, s.cy = cy, s.cBits = cBits;
    return VINF_SUCCESS;
}

bool joinEnableRing(uint32_t offRing, uint32_t cbRing)
{
    JoinGuestState &s = *g_pJoinGuest;
    if (RT_FAILURE(QuilMapAdapterMemory(&s.common, &s.pvRing, offRing, cbRing)))
        return false;
    QuilQLVASetupBufferContext(&s.ring, offRing, cbRing);
    return QuilQLVAEnable(&s.ring, &s.common.guestCtx, static_cast<QLVABuffer *>(s.pvRing), 0);
}

bool joinDrawRect(int32_t x, int32_t y, uint32_t cx, uint32_t cy, uint32_t uColour)
{
    JoinGuestState &s = *g_pJoinGuest;
    auto *pb = static_cast<uint8_t *>(s.pvVRAM);
    uint32_t const cbLine = s.cx * 4;
    for (uint32_t row = 0; row < cy; row++)
        for (uint32_t col = 0; col < cx; col++)
            memcpy(pb + size_t(y + row) * cbLine + size_t(x + col) * 4, &uColour, 4);
    if (!QuilQLVABufferBeginUpdate(&s.ring, &s.common.guestCtx))
        return false;
    QLVACMDHDR const hdr{int16_t(x), int16_t(y), uint16_t(cx), uint16_t(cy)};
    bool const fOk = QuilQLVAWrite(&s.ring, &s.common.guestCtx, &hdr, sizeof(hdr));
    QuilQLVABufferEndUpdate(&s.ring);
    return fOk;
}

bool joinPointerShape(uint32_t fFlags, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy, const uint8_t *pbShape,
                      uint32_t cbShape)
{
    return QuilHGSMIUpdatePointerShape(&g_pJoinGuest->common.guestCtx, fFlags, xHot, yHot, cx, cy, pbShape, cbShape);
}

uint32_t joinSubmitVhwa(uint32_t uScreen, void **ppvCmd)
{
    HGSMIGuestContext *pCtx = &g_pJoinGuest->common.guestCtx;
    auto *pCmd = static_cast<QuilVhwaCommand *>(
        QuilHGSMIBufferAlloc(pCtx, sizeof(QuilVhwaCommand), HGSMI_CHANNEL_QLVA, QLVA_CMD_VHWA));
    *ppvCmd = pCmd;
    if (!pCmd)
        return HGSMIOFFSET_VOID;
    memset(pCmd, 0, sizeof(*pCmd));
    pCmd->rc = -1;
    pCmd->iDisplay = uScreen;
    pCmd->cRefs = 1;
    QuilHGSMIBufferSubmit(pCtx, pCmd);
    return HGSMIOffsetOfBuffer(&pCtx->heapCtx, pCmd);
}

uint32_t joinTakeCompleted()
{
    const QuilVideoServices *pServices = g_pJoinGuest->services.Table();
    return pServices->pfnReadPortU32(pServices->pvUser, VGA_PORT_HGSMI_GUEST);
}

void joinFreeBuffer(void *pv)
{
    QuilHGSMIBufferFree(&g_pJoinGuest->common.guestCtx, pv);
}

void joinStop()
{
    JoinGuestState &s = *g_pJoinGuest;
    if (s.ring.pQLVA)
        QuilQLVADisable(&s.ring, &s.common.guestCtx, 0);
    QuilUnmapAdapterMemory(&s.common, &s.pvRing);
    QuilUnmapAdapterMemory(&s.common, &s.pvVRAM);
    if (s.common.fHGSMI)
        QuilHGSMIFreeCommon(&s.common);
    QuilVideoSetServices(nullptr);
    delete g_pJoinGuest;
    g_pJoinGuest = nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QuilVideoJoinGuest QuilVideoJoinGuestTable = {
    joinStart,     joinSetMode,       joinEnableRing, joinDrawRect, joinPointerShape,
    joinSubmitVhwa, joinTakeCompleted, joinFreeBuffer, joinStop};
