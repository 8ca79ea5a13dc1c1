// The Direct3D 9Ex interfaces as the user-mode driver calls its back end: the object, the
// device, swap chains, surfaces, textures, cube textures, buffers, shaders and declarations,
// each with the methods the driver uses, on the COM binary interface. Values are Direct3D 9's.
#pragma once

#include <d3d/d3dumddi.h>

#include <com/unknown.h>

using HWND = void *;

inline constexpr UINT D3D_SDK_VERSION_9EX = 32;
inline constexpr UINT D3DDEVTYPE_HAL = 1;
// These pool numbers are not the driver interface's: there system memory is 1 and video memory is
// 2. A driver's pool handed on unconverted would turn video memory, 2, into D3DPOOL_SYSTEMMEM.
inline constexpr UINT D3DPOOL_DEFAULT = 0;
inline constexpr UINT D3DPOOL_SYSTEMMEM = 2;
// Lock bits must be translated one by one from the D3DDDILOCK_* set, which gives the same meanings
// other positions. A driver lock with read-only and discard, 0x1 | 0x8 = 0x9, becomes 0x10 |
// 0x2000 = 0x2010 here, while the driver's 0x10 only says that its byte range is valid.
inline constexpr UINT D3DLOCK_READONLY = 0x10;
inline constexpr UINT D3DLOCK_NOOVERWRITE = 0x1000;
inline constexpr UINT D3DLOCK_DISCARD = 0x2000;
inline constexpr UINT D3DLOCK_DONOTWAIT = 0x4000;
inline constexpr UINT D3DCREATE_MULTITHREADED = 0x4;
inline constexpr UINT D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
// All bits set, so an index counted up from zero to BackBufferCount cannot reach it by accident.
inline constexpr UINT D3DBACKBUFFER_FRONT = 0xFFFFFFFF;   ///< GetBackBuffer's index of the front buffer

// Row y starts at pBits + y * Pitch. Pitch may be larger than the bytes of one row, so copies have
// to go row by row; when a rectangle was locked, pBits is that rectangle's top left corner and not
// the surface's.
struct D3DLOCKED_RECT
{
    INT Pitch;
    void *pBits;
};
// The driver interface delivers these six values in two calls, the rectangle through
// pfnSetViewport and the depth range through pfnSetZRange. Since SetViewport takes them together,
// a driver has to remember the half that did not change.
struct D3DVIEWPORT9
{
    UINT X, Y, Width, Height;
    float MinZ, MaxZ;
};
// Passed by non-const pointer on creation, so the callee can write back the values it settled on.
// With eight-byte pointers hDeviceWindow sits at offset 32, after seven 4-byte fields and 4 bytes
// of padding, and the record is 64 bytes long.
struct D3DPRESENT_PARAMETERS
{
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    UINT BackBufferFormat;
    UINT BackBufferCount;
    UINT MultiSampleType;
    UINT MultiSampleQuality;
    UINT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    UINT AutoDepthStencilFormat;
    UINT Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct IDirect3DSurface9;
struct IDirect3DSwapChain9;

// Adds no slot of its own, so a derived interface's first method directly follows those of
// IUnknown. A method added here would move the slots of surfaces, textures and buffers, and caller
// and back end would have to be rebuilt together.
struct IDirect3DResource9 : IUnknown
{
};
struct IDirect3DSurface9 : IDirect3DResource9
{
    // Hands out a counted reference that the caller releases. Asking with IID_IDirect3DSwapChain9
    // tells whether the surface is one of a swap chain's buffers.
    virtual HRESULT GetContainer(REFIID riid, void **ppContainer) = 0;
    virtual HRESULT LockRect(D3DLOCKED_RECT *pLockedRect, const D3DDDI_RECT *pRect, UINT Flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};
struct IDirect3DBaseTexture9 : IDirect3DResource9
{
    // Worth asking after creation, because a texture created with zero levels gets the full chain:
    // 64 by 16 gives 7 levels, down to 1 by 1.
    virtual UINT GetLevelCount() = 0;
};
struct IDirect3DTexture9 : IDirect3DBaseTexture9
{
    virtual HRESULT LockRect(UINT Level, D3DLOCKED_RECT *pLockedRect, const D3DDDI_RECT *pRect, UINT Flags) = 0;
    virtual HRESULT UnlockRect(UINT Level) = 0;
    // The surface is a view of the level's own memory, not a copy, and comes with a reference to
    // release.
    virtual HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9 **ppSurfaceLevel) = 0;
};
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9
{
    // Face and level are separate here, while the driver interface has one flat index that runs
    // through the levels of a face first. With 3 levels, index 7 is face 7 / 3 = 2 and level 7 % 3
    // = 1.
    virtual HRESULT LockRect(UINT FaceType, UINT Level, D3DLOCKED_RECT *pLockedRect, const D3DDDI_RECT *pRect,
                             UINT Flags) = 0;
    virtual HRESULT UnlockRect(UINT FaceType, UINT Level) = 0;
    virtual HRESULT GetCubeMapSurface(UINT FaceType, UINT Level, IDirect3DSurface9 **ppCubeMapSurface) = 0;
};
struct IDirect3DVertexBuffer9 : IDirect3DResource9
{
    // Offset and size are in bytes; zero for both locks the whole buffer.
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData, UINT Flags) = 0;
    virtual HRESULT Unlock() = 0;
};
struct IDirect3DIndexBuffer9 : IDirect3DResource9
{
    virtual HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void **ppbData, UINT Flags) = 0;
    virtual HRESULT Unlock() = 0;
};
struct IDirect3DVertexShader9 : IUnknown
{
};
struct IDirect3DPixelShader9 : IUnknown
{
};
struct IDirect3DVertexDeclaration9 : IUnknown
{
};
struct IDirect3DSwapChain9 : IUnknown
{
    virtual HRESULT GetBackBuffer(UINT iBackBuffer, UINT Type, IDirect3DSurface9 **ppBackBuffer) = 0;
    virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *pParameters) = 0;
    virtual HRESULT Present(const D3DDDI_RECT *pSourceRect, const D3DDDI_RECT *pDestRect, HWND hDestWindowOverride,
                            const void *pDirtyRegion, UINT Flags) = 0;
    virtual HRESULT GetFrontBufferData(IDirect3DSurface9 *pDestSurface) = 0;
};

