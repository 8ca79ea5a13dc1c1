// The recording back end: the Direct3D 9Ex object, device, swap chains, surfaces, textures,
// cube textures, buffers, shaders and declarations, each call recorded as text and answered
// with the scripted result. Memory stands behind every surface and buffer so that locks work;
// a nonzero shared handle names the memory of the object that was created with it.
//
// Linux notes:
// - The library is "QuilD3D9wddm.so" in the guest libraries' folder.
#include <d3d/backend-record.h>
#include <d3d/d3d9.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

// Plays the part of a Direct3D 9Ex library for tests: calls on its objects become lines of text in
// one log, and a scripted failure can take the place of S_OK. The exported functions create the
// root object and the textures, the root object creates devices, and a device creates the rest.
// Creation builds the object first, so that its name can stand in the recorded line, and releases
// it again if the answer is a failure. The objects share one Recorder behind one mutex, which the
// functions of d3dsim use to script, read and reset the state.
#define QUIL_D3D9_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Block = std::shared_ptr<std::vector<uint8_t>>;

struct Recorder
{
    // Not recursive: code that holds it must not call record, newName, forget or the pointer form
    // of arg, which take it themselves.
    std::mutex lock;
    std::vector<std::string> calls;
    struct Failure
    {
        HRESULT hr;
        // The first nAfter calls still succeed, then nCalls calls fail. With nAfter 1 and nCalls
        // 2, call 1 gives S_OK, calls 2 and 3 give hr, and call 4 gives S_OK again.
        int nCalls, nAfter;
    };
    // Keyed by the bare method name, so a failure set for LockRect meets whichever surface or
    // texture is locked next.
    std::map<std::string, Failure> failures;
    std::map<const void *, std::string> names;
    std::map<std::string, int> counters;
    // Holds a reference to the block, so shared memory outlives the object that created it until
    // BackendReset.
    std::map<uint64_t, Block> shared;
    // Raised by 4 before use, so the first handle given out is 0x5004 and the next 0x5008.
    uint64_t uLastShared = 0x5000;
    // Counts inner objects too: a texture with three levels adds four entries, itself and its
    // three surfaces.
    std::set<const void *> live;
    D3DCAPS9 caps{};
};

Recorder &rec()
{
    static Recorder r;
    return r;
}

// The caller must hold the lock. A pointer that belongs to no living object is printed as its
// address.
std::string nameOf(const void *pv)
{
    if (!pv)
        return "null";
    Recorder &r = rec();
    auto it = r.names.find(pv);
    if (it != r.names.end())
        return it->second;
    char sz[32];
    snprintf(sz, sizeof(sz), "%p", pv);
    return sz;
}

std::string arg(UINT u)
{
    return std::to_string(u);
}
std::string arg(INT i)
{
    return std::to_string(i);
}
std::string arg(float f)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%g", double(f));
    return sz;
}
// Takes the lock for the lookup, which is why record formats its arguments before locking.
std::string arg(const void *pv)
{
    std::lock_guard<std::mutex> g(rec().lock);
    return nameOf(pv);
}
std::string arg(const std::string &s)
{
    return s;
}
std::string arg(const char *psz)
{
    return psz;
}

/** Records "prefix.Method(args)" and answers the scripted result. */
template <typename... A>
HRESULT record(const std::string &prefix, const char *pszMethod, const A &...args)
{
    // Device and root object calls pass an empty prefix and read "SetTexture(0,tex1)"; calls on
    // named objects read "surf1.UnlockRect()".
    std::string s = prefix.empty() ? std::string() : prefix + ".";
    s += pszMethod;
    s += "(";
    bool fFirst = true;
    ((s += (fFirst ? "" : ","), s += arg(args), fFirst = false), ...);
    s += ")";
    Recorder &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    // Logged before the result is chosen, so failing calls appear in the log as well.
    r.calls.push_back(s);
    auto it = r.failures.find(pszMethod);
    if (it == r.failures.end() || it->second.nCalls <= 0)
        return S_OK;
    // A call let through here uses up nAfter and leaves nCalls untouched.
    if (it->second.nAfter > 0)
    {
        it->second.nAfter--;
        return S_OK;
    }
    it->second.nCalls--;
    return it->second.hr;
}

// Numbers run per kind from 1: the first two surfaces are surf1 and surf2, and a vertex buffer
// made after them is still vb1.
std::string newName(const void *pv, const char *pszKind)
{
    Recorder &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    std::string s = pszKind + std::to_string(++r.counters[pszKind]);
    r.names[pv] = s;
    r.live.insert(pv);
    return s;
}

// Run from the destructor, so that a stale pointer is no longer printed under the name of a dead
// object and the live count falls.
void forget(const void *pv)
{
    Recorder &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    r.names.erase(pv);
    r.live.erase(pv);
}

