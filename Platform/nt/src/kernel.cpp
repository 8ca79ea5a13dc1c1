// Start and stop of the simulated kernel, the failure list, and threads.
//
// Linux notes:
// - Threads are host threads; a thread that calls the kernel without having been created by it
//   gets a thread record on first use and belongs to the system process.
// - PsTerminateSystemThread unwinds the thread's stack with an exception caught by the thread's
//   start-up code, which the platform does not do (nothing of the thread's frames runs there).
#include "kernel.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <list>
#include <set>
#include <stdexcept>
#include <system_error>

namespace ntsim::detail {
namespace {

std::mutex g_FailLock;
std::vector<std::string> g_Failures;
Config g_Config;
bool g_fStarted = false;

std::mutex g_DispLock;
/**
 * Never destroyed: a host thread that took a kernel thread object may end after the process's
 * static objects went (a thread still running at exit), and its end signals the thread object.
 */
std::condition_variable_any &g_DispCv = *new std::condition_variable_any;

_KPROCESS g_SystemProcess;
std::atomic<ULONG_PTR> g_uNextTid{0x100};

/** System threads that have not been waited for at Stop. */
std::mutex g_ThreadsLock;
std::list<std::thread> g_Threads;
/** System threads a bug check halted: they never return, so Stop lets them go unjoined. */
std::set<std::thread::id> g_HaltedThreads;
/**
 * Those of them that are done with the kernel's state: Stop waits for this before it lets one
 * go, or its last steps could meet the state torn down (or the process ending).
 */
std::set<std::thread::id> g_ParkedThreads;
std::condition_variable g_ParkedCv;
/** Set on the threads PsCreateSystemThread runs. */
thread_local bool t_fCreatedSystemThread = false;

struct ThreadHolder
{
    _KTHREAD *p = nullptr;
    ~ThreadHolder()
    {
        if (p)
        {
            {
                std::lock_guard<std::mutex> lock(g_DispLock);
                p->Header.SignalState = 1;
            }
            WakeWaiters();
            ObfDereferenceObject(p);
        }
    }
};
thread_local ThreadHolder t_Thread;

/** Thrown by PsTerminateSystemThread, caught by the system thread's start-up code. */
struct ThreadExit
{
};

_KTHREAD *NewThread(bool fSystem)
{
    auto *p = new _KTHREAD();
    p->Header.Type = ThreadObject;
    p->pProcess = &g_SystemProcess;
    p->fSystem = fSystem;
    p->uTid = g_uNextTid.fetch_add(4);
    p->idCpu = static_cast<ULONG>(p->uTid / 4) % MAXIMUM_PROCESSORS;
    ObjInsert(p, &g_TypeThread, [](void *pv) { delete static_cast<_KTHREAD *>(pv); });
    return p;
}

} // namespace

void Fail(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_FailLock);
    g_Failures.push_back(text);
}

std::string Format(const char *pszFormat, ...)
{
    char sz[512];
    va_list va;
    va_start(va, pszFormat);
    vsnprintf(sz, sizeof(sz), pszFormat, va);
    va_end(va);
    return sz;
}

std::mutex &DispatcherLock() noexcept { return g_DispLock; }

namespace {
std::atomic<uint64_t> g_cWakes{0};
} // namespace

void WakeWaiters() noexcept
{
    g_cWakes.fetch_add(1, std::memory_order_release);
    WakeSleepingWaits();
    g_DispCv.notify_all();
}

void WakeWatchers() noexcept { g_cWakes.fetch_add(1, std::memory_order_release); }

uint64_t WakeCount() noexcept { return g_cWakes.load(std::memory_order_acquire); }

std::condition_variable_any &DispatcherCv() noexcept { return g_DispCv; }

_KPROCESS *SystemProcess() noexcept { return &g_SystemProcess; }

_KTHREAD *CurThread() noexcept
{
    if (!t_Thread.p)
        t_Thread.p = NewThread(false);
    return t_Thread.p;
}

