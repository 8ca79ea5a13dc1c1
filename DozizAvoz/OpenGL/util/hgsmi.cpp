// QuilCrHgsmi: the display adapter opened through the platform graphics library's thunks, a
// device and a 3D command context on it, and shared buffers made, freed and submitted with the
// miniport's escapes.
//
// Linux notes:
// - The platform graphics library is "gdi32.so", looked for beside this library rather than
//   by the system's search.
// - Events and semaphores are eventfd descriptors (a semaphore in its counting mode); a wait
//   reads the descriptor, which clears an event as an auto-reset event clears.
#include "hgsmi.h"

#include "cr_dll.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <QuilDev/HgBuf.h>
#include <guestdev/display-thunk.h>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kHgsmiVerrGeneralFailure = -1;
constexpr int kHgsmiVerrInvalidParameter = -2;
constexpr int kHgsmiVerrNoMemory = -8;
constexpr int kHgsmiVerrNotSupported = -37;
constexpr int kHgsmiVerrOutOfResources = -80;
// Must be a power of two, since hgsmiBufferCreate builds a rounding mask from it.
constexpr uint32_t kHgsmiPage = 4096;

/** The platform graphics library's entries the path resolves (all of them must exist). */
struct HgsmiThunks
{
    CRDLL *pLib;
    PFND3DKMT_OPENADAPTERFROMHDC pfnOpenAdapterFromHdc;
    PFND3DKMT_UNUSED pfnOpenAdapterFromGdiDisplayName;
    PFND3DKMT_CLOSEADAPTER pfnCloseAdapter;
    PFND3DKMT_ESCAPE pfnEscape;
    PFND3DKMT_CREATEDEVICE pfnCreateDevice;
    PFND3DKMT_DESTROYDEVICE pfnDestroyDevice;
    PFND3DKMT_CREATECONTEXT pfnCreateContext;
    PFND3DKMT_DESTROYCONTEXT pfnDestroyContext;
    PFND3DKMT_UNUSED pfnRender;
    PFND3DKMT_UNUSED pfnCreateAllocation;
    PFND3DKMT_UNUSED pfnDestroyAllocation;
    PFND3DKMT_UNUSED pfnLock;
    PFND3DKMT_UNUSED pfnUnlock;
    PFNENUMDISPLAYDEVICESW pfnEnumDisplayDevicesW;
    PFNCREATEDCW pfnCreateDCW;
    PFNDELETEDC pfnDeleteDC;
};

/** The whole object: the two operations first, then what it opened. */
struct HgsmiObject
{
    // Must stay the first member: callers hold a QuilUhgsmi pointer, and the functions here cast
    // it back to HgsmiObject.
    QuilUhgsmi Base;
    HgsmiThunks Thunks;
    struct
    {
        uint32_t hAdapter;
        // Kept while the adapter is open and deleted only after it is closed.
        void *hDc;
    } Adapter;
    D3DKMT_CREATEDEVICE Device;
    D3DKMT_CREATECONTEXT Context;
};

// Callers see only Base, which must stay first for the casts back. Alloc keeps the driver's
// description, with the allocation handle and the mapped address.
struct HgsmiBufferObject
{
    QuilUhgsmiBuffer Base;
    QUILESC_HGBUF_DESC Alloc;
};

// Outcome of the single probe in QuilCrHgsmiInit: Unknown until it runs, then one of the other two
// for good.
enum class HgsmiState
{
    Unknown,
    Available,
    Unavailable
};
HgsmiState g_enmHgsmiState = HgsmiState::Unknown;
// Loaded by QuilCrHgsmiInit for itself; an HgsmiObject loads its own set and calls through that.
HgsmiThunks g_HgsmiThunks;

