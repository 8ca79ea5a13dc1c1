// The seamless component's escape record, from the window system's region of the rectangles.
#include "quiltray-join-region.h"

#include "QuilDispIf.h"

#include <guestgl/winsys.h>

#include <cstring>

std::vector<uint8_t> QuilTrayJoinRegionRecord(const std::vector<std::array<int32_t, 4>> &rects)
{
    HRGN const hRgn = CreateRectRgn(0, 0, 0, 0);
    for (const std::array<int32_t, 4> &r : rects)
    {
        HRGN const hRect = CreateRectRgn(r[0], r[1], r[2], r[3]);
        CombineRgn(hRgn, hRgn, hRect, RGN_OR);
        DeleteObject(hRect);
    }
    uint32_t const cbData = GetRegionData(hRgn, 0, nullptr);
    std::vector<uint8_t> record(sizeof(QuilDispIfEscapeHead) + cbData);
    QuilDispIfEscapeHead const head{ 0xABCD9001, 0 };
    std::memcpy(record.data(), &head, sizeof(head));
    GetRegionData(hRgn, cbData, reinterpret_cast<RGNDATA *>(record.data() + sizeof(head)));
    DeleteObject(hRgn);
    return record;
}
