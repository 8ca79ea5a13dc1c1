// The guest's platform graphics library for the 3D transport's shared-memory path: one display
// adapter of the display-driver model (a primary display only when a test asks for one), device
// contexts for it, the adapter, device and context thunks, and the miniport's three buffer
// escapes. A submission runs at once as one call of the host's 3D service, through the host
// plugged into the guest device port, and signals the submitted buffers' synchronisation objects
// before the escape returns.
//
// A back end (a display-driver-model miniport running in the process) takes the adapter,
// device, context, escape and invalidation thunks over while it is set.
//
// Linux notes:
// - The library is "gdi32.so" beside the 3D libraries, not "gdi32.dll".
// - Synchronisation objects are eventfd descriptors: the handle handed to the miniport is the
//   descriptor, and completion adds 1 to it (an event reads as set, a semaphore is released).
// - Shared buffers are anonymous shared mappings of the process; the host's service reads and
//   writes them in place.
#include <guestdev/display-thunk.h>
#include <guestdev/guest-port.h>

#include <QuilDev/HgBuf.h>
#include <hgsvc/svc-parm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#define QUIL_THUNK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kThunkPage = 4096;
constexpr int kThunkVerrInvalidParameter = -2;
constexpr int kThunkVerrNotSupported = -37;

// The 3D service's guest functions a submission can carry.
constexpr uint32_t kThunkFnWrite = 2;
constexpr uint32_t kThunkFnRead = 3;
constexpr uint32_t kThunkFnWriteRead = 4;
constexpr uint32_t kThunkFnInject = 9;

const char16_t kThunkDeviceName[] = u"\\\\.\\DISPLAY1";
const char16_t kThunkDeviceString[] = u"Quillstone Graphics Adapter (Microsoft Corporation - WDDM)";

struct ThunkAllocation
{
    void *pv;
    uint32_t cb;
    uint64_t hSynch;
    uint32_t enmSynchType;
};

struct ThunkState
{
    std::mutex lock;
    bool fPrimary = false;
    uint32_t hNext = 0x40000000;     // one counter for every handle the thunks give out
    std::map<uint32_t, ThunkAllocation> allocations;
    std::map<uint32_t, int> adapters;
    std::map<uint32_t, uint32_t> devices;    // device -> adapter
    std::map<uint32_t, uint32_t> contexts;   // context -> device
    std::map<uintptr_t, int> dcs;
    guestdev::DisplayStats stats{};
    const DisplayBackend *pBackend = nullptr;
};

ThunkState &thunkState()
{
    static ThunkState s;
    return s;
}

/** Space for the command-buffer, allocation-list and patch-list areas the callers are given. */
uint8_t g_abThunkAreas[3][256];

void thunkSignal(uint64_t hSynch)
{
    uint64_t const one = 1;
    if (hSynch && write(static_cast<int>(hSynch), &one, sizeof(one)) != sizeof(one))
    {
        // A handle the caller closed meanwhile: nobody waits for it.
    }
}

/** The buffer of an entry, checked to hold the entry's bytes; null otherwise. */
uint8_t *thunkEntryData(ThunkState &s, const QUILESC_HGBUF_SUBMIT_ENTRY &e)
{
    auto it = s.allocations.find(e.hAlloc);
    if (it == s.allocations.end() || e.offData > it->second.cb || e.cbData > it->second.cb - e.offData)
        return nullptr;
    return static_cast<uint8_t *>(it->second.pv) + e.offData;
}

QUILHGCMSVCPARM thunkU32(uint32_t u32)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_32BIT;
    p.u.uint32 = u32;
    return p;
}

QUILHGCMSVCPARM thunkPtr(void *pv, uint32_t cb)
{
    QUILHGCMSVCPARM p{};
    p.type = QUIL_HGCM_SVC_PARM_PTR;
    p.u.pointer.addr = pv;
    p.u.pointer.size = cb;
    return p;
}

/** Runs the command of a submission as the service call it names and writes the outcome into
 *  its record: the result word, and the size word of READ and WRITE_READ. */
