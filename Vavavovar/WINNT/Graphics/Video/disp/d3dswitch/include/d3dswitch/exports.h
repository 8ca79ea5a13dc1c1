// The exports of the Direct3D switchers "d3d9" and "d3d8", with the argument lists of the
// platform runtimes they stand in for. The libraries they choose between export the same names.
#pragma once

#include <cstdint>

extern "C" {

// d3d9
void *Direct3DCreate9(uint32_t uSdkVersion);
int32_t Direct3DCreate9Ex(uint32_t uSdkVersion, void **ppD3D);
void *Direct3DShaderValidatorCreate9();
int D3DPERF_BeginEvent(uint32_t uColour, const char16_t *pwszName);
int D3DPERF_EndEvent();
uint32_t D3DPERF_GetStatus();
void D3DPERF_SetOptions(uint32_t fOptions);
int D3DPERF_QueryRepeatFrame();
void D3DPERF_SetMarker(uint32_t uColour, const char16_t *pwszName);
void D3DPERF_SetRegion(uint32_t uColour, const char16_t *pwszName);

// d3d8
void *Direct3DCreate8(uint32_t uSdkVersion);
int32_t D3D8GetSWInfo();
int32_t ValidatePixelShader(const void *pvCode, const void *pvCaps, int fReturnErrors, void **ppErrors);
int32_t ValidateVertexShader(const void *pvCode, const void *pvDeclaration, const void *pvCaps, int fReturnErrors,
                             void **ppErrors);

// both
int DebugSetMute();

} // extern "C"

namespace d3dswitch {

inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);

} // namespace d3dswitch
