// Simulated physical memory and the memory manager's calls on it: frames live in a memory
// file and get fake frame numbers below and above 4 GiB; every view (pool, kernel mapping,
// "user" mapping) is a shared mapping of the same frames, so views alias each other.
//
// Linux notes:
// - Kernel and "user" views share the process's address space: MmHighestUserAddress is the top
//   of the host's user space, so every host pointer passes the user-range test.
// - Probes and user copies use process_vm_readv/process_vm_writev on the process itself: a
//   range that is not mapped (or not writable) gives STATUS_ACCESS_VIOLATION instead of a fault.
//   A probe of pages that all lie in views, and a short copy between views, need no such call:
//   only this file changes a view's protection, and it keeps the record.
//   A user-mode emulator running a 32-bit build may lack those calls; the bytes then go through
//   a pipe, whose write() and read() check the addresses the same way.
// - Only memory from simulated frames (pool, AllocUser, mappings) can be locked into an MDL.
// - Mapping a view and unmapping it cost more than most allocations that use it: a freed small
//   block's view is parked inaccessible with its frames (which count as not handed out) and
//   given to the next allocation of its size; parked views go back to the free frames when an
//   allocation finds no room and when the kernel stops.
// - A 32-bit process's memory is mapped below 2 GiB of the host's address space (MAP_32BIT), so
//   that its addresses fit the 32-bit pointers of its requests.
#include "physmem.h"
#include "kernel.h"