void thunkRunCommand(uint8_t *pbCmd, uint32_t cbCmd, uint8_t *apbData[], const QUILESC_HGBUF_SUBMIT_ENTRY *paEntries,
                     uint32_t cEntries)
{
    uint32_t au32[7] = {};
    std::memcpy(au32, pbCmd, cbCmd < sizeof(au32) ? cbCmd : sizeof(au32));
    uint32_t const idClient = au32[1];
    uint32_t const uFunction = au32[2];
    auto const entry = [&](uint32_t i) { return i && i < cEntries ? static_cast<int>(i) : -1; };
    auto const put = [&](uint32_t iWord, uint32_t u32) { std::memcpy(pbCmd + iWord * 4, &u32, 4); };

    int rc = kThunkVerrInvalidParameter;
    QUILHGCMSVCPARM aParms[3];
    switch (uFunction)
    {
        case kThunkFnRead:
        {
            int const iRecv = entry(au32[4]);
            if (cbCmd < 24 || iRecv < 0)
                break;
            aParms[0] = thunkPtr(apbData[iRecv], paEntries[iRecv].cbData);
            aParms[1] = thunkU32(0);
            rc = guestdev::PortHostCall(idClient, uFunction, 2, aParms);
            put(5, aParms[1].u.uint32);
            break;
        }
        case kThunkFnWrite:
        {
            int const iData = entry(au32[4]);
            if (cbCmd < 20 || iData < 0)
                break;
            aParms[0] = thunkPtr(apbData[iData], paEntries[iData].cbData);
            rc = guestdev::PortHostCall(idClient, uFunction, 1, aParms);
            break;
        }
        case kThunkFnInject:
        {
            int const iData = entry(au32[5]);
            if (cbCmd < 24 || iData < 0)
                break;
            aParms[0] = thunkU32(au32[4]);
            aParms[1] = thunkPtr(apbData[iData], paEntries[iData].cbData);
            rc = guestdev::PortHostCall(idClient, uFunction, 2, aParms);
            break;
        }
        case kThunkFnWriteRead:
        {
            int const iData = entry(au32[4]);
            int const iRecv = entry(au32[5]);
            if (cbCmd < 28 || iData < 0 || iRecv < 0)
                break;
            aParms[0] = thunkPtr(apbData[iData], paEntries[iData].cbData);
            aParms[1] = thunkPtr(apbData[iRecv], paEntries[iRecv].cbData);
            aParms[2] = thunkU32(0);
            rc = guestdev::PortHostCall(idClient, uFunction, 3, aParms);
            put(6, aParms[2].u.uint32);
            break;
        }
        default:
            rc = kThunkVerrNotSupported;
    }
    put(0, static_cast<uint32_t>(rc));
}

QUILNTSTATUS thunkAlloc(ThunkState &s, void *pv, uint32_t cb)
{
    if (cb != sizeof(QUILESC_HGBUF_ALLOC_DATA))
        return QUIL_STATUS_BUFFER_TOO_SMALL;
    auto *pData = static_cast<QUILESC_HGBUF_ALLOC_DATA *>(pv);
    QUILESC_HGBUF_DESC &d = pData->desc;
    if (!d.cbBuffer || d.cbBuffer % kThunkPage || d.enmSynchType > QUILUHGSMI_SYNCHOBJECT_TYPE_SEMAPHORE)
        return QUIL_STATUS_INVALID_PARAMETER;
    void *pvMap = mmap(nullptr, d.cbBuffer, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pvMap == MAP_FAILED)
        return QUIL_STATUS_INVALID_PARAMETER;
    uint32_t const h = s.hNext++;
    s.allocations[h] = ThunkAllocation{ pvMap, d.cbBuffer, d.hSynch, d.enmSynchType };
    d.hAlloc = h;
    d.pvBuf = reinterpret_cast<uintptr_t>(pvMap);
    return QUIL_STATUS_SUCCESS;
}

QUILNTSTATUS thunkFree(ThunkState &s, void *pv, uint32_t cb)
{
    if (cb != sizeof(QUILESC_HGBUF_FREE_DATA))
        return QUIL_STATUS_BUFFER_TOO_SMALL;
    auto it = s.allocations.find(static_cast<QUILESC_HGBUF_FREE_DATA *>(pv)->hAlloc);
    if (it == s.allocations.end())
        return QUIL_STATUS_INVALID_PARAMETER;
    munmap(it->second.pv, it->second.cb);
    s.allocations.erase(it);
    return QUIL_STATUS_SUCCESS;
}

