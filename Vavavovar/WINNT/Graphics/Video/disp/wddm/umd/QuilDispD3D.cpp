// The user-mode display driver's library and adapter: process attach and detach, OpenAdapter
// with the miniport's adapter information, the capability answers with the back end's patched
// capabilities, the format-operation lists, the back end's loading and the stub exports.
//
// Linux notes:
// - The library's entry for process attach and detach is its exported "DllMain", which the
//   loader of the Direct3D runtime calls after mapping it and before unmapping it; a false
//   answer fails the load.
// - The back end is "QuilD3D9wddm.so", loaded by full path from the folder this library lies in
//   (the guest libraries' folder), never by bare name: a library of that name in an
//   application's folder is not loaded. A load failure reports platform error 126 (module not
//   found), a missing export 127 (procedure not found).
#include "QuilDispD3D.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>
#include <rt/mem.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

// Opens a display adapter for the Direct3D runtime, answers its capability queries and closes it
// again. OpenAdapter asks the miniport for its information, builds one zeroed UmdAdapter and
// returns it as the handle that the adapter functions cast back. Interface versions up to 7 work
// from the miniport's source records; later ones load the back end, and if that fails the adapter
// still opens, with pD3D9If null. That pointer is what the capability answers, the format list and
// the teardown test, so the list is built last, once the outcome is known. The context registry
// here belongs to the process, not to an adapter: attach sets it up and detach takes it down.
UmdContextRegistry g_UmdContexts;