/** "gdi32.so" in this library's own folder. */
std::string hgsmiLibraryPath()
{
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void *>(&QuilCrHgsmiInit), &info) && info.dli_fname)
    {
        path = info.dli_fname;
        // A library at /opt/x/libcr.so gives /opt/x/gdi32.so, with off + 1 keeping the slash. If
        // the lookup fails or the path has no slash, the bare name is returned.
        size_t const off = path.rfind('/');
        path = off == std::string::npos ? std::string() : path.substr(0, off + 1);
    }
    return path + "gdi32.so";
}

template <typename Fn>
bool hgsmiResolve(CRDLL *pLib, const char *pszName, Fn &pfn)
{
    pfn = reinterpret_cast<Fn>(crDLLGetNoError(pLib, pszName));
    return pfn != nullptr;
}

/** Loads the library and every entry; a missing one releases it again. */
int hgsmiThunksLoad(HgsmiThunks &t)
{
    // Zeroed first, because the chain below stops at the first missing entry and the fields after
    // it then stay null.
    std::memset(&t, 0, sizeof(t));
    t.pLib = crDLLOpen(hgsmiLibraryPath().c_str(), 1);
    if (!t.pLib)
        return kHgsmiVerrNotSupported;
    bool const fOk = hgsmiResolve(t.pLib, "D3DKMTOpenAdapterFromHdc", t.pfnOpenAdapterFromHdc)
                  && hgsmiResolve(t.pLib, "D3DKMTOpenAdapterFromGdiDisplayName", t.pfnOpenAdapterFromGdiDisplayName)
                  && hgsmiResolve(t.pLib, "D3DKMTCloseAdapter", t.pfnCloseAdapter)
                  && hgsmiResolve(t.pLib, "D3DKMTEscape", t.pfnEscape)
                  && hgsmiResolve(t.pLib, "D3DKMTCreateDevice", t.pfnCreateDevice)
                  && hgsmiResolve(t.pLib, "D3DKMTDestroyDevice", t.pfnDestroyDevice)
                  && hgsmiResolve(t.pLib, "D3DKMTCreateContext", t.pfnCreateContext)
                  && hgsmiResolve(t.pLib, "D3DKMTDestroyContext", t.pfnDestroyContext)
                  && hgsmiResolve(t.pLib, "D3DKMTRender", t.pfnRender)
                  && hgsmiResolve(t.pLib, "D3DKMTCreateAllocation", t.pfnCreateAllocation)
                  && hgsmiResolve(t.pLib, "D3DKMTDestroyAllocation", t.pfnDestroyAllocation)
                  && hgsmiResolve(t.pLib, "D3DKMTLock", t.pfnLock)
                  && hgsmiResolve(t.pLib, "D3DKMTUnlock", t.pfnUnlock)
                  && hgsmiResolve(t.pLib, "EnumDisplayDevicesW", t.pfnEnumDisplayDevicesW)
                  && hgsmiResolve(t.pLib, "CreateDCW", t.pfnCreateDCW)
                  && hgsmiResolve(t.pLib, "DeleteDC", t.pfnDeleteDC);
    if (fOk)
        return 0;
    crDLLClose(t.pLib);
    t.pLib = nullptr;
    return kHgsmiVerrNotSupported;
}

void hgsmiThunksRelease(HgsmiThunks &t)
{
    if (t.pLib)
        crDLLClose(t.pLib);
    t.pLib = nullptr;
}

/** A driver-private escape on the object's adapter, device and context. */
QUILNTSTATUS hgsmiEscape(HgsmiObject *pObj, void *pvData, uint32_t cbData)
{
    // All three handles go to the driver, so buffer calls need an object whose hgsmiObjectInit has
    // finished.
    D3DKMT_ESCAPE esc{};
    esc.hAdapter = pObj->Adapter.hAdapter;
    esc.hDevice = pObj->Device.hDevice;
    esc.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    esc.pPrivateDriverData = pvData;
    esc.PrivateDriverDataSize = cbData;
    esc.hContext = pObj->Context.hContext;
    return pObj->Thunks.pfnEscape(&esc);
}

