// The user-mode display driver's records: the adapter with its back end and format list, the
// device with its streams, viewport, kernel context and render targets, resources and their
// allocations, queries and overlays; and the functions its sources share.
#pragma once

#include <d3d/d3d9.h>
#include <d3d/d3dumddi.h>

#include <QuilDev/WddmRecords.h>

#include "QuilDispD3DWorker.h"

#include <rt/critsect.h>
#include <rt/list.h>
#include <rt/semevent.h>

#include <cstdint>

/** The back end's five exports and its library. */
struct QuilDispD3DBackend
{
    PFNQUIL_DIRECT3DCREATE9EX pfnDirect3DCreate9Ex;
    PFNQUIL_CREATETEXTURE pfnCreateTexture;
    PFNQUIL_CREATECUBETEXTURE pfnCreateCubeTexture;
    PFNQUIL_DEVICEFLUSH pfnFlush;
    PFNQUIL_DEVICEUPDATE pfnUpdate;
    void *hLib;
};

struct UmdAdapter
{
    HANDLE hRtAdapter;
    UINT uIfVersion;
    UINT uRtVersion;
    D3DDDI_ADAPTERCALLBACKS RtCallbacks;
    QuilDispD3DBackend D3D;
    IDirect3D9Ex *pD3D9If;          ///< null: the adapter runs without the back end
    UINT cFormatOps;
    FORMATOP *paFormatOps;
    UINT cMaxSimRTs;
    UmdWorker Worker;               ///< with the back end only
    UINT cSources;
    QuilVhwaSourceInfo aSources[1];
};

/** The process's kernel contexts and the event the kernel signals for them. */
struct UmdContextRegistry
{
    RTSEMEVENT hEvent;
    RTCRITSECTION Lock;
    RTLISTANCHOR List;
    bool fPending;
};
extern UmdContextRegistry g_UmdContexts;

struct UmdContext
{
    RTLISTNODE Node;
    struct UmdDevice *pDevice;
    D3DDDICB_CREATECONTEXT Create;
    QUILWDDM_CREATECONTEXT_INFO Info;
};

struct UmdResource;
struct UmdAllocation;

inline constexpr uint32_t UMD_SWAPCHAIN_MAX = 16;
inline constexpr uint32_t UMD_SWAPCHAIN_CHANGED = 0x1;
inline constexpr uint32_t UMD_POSITION_NONE = 0xFFFFFFFF;

/** A chain of render-target allocations presented in turn, and the back end's chain behind it. */
struct UmdSwapchain
{
    RTLISTNODE Node;
    uint32_t iBB;                   ///< the current back buffer's position, UMD_POSITION_NONE when empty
    uint32_t cRTs;
    uint32_t fFlags;
    IDirect3DSurface9 *pRenderTargetFbCopy;
    bool fRTFbCopyUpToDate;
    IDirect3DSwapChain9 *pSwapChainIf;
    HWND hWnd;
    uint32_t hSwapchainKm;
    UmdAllocation *apRTs[UMD_SWAPCHAIN_MAX];
};

inline constexpr uint32_t UMD_KIND_NONE = 0;
inline constexpr uint32_t UMD_KIND_SURFACE = 1;
inline constexpr uint32_t UMD_KIND_TEXTURE = 2;
inline constexpr uint32_t UMD_KIND_CUBE = 3;
inline constexpr uint32_t UMD_KIND_VB = 4;
inline constexpr uint32_t UMD_KIND_IB = 5;

inline constexpr uint32_t UMD_DIRTY = 0x1;
inline constexpr uint32_t UMD_DIRTY_RECT = 0x2;

struct UmdAllocation
{
    D3DKMT_HANDLE hAllocation;
    uint32_t enmType;
    uint32_t iAlloc;
    UmdResource *pResource;
    const void *pvMem;              ///< the client's memory, or null
    IUnknown *pD3DIf;
    uint32_t enmD3DIfType;
    RTLISTNODE DirtyNode;
    bool fWritten;
    uint64_t hSharedHandle;
    uint32_t cLocks;
    D3DDDIRANGE LockRange;
    D3DDDI_RECT LockArea;
    UINT fLockFlags;
    UINT cbLockPitch;
    void *pvLocked;
    uint32_t fDirty;
    D3DDDI_RECT DirtyRect;
    QUILWDDM_SURFACE_DESC SurfDesc;
    UmdSwapchain *pSwapchain;
    uint32_t cxTexture;             ///< allocation 0 only
};

inline constexpr uint32_t UMD_RES_OPENED = 0x1;
inline constexpr uint32_t UMD_RES_CREATED = 0x2;

struct UmdDevice;

struct UmdResource
{
    RTLISTNODE DeviceNode;          ///< in its device's list while the runtime has it
    HANDLE hRtResource;
    D3DKMT_HANDLE hKMResource;
    UmdDevice *pDevice;
    uint32_t fFlags;
    QuilWddmResourceDesc Desc;
    uint32_t cAllocations;
    UmdAllocation aAllocations[1];
};

struct UmdStreamUm
{
    const void *pvBuffer;
    UINT cbStride;
};
struct UmdStreamInfo
{
    UINT uOffset;
    UINT uStride;
};

