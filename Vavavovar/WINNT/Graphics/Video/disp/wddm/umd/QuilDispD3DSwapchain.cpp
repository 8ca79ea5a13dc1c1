// The device's swap chains: render-target allocations presented in turn, each chain backed by a
// back-end chain whose buffers the allocations' surfaces are and reported to the kernel by its
// allocations; presents, blits, colour fills and render-target changes on them; and the flush,
// which tells the kernel which shared allocations were written.
#include "QuilDispD3D.h"

#include <QuilDev/DispIfEscape.h>

#include <rt/mem.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr UINT kFlagDiscardRenderTarget = 1u << 12;
constexpr UINT kBehaviourFpuPreserve = 0x40;
constexpr UINT kBehaviourMultithreaded = 0x4;
// A submission starts with two 32-bit words, the type and a zero, which make the 8 header bytes; a
// patch entry is six 32-bit words, 24 bytes.
constexpr uint32_t kRenderDmaType = 7;
constexpr uint32_t kcbRenderHeader = 8;
constexpr uint32_t kcbPatchEntry = 24;

// The flag goes up whenever an allocation joins or leaves, and comes down in reassignBuffers once
// the buffers are handed out and the report has succeeded. While it is up, swapchainSynch does not
// take its early way out.
bool isChanged(const UmdSwapchain *pSc) noexcept
{
    return (pSc->fFlags & UMD_SWAPCHAIN_CHANGED) != 0;
}

// Clearing the pointer makes a second call on the same variable do nothing.
template <typename I>
void releaseIf(I *&p) noexcept
{
    if (p)
    {
        p->Release();
        p = nullptr;
    }
}

// A device's chains and their windows change under the context registry's lock: the region
// callbacks look a record's chain up on the 3D client driver's thread.

UmdSwapchain *swapchainNew(UmdDevice *pDevice) noexcept
{
    auto *pSc = static_cast<UmdSwapchain *>(RTMemAllocZ(sizeof(UmdSwapchain)));
    if (!pSc)
        return nullptr;
    // A new chain has no back position; whoever adds the first allocations must set iBB before
    // anything computes a position from it.
    pSc->iBB = UMD_POSITION_NONE;
    RTCritSectEnter(&g_UmdContexts.Lock);
    RTListAppend(&pDevice->SwapchainList, &pSc->Node);
    RTCritSectLeave(&g_UmdContexts.Lock);
    return pSc;
}

void swapchainSetWindow(UmdSwapchain *pSc, HWND hWnd) noexcept
{
    RTCritSectEnter(&g_UmdContexts.Lock);
    pSc->hWnd = hWnd;
    RTCritSectLeave(&g_UmdContexts.Lock);
}

/** Appends an allocation; the chain holds at most UMD_SWAPCHAIN_MAX. */
HRESULT swapchainAdd(UmdSwapchain *pSc, UmdAllocation *pAlloc) noexcept
{
    // A full chain answers E_OUTOFMEMORY, the code quilDDevPresent picks out to stop a present.
    // iBB is left as it was, so the caller places it.
    if (pSc->cRTs >= UMD_SWAPCHAIN_MAX)
        return E_OUTOFMEMORY;
    pSc->apRTs[pSc->cRTs++] = pAlloc;
    // The link runs both ways: an allocation that leaves must be taken out of apRTs and have its
    // pSwapchain cleared as well.
    pAlloc->pSwapchain = pSc;
    pSc->fFlags |= UMD_SWAPCHAIN_CHANGED;
    return S_OK;
}

// The front is the position just before the back one, wrapping round. With 3 allocations and iBB 0
// it is (0 + 3 - 1) % 3 = 2; with iBB 1 it is 0. Adding cRTs before taking 1 away keeps the
// unsigned sum from wrapping. The chain must not be empty, as the count is the divisor.
uint32_t frontPosition(const UmdSwapchain *pSc) noexcept
{
    return (pSc->iBB + pSc->cRTs - 1) % pSc->cRTs;
}

// In a chain of one the same allocation is front and back, so it does not count as a front buffer
// here.
bool isFrontOfSeveral(const UmdSwapchain *pSc, const UmdAllocation *pAlloc) noexcept
{
    return pSc->cRTs >= 2 && pSc->apRTs[frontPosition(pSc)] == pAlloc;
}

bool belongsTo(IDirect3DSurface9 *pSurf, IDirect3DSwapChain9 *pChain) noexcept
{
    if (!pChain)
        return false;
    void *pv = nullptr;
    if (FAILED(pSurf->GetContainer(IID_IDirect3DSwapChain9, &pv)) || !pv)
        return false;
    auto *pContainer = static_cast<IDirect3DSwapChain9 *>(pv);
    // GetContainer returned a reference. It can go before the comparison, which looks at the
    // address alone.
    pContainer->Release();
    return pContainer == pChain;
}