// Caller and back end compare sixteen bytes, so both have to use this same value.
inline constexpr IID IID_IDirect3DSwapChain9 = {0x51443953, 0x4357, 0x4841, {0x49, 0x4E, 0x51, 0x55, 0x49, 0x4C, 0x39, 0x01}};

struct IDirect3DDevice9 : IUnknown
{
    virtual HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9 **ppSwapChain) = 0;
    virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pParameters, IDirect3DSwapChain9 **ppSwapChain) = 0;
    // A null pSharedHandle asks for no sharing. Otherwise the handle it points to decides: null
    // creates a shareable buffer and receives its handle, non-null opens the existing one.
    virtual HRESULT CreateVertexBuffer(UINT Length, UINT Usage, UINT FVF, UINT Pool, IDirect3DVertexBuffer9 **ppBuffer,
                                       HANDLE *pSharedHandle) = 0;
    virtual HRESULT CreateIndexBuffer(UINT Length, UINT Usage, UINT Format, UINT Pool, IDirect3DIndexBuffer9 **ppBuffer,
                                      HANDLE *pSharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(UINT Width, UINT Height, UINT Format, UINT MultiSample, UINT MultisampleQuality,
                                       BOOL Lockable, IDirect3DSurface9 **ppSurface, HANDLE *pSharedHandle) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, UINT Format, UINT MultiSample,
                                              UINT MultisampleQuality, BOOL Discard, IDirect3DSurface9 **ppSurface,
                                              HANDLE *pSharedHandle) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9 *pNewZStencil) = 0;
    virtual HRESULT Clear(UINT Count, const D3DDDI_RECT *pRects, UINT Flags, UINT Color, float Z, UINT Stencil) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9 *pViewport) = 0;
    virtual HRESULT SetClipPlane(UINT Index, const float *pPlane) = 0;
    virtual HRESULT SetRenderState(UINT State, UINT Value) = 0;
    virtual HRESULT SetTexture(UINT Stage, IDirect3DBaseTexture9 *pTexture) = 0;
    virtual HRESULT SetTextureStageState(UINT Stage, UINT Type, UINT Value) = 0;
    // The driver's table has no sampler entry of its own: sampler states arrive through
    // pfnSetTextureStageState mixed with stage states, so the driver has to sort them by state
    // code into this method and the one above.
    virtual HRESULT SetSamplerState(UINT Sampler, UINT Type, UINT Value) = 0;
    virtual HRESULT SetScissorRect(const D3DDDI_RECT *pRect) = 0;
    virtual HRESULT DrawPrimitive(UINT PrimitiveType, UINT StartVertex, UINT PrimitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(UINT PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                         UINT startIndex, UINT primCount) = 0;
    // Reads the vertices from the caller's memory and, by Direct3D 9's rules, leaves stream 0
    // unset, so a vertex buffer bound there must be set again before the next ordinary draw.
    virtual HRESULT DrawPrimitiveUP(UINT PrimitiveType, UINT PrimitiveCount, const void *pVertexStreamZeroData,
                                    UINT VertexStreamZeroStride) = 0;
    // Takes no element count. Direct3D 9 ends the array with an element whose stream is 0xFF,
    // whereas the driver is given NumVertexElements, so the end mark has to be appended to a copy.
    virtual HRESULT CreateVertexDeclaration(const D3DDDIVERTEXELEMENT *pVertexElements,
                                            IDirect3DVertexDeclaration9 **ppDecl) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *pDecl) = 0;
    virtual HRESULT CreateVertexShader(const UINT *pFunction, IDirect3DVertexShader9 **ppShader) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9 *pShader) = 0;
    // Counts registers of four values: 3 registers read 12 floats. The boolean variant counts
    // single values instead.
    virtual HRESULT SetVertexShaderConstantF(UINT StartRegister, const float *pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT StartRegister, const INT *pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL *pConstantData, UINT BoolCount) = 0;
    virtual HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9 *pStreamData, UINT OffsetInBytes,
                                    UINT Stride) = 0;
    // Has no index size, as that was fixed by the buffer's Format at creation; the driver's own
    // call carries it as Stride.
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9 *pIndexData) = 0;
    virtual HRESULT CreatePixelShader(const UINT *pFunction, IDirect3DPixelShader9 **ppShader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9 *pShader) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT StartRegister, const float *pConstantData, UINT Vector4fCount) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT StartRegister, const INT *pConstantData, UINT Vector4iCount) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL *pConstantData, UINT BoolCount) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9 *pSourceSurface, const D3DDDI_RECT *pSourceRect,
                                IDirect3DSurface9 *pDestSurface, const D3DDDI_RECT *pDestRect, UINT Filter) = 0;
    virtual HRESULT ColorFill(IDirect3DSurface9 *pSurface, const D3DDDI_RECT *pRect, UINT Color) = 0;
    // Setting target 0 resets viewport and scissor rectangle to the whole new target in Direct3D
    // 9, so both have to be sent again afterwards if they differ.
    virtual HRESULT SetRenderTarget(UINT RenderTargetIndex, IDirect3DSurface9 *pRenderTarget) = 0;
    // Copies from a system memory texture to one in the default pool, and only the parts marked as
    // changed in the source.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9 *pSourceTexture, IDirect3DBaseTexture9 *pDestTexture) = 0;
};
// CreateDevice returns the base type while the exports below take this one, so the driver needs a
// conversion between the two.
struct IDirect3DDevice9Ex : IDirect3DDevice9
{
};

