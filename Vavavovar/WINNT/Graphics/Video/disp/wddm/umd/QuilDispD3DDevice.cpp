// The user-mode display driver's device: creation with its kernel context, the device function
// table in slot order, the entries that forward one call to the back end's device, streams,
// shaders, declarations, queries, device information and the device's destruction.
#include "QuilDispD3D.h"

#include <rt/log.h>
#include <rt/mem.h>

#include <cstddef>
#include <cstring>

namespace {

/** Texture-stage states: the back end's sampler or stage state for each value below 35. */
struct StageStateMap
{
    bool fSampler;
    UINT uState;
};
constexpr UINT kNoState = 0x7FFFFFFF;
constexpr StageStateMap g_aStageStates[35] = {
    {false, kNoState}, {false, 1},  {false, 2},  {false, 3},  {false, 4},  {false, 5},  {false, 6},
    {false, 7},        {false, 8},  {false, 9},  {false, 10}, {false, 11}, {false, kNoState},
    {true, 1},         {true, 2},   {true, 4},   {true, 5},   {true, 6},   {true, 7},   {true, 8},
    {true, 9},         {true, 10},  {false, 22}, {false, 23}, {false, 24}, {true, 3},   {false, 26},
    {false, 27},       {false, 28}, {true, 11},  {true, 12},  {true, 13},  {false, 32}, {false, kNoState},
    {false, kNoState},
};

#define QUIL_ENSURE_DEVICE(pDevice)                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        HRESULT hrEnsure_ = quilDispEnsureDevice(pDevice);                                                             \
        if (FAILED(hrEnsure_))                                                                                         \
            return hrEnsure_;                                                                                          \
    } while (0)

/** Ensures the back end's device, then calls one of its methods with the arguments given. */
template <typename... P, typename... A>
HRESULT forward(HANDLE hDevice, HRESULT (IDirect3DDevice9::*pfnMethod)(P...), A... args) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    return (pDevice->pDevice9If->*pfnMethod)(args...);
}

HRESULT anyOk(HANDLE, const void *) noexcept
{
    return S_OK;
}

HRESULT anyFail(HANDLE, const void *) noexcept
{
    return E_FAIL;
}

HRESULT drawFailDirty(HANDLE hDevice, const void *) noexcept
{
    quilDispMarkRTsWritten(umdDevice(hDevice));
    return E_FAIL;
}

HRESULT setRenderState(HANDLE hDevice, const D3DDDIARG_RENDERSTATE *pData) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetRenderState, pData->State, pData->Value);
}

HRESULT setTextureStageState(HANDLE hDevice, const D3DDDIARG_TEXTURESTAGESTATE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    // A state past the table is nothing the back end knows: refused, not forwarded.
    if (pData->State >= sizeof(g_aStageStates) / sizeof(g_aStageStates[0]))
        return E_INVALIDARG;
    QUIL_ENSURE_DEVICE(pDevice);
    const StageStateMap &m = g_aStageStates[pData->State];
    if (m.fSampler)
        return pDevice->pDevice9If->SetSamplerState(pData->Stage, m.uState, pData->Value);
    return pDevice->pDevice9If->SetTextureStageState(pData->Stage, m.uState, pData->Value);
}

HRESULT setTexture(HANDLE hDevice, UINT uStage, HANDLE hTexture) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    IDirect3DBaseTexture9 *pTexIf = nullptr;
    if (UmdResource *pRc = umdResource(hTexture))
    {
        uint32_t const uKind = pRc->aAllocations[0].enmD3DIfType;
        if (uKind == UMD_KIND_TEXTURE || uKind == UMD_KIND_CUBE)
            pTexIf = static_cast<IDirect3DBaseTexture9 *>(pRc->aAllocations[0].pD3DIf);
    }
    return pDevice->pDevice9If->SetTexture(uStage, pTexIf);
}

HRESULT setPixelShader(HANDLE hDevice, HANDLE hShader) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetPixelShader, static_cast<IDirect3DPixelShader9 *>(hShader));
}

