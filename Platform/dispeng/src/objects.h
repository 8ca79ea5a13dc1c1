// The engine's records behind the objects it hands drivers: what its drawing reads of clips,
// paths, pattern brushes, fonts and strings.
#pragma once

#include <dispeng/sim.h>

#include <vector>

namespace dispsim_detail {

/** The clip's rectangles cut to the bounds (an empty list: nothing is drawn); one rectangle,
 *  the whole area, without a clip. */
std::vector<RECTL> ClipRects(const CLIPOBJ *pco, const RECTL &rcArea);

/** A pattern brush's pattern and colours; false for a brush the engine did not make. */
bool BrushPattern(const BRUSHOBJ *pbo, uint8_t (&rows)[8], ULONG (&colours)[2]);

struct PathRecord
{
    FLONG flags;
    std::vector<POINTFIX> pts;
};
const std::vector<PathRecord> *PathRecords(const PATHOBJ *ppo);

/** One pixel set through a line mix (1 to 16; others copy). */
void MixPixel(SURFOBJ *pso, LONG x, LONG y, ULONG iColour, MIX mix);

/** A 28.4 coordinate rounded to a pixel as the engine strokes it. */
inline LONG FixToPixel(FIX v)
{
    return ((v >> 3) + 1) >> 1;
}

} // namespace dispsim_detail
