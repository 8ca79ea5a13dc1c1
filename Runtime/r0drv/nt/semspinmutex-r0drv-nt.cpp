// The kernel spin mutex: held at DISPATCH_LEVEL (and with interrupts off when asked), it spins
// when the requester came at DISPATCH_LEVEL and otherwise sleeps on an event between short
// bursts of spinning.
#include "../internal-r0drv.h"

#include <rt/asm.h>
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/assert-panic.h>
#include <rt/semevent.h>
#include <rt/semmutex.h>
#include <rt/thread.h>

#include <nt/hal.h>

#include <atomic>

namespace {

constexpr uint32_t kSpinMutexMagic = UINT32_C(0x18670209);
constexpr uint32_t kSpinMutexMagicDead = UINT32_C(0x19161209);
constexpr RTNATIVETHREAD kNoOwner = NIL_RTNATIVETHREAD;

/** How a request entered: what its leave has to undo. */
struct RTSEMSPINMUTEXSTATE
{
    uint64_t fSavedFlags;
    uint8_t uPrevIrql;
    uint8_t fSpin;          ///< came at DISPATCH_LEVEL: must not sleep
    uint8_t fIntsDisabled;
};

} // namespace

struct RTSEMSPINMUTEXINT
{
    uint32_t u32Magic;
    uint32_t fFlags;
    RTNATIVETHREAD hOwner;
    int32_t cHolders;
    RTSEMEVENT hEvent;
    RTSEMSPINMUTEXSTATE SavedState;
};

namespace {

int rtR0SpinMutexCheck(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    if (!RT_VALID_PTR(hSpinMtx))
        return VERR_INVALID_HANDLE;
    uint32_t const u32Magic = std::atomic_ref<uint32_t>(hSpinMtx->u32Magic).load();
    if (u32Magic == kSpinMutexMagic)
        return VINF_SUCCESS;
    return u32Magic == kSpinMutexMagicDead ? VERR_SEM_DESTROYED : VERR_INVALID_HANDLE;
}

int rtR0SpinMutexEnter(RTSEMSPINMUTEXSTATE *pState, RTSEMSPINMUTEX pThis) noexcept
{
    KIRQL const uIrql = KeGetCurrentIrql();
    if (uIrql > DISPATCH_LEVEL)
        return VERR_SEM_BAD_CONTEXT;
    if (uIrql < DISPATCH_LEVEL)
    {
        KeRaiseIrql(DISPATCH_LEVEL, &pState->uPrevIrql);
        pState->fSpin = 0;
    }
    else
    {
        pState->uPrevIrql = DISPATCH_LEVEL;
        pState->fSpin = 1;
    }
    if (pThis->fFlags & RTSEMSPINMUTEX_F_IRQ_SAFE)
    {
        pState->fSavedFlags = NtSimReadFlags();
        _disable();
        pState->fIntsDisabled = 1;
    }
    else
    {
        pState->fSavedFlags = 0;
        pState->fIntsDisabled = 0;
    }
    return VINF_SUCCESS;
}

void rtR0SpinMutexLeave(const RTSEMSPINMUTEXSTATE *pState) noexcept
{
    if (pState->fIntsDisabled)
        NtSimWriteFlags(pState->fSavedFlags);
    if (pState->uPrevIrql < DISPATCH_LEVEL)
        KeLowerIrql(pState->uPrevIrql);
}

bool rtR0SpinMutexTryOwn(RTSEMSPINMUTEX pThis, RTNATIVETHREAD hSelf) noexcept
{
    RTNATIVETHREAD hExpected = kNoOwner;
    return std::atomic_ref<RTNATIVETHREAD>(pThis->hOwner).compare_exchange_strong(hExpected, hSelf);
}

std::atomic_ref<int32_t> rtR0SpinMutexHolders(RTSEMSPINMUTEX pThis) noexcept
{
    return std::atomic_ref<int32_t>(pThis->cHolders);
}

} // namespace

int RTSemSpinMutexCreate(RTSEMSPINMUTEX *phSpinMtx, uint32_t fFlags) noexcept
{
    if (fFlags & ~RTSEMSPINMUTEX_F_IRQ_SAFE)
        return VERR_INVALID_PARAMETER;
    auto *pThis = static_cast<RTSEMSPINMUTEXINT *>(RTMemAllocZTag(sizeof(RTSEMSPINMUTEXINT), RTMEM_TAG_HERE));
    if (!pThis)
        return VERR_NO_MEMORY;
    pThis->u32Magic = kSpinMutexMagic;
    pThis->fFlags = fFlags;
    pThis->hOwner = kNoOwner;
    pThis->cHolders = 0;
    int rc = RTSemEventCreateEx(&pThis->hEvent, RTSEMEVENT_CREATE_NO_VALIDATION, nullptr, nullptr);
    if (RT_FAILURE(rc))
    {
        RTMemFree(pThis);
        return rc;
    }
    *phSpinMtx = pThis;
    return VINF_SUCCESS;
}

