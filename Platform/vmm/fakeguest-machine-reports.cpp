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

void machineVisibleRegion(PDMIVMMDEVCONNECTOR *pDevConn, const std::vector<uint8_t> &req)
{
    VMMDevReqVisibleRegion head;
    if (req.size() < sizeof(head))
        return;
    std::memcpy(&head, req.data(), sizeof(head));
    if (head.cRects > kcMaxVisibleRects || req.size() != sizeof(head) + size_t(head.cRects) * sizeof(VMMDevRect))
        return;
    std::vector<PDMRECT> rects(head.cRects);
    for (uint32_t i = 0; i < head.cRects; i++)
    {
        VMMDevRect rect;
        std::memcpy(&rect, req.data() + sizeof(head) + size_t(i) * sizeof(rect), sizeof(rect));
        rects[i] = PDMRECT{rect.left, rect.top, rect.right, rect.bottom};
    }
    pDevConn->pfnSetVisibleRegion(pDevConn, head.cRects, rects.data());
}

} // namespace

bool fakeGuestMachineReport(PDMIVMMDEVCONNECTOR *pDevConn, uint32_t uType, const std::vector<uint8_t> &req)
{
    if (uType == VMMREQ_VISIBLE_REGION_SET && pDevConn)
        machineVisibleRegion(pDevConn, req);
    return true;   // anything else is no report the driver takes
}
