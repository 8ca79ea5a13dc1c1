// The kernel's call sequences against a loaded miniport (see harness.h).
#include <dxgk/harness.h>

#include <nt/status.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace dxgksim {

// Holds the adapter and the bookkeeping a kernel would keep between calls: where allocations sit
// in the segment, which device and node a context belongs to, the last fence of each node and the
// active VidPN. Harness methods build the argument structures, call the miniport through ddi()
// with the adapter's context, and copy the results back. m_Lock covers placement, handle numbers
// and submission.
class Harness::Impl
{
public:
    Impl(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg) : m_Ddi(ddi), m_Adapter(ddi, cfg) {}

    // The table's entry points are cast to the signature the caller names, so Fn must be the type
    // that belongs to that very entry.
    template <typename Fn>
    Fn ddi(PVOID pv) const
    {
        return reinterpret_cast<Fn>(pv);
    }

    /** Registers the allocation under a new kernel handle and places it in segment 1: in the
     *  first gap that holds it (behind the last one while none was destroyed). */
    void track(HarnessAllocation *pAlloc)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pAlloc->hKernel = reinterpret_cast<HANDLE>(uintptr_t(++m_uLastHandle));
        // Lets the miniport turn the kernel handle it sees in OpenAllocation back into its own
        // allocation through DxgkCbGetHandleData.
        m_Adapter.SetHandleData(pAlloc->hKernel, pAlloc->hAllocation);
        // Rounded up to whole 4 KiB pages: a size of 5000 takes 8192 bytes, and 4096 stays 4096. A
        // size of zero stays zero; such an allocation has a handle but no place.
        uint64_t const cb = (uint64_t(pAlloc->Info.Size) + 0xFFF) & ~uint64_t(0xFFF);
        if (!cb)
            return;
        uint64_t off = kFirstPlace;
        // The map is ordered by offset, so one pass finds the first gap. With 0x2000 bytes at
        // 0x1000 and 0x1000 bytes at 0x4000, a request for 0x1000 moves from 0x1000 to 0x3000,
        // ends at 0x4000 and so fits before the second block.
        for (auto const &[offPlaced, cbPlaced] : m_Placed)
        {
            if (off + cb <= offPlaced)
                break;
            off = std::max(off, offPlaced + cbPlaced);
        }
        // An allocation that doesn't fit isn't entered in m_Placed. This is also the outcome for
        // every allocation while m_cbSegment is still zero, that is, until AddAndStart has read
        // the segments.
        if (off + cb <= m_cbSegment)
        {
            pAlloc->SegmentId = 1;
            pAlloc->offSegment = off;
            m_Placed[off] = cb;
        }
    }

    /** A destroyed allocation's room is free again. */
    void untrack(const HarnessAllocation *pAlloc)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Only allocations that track() put in segment 1 have an entry; for others the offset
        // could name somebody else's place.
        if (pAlloc->SegmentId == 1)
            m_Placed.erase(pAlloc->offSegment);
    }

    DXGK_ALLOCATIONLIST listEntry(const HarnessAllocation *p) const
    {
        DXGK_ALLOCATIONLIST e{};
        if (p)
        {
            e.hDeviceSpecificAllocation = p->hOpen;
            // The segment number goes in bits 1 to 5 and bit 0 stays clear: segment 1 gives the
            // value 2.
            e.Flags = (p->SegmentId & 0x1F) << 1;
            e.PhysicalAddress.QuadPart = int64_t(p->offSegment);
        }
        return e;
    }

    DRIVER_INITIALIZATION_DATA m_Ddi;
    Adapter m_Adapter;
    std::mutex m_Lock;
    // Raised before use, so the first kernel handle is 0x1001. Numbers aren't reused after a
    // destroy.
    uint64_t m_uLastHandle = 0x1000;
    uint64_t m_cbSegment = 0;
    static constexpr uint64_t kFirstPlace = 0x1000;   // offset 0 stays free: a placed allocation never sits there
    std::map<uint64_t, uint64_t> m_Placed;            ///< placed allocations: offset, size
    std::map<HANDLE, HANDLE> m_ContextDevice;
    std::map<HANDLE, UINT> m_ContextNode;
    // The last fence handed out per node. It starts at zero, so the first submission on a node
    // carries fence 1.
    UINT m_auNextFence[8] = {};
    std::unique_ptr<VidPn> m_pActive;
};

Harness::Harness(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg)
    : m_pImpl(std::make_unique<Impl>(ddi, cfg))
{
}

