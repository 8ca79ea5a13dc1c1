// The simulated kernel's shared state and the helpers its parts use between them.
#pragma once

#include <nt/ex.h>
#include <nt/se.h>
#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/** Every thread that calls the kernel has one; it is also the thread's dispatcher object. */
struct _KTHREAD
{
    DISPATCHER_HEADER Header;
    _KPROCESS *pProcess = nullptr;         // the process the thread acts for
    ULONG idCpu = 0;
    KIRQL irql = PASSIVE_LEVEL;
    bool fInterruptsEnabled = true;
    bool fSystem = false;
    bool afAlerted[2] = {false, false};
    unsigned cUserApcs = 0;
    bool fInUserWait = false;
    ULONG_PTR uTid = 0;
};

struct _KPROCESS
{
    DISPATCHER_HEADER Header;
    ULONG_PTR uPid = 0;
    bool f32Bit = false;
    bool fTerminating = false;
    // The process's user, as device access rules see it.
    bool fAdministrator = false;
    std::vector<std::u16string> groups;
};

namespace ntsim::detail {

using Clock = std::chrono::steady_clock;

/** The processor's hint that the thread spins (between looks of a busy wait). */
inline void CpuRelax() noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

/** Records a failure found by a check; the tests read them with TakeFailures. */
void Fail(const std::string &text);
std::string Format(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

/** The calling thread's record (created on first use). */
_KTHREAD *CurThread() noexcept;
/** On a thread made by PsCreateSystemThread: ends it as its return would (its object is
 *  signalled) without unwinding its stack, and parks it for good. Returns on other threads. */
void HaltIfSystemThread();
_KPROCESS *SystemProcess() noexcept;
/** The fake processor the calling thread runs on. */
unsigned CurCpu() noexcept;
std::condition_variable_any &DispatcherCv() noexcept;

/** The dispatcher lock: every dispatcher object's state changes under it. */
std::mutex &DispatcherLock() noexcept;
/** Wakes every waiter so that it re-checks its objects (not with the dispatcher lock held). */
void WakeWaiters() noexcept;
/** Wakes every sleeping wait of WaitObjects (WakeWaiters' part; takes the dispatcher lock). */
void WakeSleepingWaits() noexcept;
/** A signal that no sleeping waiter waits for: only the waiters still watching see it. */
void WakeWatchers() noexcept;
/** How many signals there were (WakeWaiters and WakeWatchers): a waiter that spins watches it
 *  change. */
uint64_t WakeCount() noexcept;

// Processors.
void CpusStart(const Config &cfg);
void CpusStop();
unsigned CpuCount() noexcept;
void QueueDpcOn(unsigned iCpu, PKDPC pDpc, bool fHigh);
/** Called with the new interrupt time: sets QuantumEnd where a processor stayed at DISPATCH. */
void QuantumTick(uint64_t uNow);
/** The interrupt time at which QuantumTick has the next QuantumEnd to set (UINT64_MAX: none
 *  while no processor is at DISPATCH_LEVEL). */
uint64_t NextQuantumEnd();
/** How long the timer thread may sleep with nothing due: one quantum (at least 1 ms), so that a
 *  processor that rises to DISPATCH_LEVEL meanwhile is seen in time. */
uint64_t QuantumLongestSleep100ns();
void NoteIrqlChange(_KTHREAD *pThread, KIRQL oldIrql, KIRQL newIrql) noexcept;
/** Before a raise's interrupt routines: true when the calling thread, below DISPATCH_LEVEL, will
 *  run the DPCs they queue on its processor itself (EndDpcsHere, after the routines). */
bool BeginDpcsHere() noexcept;
/** Runs the processor's queued DPCs on the calling thread, unless the processor is running one
 *  already (its worker then runs them after it). */
void EndDpcsHere() noexcept;
/** Drops the queued DPCs whose routine lies in [lo, hi); true when there were any. */
bool DpcQueuedIn(uintptr_t lo, uintptr_t hi);

// Time.
void TimeStart(const Config &cfg);
void TimeStop();
/** Cancels the set timers in [lo, hi) or with a DPC routine there; true when there were any. */
bool TimerSetIn(uintptr_t lo, uintptr_t hi);
/** The steady-clock deadline for an NT time-out (relative negative, absolute positive). */
Clock::time_point Deadline(const LARGE_INTEGER *pTimeout);

// Pool and memory.
void PoolReset();
/** Leaks by tag among allocations made from code in [lo, hi). */
std::vector<std::string> PoolLeaksIn(uintptr_t lo, uintptr_t hi);
void PhysReset();

// Objects.
struct ObjType
{
    const char *pszName;
};
extern ObjType g_TypeEvent, g_TypeSemaphore, g_TypeThread, g_TypeFile, g_TypeProcess, g_TypeCallback,
    g_TypeKey, g_TypeDevice;
/** Registers a kernel object with one reference; the deleter runs at the last dereference.
 *  Objects not registered (a driver's own events) are not counted. */
void ObjInsert(void *pv, ObjType *pType, std::function<void(void *)> deleter);
/** Drops an object from the books without running its deleter (the caller frees it). */
void ObjForget(void *pv);
ObjType *ObjTypeOf(void *pv);
HANDLE HandleCreate(void *pvObject, _KPROCESS *pOwner);
/** The object behind a handle (referenced), null when the handle is unknown or not the owner's. */
void *HandleLookup(HANDLE h, _KPROCESS *pOwner);
NTSTATUS HandleClose(HANDLE h, _KPROCESS *pOwner);
std::vector<HANDLE> HandlesOf(_KPROCESS *pOwner);
void ObjReset();

// I/O.
/** What a create request carries besides the name. */
struct IoOpenParams
{
    ACCESS_MASK DesiredAccess = 0;
    ULONG Options = 0;                     // disposition in the top byte, create options below
    USHORT ShareAccess = 0;
    USHORT FileAttributes = 0;
    PVOID EaBuffer = nullptr;
    ULONG EaLength = 0;
    LONGLONG AllocationSize = 0;
    ULONG_PTR *pInformation = nullptr;     // the create's information (its action), when wanted
};
/** Opens a device, or a name below it, for a process (null process: kernel) and returns the
 *  file object. */
NTSTATUS IoOpenByName(const char16_t *pwszName, size_t cwc, _KPROCESS *pProcess, KPROCESSOR_MODE mode,
                      PFILE_OBJECT *ppFile, const IoOpenParams &params);
/** The access list of a security descriptor as the simulation keeps it. */
NTSTATUS SecurityDaclOf(const SECURITY_DESCRIPTOR *pSd, DeviceDacl *pDacl);
void IoReset();
void StartIoReset();
void HalBusReset();
void FirmwareReset();
void WorkersStart();
void WorkersStop();

void PnpReset();
/** Throws the registry away and makes the keys a booted system has. */
void RegistryReset();
/** Makes an absolute key path exist, every name of it. */
void RegistryEnsureKey(const std::u16string &path);
void DebugReset();
void RoutinesReset();

/** Address and length of a loaded image's segments (one span), and its ELF entry point. */
void ImageSpan(void *pvHandle, uintptr_t *puBase, size_t *pcb, uintptr_t *puEntry);

// Texts.
std::u16string ToU16(const UNICODE_STRING *p);
std::string ToUtf8(const char16_t *pwsz, size_t cwc);
std::string ToUtf8(const std::u16string &s);
/** The text with a to z made upper case, as names compare ignoring case. */
std::u16string Upcased(std::u16string s);

/** A routine address as a number, for the image-range checks. */
template <typename T>
uintptr_t Addr(T pfn) noexcept
{
    return reinterpret_cast<uintptr_t>(reinterpret_cast<void *>(pfn));
}

} // namespace ntsim::detail