/** The submission is checked and its buffers looked up under the lock; the service call runs
 *  outside it, since the service may take its time and other threads submit meanwhile. */
QUILNTSTATUS thunkSubmit(void *pv, uint32_t cb)
{
    ThunkState &s = thunkState();
    if (cb < sizeof(QUILESC_HGBUF_SUBMIT_HDR) + sizeof(QUILESC_HGBUF_SUBMIT_ENTRY))
        return QUIL_STATUS_BUFFER_TOO_SMALL;
    auto const *pHdr = static_cast<const QUILESC_HGBUF_SUBMIT_HDR *>(pv);
    uint32_t const cEntries = pHdr->hdr.u32Cmd;
    if (!cEntries || cEntries > QUILESC_HGBUF_SUBMIT_MAX
        || cb != sizeof(QUILESC_HGBUF_SUBMIT_HDR) + cEntries * sizeof(QUILESC_HGBUF_SUBMIT_ENTRY))
        return QUIL_STATUS_INVALID_PARAMETER;
    QUILESC_HGBUF_SUBMIT_ENTRY aEntries[QUILESC_HGBUF_SUBMIT_MAX];
    std::memcpy(aEntries, pHdr + 1, cEntries * sizeof(aEntries[0]));

    uint8_t *apbData[QUILESC_HGBUF_SUBMIT_MAX] = {};
    std::vector<uint64_t> aSignal;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (uint32_t i = 0; i < cEntries; i++)
        {
            apbData[i] = thunkEntryData(s, aEntries[i]);
            if (!apbData[i])
                return QUIL_STATUS_INVALID_PARAMETER;
            ThunkAllocation const &a = s.allocations[aEntries[i].hAlloc];
            if (!(aEntries[i].fFlags & QUILESC_HGBUF_F_NO_SIGNAL) && a.hSynch)
                aSignal.push_back(a.hSynch);
        }
        s.stats.cSubmits++;
    }
    if (aEntries[0].cbData >= 12)
        thunkRunCommand(apbData[0], aEntries[0].cbData, apbData, aEntries, cEntries);
    for (uint64_t hSynch : aSignal)
        thunkSignal(hSynch);
    return QUIL_STATUS_SUCCESS;
}

/** The command-buffer, allocation-list and patch-list areas of a new device or context. */
template <typename Record>
void thunkFillAreas(Record &data)
{
    data.pCommandBuffer = g_abThunkAreas[0];
    data.CommandBufferSize = sizeof(g_abThunkAreas[0]);
    data.pAllocationList = g_abThunkAreas[1];
    data.AllocationListSize = 16;
    data.pPatchLocationList = g_abThunkAreas[2];
    data.PatchLocationListSize = 16;
}

uint32_t thunkNewHandle(ThunkState &s)
{
    return s.hNext++;
}

} // namespace

namespace guestdev {

__attribute__((visibility("default"))) void DisplaySetPrimary(bool fPrimary)
{
    std::lock_guard<std::mutex> guard(thunkState().lock);
    thunkState().fPrimary = fPrimary;
}

__attribute__((visibility("default"))) void DisplaySetBackend(const DisplayBackend *pBackend)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.pBackend != pBackend)
    {
        s.adapters.clear();
        s.devices.clear();
        s.contexts.clear();
    }
    s.pBackend = pBackend;
}

__attribute__((visibility("default"))) DisplayStats DisplayGetStats()
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    DisplayStats stats = s.stats;
    stats.cAllocations = static_cast<uint32_t>(s.allocations.size());
    stats.cAdapters = static_cast<uint32_t>(s.adapters.size());
    stats.cDevices = static_cast<uint32_t>(s.devices.size());
    stats.cContexts = static_cast<uint32_t>(s.contexts.size());
    stats.cDcs = static_cast<uint32_t>(s.dcs.size());
    return stats;
}

} // namespace guestdev

