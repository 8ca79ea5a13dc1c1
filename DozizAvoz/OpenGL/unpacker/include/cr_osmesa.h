// The few entry points of Mesa's off-screen renderer that hosts replaying into Mesa use (its own
// header would bring the system's GL declarations next to ours), and a dispatch table of Mesa's
// functions reached through its lookup, so that no gl function is called by name.
#pragma once

#include "spu_dispatch_table.h"

#include <string>

extern "C" {
typedef struct osmesa_context *OSMesaContext;
typedef void (*OSMESAproc)(void);
OSMesaContext OSMesaCreateContextExt(GLenum format, GLint depthBits, GLint stencilBits, GLint accumBits,
                                     OSMesaContext sharelist);
void OSMesaDestroyContext(OSMesaContext ctx);
GLboolean OSMesaMakeCurrent(OSMesaContext ctx, void *buffer, GLenum type, GLsizei width, GLsizei height);
OSMESAproc OSMesaGetProcAddress(const char *funcName);
}

/** Every slot Mesa knows points at Mesa's function; the others are null. */
inline SPUDispatchTable crOSMesaDispatch()
{
    SPUDispatchTable table = {};
    auto *slots = reinterpret_cast<SPUSlotFunction *>(&table);
    for (int i = 0; i < SPU_SLOT_COUNT; i++)
        slots[i] = OSMesaGetProcAddress(("gl" + std::string(g_apszSPUSlotNames[i])).c_str());
    return table;
}
