// Fake processors: a worker thread per processor with its DPC queue, the per-thread IRQL and
// interrupt flag, the control region with the processor-block bytes of the configured build,
// the scheduler tick that sets QuantumEnd, and the privileged state of the scenario.
//
// Linux notes:
// - A thread keeps the processor it was given when it first called the kernel; raising the
//   IRQL or clearing the interrupt flag therefore always finds it on the same processor.
// - The control region is reached through KeGetPcr and the segment-read functions, not a
//   segment register.
#include "kernel.h"

#include <nt/hal.h>
#include <nt/rtl.h>

#include <algorithm>
#include <cstring>


namespace ntsim::detail {
namespace {

/** Where the processor block keeps the bytes the kernel-mode runtime probes, per build. */
struct PrcbRow
{
    ULONG uBuild;
    ULONG offVendor, offQuantumEnd, cbQuantumEnd, offDpcQueueDepth;
};
#if UINTPTR_MAX > 0xFFFFFFFFu
const PrcbRow g_aPrcbRows[] = {
    {3790, 0x22B4, 0x1F75, 1, 0x1F18},
    {6000, 0x38BC, 0x3375, 1, 0x3318},
    {6002, 0x399C, 0x3475, 1, 0x3418},
    {7600, 0x4BB8, 0x21D9, 1, 0x2198},
};
constexpr ULONG kOffPcrSelf = 0x18, kOffPcrPrcb = 0x20, kOffPrcbInPcr = 0x180;
#else
const PrcbRow g_aPrcbRows[] = {
    {2600, 0x900, 0x88C, 4, 0x870},
    {6002, 0x1C2C, 0x1A41, 1, 0x19EC},
    {3790, 0xB60, 0x981, 1, 0x92C},
};
constexpr ULONG kOffPcrSelf = 0x1C, kOffPcrPrcb = 0x20, kOffPrcbInPcr = 0x120;
#endif
constexpr ULONG kOffPcrNumber = 0x51;
constexpr size_t kcbPcr = 0x6000;

struct Cpu
{
    unsigned idx = 0;
    alignas(64) uint8_t abPcr[kcbPcr] = {};
    std::mutex lock;
    std::condition_variable cv;
    std::deque<PKDPC> queue;
    bool fRunning = false;                 // a DPC routine is running
    bool fStop = false;
    std::thread worker;
    std::atomic<uint64_t> uDispatchSince{0};   // interrupt time + 1 when a thread sits at DISPATCH
    std::atomic<bool> fQuantumEnded{false};    // the tick set QuantumEnd for this stay at DISPATCH
    uint32_t uApicId = 0;
    int64_t iTscOffset = 0;
};

std::vector<std::unique_ptr<Cpu>> g_Cpus;
const PrcbRow *g_pRow = nullptr;
uint64_t g_cQuantum100ns = 0;
std::mutex g_ScenarioLock;
CpuScenario g_Scenario;
std::mutex g_FlushLock;
std::condition_variable g_FlushCv;

uint8_t *PrcbOf(Cpu &cpu) { return cpu.abPcr + kOffPrcbInPcr; }

void SetDepth(Cpu &cpu)
{
    if (g_pRow)
    {
        LONG c = static_cast<LONG>(cpu.queue.size());
        __atomic_store_n(reinterpret_cast<LONG *>(PrcbOf(cpu) + g_pRow->offDpcQueueDepth), c, __ATOMIC_RELAXED);
    }
}

void SetQuantumEnd(Cpu &cpu, bool f)
{
    if (!g_pRow)
        return;
    uint8_t *pb = PrcbOf(cpu) + g_pRow->offQuantumEnd;
    if (g_pRow->cbQuantumEnd == 4)
        __atomic_store_n(reinterpret_cast<ULONG *>(pb), ULONG(f), __ATOMIC_RELAXED);
    else
        __atomic_store_n(pb, uint8_t(f), __ATOMIC_RELAXED);
}

void WriteVendor(Cpu &cpu, const std::string &vendor)
{
    if (g_pRow)
    {
        char sz[12] = {};
        memcpy(sz, vendor.data(), std::min<size_t>(12, vendor.size()));
        memcpy(PrcbOf(cpu) + g_pRow->offVendor, sz, 12);
    }
}

/** Takes the processor's first DPC and runs it on the calling thread at DISPATCH_LEVEL; called
 *  with the processor's lock held and a DPC queued, which the lock is again on return. */
void RunFirstDpc(Cpu &cpu, std::unique_lock<std::mutex> &lock, _KTHREAD *pThread)
{
    PKDPC pDpc = cpu.queue.front();
    cpu.queue.pop_front();
    SetDepth(cpu);
    PKDEFERRED_ROUTINE pfn = pDpc->DeferredRoutine;
    PVOID pvCtx = pDpc->DeferredContext, pv1 = pDpc->SystemArgument1, pv2 = pDpc->SystemArgument2;
    __atomic_store_n(&pDpc->DpcData, nullptr, __ATOMIC_RELEASE);
    cpu.fRunning = true;
    lock.unlock();

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    try
    {
        pfn(pDpc, pvCtx, pv1, pv2);
    }
    catch (const NtRaisedStatus &e)
    {
        Fail(Format("unhandled status %#x raised in a DPC", static_cast<unsigned>(e.Status)));
    }
    if (pThread->irql != DISPATCH_LEVEL)
        Fail(Format("a DPC routine returned at IRQL %u", pThread->irql));
    pThread->irql = DISPATCH_LEVEL;
    KeLowerIrql(old);

    lock.lock();
    cpu.fRunning = false;
    if (cpu.queue.empty())
    {
        std::lock_guard<std::mutex> flock(g_FlushLock);
        g_FlushCv.notify_all();
    }
}

void Worker(Cpu *pCpu)
{
    _KTHREAD *pThread = CurThread();
    pThread->fSystem = true;
    pThread->idCpu = pCpu->idx;
    std::unique_lock<std::mutex> lock(pCpu->lock);
    for (;;)
    {
        // A thread that took an interrupt may be running this processor's DPCs itself.
        pCpu->cv.wait(lock, [&] { return !pCpu->fRunning && (pCpu->fStop || !pCpu->queue.empty()); });
        if (pCpu->queue.empty())
            break;
        RunFirstDpc(*pCpu, lock, pThread);
    }
}

/** Set while a thread runs the interrupt routines of a raise whose DPCs it runs itself: the
 *  DPCs they queue on its processor do not wake the processor's worker. */
thread_local bool t_fDpcsHere = false;

Cpu &CpuAt(unsigned i) { return *g_Cpus[i % g_Cpus.size()]; }

} // namespace

unsigned CpuCount() noexcept { return static_cast<unsigned>(g_Cpus.size()); }

unsigned CurCpu() noexcept
{
    unsigned c = CpuCount();
    return c ? CurThread()->idCpu % c : 0;
}

void CpusStart(const Config &cfg)
{
    g_pRow = nullptr;
    for (const PrcbRow &row : g_aPrcbRows)
        if (row.uBuild == cfg.uBuild)
            g_pRow = &row;
    g_cQuantum100ns = uint64_t(cfg.msQuantum) * 10000;
    {
        std::lock_guard<std::mutex> lock(g_ScenarioLock);
        g_Scenario = CpuScenario();
    }
    for (unsigned i = 0; i < cfg.cCpus; i++)
    {
        auto pCpu = std::make_unique<Cpu>();
        pCpu->idx = i;
        pCpu->uApicId = i * 2;             // apic ids need not equal processor numbers
        pCpu->iTscOffset = int64_t(i) * 1000;
        uint8_t *pcr = pCpu->abPcr;
        uintptr_t uSelf = reinterpret_cast<uintptr_t>(pcr), uPrcb = uSelf + kOffPrcbInPcr;
        memcpy(pcr + kOffPcrSelf, &uSelf, sizeof(uSelf));
        memcpy(pcr + kOffPcrPrcb, &uPrcb, sizeof(uPrcb));
        pcr[kOffPcrNumber] = static_cast<uint8_t>(i);
        WriteVendor(*pCpu, g_Scenario.vendor);
        g_Cpus.push_back(std::move(pCpu));
    }
    KeNumberProcessors = static_cast<CHAR>(cfg.cCpus);
    for (auto &pCpu : g_Cpus)
        pCpu->worker = std::thread(Worker, pCpu.get());
}

void CpusStop()
{
    for (auto &pCpu : g_Cpus)
    {
        {
            std::lock_guard<std::mutex> lock(pCpu->lock);
            pCpu->fStop = true;
        }
        pCpu->cv.notify_all();
    }
    for (auto &pCpu : g_Cpus)
        if (pCpu->worker.joinable()) // a start the host refused a thread made only some
            pCpu->worker.join();
    g_Cpus.clear();
}

void QueueDpcOn(unsigned iCpu, PKDPC pDpc, bool fHigh)
{
    Cpu &cpu = CpuAt(iCpu);
    {
        std::lock_guard<std::mutex> lock(cpu.lock);
        if (fHigh)
            cpu.queue.push_front(pDpc);
        else
            cpu.queue.push_back(pDpc);
        SetDepth(cpu);
    }
    cpu.cv.notify_one();
}

bool DpcQueuedIn(uintptr_t lo, uintptr_t hi)
{
    // DPCs found are dropped: their routines go away with the image.
    bool fFound = false;
    for (auto &pCpu : g_Cpus)
    {
        std::lock_guard<std::mutex> lock(pCpu->lock);
        for (auto it = pCpu->queue.begin(); it != pCpu->queue.end();)
            if (Addr((*it)->DeferredRoutine) >= lo && Addr((*it)->DeferredRoutine) < hi)
            {
                it = pCpu->queue.erase(it);
                fFound = true;
            }
            else
                ++it;
        SetDepth(*pCpu);
    }
    return fFound;
}

void NoteIrqlChange(_KTHREAD *pThread, KIRQL oldIrql, KIRQL newIrql) noexcept
{
    if (g_Cpus.empty() || (oldIrql >= DISPATCH_LEVEL) == (newIrql >= DISPATCH_LEVEL))
        return;
    Cpu &cpu = CpuAt(pThread->idCpu);
    if (newIrql >= DISPATCH_LEVEL)
    {
        cpu.fQuantumEnded.store(false);    // before the stay shows, so that its tick's flag holds
        cpu.uDispatchSince.store(KeQueryInterruptTime() + 1);
    }
    else
    {
        cpu.uDispatchSince.store(0);
        SetQuantumEnd(cpu, false);         // the preemption the flag asked for happens now
    }
}

uint64_t NextQuantumEnd()
{
    // A stay whose QuantumEnd the tick has set is not waited for again: the timer thread would
    // not sleep at all while a processor stays at DISPATCH_LEVEL past its quantum, and on a busy
    // host it took the processor that the staying thread needs to get down again.
    uint64_t uEnd = UINT64_MAX;
    for (auto &pCpu : g_Cpus)
        if (uint64_t const uSince = pCpu->uDispatchSince.load(); uSince && !pCpu->fQuantumEnded.load())
            uEnd = std::min(uEnd, uSince + g_cQuantum100ns);
    return uEnd;
}

uint64_t QuantumLongestSleep100ns()
{
    return std::max<uint64_t>(g_cQuantum100ns, 10000);
}

void QuantumTick(uint64_t uNow)
{
    for (auto &pCpu : g_Cpus)
    {
        uint64_t uSince = pCpu->uDispatchSince.load();
        if (uSince && uNow + 1 - uSince > g_cQuantum100ns)
        {
            SetQuantumEnd(*pCpu, true);
            pCpu->fQuantumEnded.store(true);
        }
    }
}

bool BeginDpcsHere() noexcept
{
    if (g_Cpus.empty() || t_fDpcsHere || CurThread()->irql >= DISPATCH_LEVEL)
        return false;
    t_fDpcsHere = true;
    return true;
}

void EndDpcsHere() noexcept
{
    t_fDpcsHere = false;
    _KTHREAD *pThread = CurThread();
    Cpu &cpu = CpuAt(CurCpu());
    bool fLeft;
    {
        std::unique_lock<std::mutex> lock(cpu.lock);
        // A processor already in a DPC keeps its order: its worker runs the rest after it.
        while (!cpu.fRunning && !cpu.fStop && !cpu.queue.empty())
            RunFirstDpc(cpu, lock, pThread);
        fLeft = !cpu.fRunning && !cpu.queue.empty();
    }
    // The worker sleeps through the DPCs run here; it wakes only for what is left.
    if (fLeft)
        cpu.cv.notify_one();
}

} // namespace ntsim::detail

