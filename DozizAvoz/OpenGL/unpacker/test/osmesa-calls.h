// The few entry points of Mesa's off-screen renderer that the tests replaying into Mesa use,
// and a dispatch table of Mesa's own functions.
#pragma once

#include "spu_dispatch_table.h"

#include <string>
#include <vector>

extern "C" {
typedef struct osmesa_context *OSMesaContext;
typedef void (*OSMESAproc)(void);
OSMesaContext OSMesaCreateContextExt(GLenum format, GLint depthBits, GLint stencilBits, GLint accumBits,
                                     OSMesaContext sharelist);
void OSMesaDestroyContext(OSMesaContext ctx);
GLboolean OSMesaMakeCurrent(OSMesaContext ctx, void *buffer, GLenum type, GLsizei width, GLsizei height);
OSMESAproc OSMesaGetProcAddress(const char *funcName);
}

namespace crtest {

/** A dispatch table whose every slot Mesa knows points at Mesa's function. */
inline SPUDispatchTable mesaTable()
{
    SPUDispatchTable table = {};
    auto *slots = reinterpret_cast<SPUSlotFunction *>(&table);
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        slots[i] = OSMesaGetProcAddress(("gl" + std::string(g_apszSPUSlotNames[i])).c_str());
    return table;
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