#include <nt/io.h>
#include <nt/rtl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ntsim::detail {
namespace {

constexpr size_t kcFrames = 65536;         // 256 MiB of address space in the memory file
constexpr size_t kcLow = kcFrames / 2;
constexpr PFN_NUMBER kPfnLowBase = 0x100;       // 1 MiB
constexpr PFN_NUMBER kPfnHighBase = 0x100000;   // 4 GiB

struct View
{
    size_t cPages;
    std::vector<size_t> frames;            // frame indexes
    bool fOwnsFrames;
    bool fReadOnly;
    bool fParkable = false;                // an allocation's own view, anywhere in the address space
    bool fNoAccess = false;                // its process made it inaccessible
};

/** Parked views: at most kcParkedMax, each of at most kcParkPagesMax pages. */
constexpr size_t kcParkedMax = 64;
constexpr size_t kcParkPagesMax = 16;

std::mutex g_PhysLock;
int g_fd = -1;
uint8_t *g_pbFile = nullptr;               // the whole memory file, for the devices' copies
std::vector<bool> g_afUsed(kcFrames);
std::map<uintptr_t, View> g_Views;         // by base address
std::multimap<size_t, std::pair<uintptr_t, View>> g_Parked;   // by page count: base and view
std::vector<bool> g_afParked(kcFrames);    // frames of parked views
std::map<uintptr_t, std::pair<uintptr_t, size_t>> g_Devices; // physical base -> (host address, size)
long g_cAllocs = 0;
long g_cAllocsMaxSeen = -1;

/** A range of a process's memory secured by MmSecureVirtualMemory; the record is its handle. */
struct SecureRange
{
    _KPROCESS *pProcess;                   // null once the process has ended
    uintptr_t uFirst, uEnd;
    bool fWrite;
};
std::map<SecureRange *, std::unique_ptr<SecureRange>> g_Secured;

PFN_NUMBER FrameToPfn(size_t i) { return i < kcLow ? kPfnLowBase + i : kPfnHighBase + (i - kcLow); }

bool PfnToFrame(PFN_NUMBER pfn, size_t *pi)
{
    if (pfn >= kPfnLowBase && pfn < kPfnLowBase + kcLow)
        *pi = pfn - kPfnLowBase;
    else if (pfn >= kPfnHighBase && pfn < kPfnHighBase + (kcFrames - kcLow))
        *pi = kcLow + (pfn - kPfnHighBase);
    else
        return false;
    return true;
}

bool EnsureFile()
{
    if (g_fd >= 0)
        return true;
    g_fd = memfd_create("nt-physical-memory", MFD_CLOEXEC);
    if (g_fd < 0)
        return false;
    if (ftruncate(g_fd, off_t(kcFrames) * PAGE_SIZE) != 0)
    {
        close(g_fd);
        g_fd = -1;
        return false;
    }
    return true;
}

/** The allocation-failure knob, counted from when it was last changed; called with g_PhysLock held. */
bool AllocAllowed()
{
    long cMax = ntsim::Knobs().cPageAllocsBeforeFailure;
    if (cMax != g_cAllocsMaxSeen)
    {
        g_cAllocsMaxSeen = cMax;
        g_cAllocs = 0;
    }
    return cMax < 0 || g_cAllocs++ < cMax;
}

/** Frame range [first, end) for frame numbers in [pfnLow, pfnHigh] and the below-4G knob. */
bool FrameFits(size_t i, PFN_NUMBER pfnLow, PFN_NUMBER pfnHigh)
{
    PFN_NUMBER pfn = FrameToPfn(i);
    if (ntsim::Knobs().fBelow4GOnly && i >= kcLow)
        return false;
    return pfn >= pfnLow && pfn <= pfnHigh;
}

/** First run of n free consecutive frames fitting the range; preferring high frames when asked. */
bool FindRun(size_t n, PFN_NUMBER pfnLow, PFN_NUMBER pfnHigh, bool fPreferHigh, size_t *piFirst)
{
    for (int pass = 0; pass < 2; pass++)
    {
        bool fHigh = (pass == 0) == fPreferHigh;
        size_t iStart = fHigh ? kcLow : 0, iEnd = fHigh ? kcFrames : kcLow;
        size_t cRun = 0;
        for (size_t i = iStart; i < iEnd; i++)
        {
            cRun = (!g_afUsed[i] && FrameFits(i, pfnLow, pfnHigh)) ? cRun + 1 : 0;
            if (cRun == n)
            {
                *piFirst = i + 1 - n;
                return true;
            }
        }
    }
    return false;
}

void *MapLocked(const std::vector<size_t> &frames, bool fReadOnly, bool fOwns, bool fLowAddress = false)
{
    size_t cb = frames.size() * PAGE_SIZE;
    int prot = fReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    int fMap = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_32BIT
    if (fLowAddress)
        fMap |= MAP_32BIT;
#endif
    void *pvBase = mmap(nullptr, cb, PROT_NONE, fMap, -1, 0);
    if (pvBase == MAP_FAILED)
        return nullptr;
    auto *pb = static_cast<uint8_t *>(pvBase);
    for (size_t i = 0; i < frames.size();)
    {
        size_t j = i + 1;
        while (j < frames.size() && frames[j] == frames[j - 1] + 1)
            j++;
        if (mmap(pb + i * PAGE_SIZE, (j - i) * PAGE_SIZE, prot, MAP_SHARED | MAP_FIXED, g_fd,
                 off_t(frames[i]) * PAGE_SIZE) == MAP_FAILED)
        {
            munmap(pvBase, cb);
            return nullptr;
        }
        i = j;
    }
    g_Views[reinterpret_cast<uintptr_t>(pvBase)] = View{frames.size(), frames, fOwns, fReadOnly};
    return pvBase;
}

/** The view holding an address; called with g_PhysLock held. */
const View *ViewOf(uintptr_t u, uintptr_t *puBase)
{
    auto it = g_Views.upper_bound(u);
    if (it == g_Views.begin())
        return nullptr;
    --it;
    if (u >= it->first + it->second.cPages * PAGE_SIZE)
        return nullptr;
    *puBase = it->first;
    return &it->second;
}

void UnmapLocked(uintptr_t u)
{
    auto it = g_Views.find(u);
    if (it == g_Views.end())
    {
        Fail(Format("unmapping %#zx, which is not a mapping", size_t(u)));
        return;
    }
    if (it->second.fOwnsFrames)
        for (size_t i : it->second.frames)
            g_afUsed[i] = false;
    munmap(reinterpret_cast<void *>(u), it->second.cPages * PAGE_SIZE);
    g_Views.erase(it);
}

/** The pipe fallback of CheckedCopy: each chunk is written from the source and read into the
 *  destination; a refused address leaves nothing behind in the thread's pipe. */
bool PipeCopy(void *pvDst, const void *pvSrc, size_t cb)
{
    struct Pipe
    {
        int afd[2] = {-1, -1};
        Pipe()
        {
            if (pipe2(afd, O_CLOEXEC) != 0)
                afd[0] = afd[1] = -1;
        }
        ~Pipe()
        {
            if (afd[0] >= 0)
                close(afd[0]);
            if (afd[1] >= 0)
                close(afd[1]);
        }
    };
    thread_local Pipe t_pipe;
    if (t_pipe.afd[0] < 0)
        return false;
    auto *pbDst = static_cast<uint8_t *>(pvDst);
    auto *pbSrc = static_cast<const uint8_t *>(pvSrc);
    while (cb)
    {
        const size_t cbChunk = std::min<size_t>(cb, 4096); // at most the pipe's atomic size
        const ssize_t cbIn = write(t_pipe.afd[1], pbSrc, cbChunk);
        if (cbIn <= 0)
            return false;
        const ssize_t cbOut = read(t_pipe.afd[0], pbDst, size_t(cbIn));
        if (cbOut != cbIn)
        {
            uint8_t abDrain[4096];
            ssize_t cbLeft = cbIn - std::max<ssize_t>(cbOut, 0);
            while (cbLeft > 0)
            {
                const ssize_t cbRead = read(t_pipe.afd[0], abDrain, size_t(cbLeft));
                if (cbRead <= 0)
                    break;
                cbLeft -= cbRead;
            }
            return false;
        }
        if (size_t(cbIn) != cbChunk)
            return false;
        pbDst += cbChunk;
        pbSrc += cbChunk;
        cb -= cbChunk;
    }
    return true;
}

/** Whether [u, u+cb) lies in views this kernel keeps accessible (writable too when asked);
 *  called with g_PhysLock held. Only this file changes a view's protection, and it keeps the
 *  record of it. */
bool InAccessibleViewsLocked(uintptr_t u, size_t cb, bool fWrite)
{
    const uintptr_t uEnd = u + cb;
    if (uEnd < u)
        return false;
    while (u < uEnd)
    {
        uintptr_t uBase;
        const View *v = ViewOf(u, &uBase);
        if (!v || v->fNoAccess || (fWrite && v->fReadOnly))
            return false;
        u = uBase + v->cPages * PAGE_SIZE;
    }
    return true;
}

/** Copies cb bytes within this process, false instead of a fault when either range is not
 *  mapped with the access the copy needs. A short copy between views is checked against the
 *  records and made under the lock, which keeps either view from going meanwhile. */
bool CheckedCopy(void *pvDst, const void *pvSrc, size_t cb)
{
    static std::atomic<bool> s_fNoVmCalls{false};
    if (!cb)
        return true;
    if (cb <= PAGE_SIZE)
    {
        std::lock_guard<std::mutex> lock(g_PhysLock);
        if (InAccessibleViewsLocked(reinterpret_cast<uintptr_t>(pvSrc), cb, false)
            && InAccessibleViewsLocked(reinterpret_cast<uintptr_t>(pvDst), cb, true))
        {
            memcpy(pvDst, pvSrc, cb);
            return true;
        }
    }
    if (!s_fNoVmCalls.load(std::memory_order_relaxed))
    {
        iovec local{pvDst, cb}, remote{const_cast<void *>(pvSrc), cb};
        const ssize_t cbDone = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (cbDone >= 0 || errno != ENOSYS)
            return cbDone == ssize_t(cb);
        s_fNoVmCalls.store(true, std::memory_order_relaxed);
    }
    return PipeCopy(pvDst, pvSrc, cb);
}

/** Whether [pv, pv+cb) is readable. Pages of the kernel's own views are known; for others
 *  access is granted per page, so one byte of every page touched tells; one cross-process read
 *  takes up to kcProbeBatch pages. */
bool HostReadable(const void *pv, size_t cb)
{
    constexpr size_t kcProbeBatch = 512;   // well below the system's limit on vector elements
    static std::atomic<bool> s_fNoVmCalls{false};
    if (!cb)
        return true;
    const uintptr_t uStart = reinterpret_cast<uintptr_t>(pv);
    if (uStart + (cb - 1) < uStart)
        return false;
    const uintptr_t uFirstPage = uStart & ~uintptr_t(PAGE_SIZE - 1);
    const size_t cPages = ((uStart + (cb - 1)) - uFirstPage) / PAGE_SIZE + 1;
    {
        std::lock_guard<std::mutex> lock(g_PhysLock);
        if (InAccessibleViewsLocked(uFirstPage, cPages * PAGE_SIZE, false))
            return true;
    }
    uint8_t ab[kcProbeBatch];
    iovec aRemote[kcProbeBatch];
    for (size_t iPage = 0; iPage < cPages;)
    {
        size_t c = 0;
        for (; c < kcProbeBatch && iPage < cPages; c++, iPage++)
        {
            const uintptr_t u = iPage ? uFirstPage + iPage * PAGE_SIZE : uStart;
            aRemote[c] = {reinterpret_cast<void *>(u), 1};
        }
        bool fOk = false;
        if (!s_fNoVmCalls.load(std::memory_order_relaxed))
        {
            iovec local{ab, c};
            const ssize_t cbDone = process_vm_readv(getpid(), &local, 1, aRemote, c, 0);
            if (cbDone >= 0 || errno != ENOSYS)
                fOk = cbDone == ssize_t(c);
            else
                s_fNoVmCalls.store(true, std::memory_order_relaxed);
        }
        if (s_fNoVmCalls.load(std::memory_order_relaxed))
        {
            fOk = true;
            for (size_t i = 0; i < c && fOk; i++)
                fOk = PipeCopy(&ab[i], aRemote[i].iov_base, 1);
        }
        if (!fOk)
            return false;
    }
    return true;
}

/** Whether [pv, pv+cb) lies in views, all writable when asked. */
bool InViews(const void *pv, size_t cb, bool fWrite)
{
    uintptr_t u = reinterpret_cast<uintptr_t>(PAGE_ALIGN(pv)), uEnd = reinterpret_cast<uintptr_t>(pv) + cb;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    for (; u < uEnd; u += PAGE_SIZE)
    {
        uintptr_t uBase;
        const View *v = ViewOf(u, &uBase);
        if (!v || (fWrite && v->fReadOnly))
            return false;
    }
    return true;
}

[[noreturn]] void RaiseAccessViolation() { ExRaiseStatus(STATUS_ACCESS_VIOLATION); }

/** Makes a whole view read-only or read-write. Pages are never executable here: only the
 *  read/write part of the protection applies. */
NTSTATUS ProtectView(PVOID pvInView, ULONG NewProtect)
{
    bool fReadOnly = NewProtect == PAGE_READONLY || NewProtect == PAGE_EXECUTE_READ;
    if (NewProtect == PAGE_NOACCESS)
        return STATUS_INVALID_PARAMETER;
    uintptr_t u = reinterpret_cast<uintptr_t>(PAGE_ALIGN(pvInView));
    std::lock_guard<std::mutex> lock(g_PhysLock);
    auto it = g_Views.find(u);
    if (it == g_Views.end())
        return STATUS_INVALID_PARAMETER;
    if (mprotect(reinterpret_cast<void *>(u), it->second.cPages * PAGE_SIZE,
                 fReadOnly ? PROT_READ : PROT_READ | PROT_WRITE) != 0)
        return STATUS_INVALID_PARAMETER;
    it->second.fReadOnly = fReadOnly;
    return STATUS_SUCCESS;
}

/** Unmaps every parked view and frees its frames; called with g_PhysLock held. */
void ReleaseParkedLocked()
{
    for (auto &[cPages, parked] : g_Parked)
    {
        munmap(reinterpret_cast<void *>(parked.first), cPages * PAGE_SIZE);
        for (size_t i : parked.second.frames)
        {
            g_afParked[i] = false;
            g_afUsed[i] = false;
        }
    }
    g_Parked.clear();
}

/** A parked view of n pages whose frames an allocation could have got now (the same half of
 *  the frames as the preference, within the frame knobs), accessible again; called with
 *  g_PhysLock held. */
void *UnparkLocked(size_t n, bool fHigh)
{
    auto [itFirst, itEnd] = g_Parked.equal_range(n);
    for (auto it = itFirst; it != itEnd; ++it)
    {
        View &v = it->second.second;
        if ((v.frames.front() >= kcLow) != fHigh)
            continue;
        bool fFits = true;
        for (size_t i : v.frames)
            fFits = fFits && FrameFits(i, 0, ~PFN_NUMBER(0));
        const uintptr_t u = it->second.first;
        if (!fFits || mprotect(reinterpret_cast<void *>(u), n * PAGE_SIZE, PROT_READ | PROT_WRITE) != 0)
            continue;
        for (size_t i : v.frames)
            g_afParked[i] = false;
        v.fNoAccess = false;
        g_Views[u] = std::move(v);
        g_Parked.erase(it);
        return reinterpret_cast<void *>(u);
    }
    return nullptr;
}

} // namespace

