// The user-mode display driver's resources: creation in both modes with the back end's objects
// and the miniport's allocations, opening a resource another device made, destruction, locks
// and unlocks, the display mode and overlays.
#include "QuilDispD3D.h"

#include <rt/log.h>
#include <rt/mem.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The resource and its allocation array share one zeroed block, so a single RTMemFree releases
// both. A count of 0 still gets room for one element, which keeps &aAllocations[0] inside the
// block, while cAllocations stays 0. Returns null when memory runs out.
UmdResource *resourceAlloc(uint32_t cAllocs) noexcept
{
    auto *pRc = static_cast<UmdResource *>(
        RTMemAllocZ(offsetof(UmdResource, aAllocations) + sizeof(UmdAllocation) * std::max(cAllocs, 1u)));
    if (!pRc)
        return nullptr;
    pRc->cAllocations = cAllocs;
    // Each allocation carries its own index and a pointer back to its resource. The back pointers
    // hold because the block is not moved or resized after this.
    for (uint32_t i = 0; i < cAllocs; i++)
    {
        pRc->aAllocations[i].iAlloc = i;
        pRc->aAllocations[i].pResource = pRc;
    }
    return pRc;
}

// Translates the runtime's resource flags into the usage bits handed to the back end's create
// calls. Flags not tested here are dropped; a dynamic render target, for example, gives 0x1 |
// 0x200 = 0x201.
UINT usageOf(UINT fFlags) noexcept
{
    UINT u = 0;
    if (fFlags & D3DDDI_RF_RENDERTARGET)
        u |= 0x1;
    if (fFlags & D3DDDI_RF_DYNAMIC)
        u |= 0x200;
    if (fFlags & D3DDDI_RF_AUTOGENMIPMAP)
        u |= 0x400;
    if (fFlags & D3DDDI_RF_DMAP)
        u |= 0x4000;
    if (fFlags & D3DDDI_RF_WRITEONLY)
        u |= 0x8;
    if (fFlags & D3DDDI_RF_POINTS)
        u |= 0x40;
    if (fFlags & D3DDDI_RF_RTPATCHES)
        u |= 0x80;
    if (fFlags & D3DDDI_RF_NPATCHES)
        u |= 0x100;
    if (fFlags & D3DDDI_RF_TEXTAPI)
        u |= 0x10000000;
    return u;
}

// Only system memory keeps its own pool. Every other pool of the runtime becomes the default pool.
UINT poolOf(UINT uPool) noexcept
{
    return uPool == D3DDDIPOOL_SYSTEMMEM ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
}

// Only these four flags reach the back end's lock calls. AREAVALID, RANGEVALID and NOTIFYONLY are
// dropped here because quilDDevLock acts on them itself.
UINT lockFlagsOf(UINT fFlags) noexcept
{
    UINT u = 0;
    if (fFlags & D3DDDILOCK_READONLY)
        u |= D3DLOCK_READONLY;
    if (fFlags & D3DDDILOCK_NOOVERWRITE)
        u |= D3DLOCK_NOOVERWRITE;
    if (fFlags & D3DDDILOCK_DISCARD)
        u |= D3DLOCK_DISCARD;
    if (fFlags & D3DDDILOCK_DONOTWAIT)
        u |= D3DLOCK_DONOTWAIT;
    return u;
}

// The flags for the lock callback of the non-3D path. READONLY is not passed on; quilDDevLock uses
// it to decide whether the lock dirties the allocation.
UINT kernelLockFlagsOf(UINT fFlags) noexcept
{
    UINT u = 0;
    if (fFlags & D3DDDILOCK_DONOTWAIT)
        u |= D3DDDICB_LOCKFLAGS_DONOTWAIT;
    if (fFlags & D3DDDILOCK_DISCARD)
        u |= D3DDDICB_LOCKFLAGS_DISCARD;
    return u;
}

// Selects the formats whose client pitch quilDDevCreateResource divides by four.
bool isDxt(UINT uFormat) noexcept
{
    return uFormat == D3DDDIFMT_DXT1 || uFormat == D3DDDIFMT_DXT2 || uFormat == D3DDDIFMT_DXT3 ||
           uFormat == D3DDDIFMT_DXT4 || uFormat == D3DDDIFMT_DXT5;
}

/** Copies between client memory and a locked surface or buffer: to the lock when fToLock. */
void copyLocked(const UmdAllocation *pAlloc, void *pvLocked, UINT cbLockPitch, const D3DDDI_RECT *pRect, bool fToLock)
{
    // The const is cast away because the copy also runs towards the client's memory when fToLock
    // is false.
    auto *pbClient = static_cast<uint8_t *>(const_cast<void *>(pAlloc->pvMem));
    auto *pbLock = static_cast<uint8_t *>(pvLocked);
    // A resource without client memory makes this a silent no-op, so callers need not test pvMem
    // first.
    if (!pbClient || !pbLock)
        return;
    UINT const cbPitch = pAlloc->SurfDesc.pitch;
    // Bytes per element, derived from the row size: a pitch of 1024 and a width of 256 give 4. The
    // floor of 1 covers rows with fewer bytes than elements, such as pitch 128 for width 256, and
    // a width of 0 skips the division.
    UINT const cbElement = pAlloc->SurfDesc.width ? std::max(cbPitch / pAlloc->SurfDesc.width, 1u) : 1u;
    auto copy = [fToLock](uint8_t *pbClientAt, uint8_t *pbLockAt, size_t cb) {
        if (fToLock)
            memcpy(pbLockAt, pbClientAt, cb);
        else
            memcpy(pbClientAt, pbLockAt, cb);
    };
    if (pRect)
    {
        // Only the client pointer moves to the rectangle's corner. The locked pointer already
        // stands there, because the lock was taken with the same rectangle or range.
        pbClient += size_t(cbPitch) * pRect->top + size_t(pRect->left) * cbElement;
        UINT const cRows = UINT(pRect->bottom - pRect->top);
        // Full-width rows with equal pitches lie back to back on both sides, so one copy covers
        // them all. Otherwise each row is copied separately, and bytes outside the rectangle stay
        // untouched.
        if (pRect->left == 0 && UINT(pRect->right) == pAlloc->SurfDesc.width && cbLockPitch == cbPitch)
            copy(pbClient, pbLock, size_t(cRows) * cbPitch);
        else
            for (UINT y = 0; y < cRows; y++)
                copy(pbClient + size_t(y) * cbPitch, pbLock + size_t(y) * cbLockPitch,
                     size_t(pRect->right - pRect->left) * cbElement);
        return;
    }
    // A height of 0 counts as one row, which suits buffers described by their width alone.
    UINT const cRows = std::max(pAlloc->SurfDesc.height, 1u);
    // With unequal pitches each row copies the smaller of the two, so neither side is read or
    // written past its own row.
    if (cbLockPitch == cbPitch)
        copy(pbClient, pbLock, size_t(cRows) * cbPitch);
    else
        for (UINT y = 0; y < cRows; y++)
            copy(pbClient + size_t(y) * cbPitch, pbLock + size_t(y) * cbLockPitch, std::min(cbPitch, cbLockPitch));
}

/** A system-memory surface's first contents, from the client's memory. */
HRESULT uploadSurface(UmdAllocation *pAlloc) noexcept
{
    // Expects pD3DIf to hold a surface, not a texture. The whole surface is locked; without client
    // memory copyLocked does nothing and the surface is just locked and unlocked.
    auto *pSurf = static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf);
    D3DLOCKED_RECT Locked{};
    HRESULT hr = pSurf->LockRect(&Locked, nullptr, D3DLOCK_DISCARD);
    if (FAILED(hr))
        return hr;
    copyLocked(pAlloc, Locked.pBits, UINT(Locked.Pitch), nullptr, true);
    return pSurf->UnlockRect();
}