/** Bytes per pixel of the formats tests use; 4 for the others. */
UINT bytesPerPixel(UINT uFormat)
{
    switch (uFormat)
    {
        case 20: return 3;
        case 23: case 24: case 25: case 26: case 80: return 2;
        case 28: case 41: case 50: return 1;
        default: return 4;
    }
}

/** The memory of a shared handle: a new block for a zero handle (whose name it gets), the
 *  named block for a known one. */
Block sharedBlock(HANDLE *pSharedHandle, size_t cb)
{
    // Without a handle pointer the block is private to the caller and is not entered in the map.
    Recorder &r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    if (pSharedHandle && *pSharedHandle)
    {
        auto it = r.shared.find(uint64_t(uintptr_t(*pSharedHandle)));
        if (it != r.shared.end())
            return it->second;
    }
    Block b = std::make_shared<std::vector<uint8_t>>(cb, 0);
    if (pSharedHandle)
    {
        // A nonzero handle not yet known keeps its own value as the key; a zero one receives the
        // next number, which is written back to the caller.
        uint64_t const h = pSharedHandle && *pSharedHandle ? uint64_t(uintptr_t(*pSharedHandle)) : (r.uLastShared += 4);
        r.shared[h] = b;
        *pSharedHandle = reinterpret_cast<HANDLE>(uintptr_t(h));
    }
    return b;
}

// Creators call this before sharedBlock can overwrite the handle, so the log shows what the caller
// passed: "null" without a pointer, "&0" for a zero handle, "&0x5004" for a known one.
std::string sharedArg(HANDLE *p)
{
    if (!p)
        return "null";
    char sz[32];
    snprintf(sz, sizeof(sz), "&%#llx", static_cast<unsigned long long>(uintptr_t(*p)));
    return sz;
}

// Reference counting and naming common to the objects here. A new object starts with one
// reference, owned by its creator, and logs nothing about AddRef or about a Release that is not
// the last.
template <typename I>
class Object : public I
{
public:
    // Registers the address of the interface part, since that is the pointer callers hold and
    // later pass back as an argument.
    explicit Object(const char *pszKind) { m_strName = newName(static_cast<I *>(this), pszKind); }
    // Virtual, so that the delete in Release also runs the destructor of the derived class.
    virtual ~Object() { forget(static_cast<I *>(this)); }
    // Refuses every interface, IUnknown included, and clears the output.
    HRESULT QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The new count is kept in a local because the member is gone after the delete.
        ULONG const c = --m_cRefs;
        if (!c)
        {
            // Logged while the object still exists; the scripted result is dropped, so the object
            // goes away regardless.
            record(m_strName, "Release");
            delete this;
        }
        return c;
    }
    const std::string &Name() const { return m_strName; }

protected:
    std::atomic<ULONG> m_cRefs{1};
    std::string m_strName;
};

class SwapChain;

class Surface final : public Object<IDirect3DSurface9>
{
public:
    // Rows are packed without padding: 100 pixels of a 4-byte format give a pitch of 400. A height
    // of 0 counts as 1. A passed block is shared with its other holders, otherwise the surface
    // gets zeroed memory of its own.
    Surface(UINT cx, UINT cy, UINT uFormat, Block block = nullptr)
        : Object("surf"), m_cx(cx), m_cy(std::max(cy, 1u)), m_cbPitch(cx * bytesPerPixel(uFormat))
    {
        m_Block = block ? block : std::make_shared<std::vector<uint8_t>>(size_t(m_cbPitch) * std::max(cy, 1u), 0);
    }
    HRESULT GetContainer(REFIID riid, void **ppContainer) override;
    HRESULT LockRect(D3DLOCKED_RECT *pLocked, const D3DDDI_RECT *pRect, UINT fFlags) override
    {
        HRESULT hr = record(m_strName, "LockRect", pRect ? "rect" : "null", fFlags);
        if (FAILED(hr))
            return hr;
        Lock(pLocked, pRect);
        return S_OK;
    }
    HRESULT UnlockRect() override { return record(m_strName, "UnlockRect"); }
    // Does no recording, so that a texture can log the lock under its own name and still use the
    // surface's arithmetic.
    void Lock(D3DLOCKED_RECT *pLocked, const D3DDDI_RECT *pRect)
    {
        // With a width of 100 and a pitch of 400, a rectangle at left 10, top 2 starts at 2 * 400
        // + 10 * 4 = 840.
        size_t off = pRect ? size_t(pRect->top) * m_cbPitch + size_t(pRect->left) * (m_cbPitch / std::max(m_cx, 1u)) : 0;
        pLocked->Pitch = INT(m_cbPitch);
        pLocked->pBits = m_Block->data() + off;
    }
    uint8_t *Memory() { return m_Block->data(); }
    UINT Pitch() const { return m_cbPitch; }
    UINT Height() const { return m_cy; }
    /** Copies the rows both surfaces have, as far as the narrower pitch goes. */
    void CopyFrom(const Surface &src)
    {
        // Two surfaces on one shared block already have the same contents, and memcpy must not be
        // given overlapping ranges.
        if (src.m_Block == m_Block)
            return;
        // Bytes are copied as they are, with no scaling and no conversion between formats.
        UINT const cb = std::min(m_cbPitch, src.m_cbPitch);
        for (UINT y = 0; y < std::min(m_cy, src.m_cy); y++)
            memcpy(Memory() + size_t(y) * m_cbPitch, src.m_Block->data() + size_t(y) * src.m_cbPitch, cb);
    }
    /** Fills a rectangle (the whole surface without one) with a 32-bit colour. */
    void Fill(const D3DDDI_RECT *pRect, UINT uColor)
    {
        UINT const cxMax = m_cbPitch / 4;
        D3DDDI_RECT r = pRect ? *pRect : D3DDDI_RECT{0, 0, int32_t(cxMax), int32_t(m_cy)};
        // The rectangle is clipped to the surface, and right and bottom are exclusive: left -5,
        // top 0, right 3, bottom 2 fills columns 0 to 2 of rows 0 and 1.
        for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, int32_t(m_cy)); y++)
            for (int32_t x = std::max(r.left, 0); x < std::min(r.right, int32_t(cxMax)); x++)
                memcpy(Memory() + size_t(y) * m_cbPitch + size_t(x) * 4, &uColor, 4);
    }
    // Not a counted reference: SwapChain sets it for its own buffers and clears it in its
    // destructor. It stays null for other surfaces.
    SwapChain *m_pChain = nullptr;