void *PhysAllocMapped(size_t cb, bool fHigh, bool fReadOnly, bool fLowAddress)
{
    size_t n = (cb + PAGE_SIZE - 1) / PAGE_SIZE;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    size_t iFirst;
    if (!EnsureFile() || !AllocAllowed())
        return nullptr;
    const bool fParkable = !fReadOnly && !fLowAddress;
    if (fParkable)
        if (void *pv = UnparkLocked(n, fHigh))
            return pv;
    if (!FindRun(n, 0, ~PFN_NUMBER(0), fHigh, &iFirst))
    {
        ReleaseParkedLocked();
        if (!FindRun(n, 0, ~PFN_NUMBER(0), fHigh, &iFirst))
            return nullptr;
    }
    std::vector<size_t> frames(n);
    for (size_t i = 0; i < n; i++)
    {
        frames[i] = iFirst + i;
        g_afUsed[iFirst + i] = true;
    }
    void *pv = MapLocked(frames, fReadOnly, true, fLowAddress);
    if (!pv)
        for (size_t i : frames)
            g_afUsed[i] = false;
    else
        g_Views[reinterpret_cast<uintptr_t>(pv)].fParkable = fParkable;
    return pv;
}

void PhysFreeMapped(void *pv)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(pv);
    std::lock_guard<std::mutex> lock(g_PhysLock);
    auto it = g_Views.find(u);
    if (it != g_Views.end() && it->second.fParkable && it->second.fOwnsFrames && !it->second.fReadOnly
        && it->second.cPages <= kcParkPagesMax && g_Parked.size() < kcParkedMax
        && mprotect(pv, it->second.cPages * PAGE_SIZE, PROT_NONE) == 0)
    {
        for (size_t i : it->second.frames)
            g_afParked[i] = true;
        g_Parked.emplace(it->second.cPages, std::make_pair(u, std::move(it->second)));
        g_Views.erase(it);
        return;
    }
    UnmapLocked(u);
}

