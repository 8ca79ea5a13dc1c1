// System threads for RTThreadCreate and the kernel priorities of the thread types.
#include "../thread-r0drv.h"
#include "the-nt-kernel.h"

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/ob.h>

namespace {

constexpr KPRIORITY kLowRealtimePriority = 16;
/** The top priority the kernel accepts for a system thread. */
constexpr KPRIORITY kHighestPriority = 31;

/** fGo: the creator holds its reference (run), or could not take it (end at once). */
constexpr uint32_t kGoRun = 1;
constexpr uint32_t kGoAbandon = 2;

/** The kernel entry: waits until the creator holds its reference on the thread object, runs the
 *  thread and drops that reference. */
void threadEntry(PVOID pvThread)
{
    auto *pThread = static_cast<PRTTHREADINT>(pvThread);
    uint32_t uGo;
    while ((uGo = pThread->fGo.load(std::memory_order_acquire)) == 0)
        pThread->fGo.wait(0, std::memory_order_acquire);
    if (uGo != kGoRun)
    {
        rtThreadR0Release(pThread);  // the creator handed its record over
        return;
    }
    // The creator's reference on the thread object stays with the record (rtThreadR0NativeFree).
    rtThreadR0Main(pThread, reinterpret_cast<RTNATIVETHREAD>(KeGetCurrentThread()));
}

} // namespace

int rtThreadR0NativeCreate(PRTTHREADINT pThread) noexcept
{
    HANDLE hThread = nullptr;
    NTSTATUS rcNt = PsCreateSystemThread(&hThread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, threadEntry, pThread);
    if (!NT_SUCCESS(rcNt))
    {
        pThread->cRefs.store(1);
        rtThreadR0Release(pThread);
        return RTErrConvertFromNtStatus(rcNt);
    }
    PVOID pvObject = nullptr;
    rcNt = ObReferenceObjectByHandle(hThread, THREAD_ALL_ACCESS, nullptr, KernelMode, &pvObject, nullptr);
    ZwClose(hThread);
    if (!NT_SUCCESS(rcNt))
    {
        // The thread must not run without the reference it drops at its end: it frees the
        // record and ends.
        pThread->cRefs.store(1);
        pThread->fGo.store(kGoAbandon, std::memory_order_release);
        pThread->fGo.notify_all();
        return RTErrConvertFromNtStatus(rcNt);
    }
    pThread->pvKThread = pvObject;
    pThread->fGo.store(kGoRun, std::memory_order_release);
    pThread->fGo.notify_all();
    pThread->fStarted.wait(0, std::memory_order_acquire);
    return VINF_SUCCESS;
}

void rtThreadR0NativeWaitGone(PRTTHREADINT pThread) noexcept
{
    // The thread object is signalled once the thread has ended: its last steps after the end's
    // signal are a few instructions away.
    if (pThread->pvKThread && pThread->pvKThread != KeGetCurrentThread())
        KeWaitForSingleObject(pThread->pvKThread, Executive, KernelMode, FALSE, nullptr);
}

void rtThreadR0NativeFree(PRTTHREADINT pThread) noexcept
{
    if (pThread->pvKThread)
        ObDereferenceObject(pThread->pvKThread);
}

int rtThreadR0NativeSetPriority(RTNATIVETHREAD hNative, RTTHREADTYPE enmType) noexcept
{
    KPRIORITY iPriority;
    switch (enmType)
    {
        case RTTHREADTYPE_LOWEST:        iPriority = 6; break;
        case RTTHREADTYPE_BELOW_DEFAULT: iPriority = 7; break;
        case RTTHREADTYPE_DEFAULT:       iPriority = 8; break;
        case RTTHREADTYPE_ABOVE_DEFAULT: iPriority = 9; break;
        case RTTHREADTYPE_HIGH:          iPriority = kLowRealtimePriority; break;
        case RTTHREADTYPE_TIMER:         iPriority = kHighestPriority; break;
        default:
            return VERR_INVALID_PARAMETER;
    }
    KeSetPriorityThread(reinterpret_cast<PKTHREAD>(hNative), iPriority);
    return VINF_SUCCESS;
}
