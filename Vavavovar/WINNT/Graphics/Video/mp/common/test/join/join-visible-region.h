// The visible regions the guest sent the integration device, as the host's device hands them on
// to the display: left, top, right and bottom per rectangle.
#pragma once

#include <guestdev/integration-device.h>

#include <QuilDev/Requests.h>

#include <cstring>
#include <vector>

namespace videojoin {

inline std::vector<std::vector<int32_t>> TakeVisibleRegions(guestdev::IntegrationDevice &dev)
{
    std::vector<std::vector<int32_t>> regions;
    for (const guestdev::Submission &s : dev.TakeRequests())
    {
        if (s.abRequest.size() < sizeof(VMMDevReqVisibleRegion)
            || s.As<VMMDevReqHeader>().requestType != VMMREQ_VISIBLE_REGION_SET)
            continue;
        uint64_t const cRects = s.As<VMMDevReqVisibleRegion>().cRects;
        if (s.abRequest.size() != sizeof(VMMDevReqVisibleRegion) + cRects * sizeof(VMMDevRect))
            continue;
        std::vector<int32_t> rects(size_t(cRects) * 4);
        if (cRects)
            memcpy(rects.data(), s.abRequest.data() + sizeof(VMMDevReqVisibleRegion), rects.size() * sizeof(int32_t));
        regions.push_back(std::move(rects));
    }
    return regions;
}

} // namespace videojoin
