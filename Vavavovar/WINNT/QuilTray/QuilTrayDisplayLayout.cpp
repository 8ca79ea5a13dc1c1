// The layout arithmetic: neighbours are found by the edges before the change, and moved in a
// copy, so one move never makes another display a neighbour it was not.
#include "QuilTrayDisplayLayout.h"

#include <vector>

void quilTrayLayoutResize(QuilTrayRect *paRects, uint32_t cRects, uint32_t iPrimary, uint32_t iChosen, uint32_t cx,
                          uint32_t cy)
{
    if (iChosen >= cRects)
        return;
    std::vector<QuilTrayRect> const old(paRects, paRects + cRects);
    std::vector<QuilTrayRect> rc(old);
    rc[iChosen].right = rc[iChosen].left + static_cast<int32_t>(cx);
    rc[iChosen].bottom = rc[iChosen].top + static_cast<int32_t>(cy);

    /** The first display whose old edge (read by edgeOf) equals value. */
    auto const find = [&](auto edgeOf, int32_t value) {
        for (uint32_t j = 0; j < cRects; j++)
            if (edgeOf(old[j]) == value)
                return j;
        return cRects;
    };
    for (uint32_t i = 0; i < cRects; i++)
    {
        uint32_t const j = find([](const QuilTrayRect &r) { return r.left; }, old[i].right);
        if (j < cRects && j != iPrimary && rc[i].right != rc[j].left)
        {
            int32_t const d = rc[i].right - rc[j].left;
            rc[j].left += d;
            rc[j].right += d;
        }
    }
    for (uint32_t i = 0; i < cRects; i++)
    {
        uint32_t const j = find([](const QuilTrayRect &r) { return r.right; }, old[i].left);
        if (j < cRects && j != iPrimary)
        {
            int32_t const d = rc[i].left - rc[j].right;
            rc[j].left += d;
            rc[j].right += d;
        }
    }
    for (uint32_t i = 0; i < cRects; i++)
    {
        uint32_t const j = find([](const QuilTrayRect &r) { return r.top; }, old[i].bottom);
        if (j < cRects && j != iPrimary)
        {
            int32_t const d = rc[i].bottom - rc[j].top;
            rc[j].top += d;
            rc[j].bottom += d;
        }
    }
    for (uint32_t i = 0; i < cRects; i++)
    {
        uint32_t const j = find([](const QuilTrayRect &r) { return r.bottom; }, old[i].top);
        if (j < cRects && j != iPrimary)
        {
            int32_t const d = rc[i].top - rc[j].bottom;
            rc[j].top += d;
            rc[j].bottom += d;
        }
    }
    for (uint32_t i = 0; i < cRects; i++)
        paRects[i] = rc[i];
}
