// The Direct3D runtime stand-in: driver loading with process attach and detach, the adapter's
// open and capability queries, the device and its callbacks, which call the display miniport
// through the display-driver-model kernel's harness in the application's simulated process.
//
// Linux notes:
// - A driver is a shared object mapped by full path; its exported "DllMain" stands for the
//   library entry (1 process attach, 0 process detach). The object stays mapped after a failed
//   attach and after the detach (what it handed the runtime library, such as a log writer, stays
//   callable); a later load attaches it again.
// - Events a driver passes to the kernel by handle are stood for by events of the simulated
//   process, made when the handle is first seen. A thread per event passes the kernel's signals
//   on to the driver's own event (auto-reset, of the runtime library the driver uses), as a
//   signal of the kernel's wakes the process's waiter on the platform.
#include <d3d/runtime.h>

#include <QuilDev/WddmRecords.h>

#include <dxgk/harness.h>
#include <nt/sim.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace d3dsim {

namespace {

using PFNDLLMAIN = BOOL (*)(void *hModule, uint32_t uReason, void *pvReserved);
using PFNSEMEVENTSIGNAL = int (*)(void *hEvent);

/** Passes the signals of a kernel event on to the driver's event it stands for. */
class EventBridge
{
public:
    // The thread starts inside the initialiser list and takes `process` by reference and the event
    // by pointer, so both must outlive the bridge. The loop alternates between a short wait in the
    // simulated kernel and a look at the stop flag.
    EventBridge(ntsim::Process &process, PKEVENT pEvent, PFNSEMEVENTSIGNAL pfnSignal, void *hUser)
        : m_Thread([this, &process, pEvent, pfnSignal, hUser] {
              while (!m_fStop.load())
              {
                  NTSTATUS rc = STATUS_TIMEOUT;
                  struct Wait
                  {
                      PKEVENT pEvent;
                      NTSTATUS *prc;
                  } w{pEvent, &rc};
                  process.CallKernel(
                      [](void *pv) {
                          auto *p = static_cast<Wait *>(pv);
                          LARGE_INTEGER timeout;
                          // A negative due time is relative and counts in units of 100 ns: 20 *
                          // 10000 = 200000 units, which is 20 ms. An endless wait would leave the
                          // destructor's join blocked while no signal comes.
                          timeout.QuadPart = -20 * 10000;   // 20 ms, so that a stop is seen
                          *p->prc = KeWaitForSingleObject(p->pEvent, Executive, KernelMode, FALSE, &timeout);
                          // The reset takes the signal, so an event that stays set after a wait is
                          // passed on once and not again on each turn of the loop. A timeout
                          // leaves the event alone.
                          if (*p->prc == STATUS_SUCCESS)
                              KeResetEvent(p->pEvent);
                      },
                      &w);
                  // The driver's event belongs to its user-mode runtime library, so it is
                  // signalled from the plain thread, after the kernel call has returned.
                  if (rc == STATUS_SUCCESS)
                      pfnSignal(hUser);
              }
          })
    {
    }
    ~EventBridge()
    {
        // The flag has to be set before the join. The thread sees it when its current wait ends,
        // so destruction can take about one wait period, 20 ms.
        m_fStop.store(true);
        m_Thread.join();
    }

private:
    // Declared ahead of the thread, because members are initialised in declaration order and the
    // thread reads the flag as soon as it runs.
    std::atomic<bool> m_fStop{false};
    std::thread m_Thread;
};

} // namespace

// The result is the `dlopen` handle, which `OpenAdapter` and `UnloadDriver` later use for their
// symbol lookups. `pstrError` is written on failure only and may be null.
void *LoadDriver(const std::string &strPath, std::string *pstrError)
{
    // `RTLD_NOW` resolves the driver's function references here, so a missing symbol gives a null
    // handle and a text from `dlerror` instead of ending the test at the first call. `RTLD_LOCAL`
    // keeps the driver's symbols out of the lookups of objects loaded later.
    void *h = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
    {
        if (pstrError)
            *pstrError = dlerror();
        return nullptr;
    }
    // The entry is optional: a library without it counts as attached. When it exists, a zero
    // answer is a failed attach.
    auto pfnMain = reinterpret_cast<PFNDLLMAIN>(dlsym(h, "DllMain"));
    if (pfnMain && !pfnMain(h, 1, nullptr))
    {
        if (pstrError)
            *pstrError = "process attach failed";
        return nullptr;
    }
    return h;
}

bool UnloadDriver(void *hModule)
{
    auto pfnMain = reinterpret_cast<PFNDLLMAIN>(dlsym(hModule, "DllMain"));
    // Without an entry there is nothing to run and the answer is true. There is no `dlclose`, so
    // function pointers into the driver stay valid.
    return !pfnMain || pfnMain(hModule, 0, nullptr);
}

// The state behind `Runtime` and the callbacks the driver receives. The callbacks are static
// functions, as the driver's tables hold plain function pointers, and each finds its object again
// through the handle the driver passes back.
class Runtime::Impl
{
public:
    Impl(dxgksim::Harness &harness, ntsim::Process &process, uint8_t *pbSegment)
        : m_Harness(harness), m_Process(process), m_pbSegment(pbSegment)
    {
    }

    // Works for adapter and device callbacks alike, because `OpenAdapter` and `CreateDevice` both
    // hand the driver the address of this same object as the runtime's handle.
    static Impl *of(HANDLE h) { return static_cast<Impl *>(h); }

    /** Runs a kernel call in the application's process. */
    template <typename Fn>
    NTSTATUS inProcess(Fn fn)
    {
        // `CallKernel` takes a plain function and one pointer, so the callable and its result
        // travel in a record on the stack. This relies on the function having run by the time
        // `CallKernel` returns. The preset `STATUS_UNSUCCESSFUL` is the answer if it did not run
        // at all.
        struct Call
        {
            Fn *pFn;
            NTSTATUS rc;
        } c{&fn, STATUS_UNSUCCESSFUL};
        m_Process.CallKernel([](void *pv) {
            auto *p = static_cast<Call *>(pv);
            p->rc = (*p->pFn)();
        }, &c);
        return c.rc;
    }