template <typename I>
HRESULT uploadBuffer(UmdAllocation *pAlloc) noexcept
{
    auto *pBuf = static_cast<I *>(pAlloc->pD3DIf);
    void *pv = nullptr;
    // Offset 0 with size 0 locks the whole buffer.
    HRESULT hr = pBuf->Lock(0, 0, &pv, D3DLOCK_DISCARD);
    if (FAILED(hr))
        return hr;
    // Copies pitch times height bytes, with a height of 0 taken as one row. The unlock below runs
    // whether or not there was client memory.
    if (pAlloc->pvMem)
        memcpy(pv, pAlloc->pvMem, size_t(pAlloc->SurfDesc.pitch) * std::max(pAlloc->SurfDesc.height, 1u));
    return pBuf->Unlock();
}

/** Creates the texture or cube texture of a resource into allocation 0: for a creation with the
 *  client's memory and a shared handle to fill when shared, for an opening with the known
 *  shared handle and no client memory. */
HRESULT createTexture(UmdDevice *pDevice, UmdResource *pRc, bool fCreation) noexcept
{
    QuilDispD3DBackend &D3D = pDevice->pAdapter->D3D;
    UmdAllocation *pAlloc0 = &pRc->aAllocations[0];
    UINT const fFlags = pRc->Desc.fFlags;
    HANDLE hShared = reinterpret_cast<HANDLE>(uintptr_t(pAlloc0->hSharedHandle));
    // A null pShared asks for an unshared texture. A creation passes a zero handle for the back
    // end to fill, while an opening passes the handle that quilWddmDDevOpenResource read from the
    // allocation's record.
    HANDLE *pShared = !fCreation || (fFlags & D3DDDI_RF_SHAREDRESOURCE) ? &hShared : nullptr;
    bool const fSysMem = pRc->Desc.Pool == D3DDDIPOOL_SYSTEMMEM;
    void **pavMem = nullptr;
    // The back end takes one client pointer per sub-resource, in allocation order. The array
    // itself is needed just for the create call and is freed before returning; the client's memory
    // is not.
    if (fCreation && fSysMem)
    {
        pavMem = static_cast<void **>(RTMemAllocZ(sizeof(void *) * pRc->cAllocations));
        if (!pavMem)
            return E_FAIL;
        for (uint32_t i = 0; i < pRc->cAllocations; i++)
            pavMem[i] = const_cast<void *>(pRc->aAllocations[i].pvMem);
    }
    auto *pDevice9 = static_cast<IDirect3DDevice9Ex *>(pDevice->pDevice9If);
    HRESULT hr;
    if (fFlags & D3DDDI_RF_CUBEMAP)
    {
        IDirect3DCubeTexture9 *pCube = nullptr;
        // The allocations of a cube are six faces times the mip levels, so 18 allocations make 3
        // levels.
        hr = D3D.pfnCreateCubeTexture(pDevice9, pAlloc0->SurfDesc.width, pRc->cAllocations / 6, usageOf(fFlags),
                                      pRc->Desc.Format, poolOf(pRc->Desc.Pool), &pCube, pShared, pavMem);
        if (SUCCEEDED(hr))
        {
            pAlloc0->pD3DIf = pCube;
            pAlloc0->enmD3DIfType = UMD_KIND_CUBE;
        }
    }
    else
    {
        UINT cx = pAlloc0->SurfDesc.width;
        UINT const cBits = quilWddmBitsForFormat(pRc->Desc.Format);
        // A system-memory texture is made as wide as the client's rows, padding included, so that
        // rows match in length. A width of 100 at 32 bits with a pitch of 512 becomes 512 * 8 / 32
        // = 128 texels. Formats with no known bit count keep the plain width.
        if (fSysMem && cBits)
            cx = (pAlloc0->SurfDesc.pitch * 8 + cBits - 1) / cBits;
        // The width really created, which can exceed SurfDesc.width when the client's rows are
        // padded.
        pAlloc0->cxTexture = cx;
        IDirect3DTexture9 *pTex = nullptr;
        hr = D3D.pfnCreateTexture(pDevice9, cx, pAlloc0->SurfDesc.height, pRc->cAllocations, usageOf(fFlags),
                                  pRc->Desc.Format, poolOf(pRc->Desc.Pool), &pTex, pShared, pavMem);
        if (SUCCEEDED(hr))
        {
            // One texture serves all mip levels, so just allocation 0 holds the object and its
            // kind. The lock and unlock code therefore looks at allocation 0 for the kind,
            // whichever sub-resource is asked for.
            pAlloc0->pD3DIf = pTex;
            pAlloc0->enmD3DIfType = UMD_KIND_TEXTURE;
        }
    }
    // Stored back so that createKernelAllocations can put the handle in the allocation's record,
    // from which another device's opening takes it.
    if (SUCCEEDED(hr) && pShared)
        pAlloc0->hSharedHandle = uint64_t(uintptr_t(hShared));
    RTMemFree(pavMem);
    return hr;
}