// Members go in reverse order: the active VidPN and the tables first, then the adapter, whose
// destructor stops and removes a miniport that is still running.
Harness::~Harness() = default;

Adapter &Harness::Kernel()
{
    return m_pImpl->m_Adapter;
}

HANDLE Harness::AdapterHandle() const
{
    return m_pImpl->m_Adapter.Context();
}

const DRIVER_INITIALIZATION_DATA &Harness::Ddi() const
{
    return m_pImpl->m_Ddi;
}

// If the start fails the device stays added, and the adapter's destructor removes it.
NTSTATUS Harness::AddAndStart(ULONG *pcSources, ULONG *pcChildren)
{
    NTSTATUS rc = m_pImpl->m_Adapter.Add();
    if (rc != STATUS_SUCCESS)
        return rc;
    rc = m_pImpl->m_Adapter.Start(pcSources, pcChildren);
    if (rc != STATUS_SUCCESS)
        return rc;
    std::vector<DXGK_SEGMENTDESCRIPTOR> segs;
    // Segment 1 is the first descriptor, and its size bounds what track() may place. A failed or
    // empty query isn't an error here; allocations are then simply left unplaced.
    if (QuerySegments(&segs) == STATUS_SUCCESS && !segs.empty())
        m_pImpl->m_cbSegment = segs[0].Size;
    return STATUS_SUCCESS;
}

// When the stop fails the remove is skipped and the context stays set, so the adapter's destructor
// still removes the device.
NTSTATUS Harness::StopAndRemove()
{
    NTSTATUS rc = m_pImpl->m_Adapter.Stop();
    if (rc != STATUS_SUCCESS)
        return rc;
    return m_pImpl->m_Adapter.Remove();
}

NTSTATUS Harness::QueryAdapterInfo(UINT uType, void *pvOut, UINT cbOut)
{
    DXGKARG_QUERYADAPTERINFO q{uType, nullptr, 0, pvOut, cbOut};
    return m_pImpl->ddi<DXGKDDI_QUERYADAPTERINFO_FN>(m_pImpl->m_Ddi.DxgkDdiQueryAdapterInfo)(AdapterHandle(), &q);
}

NTSTATUS Harness::QuerySegments(std::vector<DXGK_SEGMENTDESCRIPTOR> *pSegments)
{
    // The query is made twice. With a null descriptor pointer the miniport reports only the count;
    // the vector is then sized to it, and the second call, with the same structure, fills the
    // descriptors.
    DXGK_QUERYSEGMENTOUT out{};
    NTSTATUS rc = QueryAdapterInfo(DXGKQAITYPE_QUERYSEGMENT, &out, sizeof(out));
    if (rc != STATUS_SUCCESS)
        return rc;
    pSegments->assign(out.NbSegment, DXGK_SEGMENTDESCRIPTOR{});
    out.pSegmentDescriptor = pSegments->data();
    return QueryAdapterInfo(DXGKQAITYPE_QUERYSEGMENT, &out, sizeof(out));
}

NTSTATUS Harness::CreateDevice(HANDLE *phDevice, UINT fFlags)
{
    DXGKARG_CREATEDEVICE a{nullptr, fFlags};
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_CREATEDEVICE_FN>(m_pImpl->m_Ddi.DxgkDdiCreateDevice)(AdapterHandle(), &a);
    *phDevice = a.hDevice;
    return rc;
}

NTSTATUS Harness::DestroyDevice(HANDLE hDevice)
{
    return m_pImpl->ddi<DXGKDDI_DESTROYDEVICE_FN>(m_pImpl->m_Ddi.DxgkDdiDestroyDevice)(hDevice);
}

NTSTATUS Harness::CreateAllocations(const std::vector<std::vector<uint8_t>> &aPrivate, const void *pvResource,
                                    UINT cbResource, std::vector<HarnessAllocation> *pOut, HANDLE *phResource)
{
    // Sized once, up front: aInfo takes pointers into the elements' private data below, and
    // growing the vector later could move it.
    pOut->assign(aPrivate.size(), HarnessAllocation{});
    std::vector<DXGK_ALLOCATIONINFO> aInfo(aPrivate.size());
    for (size_t i = 0; i < aPrivate.size(); i++)
    {
        (*pOut)[i].abPrivate = aPrivate[i];
        // The miniport gets the harness's own copy of the private data, so anything it writes back
        // is what OpenAllocation passes on later.
        aInfo[i].pPrivateDriverData = (*pOut)[i].abPrivate.data();
        aInfo[i].PrivateDriverDataSize = UINT(aPrivate[i].size());
    }
    DXGKARG_CREATEALLOCATION a{};
    a.pPrivateDriverData = pvResource;
    a.PrivateDriverDataSize = cbResource;
    a.NumAllocations = UINT(aInfo.size());
    a.pAllocationInfo = aInfo.data();
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_CREATEALLOCATION_FN>(m_pImpl->m_Ddi.DxgkDdiCreateAllocation)(AdapterHandle(), &a);
    if (phResource)
        *phResource = a.hResource;
    // The miniport's answers are copied back even after a failure, so that a caller can look at
    // them, but only allocations of a successful call get a kernel handle and a place.
    for (size_t i = 0; i < aInfo.size(); i++)
    {
        (*pOut)[i].Info = aInfo[i];
        (*pOut)[i].hAllocation = aInfo[i].hAllocation;
        if (rc == STATUS_SUCCESS)
            m_pImpl->track(&(*pOut)[i]);
    }
    return rc;
}