    // Every status other than `STATUS_SUCCESS` becomes `E_FAIL`, including informational ones such
    // as `STATUS_TIMEOUT`.
    static HRESULT hrOf(NTSTATUS rc) { return rc == STATUS_SUCCESS ? S_OK : E_FAIL; }

    static HRESULT queryAdapterInfo(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO *pArgs)
    {
        Impl *p = of(hAdapter);
        NTSTATUS rc = p->m_Harness.QueryAdapterInfo(0, pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize);
        if (rc != STATUS_SUCCESS)
            return E_FAIL;
        // The edit works on the driver's own buffer after the miniport has filled it, so the
        // driver sees the edited values. A failed query skips it.
        if (p->m_pOwner->EditAdapterInfo)
            p->m_pOwner->EditAdapterInfo(pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize);
        return S_OK;
    }

    static HRESULT getMultisampleMethodList(HANDLE, D3DDDICB_GETMULTISAMPLEMETHODLIST *pArgs)
    {
        // A count of zero tells the driver that there are no multisample methods, so it has no
        // list to ask for.
        pArgs->MethodCount = 0;
        return S_OK;
    }

    // Copies the request, has the harness create the allocations, then enters them under the
    // kernel's handles and returns those to the driver. The request is recorded for `Allocations`
    // only after success; a failed one leaves no trace in the maps or the record.
    static HRESULT allocate(HANDLE hDevice, D3DDDICB_ALLOCATE *pArgs)
    {
        Impl *p = of(hDevice);
        AllocateRequest req;
        req.hResource = pArgs->hResource;
        if (pArgs->pPrivateDriverData)
        {
            auto *pb = static_cast<const uint8_t *>(pArgs->pPrivateDriverData);
            req.abResource.assign(pb, pb + pArgs->PrivateDriverDataSize);
        }
        for (UINT i = 0; i < pArgs->NumAllocations; i++)
        {
            const D3DDDI_ALLOCATIONINFO &ai = pArgs->pAllocationInfo[i];
            auto *pb = static_cast<const uint8_t *>(ai.pPrivateDriverData);
            req.aabAllocations.emplace_back(pb, pb + ai.PrivateDriverDataSize);
            // Bit i follows the allocation's index: with primaries at indexes 0 and 2 the mask is
            // 0x1 | 0x4 = 0x5.
            if (ai.Flags & D3DDDI_ALLOCATIONINFO_PRIMARY)
                req.fPrimaryMask |= 1u << i;
        }
        if (pArgs->NumAllocations)
            req.pvSysMem0 = pArgs->pAllocationInfo[0].pSystemMem;
        std::vector<dxgksim::HarnessAllocation> aOut;
        HANDLE hKmResource = nullptr;
        // A kernel resource is asked for only when the driver names a runtime resource.
        // Allocations made alone pass null here and get no entry in `m_Resources`.
        NTSTATUS rc = p->m_Harness.CreateAllocations(req.aabAllocations, req.abResource.data(),
                                                     UINT(req.abResource.size()), &aOut,
                                                     pArgs->hResource ? &hKmResource : nullptr);
        if (rc != STATUS_SUCCESS)
            return E_FAIL;
        // The lock is taken after the harness call, so the miniport runs without it, and it covers
        // the map entries, the handle counter and the request record together.
        std::lock_guard<std::mutex> g(p->m_Lock);
        for (UINT i = 0; i < pArgs->NumAllocations; i++)
        {
            D3DKMT_HANDLE const h = D3DKMT_HANDLE(uintptr_t(aOut[i].hKernel));   // the kernel's own handle
            // The map owns a heap copy, so the pointers that `allocation` gives out stay good
            // while other entries come and go, and also when `DestroyDevice` moves the ownership
            // out of the map.
            p->m_Allocations[h] = std::make_unique<dxgksim::HarnessAllocation>(aOut[i]);
            pArgs->pAllocationInfo[i].hAllocation = h;
            req.ahAllocations.push_back(h);
        }
        if (pArgs->hResource)
        {
            // The driver gets a number from the counter shared with the overlays. The entry itself
            // is keyed by the runtime's handle, which is what `deallocate` looks up.
            pArgs->hKMResource = ++p->m_uLastHandle;
            p->m_Resources[pArgs->hResource] = Resource{hKmResource, req.ahAllocations};
        }
        // The move comes last because the resource entry above copies `req.ahAllocations`.
        p->m_Requests.push_back(std::move(req));
        return S_OK;
    }

    // Frees either a whole resource or a list of single allocations. With a resource handle, the
    // list remembered at creation replaces the one the driver passed.
    static HRESULT deallocate(HANDLE hDevice, const D3DDDICB_DEALLOCATE *pArgs)
    {
        Impl *p = of(hDevice);
        std::vector<D3DKMT_HANDLE> ah(pArgs->HandleList, pArgs->HandleList + pArgs->NumAllocations);
        HANDLE hKmResource = nullptr;
        {
            std::lock_guard<std::mutex> g(p->m_Lock);
            // Recorded before any check, with the list as the driver sent it, so refused requests
            // show up in `Deallocations` too.
            p->m_Deallocations.emplace_back(pArgs->hResource, ah);
            if (pArgs->hResource)
            {
                auto it = p->m_Resources.find(pArgs->hResource);
                if (it == p->m_Resources.end())
                    return E_INVALIDARG;
                hKmResource = it->second.hKm;
                ah = it->second.ahAllocations;
                p->m_Resources.erase(it);
            }
        }
        // The block above has released `m_Lock` by now. `allocation` takes the same non-recursive
        // mutex, so looking handles up inside that block would deadlock. Handles that are not in
        // the map are skipped.
        std::vector<dxgksim::HarnessAllocation *> ap;
        for (D3DKMT_HANDLE h : ah)
            if (dxgksim::HarnessAllocation *pa = p->allocation(h))
                ap.push_back(pa);
        if (ap.empty())
            return E_INVALIDARG;
        NTSTATUS rc = p->m_Harness.DestroyAllocations(ap, hKmResource);
        // The records are erased only after the harness call, which still uses the pointers in
        // `ap`. Erasing frees the `HarnessAllocation` objects, so pointers from `Allocation` end
        // here.
        std::lock_guard<std::mutex> g(p->m_Lock);
        for (D3DKMT_HANDLE h : ah)
            p->m_Allocations.erase(h);
        return hrOf(rc);
    }

