// "d3d8": every export forwards to the same-named export of the library chosen for the process,
// or answers its default when that library lacks it.
#include "switch.h"

#include <d3dswitch/exports.h>

namespace {

enum : size_t
{
    kDirect3DCreate8,
    kD3D8GetSWInfo,
    kDebugSetMute,
    kValidatePixelShader,
    kValidateVertexShader,
    kExports
};

const char *const g_apszExports[kExports] = {
    "Direct3DCreate8", "D3D8GetSWInfo", "DebugSetMute", "ValidatePixelShader", "ValidateVertexShader",
};
void *g_apfnExports[kExports];

d3dswitch::Switch g_switch{ .pszAccelerated = "QuilD3D8",
                            .pszPlatform = "MSD3D8",
                            .papszExports = g_apszExports,
                            .cExports = kExports,
                            .papfnExports = g_apfnExports };

} // namespace

using d3dswitch::Forward;

D3DSWITCH_EXPORT void *Direct3DCreate8(uint32_t uSdkVersion)
{
    return Forward<void *>(g_switch, kDirect3DCreate8, nullptr, uSdkVersion);
}

D3DSWITCH_EXPORT int32_t D3D8GetSWInfo()
{
    return Forward<int32_t>(g_switch, kD3D8GetSWInfo, d3dswitch::kEFail);
}

D3DSWITCH_EXPORT int DebugSetMute()
{
    return Forward<int>(g_switch, kDebugSetMute, 0);
}

D3DSWITCH_EXPORT int32_t ValidatePixelShader(const void *pvCode, const void *pvCaps, int fReturnErrors, void **ppErrors)
{
    return Forward<int32_t>(g_switch, kValidatePixelShader, d3dswitch::kEFail, pvCode, pvCaps, fReturnErrors, ppErrors);
}

D3DSWITCH_EXPORT int32_t ValidateVertexShader(const void *pvCode, const void *pvDeclaration, const void *pvCaps,
                                              int fReturnErrors, void **ppErrors)
{
    return Forward<int32_t>(g_switch, kValidateVertexShader, d3dswitch::kEFail, pvCode, pvDeclaration, pvCaps,
                            fReturnErrors, ppErrors);
}