/** Tells the kernel the chain's allocations; only when each has a kernel allocation. */
HRESULT swapchainReport(UmdDevice *pDevice, UmdSwapchain *pSc) noexcept
{
    // An empty chain passes this loop and is reported with no allocations, which is how
    // swapchainDestroy withdraws one. The placeholder chain of quilDispEnsureDevice has no kernel
    // handles and stops here with success.
    for (uint32_t i = 0; i < pSc->cRTs; i++)
        if (!pSc->apRTs[i]->hAllocation)
            return S_OK;
    // The allocation handles follow the fixed part directly: a chain of 3 adds 12 bytes.
    uint32_t const cb = uint32_t(sizeof(QUILDISPIFESCAPE_SWAPCHAININFO) + sizeof(uint32_t) * pSc->cRTs);
    auto *pInfo = static_cast<QUILDISPIFESCAPE_SWAPCHAININFO *>(RTMemAllocZ(cb));
    if (!pInfo)
        return E_OUTOFMEMORY;
    pInfo->hdr.escapeCode = QUILESC_SWAPCHAININFO;
    pInfo->hSwapchain = pSc->hSwapchainKm;
    pInfo->u64UserValue = uint64_t(uintptr_t(pSc));
    pInfo->cAllocs = pSc->cRTs;
    auto *pahAllocs = reinterpret_cast<uint32_t *>(pInfo + 1);
    for (uint32_t i = 0; i < pSc->cRTs; i++)
        pahAllocs[i] = pSc->apRTs[i]->hAllocation;
    UmdAdapter *pAdapter = pDevice->pAdapter;
    D3DDDICB_ESCAPE Esc{pDevice->hRtDevice, 0, pInfo, cb, pDevice->DefaultContext.Create.hContext};
    HRESULT hr = pDevice->RtCallbacks.pfnEscapeCb(pAdapter->hRtAdapter, &Esc);
    // The handle comes back in the same buffer, so it must be read before the free. Keeping it
    // makes later reports name the same kernel chain, and a nonzero value tells swapchainDestroy
    // there is something to withdraw.
    if (SUCCEEDED(hr))
        pSc->hSwapchainKm = pInfo->hSwapchain;
    RTMemFree(pInfo);
    return hr;
}

/** The surface of a resource's sub-resource, referenced; null with the reason. */
IDirect3DSurface9 *surfaceOf(UmdResource *pRc, UINT iSub, HRESULT *phr) noexcept
{
    *phr = E_FAIL;
    if (!pRc || !pRc->cAllocations)
        return nullptr;
    UmdAllocation *pAlloc0 = &pRc->aAllocations[0];
    IDirect3DSurface9 *pSurf = nullptr;
    // The first allocation's kind decides for the whole resource: plain surfaces have one object
    // per allocation, while a texture or cube is one object on allocation 0 that holds the
    // sub-resources.
    switch (pAlloc0->enmD3DIfType)
    {
        case UMD_KIND_SURFACE:
            if (iSub >= pRc->cAllocations || !pRc->aAllocations[iSub].pD3DIf)
                return nullptr;
            pSurf = static_cast<IDirect3DSurface9 *>(pRc->aAllocations[iSub].pD3DIf);
            // GetSurfaceLevel and GetCubeMapSurface return a reference of their own, so this path
            // adds one to let callers release in every case.
            pSurf->AddRef();
            *phr = S_OK;
            return pSurf;
        case UMD_KIND_TEXTURE:
            *phr = static_cast<IDirect3DTexture9 *>(pAlloc0->pD3DIf)->GetSurfaceLevel(iSub, &pSurf);
            return SUCCEEDED(*phr) ? pSurf : nullptr;
        case UMD_KIND_CUBE:
        {
            auto *pCube = static_cast<IDirect3DCubeTexture9 *>(pAlloc0->pD3DIf);
            UINT const cLevels = pCube->GetLevelCount();
            // The level count divides the index below, so zero has to leave first.
            if (!cLevels)
                return nullptr;
            *phr = pCube->GetCubeMapSurface(iSub / cLevels, iSub % cLevels, &pSurf);
            return SUCCEEDED(*phr) ? pSurf : nullptr;
        }
        default:
            return nullptr;
    }
}

// Null stands for no resource as well as for an index past the end; quilDDevSetRenderTarget tells
// the two apart by the handle.
UmdAllocation *allocationOf(HANDLE hResource, UINT iSub) noexcept
{
    UmdResource *pRc = umdResource(hResource);
    return pRc && iSub < pRc->cAllocations ? &pRc->aAllocations[iSub] : nullptr;
}

/** The chain's front-buffer copy, brought up to date; referenced. */
IDirect3DSurface9 *frontCopy(UmdSwapchain *pSc, HRESULT *phr) noexcept
{
    *phr = S_OK;
    // The front buffer is read back at most once between presents: presentBackend and
    // swapchainSynch clear the flag, and readers in between share the copy. swapchainSynch must
    // have run, since it creates both the back-end chain and the copy.
    if (!pSc->fRTFbCopyUpToDate)
    {
        *phr = pSc->pSwapChainIf->GetFrontBufferData(pSc->pRenderTargetFbCopy);
        if (FAILED(*phr))
            return nullptr;
        pSc->fRTFbCopyUpToDate = true;
    }
    pSc->pRenderTargetFbCopy->AddRef();
    return pSc->pRenderTargetFbCopy;
}

/** What rendering into or reading from a chain's allocation uses: the front-buffer copy for the
 *  front buffer of a chain of several, else its own surface; referenced. */
IDirect3DSurface9 *chainSurface(UmdSwapchain *pSc, UmdAllocation *pAlloc, HRESULT *phr) noexcept
{
    if (isFrontOfSeveral(pSc, pAlloc))
        return frontCopy(pSc, phr);
    auto *pSurf = static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf);
    *phr = pSurf ? S_OK : E_FAIL;
    if (pSurf)
        pSurf->AddRef();
    return pSurf;
}

// Declared early because the two call each other: setRenderTarget can present, which reassigns
// buffers, which binds slots again through setRenderTarget. Passing fRotate as false there ends
// the cycle.
HRESULT setRenderTarget(UmdDevice *pDevice, UINT iSlot, UmdAllocation *pAlloc, UINT iSub, bool fRotate) noexcept;