    static HRESULT lock(HANDLE hDevice, D3DDDICB_LOCK *pArgs)
    {
        Impl *p = of(hDevice);
        // Logged before the checks, so a refused lock also appears. `%#x` writes 0x80 for 128 but
        // a bare 0 for no flags.
        p->log(p->m_LockLog, "lock %u flags %#x", pArgs->hAllocation, pArgs->Flags);
        dxgksim::HarnessAllocation *pa = p->allocation(pArgs->hAllocation);
        // `m_pbSegment` is the memory of segment 1 alone, so an offset in another segment would
        // point into the wrong memory.
        if (!pa || pa->SegmentId != 1 || !p->m_pbSegment)
            return E_INVALIDARG;
        // The allocation's bytes start at its offset in the segment: offset 0x1000 gives
        // `m_pbSegment + 0x1000`. Nothing is mapped or copied, so the driver writes straight into
        // the simulated memory.
        pArgs->pData = p->m_pbSegment + pa->offSegment;
        return S_OK;
    }

    static HRESULT unlock(HANDLE hDevice, const D3DDDICB_UNLOCK *pArgs)
    {
        Impl *p = of(hDevice);
        // `lock` handed out a plain pointer and holds no state, so an unlock has nothing to undo
        // and is only logged, one line per handle.
        for (UINT i = 0; i < pArgs->NumAllocations; i++)
            p->log(p->m_LockLog, "unlock %u", pArgs->phAllocations[i]);
        return S_OK;
    }

    static HRESULT setDisplayMode(HANDLE hDevice, D3DDDICB_SETDISPLAYMODE *pArgs)
    {
        Impl *p = of(hDevice);
        p->log(p->m_OverlayLog, "mode alloc %u attr %u", pArgs->hPrimaryAllocation, pArgs->PrivateDriverFormatAttribute);
        dxgksim::HarnessAllocation *pa = p->allocation(pArgs->hPrimaryAllocation);
        if (!pa)
            return E_INVALIDARG;
        // The mode's primary is shown by its video present source.
        UINT uSource = 0;
        // The private data is read as a `QUILWDDM_ALLOCINFO` only when its size matches exactly.
        // Otherwise source 0 is used.
        if (pa->abPrivate.size() == sizeof(QUILWDDM_ALLOCINFO))
            uSource = reinterpret_cast<const QUILWDDM_ALLOCINFO *>(pa->abPrivate.data())->SurfDesc.VidPnSourceId;
        return hrOf(p->m_Harness.SetSourceAddress(uSource, pa));
    }

    static HRESULT escape(HANDLE hAdapter, const D3DDDICB_ESCAPE *pArgs)
    {
        Impl *p = of(hAdapter);
        HRESULT hr;
        // The test's handler replaces the kernel call entirely. It runs without `m_Lock` held, so
        // it may call the accessors that take the lock.
        if (p->m_pOwner->InterceptEscape)
            hr = p->m_pOwner->InterceptEscape(pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize);
        else
            hr = hrOf(p->inProcess([&] {
                return p->m_Harness.Escape(p->m_hKmDevice, pArgs->hContext, pArgs->pPrivateDriverData,
                                           pArgs->PrivateDriverDataSize);
            }));
        // Copied after the call, so the record holds what was written back into the buffer, and it
        // is made for failed escapes as well.
        auto *pb = static_cast<const uint8_t *>(pArgs->pPrivateDriverData);
        std::lock_guard<std::mutex> g(p->m_Lock);
        p->m_Escapes.emplace_back(pb, pb + pArgs->PrivateDriverDataSize);
        return hr;
    }

    // Builds the miniport's present arguments from the two allocation handles, then patches and
    // submits the passes that come back, in order. The log entry is made before the checks, so
    // refused presents are listed too.
    static HRESULT present(HANDLE hDevice, D3DDDICB_PRESENT *pArgs)
    {
        Impl *p = of(hDevice);
        dxgksim::HarnessAllocation *pSrc = p->allocation(pArgs->hSrcAllocation);
        dxgksim::HarnessAllocation *pDst = p->allocation(pArgs->hDstAllocation);
        if (pArgs->hDstAllocation)
            p->log(p->m_PresentLog, "present %u to %u", pArgs->hSrcAllocation, pArgs->hDstAllocation);
        else
            p->log(p->m_PresentLog, "present %u", pArgs->hSrcAllocation);
        // Both handles zero is a success and not an error. It is still logged, as "present 0".
        if (!pArgs->hSrcAllocation && !pArgs->hDstAllocation)
            return S_OK;   // nothing of the kernel's to show
        // A source is required from here on. An unknown destination is an error and must not pass
        // for a flip, so the handle is tested as well as the pointer. The context must be the one
        // `createContext` made last.
        if (!pSrc || (pArgs->hDstAllocation && !pDst) || pArgs->hContext != p->m_hContext)
            return E_INVALIDARG;
        // A copy of the whole source to the destination, or a flip to the source without one.
        DXGKARG_PRESENT a{};
        // The rectangle stays empty unless the source carries a record of the expected size. A 640
        // by 480 surface gives {0, 0, 640, 480}, used for source, destination and the single
        // sub-rectangle.
        D3DKMT_RECT r{0, 0, 0, 0};
        if (pSrc->abPrivate.size() == sizeof(QUILWDDM_ALLOCINFO))
        {
            const auto *pRec = reinterpret_cast<const QUILWDDM_ALLOCINFO *>(pSrc->abPrivate.data());
            r = D3DKMT_RECT{0, 0, int32_t(pRec->SurfDesc.width), int32_t(pRec->SurfDesc.height)};
        }
        a.SrcRect = a.DstRect = r;
        a.SubRectCnt = 1;
        // Points at the local rectangle, which lives until the harness calls below have returned.
        a.pDstSubRects = &r;
        a.Flags = pDst ? DXGK_PRESENT_FLAG_BLT : DXGK_PRESENT_FLAG_FLIP;
        std::vector<dxgksim::HarnessCommand> passes;
        NTSTATUS rc = p->inProcess([&] { return p->m_Harness.Present(p->m_hContext, a, pSrc, pDst, &passes); });
        // The first pass that fails ends the loop, and its status is the answer for the whole
        // present. No passes at all leaves the status of `Present`.
        for (size_t i = 0; rc == STATUS_SUCCESS && i < passes.size(); i++)
            rc = p->inProcess([&] { return p->m_Harness.PatchAndSubmit(p->m_hContext, &passes[i]); });
        return hrOf(rc);
    }