HRESULT setPixelShaderConst(HANDLE hDevice, const D3DDDIARG_SETPIXELSHADERCONST *pData, const float *pf) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetPixelShaderConstantF, pData->Register, pf, pData->Count);
}

HRESULT setStreamSourceUm(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCEUM *pData, const void *pvUm) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    if (pData->Stream >= 16)
        return E_INVALIDARG;
    QUIL_ENSURE_DEVICE(pDevice);
    HRESULT hr = S_OK;
    pDevice->aStreamSourceUm[pData->Stream] = UmdStreamUm{pvUm, pData->Stride};
    if (pDevice->aStreamSource[pData->Stream])
    {
        hr = pDevice->pDevice9If->SetStreamSource(pData->Stream, nullptr, 0, 0);
        pDevice->aStreamSource[pData->Stream] = nullptr;
        pDevice->cStreamSources--;
    }
    return hr;
}

HRESULT setIndices(HANDLE hDevice, const D3DDDIARG_SETINDICES *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    UmdResource *pRc = umdResource(pData->hIndexBuffer);
    UmdAllocation *pAlloc = pRc ? &pRc->aAllocations[0] : nullptr;
    IDirect3DIndexBuffer9 *pIb = pAlloc ? static_cast<IDirect3DIndexBuffer9 *>(pAlloc->pD3DIf) : nullptr;
    HRESULT hr = pDevice->pDevice9If->SetIndices(pIb);
    if (SUCCEEDED(hr))
    {
        pDevice->pIndexBuffer = pAlloc;
        pDevice->cbIndexStride = pData->Stride;
    }
    return hr;
}

HRESULT setIndicesUm(HANDLE hDevice, UINT cbIndexSize, const void *pv) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    pDevice->IndiciesUm.pvBuffer = pv;
    pDevice->IndiciesUm.cbIndexSize = cbIndexSize;
    return S_OK;
}

HRESULT drawPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE *pData, const UINT *) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    HRESULT hr = S_OK;
    if (pDevice->cStreamSources)
        hr = pDevice->pDevice9If->DrawPrimitive(pData->PrimitiveType, pData->VStart, pData->PrimitiveCount);
    else if (pDevice->aStreamSourceUm[0].pvBuffer)
    {
        const UmdStreamUm &s = pDevice->aStreamSourceUm[0];
        hr = pDevice->pDevice9If->DrawPrimitiveUP(pData->PrimitiveType, pData->PrimitiveCount,
                                                  static_cast<const uint8_t *>(s.pvBuffer) +
                                                      size_t(s.cbStride) * pData->VStart,
                                                  s.cbStride);
    }
    quilDispMarkRTsWritten(pDevice);
    return hr;
}

HRESULT drawIndexedPrimitive(HANDLE hDevice, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    HRESULT hr = pDevice->pDevice9If->DrawIndexedPrimitive(pData->PrimitiveType, pData->BaseVertexIndex, pData->MinIndex,
                                                           pData->NumVertices, pData->StartIndex, pData->PrimitiveCount);
    quilDispMarkRTsWritten(pDevice);
    return hr;
}

HRESULT drawPrimitive2(HANDLE hDevice, const D3DDDIARG_DRAWPRIMITIVE2 *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    HRESULT hr = S_OK;
    for (UINT i = 0; i < 16; i++)
    {
        UmdAllocation *pAlloc = pDevice->aStreamSource[i];
        if (!pAlloc)
            continue;
        const UmdStreamInfo &si = pDevice->StreamSourceInfo[i];
        auto *pVb = static_cast<IDirect3DVertexBuffer9 *>(pAlloc->pD3DIf);
        if (pAlloc->cLocks)
        {
            hr = pDevice->pDevice9If->DrawPrimitiveUP(pData->PrimitiveType, pData->PrimitiveCount,
                                                      static_cast<const uint8_t *>(pAlloc->pvMem) +
                                                          pData->FirstVertexOffset + si.uOffset,
                                                      si.uStride);
            hr = pDevice->pDevice9If->SetStreamSource(i, pVb, si.uOffset, si.uStride);
        }
        else
            hr = pDevice->pDevice9If->DrawPrimitive(pData->PrimitiveType,
                                                    si.uStride ? pData->FirstVertexOffset / si.uStride : 0,
                                                    pData->PrimitiveCount);
    }
    quilDispMarkRTsWritten(pDevice);
    return hr;
}