namespace {

// These two numbers only go to the log. The caller of QuilDispD3DOpen gets E_FAIL in both cases.
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

/** The fixed list of a 3D-mode adapter, in the order it is reported. */
constexpr FORMATOP g_aFormatOps3D[] = {
    {21, 0x98E11F, 0, 0, 0}, {22, 0x98EC1F, 0, 0, 0}, {35, 0x88601F, 0, 0, 0}, {24, 0x88601F, 0, 0, 0},
    {25, 0x88611F, 0, 0, 0}, {26, 0x80411F, 0, 0, 0}, {23, 0x886C1F, 0, 0, 0}, {81, 0x804007, 0, 0, 0},
    {51, 0x804007, 0, 0, 0}, {28, 0x804007, 0, 0, 0}, {50, 0x804007, 0, 0, 0}, {80, 0xC1, 0, 0, 0},
    {75, 0xC1, 0, 0, 0},     {77, 0xC1, 0, 0, 0},     {70, 0xC0, 0, 0, 0},     {76, 0xC1, 0, 0, 0},
    {82, 0xC1, 0, 0, 0},     {74, 0xC1, 0, 0, 0},     {D3DDDIFMT_DXT1, 0x80C005, 0, 0, 0},
    {D3DDDIFMT_DXT2, 0x80C005, 0, 0, 0},              {D3DDDIFMT_DXT3, 0x80C005, 0, 0, 0},
    {D3DDDIFMT_DXT4, 0x80C005, 0, 0, 0},              {D3DDDIFMT_DXT5, 0x80C005, 0, 0, 0},
    {62, 0x810007, 0, 0, 0}, {67, 0x810007, 0, 0, 0}, {60, 0x810007, 0, 0, 0}, {63, 0x81400F, 0, 0, 0},
    {117, 0x1240000, 0, 0, 0}, {111, 0x80401F, 0, 0, 0}, {114, 0x80401F, 0, 0, 0}, {112, 0x80401F, 0, 0, 0},
    {115, 0x80401F, 0, 0, 0}, {113, 0x80401F, 0, 0, 0}, {116, 0x80401F, 0, 0, 0}, {34, 0x80401F, 0, 0, 0},
    {36, 0x80401F, 0, 0, 0}, {64, 0x810007, 0, 0, 0}, {41, 0x4C00, 0, 0, 0},
    {D3DDDIFMT_UYVY, 0x1246000, 0, 0, 0},             {D3DDDIFMT_YUY2, 0x1246000, 0, 0, 0},
    {110, 0x83401F, 0, 0, 0}, {33, 0x4DAE11F, 0, 0, 0}, {199, 0x4000, 0, 0, 0}, {52, 0x826007, 0, 0, 0},
    {31, 0xCA601F, 0, 0, 0},
};
// buildFormatOps reports the literal 45 as the count of this table, so an entry added or removed
// without changing both numbers stops the build here.
static_assert(sizeof(g_aFormatOps3D) / sizeof(g_aFormatOps3D[0]) == 45);

/** The plain formats of an adapter for the oldest interfaces. */
constexpr uint32_t g_aFormats2D[] = {D3DDDIFMT_X8R8G8B8, D3DDDIFMT_R8G8B8, D3DDDIFMT_R5G6B5, D3DDDIFMT_P8};
// The two operation values share no bits, so one entry can carry both: a plain format that an
// overlay also takes ends up as 0x4000400.
constexpr uint32_t kOpsPlain = 0x400;
constexpr uint32_t kOpsOverlay = 0x4000000;

// Leaves the adapter with either a complete list or a count of 0 and a null pointer, so a failed
// allocation reads as an empty list and does not fail the open. The list belongs to the adapter
// and closeAdapter frees it. A list from an earlier call would be leaked, so this runs once per
// adapter.
void buildFormatOps(UmdAdapter *pAdapter) noexcept
{
    pAdapter->cFormatOps = 0;
    pAdapter->paFormatOps = nullptr;
    if (pAdapter->uIfVersion > 7)
    {
        // Above version 7 the fixed list is reported only with a working back end; without one the
        // adapter offers no formats at all.
        if (!pAdapter->pD3D9If)
            return;
        auto *pa = static_cast<FORMATOP *>(RTMemAlloc(sizeof(g_aFormatOps3D)));
        if (!pa)
            return;
        memcpy(pa, g_aFormatOps3D, sizeof(g_aFormatOps3D));
        pAdapter->paFormatOps = pa;
        pAdapter->cFormatOps = 45;
        return;
    }
    // Worst case for the allocation: the 4 plain formats plus each enabled source's formats, as if
    // none repeated. Two enabled sources with 3 formats each give 4 + 3 + 3 = 10 entries. The
    // per-source count is capped at the array's size here and again in the filling loop; the two
    // caps must stay the same for the entries to fit.
    uint32_t cMax = 4;
    for (uint32_t i = 0; i < pAdapter->cSources; i++)
        if (pAdapter->aSources[i].fFlags & QUILVHWA_F_ENABLED)
            cMax += std::min(pAdapter->aSources[i].cFormats, QUILVHWA_MAX_FORMATS);
    auto *pa = static_cast<FORMATOP *>(RTMemAllocZ(sizeof(FORMATOP) * cMax));
    if (!pa)
        return;
    uint32_t c = 0;
    for (uint32_t uFormat : g_aFormats2D)
        pa[c++] = FORMATOP{uFormat, kOpsPlain, 0, 0, 0};
    for (uint32_t i = 0; i < pAdapter->cSources; i++)
    {
        const QuilVhwaSourceInfo &src = pAdapter->aSources[i];
        if (!(src.fFlags & QUILVHWA_F_ENABLED))
            continue;
        for (uint32_t j = 0; j < std::min(src.cFormats, QUILVHWA_MAX_FORMATS); j++)
        {
            // Each format appears once in the list, however many sources report it. If a source
            // reports R5G6B5 and UYVY, the first is found among the plain entries and gains the
            // overlay bit, while the second is appended with the overlay bit alone. A second
            // source reporting UYVY then finds that entry and changes nothing.
            FORMATOP *pFound = std::find_if(pa, pa + c, [&](const FORMATOP &op) { return op.Format == src.aFormats[j]; });
            if (pFound != pa + c)
                pFound->Operations |= kOpsOverlay;
            else if (c < cMax)
                pa[c++] = FORMATOP{src.aFormats[j], kOpsOverlay, 0, 0, 0};
        }
    }
    pAdapter->paFormatOps = pa;
    // Reports the entries filled, not those allocated; repeated formats leave unused room at the
    // end.
    pAdapter->cFormatOps = c;
}

// Adjusts what the back end reported before the runtime sees it. The flag fields only gain bits,
// so whatever the back end already offers stays, whereas the guard band and the shader 2.0 depths
// and temporaries are overwritten whatever it said.
void patchCaps(D3DCAPS9 *pCaps) noexcept
{
    pCaps->Caps2 |= 0x80080000;
    pCaps->DevCaps |= 0x1;
    pCaps->PrimitiveMiscCaps |= 0x66000;
    pCaps->RasterCaps |= 0x404220;
    pCaps->TextureCaps |= 0x48;
    pCaps->TextureAddressCaps |= 0x20;
    pCaps->VolumeTextureAddressCaps |= 0x20;
    pCaps->StencilCaps |= 0x100;
    pCaps->DeclTypes |= 0x300;
    pCaps->VertexTextureFilterCaps |= 0x1000100;
    pCaps->GuardBandLeft = -8192.0f;
    pCaps->GuardBandTop = -8192.0f;
    pCaps->GuardBandRight = 8192.0f;
    pCaps->GuardBandBottom = 8192.0f;
    pCaps->VS20Caps.DynamicFlowControlDepth = 24;
    pCaps->VS20Caps.NumTemps = 32;
    pCaps->PS20Caps.DynamicFlowControlDepth = 24;
    pCaps->PS20Caps.NumTemps = 32;
    // The major shader version is in bits 8 to 15: 0xFFFE0300 shifted right by 8 and masked gives
    // 3. Only then are the 3.0 slot counts limited to 32768; smaller counts are kept.
    if (((pCaps->VertexShaderVersion >> 8) & 0xFF) == 3)
    {
        pCaps->MaxVertexShader30InstructionSlots = std::min(pCaps->MaxVertexShader30InstructionSlots, 32768u);
        pCaps->MaxPixelShader30InstructionSlots = std::min(pCaps->MaxPixelShader30InstructionSlots, 32768u);
    }
}

// The interface goes before the library, because Release runs code that lies in the library and
// dlclose may unmap it. Clearing the pointer turns the adapter into one without a back end.
void closeBackend(UmdAdapter *pAdapter) noexcept
{
    if (pAdapter->pD3D9If)
    {
        pAdapter->pD3D9If->Release();
        pAdapter->pD3D9If = nullptr;
    }
    QuilDispD3DClose(&pAdapter->D3D);
}

// Undoes OpenAdapter in reverse: the worker is stopped while the back end is still loaded, then
// the back end is closed, then the memory is freed. The handle is dead afterwards. Since the
// record was allocated zeroed, an adapter that never got a worker or a back end skips those steps.
HRESULT closeAdapter(HANDLE hAdapter) noexcept
{
    auto *pAdapter = static_cast<UmdAdapter *>(hAdapter);
    if (pAdapter->Worker.pThread)
        quilDispWorkerStop(&pAdapter->Worker);
    if (pAdapter->pD3D9If)
        closeBackend(pAdapter);
    RTMemFree(pAdapter->paFormatOps);
    RTMemFree(pAdapter);
    return S_OK;
}

// A missing or too small buffer is not an error: nothing is written and the answer is still S_OK.
// The one failing answer is E_INVALIDARG for a head out of range. A caller therefore can't tell
// from the result whether its buffer was filled.
HRESULT quilWddmDispGetCaps(HANDLE hAdapter, const D3DDDIARG_GETCAPS *pData) noexcept
{
    auto *pAdapter = static_cast<UmdAdapter *>(hAdapter);
    void *const pv = pData->pData;
    UINT const cb = pData->DataSize;
    switch (pData->Type)
    {
        case D3DDDICAPS_DDRAW:
        {
            if (!pv || cb < sizeof(DDRAW_CAPS))
                break;
            auto *pCaps = static_cast<DDRAW_CAPS *>(pv);
            memset(pCaps, 0, sizeof(*pCaps));
            // One enabled source with either colour key is enough, so the search stops at the
            // first. Above version 7 the source records stay zero and the answer is empty.
            for (uint32_t i = 0; i < pAdapter->cSources; i++)
            {
                uint32_t const f = pAdapter->aSources[i].fFlags;
                if ((f & QUILVHWA_F_ENABLED) && (f & (QUILVHWA_F_CKEY_DST | QUILVHWA_F_CKEY_SRC)))
                {
                    pCaps->Caps |= 0x2;
                    break;
                }
            }
            break;
        }
        case D3DDDICAPS_DDRAW_MODE_SPECIFIC:
        {
            if (!pv || cb < sizeof(DDRAW_MODE_SPECIFIC_CAPS))
                break;
            auto *pCaps = static_cast<DDRAW_MODE_SPECIFIC_CAPS *>(pv);
            // A head the adapter does not have is refused before any source record is read.
            if (pCaps->Head >= pAdapter->cSources)
                return E_INVALIDARG;
            // The head number is input in the same structure that is about to be cleared, so it is
            // saved and put back. For a source that is not enabled, it is the only field left
            // nonzero.
            uint32_t const uHead = pCaps->Head;
            memset(pCaps, 0, sizeof(*pCaps));
            pCaps->Head = uHead;
            const QuilVhwaSourceInfo &src = pAdapter->aSources[uHead];
            if (src.fFlags & QUILVHWA_F_ENABLED)
            {
                pCaps->Caps = 3;
                // The two keys set separate bits, so a source with both reports 0x3F.
                if (src.fFlags & QUILVHWA_F_CKEY_DST)
                    pCaps->CKeyCaps |= 0x3;
                if (src.fFlags & QUILVHWA_F_CKEY_SRC)
                    pCaps->CKeyCaps |= 0x3C;
                pCaps->FxCaps = 15;
                pCaps->MaxVisibleOverlays = src.cOverlaysSupported;
                pCaps->MinOverlayStretch = 1;
                pCaps->MaxOverlayStretch = 32000;
            }
            break;
        }
        case D3DDDICAPS_GETFORMATCOUNT:
            if (pv && cb >= sizeof(uint32_t))
                *static_cast<uint32_t *>(pv) = pAdapter->cFormatOps;
            break;
        case D3DDDICAPS_GETFORMATDATA:
            // The copy is bounded by both the buffer and the list, so a short buffer gets the
            // start of the list. The caller learns the full size from the format count, at one
            // FORMATOP per entry.
            if (pv && pAdapter->cFormatOps)
                memcpy(pv, pAdapter->paFormatOps,
                       std::min<size_t>(cb, sizeof(FORMATOP) * pAdapter->cFormatOps));
            break;
        case D3DDDICAPS_GETD3DQUERYCOUNT:
            // Must match the query data below, which writes exactly one query type, the event.
            if (pv && cb >= sizeof(uint32_t))
                *static_cast<uint32_t *>(pv) = 1;
            break;
        case D3DDDICAPS_GETD3DQUERYDATA:
            if (pv && cb >= sizeof(uint32_t))
                *static_cast<uint32_t *>(pv) = D3DDDIQUERYTYPE_EVENT;
            break;
        case D3DDDICAPS_GETD3D3CAPS:
        {
            if (!pv || cb < sizeof(D3DHAL_GLOBALDRIVERDATA))
                break;
            // Fixed values, the same with or without a back end; every field not set here is zero.
            auto *p = static_cast<D3DHAL_GLOBALDRIVERDATA *>(pv);
            memset(p, 0, sizeof(*p));
            p->dwSize = sizeof(*p);
            p->hwCaps.dwSize = sizeof(p->hwCaps);
            p->hwCaps.dwFlags = 0x83;
            p->hwCaps.dcmColorModel = 2;
            p->hwCaps.dwDevCaps = 0x80830;
            p->hwCaps.dtcTransformCaps[0] = 8;
            p->hwCaps.dlcLightingCaps[0] = 16;
            p->hwCaps.dpcLineCaps[0] = 56;
            p->hwCaps.dpcTriCaps[0] = 56;
            p->hwCaps.dwDeviceRenderBitDepth = 0xF00;
            break;
        }
        case D3DDDICAPS_GETD3D7CAPS:
            // Only the leading size field is filled; the remaining 112 bytes are zero.
            if (pv && cb >= 116)
            {
                memset(pv, 0, 116);
                *static_cast<uint32_t *>(pv) = 116;
            }
            break;
        case D3DDDICAPS_GETD3D8CAPS:
        {
            // The older structure is the first 212 bytes of D3DCAPS9, so the full capabilities are
            // queried into a local and only that part is copied. The size must match exactly.
            // Without a back end, or when the query fails, the buffer stays as the caller left it.
            if (!pv || cb != 212 || !pAdapter->pD3D9If)
                break;
            D3DCAPS9 caps{};
            HRESULT hr = quilDispQueryCaps(pAdapter, &caps);
            if (SUCCEEDED(hr))
                memcpy(pv, &caps, 212);
            else
                RTLogBackdoorPrintf("quilWddmDispGetCaps: GetDeviceCaps Failed hr(%d)\n", hr);
            break;
        }
        case D3DDDICAPS_GETD3D9CAPS:
        {
            if (!pv || cb < sizeof(D3DCAPS9))
                break;
            if (pAdapter->pD3D9If)
            {
                // Filled directly in the caller's buffer. If the query fails, or there is no back
                // end, the buffer is cleared below so that no partial answer remains.
                HRESULT hr = quilDispQueryCaps(pAdapter, static_cast<D3DCAPS9 *>(pv));
                if (SUCCEEDED(hr))
                    return S_OK;
                RTLogBackdoorPrintf("quilWddmDispGetCaps: GetDeviceCaps Failed hr(%d)\n", hr);
            }
            memset(pv, 0, sizeof(D3DCAPS9));
            break;
        }
        case D3DDDICAPS_GETGAMMARAMPCAPS:
            if (pv && cb >= sizeof(uint32_t))
                *static_cast<uint32_t *>(pv) = 0;
            break;
        default:
            // Known types without a case of their own answer all zeros, meaning nothing is
            // supported. Types outside 1 to 34 leave the buffer untouched.
            if (pData->Type >= 1 && pData->Type <= 34 && pv && cb)
                memset(pv, 0, cb);
            break;
    }
    return S_OK;
}

/** The folder of the library that holds this function. */
std::string libraryFolder()
{
    // Looks up the address of this very function, which gives the file it was loaded from and not
    // the program's. The result keeps the trailing slash: "/a/b/c.so" gives "/a/b/". A path
    // without a slash gives an empty string, which callers must treat as unknown.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&libraryFolder), &info) || !info.dli_fname)
        return std::string();
    std::string s(info.dli_fname);
    size_t const off = s.rfind('/');
    return off == std::string::npos ? std::string() : s.substr(0, off + 1);
}

} // namespace

