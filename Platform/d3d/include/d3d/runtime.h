// The Direct3D runtime as a user-mode display driver sees it, for tests: it loads the driver
// (process attach through the driver's entry), opens its adapter with the test's interface and
// version, asks capabilities, creates a device and hands out the driver's device functions. Its
// callbacks reach the display miniport in the same process through the display-driver-model
// kernel's harness, as calls of the application's simulated process.
#pragma once

#include <d3d/d3dumddi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dxgksim {
class Harness;
struct HarnessAllocation;
}
namespace ntsim {
class Process;
}

namespace d3dsim {

/** Maps a driver and runs its process attach; null (and the reason) when either fails. */
void *LoadDriver(const std::string &strPath, std::string *pstrError = nullptr);
/** Runs the process detach (its answer); the driver stays mapped. */
bool UnloadDriver(void *hModule);

/** One allocation request the driver made. */
struct AllocateRequest
{
    HANDLE hResource = nullptr;                 ///< the runtime's resource handle, null for none
    std::vector<uint8_t> abResource;            ///< the resource's private data
    std::vector<std::vector<uint8_t>> aabAllocations;
    std::vector<D3DKMT_HANDLE> ahAllocations;   ///< what the kernel answered
    UINT fPrimaryMask = 0;                      ///< bit i: allocation i asked for a primary
    const void *pvSysMem0 = nullptr;
};

class Runtime
{
public:
    /** The harness's adapter must be started; pbSegment is the memory of its first segment. */
    Runtime(dxgksim::Harness &harness, ntsim::Process &process, uint8_t *pbSegment);
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    HRESULT OpenAdapter(void *hModule, UINT uInterface, UINT uVersion = 0);
    HRESULT GetCaps(UINT uType, void *pvData, UINT cbData);
    HRESULT CloseAdapter();
    const D3DDDIARG_OPENADAPTER &OpenArgs() const;

    HRESULT CreateDevice(UINT fFlags = 0, UINT cAllocationList = 0, UINT cPatchList = 0);
    HRESULT DestroyDevice();
    const D3DDDI_DEVICEFUNCS &Funcs() const;
    HANDLE Device() const;

    /** A fresh runtime resource handle for a creation. */
    HANDLE NewResourceHandle();

    /** Edits the miniport's adapter information before the driver sees it. */
    std::function<void(void *pvInfo, UINT cbInfo)> EditAdapterInfo;
    /** When set, answers the driver's escapes in place of the kernel. */
    std::function<HRESULT(void *pvData, UINT cbData)> InterceptEscape;
    /** When nonzero, the entries of the contexts' allocation and patch-location lists. */
    UINT cContextListEntries = 0;
    /** Makes the next context creations fail. */
    bool fFailContextCreation = false;

    /** One render submission: its command bytes, allocation-list and patch-location entries. */
    struct Render
    {
        std::vector<uint8_t> abCommand;
        std::vector<std::pair<D3DKMT_HANDLE, UINT>> aAllocations;   ///< kernel handle, flags
        std::vector<std::vector<uint8_t>> aabPatches;               ///< 24 bytes each
    };
    std::vector<Render> TakeRenders();
    /** The driver's escapes as the kernel answered them (the private data after the call). */
    std::vector<std::vector<uint8_t>> TakeEscapes();
    /** Presents by allocation handle, in order ("present 7 to 9", "present 7"). */
    std::vector<std::string> TakePresentLog();

    std::vector<AllocateRequest> Allocations() const;
    /** Deallocations: the resource handle (null) and the allocation handles, in order. */
    std::vector<std::pair<HANDLE, std::vector<D3DKMT_HANDLE>>> Deallocations() const;
    /** Lock and unlock requests by allocation handle, in order ("lock 7 flags 0x80", "unlock 7"). */
    std::vector<std::string> TakeLockLog();
    /** The kernel's allocation of a handle, and its memory in the segment (null when unplaced). */
    dxgksim::HarnessAllocation *Allocation(D3DKMT_HANDLE h);
    uint8_t *AllocationMemory(D3DKMT_HANDLE h);
    /** The context the driver's device made (null before), with the private data it sent. */
    HANDLE KernelContext() const;
    std::vector<uint8_t> ContextData() const;
    /** Overlay and display-mode requests, in order ("create 0 alloc 7", "flip 1 src 7 dirty 3"...). */
    std::vector<std::string> TakeOverlayLog();

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace d3dsim
