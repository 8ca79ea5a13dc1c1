// crGetProcAddress: the driver's functions by name, after its start-up.
#include "stub_icd.h"

#include "cr_error.h"
#include "cr_string.h"

extern "C" __attribute__((visibility("default"))) SPUSlotFunction crGetProcAddress(const char *pszName)
{
    // A name resolves even when the chain failed to load: its entry point then reaches glim.
    stubStartUp();
    for (const SPUNamedFunctionTable *p = stubProcTable; p->name; ++p)
        if (!crStrcmp(p->name, pszName))
            return p->fn;
    // The window-system extensions the driver announces.
    static const struct
    {
        const char *pszName;
        SPUSlotFunction pfn;
    } s_aWgl[] = {
        { "wglSwapIntervalEXT", reinterpret_cast<SPUSlotFunction>(stubSwapIntervalNoop) },
        { "wglChoosePixelFormatEXT", reinterpret_cast<SPUSlotFunction>(wglChoosePixelFormatEXT) },
        { "wglChoosePixelFormatARB", reinterpret_cast<SPUSlotFunction>(wglChoosePixelFormatEXT) },
        { "wglGetPixelFormatAttribivEXT", reinterpret_cast<SPUSlotFunction>(wglGetPixelFormatAttribivEXT) },
        { "wglGetPixelFormatAttribivARB", reinterpret_cast<SPUSlotFunction>(wglGetPixelFormatAttribivEXT) },
        { "wglGetPixelFormatAttribfvEXT", reinterpret_cast<SPUSlotFunction>(wglGetPixelFormatAttribfvEXT) },
        { "wglGetPixelFormatAttribfvARB", reinterpret_cast<SPUSlotFunction>(wglGetPixelFormatAttribfvEXT) },
        { "wglGetExtensionsStringEXT", reinterpret_cast<SPUSlotFunction>(wglGetExtensionsStringEXT) },
        { "wglGetExtensionsStringARB", reinterpret_cast<SPUSlotFunction>(stubWglGetExtensionsStringARB) },
    };
    for (auto const &w : s_aWgl)
        if (!crStrcmp(w.pszName, pszName))
            return w.pfn;
    crDebug("Returning GetProcAddress:NULL for %s", pszName);
    return nullptr;
}