void *PhysMapFrames(const PFN_NUMBER *paPfns, size_t cPages, bool fReadOnly)
{
    std::vector<size_t> frames(cPages);
    std::lock_guard<std::mutex> lock(g_PhysLock);
    for (size_t i = 0; i < cPages; i++)
        if (!PfnToFrame(paPfns[i], &frames[i]))
            return nullptr;
    return MapLocked(frames, fReadOnly, false);
}

void PhysUnmap(void *pv)
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    UnmapLocked(reinterpret_cast<uintptr_t>(pv));
}

namespace {

/** Whether a secured range of the process forbids [u, u+cb) the protection (PAGE_NOACCESS also
 *  stands for freeing); called with g_PhysLock held. */
bool SecureForbidsLocked(_KPROCESS *pProcess, uintptr_t u, size_t cb, ULONG uProtect)
{
    for (auto &[p, r] : g_Secured)
        if (r->pProcess == pProcess && r->uFirst < u + cb && u < r->uEnd
            && (uProtect == PAGE_NOACCESS || (uProtect == PAGE_READONLY && r->fWrite)))
            return true;
    return false;
}

} // namespace

NTSTATUS PhysUserChange(_KPROCESS *pProcess, void *pvBase, ULONG uProtect, bool fFree)
{
    uintptr_t u = reinterpret_cast<uintptr_t>(pvBase);
    std::lock_guard<std::mutex> lock(g_PhysLock);
    auto it = g_Views.find(u);
    if (it == g_Views.end())
        return STATUS_INVALID_PARAMETER;
    size_t cb = it->second.cPages * PAGE_SIZE;
    if (SecureForbidsLocked(pProcess, u, cb, fFree ? PAGE_NOACCESS : uProtect))
        return STATUS_INVALID_PAGE_PROTECTION;
    if (fFree)
    {
        UnmapLocked(u);
        return STATUS_SUCCESS;
    }
    int prot = uProtect == PAGE_NOACCESS ? PROT_NONE : uProtect == PAGE_READONLY ? PROT_READ : PROT_READ | PROT_WRITE;
    if (mprotect(pvBase, cb, prot) != 0)
        return STATUS_INVALID_PARAMETER;
    it->second.fReadOnly = uProtect != PAGE_READWRITE;
    it->second.fNoAccess = uProtect == PAGE_NOACCESS;
    return STATUS_SUCCESS;
}

