// The kernel core: processors and interrupt request levels, deferred procedure calls, timers,
// spin locks, dispatcher objects and waits, threads, alerts and the clocks.
#pragma once

#include <nt/status.h>

struct _KTHREAD;
struct _KPROCESS;
using PKTHREAD = _KTHREAD *;
using PETHREAD = _KTHREAD *;
using PRKTHREAD = _KTHREAD *;
using PKPROCESS = _KPROCESS *;
using PEPROCESS = _KPROCESS *;

inline constexpr ULONG MAXIMUM_PROCESSORS = sizeof(KAFFINITY) * 8;   // 32 in 32-bit builds
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;

// Processors and interrupt request levels.
extern "C" {
extern CHAR KeNumberProcessors;
KAFFINITY KeQueryActiveProcessors() noexcept;
ULONG KeQueryActiveProcessorCount(KAFFINITY *pActive) noexcept;
ULONG KeGetCurrentProcessorNumber() noexcept;
KIRQL KeGetCurrentIrql() noexcept;
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) noexcept;
void KeLowerIrql(KIRQL NewIrql) noexcept;
KIRQL KeRaiseIrqlToDpcLevel() noexcept;
KIRQL KfRaiseIrql(KIRQL NewIrql) noexcept;
void KfLowerIrql(KIRQL NewIrql) noexcept;
}

// Deferred procedure calls.
struct _KDPC;
using PKDPC = _KDPC *;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);

enum KDPC_IMPORTANCE
{
    LowImportance,
    MediumImportance,
    HighImportance,
    MediumHighImportance,
};

struct _KDPC
{
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;        // target processor + 1; 0: the processor that queues it
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    volatile PVOID DpcData;        // the queue holding it, null when not queued
};
using KDPC = _KDPC;

using PKIPI_BROADCAST_WORKER = ULONG_PTR (*)(ULONG_PTR Argument);

extern "C" {
void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) noexcept;
void KeInitializeThreadedDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) noexcept;
void KeSetTargetProcessorDpc(PKDPC Dpc, CHAR Number) noexcept;
void KeSetImportanceDpc(PKDPC Dpc, KDPC_IMPORTANCE Importance) noexcept;
BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) noexcept;
BOOLEAN KeRemoveQueueDpc(PKDPC Dpc) noexcept;
void KeFlushQueuedDpcs() noexcept;
ULONG_PTR KeIpiGenericCall(PKIPI_BROADCAST_WORKER BroadcastFunction, ULONG_PTR Context) noexcept;
}

// Spin locks. The lock word holds the owning thread while it is held.
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK *;

struct KLOCK_QUEUE_HANDLE
{
    PKSPIN_LOCK Lock;
    KIRQL OldIrql;
};
using PKLOCK_QUEUE_HANDLE = KLOCK_QUEUE_HANDLE *;

extern "C" {
void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) noexcept;
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) noexcept;
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) noexcept;
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) noexcept;
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) noexcept;
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) noexcept;
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) noexcept;
void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) noexcept;
void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) noexcept;
}

// Dispatcher objects.
enum KOBJECTS : UCHAR
{
    EventNotificationObject = 0,
    EventSynchronizationObject = 1,
    MutantObject = 2,
    ProcessObject = 3,
    QueueObject = 4,
    SemaphoreObject = 5,
    ThreadObject = 6,
    TimerNotificationObject = 8,
    TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER
{
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    volatile LONG SignalState;
    LIST_ENTRY WaitListHead;
};

enum EVENT_TYPE
{
    NotificationEvent,
    SynchronizationEvent,
};

enum TIMER_TYPE
{
    NotificationTimer,
    SynchronizationTimer,
};

enum WAIT_TYPE
{
    WaitAll,
    WaitAny,
};

enum KWAIT_REASON
{
    Executive = 0,
    UserRequest = 6,
    WrQueue = 15,
};

struct KEVENT
{
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT *;
using PRKEVENT = KEVENT *;

struct KSEMAPHORE
{
    DISPATCHER_HEADER Header;
    LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE *;
using PRKSEMAPHORE = KSEMAPHORE *;

/** A recursive kernel mutex: SignalState is 1 when free and 1 - depth while owned. */
struct KMUTEX
{
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
};
using PKMUTEX = KMUTEX *;
using PRKMUTEX = KMUTEX *;
using KMUTANT = KMUTEX;

struct KTIMER
{
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;        // interrupt time in 100 ns units
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period;                   // milliseconds, 0 for one shot
};
using PKTIMER = KTIMER *;

struct KWAIT_BLOCK
{
    PVOID Object;
    USHORT WaitKey;
    UCHAR WaitType;
};
using PKWAIT_BLOCK = KWAIT_BLOCK *;

extern "C" {
void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) noexcept;
LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait) noexcept;
LONG KeResetEvent(PRKEVENT Event) noexcept;
void KeClearEvent(PRKEVENT Event) noexcept;
LONG KeReadStateEvent(PRKEVENT Event) noexcept;
LONG KePulseEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait) noexcept;

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) noexcept;
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, LONG Increment, LONG Adjustment, BOOLEAN Wait) noexcept;
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) noexcept;

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) noexcept;
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) noexcept;
LONG KeReadStateMutex(PRKMUTEX Mutex) noexcept;