/** The 3D-mode objects of a created resource; *pfKernel: kernel allocations wanted too. */
HRESULT createBackendObjects(UmdDevice *pDevice, UmdResource *pRc, bool *pfKernel) noexcept
{
    // The first matching test below decides what is built: depth surfaces, then buffers, then
    // textures, then plain render targets. A render target that is also a texture thus becomes a
    // texture, and so does a resource with no flags at all.
    UINT const fFlags = pRc->Desc.fFlags;
    bool const fShared = (fFlags & D3DDDI_RF_SHAREDRESOURCE) != 0;
    bool const fSysMem = pRc->Desc.Pool == D3DDDIPOOL_SYSTEMMEM;
    *pfKernel = fShared;
    // Must come before pDevice9If is read below, as this call is what makes sure the back end's
    // device exists.
    HRESULT hr = quilDispEnsureDevice(pDevice);
    if (FAILED(hr))
        return hr;
    IDirect3DDevice9 *pDevice9 = pDevice->pDevice9If;
    if (fFlags & D3DDDI_RF_ZBUFFER)
    {
        // Depth surfaces are one object per allocation. On a failure the surfaces already made
        // stay in their allocations, and the caller releases them with
        // quilDispReleaseResourceObjects.
        for (uint32_t i = 0; i < pRc->cAllocations && SUCCEEDED(hr); i++)
        {
            UmdAllocation *pAlloc = &pRc->aAllocations[i];
            IDirect3DSurface9 *pSurf = nullptr;
            hr = pDevice9->CreateDepthStencilSurface(pAlloc->SurfDesc.width, pAlloc->SurfDesc.height, pRc->Desc.Format,
                                                     pRc->Desc.MultisampleType, pRc->Desc.MultisampleQuality, 1, &pSurf,
                                                     nullptr);
            if (FAILED(hr))
                break;
            pAlloc->pD3DIf = pSurf;
            pAlloc->enmD3DIfType = UMD_KIND_SURFACE;
            if (fSysMem)
                hr = uploadSurface(pAlloc);
        }
        return hr;
    }
    if (fFlags & (D3DDDI_RF_VERTEXBUFFER | D3DDDI_RF_INDEXBUFFER))
    {
        bool const fVb = (fFlags & D3DDDI_RF_VERTEXBUFFER) != 0;
        for (uint32_t i = 0; i < pRc->cAllocations && SUCCEEDED(hr); i++)
        {
            UmdAllocation *pAlloc = &pRc->aAllocations[i];
            if (fVb)
            {
                IDirect3DVertexBuffer9 *pVb = nullptr;
                // For buffers SurfDesc.width is the length in bytes; rangeInBuffer relies on the
                // same meaning.
                hr = pDevice9->CreateVertexBuffer(pAlloc->SurfDesc.width, usageOf(fFlags), pRc->Desc.Fvf,
                                                  poolOf(pRc->Desc.Pool), &pVb, nullptr);
                pAlloc->pD3DIf = pVb;
                pAlloc->enmD3DIfType = UMD_KIND_VB;
            }
            else
            {
                IDirect3DIndexBuffer9 *pIb = nullptr;
                hr = pDevice9->CreateIndexBuffer(pAlloc->SurfDesc.width, usageOf(fFlags), pRc->Desc.Format,
                                                 poolOf(pRc->Desc.Pool), &pIb, nullptr);
                pAlloc->pD3DIf = pIb;
                pAlloc->enmD3DIfType = UMD_KIND_IB;
            }
            if (FAILED(hr))
            {
                // Keeps the release pass from touching an allocation whose buffer was not created.
                pAlloc->pD3DIf = nullptr;
                break;
            }
            // The template argument must follow fVb, since uploadBuffer casts pD3DIf without
            // checking the kind.
            if (fSysMem)
                hr = fVb ? uploadBuffer<IDirect3DVertexBuffer9>(pAlloc) : uploadBuffer<IDirect3DIndexBuffer9>(pAlloc);
        }
        return hr;
    }
    if ((fFlags & D3DDDI_RF_TEXTURE) || !fFlags)
    {
        if (fFlags & D3DDDI_RF_CUBEMAP)
        {
            // Cube faces are square, and the level count is the allocation count divided by six,
            // so a remainder would mean an incomplete set of faces. For instance, 12 allocations
            // pass as 2 levels and 10 are refused.
            const QUILWDDM_SURFACE_DESC &s0 = pRc->aAllocations[0].SurfDesc;
            if (s0.width != s0.height || pRc->cAllocations % 6 != 0)
                return E_INVALIDARG;
        }
        return createTexture(pDevice, pRc, true);
    }
    // What is left must be a plain render target; any other combination of flags is refused.
    // Render targets want kernel allocations even when they are not shared.
    if (!(fFlags & D3DDDI_RF_RENDERTARGET))
        return E_FAIL;
    *pfKernel = true;
    // On this early return pD3DIf stays null and the kind stays unset, but *pfKernel is already
    // true, so the kernel allocations are still made.
    if (RTListIsEmpty(&pDevice->SwapchainList))
        return S_OK;   // the device's first render targets make its swap chain
    for (uint32_t i = 0; i < pRc->cAllocations && SUCCEEDED(hr); i++)
    {
        UmdAllocation *pAlloc = &pRc->aAllocations[i];
        HANDLE hShared = reinterpret_cast<HANDLE>(uintptr_t(pAlloc->hSharedHandle));
        IDirect3DSurface9 *pSurf = nullptr;
        // A shared target passes a pointer to its handle, zero at creation, for the back end to
        // fill. The filled handle is saved below so that it reaches the allocation's record.
        hr = pDevice9->CreateRenderTarget(pAlloc->SurfDesc.width, pAlloc->SurfDesc.height, pRc->Desc.Format,
                                          pRc->Desc.MultisampleType, pRc->Desc.MultisampleQuality,
                                          (fFlags & D3DDDI_RF_NOTLOCKABLE) ? 0 : 1, &pSurf, fShared ? &hShared : nullptr);
        if (FAILED(hr))
            break;
        if (fShared)
            pAlloc->hSharedHandle = uint64_t(uintptr_t(hShared));
        pAlloc->pD3DIf = pSurf;
        pAlloc->enmD3DIfType = UMD_KIND_SURFACE;
        if (fSysMem)
            hr = uploadSurface(pAlloc);
    }
    return hr;
}

/** What a created allocation tells the miniport. */
QUILWDDM_SURFACE_DESC sentSurface(const UmdResource *pRc, const UmdAllocation *pAlloc) noexcept
{
    // Works on a copy. The allocation's own description changes only after the kernel has accepted
    // the allocations.
    QUILWDDM_SURFACE_DESC d = pAlloc->SurfDesc;
    // FourCC formats are reported with 0 bits per pixel, so their size rests on the pitch the
    // client gave.
    d.bpp = quilDispIsFourCC(d.format) ? 0 : quilWddmBitsForFormat(d.format);
    // A missing pitch is computed from whole bytes, rounded up: 5 pixels at 4 bits are 20 bits,
    // and (20 + 7) / 8 gives 3 bytes. This must precede cbSize, which multiplies by the pitch.
    if (!d.pitch)
        d.pitch = (d.bpp * d.width + 7) / 8;
    d.cbSize = d.height * d.pitch;
    d.VidPnSourceId = pRc->Desc.VidPnSourceId;
    d.RefreshRateNumerator = pRc->Desc.RefreshRateNumerator;
    d.RefreshRateDenominator = pRc->Desc.RefreshRateDenominator;
    return d;
}

// Asks the runtime for kernel allocations in one of two shapes. One request ties them all to a
// kernel resource and fills hKMResource; separate requests leave it null. quilDDevDestroyResource
// reads that difference to choose how to free them.
HRESULT createKernelAllocations(UmdDevice *pDevice, UmdResource *pRc, bool fOneRequest) noexcept
{
    uint32_t const c = pRc->cAllocations;
    auto *paRecords = static_cast<QUILWDDM_ALLOCINFO *>(RTMemAllocZ(sizeof(QUILWDDM_ALLOCINFO) * c));
    auto *paInfos = static_cast<D3DDDI_ALLOCATIONINFO *>(RTMemAllocZ(sizeof(D3DDDI_ALLOCATIONINFO) * c));
    // Either array may have been obtained when the other failed; freeing null does nothing, so
    // both are freed without a test.
    if (!paRecords || !paInfos)
    {
        RTMemFree(paRecords);
        RTMemFree(paInfos);
        return E_OUTOFMEMORY;
    }
    for (uint32_t i = 0; i < c; i++)
    {
        UmdAllocation *pAlloc = &pRc->aAllocations[i];
        paRecords[i].enmType = QUILWDDM_ALLOC_RESOURCE;
        paRecords[i].fFlags = pRc->Desc.fFlags;
        paRecords[i].hSharedHandle = pAlloc->hSharedHandle;
        paRecords[i].SurfDesc = sentSurface(pRc, pAlloc);
        paInfos[i].pSystemMem = pAlloc->pvMem;
        // Each info points into paRecords, so the records must stay allocated until the last
        // callback has returned.
        paInfos[i].pPrivateDriverData = &paRecords[i];
        paInfos[i].PrivateDriverDataSize = sizeof(paRecords[i]);
        paInfos[i].VidPnSourceId = pRc->Desc.VidPnSourceId;
        paInfos[i].Flags = (pRc->Desc.fFlags & D3DDDI_RF_PRIMARY) ? D3DDDI_ALLOCATIONINFO_PRIMARY : 0;
    }
    HRESULT hr = S_OK;
    if (fOneRequest)
    {
        // The resource-wide record that quilWddmDDevOpenResource later receives as private data.
        // That function demands exactly this structure's size, so the two must change together.
        QUILWDDM_RCINFO RcRecord{QUILWDDM_RESOURCE_RECORD_UMD, pRc->Desc, c};
        D3DDDICB_ALLOCATE Alloc{&RcRecord, sizeof(RcRecord), pRc->hRtResource, 0, c, paInfos};
        hr = pDevice->RtCallbacks.pfnAllocateCb(pDevice->hRtDevice, &Alloc);
        if (SUCCEEDED(hr))
            pRc->hKMResource = Alloc.hKMResource;
    }
    else
        for (uint32_t i = 0; i < c && SUCCEEDED(hr); i++)
        {
            // No resource handle and no resource record, just a single allocation for each call.
            // The loop stops at the first failure.
            D3DDDICB_ALLOCATE Alloc{nullptr, 0, nullptr, 0, 1, &paInfos[i]};
            hr = pDevice->RtCallbacks.pfnAllocateCb(pDevice->hRtDevice, &Alloc);
        }
    // Handles and descriptions are taken over only once every request has succeeded. The stored
    // SurfDesc now includes the computed bpp, pitch and size, which the non-3D lock uses to find
    // its offset.
    if (SUCCEEDED(hr))
        for (uint32_t i = 0; i < c; i++)
        {
            UmdAllocation *pAlloc = &pRc->aAllocations[i];
            pAlloc->hAllocation = paInfos[i].hAllocation;
            pAlloc->enmType = QUILWDDM_ALLOC_RESOURCE;
            pAlloc->SurfDesc = paRecords[i].SurfDesc;
        }
    RTMemFree(paRecords);
    RTMemFree(paInfos);
    return hr;
}