void PhysSecureOrphan(_KPROCESS *pProcess)
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    for (auto &[p, r] : g_Secured)
        if (r->pProcess == pProcess)
            r->pProcess = nullptr;
}

void PhysReset()
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    g_Secured.clear();
    for (auto &[u, v] : g_Views)
        munmap(reinterpret_cast<void *>(u), v.cPages * PAGE_SIZE);
    g_Views.clear();
    ReleaseParkedLocked();
    g_Devices.clear();
    std::fill(g_afUsed.begin(), g_afUsed.end(), false);
    g_cAllocs = 0;
    g_cAllocsMaxSeen = -1;
}

} // namespace ntsim::detail

using namespace ntsim::detail;

namespace ntsim {

bool IsFrameKnown(PFN_NUMBER uPfn)
{
    size_t i;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    return PfnToFrame(uPfn, &i) && g_afUsed[i] && !g_afParked[i];
}

namespace {

/** The frame holding a physical address when it is handed out; called with g_PhysLock held. */
bool PhysFrameInUse(uint64_t uPhys, size_t *piFrame)
{
    uint64_t const uPfn = uPhys >> PAGE_SHIFT;
    return uPfn == PFN_NUMBER(uPfn) && PfnToFrame(PFN_NUMBER(uPfn), piFrame) && g_afUsed[*piFrame]
           && !g_afParked[*piFrame];
}

/** The memory file mapped whole, once, where the address space has room for it (64-bit
 *  hosts); null elsewhere, and the copies read and write the file. Called with g_PhysLock held. */
uint8_t *FileView()
{
    if (!g_pbFile && sizeof(void *) >= 8)
    {
        void *pv = mmap(nullptr, kcFrames * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, g_fd, 0);
        if (pv != MAP_FAILED)
            g_pbFile = static_cast<uint8_t *>(pv);
    }
    return g_pbFile;
}

/** Reads or writes [uPhys, uPhys+cb) through the memory file, only when every frame of the range
 *  is handed out. */
bool PhysCopy(uint64_t uPhys, void *pv, size_t cb, bool fWrite)
{
    if (uPhys + cb < uPhys)
        return false;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    if (g_fd < 0)
        return false;
    size_t iFrame = 0;
    for (uint64_t u = uPhys, uEnd = uPhys + cb; u < uEnd; u = (u | (PAGE_SIZE - 1)) + 1)
        if (!PhysFrameInUse(u, &iFrame))
            return false;
    // A run of frames at a time: consecutive frame numbers need not be consecutive in the file.
    auto *pb = static_cast<uint8_t *>(pv);
    while (cb)
    {
        if (!PhysFrameInUse(uPhys, &iFrame))
            return false;   // checked above under the same lock; kept for the frame's index
        size_t const off = size_t(uPhys & (PAGE_SIZE - 1));
        size_t cbChunk = std::min(cb, size_t(PAGE_SIZE) - off);
        size_t iNext = 0;
        while (cbChunk < cb && PhysFrameInUse(uPhys + cbChunk, &iNext) && iNext == iFrame + (off + cbChunk) / PAGE_SIZE)
            cbChunk += std::min(cb - cbChunk, size_t(PAGE_SIZE));
        off_t const offFile = off_t(iFrame) * PAGE_SIZE + off_t(off);
        if (uint8_t *pbFile = FileView())
            memcpy(fWrite ? pbFile + offFile : pb, fWrite ? pb : pbFile + offFile, cbChunk);
        else
        {
            ssize_t const cbDone = fWrite ? pwrite(g_fd, pb, cbChunk, offFile) : pread(g_fd, pb, cbChunk, offFile);
            if (cbDone != ssize_t(cbChunk))
                return false;
        }
        pb += cbChunk;
        uPhys += cbChunk;
        cb -= cbChunk;
    }
    return true;
}

} // namespace

bool PhysRead(uint64_t uPhys, void *pv, size_t cb) { return PhysCopy(uPhys, pv, cb, false); }

bool PhysWrite(uint64_t uPhys, const void *pv, size_t cb) { return PhysCopy(uPhys, const_cast<void *>(pv), cb, true); }

void AddDeviceMemory(uint64_t uPhys, void *pv, size_t cb)
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    g_Devices[uintptr_t(uPhys)] = {reinterpret_cast<uintptr_t>(pv), cb};
}