struct UmdDevice
{
    HANDLE hRtDevice;
    UmdAdapter *pAdapter;
    UINT uIfVersion;
    UINT uRtVersion;
    D3DDDI_DEVICECALLBACKS RtCallbacks;
    void *pvCmdBuffer;
    UINT cbCmdBuffer;
    UINT fFlags;
    IDirect3DDevice9 *pDevice9If;
    RTLISTANCHOR SwapchainList;
    RTLISTANCHOR ResourceList;      ///< the resources created or opened and not destroyed
    UmdStreamUm aStreamSourceUm[16];
    UmdAllocation *aStreamSource[16];
    UmdStreamInfo StreamSourceInfo[16];
    uint32_t cStreamSources;
    UmdAllocation *pIndexBuffer;
    UINT cbIndexStride;
    struct
    {
        const void *pvBuffer;
        UINT cbIndexSize;
    } IndiciesUm;
    D3DVIEWPORT9 ViewPort;
    UmdContext DefaultContext;
    RTLISTANCHOR DirtyAllocList;
    UmdResource *pPlaceholder;      ///< the resource of the chain that made the back end's device
    UINT cRTs;
    UmdAllocation *apRTs[1];
};

struct UmdQuery
{
    UINT enmType;
    UINT fIssueFlags;
    uint32_t u32Signalled;
};

struct UmdOverlay
{
    D3DKMT_HANDLE hOverlay;
    UINT VidPnSourceId;
};

inline UmdDevice *umdDevice(HANDLE h)
{
    return static_cast<UmdDevice *>(h);
}

inline UmdResource *umdResource(HANDLE h)
{
    return static_cast<UmdResource *>(h);
}

// QuilDispD3D.cpp
bool quilDispIs3D(const UmdAdapter *pAdapter) noexcept;
HRESULT QuilDispD3DOpen(QuilDispD3DBackend *pD3D) noexcept;
void QuilDispD3DClose(QuilDispD3DBackend *pD3D) noexcept;
HRESULT quilDispQueryCaps(UmdAdapter *pAdapter, D3DCAPS9 *pCaps) noexcept;
/** The folder this library was loaded from, with a trailing '/'; empty if unknown. */
const char *quilDispLibraryFolder() noexcept;

// QuilDispD3DDevice.cpp
HRESULT quilWddmDispCreateDevice(HANDLE hAdapter, D3DDDIARG_CREATEDEVICE *pCreateData) noexcept;
HRESULT quilDispEnsureDevice(UmdDevice *pDevice) noexcept;
void quilDispMarkRTsWritten(UmdDevice *pDevice) noexcept;

// QuilDispD3DSwapchain.cpp
void quilDispSwapchainRemoveAllocation(UmdDevice *pDevice, UmdAllocation *pAlloc) noexcept;
void quilDispSwapchainDestroyAll(UmdDevice *pDevice) noexcept;
void quilDispMarkWritten(UmdDevice *pDevice, UmdAllocation *pAlloc) noexcept;
HRESULT quilDDevPresent(HANDLE hDevice, const D3DDDIARG_PRESENT *pData) noexcept;
HRESULT quilDDevFlush(HANDLE hDevice) noexcept;
HRESULT quilDDevBlt(HANDLE hDevice, const D3DDDIARG_BLT *pData) noexcept;
HRESULT quilDDevTexBlt(HANDLE hDevice, const D3DDDIARG_TEXBLT *pData) noexcept;
HRESULT quilDDevColorFill(HANDLE hDevice, const D3DDDIARG_COLORFILL *pData) noexcept;
HRESULT quilDDevSetRenderTarget(HANDLE hDevice, const D3DDDIARG_SETRENDERTARGET *pData) noexcept;

// QuilDispD3DContext.cpp
/** Ends the process; tests of the library put their own function here. */
extern "C" __attribute__((visibility("default"))) void (*g_pfnQuilDispExit)(int iStatus);
HRESULT quilDispContextCreate(UmdDevice *pDevice) noexcept;
HRESULT quilDispContextDestroy(UmdDevice *pDevice) noexcept;

// QuilDispD3DResource.cpp
bool quilDispIsFourCC(uint32_t uFormat) noexcept;
HRESULT quilDDevCreateResource(HANDLE hDevice, D3DDDIARG_CREATERESOURCE *pResource) noexcept;
HRESULT quilDDevDestroyResource(HANDLE hDevice, HANDLE hResource) noexcept;
/** At the device's end: the records and back-end objects of the resources the runtime did not
 *  destroy (their kernel allocations end with the device). */
void quilDispResourceFreeAll(UmdDevice *pDevice) noexcept;
HRESULT quilWddmDDevOpenResource(HANDLE hDevice, D3DDDIARG_OPENRESOURCE *pData) noexcept;
HRESULT quilDDevLock(HANDLE hDevice, D3DDDIARG_LOCK *pData) noexcept;
HRESULT quilDDevUnlock(HANDLE hDevice, const D3DDDIARG_UNLOCK *pData) noexcept;
HRESULT quilDDevSetDisplayMode(HANDLE hDevice, const D3DDDIARG_SETDISPLAYMODE *pData) noexcept;
HRESULT quilDDevCreateOverlay(HANDLE hDevice, D3DDDIARG_CREATEOVERLAY *pData) noexcept;
HRESULT quilDDevUpdateOverlay(HANDLE hDevice, const D3DDDIARG_UPDATEOVERLAY *pData) noexcept;
HRESULT quilDDevFlipOverlay(HANDLE hDevice, const D3DDDIARG_FLIPOVERLAY *pData) noexcept;
HRESULT quilDDevDestroyOverlay(HANDLE hDevice, const D3DDDIARG_DESTROYOVERLAY *pData) noexcept;
void quilDispReleaseResourceObjects(UmdResource *pRc) noexcept;
/** A system-memory surface's contents from the client's memory. */
HRESULT quilDispUploadSurface(UmdAllocation *pAlloc) noexcept;

#define QUIL_DISP_EXPORT extern "C" __attribute__((visibility("default")))