using namespace ntsim::detail;

namespace {
template <typename T>
T ReadPcr(ULONG off) noexcept
{
    T v{};
    if (off + sizeof(T) <= kcbPcr)
        memcpy(&v, CpuAt(CurCpu()).abPcr + off, sizeof(T));
    return v;
}
} // namespace

namespace ntsim {

void SetCpuScenario(const CpuScenario &scenario)
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    g_Scenario = scenario;
    for (auto &pCpu : g_Cpus)
        WriteVendor(*pCpu, scenario.vendor);
}

uint8_t *Prcb(unsigned iCpu) { return PrcbOf(CpuAt(iCpu)); }
uint32_t ApicId(unsigned iCpu) { return CpuAt(iCpu).uApicId; }
int64_t TscOffset(unsigned iCpu) { return CpuAt(iCpu).iTscOffset; }
void SetTscOffset(unsigned iCpu, int64_t iOffset) { CpuAt(iCpu).iTscOffset = iOffset; }

void RunOnCpu(unsigned iCpu, void (*fn)(void *), void *pv)
{
    struct Call
    {
        void (*fn)(void *);
        void *pv;
        KEVENT done;
    } call{fn, pv, {}};
    KeInitializeEvent(&call.done, NotificationEvent, FALSE);
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID pvCtx, PVOID, PVOID) {
            auto *p = static_cast<Call *>(pvCtx);
            p->fn(p->pv);
            KeSetEvent(&p->done, 0, FALSE);
        },
        &call);
    KeSetTargetProcessorDpc(&dpc, static_cast<CHAR>(iCpu));
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeWaitForSingleObject(&call.done, Executive, KernelMode, FALSE, nullptr);
}

} // namespace ntsim