/** Gives the allocation at a position the back-end buffer it now is (i = -1: the front). */
HRESULT assignBuffer(UmdDevice *pDevice, UmdSwapchain *pSc, int i) noexcept
{
    uint32_t uPos = pSc->iBB, uIndex = 0;
    if (pSc->cRTs > 1)
    {
        // Back buffers count forward from iBB. With 3 allocations and iBB 1, i = -1 gives position
        // 0, i = 0 gives position 1 and i = 1 gives position 2.
        uPos = i < 0 ? frontPosition(pSc) : (pSc->iBB + uint32_t(i)) % pSc->cRTs;
        uIndex = i < 0 ? D3DBACKBUFFER_FRONT : uint32_t(i);
    }
    IDirect3DSurface9 *pSurf = nullptr;
    // The reference returned here passes to the allocation, which is why its previous surface is
    // released even when it is the same one.
    HRESULT hr = pSc->pSwapChainIf->GetBackBuffer(uIndex, 0, &pSurf);
    if (FAILED(hr))
        return hr;
    UmdAllocation *pAlloc = pSc->apRTs[uPos];
    if (auto *pOld = static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf))
    {
        // Contents are carried over just when the list changed and the old surface is not a buffer
        // of the current back-end chain. In an ordinary rotation the buffers already hold the
        // right pictures, and a copy would overwrite them.
        if (isChanged(pSc) && pOld != pSurf && !belongsTo(pOld, pSc->pSwapChainIf))
            pDevice->pDevice9If->StretchRect(pOld, nullptr, pSurf, nullptr, 0);
        pOld->Release();
    }
    pAlloc->pD3DIf = pSurf;
    pAlloc->enmD3DIfType = UMD_KIND_SURFACE;
    // A slot bound to this allocation still has the replaced surface in the back-end device, so it
    // is bound again. With fRotate false this neither presents nor synchronises in the middle of
    // the pass.
    if (isChanged(pSc))
        for (UINT iSlot = 0; iSlot < pDevice->cRTs; iSlot++)
            if (pDevice->apRTs[iSlot] == pAlloc)
                setRenderTarget(pDevice, iSlot, pAlloc, pAlloc->iAlloc, false);
    // With a single allocation the buffer just handed out is filled from the front buffer, so that
    // the allocation still shows what was last presented.
    if (pSc->cRTs == 1 && SUCCEEDED(pSc->pSwapChainIf->GetFrontBufferData(pSc->pRenderTargetFbCopy)))
    {
        pSc->fRTFbCopyUpToDate = true;
        pDevice->pDevice9If->StretchRect(pSc->pRenderTargetFbCopy, nullptr, pSurf, nullptr, 0);
    }
    return S_OK;
}

HRESULT reassignBuffers(UmdDevice *pDevice, UmdSwapchain *pSc) noexcept
{
    // Runs from the front (-1) through the back buffers: for 3 allocations i is -1, 0, 1, and for
    // one it is -1 alone. The cast keeps the comparison signed; against an unsigned count -1 would
    // be a huge number and the loop would not start.
    for (int i = -1; i < int(pSc->cRTs) - 1; i++)
    {
        HRESULT hr = assignBuffer(pDevice, pSc, i);
        if (FAILED(hr))
            return hr;
    }
    // If the report fails the flag stays up and the next swapchainSynch tries again; the buffers
    // are in place, so the caller still gets success.
    if (isChanged(pSc) && SUCCEEDED(swapchainReport(pDevice, pSc)))
        pSc->fFlags &= ~UMD_SWAPCHAIN_CHANGED;
    return S_OK;
}

/** Gives allocations whose surfaces are buffers of a back-end chain about to go surfaces of
 *  their own with the same contents. */
void detachFromChain(UmdDevice *pDevice, UmdSwapchain *pSc, IDirect3DSwapChain9 *pOld,
                     const D3DPRESENT_PARAMETERS &pp) noexcept
{
    IDirect3DSurface9 *pOldFront = nullptr;
    pOld->GetBackBuffer(D3DBACKBUFFER_FRONT, 0, &pOldFront);
    D3DPRESENT_PARAMETERS old{};
    // Counts the old chain's buffers, the front included: 2 back buffers make 3. Swap effect 3
    // counts as one buffer whatever the back-buffer count, and so does a chain whose parameters
    // can't be read.
    uint32_t cOld = 1;
    if (SUCCEEDED(pOld->GetPresentParameters(&old)))
        cOld = old.SwapEffect == 3 ? 1 : old.BackBufferCount + 1;
    for (uint32_t i = 0; i < pSc->cRTs; i++)
    {
        UmdAllocation *pAlloc = pSc->apRTs[i];
        auto *pSurf = static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf);
        // Allocations that already own a separate surface lose nothing with the old chain and keep
        // it.
        if (!pSurf || !belongsTo(pSurf, pOld))
            continue;
        // The handle is passed through a local, so the creation call has no way to write to the
        // allocation's own field.
        HANDLE hShared = reinterpret_cast<HANDLE>(uintptr_t(pAlloc->hSharedHandle));
        IDirect3DSurface9 *pCopy = nullptr;
        HRESULT hr = pDevice->pDevice9If->CreateRenderTarget(pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                                                              pp.MultiSampleType, pp.MultiSampleQuality, 1, &pCopy,
                                                              pAlloc->hSharedHandle ? &hShared : nullptr);
        // On failure the allocation keeps its reference to the old buffer, from which assignBuffer
        // can still copy later.
        if (FAILED(hr))
            continue;
        // The front buffer, or the sole buffer of a chain of one, is read with GetFrontBufferData;
        // the back buffers can be copied directly.
        if (pSurf == pOldFront || cOld == 1)
            hr = pOld->GetFrontBufferData(pCopy);
        else
            hr = pDevice->pDevice9If->StretchRect(pSurf, nullptr, pCopy, nullptr, 0);
        if (FAILED(hr))
        {
            pCopy->Release();
            continue;
        }
        // Dropping the old buffer's reference comes after the copy, which reads from it.
        pSurf->Release();
        pAlloc->pD3DIf = pCopy;
    }
    releaseIf(pOldFront);
}

/** Makes the back-end chain match the chain's allocations (and the back-end device with the
 *  first chain). */
