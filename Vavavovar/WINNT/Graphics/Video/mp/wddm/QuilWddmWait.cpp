// The polling wait for work in flight and the system-thread starter.
#include <quilwddm/QuilWddmMisc.h>

#include <nt/ob.h>

#include <atomic>

void quilWddmDelay2ms() noexcept
{
    LARGE_INTEGER Interval;
    Interval.QuadPart = -20000;   // relative, in 100 ns units
    KeDelayExecutionThread(KernelMode, FALSE, &Interval);
}

uint32_t KmWaitUntilEqual(volatile uint32_t *pu32, uint32_t u32) noexcept
{
    for (;;)
    {
        uint32_t const uCur = __atomic_load_n(pu32, __ATOMIC_ACQUIRE);
        if (uCur == u32)
            return uCur;
        quilWddmDelay2ms();
    }
}

NTSTATUS quilWddmCreateSystemThread(PKTHREAD *ppThread, PKSTART_ROUTINE pfnStart, void *pvContext) noexcept
{
    OBJECT_ATTRIBUTES Attr;
    InitializeObjectAttributes(&Attr, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE hThread = nullptr;
    NTSTATUS rc = PsCreateSystemThread(&hThread, THREAD_ALL_ACCESS, &Attr, nullptr, nullptr, pfnStart, pvContext);
    if (rc != STATUS_SUCCESS)
        return rc;
    PVOID pvThread = nullptr;
    rc = ObReferenceObjectByHandle(hThread, THREAD_ALL_ACCESS, PsThreadType, KernelMode, &pvThread, nullptr);
    ZwClose(hThread);
    if (rc == STATUS_SUCCESS)
        *ppThread = static_cast<PKTHREAD>(pvThread);
    return rc;
}