private:
    UINT m_cx, m_cy, m_cbPitch;
    Block m_Block;
};

/** Textures and cube textures: their surfaces, level by level (face by face for cubes). */
template <typename I>
class TextureBase : public Object<I>
{
public:
    TextureBase(const char *pszKind, UINT cx, UINT cy, UINT cLevels, UINT cFaces, UINT uFormat, HANDLE *pSharedHandle,
                void **pavClientMem)
        : Object<I>(pszKind), m_cx(cx), m_cLevels(std::max(cLevels, 1u))
    {
        // Surfaces are stored face by face, so a surface's index is face * levels + level. With
        // three levels, level 1 of face 2 is surface 7.
        for (UINT iFace = 0; iFace < cFaces; iFace++)
            for (UINT i = 0; i < m_cLevels; i++)
            {
                // Each level halves the size down to 1: an 8 by 2 texture with four levels has
                // 8x2, 4x1, 2x1 and 1x1.
                UINT const w = std::max(cx >> i, 1u), h = std::max(cy >> i, 1u);
                // Only the first level of the first face lives in the shared block; the other
                // surfaces have private memory.
                Block b = pSharedHandle && iFace == 0 && i == 0
                              ? sharedBlock(pSharedHandle, size_t(w) * h * bytesPerPixel(uFormat))
                              : nullptr;
                auto *pSurf = new Surface(w, h, uFormat, b);
                size_t const iSurf = m_apSurfaces.size();
                // The client's pointers follow the same index order, and their rows must be packed
                // like the surface's. The bytes are copied once, here; a null entry leaves the
                // surface zeroed.
                if (pavClientMem && pavClientMem[iSurf])
                    memcpy(pSurf->Memory(), pavClientMem[iSurf], size_t(pSurf->Pitch()) * h);
                m_apSurfaces.push_back(pSurf);
            }
    }
    ~TextureBase() override
    {
        // Deleted directly rather than released, so the log gets no Release lines for these
        // surfaces.
        for (Surface *p : m_apSurfaces)
            delete p;
    }
    UINT GetLevelCount() override { return m_cLevels; }
    // Gives null past the end, which the callers turn into E_INVALIDARG or a null result.
    Surface *At(UINT i) { return i < m_apSurfaces.size() ? m_apSurfaces[i] : nullptr; }
    UINT Width() const { return m_cx; }

protected:
    /** A counted reference to a surface the texture keeps (and frees with itself). */
    HRESULT surfaceRef(UINT iSurface, IDirect3DSurface9 **pp)
    {
        Surface *p = At(iSurface);
        if (!p)
            return E_INVALIDARG;
        p->AddRef();
        *pp = p;
        return S_OK;
    }
    // iSurface picks the memory, while uArg is the number shown first in the log. A texture
    // records "tex1.LockRect(0,null,0)", and a cube, which also shows its level,
    // "cube1.LockRect(2,1,null,0)".
    HRESULT lockSurface(const char *pszWhat, UINT iSurface, UINT uArg, D3DLOCKED_RECT *pLocked, const D3DDDI_RECT *pRect,
                        UINT fFlags, bool fCube, UINT uLevel)
    {
        HRESULT hr = fCube ? record(this->m_strName, pszWhat, uArg, uLevel, pRect ? "rect" : "null", fFlags)
                           : record(this->m_strName, pszWhat, uArg, pRect ? "rect" : "null", fFlags);
        if (FAILED(hr))
            return hr;
        Surface *p = At(iSurface);
        // Checked after recording, so a lock of a level that does not exist is still in the log.
        if (!p)
            return E_INVALIDARG;
        p->Lock(pLocked, pRect);
        return S_OK;
    }