HRESULT swapchainSynch(UmdDevice *pDevice, UmdSwapchain *pSc) noexcept
{
    // Unchanged is not enough by itself: a chain whose back-end object was never made has to go
    // on.
    if (!isChanged(pSc) && pSc->pSwapChainIf)
        return S_OK;
    if (!pSc->cRTs)
        return E_FAIL;
    // The back allocation stands for the whole chain: swapchainOfPresented admits just those with
    // the same size, format, pool and resource flags. iBB must be a valid position here.
    UmdAllocation *pBB = pSc->apRTs[pSc->iBB];
    UmdResource *pRc = pBB->pResource;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pBB->SurfDesc.width;
    pp.BackBufferHeight = pBB->SurfDesc.height;
    pp.BackBufferFormat = pBB->SurfDesc.format;
    // The front buffer is not counted, so 3 allocations ask for 2 back buffers and a single one
    // asks for 0.
    pp.BackBufferCount = pSc->cRTs - 1;
    pp.MultiSampleType = pRc->Desc.MultisampleType;
    pp.MultiSampleQuality = pRc->Desc.MultisampleQuality;
    pp.SwapEffect = (pRc->Desc.fFlags & kFlagDiscardRenderTarget) ? 1 : 0;
    pp.hDeviceWindow = pSc->hWnd;
    pp.Windowed = 1;

    IDirect3DSwapChain9 *pOld = pSc->pSwapChainIf, *pNew = nullptr;
    HWND const hWndBefore = pSc->hWnd;
    HWND hWndCreated = nullptr;
    D3DPRESENT_PARAMETERS cur{};
    if (pOld && SUCCEEDED(pOld->GetPresentParameters(&cur)) && cur.BackBufferCount == pp.BackBufferCount)
    {
        // With an equal buffer count the back-end chain is kept. The extra reference lets the rest
        // treat pNew and pOld as two objects: success releases pOld, failure releases pNew, and
        // one reference remains either way.
        pOld->AddRef();
        pNew = pOld;
    }
    else
    {
        UmdAdapter *pAdapter = pDevice->pAdapter;
        // A window is made just when the chain has none and the adapter's worker thread exists.
        // hWndCreated remembers that this call made it, so that a failure destroys this window and
        // not one the chain had before.
        if (!pSc->hWnd && pAdapter->Worker.pThread)
        {
            void *pvWnd = nullptr;
            HRESULT hr = quilDispWindowCreate(&pAdapter->Worker, pp.BackBufferWidth, pp.BackBufferHeight, &pvWnd);
            if (FAILED(hr))
                return hr;
            hWndCreated = pp.hDeviceWindow = pvWnd;
            swapchainSetWindow(pSc, hWndCreated);
        }
        UINT const fBehaviour = kBehaviourFpuPreserve | ((pDevice->fFlags & 1) ? kBehaviourMultithreaded : 0);
        HRESULT hr;
        if (!pDevice->pDevice9If)
        {
            hr = pAdapter->pD3D9If->CreateDevice(0, D3DDEVTYPE_HAL, pSc->hWnd, fBehaviour, &pp, &pDevice->pDevice9If);
            if (SUCCEEDED(hr))
            {
                // Creating a Direct3D 9 device also creates its first swap chain, so the first
                // chain takes number 0 instead of asking for an additional one.
                hr = pDevice->pDevice9If->GetSwapChain(0, &pNew);
                // Without its chain the device is dropped again; a device pointer left behind
                // would make quilDispEnsureDevice report success.
                if (FAILED(hr))
                    releaseIf(pDevice->pDevice9If);
            }
            else
                pDevice->pDevice9If = nullptr;
        }
        else
        {
            // The contents have to be saved while the old chain still exists and its buffers can
            // be read.
            if (pOld)
                detachFromChain(pDevice, pSc, pOld, pp);
            hr = pDevice->pDevice9If->CreateAdditionalSwapChain(&pp, &pNew);
        }
        if (FAILED(hr))
        {
            if (hWndCreated)
                quilDispWindowDestroy(&pAdapter->Worker, hWndCreated);
            swapchainSetWindow(pSc, hWndBefore);
            return hr;
        }
    }

    // Set before the buffers are handed out, because assignBuffer and frontCopy read the chain
    // from here. The front copy must exist by then too, since a chain of one is filled through it.
    pSc->pSwapChainIf = pNew;
    pSc->fRTFbCopyUpToDate = false;
    HRESULT hr = S_OK;
    // The copy is made once and kept when the back-end chain is replaced; swapchainDestroy
    // releases it.
    if (!pSc->pRenderTargetFbCopy)
        hr = pDevice->pDevice9If->CreateRenderTarget(pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                                                     pp.MultiSampleType, pp.MultiSampleQuality, 1,
                                                     &pSc->pRenderTargetFbCopy, nullptr);
    if (SUCCEEDED(hr))
    {
        for (uint32_t i = 0; i < pSc->cRTs; i++)
            pSc->apRTs[i]->enmD3DIfType = UMD_KIND_SURFACE;
        hr = reassignBuffers(pDevice, pSc);
    }
    if (SUCCEEDED(hr))
        for (uint32_t i = 0; i < pSc->cRTs && SUCCEEDED(hr); i++)
        {
            // Uploads wait until the buffers are assigned, as pD3DIf refers to the new surface
            // from then on.
            UmdAllocation *pAlloc = pSc->apRTs[i];
            if (pAlloc->pvMem && pAlloc->pResource->Desc.Pool == D3DDDIPOOL_SYSTEMMEM)
                hr = quilDispUploadSurface(pAlloc);
        }
    if (FAILED(hr))
    {
        // The chain goes back to its former back-end object and window. The old object's reference
        // has not been touched up to this point, so it is still valid.
        pNew->Release();
        pSc->pSwapChainIf = pOld;
        if (hWndCreated)
            quilDispWindowDestroy(&pDevice->pAdapter->Worker, hWndCreated);
        swapchainSetWindow(pSc, hWndBefore);
        return hr;
    }
    if (pOld)
        pOld->Release();
    return S_OK;
}

