// "d3d9": every export forwards to the same-named export of the library chosen for the process,
// or answers its default when that library lacks it.
#include "switch.h"

#include <d3dswitch/exports.h>

namespace {

enum : size_t
{
    kDirect3DCreate9,
    kDirect3DCreate9Ex,
    kDirect3DShaderValidatorCreate9,
    kDebugSetMute,
    kBeginEvent,
    kEndEvent,
    kGetStatus,
    kSetOptions,
    kQueryRepeatFrame,
    kSetMarker,
    kSetRegion,
    kExports
};

const char *const g_apszExports[kExports] = {
    "Direct3DCreate9",    "Direct3DCreate9Ex",  "Direct3DShaderValidatorCreate9", "DebugSetMute",
    "D3DPERF_BeginEvent", "D3DPERF_EndEvent",   "D3DPERF_GetStatus",              "D3DPERF_SetOptions",
    "D3DPERF_QueryRepeatFrame", "D3DPERF_SetMarker", "D3DPERF_SetRegion",
};
void *g_apfnExports[kExports];

d3dswitch::Switch g_switch{ .pszAccelerated = "QuilD3D9",
                            .pszPlatform = "MSD3D9",
                            .papszExports = g_apszExports,
                            .cExports = kExports,
                            .papfnExports = g_apfnExports };

} // namespace

using d3dswitch::Forward;
using d3dswitch::ForwardVoid;

D3DSWITCH_EXPORT void *Direct3DCreate9(uint32_t uSdkVersion)
{
    return Forward<void *>(g_switch, kDirect3DCreate9, nullptr, uSdkVersion);
}

D3DSWITCH_EXPORT int32_t Direct3DCreate9Ex(uint32_t uSdkVersion, void **ppD3D)
{
    return Forward<int32_t>(g_switch, kDirect3DCreate9Ex, d3dswitch::kEFail, uSdkVersion, ppD3D);
}

D3DSWITCH_EXPORT void *Direct3DShaderValidatorCreate9()
{
    return Forward<void *>(g_switch, kDirect3DShaderValidatorCreate9, nullptr);
}

D3DSWITCH_EXPORT int DebugSetMute()
{
    return Forward<int>(g_switch, kDebugSetMute, 0);
}

D3DSWITCH_EXPORT int D3DPERF_BeginEvent(uint32_t uColour, const char16_t *pwszName)
{
    return Forward<int>(g_switch, kBeginEvent, -1, uColour, pwszName);
}

D3DSWITCH_EXPORT int D3DPERF_EndEvent()
{
    return Forward<int>(g_switch, kEndEvent, -1);
}

D3DSWITCH_EXPORT uint32_t D3DPERF_GetStatus()
{
    return Forward<uint32_t>(g_switch, kGetStatus, 0u);
}

D3DSWITCH_EXPORT void D3DPERF_SetOptions(uint32_t fOptions)
{
    ForwardVoid(g_switch, kSetOptions, fOptions);
}

D3DSWITCH_EXPORT int D3DPERF_QueryRepeatFrame()
{
    return Forward<int>(g_switch, kQueryRepeatFrame, 0);
}

D3DSWITCH_EXPORT void D3DPERF_SetMarker(uint32_t uColour, const char16_t *pwszName)
{
    ForwardVoid(g_switch, kSetMarker, uColour, pwszName);
}

D3DSWITCH_EXPORT void D3DPERF_SetRegion(uint32_t uColour, const char16_t *pwszName)
{
    ForwardVoid(g_switch, kSetRegion, uColour, pwszName);
}
