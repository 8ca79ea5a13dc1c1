// What the tests replaying into Mesa share: a dispatch table of Mesa's own functions and a
// rendering into a fresh off-screen image.
#pragma once

#include "cr_osmesa.h"
#include "spu_dispatch_table.h"

#include <string>
#include <vector>

namespace crtest {

/** A dispatch table whose every slot Mesa knows points at Mesa's function. */
inline SPUDispatchTable mesaTable()
{
    return crOSMesaDispatch();
}

/** The side of the frames the Mesa tests draw. */
constexpr int kMesaSize = 64;

/** Renders into a fresh 64x64 RGBA image with draw(table) on a context of its own; empty without Mesa. */
template <class Draw>
std::vector<unsigned char> renderOnMesa(Draw draw)
{
    std::vector<unsigned char> image(kMesaSize * kMesaSize * 4, 0);
    OSMesaContext ctx = OSMesaCreateContextExt(0x1908 /* GL_RGBA */, 0, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, image.data(), 0x1401 /* GL_UNSIGNED_BYTE */, kMesaSize, kMesaSize))
        return {};
    SPUDispatchTable table = mesaTable();
    draw(table);
    table.Finish();
    OSMesaDestroyContext(ctx);
    return image;
}

} // namespace crtest
