// A recording stand-in for a library behind a switcher (the accelerated one or the platform's
// runtime): each export prints its name and arguments, prefixed by the library's name, and
// answers something that says which library answered. The accelerated stand-ins lack a few
// exports so that the switchers' defaults show.
//   RUNTIME_NAME  "QuilD3D9", "MSD3D9", "QuilD3D8" or "MSD3D8"
//   RUNTIME_TAG   1 for the accelerated library, 2 for the platform's
//   RUNTIME_D3D9  the d3d9 exports, else those of d3d8
#include <d3dswitch/exports.h>

#include <cstdio>
#include <string>

#define RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char g_szName[] = RUNTIME_NAME;

void record(const char *pszFormat, const std::string &args = {})
{
    std::printf("%s: %s(%s)\n", g_szName, pszFormat, args.c_str());
}

} // namespace

RUNTIME_EXPORT int DebugSetMute()
{
    record("DebugSetMute");
    return RUNTIME_TAG;
}

#ifdef RUNTIME_D3D9

namespace {

std::string narrow(const char16_t *pwsz)
{
    std::string s;
    for (; pwsz && *pwsz; pwsz++)
        s += static_cast<char>(*pwsz);
    return s;
}

} // namespace

RUNTIME_EXPORT void *Direct3DCreate9(uint32_t uSdkVersion)
{
    record("Direct3DCreate9", std::to_string(uSdkVersion));
    return const_cast<char *>(g_szName);
}

#if RUNTIME_TAG != 1
RUNTIME_EXPORT int32_t Direct3DCreate9Ex(uint32_t uSdkVersion, void **ppD3D)
{
    record("Direct3DCreate9Ex", std::to_string(uSdkVersion));
    *ppD3D = const_cast<char *>(g_szName);
    return 0;
}

RUNTIME_EXPORT uint32_t D3DPERF_GetStatus()
{
    record("D3DPERF_GetStatus");
    return 20 + RUNTIME_TAG;
}
#endif

RUNTIME_EXPORT void *Direct3DShaderValidatorCreate9()
{
    record("Direct3DShaderValidatorCreate9");
    return const_cast<char *>(g_szName);
}

RUNTIME_EXPORT int D3DPERF_BeginEvent(uint32_t uColour, const char16_t *pwszName)
{
    record("D3DPERF_BeginEvent", std::to_string(uColour) + ", " + narrow(pwszName));
    return 10 + RUNTIME_TAG;
}

RUNTIME_EXPORT int D3DPERF_EndEvent()
{
    record("D3DPERF_EndEvent");
    return 10 + RUNTIME_TAG;
}

RUNTIME_EXPORT void D3DPERF_SetOptions(uint32_t fOptions)
{
    record("D3DPERF_SetOptions", std::to_string(fOptions));
}

RUNTIME_EXPORT int D3DPERF_QueryRepeatFrame()
{
    record("D3DPERF_QueryRepeatFrame");
    return 30 + RUNTIME_TAG;
}

RUNTIME_EXPORT void D3DPERF_SetMarker(uint32_t uColour, const char16_t *pwszName)
{
    record("D3DPERF_SetMarker", std::to_string(uColour) + ", " + narrow(pwszName));
}

RUNTIME_EXPORT void D3DPERF_SetRegion(uint32_t uColour, const char16_t *pwszName)
{
    record("D3DPERF_SetRegion", std::to_string(uColour) + ", " + narrow(pwszName));
}

#else

RUNTIME_EXPORT void *Direct3DCreate8(uint32_t uSdkVersion)
{
    record("Direct3DCreate8", std::to_string(uSdkVersion));
    return const_cast<char *>(g_szName);
}

RUNTIME_EXPORT int32_t D3D8GetSWInfo()
{
    record("D3D8GetSWInfo");
    return RUNTIME_TAG;
}

RUNTIME_EXPORT int32_t ValidatePixelShader(const void *pvCode, const void *pvCaps, int fReturnErrors, void **ppErrors)
{
    record("ValidatePixelShader", std::string(static_cast<const char *>(pvCode)) + ", "
                                      + static_cast<const char *>(pvCaps) + ", " + std::to_string(fReturnErrors));
    *ppErrors = const_cast<char *>(g_szName);
    return RUNTIME_TAG;
}

#if RUNTIME_TAG != 1
RUNTIME_EXPORT int32_t ValidateVertexShader(const void *pvCode, const void *pvDeclaration, const void *pvCaps,
                                            int fReturnErrors, void **ppErrors)
{
    record("ValidateVertexShader", std::string(static_cast<const char *>(pvCode)) + ", "
                                       + static_cast<const char *>(pvDeclaration) + ", "
                                       + static_cast<const char *>(pvCaps) + ", " + std::to_string(fReturnErrors));
    *ppErrors = const_cast<char *>(g_szName);
    return RUNTIME_TAG;
}
#endif

#endif