    // Takes copies of what the driver wrote into the shared buffers and keeps them for
    // `TakeRenders`. Nothing is submitted to the miniport here.
    static HRESULT render(HANDLE hDevice, D3DDDICB_RENDER *pArgs)
    {
        Impl *p = of(hDevice);
        // The sum is made in 64 bits, because in 32 bits an offset of 0xFFFFFFF0 plus a length of
        // 0x20 would wrap to 0x10 and pass. The lists are checked in bytes: 8 for an allocation
        // entry and 24 for a patch location.
        if (pArgs->hContext != p->m_hContext || pArgs->CommandOffset + uint64_t(pArgs->CommandLength) > p->m_abCommand.size()
            || size_t(pArgs->NumAllocations) * 8 > p->m_abAllocList.size()
            || size_t(pArgs->NumPatchLocations) * 24 > p->m_abPatchList.size())
            return E_INVALIDARG;
        Runtime::Render r;
        const uint8_t *pb = p->m_abCommand.data() + pArgs->CommandOffset;
        r.abCommand.assign(pb, pb + pArgs->CommandLength);
        for (UINT i = 0; i < pArgs->NumAllocations; i++)
        {
            uint32_t au[2];
            // Copied out because the list is a byte buffer. The first word of an entry is the
            // allocation handle, the second its flags.
            memcpy(au, p->m_abAllocList.data() + size_t(i) * 8, sizeof(au));
            r.aAllocations.emplace_back(au[0], au[1]);
        }
        // Entry i covers bytes i * 24 up to (i + 1) * 24, so entry 2 is bytes 48 to 71.
        for (UINT i = 0; i < pArgs->NumPatchLocations; i++)
            r.aabPatches.emplace_back(p->m_abPatchList.begin() + ptrdiff_t(i) * 24, p->m_abPatchList.begin() + ptrdiff_t(i + 1) * 24);
        {
            std::lock_guard<std::mutex> g(p->m_Lock);
            p->m_Renders.push_back(std::move(r));
        }
        // The same buffers again, cleared, for the next submission.
        std::fill(p->m_abCommand.begin(), p->m_abCommand.end(), 0);
        // The vectors are not resized, so the driver gets the same addresses and sizes back. Sizes
        // are in bytes for the commands and in entries for the lists.
        pArgs->pNewCommandBuffer = p->m_abCommand.data();
        pArgs->NewCommandBufferSize = UINT(p->m_abCommand.size());
        pArgs->pNewAllocationList = p->m_abAllocList.data();
        pArgs->NewAllocationListSize = UINT(p->m_abAllocList.size() / 8);
        pArgs->pNewPatchLocationList = p->m_abPatchList.data();
        pArgs->NewPatchLocationListSize = UINT(p->m_abPatchList.size() / 24);
        return S_OK;
    }