void RemoveDeviceMemory(uint64_t uPhys)
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    g_Devices.erase(uintptr_t(uPhys));
}

} // namespace ntsim

extern "C" {

#if UINTPTR_MAX > 0xFFFFFFFFu
PVOID MmHighestUserAddress = reinterpret_cast<PVOID>(uintptr_t(0x00007FFFFFFFFFFF));
PVOID MmSystemRangeStart = reinterpret_cast<PVOID>(uintptr_t(0xFFFF800000000000));
#else
PVOID MmHighestUserAddress = reinterpret_cast<PVOID>(uintptr_t(0xFFFFFFFE));
PVOID MmSystemRangeStart = reinterpret_cast<PVOID>(uintptr_t(0xFFFFFFFF));
#endif

SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) noexcept
{
    return sizeof(MDL) + ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length) * sizeof(PFN_NUMBER);
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN, BOOLEAN, PIRP Irp) noexcept
{
    auto *p = static_cast<PMDL>(calloc(1, MmSizeOfMdl(VirtualAddress, Length)));
    if (!p)
        return nullptr;
    p->Size = static_cast<SHORT>(MmSizeOfMdl(VirtualAddress, Length));
    p->StartVa = PAGE_ALIGN(VirtualAddress);
    p->ByteOffset = BYTE_OFFSET(VirtualAddress);
    p->ByteCount = Length;
    if (Irp && !Irp->MdlAddress)
        Irp->MdlAddress = p;
    return p;
}

void IoFreeMdl(PMDL Mdl) noexcept
{
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
        Fail("an MDL freed with its pages still locked");
    free(Mdl);
}

static bool FillPfns(PMDL Mdl, bool fWrite)
{
    ULONG c = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(Mdl), Mdl->ByteCount);
    uintptr_t u = reinterpret_cast<uintptr_t>(Mdl->StartVa);
    std::lock_guard<std::mutex> lock(g_PhysLock);
    for (ULONG i = 0; i < c; i++, u += PAGE_SIZE)
    {
        uintptr_t uBase;
        const View *v = ViewOf(u, &uBase);
        if (!v || (fWrite && v->fReadOnly))
            return false;
        MmGetMdlPfnArray(Mdl)[i] = FrameToPfn(v->frames[(u - uBase) / PAGE_SIZE]);
    }
    return true;
}

void MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) noexcept
{
    if (!FillPfns(MemoryDescriptorList, false))
        Fail("MmBuildMdlForNonPagedPool on memory that is not pool");
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    MemoryDescriptorList->MappedSystemVa = MmGetMdlVirtualAddress(MemoryDescriptorList);
}

void MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, LOCK_OPERATION Operation)
{
    if (MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED)
        Fail("MmProbeAndLockPages on an MDL already locked");
    // Pages the process has made inaccessible are refused like unmapped ones.
    if (!HostReadable(MmGetMdlVirtualAddress(MemoryDescriptorList), MemoryDescriptorList->ByteCount)
        || !FillPfns(MemoryDescriptorList, Operation != IoReadAccess))
        RaiseAccessViolation();
    MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
    MemoryDescriptorList->Process = PsGetCurrentProcess();
}

void MmUnlockPages(PMDL MemoryDescriptorList) noexcept
{
    if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_LOCKED))
        Fail("MmUnlockPages on an MDL that is not locked");
    if (MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)
        MmUnmapLockedPages(MemoryDescriptorList->MappedSystemVa, MemoryDescriptorList);
    MemoryDescriptorList->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS,
                             SIZE_T TotalBytes, MEMORY_CACHING_TYPE, ULONG Flags) noexcept
{
    size_t n = (TotalBytes + PAGE_SIZE - 1) / PAGE_SIZE;
    PFN_NUMBER pfnLow = PFN_NUMBER(LowAddress.QuadPart) >> PAGE_SHIFT;
    PFN_NUMBER pfnHigh = PFN_NUMBER(HighAddress.QuadPart) >> PAGE_SHIFT;
    std::vector<size_t> frames;
    {
        std::lock_guard<std::mutex> lock(g_PhysLock);
        if (!EnsureFile())
            return nullptr;
        ReleaseParkedLocked();   // the pages a caller may have are all the free ones
        bool fGap = ntsim::Knobs().fNonConsecutive;
        bool fHigh = ntsim::Knobs().fPoolAbove4G || pfnHigh >= kPfnHighBase;
        for (int pass = 0; pass < 2 && frames.size() < n; pass++)
        {
            bool fHighHalf = (pass == 0) == fHigh;
            size_t iStart = fHighHalf ? kcLow : 0, iEnd = fHighHalf ? kcFrames : kcLow;
            for (size_t i = iStart; i < iEnd && frames.size() < n; i++)
            {
                if (g_afUsed[i] || !FrameFits(i, pfnLow, pfnHigh))
                    continue;
                if (fGap && !frames.empty() && i == frames.back() + 1)
                    continue;
                if (!AllocAllowed())
                    break;
                g_afUsed[i] = true;
                frames.push_back(i);
            }
        }
        if (frames.empty() || ((Flags & MM_ALLOCATE_FULLY_REQUIRED) && frames.size() < n))
        {
            for (size_t i : frames)
                g_afUsed[i] = false;
            return nullptr;
        }
    }
    PMDL p = IoAllocateMdl(nullptr, static_cast<ULONG>(frames.size() * PAGE_SIZE), FALSE, FALSE, nullptr);
    if (!p)
        return nullptr;
    for (size_t i = 0; i < frames.size(); i++)
        MmGetMdlPfnArray(p)[i] = FrameToPfn(frames[i]);
    p->MdlFlags |= MDL_PAGES_ALLOCATED;
    return p;
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                           SIZE_T TotalBytes) noexcept
{
    return MmAllocatePagesForMdlEx(LowAddress, HighAddress, SkipBytes, TotalBytes, MmCached, 0);
}