/** The cube face and level of a sub-resource. */
void cubeIndex(const UmdResource *pRc, UINT iSub, UINT *puFace, UINT *puLevel) noexcept
{
    // Sub-resources run through all levels of one face before the next face starts. With 18
    // allocations there are 3 levels, so sub-resource 7 is face 7 / 3 = 2, level 7 % 3 = 1. The
    // floor of 1 prevents a division by zero for fewer than six allocations.
    UINT const cLevels = std::max(pRc->cAllocations / 6, 1u);
    *puFace = iSub / cLevels;
    *puLevel = iSub % cLevels;
}

// Locks the back-end object behind a sub-resource. Callers must already know that the kind is
// surface, texture or cube, because the default branch casts to a cube texture without checking.
HRESULT lockSurfaceKind(UmdResource *pRc, UmdAllocation *pAlloc, UINT iSub, const D3DDDI_RECT *pRect, UINT fD3DFlags,
                        D3DLOCKED_RECT *pLocked) noexcept
{
    UmdAllocation *pAlloc0 = &pRc->aAllocations[0];
    switch (pAlloc0->enmD3DIfType)
    {
        // Surfaces are separate objects, so this case uses the sub-resource's own allocation. The
        // other kinds go through allocation 0 and select the level, or the face and level, by
        // index.
        case UMD_KIND_SURFACE:
            return static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf)->LockRect(pLocked, pRect, fD3DFlags);
        case UMD_KIND_TEXTURE:
            return static_cast<IDirect3DTexture9 *>(pAlloc0->pD3DIf)->LockRect(iSub, pLocked, pRect, fD3DFlags);
        default:
        {
            UINT uFace, uLevel;
            cubeIndex(pRc, iSub, &uFace, &uLevel);
            return static_cast<IDirect3DCubeTexture9 *>(pAlloc0->pD3DIf)->LockRect(uFace, uLevel, pLocked, pRect,
                                                                                    fD3DFlags);
        }
    }
}

// Chooses the object exactly as lockSurfaceKind does; a change to one switch needs the same change
// in the other, or a lock would be undone on a different object or level.
HRESULT unlockSurfaceKind(UmdResource *pRc, UmdAllocation *pAlloc, UINT iSub) noexcept
{
    UmdAllocation *pAlloc0 = &pRc->aAllocations[0];
    switch (pAlloc0->enmD3DIfType)
    {
        case UMD_KIND_SURFACE:
            return static_cast<IDirect3DSurface9 *>(pAlloc->pD3DIf)->UnlockRect();
        case UMD_KIND_TEXTURE:
            return static_cast<IDirect3DTexture9 *>(pAlloc0->pD3DIf)->UnlockRect(iSub);
        default:
        {
            UINT uFace, uLevel;
            cubeIndex(pRc, iSub, &uFace, &uLevel);
            return static_cast<IDirect3DCubeTexture9 *>(pAlloc0->pD3DIf)->UnlockRect(uFace, uLevel);
        }
    }
}

/** Buffers' lock and unlock through their interface. */
HRESULT bufferLock(UmdAllocation *pAlloc, UINT off, UINT cb, void **ppv, UINT f) noexcept
{
    // Anything but a vertex buffer is treated as an index buffer, so the caller has to check the
    // kind beforehand.
    if (pAlloc->enmD3DIfType == UMD_KIND_VB)
        return static_cast<IDirect3DVertexBuffer9 *>(pAlloc->pD3DIf)->Lock(off, cb, ppv, f);
    return static_cast<IDirect3DIndexBuffer9 *>(pAlloc->pD3DIf)->Lock(off, cb, ppv, f);
}

HRESULT bufferUnlock(UmdAllocation *pAlloc) noexcept
{
    if (pAlloc->enmD3DIfType == UMD_KIND_VB)
        return static_cast<IDirect3DVertexBuffer9 *>(pAlloc->pD3DIf)->Unlock();
    return static_cast<IDirect3DIndexBuffer9 *>(pAlloc->pD3DIf)->Unlock();
}

// True when the client may draw while it holds the lock, and promises either new contents or no
// overwriting. For such locks quilDDevLock skips the back end's lock, and quilDDevUnlock skips the
// copy and the unlock. Both must reach the same answer, so unlock tests the flags that lock
// stored.
bool drawsFromLocked(UINT f) noexcept
{
    return (f & D3DDDILOCK_MIGHTDRAWFROMLOCKED) && (f & (D3DDDILOCK_DISCARD | D3DDDILOCK_NOOVERWRITE));
}

// Records what a write lock may have changed. An allocation is clean, dirty in one rectangle, or
// dirty as a whole; a null pRect means the whole.
void growDirty(UmdAllocation *pAlloc, const D3DDDI_RECT *pRect) noexcept
{
    if (!pRect)
    {
        pAlloc->fDirty = UMD_DIRTY;
        return;
    }
    // The first rectangle on a clean allocation is taken as it is. Merging it with the old
    // DirtyRect would bring in stale bounds.
    if (!(pAlloc->fDirty & UMD_DIRTY))
    {
        pAlloc->fDirty = UMD_DIRTY | UMD_DIRTY_RECT;
        pAlloc->DirtyRect = *pRect;
    }
    else if (pAlloc->fDirty & UMD_DIRTY_RECT)
    {
        // Grows to the bounding box of both: (0,0,10,10) and (5,5,20,8) become (0,0,20,10). An
        // allocation already dirty as a whole does not reach this branch and stays whole.
        D3DDDI_RECT &r = pAlloc->DirtyRect;
        r.left = std::min(r.left, pRect->left);
        r.top = std::min(r.top, pRect->top);
        r.right = std::max(r.right, pRect->right);
        r.bottom = std::max(r.bottom, pRect->bottom);
    }
}

// Turns the dirty state into the private record sent with overlay calls. A clean allocation yields
// all zeros, and the rectangle is filled in only when its flag is set.
QuilWddmOverlayFlipPrivate dirtyRecord(const UmdAllocation *pAlloc) noexcept
{
    QuilWddmOverlayFlipPrivate d{};
    if (pAlloc->fDirty & UMD_DIRTY)
    {
        d.fDirtyRegionFlags = (pAlloc->fDirty & UMD_DIRTY_RECT)
                                  ? QUILWDDM_DIRTYREGION_F_VALID | QUILWDDM_DIRTYREGION_F_RECT_VALID
                                  : QUILWDDM_DIRTYREGION_F_VALID;
        if (d.fDirtyRegionFlags & QUILWDDM_DIRTYREGION_F_RECT_VALID)
            d.DirtyRect = QuilWddmRect{pAlloc->DirtyRect.left, pAlloc->DirtyRect.top, pAlloc->DirtyRect.right,
                                       pAlloc->DirtyRect.bottom};
    }
    return d;
}