HRESULT presentBackend(UmdDevice *pDevice, UmdSwapchain *pSc) noexcept
{
    // A failed present leaves iBB and the surfaces as they were.
    HRESULT hr = pSc->pSwapChainIf->Present(nullptr, nullptr, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    pSc->fRTFbCopyUpToDate = false;
    // The position moves before the buffers are reassigned, as assignBuffer counts from it. With 3
    // allocations and iBB 2 it becomes 0, and position 2, just presented, becomes the front.
    pSc->iBB = (pSc->iBB + 1) % pSc->cRTs;
    return reassignBuffers(pDevice, pSc);
}

/** The chain a presented allocation belongs to: its own, a matching chain still at position 0
 *  that it joins, or a new one. */
HRESULT swapchainOfPresented(UmdDevice *pDevice, UmdAllocation *pAlloc, UmdSwapchain **ppSc) noexcept
{
    *ppSc = pAlloc->pSwapchain;
    if (*ppSc)
        return S_OK;
    UmdSwapchain *pSc;
    RTListForEach(&pDevice->SwapchainList, pSc, UmdSwapchain, Node)
    {
        // This is how a chain grows. The first allocation presented makes a chain of one, whose
        // iBB stays 0 after the present. The second joins at position 1 and the present wraps iBB
        // to 0, so a third can join at position 2. From then on each finds its chain through
        // pSwapchain.
        if (pSc->iBB != 0 || !pSc->cRTs)
            continue;
        const UmdAllocation *pBB = pSc->apRTs[0];
        const QUILWDDM_SURFACE_DESC &a = pBB->SurfDesc, &b = pAlloc->SurfDesc;
        if (a.width != b.width || a.height != b.height || a.format != b.format || a.VidPnSourceId != b.VidPnSourceId)
            continue;
        const UmdResource *pRcA = pBB->pResource, *pRcB = pAlloc->pResource;
        // Two allocations of one resource need no check; across resources the flags and pool must
        // agree, since the present parameters are taken from one resource for all.
        if (pRcA != pRcB && (pRcA->Desc.fFlags != pRcB->Desc.fFlags || pRcA->Desc.Pool != pRcB->Desc.Pool))
            continue;
        HRESULT hr = swapchainAdd(pSc, pAlloc);
        // A matching chain that is full ends the search with an error; no second chain is started.
        if (FAILED(hr))
            return hr;
        // The joining allocation is the one being presented, so it becomes the back buffer.
        pSc->iBB = pSc->cRTs - 1;
        *ppSc = pSc;
        return S_OK;
    }
    pSc = swapchainNew(pDevice);
    if (!pSc)
        return E_OUTOFMEMORY;
    swapchainAdd(pSc, pAlloc);
    pSc->iBB = 0;
    *ppSc = pSc;
    return S_OK;
}

void swapchainDestroy(UmdDevice *pDevice, UmdSwapchain *pSc) noexcept
{
    // The allocations keep their surfaces, on which they hold references of their own; they lose
    // just the link to the chain.
    for (uint32_t i = 0; i < pSc->cRTs; i++)
        pSc->apRTs[i]->pSwapchain = nullptr;
    pSc->cRTs = 0;
    if (pSc->pSwapChainIf)
    {
        releaseIf(pSc->pRenderTargetFbCopy);
        releaseIf(pSc->pSwapChainIf);
        if (pSc->hWnd)
            quilDispWindowDestroy(&pDevice->pAdapter->Worker, pSc->hWnd);
        swapchainSetWindow(pSc, nullptr);
    }
    // The count is already 0, so this tells the kernel of an empty chain. It has to come before
    // the free, as the report reads the chain.
    if (pSc->hSwapchainKm)
        swapchainReport(pDevice, pSc);
    pSc->iBB = UMD_POSITION_NONE;
    // The node leaves the list under the lock before the memory is freed, so a callback that
    // searches under the same lock can't find a freed chain.
    RTCritSectEnter(&g_UmdContexts.Lock);
    RTListNodeRemove(&pSc->Node);
    RTCritSectLeave(&g_UmdContexts.Lock);
    RTMemFree(pSc);
}

HRESULT setRenderTarget(UmdDevice *pDevice, UINT iSlot, UmdAllocation *pAlloc, UINT iSub, bool fRotate) noexcept
{
    HRESULT hr = S_OK;
    IDirect3DSurface9 *pSurf = nullptr;
    if (UmdSwapchain *pSc = pAlloc->pSwapchain)
    {
        if (fRotate)
        {
            // Binding a chain's allocation to slot 0 makes it the back buffer by presenting until
            // it is. With iBB 0 and the allocation at position 2 that takes two presents; the
            // count limits the loop to one full turn.
            if (iSlot == 0)
            {
                for (uint32_t n = 0; n < pSc->cRTs && pSc->apRTs[pSc->iBB] != pAlloc; n++)
                {
                    hr = presentBackend(pDevice, pSc);
                    if (FAILED(hr))
                        return hr;
                }
                if (pSc->apRTs[pSc->iBB] != pAlloc)
                    return E_FAIL;
            }
            hr = swapchainSynch(pDevice, pSc);
            if (FAILED(hr))
                return hr;
        }
        // After a rotation the allocation is the back buffer and gives its own surface. In other
        // slots, or when called from assignBuffer, it may be the front one and give the copy
        // instead.
        pSurf = chainSurface(pSc, pAlloc, &hr);
    }
    else
        pSurf = surfaceOf(pAlloc->pResource, iSub, &hr);
    if (!pSurf)
        return FAILED(hr) ? hr : E_FAIL;
    hr = pDevice->pDevice9If->SetRenderTarget(iSlot, pSurf);
    // The slot remembers the allocation, not the surface, so assignBuffer can find it when the
    // surface changes and quilDispMarkRTsWritten can mark it.
    if (SUCCEEDED(hr))
        pDevice->apRTs[iSlot] = pAlloc;
    // The device holds its own reference to a bound render target.
    pSurf->Release();
    return hr;
}

/** Reports the written shared allocations to the kernel in render submissions of type 7. */
HRESULT submitDirty(UmdDevice *pDevice) noexcept
{
    D3DDDICB_CREATECONTEXT &ctx = pDevice->DefaultContext.Create;
    // Each turn sends one submission with as many allocations as fit; what is left goes in the
    // next, in the buffers the callback hands back.
    while (!RTListIsEmpty(&pDevice->DirtyAllocList))
    {
        auto *pbCmd = static_cast<uint8_t *>(ctx.pCommandBuffer);
        if (!pbCmd || ctx.CommandBufferSize < kcbRenderHeader)
            return E_FAIL;
        uint32_t const au[2] = {kRenderDmaType, 0};
        memcpy(pbCmd, au, sizeof(au));
        uint32_t cbUsed = kcbRenderHeader, c = 0;
        auto *pbAllocs = static_cast<uint8_t *>(ctx.pAllocationList);
        auto *pbPatches = static_cast<uint8_t *>(ctx.pPatchLocationList);
        while (!RTListIsEmpty(&pDevice->DirtyAllocList))
        {
            // Every allocation takes one slot in each list and 4 command bytes, and the last 4
            // bytes stay unused. A 20-byte buffer has 12 left after the header, takes two
            // allocations and stops with 4 left.
            if (c >= ctx.AllocationListSize || c >= ctx.PatchLocationListSize || ctx.CommandBufferSize - cbUsed <= 4)
                break;
            UmdAllocation *pAlloc = RTListGetFirst(&pDevice->DirtyAllocList, UmdAllocation, DirtyNode);
            // An entry is 8 bytes: the kernel handle, then 1 if the allocation was written.
            uint32_t const auEntry[2] = {pAlloc->hAllocation, pAlloc->fWritten ? 1u : 0u};
            memcpy(pbAllocs + size_t(c) * sizeof(auEntry), auEntry, sizeof(auEntry));
            uint32_t auPatch[kcbPatchEntry / 4] = {};
            // The patch entry ties list slot c to its command offset: the third allocation has
            // index 2 and offset 8.
            auPatch[0] = c;            // AllocationIndex
            auPatch[4] = 4 * c;        // PatchOffset
            memcpy(pbPatches + size_t(c) * kcbPatchEntry, auPatch, sizeof(auPatch));
            cbUsed += 4;
            RTListNodeRemove(&pAlloc->DirtyNode);
            // Null links mean "not listed" to quilDispMarkWritten; removal alone must not be
            // relied on for that.
            pAlloc->DirtyNode.pNext = pAlloc->DirtyNode.pPrev = nullptr;
            pAlloc->fWritten = false;
            c++;
        }
        // Without this exit the outer loop would never end, because the list would stay non-empty.
        if (!c)
            return E_FAIL;   // lists with no room: nothing can go
        D3DDDICB_RENDER Render{};
        Render.CommandLength = cbUsed;
        Render.NumAllocations = c;
        Render.NumPatchLocations = c;
        Render.hContext = ctx.hContext;
        HRESULT hr = pDevice->RtCallbacks.pfnRenderCb(pDevice->hRtDevice, &Render);
        if (FAILED(hr))
            return hr;
        // The callback supplies the buffers for the next submission together with their sizes, so
        // all six values must be taken over before the context is used again.
        ctx.pCommandBuffer = Render.pNewCommandBuffer;
        ctx.CommandBufferSize = Render.NewCommandBufferSize;
        ctx.pAllocationList = Render.pNewAllocationList;
        ctx.AllocationListSize = Render.NewAllocationListSize;
        ctx.pPatchLocationList = Render.pNewPatchLocationList;
        ctx.PatchLocationListSize = Render.NewPatchLocationListSize;
        pDevice->pvCmdBuffer = ctx.pCommandBuffer;
        pDevice->cbCmdBuffer = ctx.CommandBufferSize;
    }
    return S_OK;
}

} // namespace

