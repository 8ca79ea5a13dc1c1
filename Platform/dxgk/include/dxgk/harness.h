// The display-driver-model kernel's call sequences against a miniport, for tests: add and start,
// adapter information, devices, allocations with the runtime's private data (placed by the
// harness in segment 1 and registered in the handle table), opened allocations, contexts,
// render → patch → submit with fences, present with its multipass calls, paging, the video
// present source, scan lines, stop and remove.
#pragma once

#include <dxgk/dxgkddi.h>
#include <dxgk/sim.h>
#include <dxgk/vidpn-sim.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace dxgksim {

/** One allocation as the kernel keeps it. */
struct HarnessAllocation
{
    HANDLE hAllocation = nullptr;   ///< the miniport's
    HANDLE hKernel = nullptr;       ///< the kernel's handle (the handle table's key)
    HANDLE hOpen = nullptr;         ///< the device-specific handle after OpenAllocation
    HANDLE hOpenDevice = nullptr;   ///< the device it is open on (closed there when destroyed)
    DXGK_ALLOCATIONINFO Info{};     ///< what the miniport answered
    std::vector<uint8_t> abPrivate; ///< the private data it was created with
    uint32_t SegmentId = 0;         ///< 0 until placed
    uint64_t offSegment = 0;
};

/** One DMA buffer as render or present built it, ready for patch and submission. */
struct HarnessCommand
{
    std::vector<uint8_t> abPrivate;             ///< the private data written
    std::vector<DXGK_ALLOCATIONLIST> Allocations;
    std::vector<DXGK_PATCHLOCATIONLIST> Patches;
    uint32_t cbDma = 0;                         ///< how far the DMA buffer advanced
};

class Harness
{
public:
    explicit Harness(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg = AdapterConfig());
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    Adapter &Kernel();
    HANDLE AdapterHandle() const;
    const DRIVER_INITIALIZATION_DATA &Ddi() const;

    NTSTATUS AddAndStart(ULONG *pcSources = nullptr, ULONG *pcChildren = nullptr);
    NTSTATUS StopAndRemove();

    NTSTATUS QueryAdapterInfo(UINT uType, void *pvOut, UINT cbOut);
    /** Both segment queries: the count, then the descriptors; the first segment's size is where
     *  the harness places allocations. */
    NTSTATUS QuerySegments(std::vector<DXGK_SEGMENTDESCRIPTOR> *pSegments);

    NTSTATUS CreateDevice(HANDLE *phDevice, UINT fFlags = 0);
    NTSTATUS DestroyDevice(HANDLE hDevice);

    /** Creates the allocations in one call (resource data optional), places each in segment 1
     *  behind the last one and registers its kernel handle. */
    NTSTATUS CreateAllocations(const std::vector<std::vector<uint8_t>> &aPrivate, const void *pvResource, UINT cbResource,
                               std::vector<HarnessAllocation> *pOut, HANDLE *phResource = nullptr);
    NTSTATUS CreateAllocation(const std::vector<uint8_t> &abPrivate, HarnessAllocation *pOut);
    /** A standard allocation: the driver data query, then the creation with what it produced. */
    NTSTATUS CreateStandardAllocation(DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pArgs, HarnessAllocation *pOut);
    /** Closes what is still open, then destroys. */
    NTSTATUS DestroyAllocations(std::vector<HarnessAllocation *> apAllocs, HANDLE hResource = nullptr);
    NTSTATUS OpenAllocation(HANDLE hDevice, HarnessAllocation *pAlloc);
    NTSTATUS CloseAllocation(HANDLE hDevice, HarnessAllocation *pAlloc);

    NTSTATUS CreateContext(HANDLE hDevice, UINT uNode, UINT fFlags, const void *pvPrivate, UINT cbPrivate,
                           HANDLE *phContext, DXGK_CONTEXTINFO *pInfo = nullptr);
    NTSTATUS DestroyContext(HANDLE hContext);

    /** A render call with the allocations as its list (opened on the context's device). */
    NTSTATUS Render(HANDLE hContext, const void *pvCommand, UINT cbCommand, const std::vector<HarnessAllocation *> &apAllocs,
                    HarnessCommand *pOut, UINT cbPrivate = 0x4000, UINT cPatchIn = 0);
    /** Present calls until the miniport stops asking for another pass; one command per pass. */
    NTSTATUS Present(HANDLE hContext, const DXGKARG_PRESENT &args, HarnessAllocation *pSrc, HarnessAllocation *pDst,
                     std::vector<HarnessCommand> *pPasses, UINT cbPrivate = 0x4000);
    /** Patch then submit with the next fence of the context's node (returned). */
    NTSTATUS PatchAndSubmit(HANDLE hContext, HarnessCommand *pCmd, UINT *puFence = nullptr, UINT iPatchStart = 0,
                            UINT cPatches = ~0u);
    NTSTATUS Patch(HarnessCommand *pCmd, UINT iPatchStart, UINT cPatches, void *pvDma = nullptr, UINT cbDma = 0);
    NTSTATUS QueryCurrentFence(UINT uNode, UINT *puFence);
    NTSTATUS BuildPagingBuffer(DXGKARG_BUILDPAGINGBUFFER *pArgs);

    NTSTATUS SetSourceAddress(UINT iSource, HarnessAllocation *pAlloc);
    NTSTATUS SetSourceVisibility(UINT iSource, bool fVisible);
    NTSTATUS GetScanLine(UINT iTarget, UINT *puLine, bool *pfVBlank);

    /** An escape with the caller's private data (run it in a process's kernel context for
     *  escapes that reach the caller's objects). */
    NTSTATUS Escape(HANDLE hDevice, HANDLE hContext, void *pvData, UINT cbData);
    NTSTATUS SetPointerPosition(UINT iSource, INT x, INT y, bool fVisible);
    NTSTATUS SetPointerShape(const DXGKARG_SETPOINTERSHAPE &args);

    // Video present networks.
    NTSTATUS IsSupportedVidPn(const VidPn &vidpn, bool *pfSupported);
    NTSTATUS RecommendFunctionalVidPn(VidPn &vidpn, const void *pvPrivate = nullptr, UINT cbPrivate = 0);
    NTSTATUS EnumCofuncModality(VidPn &vidpn, UINT uPivotType, UINT uPivotId = D3DDDI_ID_ALL);
    NTSTATUS CommitVidPn(VidPn &vidpn, UINT iAffectedSource, HarnessAllocation *pPrimary = nullptr);
    NTSTATUS RecommendMonitorModes(UINT iTarget, MonitorSet &set);
    NTSTATUS RecommendVidPnTopology(VidPn &vidpn, UINT iSource);
    /** What the kernel does when user mode invalidates the active network: a new network the
     *  miniport recommends (with the caller's private data), its check, its cofunctional modes
     *  without a pivot and its commit for every source; it becomes the active network. */
    NTSTATUS InvalidateActiveVidPn(const void *pvPrivate, UINT cbPrivate);
    /** A mode change as the kernel makes it: a network with the identity path of the source,
     *  the source mode of that size and format pinned, checked, narrowed with the source as the
     *  pivot and committed for the source with the primary allocation (may be null). */
    NTSTATUS SetSourceMode(UINT iSource, UINT cx, UINT cy, UINT uFormat, HarnessAllocation *pPrimary);
    /** The network committed last by InvalidateActiveVidPn or SetSourceMode, null before. */
    const VidPn *ActiveVidPn() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dxgksim