NTSTATUS Harness::CreateAllocation(const std::vector<uint8_t> &abPrivate, HarnessAllocation *pOut)
{
    std::vector<HarnessAllocation> v;
    NTSTATUS rc = CreateAllocations({abPrivate}, nullptr, 0, &v);
    *pOut = v[0];
    return rc;
}

NTSTATUS Harness::CreateStandardAllocation(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pArgs, HarnessAllocation *pOut)
{
    // Scratch room for the miniport's private data, cut to the size it reports: if it says 64, the
    // allocation is created with the first 64 of the 256 bytes.
    std::vector<uint8_t> ab(256);
    pArgs->pAllocationPrivateDriverData = ab.data();
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_GETSTANDARDALLOCATIONDRIVERDATA_FN>(
        m_pImpl->m_Ddi.DxgkDdiGetStandardAllocationDriverData)(AdapterHandle(), pArgs);
    // The buffer is local, so the caller's structure mustn't keep pointing at it.
    pArgs->pAllocationPrivateDriverData = nullptr;
    if (rc != STATUS_SUCCESS)
        return rc;
    ab.resize(pArgs->AllocationPrivateDriverDataSize);
    return CreateAllocation(ab, pOut);
}

// For each allocation the open handle is closed first, then the kernel handle and the place are
// given up, and only then does the miniport destroy them all in one call. The miniport thus never
// sees a destroy for an allocation this harness still holds open.
NTSTATUS Harness::DestroyAllocations(std::vector<HarnessAllocation *> apAllocs, HANDLE hResource)
{
    std::vector<HANDLE> ah;
    for (HarnessAllocation *p : apAllocs)
    {
        if (p->hOpen && p->hOpenDevice)
            CloseAllocation(p->hOpenDevice, p);
        ah.push_back(p->hAllocation);
        m_pImpl->m_Adapter.SetHandleData(p->hKernel, nullptr);
        m_pImpl->untrack(p);
    }
    DXGKARG_DESTROYALLOCATION a{UINT(ah.size()), ah.data(), hResource, 0};
    return m_pImpl->ddi<DXGKDDI_DESTROYALLOCATION_FN>(m_pImpl->m_Ddi.DxgkDdiDestroyAllocation)(AdapterHandle(), &a);
}

NTSTATUS Harness::OpenAllocation(HANDLE hDevice, HarnessAllocation *pAlloc)
{
    DXGK_OPENALLOCATIONINFO o{pAlloc->hKernel, pAlloc->abPrivate.data(), UINT(pAlloc->abPrivate.size()), nullptr};
    DXGKARG_OPENALLOCATION a{1, &o, nullptr, 0, 0};
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_OPENALLOCATIONINFO_FN>(m_pImpl->m_Ddi.DxgkDdiOpenAllocation)(hDevice, &a);
    pAlloc->hOpen = o.hDeviceSpecificAllocation;
    // The device is remembered only on success, and DestroyAllocations closes an allocation only
    // if it has both an open handle and a device.
    pAlloc->hOpenDevice = rc == STATUS_SUCCESS ? hDevice : nullptr;
    return rc;
}

NTSTATUS Harness::CloseAllocation(HANDLE hDevice, HarnessAllocation *pAlloc)
{
    // Kept in a local because the fields are cleared before the call; the allocation counts as
    // closed even if the miniport returns an error.
    HANDLE h = pAlloc->hOpen;
    DXGKARG_CLOSEALLOCATION a{1, &h};
    pAlloc->hOpen = nullptr;
    pAlloc->hOpenDevice = nullptr;
    return m_pImpl->ddi<DXGKDDI_CLOSEALLOCATION_FN>(m_pImpl->m_Ddi.DxgkDdiCloseAllocation)(hDevice, &a);
}