const char *quilDispLibraryFolder() noexcept
{
    // Worked out on the first call and kept, so the returned pointer stays valid between calls and
    // must not be freed.
    static std::string const s_strFolder = libraryFolder();
    return s_strFolder.c_str();
}

bool quilDispIs3D(const UmdAdapter *pAdapter) noexcept
{
    return pAdapter->pD3D9If != nullptr;
}

// Expects a zeroed record, since the lookups below rely on unset pointers being null. On success
// the record owns the library until QuilDispD3DClose; on failure it is zeroed again and holds
// nothing.
HRESULT QuilDispD3DOpen(QuilDispD3DBackend *pD3D) noexcept
{
    std::string const strPath = std::string(quilDispLibraryFolder()) + "QuilD3D9wddm.so";
    // With an unknown folder the path would shrink to a bare name, which dlopen looks for along
    // its search path, so that case counts as a failed load. RTLD_NOW makes unresolved symbols
    // fail here instead of at a later call, and RTLD_LOCAL keeps the back end's symbols from
    // serving other libraries.
    void *hLib = quilDispLibraryFolder()[0] ? dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!hLib)
    {
        RTLogBackdoorPrintf("QuilDispD3DOpen: LoadLibraryW failed, winErr = (%d)", int(kErrorModNotFound));
        return E_FAIL;
    }
    pD3D->hLib = hLib;
    pD3D->pfnDirect3DCreate9Ex = reinterpret_cast<PFNQUIL_DIRECT3DCREATE9EX>(dlsym(hLib, "Direct3DCreate9Ex"));
    if (!pD3D->pfnDirect3DCreate9Ex)
        RTLogBackdoorPrintf("QuilDispD3DOpen: GetProcAddressW (for Direct3DCreate9Ex) failed, winErr = (%d)",
                            int(kErrorProcNotFound));
    else
    {
        // Each export is looked up only if the one before it was found, so testing the last
        // pointer proves all five. If the flush export is missing, for example, the update pointer
        // stays null and the whole load is undone.
        pD3D->pfnCreateTexture = reinterpret_cast<PFNQUIL_CREATETEXTURE>(dlsym(hLib, "QuilWineExD3DDev9CreateTexture"));
        if (pD3D->pfnCreateTexture)
            pD3D->pfnCreateCubeTexture =
                reinterpret_cast<PFNQUIL_CREATECUBETEXTURE>(dlsym(hLib, "QuilWineExD3DDev9CreateCubeTexture"));
        if (pD3D->pfnCreateCubeTexture)
            pD3D->pfnFlush = reinterpret_cast<PFNQUIL_DEVICEFLUSH>(dlsym(hLib, "QuilWineExD3DDev9Flush"));
        if (pD3D->pfnFlush)
            pD3D->pfnUpdate = reinterpret_cast<PFNQUIL_DEVICEUPDATE>(dlsym(hLib, "QuilWineExD3DDev9Update"));
        if (pD3D->pfnUpdate)
            return S_OK;
    }
    QuilDispD3DClose(pD3D);
    return E_FAIL;
}