// The buffer has a mapped address from creation on, so a lock only adds offLock to it; size and
// flags are ignored. The offset must lie within the buffer.
int hgsmiBufferLock(QuilUhgsmiBuffer *pBuf, uint32_t offLock, uint32_t, uint32_t, void **pvLock)
{
    auto *pObj = reinterpret_cast<HgsmiBufferObject *>(pBuf);
    *pvLock = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(pObj->Alloc.pvBuf)) + offLock;
    return 0;
}

int hgsmiBufferUnlock(QuilUhgsmiBuffer *)
{
    return 0;
}

// If the driver refuses the free, the object and its descriptor are kept and an error is returned.
int hgsmiBufferDestroy(QuilUhgsmiBuffer *pBuf)
{
    auto *pObj = reinterpret_cast<HgsmiBufferObject *>(pBuf);
    QUILESC_HGBUF_FREE_DATA data{ { QUILESC_HGBUF_FREE, 0 }, pObj->Alloc.hAlloc };
    if (hgsmiEscape(reinterpret_cast<HgsmiObject *>(pBuf->pHgsmi), &data, sizeof(data)) != QUIL_STATUS_SUCCESS)
        return kHgsmiVerrGeneralFailure;
    // Only a descriptor made by hgsmiBufferCreate is closed; one that was passed in remains the
    // caller's.
    if (pBuf->fIsSynchCreated)
        close(static_cast<int>(pBuf->hSynch));
    crFree(pObj);
    return 0;
}

// Makes a shared buffer with an optional event or semaphore. An hSynch of 0 means none was given:
// for the two waitable types one is made here, and for NONE it is the only value accepted. *ppBuf
// is written only on success.
int hgsmiBufferCreate(QuilUhgsmi *pHgsmi, uint32_t cbBuf, uint32_t enmSynchType, uint64_t hSynch,
                      QuilUhgsmiBuffer **ppBuf)
{
    if (!cbBuf)
        return kHgsmiVerrInvalidParameter;
    bool fSynchCreated = false;
    switch (enmSynchType)
    {
        case QUILUHGSMI_SYNCHOBJECT_TYPE_NONE:
            if (hSynch)
                return kHgsmiVerrInvalidParameter;
            break;
        case QUILUHGSMI_SYNCHOBJECT_TYPE_EVENT:
        case QUILUHGSMI_SYNCHOBJECT_TYPE_SEMAPHORE:
            if (!hSynch)
            {
                int const fd = eventfd(0, EFD_CLOEXEC
                                              | (enmSynchType == QUILUHGSMI_SYNCHOBJECT_TYPE_SEMAPHORE ? EFD_SEMAPHORE : 0));
                if (fd < 0)
                    return kHgsmiVerrGeneralFailure;
                hSynch = static_cast<uint64_t>(fd);
                fSynchCreated = true;
            }
            break;
        default:
            return kHgsmiVerrInvalidParameter;
    }

    // Rounds up to whole pages: 5000 + 4095 is 9095, masked to 8192, while 4096 stays 4096.
    uint32_t const cbRounded = (cbBuf + kHgsmiPage - 1) & ~(kHgsmiPage - 1);
    auto *pObj = static_cast<HgsmiBufferObject *>(crCalloc(sizeof(HgsmiBufferObject)));
    if (!pObj)
    {
        if (fSynchCreated)
            close(static_cast<int>(hSynch));
        return kHgsmiVerrNoMemory;
    }
    QUILESC_HGBUF_ALLOC_DATA data{};
    data.hdr.escapeCode = QUILESC_HGBUF_ALLOC;
    data.desc.cbBuffer = cbRounded;
    data.desc.hSynch = hSynch;
    data.desc.enmSynchType = enmSynchType;
    if (hgsmiEscape(reinterpret_cast<HgsmiObject *>(pHgsmi), &data, sizeof(data)) != QUIL_STATUS_SUCCESS)
    {
        crFree(pObj);
        if (fSynchCreated)
            close(static_cast<int>(hSynch));
        return kHgsmiVerrOutOfResources;
    }
    // Copied after the escape, since the request did not set hAlloc and pvBuf and the driver's
    // answer supplies them. Lock, submit and destroy rely on both.
    pObj->Alloc = data.desc;
    pObj->Base.pfnLock = hgsmiBufferLock;
    pObj->Base.pfnUnlock = hgsmiBufferUnlock;
    pObj->Base.pfnDestroy = hgsmiBufferDestroy;
    pObj->Base.hSynch = hSynch;
    pObj->Base.enmSynchType = enmSynchType;
    // The rounded size, so submitting the entire buffer covers the padding too.
    pObj->Base.cbBuffer = cbRounded;
    pObj->Base.fIsSynchCreated = fSynchCreated;
    pObj->Base.pHgsmi = pHgsmi;
    *ppBuf = &pObj->Base;
    return 0;
}