NTSTATUS Harness::CreateContext(HANDLE hDevice, UINT uNode, UINT fFlags, const void *pvPrivate, UINT cbPrivate,
                                HANDLE *phContext, DXGK_CONTEXTINFO *pInfo)
{
    DXGKARG_CREATECONTEXT a{};
    // On the way in the field carries a made-up kernel handle, on the way out the miniport's own.
    // The latter is what the caller gets and what the context tables are keyed by.
    a.hContext = reinterpret_cast<HANDLE>(uintptr_t(0xC0DE0000 + m_pImpl->m_ContextNode.size()));
    a.NodeOrdinal = uNode;
    a.Flags = fFlags;
    a.pPrivateDriverData = pvPrivate;
    a.PrivateDriverDataSize = cbPrivate;
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_CREATECONTEXT_FN>(m_pImpl->m_Ddi.DxgkDdiCreateContext)(hDevice, &a);
    if (rc != STATUS_SUCCESS)
        return rc;
    *phContext = a.hContext;
    if (pInfo)
        *pInfo = a.ContextInfo;
    // Recorded only for a context that was created: Render and Present need its device to open
    // allocations, PatchAndSubmit its node to number fences.
    m_pImpl->m_ContextDevice[a.hContext] = hDevice;
    m_pImpl->m_ContextNode[a.hContext] = uNode;
    return rc;
}

NTSTATUS Harness::DestroyContext(HANDLE hContext)
{
    m_pImpl->m_ContextDevice.erase(hContext);
    m_pImpl->m_ContextNode.erase(hContext);
    return m_pImpl->ddi<DXGKDDI_DESTROYCONTEXT_FN>(m_pImpl->m_Ddi.DxgkDdiDestroyContext)(hContext);
}

// Runs one command through the miniport and leaves in pOut what Patch and PatchAndSubmit need
// later: the allocation list, the private data and the patch locations. The DMA buffer itself is
// dropped, and only the number of bytes used is kept.
NTSTATUS Harness::Render(HANDLE hContext, const void *pvCommand, UINT cbCommand,
                         const std::vector<HarnessAllocation *> &apAllocs, HarnessCommand *pOut, UINT cbPrivate,
                         UINT cPatchIn)
{
    HANDLE const hDevice = m_pImpl->m_ContextDevice[hContext];
    pOut->Allocations.clear();
    for (HarnessAllocation *p : apAllocs)
    {
        // Opened on first use, on the device of this context. A null pointer is not skipped but
        // gets an empty entry, so the other allocations keep their indices.
        if (p && !p->hOpen)
            OpenAllocation(hDevice, p);
        pOut->Allocations.push_back(m_pImpl->listEntry(p));
    }
    std::vector<uint8_t> abDma(0x10000);
    pOut->abPrivate.assign(cbPrivate, 0);
    std::vector<DXGK_PATCHLOCATIONLIST> aIn(cPatchIn);
    // Room for one patch per allocation or input patch, whichever is more, and four spare: 2
    // allocations and 5 input patches give 9.
    pOut->Patches.assign(std::max<size_t>(apAllocs.size(), cPatchIn) + 4, DXGK_PATCHLOCATIONLIST{});
    for (UINT i = 0; i < cPatchIn; i++)
        aIn[i].AllocationIndex = i;
    DXGKARG_RENDER a{};
    a.pCommand = pvCommand;
    a.CommandLength = cbCommand;
    a.pDmaBuffer = abDma.data();
    a.DmaSize = UINT(abDma.size());
    a.pDmaBufferPrivateData = pOut->abPrivate.data();
    a.DmaBufferPrivateDataSize = cbPrivate;
    a.pAllocationList = pOut->Allocations.data();
    a.AllocationListSize = UINT(pOut->Allocations.size());
    a.pPatchLocationListIn = aIn.data();
    a.PatchLocationListInSize = cPatchIn;
    a.pPatchLocationListOut = pOut->Patches.data();
    a.PatchLocationListOutSize = UINT(pOut->Patches.size());
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_RENDER_FN>(m_pImpl->m_Ddi.DxgkDdiRender)(hContext, &a);
    // The miniport moves the pointers in the structure past what it wrote, so the distance from
    // the start is the amount used. If it advanced the private data pointer by 48 of 256 bytes, 48
    // are kept. The patch list and cbDma work the same way.
    pOut->abPrivate.resize(size_t(static_cast<uint8_t *>(a.pDmaBufferPrivateData) - pOut->abPrivate.data()));
    pOut->Patches.resize(size_t(a.pPatchLocationListOut - pOut->Patches.data()));
    pOut->cbDma = UINT(static_cast<uint8_t *>(a.pDmaBuffer) - abDma.data());
    return rc;
}