HRESULT clear(HANDLE hDevice, const D3DDDIARG_CLEAR *pData, UINT cRects, const D3DDDI_RECT *paRects) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::Clear, cRects, paRects, pData->Flags, pData->FillColor, pData->FillDepth,
                   pData->FillStencil);
}

HRESULT setVertexShaderConst(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONST *pData, const void *pv) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetVertexShaderConstantF, pData->Register, static_cast<const float *>(pv),
                   pData->Count);
}

HRESULT setViewport(HANDLE hDevice, const D3DDDIARG_VIEWPORTINFO *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    pDevice->ViewPort.X = pData->X;
    pDevice->ViewPort.Y = pData->Y;
    pDevice->ViewPort.Width = pData->Width;
    pDevice->ViewPort.Height = pData->Height;
    return pDevice->pDevice9If->SetViewport(&pDevice->ViewPort);
}

HRESULT setZRange(HANDLE hDevice, const D3DDDIARG_ZRANGE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    pDevice->ViewPort.MinZ = pData->MinZ;
    pDevice->ViewPort.MaxZ = pData->MaxZ;
    return pDevice->pDevice9If->SetViewport(&pDevice->ViewPort);
}

HRESULT setClipPlane(HANDLE hDevice, const D3DDDIARG_SETCLIPPLANE *pData) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetClipPlane, pData->Index, static_cast<const float *>(pData->Plane));
}

HRESULT getInfo(HANDLE, UINT uId, void *pv, UINT cb) noexcept
{
    if (uId != D3DDDIDEVINFOID_VCACHE)
        return E_NOTIMPL;
    if (cb != 16)
        return E_INVALIDARG;
    uint32_t const au[4] = {0x48434143, 0, 0, 0};
    memcpy(pv, au, sizeof(au));
    return S_OK;
}

HRESULT createVertexShaderFunc(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERFUNC *pData, const UINT *pCode) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    IDirect3DVertexShader9 *pShader = nullptr;
    HRESULT hr = pDevice->pDevice9If->CreateVertexShader(pCode, &pShader);
    if (SUCCEEDED(hr))
        pData->ShaderHandle = pShader;
    return hr;
}

HRESULT releaseHandle(HANDLE, HANDLE hShader) noexcept
{
    if (hShader)
        static_cast<IUnknown *>(hShader)->Release();
    return S_OK;
}

HRESULT setVertexShaderFunc(HANDLE hDevice, HANDLE hShader) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetVertexShader, static_cast<IDirect3DVertexShader9 *>(hShader));
}

HRESULT createVertexShaderDecl(HANDLE hDevice, D3DDDIARG_CREATEVERTEXSHADERDECL *pData,
                               const D3DDDIVERTEXELEMENT *paElements) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    auto *pa = static_cast<D3DDDIVERTEXELEMENT *>(RTMemAlloc(sizeof(D3DDDIVERTEXELEMENT) * (pData->NumVertexElements + 1)));
    if (!pa)
        return E_OUTOFMEMORY;
    if (pData->NumVertexElements)
        memcpy(pa, paElements, sizeof(D3DDDIVERTEXELEMENT) * pData->NumVertexElements);
    static constexpr uint8_t s_abEnd[8] = {0xFF, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00};
    memcpy(&pa[pData->NumVertexElements], s_abEnd, sizeof(s_abEnd));
    IDirect3DVertexDeclaration9 *pDecl = nullptr;
    HRESULT hr = pDevice->pDevice9If->CreateVertexDeclaration(pa, &pDecl);
    if (SUCCEEDED(hr))
        pData->ShaderHandle = pDecl;
    RTMemFree(pa);
    return hr;
}

HRESULT setVertexShaderDecl(HANDLE hDevice, HANDLE hDecl) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetVertexDeclaration, static_cast<IDirect3DVertexDeclaration9 *>(hDecl));
}

