// Spinlocks of the kernel build. The plain pair is the platform spin lock at DISPATCH_LEVEL;
// the no-interrupt pair spins on a word of its own with interrupts off, so it may be shared
// with code at interrupt level. The two pairs do not exclude each other.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/spinlock.h>

#include <nt/hal.h>
#include <nt/ke.h>

#include <atomic>

namespace {

constexpr uint32_t kSpinlockMagic = UINT32_C(0x19480428);
constexpr uint32_t kWordFree = UINT32_C(0xFE0000FE);
constexpr uint32_t kWordHeld = UINT32_C(0x00C0FFEE);

} // namespace

struct RTSPINLOCKINTERNAL
{
    uint32_t u32Magic;
    uint32_t uWord;        ///< the no-interrupt pair's lock word
    KSPIN_LOCK Spinlock;   ///< the plain pair's platform lock
};

int RTSpinlockCreate(RTSPINLOCK *pSpinlock) noexcept
{
    auto *pThis = static_cast<RTSPINLOCKINTERNAL *>(RTMemAllocTag(sizeof(RTSPINLOCKINTERNAL), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kSpinlockMagic;
    pThis->uWord = kWordFree;
    KeInitializeSpinLock(&pThis->Spinlock);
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

void RTSpinlockAcquire(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    pTmp->uIrql = KeAcquireSpinLockRaiseToDpc(&Spinlock->Spinlock);
}

void RTSpinlockRelease(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    KeReleaseSpinLock(&Spinlock->Spinlock, pTmp->uIrql);
}

void RTSpinlockAcquireNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    pTmp->uIrql = KeGetCurrentIrql();
    if (pTmp->uIrql < DISPATCH_LEVEL)
        KeRaiseIrql(DISPATCH_LEVEL, &pTmp->uIrql);
    pTmp->uFlags = NtSimReadFlags();
    _disable();

    std::atomic_ref<uint32_t> uWord(Spinlock->uWord);
    for (unsigned cTries = 0;; cTries++)
    {
        uint32_t uExpected = kWordFree;
        if (uWord.compare_exchange_strong(uExpected, kWordHeld, std::memory_order_acquire))
            return;
        if (cTries >= 1)
            ASMNopPause();
    }
}

void RTSpinlockReleaseNoInts(RTSPINLOCK Spinlock, PRTSPINLOCKTMP pTmp) noexcept
{
    std::atomic_ref<uint32_t>(Spinlock->uWord).exchange(kWordFree, std::memory_order_release);
    NtSimWriteFlags(pTmp->uFlags);
    if (pTmp->uIrql < DISPATCH_LEVEL)
        KeLowerIrql(pTmp->uIrql);
}