    // Creates the miniport's context with a private-data copy in which the event handle is
    // exchanged, then sizes the command buffer and lists from the context information. There is
    // one `m_hContext` and one set of buffers, so a further context takes the place of the former
    // in both.
    static HRESULT createContext(HANDLE hDevice, D3DDDICB_CREATECONTEXT *pArgs)
    {
        Impl *p = of(hDevice);
        // The flag is read at each call, so creations keep failing until the test clears it.
        if (p->m_pOwner->fFailContextCreation)
            return E_FAIL;
        std::vector<uint8_t> ab(static_cast<const uint8_t *>(pArgs->pPrivateDriverData),
                                static_cast<const uint8_t *>(pArgs->pPrivateDriverData) + pArgs->PrivateDriverDataSize);
        // Only data of exactly the record's size is searched for an event handle. Other data goes
        // to the miniport unchanged.
        if (ab.size() == sizeof(QUILWDDM_CREATECONTEXT_INFO))
        {
            QUILWDDM_CREATECONTEXT_INFO rec;
            memcpy(&rec, ab.data(), sizeof(rec));
            if (rec.hUmEvent)
            {
                // The event is looked up by the driver's handle, so contexts that name the same
                // event share one simulated event and one bridge.
                auto it = p->m_Events.find(rec.hUmEvent);
                if (it == p->m_Events.end())
                {
                    PKEVENT pEvent = nullptr;
                    // The event goes into the map even if no signal function is found below. The
                    // miniport then still gets a valid handle, but no bridge passes the signals
                    // on.
                    it = p->m_Events.emplace(rec.hUmEvent, p->m_Process.CreateEventHandle(&pEvent)).first;
                    // The event of the runtime library the driver links.
                    if (auto pfnSignal = reinterpret_cast<PFNSEMEVENTSIGNAL>(
                            dlsym(p->m_hModule, "_Z16RTSemEventSignalP13RTSEMEVENTINT")))
                        p->m_Bridges.push_back(std::make_unique<EventBridge>(
                            p->m_Process, pEvent, pfnSignal, reinterpret_cast<void *>(uintptr_t(rec.hUmEvent))));
                }
                // The miniport receives the simulated process's handle, as the driver's own value
                // means nothing to that process. The change is made in `ab`, and the driver's
                // buffer stays as it was.
                rec.hUmEvent = uint64_t(uintptr_t(it->second));
                memcpy(ab.data(), &rec, sizeof(rec));
            }
        }
        // Kept from the driver's buffer and not from `ab`, so `ContextData` shows the driver's own
        // event handle. It is set before the kernel call and so also reflects a creation the
        // miniport refuses.
        p->m_abContext = std::vector<uint8_t>(static_cast<const uint8_t *>(pArgs->pPrivateDriverData),
                                              static_cast<const uint8_t *>(pArgs->pPrivateDriverData) +
                                                  pArgs->PrivateDriverDataSize);
        HANDLE hContext = nullptr;
        DXGK_CONTEXTINFO info{};
        NTSTATUS rc = p->inProcess([&] {
            return p->m_Harness.CreateContext(p->m_hKmDevice, pArgs->NodeOrdinal, pArgs->Flags, ab.data(),
                                              UINT(ab.size()), &hContext, &info);
        });
        if (rc != STATUS_SUCCESS)
            return E_FAIL;
        p->m_hContext = hContext;
        // The override comes before the lists are sized, so buffers and reported counts agree.
        // With 4 entries the allocation list has 4 * 8 = 32 bytes and the patch list 4 * 24 = 96.
        if (UINT const c = p->m_pOwner->cContextListEntries)
            info.AllocationListSize = info.PatchLocationListSize = c;
        p->m_abCommand.assign(info.DmaBufferSize, 0);
        p->m_abAllocList.assign(size_t(info.AllocationListSize) * 8, 0);
        p->m_abPatchList.assign(size_t(info.PatchLocationListSize) * 24, 0);
        // From here the driver writes directly into these vectors. The pointers hold until the
        // next context creation, as `render` does not resize them.
        pArgs->hContext = hContext;
        pArgs->pCommandBuffer = p->m_abCommand.data();
        pArgs->CommandBufferSize = info.DmaBufferSize;
        pArgs->pAllocationList = p->m_abAllocList.data();
        pArgs->AllocationListSize = info.AllocationListSize;
        pArgs->pPatchLocationList = p->m_abPatchList.data();
        pArgs->PatchLocationListSize = info.PatchLocationListSize;
        return S_OK;
    }

    static HRESULT destroyContext(HANDLE hDevice, const D3DDDICB_DESTROYCONTEXT *pArgs)
    {
        Impl *p = of(hDevice);
        NTSTATUS rc = p->inProcess([&] { return p->m_Harness.DestroyContext(pArgs->hContext); });
        // With no current context, `render` and `present` refuse the old handle. A failed
        // destruction keeps it in use.
        if (rc == STATUS_SUCCESS)
            p->m_hContext = nullptr;
        return hrOf(rc);
    }

    /** The miniport's overlay record of the driver's request. */
    DXGK_OVERLAYINFO overlayInfo(const D3DDDI_OVERLAYINFO &in, dxgksim::HarnessAllocation *pa)
    {
        // `pa` must not be null; the callers check it. The private data is passed on by pointer,
        // so it has to stay valid during the miniport's call.
        DXGK_OVERLAYINFO out{};
        out.hAllocation = pa->hAllocation;
        // The address given to the miniport is the allocation's offset within its segment.
        out.PhysicalAddress.QuadPart = int64_t(pa->offSegment);
        out.DstRect = D3DKMT_RECT{in.DstRect.left, in.DstRect.top, in.DstRect.right, in.DstRect.bottom};
        out.SrcRect = D3DKMT_RECT{in.SrcRect.left, in.SrcRect.top, in.SrcRect.right, in.SrcRect.bottom};
        out.pPrivateDriverData = in.pPrivateDriverData;
        out.PrivateDriverDataSize = in.PrivateDriverDataSize;
        return out;
    }