HRESULT setVertexShaderConstI(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONST *pData, const INT *pi) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetVertexShaderConstantI, pData->Register, pi, pData->Count);
}

HRESULT setVertexShaderConstB(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONST *pData, const BOOL *pf) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetVertexShaderConstantB, pData->Register, pf, pData->Count);
}

HRESULT setScissorRect(HANDLE hDevice, const D3DDDI_RECT *pRect) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetScissorRect, pRect);
}

HRESULT setStreamSource(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    if (pData->Stream >= 16)
        return E_INVALIDARG;
    QUIL_ENSURE_DEVICE(pDevice);
    UmdResource *pRc = umdResource(pData->hVertexBuffer);
    UmdAllocation *pAlloc = pRc ? &pRc->aAllocations[0] : nullptr;
    auto *pVb = pAlloc ? static_cast<IDirect3DVertexBuffer9 *>(pAlloc->pD3DIf) : nullptr;
    HRESULT hr = pDevice->pDevice9If->SetStreamSource(pData->Stream, pVb, pData->Offset, pData->Stride);
    if (SUCCEEDED(hr))
    {
        UmdAllocation *&pBound = pDevice->aStreamSource[pData->Stream];
        if (!pBound && pAlloc)
            pDevice->cStreamSources++;
        else if (pBound && !pAlloc)
            pDevice->cStreamSources--;
        pBound = pAlloc;
        pDevice->StreamSourceInfo[pData->Stream] = UmdStreamInfo{pData->Offset, pData->Stride};
        pDevice->aStreamSourceUm[pData->Stream] = UmdStreamUm{nullptr, 0};
    }
    return hr;
}

HRESULT createQuery(HANDLE, D3DDDIARG_CREATEQUERY *pData) noexcept
{
    if (pData->QueryType != D3DDDIQUERYTYPE_EVENT)
        return E_FAIL;
    auto *pQuery = static_cast<UmdQuery *>(RTMemAllocZ(sizeof(UmdQuery)));
    if (!pQuery)
        return E_OUTOFMEMORY;
    pQuery->enmType = pData->QueryType;
    pData->hQuery = pQuery;
    return S_OK;
}

HRESULT destroyQuery(HANDLE, HANDLE hQuery) noexcept
{
    RTMemFree(hQuery);
    return S_OK;
}

HRESULT issueQuery(HANDLE, const D3DDDIARG_ISSUEQUERY *pData) noexcept
{
    static_cast<UmdQuery *>(pData->hQuery)->fIssueFlags |= pData->Flags;
    return S_OK;
}

HRESULT getQueryData(HANDLE, const D3DDDIARG_GETQUERYDATA *pData) noexcept
{
    auto *pQuery = static_cast<UmdQuery *>(pData->hQuery);
    if (pQuery->enmType != D3DDDIQUERYTYPE_EVENT)
        return E_FAIL;
    pQuery->u32Signalled = 1;
    *static_cast<uint32_t *>(pData->pData) = 1;
    return S_OK;
}

HRESULT setDepthStencil(HANDLE hDevice, const D3DDDIARG_SETDEPTHSTENCIL *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    UmdResource *pRc = umdResource(pData->hZBuffer);
    auto *pSurf = pRc ? static_cast<IDirect3DSurface9 *>(pRc->aAllocations[0].pD3DIf) : nullptr;
    return pDevice->pDevice9If->SetDepthStencilSurface(pSurf);
}

HRESULT setPixelShaderConstI(HANDLE hDevice, const D3DDDIARG_SETPIXELSHADERCONST *pData, const INT *pi) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetPixelShaderConstantI, pData->Register, pi, pData->Count);
}

HRESULT setPixelShaderConstB(HANDLE hDevice, const D3DDDIARG_SETPIXELSHADERCONST *pData, const BOOL *pf) noexcept
{
    return forward(hDevice, &IDirect3DDevice9::SetPixelShaderConstantB, pData->Register, pf, pData->Count);
}