void HaltIfSystemThread()
{
    if (!t_fCreatedSystemThread || !t_Thread.p)
        return;
    {
        std::lock_guard<std::mutex> lock(g_ThreadsLock);
        g_HaltedThreads.insert(std::this_thread::get_id());
    }
    // What the thread's end would do; the holder then has nothing left to do.
    _KTHREAD *p = t_Thread.p;
    t_Thread.p = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_DispLock);
        p->Header.SignalState = 1;
    }
    WakeWaiters();
    ObfDereferenceObject(p);
    {
        // Told under the lock: once it is left, this thread touches nothing of the kernel's.
        std::lock_guard<std::mutex> lock(g_ThreadsLock);
        g_ParkedThreads.insert(std::this_thread::get_id());
        g_ParkedCv.notify_all();
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace ntsim::detail

using namespace ntsim::detail;

namespace ntsim {

void Start(const Config &cfg)
{
    if (g_fStarted)
        Stop();
    g_Config = cfg;
    if (g_Config.cCpus < 1)
        g_Config.cCpus = 1;
    if (g_Config.cCpus > MAXIMUM_PROCESSORS)
        g_Config.cCpus = MAXIMUM_PROCESSORS;
    g_SystemProcess.Header.Type = ProcessObject;
    g_SystemProcess.uPid = 4;
    g_fStarted = true;
    RoutinesReset();
    RegistryReset();
    DebugReset();
    TakeCom1();
    TakeFailures();
    try
    {
        CpusStart(g_Config);
        TimeStart(g_Config);
        WorkersStart();
    }
    catch (const std::system_error &e)
    {
        // The host has no thread to spare: take back what started and say so plainly.
        Stop();
        throw std::runtime_error(std::string("could not start the simulated kernel's threads: ") + e.code().message());
    }
}

void Stop()
{
    if (!g_fStarted)
        return;
    WorkersStop();
    TimeStop();
    CpusStop();
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(g_ThreadsLock);
        threads.swap(g_Threads);
    }
    for (std::thread &t : threads)
    {
        bool fHalted;
        {
            std::unique_lock<std::mutex> lock(g_ThreadsLock);
            fHalted = g_HaltedThreads.erase(t.get_id()) != 0;
            if (fHalted)
            {
                g_ParkedCv.wait(lock, [&] { return g_ParkedThreads.count(t.get_id()) != 0; });
                g_ParkedThreads.erase(t.get_id());
            }
        }
        if (fHalted)
            t.detach();
        else
            t.join();
    }
    PnpReset();
    IoReset();
    StartIoReset();
    HalBusReset();
    FirmwareReset();
    ObjReset();
    PoolReset();
    PhysReset();
    g_fStarted = false;
}

Config &Knobs() { return g_Config; }

std::vector<std::string> TakeFailures()
{
    std::lock_guard<std::mutex> lock(g_FailLock);
    std::vector<std::string> v;
    v.swap(g_Failures);
    return v;
}

void ActFor(PEPROCESS pProcess) { CurThread()->pProcess = pProcess ? pProcess : &g_SystemProcess; }

void QueueUserApc(PKTHREAD pThread)
{
    {
        std::lock_guard<std::mutex> lock(g_DispLock);
        pThread->cUserApcs++;
    }
    WakeWaiters();
}

} // namespace ntsim

extern "C" {

PKTHREAD KeGetCurrentThread() noexcept { return CurThread(); }
PETHREAD PsGetCurrentThread() noexcept { return CurThread(); }
HANDLE PsGetCurrentThreadId() noexcept { return reinterpret_cast<HANDLE>(CurThread()->uTid); }
HANDLE PsGetThreadId(PETHREAD Thread) noexcept { return reinterpret_cast<HANDLE>(Thread->uTid); }
PEPROCESS PsGetCurrentProcess() noexcept { return CurThread()->pProcess; }
HANDLE PsGetCurrentProcessId() noexcept { return reinterpret_cast<HANDLE>(CurThread()->pProcess->uPid); }
HANDLE PsGetProcessId(PEPROCESS Process) noexcept { return reinterpret_cast<HANDLE>(Process->uPid); }
PEPROCESS IoGetCurrentProcess() noexcept { return CurThread()->pProcess; }
BOOLEAN PsIsSystemThread(PETHREAD Thread) noexcept { return Thread->fSystem; }
KPRIORITY KeSetPriorityThread(PKTHREAD, KPRIORITY Priority) noexcept { return Priority; }
void KeEnterCriticalRegion() noexcept {}
void KeLeaveCriticalRegion() noexcept {}

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) noexcept
{
    if (!ThreadHandle || !StartRoutine)
        return STATUS_INVALID_PARAMETER;
    _KTHREAD *p = NewThread(true);
    *ThreadHandle = HandleCreate(p, nullptr);   // the handle takes its own reference
    if (ClientId)
    {
        ClientId->UniqueProcess = reinterpret_cast<HANDLE>(p->pProcess->uPid);
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(p->uTid);
    }
    std::lock_guard<std::mutex> lock(g_ThreadsLock);
    g_Threads.emplace_back([p, StartRoutine, StartContext] {
        t_Thread.p = p;
        t_fCreatedSystemThread = true;
        try
        {
            StartRoutine(StartContext);
        }
        catch (const ThreadExit &)
        {
        }
        catch (const NtRaisedStatus &e)
        {
            Fail(Format("unhandled status %#x raised in a system thread", static_cast<unsigned>(e.Status)));
        }
        if (p->irql != PASSIVE_LEVEL)
            Fail(Format("system thread ended at IRQL %u", p->irql));
    });
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS)
{
    throw ThreadExit();
}

BOOLEAN KeAlertThread(PKTHREAD Thread, KPROCESSOR_MODE AlertMode) noexcept
{
    bool fPrev;
    {
        std::lock_guard<std::mutex> lock(g_DispLock);
        fPrev = Thread->afAlerted[AlertMode == UserMode];
        Thread->afAlerted[AlertMode == UserMode] = true;
    }
    WakeWaiters();
    return fPrev;
}

BOOLEAN KeTestAlertThread(KPROCESSOR_MODE AlertMode) noexcept
{
    std::lock_guard<std::mutex> lock(g_DispLock);
    _KTHREAD *p = CurThread();
    bool f = p->afAlerted[AlertMode == UserMode];
    p->afAlerted[AlertMode == UserMode] = false;
    return f;
}

} // extern "C"