    UINT m_cx, m_cLevels;
    std::vector<Surface *> m_apSurfaces;
};

class Texture final : public TextureBase<IDirect3DTexture9>
{
public:
    using TextureBase::TextureBase;
    HRESULT LockRect(UINT uLevel, D3DLOCKED_RECT *pLocked, const D3DDDI_RECT *pRect, UINT fFlags) override
    {
        // With a single face, the level is already the surface index.
        return lockSurface("LockRect", uLevel, uLevel, pLocked, pRect, fFlags, false, 0);
    }
    HRESULT UnlockRect(UINT uLevel) override { return record(m_strName, "UnlockRect", uLevel); }
    HRESULT GetSurfaceLevel(UINT uLevel, IDirect3DSurface9 **pp) override
    {
        HRESULT hr = record(m_strName, "GetSurfaceLevel", uLevel);
        if (FAILED(hr))
            return hr;
        return surfaceRef(uLevel, pp);
    }
};

class CubeTexture final : public TextureBase<IDirect3DCubeTexture9>
{
public:
    using TextureBase::TextureBase;
    HRESULT LockRect(UINT uFace, UINT uLevel, D3DLOCKED_RECT *pLocked, const D3DDDI_RECT *pRect, UINT fFlags) override
    {
        // Uses m_cLevels, which is at least 1, rather than the count the creator passed, to match
        // the order the constructor stored.
        return lockSurface("LockRect", uFace * m_cLevels + uLevel, uFace, pLocked, pRect, fFlags, true, uLevel);
    }
    HRESULT UnlockRect(UINT uFace, UINT uLevel) override { return record(m_strName, "UnlockRect", uFace, uLevel); }
    HRESULT GetCubeMapSurface(UINT uFace, UINT uLevel, IDirect3DSurface9 **pp) override
    {
        HRESULT hr = record(m_strName, "GetCubeMapSurface", uFace, uLevel);
        if (FAILED(hr))
            return hr;
        return surfaceRef(uFace * m_cLevels + uLevel, pp);
    }
};

template <typename I>
class Buffer final : public Object<I>
{
public:
    // At least one byte, so that Lock has real memory to point to even for a size of 0.
    Buffer(const char *pszKind, UINT cb) : Object<I>(pszKind), m_ab(std::max(cb, 1u), 0) {}
    // The offset is capped at the buffer's size: offset 120 in a 100-byte buffer gives the address
    // just past the end. cb is recorded but does not affect the result.
    HRESULT Lock(UINT off, UINT cb, void **ppv, UINT fFlags) override
    {
        HRESULT hr = record(this->m_strName, "Lock", off, cb, fFlags);
        if (FAILED(hr))
            return hr;
        *ppv = m_ab.data() + std::min<size_t>(off, m_ab.size());
        return S_OK;
    }
    HRESULT Unlock() override { return record(this->m_strName, "Unlock"); }
    uint8_t *Memory() { return m_ab.data(); }

private:
    std::vector<uint8_t> m_ab;
};

// For shaders and vertex declarations, which need nothing beyond a name and a reference count.
template <typename I>
class Plain final : public Object<I>
{
public:
    explicit Plain(const char *pszKind) : Object<I>(pszKind) {}
};