// Submits a batch of buffers with one escape. A return of 0 says only that the escape succeeded;
// QuilCrHgsmiWait waits on a single buffer's event or semaphore.
int hgsmiBufferSubmitAsynch(QuilUhgsmi *pHgsmi, QuilUhgsmiBufferSubmit *aBuffers, uint32_t cBuffers)
{
    if (cBuffers > QUILESC_HGBUF_SUBMIT_MAX)
        return kHgsmiVerrInvalidParameter;
    struct
    {
        QUILESC_HGBUF_SUBMIT_HDR hdr;
        QUILESC_HGBUF_SUBMIT_ENTRY aEntries[QUILESC_HGBUF_SUBMIT_MAX];
    } data{};
    data.hdr.hdr.escapeCode = QUILESC_HGBUF_SUBMIT;
    data.hdr.hdr.u32Cmd = cBuffers;
    for (uint32_t i = 0; i < cBuffers; i++)
    {
        auto const *pBuf = reinterpret_cast<const HgsmiBufferObject *>(aBuffers[i].pBuf);
        QUILESC_HGBUF_SUBMIT_ENTRY &e = data.aEntries[i];
        e.hAlloc = pBuf->Alloc.hAlloc;
        e.fFlags = aBuffers[i].fFlags;
        bool const fWhole = aBuffers[i].fFlags & QUILUHGSMI_SUBMIT_ENTIREBUFFER;
        // With the entire-buffer flag the caller's offData and cbData are ignored and need not be
        // set.
        e.offData = fWhole ? 0 : aBuffers[i].offData;
        e.cbData = fWhole ? pBuf->Base.cbBuffer : aBuffers[i].cbData;
    }
    // Only the filled entries are sent: for 2 buffers the header plus 2 entries, not the whole
    // array. The entries must follow the header without padding for this size to cover them.
    uint32_t const cbData = static_cast<uint32_t>(sizeof(data.hdr) + cBuffers * sizeof(QUILESC_HGBUF_SUBMIT_ENTRY));
    return hgsmiEscape(reinterpret_cast<HgsmiObject *>(pHgsmi), &data, cbData) == QUIL_STATUS_SUCCESS
               ? 0
               : kHgsmiVerrGeneralFailure;
}