HRESULT quilDispEnsureDevice(UmdDevice *pDevice) noexcept
{
    if (pDevice->pDevice9If)
        return S_OK;
    if (!pDevice->pAdapter->pD3D9If)
        return E_FAIL;
    // A chain of two 4 x 4 surfaces without kernel allocations makes the device.
    auto *pRc = static_cast<UmdResource *>(RTMemAllocZ(offsetof(UmdResource, aAllocations) + 2 * sizeof(UmdAllocation)));
    // The size is the resource up to its trailing array plus two allocations, zeroed, so handles
    // and surface pointers start out null.
    if (!pRc)
        return E_OUTOFMEMORY;
    pRc->pDevice = pDevice;
    pRc->cAllocations = 2;
    pRc->Desc.Format = D3DDDIFMT_A8R8G8B8;
    UmdSwapchain *pSc = swapchainNew(pDevice);
    if (!pSc)
    {
        RTMemFree(pRc);
        return E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < 2; i++)
    {
        UmdAllocation *pAlloc = &pRc->aAllocations[i];
        pAlloc->iAlloc = i;
        pAlloc->pResource = pRc;
        pAlloc->SurfDesc.width = pAlloc->SurfDesc.height = 4;
        pAlloc->SurfDesc.format = D3DDDIFMT_A8R8G8B8;
        pAlloc->SurfDesc.bpp = 32;
        // 4 pixels of 32 bits make a row of 16 bytes.
        pAlloc->SurfDesc.pitch = 16;
        swapchainAdd(pSc, pAlloc);
    }
    // Position 1 also fails the position-0 test in swapchainOfPresented, so a presented allocation
    // does not join this chain.
    pSc->iBB = 1;
    HRESULT hr = swapchainSynch(pDevice, pSc);
    if (FAILED(hr))
    {
        // The chain goes first, because it points at allocations inside the resource freed below.
        swapchainDestroy(pDevice, pSc);
        quilDispReleaseResourceObjects(pRc);
        RTMemFree(pRc);
        return hr;
    }
    // Kept for as long as the chain lives, which still points into it; quilDispSwapchainDestroyAll
    // frees it.
    pDevice->pPlaceholder = pRc;
    return S_OK;
}