    // Turns the number the driver knows into the miniport's overlay handle, or null for an unknown
    // one.
    HANDLE overlay(D3DKMT_HANDLE h)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        auto it = m_Overlays.find(h);
        return it == m_Overlays.end() ? nullptr : it->second;
    }

    static uint32_t dirtyOf(const void *pv, UINT cb, size_t off)
    {
        uint32_t u = 0;
        // The word is read only if it lies wholly inside the data: offset 20 needs at least 24
        // bytes. Shorter or absent data logs as 0.
        if (pv && cb >= off + sizeof(u))
            memcpy(&u, static_cast<const uint8_t *>(pv) + off, sizeof(u));
        return u;
    }

    // Calls the miniport's own entry directly, then gives the driver a number that stands for the
    // overlay. The log entry precedes the miniport's answer, so it is there even when the creation
    // fails.
    static HRESULT createOverlay(HANDLE hDevice, D3DDDICB_CREATEOVERLAY *pArgs)
    {
        Impl *p = of(hDevice);
        dxgksim::HarnessAllocation *pa = p->allocation(pArgs->OverlayInfo.hAllocation);
        if (!pa)
            return E_INVALIDARG;
        p->log(p->m_OverlayLog, "create %u alloc %u dirty %u", pArgs->VidPnSourceId, pArgs->OverlayInfo.hAllocation,
               dirtyOf(pArgs->OverlayInfo.pPrivateDriverData, pArgs->OverlayInfo.PrivateDriverDataSize, 20));
        DXGKARG_CREATEOVERLAY a{pArgs->VidPnSourceId, p->overlayInfo(pArgs->OverlayInfo, pa), nullptr};
        if (reinterpret_cast<DXGKDDI_CREATEOVERLAY_FN>(p->m_Harness.Ddi().DxgkDdiCreateOverlay)(p->m_Harness.AdapterHandle(), &a)
            != STATUS_SUCCESS)
            return E_FAIL;
        std::lock_guard<std::mutex> g(p->m_Lock);
        // The miniport's handle is pointer-sized and the driver's is a `D3DKMT_HANDLE`, so the
        // driver gets a counter value and the map leads back to the real handle.
        pArgs->hKernelOverlay = ++p->m_uLastHandle;
        p->m_Overlays[pArgs->hKernelOverlay] = a.hOverlay;
        return S_OK;
    }

    static HRESULT updateOverlay(HANDLE hDevice, const D3DDDICB_UPDATEOVERLAY *pArgs)
    {
        Impl *p = of(hDevice);
        HANDLE const hOverlay = p->overlay(pArgs->hKernelOverlay);
        dxgksim::HarnessAllocation *pa = p->allocation(pArgs->OverlayInfo.hAllocation);
        // Both handles must be known before anything is logged, so a refused update, unlike a
        // refused lock, leaves no log entry.
        if (!hOverlay || !pa)
            return E_INVALIDARG;
        p->log(p->m_OverlayLog, "update %u alloc %u dirty %u", pArgs->hKernelOverlay, pArgs->OverlayInfo.hAllocation,
               dirtyOf(pArgs->OverlayInfo.pPrivateDriverData, pArgs->OverlayInfo.PrivateDriverDataSize, 20));
        DXGKARG_UPDATEOVERLAY a{p->overlayInfo(pArgs->OverlayInfo, pa)};
        return hrOf(reinterpret_cast<DXGKDDI_UPDATEOVERLAY_FN>(p->m_Harness.Ddi().DxgkDdiUpdateOverlay)(hOverlay, &a));
    }

    static HRESULT flipOverlay(HANDLE hDevice, const D3DDDICB_FLIPOVERLAY *pArgs)
    {
        Impl *p = of(hDevice);
        HANDLE const hOverlay = p->overlay(pArgs->hKernelOverlay);
        dxgksim::HarnessAllocation *pa = p->allocation(pArgs->hSource);
        if (!hOverlay || !pa)
            return E_INVALIDARG;
        p->log(p->m_OverlayLog, "flip %u src %u dirty %u", pArgs->hKernelOverlay, pArgs->hSource,
               dirtyOf(pArgs->pPrivateDriverData, pArgs->PrivateDriverDataSize, 0));
        // A flip names only the new source and its private data. The rectangles are not part of
        // the request.
        DXGKARG_FLIPOVERLAY a{};
        a.hSource = pa->hAllocation;
        a.SrcPhysicalAddress.QuadPart = int64_t(pa->offSegment);
        a.pPrivateDriverData = pArgs->pPrivateDriverData;
        a.PrivateDriverDataSize = pArgs->PrivateDriverDataSize;
        return hrOf(reinterpret_cast<DXGKDDI_FLIPOVERLAY_FN>(p->m_Harness.Ddi().DxgkDdiFlipOverlay)(hOverlay, &a));
    }

    static HRESULT destroyOverlay(HANDLE hDevice, const D3DDDICB_DESTROYOVERLAY *pArgs)
    {
        Impl *p = of(hDevice);
        HANDLE const hOverlay = p->overlay(pArgs->hKernelOverlay);
        if (!hOverlay)
            return E_INVALIDARG;
        p->log(p->m_OverlayLog, "destroy %u", pArgs->hKernelOverlay);
        NTSTATUS rc = reinterpret_cast<DXGKDDI_DESTROYOVERLAY_FN>(p->m_Harness.Ddi().DxgkDdiDestroyOverlay)(hOverlay);
        // The number is forgotten only once the miniport has destroyed the overlay. After a
        // failure it still works for another try.
        if (rc == STATUS_SUCCESS)
        {
            std::lock_guard<std::mutex> g(p->m_Lock);
            p->m_Overlays.erase(pArgs->hKernelOverlay);
        }
        return hrOf(rc);
    }

    static HRESULT notImplemented(HANDLE, const void *) { return E_NOTIMPL; }

    // Locks for the lookup only, so callers must not hold `m_Lock`. The pointer stays the map's
    // property and is good until the allocation is freed or the device destroyed.
    dxgksim::HarnessAllocation *allocation(D3DKMT_HANDLE h)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        auto it = m_Allocations.find(h);
        return it == m_Allocations.end() ? nullptr : it->second.get();
    }

    template <typename... A>
    void log(std::vector<std::string> &v, const char *pszFormat, A... args)
    {
        // A longer line is cut to 127 characters by `snprintf`. The text is formatted before the
        // lock is taken, and callers must not hold `m_Lock` here either.
        char sz[128];
        snprintf(sz, sizeof(sz), pszFormat, args...);
        std::lock_guard<std::mutex> g(m_Lock);
        v.emplace_back(sz);
    }

    // A runtime resource's kernel handle and the allocations created with it, so that one handle
    // is enough to free them together.
    struct Resource
    {
        HANDLE hKm;
        std::vector<D3DKMT_HANDLE> ahAllocations;
    };

    // Set by the `Runtime` constructor. The callbacks read the test's hooks and settings through
    // it at each call, so changes take effect at once.
    Runtime *m_pOwner = nullptr;
    dxgksim::Harness &m_Harness;
    ntsim::Process &m_Process;
    uint8_t *m_pbSegment;
    // Guards the maps, logs and records. It is not recursive and is released before calls into the
    // harness.
    mutable std::mutex m_Lock;
    void *m_hModule = nullptr;
    D3DDDI_ADAPTERCALLBACKS m_AdapterCallbacks{};
    D3DDDI_ADAPTERFUNCS m_AdapterFuncs{};
    D3DDDIARG_OPENADAPTER m_Open{};
    D3DDDI_DEVICECALLBACKS m_DeviceCallbacks{};
    D3DDDI_DEVICEFUNCS m_DeviceFuncs{};
    HANDLE m_hDevice = nullptr;       ///< the driver's
    HANDLE m_hKmDevice = nullptr;     ///< the miniport's
    HANDLE m_hContext = nullptr;
    std::vector<uint8_t> m_abContext, m_abCommand, m_abAllocList, m_abPatchList;
    // Keyed by the driver's event handle; the value is the simulated process's handle, closed in
    // `DestroyDevice`.
    std::map<uint64_t, HANDLE> m_Events;
    std::vector<std::unique_ptr<EventBridge>> m_Bridges;   ///< one per event, ended before it is closed
    // Shared by resources and overlays, so their numbers do not collide. It is raised before use,
    // which makes 0x101 the first.
    D3DKMT_HANDLE m_uLastHandle = 0x100;
    uintptr_t m_uLastResource = 0x7000;
    std::map<D3DKMT_HANDLE, std::unique_ptr<dxgksim::HarnessAllocation>> m_Allocations;
    std::map<HANDLE, Resource> m_Resources;
    std::map<D3DKMT_HANDLE, HANDLE> m_Overlays;
    std::vector<AllocateRequest> m_Requests;
    std::vector<std::pair<HANDLE, std::vector<D3DKMT_HANDLE>>> m_Deallocations;
    std::vector<std::string> m_LockLog, m_OverlayLog, m_PresentLog;
    std::vector<Runtime::Render> m_Renders;
    std::vector<std::vector<uint8_t>> m_Escapes;
};