/** The first display device marked primary, opened through a device context for it. */
int hgsmiAdapterOpen(HgsmiObject *pObj)
{
    HgsmiThunks &t = pObj->Thunks;
    DISPLAY_DEVICEW dd;
    for (uint32_t i = 0;; i++)
    {
        // Cleared for each device, with cb set again because EnumDisplayDevicesW requires the
        // structure's size. The loop ends at a primary device or, when the list runs out, with the
        // not-supported code.
        std::memset(&dd, 0, sizeof(dd));
        dd.cb = sizeof(dd);
        if (!t.pfnEnumDisplayDevicesW(nullptr, i, &dd, 0))
            return kHgsmiVerrNotSupported;
        if (dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            break;
    }
    void *hDc = t.pfnCreateDCW(nullptr, dd.DeviceName, nullptr, nullptr);
    if (!hDc)
        return kHgsmiVerrGeneralFailure;
    D3DKMT_OPENADAPTERFROMHDC open{};
    open.hDc = hDc;
    if (t.pfnOpenAdapterFromHdc(&open) != QUIL_STATUS_SUCCESS)
    {
        // The device context is not yet recorded in pObj, so it has to be deleted here.
        t.pfnDeleteDC(hDc);
        return kHgsmiVerrGeneralFailure;
    }
    pObj->Adapter.hAdapter = open.hAdapter;
    pObj->Adapter.hDc = hDc;
    return 0;
}

// Closes the adapter before the device context it was opened through. If the close fails, the
// device context is left as well.
int hgsmiAdapterClose(HgsmiObject *pObj)
{
    D3DKMT_CLOSEADAPTER close{ pObj->Adapter.hAdapter };
    if (pObj->Thunks.pfnCloseAdapter(&close) != QUIL_STATUS_SUCCESS)
        return kHgsmiVerrGeneralFailure;
    pObj->Thunks.pfnDeleteDC(pObj->Adapter.hDc);
    return 0;
}

int hgsmiDeviceCreate(HgsmiObject *pObj)
{
    // The structure is both request and result: the thunk leaves hDevice in it, which the context,
    // the escapes and the destroy call read later.
    std::memset(&pObj->Device, 0, sizeof(pObj->Device));
    pObj->Device.hAdapter = pObj->Adapter.hAdapter;
    return pObj->Thunks.pfnCreateDevice(&pObj->Device) == QUIL_STATUS_SUCCESS ? 0 : kHgsmiVerrGeneralFailure;
}

int hgsmiDeviceDestroy(HgsmiObject *pObj)
{
    D3DKMT_DESTROYDEVICE destroy{ pObj->Device.hDevice };
    return pObj->Thunks.pfnDestroyDevice(&destroy) == QUIL_STATUS_SUCCESS ? 0 : kHgsmiVerrGeneralFailure;
}

int hgsmiContextCreate(HgsmiObject *pObj)
{
    static QUILDISP_CONTEXTINFO s_Info{ QUILDISP_CONTEXT_IFVERSION, QUILDISP_CONTEXT_TYPE_3D_CMDS, { 0, 0 } };
    QUILDISP_CONTEXTINFO info = s_Info;
    std::memset(&pObj->Context, 0, sizeof(pObj->Context));
    pObj->Context.hDevice = pObj->Device.hDevice;
    pObj->Context.NodeOrdinal = 0;
    pObj->Context.EngineAffinity = 1;
    pObj->Context.ClientHint = QUILDISP_CONTEXT_CLIENTHINT_OPENGL;
    pObj->Context.pPrivateDriverData = &info;
    pObj->Context.PrivateDriverDataSize = sizeof(info);
    QUILNTSTATUS const st = pObj->Thunks.pfnCreateContext(&pObj->Context);
    // info lives in this stack frame while Context outlives it, so the pointer is dropped.
    pObj->Context.pPrivateDriverData = nullptr;
    return st == QUIL_STATUS_SUCCESS ? 0 : kHgsmiVerrGeneralFailure;
}

int hgsmiContextDestroy(HgsmiObject *pObj)
{
    D3DKMT_DESTROYCONTEXT destroy{ pObj->Context.hContext };
    return pObj->Thunks.pfnDestroyContext(&destroy) == QUIL_STATUS_SUCCESS ? 0 : kHgsmiVerrGeneralFailure;
}

/** Steps 2 to 5 of creation, undone in reverse order when one fails. */
int hgsmiObjectInit(HgsmiObject *pObj)
{
    pObj->Base.pfnBufferCreate = hgsmiBufferCreate;
    pObj->Base.pfnBufferSubmitAsynch = hgsmiBufferSubmitAsynch;
    int rc = hgsmiThunksLoad(pObj->Thunks);
    if (rc)
        return rc;
    // Each level needs the one before it: the device is made on the adapter, the context on the
    // device. If the context fails, the device, the adapter and the library are released in that
    // order, and rc still holds the original error.
    rc = hgsmiAdapterOpen(pObj);
    if (!rc)
    {
        rc = hgsmiDeviceCreate(pObj);
        if (!rc)
        {
            rc = hgsmiContextCreate(pObj);
            if (!rc)
                return 0;
            hgsmiDeviceDestroy(pObj);
        }
        hgsmiAdapterClose(pObj);
    }
    hgsmiThunksRelease(pObj->Thunks);
    return rc;
}

// Undoes context, device, adapter and library in that order; the library goes last since the other
// steps call through its pointers. The first failure stops the sequence and leaves the rest in
// place.
int hgsmiObjectTerm(HgsmiObject *pObj)
{
    int rc = hgsmiContextDestroy(pObj);
    if (!rc)
        rc = hgsmiDeviceDestroy(pObj);
    if (!rc)
        rc = hgsmiAdapterClose(pObj);
    if (!rc)
        hgsmiThunksRelease(pObj->Thunks);
    return rc;
}

} // namespace