void MmFreePagesFromMdl(PMDL MemoryDescriptorList) noexcept
{
    if (!(MemoryDescriptorList->MdlFlags & MDL_PAGES_ALLOCATED))
    {
        Fail("MmFreePagesFromMdl on an MDL whose pages were not allocated for it");
        return;
    }
    ULONG c = MemoryDescriptorList->ByteCount / PAGE_SIZE;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    for (ULONG i = 0; i < c; i++)
    {
        size_t iFrame;
        if (PfnToFrame(MmGetMdlPfnArray(MemoryDescriptorList)[i], &iFrame))
            g_afUsed[iFrame] = false;
    }
    MemoryDescriptorList->MdlFlags &= ~MDL_PAGES_ALLOCATED;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE,
                                   PVOID, ULONG BugCheckOnFailure, ULONG)
{
    PMDL m = MemoryDescriptorList;
    ULONG c = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(m), m->ByteCount);
    void *pv = PhysMapFrames(MmGetMdlPfnArray(m), c, false);
    if (!pv)
    {
        if (AccessMode == UserMode)
            ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
        if (BugCheckOnFailure)
            KeBugCheckEx(0x41, 0, 0, 0, 0);
        return nullptr;
    }
    PVOID pvVa = static_cast<char *>(pv) + m->ByteOffset;
    if (AccessMode == KernelMode)
    {
        m->MappedSystemVa = pvVa;
        m->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return pvVa;
}

