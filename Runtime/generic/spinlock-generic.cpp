// Spinlocks.
//
// Linux notes:
// - RTSpinlockAcquireNoInts and RTSpinlockReleaseNoInts are the plain pair: user mode cannot
//   disable interrupts, and the flags register is left alone.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/spinlock.h>
#include <rt/thread.h>

#include <atomic>
#include <new>

namespace {

constexpr uint32_t kSpinlockMagic = UINT32_C(0x19480428);
constexpr uint32_t kTriesBeforeYield = 100000;

} // namespace

struct RTSPINLOCKINTERNAL
{
    uint32_t u32Magic;
    uint32_t fLocked;    ///< 0 free, 1 held
};

int RTSpinlockCreate(RTSPINLOCK *pSpinlock) noexcept
{
    auto *pThis = static_cast<RTSPINLOCKINTERNAL *>(RTMemAllocTag(sizeof(RTSPINLOCKINTERNAL), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kSpinlockMagic;
    std::atomic_ref<uint32_t>(pThis->fLocked).exchange(0);
    *pSpinlock = pThis;
    return VINF_SUCCESS;
}

int RTSpinlockDestroy(RTSPINLOCK Spinlock) noexcept
{
    if (!Spinlock || std::atomic_ref<uint32_t>(Spinlock->u32Magic).load(std::memory_order_relaxed) != kSpinlockMagic)
        return VERR_INVALID_PARAMETER;
    std::atomic_ref<uint32_t>(Spinlock->u32Magic).fetch_add(1);
    RTMemFree(Spinlock);
    return VINF_SUCCESS;
}

void RTSpinlockAcquire(RTSPINLOCK Spinlock, PRTSPINLOCKTMP) noexcept
{
    std::atomic_ref<uint32_t> fLocked(Spinlock->fLocked);
    for (;;)
    {
        for (uint32_t cTries = 0; cTries < kTriesBeforeYield; cTries++)
        {
            uint32_t uExpected = 0;
            if (fLocked.compare_exchange_weak(uExpected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            ASMNopPause();
        }
        RTThreadYield();
    }
}

void RTSpinlockRelease(RTSPINLOCK Spinlock, PRTSPINLOCKTMP) noexcept
{
    uint32_t uExpected = 1;
    std::atomic_ref<uint32_t>(Spinlock->fLocked).compare_exchange_strong(uExpected, 0, std::memory_order_release,
                                                                          std::memory_order_relaxed);
}

void RTSpinlockAcquireNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    RTSpinlockAcquire(Spinlock, pTmp);
}

void RTSpinlockReleaseNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    RTSpinlockRelease(Spinlock, pTmp);
}