void QuilDispD3DClose(QuilDispD3DBackend *pD3D) noexcept
{
    if (pD3D->hLib)
        dlclose(pD3D->hLib);
    // Clears the function pointers along with the handle, as they point into the closed library. A
    // second close then finds no handle and does nothing.
    memset(pD3D, 0, sizeof(*pD3D));
}

// Needs an adapter with a back end, as the interface is used unchecked. All capability answers
// taken from the back end pass through here, so the runtime and OpenAdapter see the same patched
// values.
HRESULT quilDispQueryCaps(UmdAdapter *pAdapter, D3DCAPS9 *pCaps) noexcept
{
    HRESULT hr = pAdapter->pD3D9If->GetDeviceCaps(0, D3DDEVTYPE_HAL, pCaps);
    if (FAILED(hr))
        return hr;
    patchCaps(pCaps);
    return S_OK;
}

QUIL_DISP_EXPORT HRESULT OpenAdapter(D3DDDIARG_OPENADAPTER *pOpenData)
{
    QUILWDDM_ADAPTER_INFO Info;
    memset(&Info, 0, sizeof(Info));
    D3DDDICB_QUERYADAPTERINFO Query{&Info, sizeof(Info)};
    HRESULT hr = pOpenData->pAdapterCallbacks->pfnQueryAdapterInfoCb(pOpenData->hAdapter, &Query);
    if (FAILED(hr))
    {
        RTLogBackdoorPrintf("OpenAdapter: pfnQueryAdapterInfoCb failed, hr (%d)\n", hr);
        return E_FAIL;
    }
    // The layout of the answer depends on its version, so nothing else in it is read before this
    // check.
    if (Info.u32Version != QUILWDDM_ADAPTER_INFO_VERSION)
    {
        RTLogBackdoorPrintf("OpenAdapter: miniport version mismatch, expected (%d), but was (%d)\n",
                            int(QUILWDDM_ADAPTER_INFO_VERSION), int(Info.u32Version));
        return E_FAIL;
    }
    // The answer holds at most 64 source records; a larger count would read past it.
    uint32_t const cSources = std::min(Info.cInfos, QUIL_VIDEO_MAX_SOURCES);
    // The record ends in an array declared with one element, so the size is the offset of that
    // array plus the real count: 3 sources take the offset plus 3 records. With no source, one
    // record is still allocated so that the whole declared structure exists. Zeroing matters,
    // because the back end's loading and closeAdapter read null as not set up.
    auto *pAdapter = static_cast<UmdAdapter *>(
        RTMemAllocZ(offsetof(UmdAdapter, aSources) + sizeof(QuilVhwaSourceInfo) * std::max(cSources, 1u)));
    if (!pAdapter)
    {
        RTLogBackdoorPrintf("OpenAdapter: RTMemAllocZ returned NULL\n");
        return E_OUTOFMEMORY;
    }
    // The field hAdapter is both input and output. The runtime's handle has to be saved before the
    // driver's own is stored in it below.
    pAdapter->hRtAdapter = pOpenData->hAdapter;
    pAdapter->uIfVersion = pOpenData->Interface;
    pAdapter->uRtVersion = pOpenData->Version;
    pAdapter->RtCallbacks = *pOpenData->pAdapterCallbacks;
    pAdapter->cSources = cSources;
    pOpenData->hAdapter = pAdapter;
    pOpenData->pAdapterFuncs->pfnGetCaps = quilWddmDispGetCaps;
    pOpenData->pAdapterFuncs->pfnCreateDevice = quilWddmDispCreateDevice;
    pOpenData->pAdapterFuncs->pfnCloseAdapter = closeAdapter;
    pOpenData->DriverVersion = 0x2003;

    // Versions above 7 keep zeroed source records although cSources is set, so loops over the
    // sources find none enabled.
    if (pAdapter->uIfVersion <= 7)
        memcpy(pAdapter->aSources, Info.aInfos, sizeof(QuilVhwaSourceInfo) * cSources);
    else
    {
        hr = QuilDispD3DOpen(&pAdapter->D3D);
        if (FAILED(hr))
            RTLogBackdoorPrintf("OpenAdapter: QuilDispD3DOpen failed, hr (%d)\n", hr);
        else
        {
            // From here on a failure closes what was opened so far but does not fail OpenAdapter;
            // hr is only logged.
            hr = pAdapter->D3D.pfnDirect3DCreate9Ex(D3D_SDK_VERSION_9EX, &pAdapter->pD3D9If);
            if (FAILED(hr))
            {
                RTLogBackdoorPrintf("OpenAdapter: pfnDirect3DCreate9Ex failed, hr (%d)\n", hr);
                pAdapter->pD3D9If = nullptr;
                QuilDispD3DClose(&pAdapter->D3D);
            }
            else
            {
                D3DCAPS9 Caps{};
                // Doubles as a trial of the back end: if it can't report capabilities, it is
                // closed and the adapter goes on without it.
                hr = quilDispQueryCaps(pAdapter, &Caps);
                if (SUCCEEDED(hr))
                {
                    pAdapter->cMaxSimRTs = Caps.NumSimultaneousRTs;
                    // The back end's windows live on a thread of their own.
                    hr = QuilDispWorkerCreate(&pAdapter->Worker);
                    if (FAILED(hr))
                    {
                        RTLogBackdoorPrintf("OpenAdapter: QuilDispWorkerCreate failed, hr (%d)\n", hr);
                        closeBackend(pAdapter);
                    }
                }
                else
                    closeBackend(pAdapter);
            }
        }
    }
    buildFormatOps(pAdapter);
    return S_OK;
}