extern "C" {

CHAR KeNumberProcessors = 0;

KAFFINITY KeQueryActiveProcessors() noexcept
{
    unsigned c = CpuCount();
    return c >= sizeof(KAFFINITY) * 8 ? ~KAFFINITY(0) : (KAFFINITY(1) << c) - 1;
}

ULONG KeQueryActiveProcessorCount(KAFFINITY *pActive) noexcept
{
    if (pActive)
        *pActive = KeQueryActiveProcessors();
    return CpuCount();
}

ULONG KeGetCurrentProcessorNumber() noexcept { return CurCpu(); }

KIRQL KeGetCurrentIrql() noexcept { return CurThread()->irql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) noexcept { *OldIrql = KfRaiseIrql(NewIrql); }

void KeLowerIrql(KIRQL NewIrql) noexcept { KfLowerIrql(NewIrql); }

KIRQL KeRaiseIrqlToDpcLevel() noexcept { return KfRaiseIrql(DISPATCH_LEVEL); }

KIRQL KfRaiseIrql(KIRQL NewIrql) noexcept
{
    _KTHREAD *p = CurThread();
    KIRQL old = p->irql;
    if (NewIrql < old)
        Fail(Format("IRQL raised from %u to the lower %u", old, NewIrql));
    p->irql = NewIrql;
    NoteIrqlChange(p, old, NewIrql);
    return old;
}

void KfLowerIrql(KIRQL NewIrql) noexcept
{
    _KTHREAD *p = CurThread();
    KIRQL old = p->irql;
    if (NewIrql > old)
        Fail(Format("IRQL lowered from %u to the higher %u", old, NewIrql));
    p->irql = NewIrql;
    NoteIrqlChange(p, old, NewIrql);
}

void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) noexcept
{
    memset(Dpc, 0, sizeof(*Dpc));
    Dpc->Type = 0x13;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

void KeInitializeThreadedDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) noexcept
{
    KeInitializeDpc(Dpc, DeferredRoutine, DeferredContext);
}