HRESULT createPixelShader(HANDLE hDevice, D3DDDIARG_CREATEPIXELSHADER *pData, const UINT *pCode) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    QUIL_ENSURE_DEVICE(pDevice);
    IDirect3DPixelShader9 *pShader = nullptr;
    HRESULT hr = pDevice->pDevice9If->CreatePixelShader(pCode, &pShader);
    if (SUCCEEDED(hr))
        pData->ShaderHandle = pShader;
    return hr;
}

HRESULT destroyDevice(HANDLE hDevice) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    quilDispSwapchainDestroyAll(pDevice);
    quilDispResourceFreeAll(pDevice);
    if (pDevice->pDevice9If)
    {
        pDevice->pDevice9If->Release();
        pDevice->pDevice9If = nullptr;
    }
    HRESULT hr = quilDispContextDestroy(pDevice);
    if (FAILED(hr))
        return hr;
    RTMemFree(pDevice);
    return S_OK;
}

void fillFunctions(D3DDDI_DEVICEFUNCS *p) noexcept
{
    memset(p, 0, sizeof(*p));
    p->pfnSetRenderState = setRenderState;
    p->pfnUpdateWInfo = anyOk;
    p->pfnValidateDevice = anyOk;
    p->pfnSetTextureStageState = setTextureStageState;
    p->pfnSetTexture = setTexture;
    p->pfnSetPixelShader = setPixelShader;
    p->pfnSetPixelShaderConst = setPixelShaderConst;
    p->pfnSetStreamSourceUm = setStreamSourceUm;
    p->pfnSetIndices = setIndices;
    p->pfnSetIndicesUm = setIndicesUm;
    p->pfnDrawPrimitive = drawPrimitive;
    p->pfnDrawIndexedPrimitive = drawIndexedPrimitive;
    p->pfnDrawRectPatch = drawFailDirty;
    p->pfnDrawTriPatch = drawFailDirty;
    p->pfnDrawPrimitive2 = drawPrimitive2;
    p->pfnDrawIndexedPrimitive2 = drawFailDirty;
    p->pfnVolBlt = anyFail;
    p->pfnBufBlt = anyFail;
    p->pfnTexBlt = quilDDevTexBlt;
    p->pfnStateSet = anyFail;
    p->pfnSetPriority = anyOk;
    p->pfnClear = clear;
    p->pfnUpdatePalette = anyFail;
    p->pfnSetPalette = anyFail;
    p->pfnSetVertexShaderConst = setVertexShaderConst;
    p->pfnMultiplyTransform = anyFail;
    p->pfnSetTransform = anyFail;
    p->pfnSetViewport = setViewport;
    p->pfnSetZRange = setZRange;
    p->pfnSetMaterial = anyFail;
    p->pfnSetLight = anyFail;
    p->pfnCreateLight = anyFail;
    p->pfnDestroyLight = anyFail;
    p->pfnSetClipPlane = setClipPlane;
    p->pfnGetInfo = getInfo;
    p->pfnLock = quilDDevLock;
    p->pfnUnlock = quilDDevUnlock;
    p->pfnCreateResource = quilDDevCreateResource;
    p->pfnDestroyResource = quilDDevDestroyResource;
    p->pfnSetDisplayMode = quilDDevSetDisplayMode;
    p->pfnPresent = quilDDevPresent;
    p->pfnFlush = quilDDevFlush;
    p->pfnCreateVertexShaderFunc = createVertexShaderFunc;
    p->pfnDeleteVertexShaderFunc = releaseHandle;
    p->pfnSetVertexShaderFunc = setVertexShaderFunc;
    p->pfnCreateVertexShaderDecl = createVertexShaderDecl;
    p->pfnDeleteVertexShaderDecl = releaseHandle;
    p->pfnSetVertexShaderDecl = setVertexShaderDecl;
    p->pfnSetVertexShaderConstI = setVertexShaderConstI;
    p->pfnSetVertexShaderConstB = setVertexShaderConstB;
    p->pfnSetScissorRect = setScissorRect;
    p->pfnSetStreamSource = setStreamSource;
    p->pfnSetStreamSourceFreq = anyFail;
    p->pfnSetConvolutionKernelMono = anyFail;
    p->pfnComposeRects = anyFail;
    p->pfnBlt = quilDDevBlt;
    p->pfnColorFill = quilDDevColorFill;
    p->pfnDepthFill = anyFail;
    p->pfnCreateQuery = createQuery;
    p->pfnDestroyQuery = destroyQuery;
    p->pfnIssueQuery = issueQuery;
    p->pfnGetQueryData = getQueryData;
    p->pfnSetRenderTarget = quilDDevSetRenderTarget;
    p->pfnSetDepthStencil = setDepthStencil;
    p->pfnGenerateMipSubLevels = anyFail;
    p->pfnSetPixelShaderConstI = setPixelShaderConstI;
    p->pfnSetPixelShaderConstB = setPixelShaderConstB;
    p->pfnCreatePixelShader = createPixelShader;
    p->pfnDeletePixelShader = releaseHandle;
    for (PFND3DDDI_ANY &pfn : p->apfnDecodeAndExtensions)
        pfn = anyFail;
    p->pfnCreateOverlay = quilDDevCreateOverlay;
    p->pfnUpdateOverlay = quilDDevUpdateOverlay;
    p->pfnFlipOverlay = quilDDevFlipOverlay;
    p->pfnGetOverlayColorControls = anyFail;
    p->pfnSetOverlayColorControls = anyFail;
    p->pfnDestroyOverlay = quilDDevDestroyOverlay;
    p->pfnDestroyDevice = destroyDevice;
    p->pfnQueryResourceResidency = anyOk;
    p->pfnOpenResource = quilWddmDDevOpenResource;
    p->pfnGetCaptureAllocationHandle = anyFail;
    p->pfnCaptureToSysMem = anyFail;
    p->pfnLockAsync = nullptr;
    p->pfnUnlockAsync = nullptr;
    p->pfnRename = nullptr;
}

} // namespace