NTSTATUS Harness::Present(HANDLE hContext, const DXGKARG_PRESENT &args, HarnessAllocation *pSrc, HarnessAllocation *pDst,
                          std::vector<HarnessCommand> *pPasses, UINT cbPrivate)
{
    HANDLE const hDevice = m_pImpl->m_ContextDevice[hContext];
    for (HarnessAllocation *p : {pSrc, pDst})
        if (p && !p->hOpen)
            OpenAllocation(hDevice, p);
    pPasses->clear();
    // One copy serves all passes. The buffer pointers are set anew for each, while the rest,
    // MultipassOffset among it, carries over, so the miniport can go on where it left off.
    DXGKARG_PRESENT a = args;
    a.MultipassOffset = 0;
    std::vector<uint8_t> abDma(0x1000);
    // Bounds the passes, so a miniport that keeps asking for another buffer ends in
    // STATUS_UNSUCCESSFUL rather than an endless loop.
    for (unsigned cPasses = 0; cPasses < 100000; cPasses++)
    {
        HarnessCommand cmd;
        // Index 0 stays empty, the source is at 1 and the destination at 2. A null source or
        // destination gives an empty entry at its index.
        cmd.Allocations = {DXGK_ALLOCATIONLIST{}, m_pImpl->listEntry(pSrc), m_pImpl->listEntry(pDst)};
        cmd.abPrivate.assign(cbPrivate, 0);
        cmd.Patches.assign(8, DXGK_PATCHLOCATIONLIST{});
        a.pDmaBuffer = abDma.data();
        a.DmaSize = UINT(abDma.size());
        a.pDmaBufferPrivateData = cmd.abPrivate.data();
        a.DmaBufferPrivateDataSize = cbPrivate;
        a.pAllocationList = cmd.Allocations.data();
        a.AllocationListSize = UINT(cmd.Allocations.size());
        a.pPatchLocationListOut = cmd.Patches.data();
        a.PatchLocationListOutSize = UINT(cmd.Patches.size());
        NTSTATUS rc = m_pImpl->ddi<DXGKDDI_PRESENT_FN>(m_pImpl->m_Ddi.DxgkDdiPresent)(hContext, &a);
        // STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER isn't a failure here: it means this pass is
        // complete and another must follow. Other errors end the present, with the passes
        // collected so far left in pPasses.
        if (rc != STATUS_SUCCESS && rc != STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER)
            return rc;
        cmd.abPrivate.resize(size_t(static_cast<uint8_t *>(a.pDmaBufferPrivateData) - cmd.abPrivate.data()));
        cmd.Patches.resize(size_t(a.pPatchLocationListOut - cmd.Patches.data()));
        cmd.cbDma = UINT(static_cast<uint8_t *>(a.pDmaBuffer) - abDma.data());
        // A pass for which the miniport wrote no private data is left out, so pPasses can be empty
        // after a success.
        if (!cmd.abPrivate.empty())
            pPasses->push_back(std::move(cmd));
        if (rc == STATUS_SUCCESS)
            return rc;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS Harness::Patch(HarnessCommand *pCmd, UINT iPatchStart, UINT cPatches, void *pvDma, UINT cbDma)
{
    DXGKARG_PATCH p{};
    p.pDmaBuffer = pvDma;
    p.DmaBufferSize = cbDma;
    p.pDmaBufferPrivateData = pCmd->abPrivate.data();
    p.DmaBufferPrivateDataSize = UINT(pCmd->abPrivate.size());
    p.DmaBufferPrivateDataSubmissionEndOffset = UINT(pCmd->abPrivate.size());
    p.pAllocationList = pCmd->Allocations.data();
    p.AllocationListSize = UINT(pCmd->Allocations.size());
    p.pPatchLocationList = pCmd->Patches.data();
    p.PatchLocationListSize = UINT(pCmd->Patches.size());
    p.PatchLocationListSubmissionStart = iPatchStart;
    // The value ~0u stands for all patches from the start index on: with 6 patches and a start of
    // 2 the length is 4. The start must not lie beyond the end of the list, or the subtraction
    // wraps.
    p.PatchLocationListSubmissionLength = cPatches == ~0u ? UINT(pCmd->Patches.size()) - iPatchStart : cPatches;
    return m_pImpl->ddi<DXGKDDI_PATCH_FN>(m_pImpl->m_Ddi.DxgkDdiPatch)(AdapterHandle(), &p);
}

// Patching must succeed before a fence is taken, so a failed patch leaves no hole in the node's
// numbering and doesn't touch puFence.
NTSTATUS Harness::PatchAndSubmit(HANDLE hContext, HarnessCommand *pCmd, UINT *puFence, UINT iPatchStart, UINT cPatches)
{
    NTSTATUS rc = Patch(pCmd, iPatchStart, cPatches);
    if (rc != STATUS_SUCCESS)
        return rc;
    UINT uFence;
    {
        // Held over both the numbering and the submission. If it were released in between, two
        // threads could submit on one node with the higher fence first.
        std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
        // The mask keeps the index within the eight slots, so nodes 1 and 9 would share a counter.
        uFence = ++m_pImpl->m_auNextFence[m_pImpl->m_ContextNode[hContext] & 7];
        DXGKARG_SUBMITCOMMAND s{};
        s.hContext = hContext;
        s.pDmaBufferPrivateData = pCmd->abPrivate.data();
        s.DmaBufferPrivateDataSubmissionEndOffset = UINT(pCmd->abPrivate.size());
        s.SubmissionFenceId = uFence;
        // The kernel submits one command at a time per adapter.
        rc = m_pImpl->ddi<DXGKDDI_SUBMITCOMMAND_FN>(m_pImpl->m_Ddi.DxgkDdiSubmitCommand)(AdapterHandle(), &s);
    }
    // Reported even when the submission failed, as the number has been used up by then.
    if (puFence)
        *puFence = uFence;
    return rc;
}

NTSTATUS Harness::QueryCurrentFence(UINT uNode, UINT *puFence)
{
    DXGKARG_QUERYCURRENTFENCE q{uNode, 0, 0};
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_QUERYCURRENTFENCE_FN>(m_pImpl->m_Ddi.DxgkDdiQueryCurrentFence)(AdapterHandle(), &q);
    *puFence = q.CurrentFence;
    return rc;
}

NTSTATUS Harness::BuildPagingBuffer(DXGKARG_BUILDPAGINGBUFFER *pArgs)
{
    return m_pImpl->ddi<DXGKDDI_BUILDPAGINGBUFFER_FN>(m_pImpl->m_Ddi.DxgkDdiBuildPagingBuffer)(AdapterHandle(), pArgs);
}

NTSTATUS Harness::SetSourceAddress(UINT iSource, HarnessAllocation *pAlloc)
{
    DXGKARG_SETVIDPNSOURCEADDRESS a{};
    a.VidPnSourceId = iSource;
    // Without an allocation the source is set to a null handle and address zero. A placed
    // allocation starts at kFirstPlace or higher, so the two can't be confused.
    if (pAlloc)
    {
        a.hAllocation = pAlloc->hAllocation;
        a.PrimarySegment = pAlloc->SegmentId;
        a.PrimaryAddress.QuadPart = int64_t(pAlloc->offSegment);
    }
    return m_pImpl->ddi<DXGKDDI_SETVIDPNSOURCEADDRESS_FN>(m_pImpl->m_Ddi.DxgkDdiSetVidPnSourceAddress)(AdapterHandle(), &a);
}

NTSTATUS Harness::SetSourceVisibility(UINT iSource, bool fVisible)
{
    DXGKARG_SETVIDPNSOURCEVISIBILITY a{iSource, BOOLEAN(fVisible)};
    return m_pImpl->ddi<DXGKDDI_SETVIDPNSOURCEVISIBILITY_FN>(m_pImpl->m_Ddi.DxgkDdiSetVidPnSourceVisibility)(
        AdapterHandle(), &a);
}

NTSTATUS Harness::Escape(HANDLE hDevice, HANDLE hContext, void *pvData, UINT cbData)
{
    DXGKARG_ESCAPE a{hDevice, 0, pvData, cbData, hContext};
    return m_pImpl->ddi<DXGKDDI_ESCAPE_FN>(m_pImpl->m_Ddi.DxgkDdiEscape)(AdapterHandle(), &a);
}

NTSTATUS Harness::SetPointerPosition(UINT iSource, INT x, INT y, bool fVisible)
{
    // Visibility is bit 0 of the flags. The position is passed even when the pointer is hidden.
    DXGKARG_SETPOINTERPOSITION a{iSource, x, y, fVisible ? 1u : 0u};
    return m_pImpl->ddi<DXGKDDI_SETPOINTERPOSITION_FN>(m_pImpl->m_Ddi.DxgkDdiSetPointerPosition)(AdapterHandle(), &a);
}

NTSTATUS Harness::SetPointerShape(const DXGKARG_SETPOINTERSHAPE &args)
{
    return m_pImpl->ddi<DXGKDDI_SETPOINTERSHAPE_FN>(m_pImpl->m_Ddi.DxgkDdiSetPointerShape)(AdapterHandle(), &args);
}

NTSTATUS Harness::GetScanLine(UINT iTarget, UINT *puLine, bool *pfVBlank)
{
    // Zeroed beforehand, so the outputs have defined values even if the miniport fails without
    // filling them in; the status tells whether they mean anything.
    DXGKARG_GETSCANLINE a{iTarget, FALSE, 0};
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_GETSCANLINE_FN>(m_pImpl->m_Ddi.DxgkDdiGetScanLine)(AdapterHandle(), &a);
    *puLine = a.ScanLine;
    *pfVBlank = a.InVerticalBlank != 0;
    return rc;
}

NTSTATUS Harness::IsSupportedVidPn(const VidPn &vidpn, bool *pfSupported)
{
    DXGKARG_ISSUPPORTEDVIDPN a{vidpn.Handle(), FALSE};
    NTSTATUS rc = m_pImpl->ddi<DXGKDDI_ISSUPPORTEDVIDPN_FN>(m_pImpl->m_Ddi.DxgkDdiIsSupportedVidPn)(AdapterHandle(), &a);
    *pfSupported = a.IsVidPnSupported != 0;
    return rc;
}

NTSTATUS Harness::RecommendFunctionalVidPn(VidPn &vidpn, const void *pvPrivate, UINT cbPrivate)
{
    DXGKARG_RECOMMENDFUNCTIONALVIDPN a{};
    a.hRecommendedFunctionalVidPn = vidpn.Handle();
    a.pPrivateDriverData = pvPrivate;
    a.PrivateDriverDataSize = cbPrivate;
    return m_pImpl->ddi<DXGKDDI_RECOMMENDFUNCTIONALVIDPN_FN>(m_pImpl->m_Ddi.DxgkDdiRecommendFunctionalVidPn)(
        AdapterHandle(), &a);
}

NTSTATUS Harness::EnumCofuncModality(VidPn &vidpn, UINT uPivotType, UINT uPivotId)
{
    DXGKARG_ENUMVIDPNCOFUNCMODALITY a{};
    a.hConstrainingVidPn = vidpn.Handle();
    a.EnumPivotType = uPivotType;
    // Both ids get the same value, so the caller gives one id whether the pivot type names a
    // source or a target.
    a.EnumPivot.VidPnSourceId = a.EnumPivot.VidPnTargetId = uPivotId;
    return m_pImpl->ddi<DXGKDDI_ENUMVIDPNCOFUNCMODALITY_FN>(m_pImpl->m_Ddi.DxgkDdiEnumVidPnCofuncModality)(
        AdapterHandle(), &a);
}

NTSTATUS Harness::CommitVidPn(VidPn &vidpn, UINT iAffectedSource, HarnessAllocation *pPrimary)
{
    DXGKARG_COMMITVIDPN a{};
    a.hFunctionalVidPn = vidpn.Handle();
    a.AffectedVidPnSourceId = iAffectedSource;
    a.hPrimaryAllocation = pPrimary ? pPrimary->hAllocation : nullptr;
    return m_pImpl->ddi<DXGKDDI_COMMITVIDPN_FN>(m_pImpl->m_Ddi.DxgkDdiCommitVidPn)(AdapterHandle(), &a);
}

NTSTATUS Harness::RecommendMonitorModes(UINT iTarget, MonitorSet &set)
{
    DXGKARG_RECOMMENDMONITORMODES a{iTarget, set.Handle(), MonitorSet::Interface()};
    return m_pImpl->ddi<DXGKDDI_RECOMMENDMONITORMODES_FN>(m_pImpl->m_Ddi.DxgkDdiRecommendMonitorModes)(
        AdapterHandle(), &a);
}

NTSTATUS Harness::RecommendVidPnTopology(VidPn &vidpn, UINT iSource)
{
    DXGKARG_RECOMMENDVIDPNTOPOLOGY a{};
    a.hVidPn = vidpn.Handle();
    a.VidPnSourceId = iSource;
    return m_pImpl->ddi<DXGKDDI_RECOMMENDVIDPNTOPOLOGY_FN>(m_pImpl->m_Ddi.DxgkDdiRecommendVidPnTopology)(
        AdapterHandle(), &a);
}

// Goes the way to a new configuration: the miniport recommends a VidPN, confirms that it supports
// it, completes its modes and commits it. Each step works on the result of the one before, and the
// first error ends the sequence with the previous active VidPN still recorded.
NTSTATUS Harness::InvalidateActiveVidPn(const void *pvPrivate, UINT cbPrivate)
{
    auto pVidPn = std::make_unique<VidPn>();
    NTSTATUS rc = RecommendFunctionalVidPn(*pVidPn, pvPrivate, cbPrivate);
    if (!NT_SUCCESS(rc))
        return rc;
    bool fSupported = false;
    rc = IsSupportedVidPn(*pVidPn, &fSupported);
    if (!NT_SUCCESS(rc))
        return rc;
    if (!fSupported)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    rc = EnumCofuncModality(*pVidPn, D3DKMDT_EPT_NOPIVOT);
    if (!NT_SUCCESS(rc))
        return rc;
    // D3DDDI_ID_ALL makes the commit apply to all sources, and no primary is given.
    rc = CommitVidPn(*pVidPn, D3DDDI_ID_ALL);
    if (!NT_SUCCESS(rc))
        return rc;
    // Replaced only after the commit succeeded, so ActiveVidPn() describes what the miniport
    // accepted last. Pointers it returned earlier are invalid from here on.
    m_pImpl->m_pActive = std::move(pVidPn);
    return STATUS_SUCCESS;
}

// Builds a VidPN with a single path, from the source to the target of the same number, and commits
// it with the asked mode. The mode must be one the miniport offers: size and format have to match
// exactly, otherwise nothing is committed.
NTSTATUS Harness::SetSourceMode(UINT iSource, UINT cx, UINT cy, UINT uFormat, HarnessAllocation *pPrimary)
{
    auto pVidPn = std::make_unique<VidPn>();
    pVidPn->AddPath(MakePath(iSource, iSource));
    // The source's modes as the miniport offers them, the asked one pinned.
    NTSTATUS rc = EnumCofuncModality(*pVidPn, D3DKMDT_EPT_NOPIVOT);
    if (!NT_SUCCESS(rc))
        return rc;
    ModeList<D3DKMDT_VIDPN_SOURCE_MODE> l = pVidPn->SourceModes(iSource);
    int iPin = -1;
    // The search doesn't stop at a hit, so of several equal modes the last one is taken: matches
    // at 1 and 2 leave iPin at 2.
    for (size_t i = 0; i < l.Modes.size(); i++)
    {
        const D3DKMDT_GRAPHICS_RENDERING_FORMAT &g = l.Modes[i].Format.Graphics;
        if (g.PrimSurfSize.cx == cx && g.PrimSurfSize.cy == cy && g.PixelFormat == uFormat)
            iPin = int(i);
    }
    if (iPin < 0)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    // The list is cut down to the chosen mode, which therefore sits at index 0, and that is the
    // index pinned.
    pVidPn->SetSourceModes(iSource, {l.Modes[size_t(iPin)]}, 0);
    bool fSupported = false;
    rc = IsSupportedVidPn(*pVidPn, &fSupported);
    if (!NT_SUCCESS(rc))
        return rc;
    if (!fSupported)
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    // Run again with the source as pivot, so the miniport fits the target's modes to the pinned
    // one and leaves the source's choice alone.
    rc = EnumCofuncModality(*pVidPn, D3DKMDT_EPT_VIDPNSOURCE, iSource);
    if (!NT_SUCCESS(rc))
        return rc;
    // The kernel pins the target mode the narrowed set offers before it commits.
    ModeList<D3DKMDT_VIDPN_TARGET_MODE> t = pVidPn->TargetModes(iSource);
    // A target mode the miniport pinned itself is respected; otherwise the first one is taken.
    // With no target modes at all, the commit goes ahead without a pinned one.
    if (!t.Modes.empty() && t.iPinned < 0)
        pVidPn->SetTargetModes(iSource, t.Modes, 0);
    rc = CommitVidPn(*pVidPn, iSource, pPrimary);
    if (!NT_SUCCESS(rc))
        return rc;
    m_pImpl->m_pActive = std::move(pVidPn);
    return STATUS_SUCCESS;
}

// Null until a commit has succeeded. The harness keeps ownership, and the next successful mode
// change frees the object.
const VidPn *Harness::ActiveVidPn() const
{
    return m_pImpl->m_pActive.get();
}

} // namespace dxgksim