void quilDispSwapchainRemoveAllocation(UmdDevice *pDevice, UmdAllocation *pAlloc) noexcept
{
    UmdSwapchain *pSc = pAlloc->pSwapchain;
    if (!pSc)
        return;
    uint32_t k = 0;
    while (k < pSc->cRTs && pSc->apRTs[k] != pAlloc)
        k++;
    if (k == pSc->cRTs)
        return;
    // Closes the gap so that positions stay contiguous, which the modulo arithmetic on cRTs needs.
    memmove(&pSc->apRTs[k], &pSc->apRTs[k + 1], sizeof(pSc->apRTs[0]) * (pSc->cRTs - k - 1));
    pSc->cRTs--;
    pSc->apRTs[pSc->cRTs] = nullptr;
    pAlloc->pSwapchain = nullptr;
    // The same allocation stays the back buffer where possible. Taking A out of A, B, C with iBB 2
    // leaves B, C with iBB 1, still C. If the back buffer itself goes, position 0 takes over.
    if (!pSc->cRTs)
        pSc->iBB = UMD_POSITION_NONE;
    else if (k < pSc->iBB)
        pSc->iBB--;
    else if (k == pSc->iBB)
        pSc->iBB = 0;
    pSc->fFlags |= UMD_SWAPCHAIN_CHANGED;
    // The chain is freed here once empty, so callers must not hold on to it after removing an
    // allocation.
    if (!pSc->cRTs)
        swapchainDestroy(pDevice, pSc);
}

void quilDispSwapchainDestroyAll(UmdDevice *pDevice) noexcept
{
    // Each destroy takes its node off the list, which ends the loop. The placeholder resource must
    // outlast this, as its chain still refers to its allocations.
    while (UmdSwapchain *pSc = RTListGetFirst(&pDevice->SwapchainList, UmdSwapchain, Node))
        swapchainDestroy(pDevice, pSc);
    if (UmdResource *pRc = pDevice->pPlaceholder)
    {
        quilDispReleaseResourceObjects(pRc);
        RTMemFree(pRc);
        pDevice->pPlaceholder = nullptr;
    }
}

void quilDispMarkWritten(UmdDevice *pDevice, UmdAllocation *pAlloc) noexcept
{
    // Allocations without a shared handle are not tracked, and null is accepted so that callers
    // can pass a lookup's result or an empty slot directly.
    if (!pAlloc || !pAlloc->hSharedHandle)
        return;
    // An allocation written several times between flushes is listed once; appending its node twice
    // would corrupt the list.
    if (!pAlloc->DirtyNode.pNext)
        RTListAppend(&pDevice->DirtyAllocList, &pAlloc->DirtyNode);
    pAlloc->fWritten = true;
}

void quilDispMarkRTsWritten(UmdDevice *pDevice) noexcept
{
    for (UINT i = 0; i < pDevice->cRTs; i++)
        quilDispMarkWritten(pDevice, pDevice->apRTs[i]);
}

HRESULT quilDDevPresent(HANDLE hDevice, const D3DDDIARG_PRESENT *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdAllocation *pSrc = allocationOf(pData->hSrcResource, pData->SrcSubResourceIndex);
    UmdAllocation *pDst = allocationOf(pData->hDstResource, pData->DstSubResourceIndex);
    // Without 3D, without a source allocation or without a device, the present goes to the kernel
    // alone.
    if (quilDispIs3D(pDevice->pAdapter) && pSrc && SUCCEEDED(quilDispEnsureDevice(pDevice)))
    {
        UmdSwapchain *pSc = nullptr;
        HRESULT hr = swapchainOfPresented(pDevice, pSrc, &pSc);
        if (hr == E_OUTOFMEMORY)
            return hr;   // a chain that is full takes no more allocations
        // A back-end failure does not stop the present: the kernel is still called, and its result
        // is the one returned.
        if (pSc && SUCCEEDED(swapchainSynch(pDevice, pSc)))
            presentBackend(pDevice, pSc);
    }
    D3DDDICB_PRESENT Present{};
    Present.hSrcAllocation = pSrc ? pSrc->hAllocation : 0;
    Present.hDstAllocation = pDst ? pDst->hAllocation : 0;
    Present.hContext = pDevice->DefaultContext.Create.hContext;
    return pDevice->RtCallbacks.pfnPresentCb(pDevice->hRtDevice, &Present);
}

HRESULT quilDDevFlush(HANDLE hDevice) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    if (!quilDispIs3D(pDevice->pAdapter))
        return S_OK;
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    // The back end is flushed before the kernel hears of the written allocations, so the drawing
    // has been issued by then.
    hr = pDevice->pAdapter->D3D.pfnFlush(static_cast<IDirect3DDevice9Ex *>(pDevice->pDevice9If));
    submitDirty(pDevice);   // the kernel's refusals are not the caller's
    return hr;
}