void KeSetTargetProcessorDpc(PKDPC Dpc, CHAR Number) noexcept
{
    Dpc->Number = static_cast<USHORT>(static_cast<UCHAR>(Number) + 1);
}

void KeSetImportanceDpc(PKDPC Dpc, KDPC_IMPORTANCE Importance) noexcept
{
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) noexcept
{
    if (CpuCount() == 0)
        return FALSE;
    unsigned iCpu = Dpc->Number ? Dpc->Number - 1u : CurCpu();
    if (iCpu >= CpuCount())
    {
        Fail(Format("DPC targeted at processor %u of %u", iCpu, CpuCount()));
        return FALSE;
    }
    Cpu &cpu = CpuAt(iCpu);
    {
        std::lock_guard<std::mutex> lock(cpu.lock);
        // Claimed at once: two processors may insert one DPC, each under its own lock. A worker
        // of another processor clears it once it took the arguments (under its own lock): the
        // acquire orders the arguments written below after its reads.
        PVOID pvNone = nullptr;
        if (!__atomic_compare_exchange_n(&Dpc->DpcData, &pvNone, static_cast<PVOID>(&cpu), false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            return FALSE;                  // queued already: no double queueing
        Dpc->SystemArgument1 = SystemArgument1;
        Dpc->SystemArgument2 = SystemArgument2;
        if (Dpc->Importance == HighImportance)
            cpu.queue.push_front(Dpc);
        else
            cpu.queue.push_back(Dpc);
        SetDepth(cpu);
    }
    if (!(t_fDpcsHere && iCpu == CurCpu()))
        cpu.cv.notify_one();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) noexcept
{
    for (auto &pCpu : g_Cpus)
    {
        std::lock_guard<std::mutex> lock(pCpu->lock);
        if (Dpc->DpcData != pCpu.get())
            continue;
        for (auto it = pCpu->queue.begin(); it != pCpu->queue.end(); ++it)
            if (*it == Dpc)
            {
                pCpu->queue.erase(it);
                SetDepth(*pCpu);
                __atomic_store_n(&Dpc->DpcData, nullptr, __ATOMIC_RELEASE);
                return TRUE;
            }
    }
    return FALSE;
}

void KeFlushQueuedDpcs() noexcept
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
    {
        Fail("KeFlushQueuedDpcs called at DISPATCH_LEVEL or above");
        return;
    }
    for (auto &pCpu : g_Cpus)
    {
        std::unique_lock<std::mutex> lock(pCpu->lock);
        while (!pCpu->queue.empty() || pCpu->fRunning)
        {
            // The flush lock is taken before the processor's is let go: the end of its last DPC,
            // which wakes flushers holding both, cannot pass unseen. A DPC taken off the queue
            // wakes no one, hence the wait's bound.
            std::unique_lock<std::mutex> flock(g_FlushLock);
            lock.unlock();
            g_FlushCv.wait_for(flock, std::chrono::milliseconds(1));
            flock.unlock();
            lock.lock();
        }
    }
}

ULONG_PTR KeIpiGenericCall(PKIPI_BROADCAST_WORKER BroadcastFunction, ULONG_PTR Context) noexcept
{
    // Every processor runs the worker with interrupts off at IPI level; the caller's processor
    // returns its result.
    std::atomic<ULONG_PTR> uMine{0};
    std::atomic<unsigned> cLeft{CpuCount()};
    std::vector<KDPC> dpcs(CpuCount());
    struct Call
    {
        PKIPI_BROADCAST_WORKER pfn;
        ULONG_PTR uCtx;
        unsigned iCaller;
        std::atomic<ULONG_PTR> *puMine;
        std::atomic<unsigned> *pcLeft;
    } call{BroadcastFunction, Context, CurCpu(), &uMine, &cLeft};
    for (unsigned i = 0; i < CpuCount(); i++)
    {
        KeInitializeDpc(
            &dpcs[i],
            [](PKDPC, PVOID pv, PVOID pvCpu, PVOID) {
                auto *p = static_cast<Call *>(pv);
                _KTHREAD *t = CurThread();
                KIRQL old = KfRaiseIrql(29);
                bool fIf = t->fInterruptsEnabled;
                t->fInterruptsEnabled = false;
                ULONG_PTR u = p->pfn(p->uCtx);
                t->fInterruptsEnabled = fIf;
                KfLowerIrql(old);
                if (reinterpret_cast<uintptr_t>(pvCpu) == p->iCaller)
                    p->puMine->store(u);
                p->pcLeft->fetch_sub(1);
            },
            &call);
        KeSetTargetProcessorDpc(&dpcs[i], static_cast<CHAR>(i));
        KeSetImportanceDpc(&dpcs[i], HighImportance);
        KeInsertQueueDpc(&dpcs[i], reinterpret_cast<PVOID>(uintptr_t(i)), nullptr);
    }
    while (cLeft.load())
        std::this_thread::yield();
    return uMine.load();
}

PVOID KeGetPcr() noexcept { return CpuAt(CurCpu()).abPcr; }

UCHAR __readgsbyte(ULONG Offset) noexcept { return ReadPcr<UCHAR>(Offset); }
ULONG __readgsdword(ULONG Offset) noexcept { return ReadPcr<ULONG>(Offset); }
ULONG64 __readgsqword(ULONG Offset) noexcept { return ReadPcr<ULONG64>(Offset); }
UCHAR __readfsbyte(ULONG Offset) noexcept { return ReadPcr<UCHAR>(Offset); }
ULONG __readfsdword(ULONG Offset) noexcept { return ReadPcr<ULONG>(Offset); }

void _disable() noexcept { CurThread()->fInterruptsEnabled = false; }
void _enable() noexcept { CurThread()->fInterruptsEnabled = true; }

ULONG_PTR NtSimReadFlags() noexcept { return 0x2 | (CurThread()->fInterruptsEnabled ? 0x200 : 0); }
void NtSimWriteFlags(ULONG_PTR Value) noexcept { CurThread()->fInterruptsEnabled = (Value & 0x200) != 0; }

ULONG64 __readmsr(ULONG Register)
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    if (Register == MSR_IA32_EFER)
        return g_Scenario.efer;
    auto it = g_Scenario.msrs.find(Register);
    if (it == g_Scenario.msrs.end())
        ExRaiseStatus(STATUS_ILLEGAL_INSTRUCTION);  // the processor's #GP for an unknown register
    return it->second;
}

