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

    // The passes over the right, left, bottom and top edges: for each display i, the first
    // display j whose old near edge was i's old far edge keeps touching i's new far edge.
    using Edge = int32_t QuilTrayRect::*;
    struct Pass
    {
        Edge far;    ///< i's edge
        Edge near;   ///< j's edge that touched it; j moves along the axis of both
    } const aPasses[] = {
        { &QuilTrayRect::right, &QuilTrayRect::left },
        { &QuilTrayRect::left, &QuilTrayRect::right },
        { &QuilTrayRect::bottom, &QuilTrayRect::top },
        { &QuilTrayRect::top, &QuilTrayRect::bottom },
    };
    for (Pass const &pass : aPasses)
        for (uint32_t i = 0; i < cRects; i++)
        {
            uint32_t j = 0;
            while (j < cRects && old[j].*pass.near != old[i].*pass.far)
                j++;
            if (j == cRects || j == iPrimary)
                continue;
            int32_t const d = rc[i].*pass.far - rc[j].*pass.near;
            rc[j].*pass.near += d;
            rc[j].*pass.far += d;
        }
    for (uint32_t i = 0; i < cRects; i++)
        paRects[i] = rc[i];
}