HRESULT quilDDevSetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    if (pData->RenderTargetIndex >= pDevice->cRTs)
        return E_INVALIDARG;
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    UmdAllocation *pAlloc = allocationOf(pData->hRenderTarget, pData->SubResourceIndex);
    if (!pAlloc)
    {
        // A handle that yields no allocation is an error; a null handle is a request to empty the
        // slot.
        if (pData->hRenderTarget)
            return E_INVALIDARG;
        hr = pDevice->pDevice9If->SetRenderTarget(pData->RenderTargetIndex, nullptr);
        if (SUCCEEDED(hr))
            pDevice->apRTs[pData->RenderTargetIndex] = nullptr;
        return hr;
    }
    // This is the caller that allows rotation, so binding slot 0 here can present the chain.
    return setRenderTarget(pDevice, pData->RenderTargetIndex, pAlloc, pData->SubResourceIndex, true);
}

HRESULT quilDDevBlt(HANDLE hDevice, const D3DDDIARG_BLT *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9 *pDstSurf = surfaceOf(umdResource(pData->hDstResource), pData->DstSubResourceIndex, &hr);
    if (!pDstSurf)
        return FAILED(hr) ? hr : E_FAIL;
    IDirect3DSurface9 *pSrcSurf = nullptr;
    UmdAllocation *pSrc = allocationOf(pData->hSrcResource, pData->SrcSubResourceIndex);
    // A source in a chain may be its front buffer, which is read through the copy; the destination
    // is taken as the resource's own surface.
    if (pSrc && pSrc->pSwapchain)
        pSrcSurf = chainSurface(pSrc->pSwapchain, pSrc, &hr);
    else
        pSrcSurf = surfaceOf(umdResource(pData->hSrcResource), pData->SrcSubResourceIndex, &hr);
    if (!pSrcSurf)
    {
        pDstSurf->Release();
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Point filtering wins if both flags are set; with neither, 0 asks for no filter.
    UINT const uFilter = (pData->Flags & D3DDDI_BLT_POINT) ? 1 : (pData->Flags & D3DDDI_BLT_LINEAR) ? 2 : 0;
    hr = pDevice->pDevice9If->StretchRect(pSrcSurf, &pData->SrcRect, pDstSurf, &pData->DstRect, uFilter);
    pSrcSurf->Release();
    pDstSurf->Release();
    if (FAILED(hr))
        return hr;
    quilDispMarkWritten(pDevice, allocationOf(pData->hDstResource, pData->DstSubResourceIndex));
    return S_OK;
}

HRESULT quilDDevTexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    UmdResource *pDstRc = umdResource(pData->hDstResource), *pSrcRc = umdResource(pData->hSrcResource);
    if (!pDstRc || !pSrcRc || !pDstRc->cAllocations || !pSrcRc->cAllocations)
        return E_INVALIDARG;
    const UmdAllocation &d0 = pDstRc->aAllocations[0], &s0 = pSrcRc->aAllocations[0];
    const D3DDDI_RECT &r = pData->SrcRect;
    // UpdateTexture takes no rectangles, so it serves just when the full source lands at 0, 0 on a
    // destination of the same size and format.
    bool const fWhole = d0.SurfDesc.width == s0.SurfDesc.width && d0.SurfDesc.height == s0.SurfDesc.height
                     && pDstRc->Desc.Format == pSrcRc->Desc.Format && pData->DstPoint.x == 0 && pData->DstPoint.y == 0
                     && r.left == 0 && r.top == 0 && r.right == int32_t(s0.SurfDesc.width)
                     && r.bottom == int32_t(s0.SurfDesc.height);
    bool const fTextures = (d0.enmD3DIfType == UMD_KIND_TEXTURE || d0.enmD3DIfType == UMD_KIND_CUBE)
                        && (s0.enmD3DIfType == UMD_KIND_TEXTURE || s0.enmD3DIfType == UMD_KIND_CUBE);
    if (fWhole && fTextures)
        hr = pDevice->pDevice9If->UpdateTexture(static_cast<IDirect3DBaseTexture9 *>(s0.pD3DIf),
                                                static_cast<IDirect3DBaseTexture9 *>(d0.pD3DIf));
    else
    {
        // Anything else is copied as a rectangle between the two sub-resources 0.
        IDirect3DSurface9 *pSrcSurf = surfaceOf(pSrcRc, 0, &hr);
        if (!pSrcSurf)
            return FAILED(hr) ? hr : E_FAIL;
        IDirect3DSurface9 *pDstSurf = surfaceOf(pDstRc, 0, &hr);
        if (!pDstSurf)
        {
            pSrcSurf->Release();
            return FAILED(hr) ? hr : E_FAIL;
        }
        // The destination has the source's extent, so nothing is scaled: left 10 and right 50
        // copied to x = 5 give 5 to 45.
        D3DDDI_RECT const dst{pData->DstPoint.x, pData->DstPoint.y, pData->DstPoint.x + (r.right - r.left),
                              pData->DstPoint.y + (r.bottom - r.top)};
        hr = pDevice->pDevice9If->StretchRect(pSrcSurf, &r, pDstSurf, &dst, 0);
        pSrcSurf->Release();
        pDstSurf->Release();
    }
    if (FAILED(hr))
        return hr;
    // UpdateTexture can write more than the first level, so all the destination's allocations are
    // marked.
    for (uint32_t i = 0; i < pDstRc->cAllocations; i++)
        quilDispMarkWritten(pDevice, &pDstRc->aAllocations[i]);
    return S_OK;
}

HRESULT quilDDevColorFill(HANDLE hDevice, const D3DDDIARG_COLORFILL *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9 *pSurf = surfaceOf(umdResource(pData->hResource), pData->SubResourceIndex, &hr);
    if (!pSurf)
        return FAILED(hr) ? hr : E_FAIL;
    hr = pDevice->pDevice9If->ColorFill(pSurf, &pData->DstRect, pData->Color);
    pSurf->Release();
    if (FAILED(hr))
        return hr;
    // Marking follows a successful fill, so a failed one is not reported to the kernel at the next
    // flush.
    quilDispMarkWritten(pDevice, allocationOf(pData->hResource, pData->SubResourceIndex));
    return S_OK;
}
