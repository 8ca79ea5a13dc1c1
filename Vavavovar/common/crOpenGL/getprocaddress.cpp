// crGetProcAddress: the driver's functions by name, after its start-up.
#include "stub.h"

#include "cr_error.h"
#include "cr_string.h"

extern "C" __attribute__((visibility("default"))) SPUSlotFunction crGetProcAddress(const char *pszName)
{
    // A name resolves even when the chain failed to load: its entry point then reaches glim.
    stubStartUp();
    for (const SPUNamedFunctionTable *p = stubProcTable; p->name; ++p)
        if (!crStrcmp(p->name, pszName))
            return p->fn;
    if (!crStrcmp(pszName, "wglSwapIntervalEXT"))
        return reinterpret_cast<SPUSlotFunction>(stubSwapIntervalNoop);
    crDebug("Returning GetProcAddress:NULL for %s", pszName);
    return nullptr;
}