class SwapChain final : public Object<IDirect3DSwapChain9>
{
public:
    explicit SwapChain(const D3DPRESENT_PARAMETERS &pp) : Object("chain"), m_Params(pp)
    {
        UINT const c = std::max(pp.BackBufferCount, 1u);
        // The loop runs one past the count to add the front buffer: two back buffers make three
        // surfaces with the front at index 2, and a count of 0 is treated as 1.
        for (UINT i = 0; i <= c; i++)   // the back buffers, then the front buffer
        {
            auto *p = new Surface(std::max(pp.BackBufferWidth, 1u), std::max(pp.BackBufferHeight, 1u), pp.BackBufferFormat);
            p->m_pChain = this;
            m_apBuffers.push_back(p);
        }
    }
    ~SwapChain() override
    {
        for (Surface *p : m_apBuffers)
        {
            // A caller may still hold the buffer after the chain has gone; with the pointer
            // cleared, its GetContainer answers E_NOINTERFACE instead of reaching a dead chain.
            p->m_pChain = nullptr;
            p->Release();
        }
    }
    HRESULT GetBackBuffer(UINT i, UINT uType, IDirect3DSurface9 **pp) override
    {
        HRESULT hr = record(m_strName, "GetBackBuffer", i, uType);
        if (FAILED(hr))
            return hr;
        // The front buffer is the last entry, whatever the number of back buffers.
        size_t const iBuf = i == D3DBACKBUFFER_FRONT ? m_apBuffers.size() - 1 : i;
        if (iBuf >= m_apBuffers.size())
            return E_INVALIDARG;
        m_apBuffers[iBuf]->AddRef();
        *pp = m_apBuffers[iBuf];
        return S_OK;
    }
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *p) override
    {
        *p = m_Params;
        // Recorded after the copy, so the parameters are filled in even when a failure is
        // scripted.
        return record(m_strName, "GetPresentParameters");
    }
    // Moves no pixels between the buffers. The rectangles are logged as addresses, not as
    // coordinates.
    HRESULT Present(const D3DDDI_RECT *pSrc, const D3DDDI_RECT *pDst, HWND hWnd, const void *pRegion, UINT fFlags) override
    {
        return record(m_strName, "Present", pSrc, pDst, static_cast<const void *>(hWnd), pRegion, fFlags);
    }
    HRESULT GetFrontBufferData(IDirect3DSurface9 *pDst) override
    {
        HRESULT hr = record(m_strName, "GetFrontBufferData", pDst);
        // The cast is unchecked, so pDst must be a surface made by this back end.
        if (SUCCEEDED(hr))
            static_cast<Surface *>(pDst)->CopyFrom(*m_apBuffers.back());
        return hr;
    }

private:
    D3DPRESENT_PARAMETERS m_Params;
    std::vector<Surface *> m_apBuffers;
};

// Defined after SwapChain because it needs the complete class. Only buffers of a living chain have
// a container, and the caller receives a counted reference to it.
HRESULT Surface::GetContainer(REFIID riid, void **ppContainer)
{
    HRESULT hr = record(m_strName, "GetContainer");
    if (FAILED(hr))
        return hr;
    if (riid == IID_IDirect3DSwapChain9 && m_pChain)
    {
        m_pChain->AddRef();
        *ppContainer = static_cast<IDirect3DSwapChain9 *>(m_pChain);
        return S_OK;
    }
    *ppContainer = nullptr;
    return E_NOINTERFACE;
}

// Passes the creator's first reference to the caller. On failure it is dropped instead, so a
// refused vertex buffer logs its creation and then "vb1.Release()"; its number is spent, and the
// next one is vb2.
template <typename T, typename I>
HRESULT created(HRESULT hr, T *pObj, I **ppOut)
{
    if (FAILED(hr))
    {
        pObj->Release();
        *ppOut = nullptr;
        return hr;
    }
    *ppOut = pObj;
    return S_OK;
}

class Device final : public Object<IDirect3DDevice9Ex>
{
public:
    // The base is built first, so the device is named before its chain and the chain before its
    // buffers.
    explicit Device(const D3DPRESENT_PARAMETERS &pp) : Object("dev") { m_pChain0 = new SwapChain(pp); }
    ~Device() override { m_pChain0->Release(); }