void KeInitializeTimer(PKTIMER Timer) noexcept;
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) noexcept;
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) noexcept;
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) noexcept;
BOOLEAN KeCancelTimer(PKTIMER Timer) noexcept;
BOOLEAN KeReadStateTimer(PKTIMER Timer) noexcept;

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) noexcept;
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                  PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray) noexcept;
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) noexcept;
NTSTATUS ZwYieldExecution() noexcept;
}
#define KeWaitForMutexObject KeWaitForSingleObject

// Threads, processes and alerts.
using PKSTART_ROUTINE = void (*)(PVOID StartContext);

struct CLIENT_ID
{
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID *;

using KPRIORITY = LONG;

extern "C" {
PKTHREAD KeGetCurrentThread() noexcept;
PETHREAD PsGetCurrentThread() noexcept;
HANDLE PsGetCurrentThreadId() noexcept;
HANDLE PsGetThreadId(PETHREAD Thread) noexcept;
PEPROCESS PsGetCurrentProcess() noexcept;
HANDLE PsGetCurrentProcessId() noexcept;
HANDLE PsGetProcessId(PEPROCESS Process) noexcept;
BOOLEAN PsIsSystemThread(PETHREAD Thread) noexcept;
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) noexcept;
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) noexcept;
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
BOOLEAN KeAlertThread(PKTHREAD Thread, KPROCESSOR_MODE AlertMode) noexcept;
BOOLEAN KeTestAlertThread(KPROCESSOR_MODE AlertMode) noexcept;
void KeEnterCriticalRegion() noexcept;
void KeLeaveCriticalRegion() noexcept;
}

// Clocks. Interrupt time counts 100 ns units since start; system time since 1601.
extern "C" {
ULONGLONG KeQueryInterruptTime() noexcept;
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) noexcept;
void KeQueryTickCount(PLARGE_INTEGER TickCount) noexcept;
ULONG KeQueryTimeIncrement() noexcept;
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) noexcept;
void KeStallExecutionProcessor(ULONG MicroSeconds) noexcept;
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) noexcept;
}

/** Time as the shared page holds it: readers take LowPart between equal High1Time and High2Time. */
struct KSYSTEM_TIME
{
    ULONG LowPart;
    LONG High1Time;
    LONG High2Time;
};

/** The shared user data page; only the fields the kernel-mode code reads. */
struct KUSER_SHARED_DATA
{
    ULONG TickCountLowDeprecated;
    ULONG TickCountMultiplier;
    volatile KSYSTEM_TIME InterruptTime;     // +0x08
    volatile KSYSTEM_TIME SystemTime;        // +0x14
    volatile KSYSTEM_TIME TimeZoneBias;      // +0x20
    UCHAR Reserved[4096 - 0x2C];
};
static_assert(offsetof(KUSER_SHARED_DATA, InterruptTime) == 0x08);
static_assert(offsetof(KUSER_SHARED_DATA, SystemTime) == 0x14);
static_assert(sizeof(KUSER_SHARED_DATA) == 4096);

extern "C" KUSER_SHARED_DATA *NtSimSharedUserData() noexcept;
/** The platform reaches the page at a fixed address; here it is reached through a pointer. */
#define SharedUserData (NtSimSharedUserData())

// Processor control region. Self pointer and processor-block pointer sit where each build
// expects them; the processor-block bytes are written per the configured kernel build.
extern "C" {
/** The current processor's control region (what the segment register points at). */
PVOID KeGetPcr() noexcept;
/** Reads of the control region through the segment the build uses. */
UCHAR __readgsbyte(ULONG Offset) noexcept;
ULONG __readgsdword(ULONG Offset) noexcept;
ULONG64 __readgsqword(ULONG Offset) noexcept;
UCHAR __readfsbyte(ULONG Offset) noexcept;
ULONG __readfsdword(ULONG Offset) noexcept;
}