struct IDirect3D9Ex : IUnknown
{
    virtual HRESULT GetDeviceCaps(UINT Adapter, UINT DeviceType, D3DCAPS9 *pCaps) = 0;
    virtual HRESULT CreateDevice(UINT Adapter, UINT DeviceType, HWND hFocusWindow, UINT BehaviorFlags,
                                 D3DPRESENT_PARAMETERS *pPresentationParameters,
                                 IDirect3DDevice9 **ppReturnedDeviceInterface) = 0;
};

/** The back end's five exports. */
using PFNQUIL_DIRECT3DCREATE9EX = HRESULT (*)(UINT SDKVersion, IDirect3D9Ex **ppD3D);
using PFNQUIL_CREATETEXTURE = HRESULT (*)(IDirect3DDevice9Ex *pDevice, UINT Width, UINT Height, UINT Levels,
                                          UINT Usage, UINT Format, UINT Pool, IDirect3DTexture9 **ppTexture,
                                          HANDLE *pSharedHandle, void **pavClientMem);
using PFNQUIL_CREATECUBETEXTURE = HRESULT (*)(IDirect3DDevice9Ex *pDevice, UINT EdgeLength, UINT Levels, UINT Usage,
                                              UINT Format, UINT Pool, IDirect3DCubeTexture9 **ppCubeTexture,
                                              HANDLE *pSharedHandle, void **pavClientMem);
using PFNQUIL_DEVICEFLUSH = HRESULT (*)(IDirect3DDevice9Ex *pDevice);
using PFNQUIL_DEVICEUPDATE = HRESULT (*)(IDirect3DDevice9Ex *pDevice, void *pvParams);