// Called after an overlay call has delivered the dirty region. While a lock is still held the
// region is kept, since the client may go on writing into it.
void clearDirtyUnlocked(UmdAllocation *pAlloc) noexcept
{
    if (!pAlloc->cLocks)
        pAlloc->fDirty = 0;
}

// Creating and updating an overlay send the colour keys together with the dirty region; a flip
// sends the dirty region alone.
QuilWddmOverlayInfoPrivate overlayRecord(const D3DDDIARG_CREATEOVERLAY::Info &info, const UmdAllocation *pAlloc) noexcept
{
    QuilWddmOverlayFlipPrivate const Dirty = dirtyRecord(pAlloc);
    return QuilWddmOverlayInfoPrivate{info.Flags, info.DstColorKeyLow, info.DstColorKeyHigh, info.SrcColorKeyLow,
                                      info.SrcColorKeyHigh, Dirty.fDirtyRegionFlags, Dirty.DirtyRect};
}

} // namespace

// A FourCC code has four nonzero bytes. YUY2, which is 0x32595559, passes; a small enumerated
// format such as 21 fails the first test, and 0x01000000 fails because its lower bytes are zero.
bool quilDispIsFourCC(uint32_t uFormat) noexcept
{
    return uFormat > 0xFFFFFF && (uFormat & 0xFF) && (uFormat & 0xFF00) && (uFormat & 0xFF0000);
}

// Gives the file-local uploadSurface a name with external linkage; the same preconditions apply.
HRESULT quilDispUploadSurface(UmdAllocation *pAlloc) noexcept
{
    return uploadSurface(pAlloc);
}

// Drops the back end's objects and the dirty-list links, but neither the kernel allocations nor
// the resource's memory. It copes with half-built resources and with repeated calls, because null
// pointers are skipped and released ones are set to null.
void quilDispReleaseResourceObjects(UmdResource *pRc) noexcept
{
    for (uint32_t i = 0; i < pRc->cAllocations; i++)
    {
        UmdAllocation *pAlloc = &pRc->aAllocations[i];
        if (pAlloc->pD3DIf)
        {
            pAlloc->pD3DIf->Release();
            pAlloc->pD3DIf = nullptr;
        }
        // The nodes start zeroed, so a null pNext means the allocation is in no list. Unlinking
        // has to happen before the caller frees the block the node lives in.
        if (pAlloc->DirtyNode.pNext)
        {
            RTListNodeRemove(&pAlloc->DirtyNode);
            pAlloc->DirtyNode.pNext = pAlloc->DirtyNode.pPrev = nullptr;
        }
    }
}

// Builds the resource in steps: description, back-end objects in 3D mode, kernel allocations, then
// the device's list. Until the last step nothing else refers to the resource, so a failure only
// has to release its objects and free it.
HRESULT quilDDevCreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *pResource) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = resourceAlloc(pResource->SurfCount);
    if (!pRc)
        return E_OUTOFMEMORY;
    // On entry hResource is the runtime's handle; on success it is replaced with the driver's own
    // pointer. The runtime's handle is kept here because the allocate and deallocate callbacks
    // need it.
    pRc->hRtResource = pResource->hResource;
    pRc->pDevice = pDevice;
    pRc->fFlags = UMD_RES_CREATED;
    pRc->Desc = QuilWddmResourceDesc{pResource->Flags,
                                     pResource->Format,
                                     pResource->Pool,
                                     pResource->MultisampleType,
                                     pResource->MultisampleQuality,
                                     pResource->MipLevels,
                                     pResource->Fvf,
                                     pResource->VidPnSourceId,
                                     pResource->RefreshRate.Numerator,
                                     pResource->RefreshRate.Denominator,
                                     pResource->Rotation};
    bool const fDxt = isDxt(pResource->Format);
    for (uint32_t i = 0; i < pResource->SurfCount; i++)
    {
        const D3DDDI_SURFACEINFO &s = pResource->pSurfList[i];
        UmdAllocation *pAlloc = &pRc->aAllocations[i];
        pAlloc->pvMem = s.pSysMem;
        pAlloc->SurfDesc.width = s.Width;
        pAlloc->SurfDesc.height = s.Height;
        pAlloc->SurfDesc.depth = s.Depth;
        // The client's pitch for DXT formats covers a row of 4x4 blocks, that is, four pixel rows.
        // Dividing by 4 gives bytes per pixel row: DXT1 at width 256 has 64 blocks of 8 bytes, 512
        // in all, and is stored as 128, so pitch times height is again the real size.
        pAlloc->SurfDesc.pitch = fDxt ? s.SysMemPitch >> 2 : s.SysMemPitch;
        pAlloc->SurfDesc.slicePitch = s.SysMemSlicePitch;
        pAlloc->SurfDesc.format = pResource->Format;
    }

    // Outside 3D mode there are no back-end objects, and the allocations always go out as one
    // request.
    bool fKernel = true;
    bool fOneRequest = true;
    HRESULT hr = S_OK;
    if (quilDispIs3D(pDevice->pAdapter))
    {
        // Runs before the kernel allocations because it fills in the shared handles that their
        // records carry, and because it decides whether such allocations are wanted at all.
        hr = createBackendObjects(pDevice, pRc, &fKernel);
        if (FAILED(hr))
        {
            quilDispReleaseResourceObjects(pRc);
            RTMemFree(pRc);
            return hr;
        }
        // In 3D mode only shared resources need a kernel resource that another device can open;
        // unshared render targets get separate allocations.
        fOneRequest = (pResource->Flags & D3DDDI_RF_SHAREDRESOURCE) != 0;
    }
    if (fKernel)
    {
        hr = createKernelAllocations(pDevice, pRc, fOneRequest);
        if (FAILED(hr))
        {
            quilDispReleaseResourceObjects(pRc);
            RTMemFree(pRc);
            return hr;
        }
    }
    // Both the handle and the list link are set only on full success, so the device's list holds
    // finished resources.
    pResource->hResource = pRc;
    RTListAppend(&pDevice->ResourceList, &pRc->DeviceNode);
    return S_OK;
}

// Takes the resource apart in the reverse direction: list, swap chain, back-end objects, kernel
// allocations, memory. The memory is freed even if the deallocate callback fails, so the handle is
// invalid afterwards whatever is returned.
HRESULT quilDDevDestroyResource(HANDLE hDevice, HANDLE hResource) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = umdResource(hResource);
    if (pRc->DeviceNode.pNext)
        RTListNodeRemove(&pRc->DeviceNode);
    if (quilDispIs3D(pDevice->pAdapter))
    {
        // The swap chain has to let go of each allocation before the objects are released and the
        // block is freed, or it would keep pointers to them.
        for (uint32_t i = 0; i < pRc->cAllocations; i++)
            quilDispSwapchainRemoveAllocation(pDevice, &pRc->aAllocations[i]);
        quilDispReleaseResourceObjects(pRc);
    }
    HRESULT hr = S_OK;
    if (pRc->hKMResource)
    {
        // An opened resource belongs to the device that created it, so its kernel allocations are
        // left alone here.
        if (!(pRc->fFlags & UMD_RES_OPENED))
        {
            // Passing the runtime's resource handle with a count of 0 frees all allocations of the
            // resource at once.
            D3DDDICB_DEALLOCATE Dealloc{pRc->hRtResource, 0, nullptr};
            hr = pDevice->RtCallbacks.pfnDeallocateCb(pDevice->hRtDevice, &Dealloc);
        }
    }
    else
        for (uint32_t i = 0; i < pRc->cAllocations; i++)
            if (pRc->aAllocations[i].hAllocation)
            {
                // Allocations made by separate requests are freed one by one through their own
                // handles. The callback's result is not passed on in this branch.
                D3DDDICB_DEALLOCATE Dealloc{nullptr, 1, &pRc->aAllocations[i].hAllocation};
                pDevice->RtCallbacks.pfnDeallocateCb(pDevice->hRtDevice, &Dealloc);
            }
    RTMemFree(pRc);
    return hr;
}