Runtime::Runtime(dxgksim::Harness &harness, ntsim::Process &process, uint8_t *pbSegment)
    : m_pImpl(std::make_unique<Impl>(harness, process, pbSegment))
{
    // The table of device callbacks is filled once here, and `CreateDevice` passes its address.
    // Entries not assigned below stay null from the table's zero initialisation.
    m_pImpl->m_pOwner = this;
    D3DDDI_DEVICECALLBACKS &cb = m_pImpl->m_DeviceCallbacks;
    cb.pfnAllocateCb = Impl::allocate;
    cb.pfnDeallocateCb = Impl::deallocate;
    cb.pfnSetPriorityCb = Impl::notImplemented;
    cb.pfnQueryResidencyCb = Impl::notImplemented;
    cb.pfnSetDisplayModeCb = Impl::setDisplayMode;
    cb.pfnLockCb = Impl::lock;
    cb.pfnUnlockCb = Impl::unlock;
    cb.pfnEscapeCb = Impl::escape;
    cb.pfnCreateOverlayCb = Impl::createOverlay;
    cb.pfnUpdateOverlayCb = Impl::updateOverlay;
    cb.pfnFlipOverlayCb = Impl::flipOverlay;
    cb.pfnDestroyOverlayCb = Impl::destroyOverlay;
    cb.pfnCreateContextCb = Impl::createContext;
    cb.pfnDestroyContextCb = Impl::destroyContext;
    cb.pfnPresentCb = Impl::present;
    cb.pfnRenderCb = Impl::render;
}

Runtime::~Runtime()
{
    // The device goes before the adapter it was created on. The handles tell what is still open,
    // so a test may have closed either one itself.
    if (m_pImpl->m_hDevice)
        DestroyDevice();
    if (m_pImpl->m_Open.hAdapter && m_pImpl->m_AdapterFuncs.pfnCloseAdapter)
        CloseAdapter();
}

HRESULT Runtime::OpenAdapter(void *hModule, UINT uInterface, UINT uVersion)
{
    auto pfnOpen = reinterpret_cast<PFND3DDDI_OPENADAPTER>(dlsym(hModule, "OpenAdapter"));
    if (!pfnOpen)
        return E_FAIL;
    Impl &i = *m_pImpl;
    i.m_hModule = hModule;
    i.m_AdapterCallbacks.pfnQueryAdapterInfoCb = Impl::queryAdapterInfo;
    i.m_AdapterCallbacks.pfnGetMultisampleMethodListCb = Impl::getMultisampleMethodList;
    // On entry `hAdapter` carries the runtime's handle, and the driver replaces it with its own.
    // The structure is a member because later calls take the adapter, interface and version from
    // it.
    i.m_Open = D3DDDIARG_OPENADAPTER{&i, uInterface, uVersion, &i.m_AdapterCallbacks, &i.m_AdapterFuncs, 0};
    HRESULT hr = pfnOpen(&i.m_Open);
    // After a failure the field could still hold the runtime's own handle. Clearing it keeps the
    // destructor from passing that to `pfnCloseAdapter`.
    if (FAILED(hr))
        i.m_Open.hAdapter = nullptr;
    return hr;
}

HRESULT Runtime::GetCaps(UINT uType, void *pvData, UINT cbData)
{
    // Needs a successful `OpenAdapter` first, since both the function table and the adapter handle
    // come from the driver.
    D3DDDIARG_GETCAPS a{uType, nullptr, pvData, cbData};
    return m_pImpl->m_AdapterFuncs.pfnGetCaps(m_pImpl->m_Open.hAdapter, &a);
}

HRESULT Runtime::CloseAdapter()
{
    HRESULT hr = m_pImpl->m_AdapterFuncs.pfnCloseAdapter(m_pImpl->m_Open.hAdapter);
    // Cleared whatever the driver answered, so the destructor does not close the adapter a second
    // time.
    m_pImpl->m_Open.hAdapter = nullptr;
    return hr;
}

const D3DDDIARG_OPENADAPTER &Runtime::OpenArgs() const
{
    return m_pImpl->m_Open;
}