QUIL_THUNK_EXPORT int EnumDisplayDevicesW(const char16_t *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEW *pDevice,
                                          uint32_t)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (pszDevice || iDevNum != 0 || !pDevice || pDevice->cb < sizeof(DISPLAY_DEVICEW))
        return 0;
    std::memset(reinterpret_cast<uint8_t *>(pDevice) + sizeof(pDevice->cb), 0, sizeof(*pDevice) - sizeof(pDevice->cb));
    std::memcpy(pDevice->DeviceName, kThunkDeviceName, sizeof(kThunkDeviceName));
    std::memcpy(pDevice->DeviceString, kThunkDeviceString, sizeof(kThunkDeviceString));
    // Without a primary display the adapter is listed but drives no desktop.
    pDevice->StateFlags = s.fPrimary ? DISPLAY_DEVICE_PRIMARY_DEVICE | 0x1 : 0;
    return 1;
}

QUIL_THUNK_EXPORT void *CreateDCW(const char16_t *, const char16_t *pszDevice, const char16_t *, const void *)
{
    if (!pszDevice || std::char_traits<char16_t>::compare(pszDevice, kThunkDeviceName,
                                                          sizeof(kThunkDeviceName) / sizeof(char16_t)) != 0)
        return nullptr;
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    uintptr_t const h = thunkNewHandle(s);
    s.dcs[h] = 1;
    return reinterpret_cast<void *>(h);
}

QUIL_THUNK_EXPORT int DeleteDC(void *hDc)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.dcs.erase(reinterpret_cast<uintptr_t>(hDc)) ? 1 : 0;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTOpenAdapterFromHdc(D3DKMT_OPENADAPTERFROMHDC *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.dcs.count(reinterpret_cast<uintptr_t>(pData->hDc)) || !s.fPrimary)
        return QUIL_STATUS_INVALID_PARAMETER;
    if (const DisplayBackend *b = s.pBackend)
    {
        uint32_t hAdapter = 0, iSource = 0;
        QUILNTSTATUS rc = b->pfnOpenAdapter(b->pvUser, &hAdapter, &iSource);
        if (rc != QUIL_STATUS_SUCCESS)
            return rc;
        pData->hAdapter = hAdapter;
        pData->AdapterLuid[0] = 1;
        pData->AdapterLuid[1] = 0;
        pData->VidPnSourceId = iSource;
        s.adapters[hAdapter] = 1;
        return QUIL_STATUS_SUCCESS;
    }
    pData->hAdapter = thunkNewHandle(s);
    pData->AdapterLuid[0] = 1;
    pData->AdapterLuid[1] = 0;
    pData->VidPnSourceId = 0;
    s.adapters[pData->hAdapter] = 1;
    return QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.adapters.erase(pData->hAdapter))
        return QUIL_STATUS_INVALID_HANDLE;
    return s.pBackend ? s.pBackend->pfnCloseAdapter(s.pBackend->pvUser, pData->hAdapter) : QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTCreateDevice(D3DKMT_CREATEDEVICE *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.adapters.count(pData->hAdapter))
        return QUIL_STATUS_INVALID_HANDLE;
    if (const DisplayBackend *b = s.pBackend)
    {
        QUILNTSTATUS rc = b->pfnCreateDevice(b->pvUser, pData->hAdapter, &pData->hDevice);
        if (rc != QUIL_STATUS_SUCCESS)
            return rc;
    }
    else
        pData->hDevice = thunkNewHandle(s);
    thunkFillAreas(*pData);
    s.devices[pData->hDevice] = pData->hAdapter;
    return QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTDestroyDevice(const D3DKMT_DESTROYDEVICE *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.devices.erase(pData->hDevice))
        return QUIL_STATUS_INVALID_HANDLE;
    return s.pBackend ? s.pBackend->pfnDestroyDevice(s.pBackend->pvUser, pData->hDevice) : QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTCreateContext(D3DKMT_CREATECONTEXT *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.devices.count(pData->hDevice))
        return QUIL_STATUS_INVALID_HANDLE;
    if (pData->PrivateDriverDataSize != sizeof(QUILDISP_CONTEXTINFO) || !pData->pPrivateDriverData)
        return QUIL_STATUS_INVALID_PARAMETER;
    if (const DisplayBackend *b = s.pBackend)
    {
        QUILNTSTATUS rc = b->pfnCreateContext(b->pvUser, pData, &pData->hContext);
        if (rc != QUIL_STATUS_SUCCESS)
            return rc;
    }
    else
        pData->hContext = thunkNewHandle(s);
    std::memcpy(s.stats.abLastContextData, pData->pPrivateDriverData, sizeof(QUILDISP_CONTEXTINFO));
    s.stats.cbLastContextData = pData->PrivateDriverDataSize;
    s.stats.uLastClientHint = pData->ClientHint;
    thunkFillAreas(*pData);
    s.contexts[pData->hContext] = pData->hDevice;
    return QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTDestroyContext(const D3DKMT_DESTROYCONTEXT *pData)
{
    ThunkState &s = thunkState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pData || !s.contexts.erase(pData->hContext))
        return QUIL_STATUS_INVALID_HANDLE;
    return s.pBackend ? s.pBackend->pfnDestroyContext(s.pBackend->pvUser, pData->hContext) : QUIL_STATUS_SUCCESS;
}

QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTEscape(const D3DKMT_ESCAPE *pData)
{
    ThunkState &s = thunkState();
    uint32_t uCode = 0;
    const DisplayBackend *pBackend = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stats.cEscapes++;
        pBackend = s.pBackend;
    }
    // The miniport applies its own size rules; it may wait for the host, so no lock is held.
    if (pBackend)
    {
        if (!pData || pData->Type != D3DKMT_ESCAPE_DRIVERPRIVATE)
            return QUIL_STATUS_INVALID_PARAMETER;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (!s.adapters.count(pData->hAdapter))
                return QUIL_STATUS_INVALID_PARAMETER;
        }
        return pBackend->pfnEscape(pBackend->pvUser, pData);
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!pData || !s.adapters.count(pData->hAdapter) || pData->Type != D3DKMT_ESCAPE_DRIVERPRIVATE
            || !pData->pPrivateDriverData || pData->PrivateDriverDataSize < sizeof(QUILESCAPE_HDR))
            return QUIL_STATUS_INVALID_PARAMETER;
        std::memcpy(&uCode, pData->pPrivateDriverData, sizeof(uCode));
        if (uCode == QUILESC_HGBUF_ALLOC)
            return thunkAlloc(s, pData->pPrivateDriverData, pData->PrivateDriverDataSize);
        if (uCode == QUILESC_HGBUF_FREE)
            return thunkFree(s, pData->pPrivateDriverData, pData->PrivateDriverDataSize);
    }
    if (uCode == QUILESC_HGBUF_SUBMIT)
        return thunkSubmit(pData->pPrivateDriverData, pData->PrivateDriverDataSize);
    return QUIL_STATUS_INVALID_PARAMETER;
}

/** Without a miniport behind it there is no network to invalidate. */
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTInvalidateActiveVidPn(const D3DKMT_INVALIDATEACTIVEVIDPN *pData)
{
    ThunkState &s = thunkState();
    const DisplayBackend *pBackend = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!pData || !s.adapters.count(pData->hAdapter))
            return QUIL_STATUS_INVALID_PARAMETER;
        pBackend = s.pBackend;
    }
    return pBackend ? pBackend->pfnInvalidateActiveVidPn(pBackend->pvUser, pData) : QUIL_STATUS_NOT_SUPPORTED;
}

// Resolved by the transport, never called on its path.
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTOpenAdapterFromGdiDisplayName(void *) { return QUIL_STATUS_NOT_SUPPORTED; }
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTRender(void *) { return QUIL_STATUS_NOT_SUPPORTED; }
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTCreateAllocation(void *) { return QUIL_STATUS_NOT_SUPPORTED; }
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTDestroyAllocation(void *) { return QUIL_STATUS_NOT_SUPPORTED; }
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTLock(void *) { return QUIL_STATUS_NOT_SUPPORTED; }
QUIL_THUNK_EXPORT QUILNTSTATUS D3DKMTUnlock(void *) { return QUIL_STATUS_NOT_SUPPORTED; }

#undef QUIL_THUNK_EXPORT