// Rebuilds a resource from the private records stored with its allocations. With a resource-wide
// record it came from createKernelAllocations; without one it must be a shared primary, shadow or
// staging allocation.
HRESULT quilWddmDDevOpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = resourceAlloc(pData->NumAllocations);
    if (!pRc)
    {
        RTLogBackdoorPrintf("quilWddmDDevOpenResource: quilResourceAlloc failed for hDevice(0x%p), NumAllocations(%d)\n",
                            hDevice, int(pData->NumAllocations));
        return E_OUTOFMEMORY;
    }
    pRc->fFlags = UMD_RES_OPENED;
    pRc->pDevice = pDevice;
    pRc->hRtResource = pData->hResource;
    pRc->hKMResource = pData->hKMResource;
    pRc->Desc.Rotation = pData->Rotation;
    // Usable at any point before the resource enters the device's list; it releases whatever has
    // been built and frees the block.
    auto fail = [pRc](HRESULT hr) {
        quilDispReleaseResourceObjects(pRc);
        RTMemFree(pRc);
        return hr;
    };
    auto *paOpen = pData->pOpenAllocationInfo;
    if (pData->pPrivateDriverData && pData->PrivateDriverDataSize)
    {
        // The record must have exactly the size this driver writes. It is then copied to a local
        // variable, so the runtime's buffer need not be aligned for the structure.
        if (pData->PrivateDriverDataSize != sizeof(QUILWDDM_RCINFO))
            return fail(E_INVALIDARG);
        QUILWDDM_RCINFO RcRecord;
        memcpy(&RcRecord, pData->pPrivateDriverData, sizeof(RcRecord));
        pRc->fFlags = UMD_RES_OPENED | RcRecord.fFlags;
        // Replaces the whole description, including the rotation set above; in the branch without
        // a resource record that rotation is kept.
        pRc->Desc = RcRecord.RcDesc;
        for (uint32_t i = 0; i < pData->NumAllocations; i++)
        {
            if (paOpen[i].PrivateDriverDataSize != sizeof(QUILWDDM_ALLOCINFO))
                return fail(E_INVALIDARG);
            QUILWDDM_ALLOCINFO Rec;
            memcpy(&Rec, paOpen[i].pPrivateDriverData, sizeof(Rec));
            UmdAllocation *pAlloc = &pRc->aAllocations[i];
            pAlloc->hAllocation = paOpen[i].hAllocation;
            pAlloc->enmType = Rec.enmType;
            pAlloc->hSharedHandle = Rec.hSharedHandle;
            pAlloc->SurfDesc = Rec.SurfDesc;
        }
        UINT const fFlags = pRc->Desc.fFlags;
        // Comes after the loop because createTexture needs the shared handle, size and pitch of
        // allocation 0. Other kinds of resource are opened without a back-end object.
        if (((fFlags & D3DDDI_RF_TEXTURE) || !fFlags) && quilDispIs3D(pDevice->pAdapter) && pData->NumAllocations)
        {
            HRESULT hr = quilDispEnsureDevice(pDevice);
            if (SUCCEEDED(hr))
                hr = createTexture(pDevice, pRc, false);
            if (FAILED(hr))
                return fail(hr);
        }
    }
    else
    {
        // With no resource-wide record the description is put together from fixed values and the
        // first allocation's record, which is why at least one allocation is required.
        pRc->Desc.Pool = D3DDDIPOOL_LOCALVIDMEM;
        pRc->Desc.MultisampleType = 0;
        pRc->Desc.MultisampleQuality = 0;
        pRc->Desc.fFlags = 0;
        if (!pData->NumAllocations || paOpen[0].PrivateDriverDataSize < sizeof(QUILWDDM_ALLOCINFO))
            return fail(E_INVALIDARG);
        QUILWDDM_ALLOCINFO Rec;
        memcpy(&Rec, paOpen[0].pPrivateDriverData, sizeof(Rec));
        // The first allocation's type decides: a shared primary marks the resource as primary,
        // shadow and staging allocations leave the flags at 0, and other types are refused.
        if (Rec.enmType == QUILWDDM_ALLOC_SHARED_PRIMARY)
            pRc->Desc.fFlags = D3DDDI_RF_PRIMARY;
        else if (Rec.enmType != QUILWDDM_ALLOC_SHADOW && Rec.enmType != QUILWDDM_ALLOC_STAGING)
            return fail(E_INVALIDARG);
        pRc->Desc.Format = Rec.SurfDesc.format;
        pRc->Desc.VidPnSourceId = Rec.SurfDesc.VidPnSourceId;
        pRc->Desc.RefreshRateNumerator = Rec.SurfDesc.RefreshRateNumerator;
        pRc->Desc.RefreshRateDenominator = Rec.SurfDesc.RefreshRateDenominator;
        for (uint32_t i = 0; i < pData->NumAllocations; i++)
        {
            if (paOpen[i].PrivateDriverDataSize < sizeof(QUILWDDM_ALLOCINFO))
            {
                RTLogBackdoorPrintf("quilAllocationInit: ERROR: PrivateDriverDataSize(%d) < (%d)\n",
                                    int(paOpen[i].PrivateDriverDataSize), int(sizeof(QUILWDDM_ALLOCINFO)));
                return fail(E_INVALIDARG);
            }
            memcpy(&Rec, paOpen[i].pPrivateDriverData, sizeof(Rec));
            UmdAllocation *pAlloc = &pRc->aAllocations[i];
            pAlloc->hAllocation = paOpen[i].hAllocation;
            pAlloc->enmType = Rec.enmType;
            pAlloc->pvMem = nullptr;
            pAlloc->SurfDesc = Rec.SurfDesc;
        }
    }
    // From here on the runtime passes the driver's pointer back as the handle; its own handle was
    // saved in hRtResource above.
    pData->hResource = pRc;
    RTListAppend(&pDevice->ResourceList, &pRc->DeviceNode);
    return S_OK;
}

// Frees the driver's side of all resources left on a device without calling the deallocate
// callback. Taking the first entry anew each time avoids stepping through a node that has just
// been freed.
void quilDispResourceFreeAll(UmdDevice *pDevice) noexcept
{
    while (UmdResource *pRc = RTListGetFirst(&pDevice->ResourceList, UmdResource, DeviceNode))
    {
        RTListNodeRemove(&pRc->DeviceNode);
        quilDispReleaseResourceObjects(pRc);
        RTMemFree(pRc);
    }
}

namespace {

/** A buffer's lock range lies inside the buffer: the driver copies that range between the
 *  client's memory and the back end's buffer. */
bool rangeInBuffer(const UmdAllocation *pAlloc, const D3DDDIARG_LOCK *pData) noexcept
{
    // Without RANGEVALID the lock covers the whole buffer and Range is not looked at.
    if (!(pData->Flags & D3DDDILOCK_RANGEVALID))
        return true;
    UINT const cb = pAlloc->SurfDesc.width;
    // Compares by subtraction so that the sum cannot wrap. In a 64-byte buffer, offset 16 with
    // size 0xFFFFFFF8 would add up to 8 and seem to fit; here the size is compared with 64 - 16 =
    // 48 and refused. The first test keeps the subtraction from going below zero.
    return pData->Range.Offset <= cb && pData->Range.Size <= cb - pData->Range.Offset;
}

} // namespace

