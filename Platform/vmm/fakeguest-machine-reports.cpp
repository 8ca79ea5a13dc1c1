// The guest machine's device reports beyond what its guest is and does: the visible region its
// guest's display driver sets in seamless mode, on to the integration device's driver as the
// guest's own device would hand it.
#include "fakeguest-machine.h"

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>

#include <cstring>

namespace {

/** More rectangles than this are no guest's windows: the report is dropped. */
constexpr uint32_t kcMaxVisibleRects = 4096;

void machineVisibleRegion(PDMIVMMDEVCONNECTOR *pDevConn, const uint8_t *pbReq, size_t cbReq)
{
    VMMDevReqVisibleRegion head;
    if (cbReq < sizeof(head))
        return;
    std::memcpy(&head, pbReq, sizeof(head));
    if (head.cRects > kcMaxVisibleRects || cbReq != sizeof(head) + size_t(head.cRects) * sizeof(VMMDevRect))
        return;
    std::vector<PDMRECT> rects(head.cRects);
    for (uint32_t i = 0; i < head.cRects; i++)
    {
        VMMDevRect rect;
        std::memcpy(&rect, pbReq + sizeof(head) + size_t(i) * sizeof(rect), sizeof(rect));
        rects[i] = PDMRECT{rect.left, rect.top, rect.right, rect.bottom};
    }
    pDevConn->pfnSetVisibleRegion(pDevConn, head.cRects, rects.data());
}

} // namespace

bool fakeGuestMachineReport(PDMIVMMDEVCONNECTOR *pDevConn, uint32_t uType, const uint8_t *pbReq, size_t cbReq)
{
    if (uType == VMMREQ_VISIBLE_REGION_SET && pDevConn)
        machineVisibleRegion(pDevConn, pbReq, cbReq);
    return true;   // anything else is no report the driver takes
}
