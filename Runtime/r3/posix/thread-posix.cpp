// The Linux back end of the threads.
//
// Linux notes:
// - Threads are created detached; waiting for one uses its termination event, and the start
//   routine simply returns. The creator returns once the new thread has registered itself,
//   because only the thread can learn its own kernel thread id.
// - The native thread identifier is the kernel's thread id (gettid), cached per thread.
// - Thread types select nice values only (never realtime scheduling): lowest 10, below normal
//   5, normal 0, above normal -5, highest -10. A raise the kernel refuses (no privilege) is
//   ignored and counts as success, so results do not depend on privilege.
// - The priority of any registered thread can be changed through its thread id, not only an
//   adopted thread's by itself.
// - The self slot is a thread-specific key whose destructor is the detach hook: an adopted
//   thread that ends is terminated with exit code 0 and its record freed.
// - There is no COM or OLE state to clean up when a thread ends.
// - RTThreadGetAffinity reads the affinity with sched_getaffinity instead of setting and
//   restoring it.
// - RTThreadGetExecutionTimeMilli reads getrusage(RUSAGE_THREAD).
#include <rt/asm.h>
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/thread.h>

#include "../../common/misc/thread-internal.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

/** Nice value per thread type (index 0 is not a type). */
constexpr int g_aiNiceOfType[RTTHREADTYPE_END] = { 0, 10, 5, 0, 0, 0, 0, 0, -5, -5, -10, -10 };

void detachHook(void *pvThread) noexcept
{
    // The slot reads empty by now and the thread's own C++ thread-locals are gone: put the
    // record back so that waits during the termination sleep on its wait block.
    auto *pThread = static_cast<PRTTHREADINT>(pvThread);
    rtThreadNativeSetSelf(pThread);
    rtThreadTerminateAdopted(pThread);
    rtThreadNativeSetSelf(nullptr);
}

/** The self slot; made on first use. */
struct SelfSlot
{
    pthread_key_t Key;
    bool fValid;
    SelfSlot() noexcept : Key(), fValid(pthread_key_create(&Key, detachHook) == 0) {}
};

const SelfSlot &selfSlot() noexcept
{
    static SelfSlot const s_Slot;
    return s_Slot;
}

void *nativeMain(void *pvThread) noexcept
{
    auto *pThread = static_cast<PRTTHREADINT>(pvThread);
    if (!rtThreadNativeSetSelf(pThread))
    {
        RTAssertMsg1Weak("fRc", __LINE__, __FILE__, "nativeMain");
        RTAssertMsg2Weak("failed to set self TLS. lasterr=%d thread '%s'\n", errno, pThread->szName);
    }
    rtThreadMain(pThread, RTThreadNativeSelf());
    rtThreadNativeSetSelf(nullptr);
    return nullptr;
}

} // namespace

int rtThreadNativeInitSelfSlot() noexcept
{
    return selfSlot().fValid ? VINF_SUCCESS : VERR_NO_TLS_FOR_SELF;
}

PRTTHREADINT rtThreadNativeGetSelf() noexcept
{
    SelfSlot const &Slot = selfSlot();
    return Slot.fValid ? static_cast<PRTTHREADINT>(pthread_getspecific(Slot.Key)) : nullptr;
}

bool rtThreadNativeSetSelf(PRTTHREADINT pThread) noexcept
{
    SelfSlot const &Slot = selfSlot();
    return Slot.fValid && pthread_setspecific(Slot.Key, pThread) == 0;
}

int rtThreadNativeCreate(PRTTHREADINT pThread) noexcept
{
    if (pThread->cbStack > UINT32_C(0xFFFFFFFE))
        return VERR_INVALID_PARAMETER;
    pthread_attr_t Attr;
    pthread_attr_init(&Attr);
    pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
    if (pThread->cbStack)
    {
        size_t const cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t cbStack = (pThread->cbStack + cbPage - 1) & ~(cbPage - 1);
        if (cbStack < static_cast<size_t>(PTHREAD_STACK_MIN))
            cbStack = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&Attr, cbStack);
    }
    pthread_t hNative;
    int const iErr = pthread_create(&hNative, &Attr, nativeMain, pThread);
    pthread_attr_destroy(&Attr);
    if (iErr != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(iErr));
    std::atomic_ref<uint64_t>(pThread->hNativeHandle).store(static_cast<uint64_t>(hNative), std::memory_order_relaxed);

    std::atomic_ref<uint32_t> fStarted(pThread->fStarted);
    while (!fStarted.load(std::memory_order_acquire))
        fStarted.wait(0, std::memory_order_acquire);
    return VINF_SUCCESS;
}

int rtThreadNativeSetPriority(PRTTHREADINT pThread, RTTHREADTYPE enmType) noexcept
{
    if (enmType <= RTTHREADTYPE_INVALID || enmType >= RTTHREADTYPE_END)
        return VERR_INVALID_PARAMETER;
    auto const Tid = static_cast<id_t>(reinterpret_cast<uintptr_t>(
        std::atomic_ref<void *>(pThread->Core.Key).load(std::memory_order_relaxed)));
    if (setpriority(PRIO_PROCESS, Tid, g_aiNiceOfType[enmType]) == 0)
        return VINF_SUCCESS;
    if (errno == EACCES || errno == EPERM)
        return VINF_SUCCESS;
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

RTNATIVETHREAD RTThreadNativeSelf() noexcept
{
    thread_local RTNATIVETHREAD t_Tid = NIL_RTNATIVETHREAD;
    if (t_Tid == NIL_RTNATIVETHREAD)
        t_Tid = static_cast<RTNATIVETHREAD>(syscall(SYS_gettid));
    return t_Tid;
}

int RTThreadSleep(uint32_t cMillies) noexcept
{
    timespec ts = { static_cast<time_t>(cMillies / 1000), static_cast<long>(cMillies % 1000) * 1000000 };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
    return VINF_SUCCESS;
}

bool RTThreadYield() noexcept
{
    uint64_t const uStart = ASMReadTSC();
    sched_yield();
    return ASMReadTSC() - uStart > 1500;
}

int RTThreadSetAffinity(PCRTCPUSET pCpuSet) noexcept
{
    uint64_t const fMask = pCpuSet ? pCpuSet->bmSet[0] : ~uint64_t(0);
    cpu_set_t Set;
    CPU_ZERO(&Set);
    for (unsigned iCpu = 0; iCpu < 64; iCpu++)
        if (fMask & (uint64_t(1) << iCpu))
            CPU_SET(iCpu, &Set);
    if (sched_setaffinity(0, sizeof(Set), &Set) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

int RTThreadGetAffinity(PRTCPUSET pCpuSet) noexcept
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof(Set), &Set) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    *pCpuSet = RTCPUSET{};
    for (unsigned iCpu = 0; iCpu < 64; iCpu++)
        if (CPU_ISSET(iCpu, &Set))
            pCpuSet->bmSet[0] |= uint64_t(1) << iCpu;
    return VINF_SUCCESS;
}

int RTThreadGetExecutionTimeMilli(uint64_t *pcMsKernelTime, uint64_t *pcMsUserTime) noexcept
{
    rusage Usage;
    if (getrusage(RUSAGE_THREAD, &Usage) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    *pcMsKernelTime = static_cast<uint64_t>(Usage.ru_stime.tv_sec) * 1000 + static_cast<uint64_t>(Usage.ru_stime.tv_usec) / 1000;
    *pcMsUserTime = static_cast<uint64_t>(Usage.ru_utime.tv_sec) * 1000 + static_cast<uint64_t>(Usage.ru_utime.tv_usec) / 1000;
    return VINF_SUCCESS;
}