int RTSemSpinMutexDestroy(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    if (hSpinMtx == NIL_RTSEMSPINMUTEX)
        return VINF_SUCCESS;
    int rc = rtR0SpinMutexCheck(hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    std::atomic_ref<uint32_t>(hSpinMtx->u32Magic).exchange(kSpinMutexMagicDead);
    RTSEMEVENT hEvent = std::atomic_ref<RTSEMEVENT>(hSpinMtx->hEvent).exchange(NIL_RTSEMEVENT);
    rc = RTSemEventDestroy(hEvent);
    RTMemFree(hSpinMtx);
    return rc;
}

int RTSemSpinMutexTryRequest(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    RTNATIVETHREAD const hSelf = RTThreadNativeSelf();
    int rc = rtR0SpinMutexCheck(hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    RTSEMSPINMUTEXSTATE state;
    rc = rtR0SpinMutexEnter(&state, hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    if (rtR0SpinMutexTryOwn(hSpinMtx, hSelf))
    {
        rtR0SpinMutexHolders(hSpinMtx).fetch_add(1);
        hSpinMtx->SavedState = state;
        return VINF_SUCCESS;
    }
    rtR0SpinMutexLeave(&state);
    return std::atomic_ref<RTNATIVETHREAD>(hSpinMtx->hOwner).load() == hSelf ? VERR_SEM_NESTED : VERR_SEM_BUSY;
}

int RTSemSpinMutexRequest(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    RTNATIVETHREAD const hSelf = RTThreadNativeSelf();
    int rc = rtR0SpinMutexCheck(hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    RTSEMSPINMUTEXSTATE state;
    rc = rtR0SpinMutexEnter(&state, hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    rtR0SpinMutexHolders(hSpinMtx).fetch_add(1);

    if (!rtR0SpinMutexTryOwn(hSpinMtx, hSelf))
    {
        if (std::atomic_ref<RTNATIVETHREAD>(hSpinMtx->hOwner).load() == hSelf)
        {
            rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
            rtR0SpinMutexLeave(&state);
            return VERR_SEM_NESTED;
        }
        for (uint32_t cPasses = 0; !rtR0SpinMutexTryOwn(hSpinMtx, hSelf); cPasses++)
        {
            ASMNopPause();
            if (std::atomic_ref<uint32_t>(hSpinMtx->u32Magic).load() != kSpinMutexMagic)
            {
                rtR0SpinMutexLeave(&state);
                rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
                return VERR_SEM_DESTROYED;
            }
            if (state.fSpin)
            {
                // let interrupts in for a moment now and then
                if ((cPasses & 0x7F) == 31)
                {
                    rtR0SpinMutexLeave(&state);
                    rtR0SpinMutexEnter(&state, hSpinMtx);
                }
            }
            else if ((cPasses & 0xF) == 15)
            {
                rtR0SpinMutexLeave(&state);
                rc = RTSemEventWait(hSpinMtx->hEvent, RT_INDEFINITE_WAIT);
                if (RT_FAILURE(rc) && rc != VERR_INTERRUPTED)
                {
                    rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
                    return rc;
                }
                if (std::atomic_ref<uint32_t>(hSpinMtx->u32Magic).load() != kSpinMutexMagic)
                {
                    rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
                    return VERR_SEM_DESTROYED;
                }
                rc = rtR0SpinMutexEnter(&state, hSpinMtx);
                if (RT_FAILURE(rc))
                {
                    rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
                    return rc;
                }
            }
        }
    }
    hSpinMtx->SavedState = state;
    return VINF_SUCCESS;
}

int RTSemSpinMutexRelease(RTSEMSPINMUTEX hSpinMtx) noexcept
{
    RTNATIVETHREAD const hSelf = RTThreadNativeSelf();
    int rc = rtR0SpinMutexCheck(hSpinMtx);
    if (RT_FAILURE(rc))
        return rc;
    RTSEMSPINMUTEXSTATE const state = hSpinMtx->SavedState;
    RTNATIVETHREAD hExpected = hSelf;
    if (!std::atomic_ref<RTNATIVETHREAD>(hSpinMtx->hOwner).compare_exchange_strong(hExpected, kNoOwner))
        return VERR_NOT_OWNER;
    int32_t const cHoldersBefore = rtR0SpinMutexHolders(hSpinMtx).fetch_sub(1);
    rtR0SpinMutexLeave(&state);
    if (cHoldersBefore == 1)
        return VINF_SUCCESS;
    rc = RTSemEventSignal(hSpinMtx->hEvent);
    if (RT_FAILURE(rc))
    {
        // A lost wake-up would leave a requester asleep for good: stop the system instead.
        RTAssertMsg1Weak("RT_SUCCESS(rc)", __LINE__, __FILE__, "RTSemSpinMutexRelease");
        RTAssertMsg2Weak("RTSemEventSignal -> %Rrc\n", rc);
        if (RTAssertShouldPanic())
            RTR0AssertPanicSystem();
    }
    return VINF_SUCCESS;
}