HRESULT quilWddmDispCreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *pCreateData) noexcept
{
    auto *pAdapter = static_cast<UmdAdapter *>(hAdapter);
    UINT const cRTs = pAdapter->cMaxSimRTs ? pAdapter->cMaxSimRTs : 1;
    auto *pDevice = static_cast<UmdDevice *>(RTMemAllocZ(offsetof(UmdDevice, apRTs) + sizeof(UmdAllocation *) * cRTs));
    if (!pDevice)
    {
        RTLogBackdoorPrintf("quilWddmDispCreateDevice: RTMemAllocZ returned NULL\n");
        return E_OUTOFMEMORY;
    }
    pDevice->hRtDevice = pCreateData->hDevice;
    pDevice->pAdapter = pAdapter;
    pDevice->uIfVersion = pCreateData->Interface;
    pDevice->uRtVersion = pCreateData->Version;
    pDevice->RtCallbacks = *pCreateData->pCallbacks;
    pDevice->pvCmdBuffer = pCreateData->pCommandBuffer;
    pDevice->cbCmdBuffer = pCreateData->CommandBufferSize;
    pDevice->fFlags = pCreateData->Flags;
    pDevice->cRTs = pAdapter->cMaxSimRTs;
    pDevice->ViewPort = D3DVIEWPORT9{0, 0, 1, 1, 0.0f, 1.0f};
    RTListInit(&pDevice->SwapchainList);
    RTListInit(&pDevice->ResourceList);
    RTListInit(&pDevice->DirtyAllocList);
    pCreateData->hDevice = pDevice;
    fillFunctions(pCreateData->pDeviceFuncs);

    if (pCreateData->AllocationListSize || pCreateData->PatchLocationListSize)
    {
        RTLogBackdoorPrintf("quilWddmDispCreateDevice: Not implemented: PatchLocationListSize(%d), AllocationListSize(%d)\n",
                            int(pCreateData->PatchLocationListSize), int(pCreateData->AllocationListSize));
        RTMemFree(pDevice);
        return E_FAIL;
    }
    HRESULT hr = quilDispContextCreate(pDevice);
    if (FAILED(hr))
    {
        RTMemFree(pDevice);
        return hr;
    }
    return S_OK;
}
