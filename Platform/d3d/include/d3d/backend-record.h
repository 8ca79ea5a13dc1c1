// The recording back end "QuilD3D9wddm" as tests drive it: every call the user-mode driver makes
// on its objects, in order, as text ("SetRenderState(7,1)"); results scripted per method name;
// the capabilities GetDeviceCaps answers. Objects render nothing; surfaces, textures and buffers
// have memory of their own, shared handles name memory blocks that another creation reopens.
#pragma once

#include <d3d/d3dumddi.h>

#include <cstdint>
#include <string>
#include <vector>

#define QUIL_D3D9_RECORD_EXPORT __attribute__((visibility("default")))

struct IUnknown;

namespace d3dsim {

/** The calls since the last take, oldest first. */
QUIL_D3D9_RECORD_EXPORT std::vector<std::string> BackendTakeCalls();
/** After nAfter more calls of the method (by name, e.g. "CreateTexture"), the next nCalls
 *  answer hr; further calls answer S_OK again. */
QUIL_D3D9_RECORD_EXPORT void BackendFailNext(const char *pszMethod, HRESULT hr, int nCalls = 1, int nAfter = 0);
/** What GetDeviceCaps answers (zero capabilities until set). */
QUIL_D3D9_RECORD_EXPORT void BackendSetCaps(const D3DCAPS9 &caps);
/** Objects alive now (each object and each surface of a texture counts once). */
QUIL_D3D9_RECORD_EXPORT int BackendLiveObjects();
/** Forgets calls, scripted results, capabilities and shared memory blocks. */
QUIL_D3D9_RECORD_EXPORT void BackendReset();
/** The memory of a texture's or cube texture's surface (face by face, level by level). */
QUIL_D3D9_RECORD_EXPORT uint8_t *BackendSurfaceMemory(IUnknown *pObject, UINT iSurface, UINT *pcbPitch = nullptr);
/** A texture's creation width as it was asked for (0 for other objects). */
QUIL_D3D9_RECORD_EXPORT UINT BackendTextureWidth(IUnknown *pObject);
/** The identity the driver's device pointer or object pointer has in the call texts. */
QUIL_D3D9_RECORD_EXPORT std::string BackendName(const void *pv);

} // namespace d3dsim