    HRESULT GetSwapChain(UINT i, IDirect3DSwapChain9 **pp) override
    {
        HRESULT hr = record("", "GetSwapChain", i);
        if (FAILED(hr))
            return hr;
        // The device knows just its implicit chain; additional ones belong to whoever created
        // them.
        if (i != 0)
            return E_INVALIDARG;
        m_pChain0->AddRef();
        *pp = m_pChain0;
        return S_OK;
    }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *pp, IDirect3DSwapChain9 **ppOut) override
    {
        auto *p = new SwapChain(*pp);
        return created(record("", "CreateAdditionalSwapChain", pp->BackBufferWidth, pp->BackBufferHeight, p->Name()), p,
                       ppOut);
    }
    HRESULT CreateVertexBuffer(UINT cb, UINT fUsage, UINT uFvf, UINT uPool, IDirect3DVertexBuffer9 **pp, HANDLE *) override
    {
        auto *p = new Buffer<IDirect3DVertexBuffer9>("vb", cb);
        return created(record("", "CreateVertexBuffer", cb, fUsage, uFvf, uPool, p->Name()), p, pp);
    }
    HRESULT CreateIndexBuffer(UINT cb, UINT fUsage, UINT uFormat, UINT uPool, IDirect3DIndexBuffer9 **pp, HANDLE *) override
    {
        auto *p = new Buffer<IDirect3DIndexBuffer9>("ib", cb);
        return created(record("", "CreateIndexBuffer", cb, fUsage, uFormat, uPool, p->Name()), p, pp);
    }
    HRESULT CreateRenderTarget(UINT cx, UINT cy, UINT uFormat, UINT uMs, UINT uMsQ, BOOL fLockable,
                               IDirect3DSurface9 **pp, HANDLE *pShared) override
    {
        // Must come before sharedBlock, which may write a new handle into *pShared.
        std::string const strShared = sharedArg(pShared);
        auto *p = new Surface(cx, cy, uFormat, sharedBlock(pShared, size_t(cx) * cy * bytesPerPixel(uFormat)));
        return created(record("", "CreateRenderTarget", cx, cy, uFormat, uMs, uMsQ, INT(fLockable), strShared, p->Name()),
                       p, pp);
    }
    HRESULT CreateDepthStencilSurface(UINT cx, UINT cy, UINT uFormat, UINT uMs, UINT uMsQ, BOOL fDiscard,
                                      IDirect3DSurface9 **pp, HANDLE *) override
    {
        // The handle parameter is ignored, so depth surfaces have private memory.
        auto *p = new Surface(cx, cy, uFormat);
        return created(
            record("", "CreateDepthStencilSurface", cx, cy, uFormat, uMs, uMsQ, INT(fDiscard), p->Name()), p, pp);
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9 *p) override { return record("", "SetDepthStencilSurface", p); }
    HRESULT Clear(UINT c, const D3DDDI_RECT *pRects, UINT f, UINT uColor, float z, UINT uStencil) override
    {
        // Recorded only: the contents of the render target do not change, unlike with ColorFill.
        return record("", "Clear", c, static_cast<const void *>(pRects), f, uColor, z, uStencil);
    }
    HRESULT SetViewport(const D3DVIEWPORT9 *p) override
    {
        // Logs the values behind the pointer, so p must not be null.
        return record("", "SetViewport", p->X, p->Y, p->Width, p->Height, p->MinZ, p->MaxZ);
    }
    HRESULT SetClipPlane(UINT i, const float *p) override { return record("", "SetClipPlane", i, p[0], p[1], p[2], p[3]); }
    HRESULT SetRenderState(UINT s, UINT v) override { return record("", "SetRenderState", s, v); }
    HRESULT SetTexture(UINT s, IDirect3DBaseTexture9 *p) override { return record("", "SetTexture", s, p); }
    HRESULT SetTextureStageState(UINT s, UINT t, UINT v) override { return record("", "SetTextureStageState", s, t, v); }
    HRESULT SetSamplerState(UINT s, UINT t, UINT v) override { return record("", "SetSamplerState", s, t, v); }
    HRESULT SetScissorRect(const D3DDDI_RECT *p) override
    {
        return record("", "SetScissorRect", p->left, p->top, p->right, p->bottom);
    }
    HRESULT DrawPrimitive(UINT t, UINT v, UINT c) override { return record("", "DrawPrimitive", t, v, c); }
    HRESULT DrawIndexedPrimitive(UINT t, INT b, UINT m, UINT n, UINT s, UINT c) override
    {
        return record("", "DrawIndexedPrimitive", t, b, m, n, s, c);
    }
    HRESULT DrawPrimitiveUP(UINT t, UINT c, const void *pv, UINT stride) override
    {
        return record("", "DrawPrimitiveUP", t, c, pv, stride);
    }
    HRESULT CreateVertexDeclaration(const D3DDDIVERTEXELEMENT *pe, IDirect3DVertexDeclaration9 **pp) override
    {
        UINT c = 0;
        // Counts the elements before the end marker, which the caller must supply: two elements
        // and the marker are logged as 2.
        while (!(pe[c].Stream == 0xFF && pe[c].Type == 17))
            c++;
        auto *p = new Plain<IDirect3DVertexDeclaration9>("decl");
        return created(record("", "CreateVertexDeclaration", c, p->Name()), p, pp);
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *p) override { return record("", "SetVertexDeclaration", p); }
    HRESULT CreateVertexShader(const UINT *pCode, IDirect3DVertexShader9 **pp) override
    {
        auto *p = new Plain<IDirect3DVertexShader9>("vs");
        // The code is logged as an address and not read, so tests may pass any pointer.
        return created(record("", "CreateVertexShader", static_cast<const void *>(pCode), p->Name()), p, pp);
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9 *p) override { return record("", "SetVertexShader", p); }
    HRESULT SetVertexShaderConstantF(UINT r, const float *pv, UINT c) override
    {
        return record("", "SetVertexShaderConstantF", r, static_cast<const void *>(pv), c);
    }
    HRESULT SetVertexShaderConstantI(UINT r, const INT *pv, UINT c) override
    {
        return record("", "SetVertexShaderConstantI", r, static_cast<const void *>(pv), c);
    }
    HRESULT SetVertexShaderConstantB(UINT r, const BOOL *pv, UINT c) override
    {
        return record("", "SetVertexShaderConstantB", r, static_cast<const void *>(pv), c);
    }
    HRESULT SetStreamSource(UINT s, IDirect3DVertexBuffer9 *p, UINT off, UINT stride) override
    {
        return record("", "SetStreamSource", s, p, off, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9 *p) override { return record("", "SetIndices", p); }
    HRESULT CreatePixelShader(const UINT *pCode, IDirect3DPixelShader9 **pp) override
    {
        auto *p = new Plain<IDirect3DPixelShader9>("ps");
        return created(record("", "CreatePixelShader", static_cast<const void *>(pCode), p->Name()), p, pp);
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9 *p) override { return record("", "SetPixelShader", p); }
    HRESULT SetPixelShaderConstantF(UINT r, const float *pv, UINT c) override
    {
        return record("", "SetPixelShaderConstantF", r, static_cast<const void *>(pv), c);
    }
    HRESULT SetPixelShaderConstantI(UINT r, const INT *pv, UINT c) override
    {
        return record("", "SetPixelShaderConstantI", r, static_cast<const void *>(pv), c);
    }
    HRESULT SetPixelShaderConstantB(UINT r, const BOOL *pv, UINT c) override
    {
        return record("", "SetPixelShaderConstantB", r, static_cast<const void *>(pv), c);
    }
    HRESULT StretchRect(IDirect3DSurface9 *pSrc, const D3DDDI_RECT *pSrcRect, IDirect3DSurface9 *pDst,
                        const D3DDDI_RECT *pDstRect, UINT uFilter) override
    {
        HRESULT hr = record("", "StretchRect", pSrc, pSrcRect ? "rect" : "null", pDst, pDstRect ? "rect" : "null", uFilter);
        // Pixels move just for whole surfaces; with a rectangle on either side the call is
        // recorded and the memory stays as it was.
        if (SUCCEEDED(hr) && !pSrcRect && !pDstRect)
            static_cast<Surface *>(pDst)->CopyFrom(*static_cast<Surface *>(pSrc));
        return hr;
    }
    HRESULT ColorFill(IDirect3DSurface9 *p, const D3DDDI_RECT *pRect, UINT uColor) override
    {
        HRESULT hr = record("", "ColorFill", p, pRect ? "rect" : "null", uColor);
        if (SUCCEEDED(hr))
            static_cast<Surface *>(p)->Fill(pRect, uColor);
        return hr;
    }
    HRESULT SetRenderTarget(UINT i, IDirect3DSurface9 *p) override { return record("", "SetRenderTarget", i, p); }
    HRESULT UpdateTexture(IDirect3DBaseTexture9 *pSrc, IDirect3DBaseTexture9 *pDst) override
    {
        // Copies nothing between the two textures.
        return record("", "UpdateTexture", pSrc, pDst);
    }

private:
    SwapChain *m_pChain0;
};