void __writemsr(ULONG Register, ULONG64 Value)
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    if (Register == MSR_IA32_EFER)
        g_Scenario.efer = Value;
    else
        g_Scenario.msrs[Register] = Value;
}

ULONG_PTR __readcr0() noexcept
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    return static_cast<ULONG_PTR>(g_Scenario.cr0);
}

ULONG_PTR __readcr4() noexcept
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    return static_cast<ULONG_PTR>(g_Scenario.cr4);
}

void NtSimCpuid(int CpuInfo[4], int Function, int SubFunction) noexcept
{
    std::lock_guard<std::mutex> lock(g_ScenarioLock);
    auto it = g_Scenario.cpuid.find(static_cast<uint32_t>(Function));
    uint32_t a[4] = {};
    if (it != g_Scenario.cpuid.end())
        for (size_t i = 0; i < 4 && i < it->second.size(); i++)
            a[i] = it->second[i];
    else if (Function == 0)
    {
        // The vendor string comes back in EBX, EDX, ECX.
        char sz[12] = {};
        memcpy(sz, g_Scenario.vendor.data(), std::min<size_t>(12, g_Scenario.vendor.size()));
        a[0] = 0xD;
        memcpy(&a[1], sz, 4);
        memcpy(&a[3], sz + 4, 4);
        memcpy(&a[2], sz + 8, 4);
    }
    else if (Function == 1)
    {
        a[1] = CpuAt(CurCpu()).uApicId << 24;
        a[3] = 0x178BFBFF;                 // FPU, TSC, MSR, PAE, APIC, SSE, SSE2 ...
    }
    (void)SubFunction;
    memcpy(CpuInfo, a, sizeof(a));
}

ULONG64 NtSimReadTsc() noexcept { return __builtin_ia32_rdtsc() + CpuAt(CurCpu()).iTscOffset; }

} // extern "C"
