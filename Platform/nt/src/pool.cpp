// Pool: tagged and untagged blocks from simulated frames, never executable except through the
// executable pool, with the caller recorded so that an unload can find what a driver left.
//
// Linux notes:
// - Executable pool blocks are private mappings of their own with execute rights, made here
//   rather than through the user-mode runtime, so that the kernel has no dependency that its
//   32-bit build would lack.
#include "kernel.h"
#include "physmem.h"

#include <nt/mm.h>

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <map>

namespace ntsim::detail {
namespace {

// The record of one live block. uCaller is the return address of the pool call, which PoolLeaksIn
// compares with a driver's address range, and fExec tells Free and PoolReset which kind of memory
// has to be given back.
struct Block
{
    size_t cb;
    ULONG uTag;
    uintptr_t uCaller;
    bool fExec;
};

// Guards g_Blocks, which is keyed by the start address of each block.
std::mutex g_PoolLock;
std::map<void *, Block> g_Blocks;

// Counts calls to Allocate, including those that then return null. Frees do not lower it, and
// executable blocks are not counted.
std::atomic<uint64_t> g_cPoolAllocations{0};

void *MapExecutable(size_t cb)
{
    void *pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pv == MAP_FAILED ? nullptr : pv;
}

void UnmapExecutable(void *pv, size_t cb)
{
    munmap(pv, cb);
}

// Makes a tag printable for messages, byte by byte in memory order. A zero byte ends the text
// early and an unprintable one becomes '?'.
std::string TagText(ULONG uTag)
{
    char sz[5] = {};
    memcpy(sz, &uTag, 4);
    for (char &c : sz)
        if (c && (c < 0x20 || c > 0x7E))
            c = '?';
    return sz;
}

void *Allocate(POOL_TYPE type, SIZE_T cb, ULONG uTag, uintptr_t uCaller)
{
    g_cPoolAllocations.fetch_add(1, std::memory_order_relaxed);
    if (cb == 0)
        cb = 1;
    (void)type;                            // every pool type is non-executable memory here
    // Lets a test make one tag fail. A tag of 0 is never refused here, as 0 in the knob means that
    // it is off.
    if (uTag && uTag == Knobs().uFailPoolTag)
        return nullptr;
    void *pv = PhysAllocMapped(cb, Knobs().fPoolAbove4G, false);
    if (!pv)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_PoolLock);
    g_Blocks[pv] = Block{cb, uTag, uCaller, false};
    return pv;
}

void Free(void *pv, ULONG uTag, bool fCheckTag)
{
    if (!pv)
    {
        Fail("pool free of a null pointer");
        return;
    }
    Block b;
    {
        std::lock_guard<std::mutex> lock(g_PoolLock);
        auto it = g_Blocks.find(pv);
        if (it == g_Blocks.end())
        {
            Fail(Format("pool free of %p, which is not an allocation", pv));
            return;
        }
        b = it->second;
        // The record goes before the memory does. Were it erased afterwards, another thread could
        // get the same address in between and lose its new record. A second free of the block
        // finds no record and is reported.
        g_Blocks.erase(it);
    }
    // A wrong tag is reported, but the release below does not depend on it.
    if (fCheckTag && uTag != b.uTag)
        Fail(Format("pool block tagged '%s' freed with tag '%s'", TagText(b.uTag).c_str(), TagText(uTag).c_str()));
    if (b.fExec)
        UnmapExecutable(pv, b.cb);
    else
        PhysFreeMapped(pv);
}

} // namespace

// Unmaps the executable blocks; for the others it drops the record without calling PhysFreeMapped.
void PoolReset()
{
    std::lock_guard<std::mutex> lock(g_PoolLock);
    for (auto &[pv, b] : g_Blocks)
        if (b.fExec)
            UnmapExecutable(pv, b.cb);
    g_Blocks.clear();
}

std::vector<std::string> PoolLeaksIn(uintptr_t lo, uintptr_t hi)
{
    std::map<ULONG, std::pair<size_t, size_t>> byTag;
    {
        std::lock_guard<std::mutex> lock(g_PoolLock);
        // The range is half open: a caller at lo counts, one at hi does not.
        for (auto &[pv, b] : g_Blocks)
            if (b.uCaller >= lo && b.uCaller < hi)
            {
                byTag[b.uTag].first++;
                byTag[b.uTag].second += b.cb;
            }
    }
    std::vector<std::string> v;
    for (auto &[uTag, n] : byTag)
        v.push_back(Format("pool tag '%s': %zu blocks, %zu bytes left", TagText(uTag).c_str(), n.first, n.second));
    return v;
}

} // namespace ntsim::detail

using namespace ntsim::detail;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) noexcept
{
    // The return address is taken here and passed down; inside Allocate it would name this
    // function instead of the driver.
    return Allocate(PoolType, NumberOfBytes, Tag, Addr(__builtin_return_address(0)));
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) noexcept
{
    return Allocate(PoolType, NumberOfBytes, 0x656E6F4E /* "None" */, Addr(__builtin_return_address(0)));
}

// A tag of 0 frees without comparing tags.
void ExFreePoolWithTag(PVOID P, ULONG Tag) noexcept { Free(P, Tag, Tag != 0); }

void ExFreePool(PVOID P) noexcept { Free(P, 0, false); }

// Executable memory is given out only when the knob allows it. The block is recorded like the
// others, so frees and leak reports cover it.
PVOID NtSimAllocateExecutablePool(SIZE_T NumberOfBytes, ULONG Tag) noexcept
{
    if (!ntsim::Knobs().fExecutablePool)
        return nullptr;
    if (!NumberOfBytes)
        NumberOfBytes = 1;
    void *pv = MapExecutable(NumberOfBytes);
    if (!pv)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_PoolLock);
    g_Blocks[pv] = Block{NumberOfBytes, Tag, Addr(__builtin_return_address(0)), true};
    return pv;
}

} // extern "C"

namespace ntsim {

uint64_t PoolAllocationCount()
{
    return detail::g_cPoolAllocations.load(std::memory_order_relaxed);
}

uint64_t PoolBytesInUse()
{
    std::lock_guard<std::mutex> lock(detail::g_PoolLock);
    uint64_t cb = 0;
    for (const auto &[pv, b] : detail::g_Blocks)
        cb += b.cb;
    return cb;
}

// Finds a block by its exact start address; a pointer into the middle is not found. On false the
// outputs are left alone.
bool PoolBlockInfo(const void *pv, ULONG *puTag, size_t *pcb)
{
    std::lock_guard<std::mutex> lock(detail::g_PoolLock);
    auto it = detail::g_Blocks.find(const_cast<void *>(pv));
    if (it == detail::g_Blocks.end())
        return false;
    *puTag = it->second.uTag;
    *pcb = it->second.cb;
    return true;
}

} // namespace ntsim