// In 3D mode the first lock of a sub-resource locks the back-end object, and nested locks share
// its pointer by counting. In the other mode each call goes to the runtime's lock callback, and
// writes are recorded as dirty for the overlay calls.
HRESULT quilDDevLock(HANDLE hDevice, D3DDDIARG_LOCK *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = umdResource(pData->hResource);
    if (pData->SubResourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    UmdAllocation *pAlloc = &pRc->aAllocations[pData->SubResourceIndex];
    UINT const fFlags = pData->Flags;
    if (quilDispIs3D(pDevice->pAdapter))
    {
        // The kind is read from allocation 0, as it is the only one set for textures and cubes.
        uint32_t const uKind = pRc->aAllocations[0].enmD3DIfType;
        if (uKind == UMD_KIND_SURFACE || uKind == UMD_KIND_TEXTURE || uKind == UMD_KIND_CUBE)
        {
            const D3DDDI_RECT *pRect = (fFlags & D3DDDILOCK_AREAVALID) ? &pData->Area : nullptr;
            D3DLOCKED_RECT Locked{};
            HRESULT hr = S_OK;
            // Flags, area, pointer and pitch are remembered from this first lock. Nested locks get
            // the same pointer back, whatever area they name.
            if (!pAlloc->cLocks)
            {
                hr = lockSurfaceKind(pRc, pAlloc, pData->SubResourceIndex, pRect, lockFlagsOf(fFlags), &Locked);
                if (FAILED(hr))
                    return hr;
                pAlloc->fLockFlags = fFlags;
                if (pRect)
                    pAlloc->LockArea = *pRect;
                pAlloc->pvLocked = Locked.pBits;
                pAlloc->cbLockPitch = UINT(Locked.Pitch);
            }
            else if ((pAlloc->fLockFlags & D3DDDILOCK_READONLY) && !(fFlags & D3DDDILOCK_READONLY))
            {
                // A write lock on top of a read-only one has to be taken again with write access.
                // The object is unlocked and relocked, and the count is left alone because the
                // earlier holder still owes its unlock.
                hr = unlockSurfaceKind(pRc, pAlloc, pData->SubResourceIndex);
                if (SUCCEEDED(hr))
                    hr = lockSurfaceKind(pRc, pAlloc, pData->SubResourceIndex, pRect, lockFlagsOf(fFlags), &Locked);
                if (FAILED(hr))
                    return hr;
                pAlloc->fLockFlags &= ~D3DDDILOCK_READONLY;
                pAlloc->pvLocked = Locked.pBits;
                pAlloc->cbLockPitch = UINT(Locked.Pitch);
            }
            pAlloc->cLocks++;
            // A notify-only caller works in its own memory and asks for no pointer, so pData is
            // left as it was. The lock is counted all the same and needs its unlock.
            if (!(fFlags & D3DDDILOCK_NOTIFYONLY))
            {
                pData->pSurfData = pAlloc->pvLocked;
                pData->Pitch = pAlloc->cbLockPitch;
                pData->SlicePitch = 0;
            }
            return S_OK;
        }
        if (uKind == UMD_KIND_VB || uKind == UMD_KIND_IB)
        {
            // Has to precede both the lock and the copy, since the range is used as a byte offset
            // into the client's memory as well.
            if (!rangeInBuffer(pAlloc, pData))
                return E_INVALIDARG;
            bool const fRange = (fFlags & D3DDDILOCK_RANGEVALID) != 0;
            bool fLockedNow = false;
            if (!pAlloc->cLocks)
            {
                // When the client may draw from the locked memory, the back end's buffer is not
                // locked and pvLocked keeps its earlier value.
                if (!drawsFromLocked(fFlags))
                {
                    void *pv = nullptr;
                    // Without a range, offset 0 and size 0 lock the whole buffer. With one, the
                    // returned pointer already stands at the range's offset.
                    HRESULT hr = bufferLock(pAlloc, fRange ? pData->Range.Offset : 0, fRange ? pData->Range.Size : 0,
                                            &pv, lockFlagsOf(fFlags));
                    if (FAILED(hr))
                        return hr;
                    pAlloc->pvLocked = pv;
                    fLockedNow = true;
                }
                pAlloc->fLockFlags = fFlags;
                // Flags and range are kept because the unlock call brings neither, and the
                // write-back there must cover the same bytes.
                pAlloc->LockRange = fRange ? pData->Range : D3DDDIRANGE{0, 0};
                pAlloc->cbLockPitch = pAlloc->SurfDesc.width;
            }
            pAlloc->cLocks++;
            if (!(fFlags & D3DDDILOCK_NOTIFYONLY))
            {
                pData->pSurfData = pAlloc->pvLocked;
                pData->Pitch = pAlloc->cbLockPitch;
                pData->SlicePitch = 0;
            }
            else if (fLockedNow && !(fFlags & D3DDDILOCK_DISCARD))
            {
                // A notify-only client reads its own memory, so the buffer's present contents are
                // copied there first, unless it discards them. The range becomes a one-row
                // rectangle: offset 16 and size 32 give left 16 and right 48.
                D3DDDI_RECT r{LONG(pAlloc->LockRange.Offset), 0, LONG(pAlloc->LockRange.Offset + pAlloc->LockRange.Size), 1};
                copyLocked(pAlloc, pAlloc->pvLocked, pAlloc->cbLockPitch, fRange ? &r : nullptr, false);
            }
            return S_OK;
        }
        return S_OK;
    }
    D3DDDICB_LOCK Lock{};
    Lock.hAllocation = pAlloc->hAllocation;
    Lock.Flags = kernelLockFlagsOf(fFlags);
    HRESULT hr = pDevice->RtCallbacks.pfnLockCb(pDevice->hRtDevice, &Lock);
    if (FAILED(hr))
        return hr;
    size_t off = 0;
    const D3DDDI_RECT *pRect = nullptr;
    if (fFlags & D3DDDILOCK_AREAVALID)
    {
        pRect = &pData->Area;
        // The callback returns the start of the allocation, so the area's corner is added here. At
        // 32 bits per pixel with a pitch of 1024, left 10 and top 2 give 40 + 2048 = 2088 bytes.
        off = size_t(pAlloc->SurfDesc.bpp) * UINT(pRect->left) / 8 + size_t(UINT(pRect->top)) * pAlloc->SurfDesc.pitch;
    }
    else if (fFlags & D3DDDILOCK_RANGEVALID)
        off = pData->Range.Offset;
    // Read-only locks leave the dirty state alone. A range lock has no rectangle and so marks the
    // whole allocation dirty.
    if (!(fFlags & D3DDDILOCK_READONLY))
        growDirty(pAlloc, pRect);
    // A discarding lock may hand back a different allocation handle. The later unlock and overlay
    // calls must use that one, so it replaces the stored handle.
    if ((fFlags & D3DDDILOCK_DISCARD) && Lock.hAllocation)
        pAlloc->hAllocation = Lock.hAllocation;
    pData->pSurfData = static_cast<uint8_t *>(Lock.pData) + off;
    pData->Pitch = pAlloc->SurfDesc.pitch;
    pData->SlicePitch = pAlloc->SurfDesc.slicePitch;
    // In this mode the count does not gate the callback; it tells clearDirtyUnlocked whether the
    // client may still be writing.
    pAlloc->cLocks++;
    return S_OK;
}

HRESULT quilDDevUnlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = umdResource(pData->hResource);
    if (pData->SubResourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    UmdAllocation *pAlloc = &pRc->aAllocations[pData->SubResourceIndex];
    if (quilDispIs3D(pDevice->pAdapter))
    {
        uint32_t const uKind = pRc->aAllocations[0].enmD3DIfType;
        if (uKind == UMD_KIND_SURFACE || uKind == UMD_KIND_TEXTURE || uKind == UMD_KIND_CUBE)
        {
            if (!pAlloc->cLocks)
                return E_INVALIDARG;
            // Only the last of the nested unlocks reaches the back end; the others just lower the
            // count.
            if (--pAlloc->cLocks == 0)
                return unlockSurfaceKind(pRc, pAlloc, pData->SubResourceIndex);
            return S_OK;
        }
        if (uKind == UMD_KIND_VB || uKind == UMD_KIND_IB)
        {
            if (!pAlloc->cLocks)
                return E_INVALIDARG;
            // Tests the flags stored by the first lock. If that lock left the buffer unlocked in
            // the back end, there is nothing to copy or unlock.
            if (--pAlloc->cLocks || drawsFromLocked(pAlloc->fLockFlags))
                return S_OK;
            // A lock that could write pushes the client's memory to the buffer, limited to the
            // range saved at lock time. Without client memory the client wrote through the locked
            // pointer itself.
            if (pAlloc->pvMem && !(pAlloc->fLockFlags & D3DDDILOCK_READONLY))
            {
                bool const fRange = (pAlloc->fLockFlags & D3DDDILOCK_RANGEVALID) != 0;
                D3DDDI_RECT r{LONG(pAlloc->LockRange.Offset), 0, LONG(pAlloc->LockRange.Offset + pAlloc->LockRange.Size), 1};
                copyLocked(pAlloc, pAlloc->pvLocked, pAlloc->cbLockPitch, fRange ? &r : nullptr, true);
            }
            // Has to follow the copy, because pvLocked is no longer valid once the buffer is
            // unlocked.
            return bufferUnlock(pAlloc);
        }
        return S_OK;
    }
    D3DDDICB_UNLOCK Unlock{1, &pAlloc->hAllocation};
    HRESULT hr = pDevice->RtCallbacks.pfnUnlockCb(pDevice->hRtDevice, &Unlock);
    // A failed callback leaves the lock counted, and the test keeps the unsigned count from
    // wrapping below zero.
    if (SUCCEEDED(hr) && pAlloc->cLocks)
        pAlloc->cLocks--;
    return hr;
}

HRESULT quilDDevSetDisplayMode(HANDLE hDevice, const D3DDDIARG_SETDISPLAYMODE *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = umdResource(pData->hResource);
    if (pData->SubResourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    // The kernel knows the surface by its allocation handle, so the sub-resource index is resolved
    // to that before the call.
    D3DDDICB_SETDISPLAYMODE Mode{pRc->aAllocations[pData->SubResourceIndex].hAllocation, 0};
    return pDevice->RtCallbacks.pfnSetDisplayModeCb(pDevice->hRtDevice, &Mode);
}

HRESULT quilDDevCreateOverlay(HANDLE hDevice, D3DDDIARG_CREATEOVERLAY *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    UmdResource *pRc = umdResource(pData->OverlayInfo.hResource);
    if (pData->OverlayInfo.SubResourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    UmdAllocation *pAlloc = &pRc->aAllocations[pData->OverlayInfo.SubResourceIndex];
    // Allocated before the kernel's overlay is created, so running out of memory leaves no kernel
    // object to undo.
    auto *pOverlay = static_cast<UmdOverlay *>(RTMemAllocZ(sizeof(UmdOverlay)));
    if (!pOverlay)
        return E_OUTOFMEMORY;
    // Rec lives on the stack and the callback gets a pointer to it, so it must stay in scope until
    // the call returns.
    QuilWddmOverlayInfoPrivate Rec = overlayRecord(pData->OverlayInfo, pAlloc);
    D3DDDICB_CREATEOVERLAY Create{};
    Create.VidPnSourceId = pData->VidPnSourceId;
    Create.OverlayInfo.hAllocation = pAlloc->hAllocation;
    Create.OverlayInfo.DstRect = pData->OverlayInfo.DstRect;
    Create.OverlayInfo.SrcRect = pData->OverlayInfo.SrcRect;
    Create.OverlayInfo.pPrivateDriverData = &Rec;
    Create.OverlayInfo.PrivateDriverDataSize = sizeof(Rec);
    HRESULT hr = pDevice->RtCallbacks.pfnCreateOverlayCb(pDevice->hRtDevice, &Create);
    if (FAILED(hr))
    {
        RTMemFree(pOverlay);
        return hr;
    }
    pOverlay->hOverlay = Create.hKernelOverlay;
    pOverlay->VidPnSourceId = pData->VidPnSourceId;
    // Cleared only after success; a failed call keeps the dirty region for the next attempt.
    clearDirtyUnlocked(pAlloc);
    pData->hOverlay = pOverlay;
    return S_OK;
}

HRESULT quilDDevUpdateOverlay(HANDLE hDevice, const D3DDDIARG_UPDATEOVERLAY *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    auto *pOverlay = static_cast<UmdOverlay *>(pData->hOverlay);
    UmdResource *pRc = umdResource(pData->OverlayInfo.hResource);
    if (pData->OverlayInfo.SubResourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    UmdAllocation *pAlloc = &pRc->aAllocations[pData->OverlayInfo.SubResourceIndex];
    // Sends the full record again, colour keys included, with whatever has become dirty since the
    // last successful overlay call on this allocation.
    QuilWddmOverlayInfoPrivate Rec = overlayRecord(pData->OverlayInfo, pAlloc);
    D3DDDICB_UPDATEOVERLAY Update{};
    Update.hKernelOverlay = pOverlay->hOverlay;
    Update.OverlayInfo.hAllocation = pAlloc->hAllocation;
    Update.OverlayInfo.DstRect = pData->OverlayInfo.DstRect;
    Update.OverlayInfo.SrcRect = pData->OverlayInfo.SrcRect;
    Update.OverlayInfo.pPrivateDriverData = &Rec;
    Update.OverlayInfo.PrivateDriverDataSize = sizeof(Rec);
    HRESULT hr = pDevice->RtCallbacks.pfnUpdateOverlayCb(pDevice->hRtDevice, &Update);
    if (SUCCEEDED(hr))
        clearDirtyUnlocked(pAlloc);
    return hr;
}

HRESULT quilDDevFlipOverlay(HANDLE hDevice, const D3DDDIARG_FLIPOVERLAY *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    auto *pOverlay = static_cast<UmdOverlay *>(pData->hOverlay);
    UmdResource *pRc = umdResource(pData->hSource);
    if (pData->SourceIndex >= pRc->cAllocations)
        return E_INVALIDARG;
    UmdAllocation *pAlloc = &pRc->aAllocations[pData->SourceIndex];
    // A flip changes which allocation is shown, so the record carries just the dirty region of the
    // new source.
    QuilWddmOverlayFlipPrivate Dirty = dirtyRecord(pAlloc);
    D3DDDICB_FLIPOVERLAY Flip{pOverlay->hOverlay, pAlloc->hAllocation, &Dirty, sizeof(Dirty)};
    HRESULT hr = pDevice->RtCallbacks.pfnFlipOverlayCb(pDevice->hRtDevice, &Flip);
    if (SUCCEEDED(hr))
        clearDirtyUnlocked(pAlloc);
    return hr;
}

HRESULT quilDDevDestroyOverlay(HANDLE hDevice, const D3DDDIARG_DESTROYOVERLAY *pData) noexcept
{
    UmdDevice *pDevice = umdDevice(hDevice);
    auto *pOverlay = static_cast<UmdOverlay *>(pData->hOverlay);
    D3DDDICB_DESTROYOVERLAY Destroy{pOverlay->hOverlay};
    HRESULT hr = pDevice->RtCallbacks.pfnDestroyOverlayCb(pDevice->hRtDevice, &Destroy);
    // The driver's overlay is freed only when the kernel's is gone. After a failure the handle
    // stays valid and the call can be repeated.
    if (SUCCEEDED(hr))
        RTMemFree(pOverlay);
    return hr;
}