class Direct3D final : public Object<IDirect3D9Ex>
{
public:
    Direct3D() : Object("d3d") {}
    HRESULT GetDeviceCaps(UINT uAdapter, UINT uType, D3DCAPS9 *pCaps) override
    {
        HRESULT hr = record("", "GetDeviceCaps", uAdapter, uType);
        if (FAILED(hr))
            return hr;
        // Locked only now because record, which has returned, takes the same mutex.
        std::lock_guard<std::mutex> g(rec().lock);
        *pCaps = rec().caps;
        return S_OK;
    }
    HRESULT CreateDevice(UINT uAdapter, UINT uType, HWND hWnd, UINT fBehaviour, D3DPRESENT_PARAMETERS *pp,
                         IDirect3DDevice9 **ppDevice) override
    {
        auto *p = new Device(*pp);
        // If this fails, the device takes its chain and buffers with it. With one back buffer the
        // log continues with dev1.Release, chain1.Release, surf1.Release and surf2.Release, when
        // these are the first objects.
        return created(record("", "CreateDevice", uAdapter, uType, static_cast<const void *>(hWnd), fBehaviour,
                              pp->BackBufferWidth, pp->BackBufferHeight, p->Name()),
                       p, ppDevice);
    }
};

} // namespace

QUIL_D3D9_EXPORT HRESULT Direct3DCreate9Ex(UINT uSdkVersion, IDirect3D9Ex **ppD3D)
{
    auto *p = new Direct3D();
    return created(record("", "Direct3DCreate9Ex", uSdkVersion, p->Name()), p, ppD3D);
}