// Tells whether this path works on the running system, 0 meaning yes. It is tried once, and later
// calls return the stored answer.
int QuilCrHgsmiInit()
{
    if (g_enmHgsmiState != HgsmiState::Unknown)
        return g_enmHgsmiState == HgsmiState::Available ? 0 : kHgsmiVerrNotSupported;
    // Set before the probe, so that the failure returns below need not record anything.
    g_enmHgsmiState = HgsmiState::Unavailable;
    if (hgsmiThunksLoad(g_HgsmiThunks))
        return kHgsmiVerrNotSupported;
    // Runs the whole chain once, from library to 3D context and back. An object that can be made
    // but not destroyed counts as unavailable too.
    QuilUhgsmi *pProbe = QuilCrHgsmiCreate();
    if (pProbe && QuilCrHgsmiDestroy(pProbe) == 0)
    {
        g_enmHgsmiState = HgsmiState::Available;
        return 0;
    }
    hgsmiThunksRelease(g_HgsmiThunks);
    return kHgsmiVerrNotSupported;
}

// The release nulls pLib, so a second call finds nothing to close.
int QuilCrHgsmiTerm()
{
    if (g_enmHgsmiState == HgsmiState::Available)
        hgsmiThunksRelease(g_HgsmiThunks);
    return 0;
}

// Returns null on failure, with the completed steps already undone. Buffers made from the object
// must be destroyed before it, because their free escape uses its handles.
QuilUhgsmi *QuilCrHgsmiCreate()
{
    auto *pObj = static_cast<HgsmiObject *>(crCalloc(sizeof(HgsmiObject)));
    if (!pObj)
        return nullptr;
    if (hgsmiObjectInit(pObj))
    {
        crFree(pObj);
        return nullptr;
    }
    return &pObj->Base;
}

// The object is freed only when the whole teardown worked; after an error code it still exists.
int QuilCrHgsmiDestroy(QuilUhgsmi *pHgsmi)
{
    auto *pObj = reinterpret_cast<HgsmiObject *>(pHgsmi);
    int const rc = hgsmiObjectTerm(pObj);
    if (!rc)
        crFree(pObj);
    return rc;
}

// Blocks until the buffer's event or semaphore is signalled. The buffer must have been created
// with one of these; with type NONE hSynch is 0 and stands for no object.
int QuilCrHgsmiWait(QuilUhgsmiBuffer *pBuf)
{
    uint64_t u64 = 0;
    for (;;)
    {
        // With a counter of 3, reading an event returns 3 and leaves 0, so three signals end one
        // wait. A semaphore returns 1 and leaves 2, so two more waits pass at once.
        ssize_t const cb = read(static_cast<int>(pBuf->hSynch), &u64, sizeof(u64));
        if (cb == sizeof(u64))
            return 0;
        // A signal handler that interrupts the read is not the awaited event, so the wait starts
        // over.
        if (cb < 0 && errno == EINTR)
            continue;
        return kHgsmiVerrGeneralFailure;
    }
}
