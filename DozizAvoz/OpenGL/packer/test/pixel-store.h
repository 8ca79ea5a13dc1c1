// Pixel-store records for the encoders of images, apart from the fixture: the state tracker's
// tests include the fixture beside the tracker's own record of the same name.
#pragma once

#include "cr_pixeldata.h"

namespace crtest {

/** A pixel-store record: alignment, row length and skips, the rest defaults. */
inline CRPixelStoreState pixelStore(int alignment, int rowLength = 0, int skipRows = 0, int skipPixels = 0)
{
    CRPixelStoreState s{};
    s.alignment = alignment;
    s.rowLength = rowLength;
    s.skipRows = skipRows;
    s.skipPixels = skipPixels;
    return s;
}

} // namespace crtest