// A plain function rather than a device method; pDevice serves only for the log line. The name is
// recorded before the shared handle and the client memory marker.
QUIL_D3D9_EXPORT HRESULT QuilWineExD3DDev9CreateTexture(IDirect3DDevice9Ex *pDevice, UINT cx, UINT cy, UINT cLevels,
                                                        UINT fUsage, UINT uFormat, UINT uPool,
                                                        IDirect3DTexture9 **ppTexture, HANDLE *pSharedHandle,
                                                        void **pavClientMem)
{
    std::string const strShared = sharedArg(pSharedHandle);
    auto *p = new Texture("tex", cx, cy, cLevels, 1, uFormat, pSharedHandle, pavClientMem);
    return created(record("", "CreateTexture", pDevice, cx, cy, cLevels, fUsage, uFormat, uPool, p->Name(), strShared,
                          pavClientMem ? "mem" : "null"),
                   p, ppTexture);
}

QUIL_D3D9_EXPORT HRESULT QuilWineExD3DDev9CreateCubeTexture(IDirect3DDevice9Ex *pDevice, UINT cxEdge, UINT cLevels,
                                                            UINT fUsage, UINT uFormat, UINT uPool,
                                                            IDirect3DCubeTexture9 **ppTexture, HANDLE *pSharedHandle,
                                                            void **pavClientMem)
{
    std::string const strShared = sharedArg(pSharedHandle);
    // Six square faces, each with its own set of levels.
    auto *p = new CubeTexture("cube", cxEdge, cxEdge, cLevels, 6, uFormat, pSharedHandle, pavClientMem);
    return created(record("", "CreateCubeTexture", pDevice, cxEdge, cLevels, fUsage, uFormat, uPool, p->Name(), strShared,
                          pavClientMem ? "mem" : "null"),
                   p, ppTexture);
}

QUIL_D3D9_EXPORT HRESULT QuilWineExD3DDev9Flush(IDirect3DDevice9Ex *pDevice)
{
    return record("", "Flush", pDevice);
}

#ifndef QUIL_D3D9_WITHOUT_UPDATE
// Left out of the library when QUIL_D3D9_WITHOUT_UPDATE is defined, so a lookup of this name then
// finds nothing. The second parameter is ignored and not logged.
QUIL_D3D9_EXPORT HRESULT QuilWineExD3DDev9Update(IDirect3DDevice9Ex *pDevice, void *)
{
    return record("", "Update", pDevice);
}
#endif

namespace d3dsim {

std::vector<std::string> BackendTakeCalls()
{
    std::lock_guard<std::mutex> g(rec().lock);
    std::vector<std::string> v;
    // The swap empties the log, so the next call returns only what was recorded since this one.
    v.swap(rec().calls);
    return v;
}

// Takes the method name without an object prefix. A second call for the same method replaces the
// earlier script, counts included.
void BackendFailNext(const char *pszMethod, HRESULT hr, int nCalls, int nAfter)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().failures[pszMethod] = {hr, nCalls, nAfter};
}

void BackendSetCaps(const D3DCAPS9 &caps)
{
    std::lock_guard<std::mutex> g(rec().lock);
    rec().caps = caps;
}

// Includes the surfaces inside textures and chains: a device with one back buffer counts as 4, for
// device, chain, back buffer and front buffer.
int BackendLiveObjects()
{
    std::lock_guard<std::mutex> g(rec().lock);
    return int(rec().live.size());
}

// Names, live objects and the last handle number are kept, so objects that still exist remain
// counted and new handles do not repeat old ones.
void BackendReset()
{
    std::lock_guard<std::mutex> g(rec().lock);
    Recorder &r = rec();
    r.calls.clear();
    r.failures.clear();
    // Drops the recorder's references only; surfaces that use a block keep it alive.
    r.shared.clear();
    r.counters.clear();
    r.caps = D3DCAPS9{};
}

// iSurface follows the texture's face * levels + level order and is ignored for a plain surface.
// The result is null for an index past the end or for another kind of object, and the pitch is
// then left unwritten.
uint8_t *BackendSurfaceMemory(IUnknown *pObject, UINT iSurface, UINT *pcbPitch)
{
    Surface *p = nullptr;
    if (auto *pTex = dynamic_cast<Texture *>(pObject))
        p = pTex->At(iSurface);
    else if (auto *pCube = dynamic_cast<CubeTexture *>(pObject))
        p = pCube->At(iSurface);
    else
        p = dynamic_cast<Surface *>(pObject);
    if (!p)
        return nullptr;
    if (pcbPitch)
        *pcbPitch = p->Pitch();
    return p->Memory();
}

// Gives the width of level 0 as passed at creation, and 0 for anything that is not a texture.
UINT BackendTextureWidth(IUnknown *pObject)
{
    if (auto *pTex = dynamic_cast<Texture *>(pObject))
        return pTex->Width();
    if (auto *pCube = dynamic_cast<CubeTexture *>(pObject))
        return pCube->Width();
    return 0;
}

std::string BackendName(const void *pv)
{
    // The pointer form of arg takes the lock itself, so it must not be held here.
    return arg(pv);
}

} // namespace d3dsim
