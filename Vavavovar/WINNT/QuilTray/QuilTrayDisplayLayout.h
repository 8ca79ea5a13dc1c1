// The monitor layout after one display changes size: displays that touched an edge of another
// still touch it; the primary display never moves.
#pragma once

#include <cstdint>

struct QuilTrayRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

/** Gives display iChosen the new size and moves its neighbours (never iPrimary) along. */
void quilTrayLayoutResize(QuilTrayRect *paRects, uint32_t cRects, uint32_t iPrimary, uint32_t iChosen, uint32_t cx,
                          uint32_t cy);