PVOID MmMapLockedPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode)
{
    return MmMapLockedPagesSpecifyCache(MemoryDescriptorList, AccessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) noexcept
{
    PhysUnmap(PAGE_ALIGN(BaseAddress));
    if (MemoryDescriptorList->MappedSystemVa == BaseAddress)
        MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) noexcept
{
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    try
    {
        return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
    }
    catch (const NtRaisedStatus &)
    {
        return nullptr;
    }
}

NTSTATUS MmProtectMdlSystemAddress(PMDL MemoryDescriptorList, ULONG NewProtect) noexcept
{
    if (!(MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA))
        return STATUS_INVALID_PARAMETER;
    return ProtectView(MemoryDescriptorList->MappedSystemVa, NewProtect);
}

NTSTATUS NtSimProtectUserView(PVOID BaseAddress, ULONG NewProtect) noexcept
{
    return ProtectView(BaseAddress, NewProtect);
}

HANDLE MmSecureVirtualMemory(PVOID Address, SIZE_T Size, ULONG ProbeMode) noexcept
{
    bool fWrite = ProbeMode == PAGE_READWRITE;
    if (!Size || !HostReadable(Address, Size) || (fWrite && !InViews(Address, Size, true)))
        return nullptr;
    uintptr_t u = reinterpret_cast<uintptr_t>(Address);
    auto pRange = std::make_unique<SecureRange>(SecureRange{CurThread()->pProcess, u, u + Size, fWrite});
    SecureRange *p = pRange.get();
    std::lock_guard<std::mutex> lock(g_PhysLock);
    g_Secured.emplace(p, std::move(pRange));
    return p;
}

void MmUnsecureVirtualMemory(HANDLE SecureHandle) noexcept
{
    std::lock_guard<std::mutex> lock(g_PhysLock);
    // A range of an ended process is released silently; a handle never handed out (or
    // released twice) is a driver bug.
    if (!g_Secured.erase(static_cast<SecureRange *>(SecureHandle)))
        Fail(Format("MmUnsecureVirtualMemory of %p, which secures nothing", SecureHandle));
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS LowestAcceptableAddress,
                                             PHYSICAL_ADDRESS HighestAcceptableAddress, PHYSICAL_ADDRESS,
                                             MEMORY_CACHING_TYPE) noexcept
{
    size_t n = (NumberOfBytes + PAGE_SIZE - 1) / PAGE_SIZE;
    PFN_NUMBER pfnLow = PFN_NUMBER(LowestAcceptableAddress.QuadPart) >> PAGE_SHIFT;
    PFN_NUMBER pfnHigh = PFN_NUMBER(HighestAcceptableAddress.QuadPart) >> PAGE_SHIFT;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    size_t iFirst;
    if (!n || !EnsureFile() || !AllocAllowed())
        return nullptr;
    if (!FindRun(n, pfnLow, pfnHigh, ntsim::Knobs().fPoolAbove4G, &iFirst))
    {
        ReleaseParkedLocked();
        if (!FindRun(n, pfnLow, pfnHigh, ntsim::Knobs().fPoolAbove4G, &iFirst))
            return nullptr;
    }
    std::vector<size_t> frames(n);
    for (size_t i = 0; i < n; i++)
    {
        frames[i] = iFirst + i;
        g_afUsed[iFirst + i] = true;
    }
    void *pv = MapLocked(frames, false, true);
    if (!pv)
        for (size_t i : frames)
            g_afUsed[i] = false;
    return pv;
}

PVOID MmAllocateContiguousMemory(SIZE_T NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress) noexcept
{
    PHYSICAL_ADDRESS low{}, boundary{};
    return MmAllocateContiguousMemorySpecifyCache(NumberOfBytes, low, HighestAcceptableAddress, boundary, MmCached);
}

void MmFreeContiguousMemory(PVOID BaseAddress) noexcept { PhysFreeMapped(BaseAddress); }

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress) noexcept
{
    PHYSICAL_ADDRESS pa{};
    uintptr_t u = reinterpret_cast<uintptr_t>(BaseAddress), uBase;
    std::lock_guard<std::mutex> lock(g_PhysLock);
    if (const View *v = ViewOf(u, &uBase))
        pa.QuadPart = LONGLONG(FrameToPfn(v->frames[(u - uBase) / PAGE_SIZE]) << PAGE_SHIFT) + BYTE_OFFSET(BaseAddress);
    return pa;
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE) noexcept
{
    uintptr_t uPhys = uintptr_t(PhysicalAddress.QuadPart);
    {
        std::lock_guard<std::mutex> lock(g_PhysLock);
        for (auto &[uBase, dev] : g_Devices)
            if (uPhys >= uBase && uPhys + NumberOfBytes <= uBase + dev.second)
                return reinterpret_cast<PVOID>(dev.first + (uPhys - uBase));
    }
    // Simulated RAM: a new view of its frames.
    ULONG c = ADDRESS_AND_SIZE_TO_SPAN_PAGES(reinterpret_cast<void *>(uPhys), NumberOfBytes);
    std::vector<PFN_NUMBER> pfns(c);
    for (ULONG i = 0; i < c; i++)
        pfns[i] = (uPhys >> PAGE_SHIFT) + i;
    void *pv = PhysMapFrames(pfns.data(), c, false);
    return pv ? static_cast<char *>(pv) + (uPhys & (PAGE_SIZE - 1)) : nullptr;
}

void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T) noexcept
{
    uintptr_t u = reinterpret_cast<uintptr_t>(PAGE_ALIGN(BaseAddress));
    std::lock_guard<std::mutex> lock(g_PhysLock);
    if (g_Views.count(u))
        UnmapLocked(u);                    // device memory needs no unmapping
}

BOOLEAN MmIsAddressValid(PVOID VirtualAddress) noexcept { return HostReadable(VirtualAddress, 1); }

void ProbeForRead(const volatile void *Address, SIZE_T Length, ULONG Alignment)
{
    if (!Length)
        return;
    uintptr_t u = reinterpret_cast<uintptr_t>(Address);
    if (Alignment && (u & (Alignment - 1)))
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
    if (u + Length < u || u + Length > reinterpret_cast<uintptr_t>(MmHighestUserAddress) + 1 ||
        !HostReadable(const_cast<const void *>(Address), Length))
        RaiseAccessViolation();
}

void ProbeForWrite(volatile void *Address, SIZE_T Length, ULONG Alignment)
{
    if (!Length)
        return;   // nothing to write: no address is touched, as with the kernel's own probe
    ProbeForRead(Address, Length, Alignment);
    // Host memory outside the simulated frames (a test's own buffers) counts as writable.
    void *pv = const_cast<void *>(Address);
    uintptr_t uBase;
    bool fInViews;
    {
        std::lock_guard<std::mutex> lock(g_PhysLock);
        fInViews = ViewOf(reinterpret_cast<uintptr_t>(pv), &uBase) != nullptr;
    }
    if (fInViews && !InViews(pv, Length, true))
        RaiseAccessViolation();
}

NTSTATUS NtSimCopyFromUser(PVOID Destination, const void *UserSource, SIZE_T Length) noexcept
{
    return ntsim::detail::CheckedCopy(Destination, UserSource, Length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS NtSimCopyToUser(PVOID UserDestination, const void *Source, SIZE_T Length) noexcept
{
    return ntsim::detail::CheckedCopy(UserDestination, Source, Length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

} // extern "C"