// Neither this nor its counterpart keeps any state, so there is nothing to undo after it fails,
// and the client query answers null.
QUIL_DISP_EXPORT int QuilDispCrHgsmiInit()
{
    return VERR_NOT_IMPLEMENTED;
}

QUIL_DISP_EXPORT int QuilDispCrHgsmiTerm()
{
    return VERR_NOT_IMPLEMENTED;
}

QUIL_DISP_EXPORT void *QuilDispCrHgsmiQueryClient()
{
    return nullptr;
}

namespace {

// Each step that fails undoes the ones before it, as far as they have an undo: a failed lock
// destroys the event and then falls through to QuglR3Term. The list and the pending flag are set
// last, since they can't fail.
bool processAttach() noexcept
{
    if (RT_FAILURE(RTR3Init()))
        return false;
    if (RT_FAILURE(QuglR3Init()))
        return false;
    if (RT_SUCCESS(RTSemEventCreate(&g_UmdContexts.hEvent)))
    {
        if (RT_SUCCESS(RTCritSectInit(&g_UmdContexts.Lock)))
        {
            RTListInit(&g_UmdContexts.List);
            g_UmdContexts.fPending = false;
            return true;
        }
        RTSemEventDestroy(g_UmdContexts.hEvent);
    }
    QuglR3Term();
    return false;
}

// Must follow a successful attach. If the event can't be destroyed, it stops at once with the lock
// and the guest library still set up; otherwise the handle is reset to nil so that it no longer
// names a destroyed event.
bool processDetach() noexcept
{
    if (RT_FAILURE(RTSemEventDestroy(g_UmdContexts.hEvent)))
        return false;
    g_UmdContexts.hEvent = NIL_RTSEMEVENT;
    RTCritSectDelete(&g_UmdContexts.Lock);
    QuglR3Term();
    return true;
}

} // namespace

/** Process attach (1) and detach (0); thread attach and detach do nothing. */
QUIL_DISP_EXPORT BOOL DllMain(void *hModule, uint32_t uReason, void *pvReserved)
{
    (void)hModule;
    (void)pvReserved;
    switch (uReason)
    {
        case 1:
            return processAttach() ? 1 : 0;
        case 0:
            return processDetach() ? 1 : 0;
        default:
            return 1;
    }
}