HRESULT Runtime::CreateDevice(UINT fFlags, UINT cAllocationList, UINT cPatchList)
{
    Impl &i = *m_pImpl;
    // The miniport's device comes first, because a driver that makes its context inside
    // `pfnCreateDevice` reaches `createContext`, which needs `m_hKmDevice`.
    if (i.m_Harness.CreateDevice(&i.m_hKmDevice) != STATUS_SUCCESS)
        return E_FAIL;
    D3DDDIARG_CREATEDEVICE a{};
    // Used in both directions: it goes in as the runtime's handle for the callbacks and comes back
    // as the driver's device, which is stored below.
    a.hDevice = &i;
    a.Interface = i.m_Open.Interface;
    a.Version = i.m_Open.Version;
    a.pCallbacks = &i.m_DeviceCallbacks;
    a.AllocationListSize = cAllocationList;
    a.PatchLocationListSize = cPatchList;
    a.pDeviceFuncs = &i.m_DeviceFuncs;
    a.Flags = fFlags;
    HRESULT hr = i.m_AdapterFuncs.pfnCreateDevice(i.m_Open.hAdapter, &a);
    if (FAILED(hr))
    {
        // Undoes the miniport's device, so a failed creation leaves both device handles null.
        i.m_Harness.DestroyDevice(i.m_hKmDevice);
        i.m_hKmDevice = nullptr;
        return hr;
    }
    i.m_hDevice = a.hDevice;
    return S_OK;
}

HRESULT Runtime::DestroyDevice()
{
    Impl &i = *m_pImpl;
    // The driver goes first, while its callbacks can still free allocations and contexts. If it
    // refuses, everything stays as it is.
    HRESULT hr = i.m_DeviceFuncs.pfnDestroyDevice(i.m_hDevice);
    if (FAILED(hr))
        return hr;
    i.m_hDevice = nullptr;
    // Ending the bridges joins their threads, which wait on the events, so the handles may be
    // closed only afterwards.
    i.m_Bridges.clear();
    for (auto &e : i.m_Events)
        i.m_Process.Close(e.second);
    i.m_Events.clear();
    // What the device still owns ends with it, as the platform's kernel ends it: the resources'
    // allocations with their resource, then those made alone.
    std::map<HANDLE, Impl::Resource> resources;
    std::map<D3DKMT_HANDLE, std::unique_ptr<dxgksim::HarnessAllocation>> allocations;
    {
        // The maps are emptied under the lock and worked through without it, so the harness calls
        // below run unlocked.
        std::lock_guard<std::mutex> g(i.m_Lock);
        resources.swap(i.m_Resources);
        allocations.swap(i.m_Allocations);
    }
    for (auto &[hRt, r] : resources)
    {
        std::vector<std::unique_ptr<dxgksim::HarnessAllocation>> owned;
        std::vector<dxgksim::HarnessAllocation *> ap;
        // Handles that were freed singly before are no longer in the map and are passed over.
        // `owned` keeps the objects alive until the harness call has returned.
        for (D3DKMT_HANDLE h : r.ahAllocations)
            if (auto it = allocations.find(h); it != allocations.end())
            {
                ap.push_back(it->second.get());
                owned.push_back(std::move(it->second));
                allocations.erase(it);
            }
        i.m_Harness.DestroyAllocations(ap, r.hKm);
    }
    if (!allocations.empty())
    {
        // What is left belongs to no resource, so it goes in one call without a resource handle.
        std::vector<dxgksim::HarnessAllocation *> ap;
        for (auto &[h, pa] : allocations)
            ap.push_back(pa.get());
        i.m_Harness.DestroyAllocations(ap);
    }
    i.m_Harness.DestroyDevice(i.m_hKmDevice);
    i.m_hKmDevice = nullptr;
    return S_OK;
}

const D3DDDI_DEVICEFUNCS &Runtime::Funcs() const
{
    return m_pImpl->m_DeviceFuncs;
}

HANDLE Runtime::Device() const
{
    return m_pImpl->m_hDevice;
}

HANDLE Runtime::NewResourceHandle()
{
    // The value is a key and is not dereferenced. It starts from 0x7000, so the first handle is
    // 0x7010 and the next 0x7020.
    return reinterpret_cast<HANDLE>(m_pImpl->m_uLastResource += 0x10);
}

std::vector<AllocateRequest> Runtime::Allocations() const
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    // A copy of the whole history: reading does not clear it, and allocations freed since are
    // still listed.
    return m_pImpl->m_Requests;
}

std::vector<std::pair<HANDLE, std::vector<D3DKMT_HANDLE>>> Runtime::Deallocations() const
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    return m_pImpl->m_Deallocations;
}

std::vector<std::string> Runtime::TakeLockLog()
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    std::vector<std::string> v;
    // The swap empties the log under the lock, so each call returns only what came since the one
    // before. The other `Take` methods work the same way.
    v.swap(m_pImpl->m_LockLog);
    return v;
}

std::vector<std::string> Runtime::TakeOverlayLog()
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    std::vector<std::string> v;
    v.swap(m_pImpl->m_OverlayLog);
    return v;
}

std::vector<Runtime::Render> Runtime::TakeRenders()
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    std::vector<Render> v;
    v.swap(m_pImpl->m_Renders);
    return v;
}

std::vector<std::vector<uint8_t>> Runtime::TakeEscapes()
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    std::vector<std::vector<uint8_t>> v;
    v.swap(m_pImpl->m_Escapes);
    return v;
}

std::vector<std::string> Runtime::TakePresentLog()
{
    std::lock_guard<std::mutex> g(m_pImpl->m_Lock);
    std::vector<std::string> v;
    v.swap(m_pImpl->m_PresentLog);
    return v;
}

dxgksim::HarnessAllocation *Runtime::Allocation(D3DKMT_HANDLE h)
{
    return m_pImpl->allocation(h);
}

uint8_t *Runtime::AllocationMemory(D3DKMT_HANDLE h)
{
    dxgksim::HarnessAllocation *pa = m_pImpl->allocation(h);
    // Applies the same segment rule as the driver's lock callback but leaves no entry in the lock
    // log, so a test can look at memory without disturbing it.
    return pa && pa->SegmentId == 1 && m_pImpl->m_pbSegment ? m_pImpl->m_pbSegment + pa->offSegment : nullptr;
}

HANDLE Runtime::KernelContext() const
{
    return m_pImpl->m_hContext;
}

std::vector<uint8_t> Runtime::ContextData() const
{
    return m_pImpl->m_abContext;
}

} // namespace d3dsim
