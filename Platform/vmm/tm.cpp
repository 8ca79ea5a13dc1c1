// Periodic timers on emulation thread 0. A timer that falls behind (the thread was busy with
// a request, or the VM was suspended) fires once and then keeps its period from that moment:
// no burst of catch-up calls.
#include "tm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>

#include <algorithm>

struct TMTIMER
{
    PVM pVM = nullptr;
    PFNTMTIMER pfnCallback = nullptr;
    void *pvUser = nullptr;
    uint32_t cMillies = 0;
    std::chrono::steady_clock::time_point next;
};

namespace {

/** Wakes emulation thread 0 so that it looks at the deadlines again. */
void kickEmt0(PVM pVM)
{
    if (pVM->pUVM->cpus.empty())
        return;
    UVMCPU *pCpu = pVM->pUVM->cpus[0].get();
    std::lock_guard<std::mutex> guard(pCpu->lock);
    pCpu->fTimersChanged = true;
    pCpu->wake.notify_all();
}

bool isRunning(PVM pVM)
{
    VMSTATE enmState = VMR3GetState(pVM);
    return enmState == VMSTATE_RUNNING || enmState == VMSTATE_RUNNING_LS;
}

} // namespace

int tmR3TimerCreate(PVM pVM, PFNTMTIMER pfnCallback, void *pvUser, PTMTIMER *ppTimer)
{
    if (!vmIsValid(pVM) || !pfnCallback || !ppTimer)
        return VERR_INVALID_PARAMETER;
    auto *pTimer = new TMTIMER;
    pTimer->pVM = pVM;
    pTimer->pfnCallback = pfnCallback;
    pTimer->pvUser = pvUser;
    std::lock_guard<std::mutex> guard(pVM->timerLock);
    pVM->timers.push_back(pTimer);
    *ppTimer = pTimer;
    return VINF_SUCCESS;
}

void tmR3TimerSetPeriod(PTMTIMER pTimer, uint32_t cMillies)
{
    PVM pVM = pTimer->pVM;
    {
        std::lock_guard<std::mutex> guard(pVM->timerLock);
        pTimer->cMillies = cMillies;
        pTimer->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(cMillies);
    }
    kickEmt0(pVM);
}

uint32_t tmR3TimerGetPeriod(PTMTIMER pTimer)
{
    std::lock_guard<std::mutex> guard(pTimer->pVM->timerLock);
    return pTimer->cMillies;
}

void tmR3TimerDestroy(PTMTIMER pTimer)
{
    if (!pTimer)
        return;
    PVM pVM = pTimer->pVM;
    {
        std::lock_guard<std::mutex> guard(pVM->timerLock);
        pVM->timers.erase(std::remove(pVM->timers.begin(), pVM->timers.end(), pTimer), pVM->timers.end());
    }
    delete pTimer;
}

bool tmR3NextDeadline(PVM pVM, std::chrono::steady_clock::time_point *pDeadline)
{
    std::lock_guard<std::mutex> guard(pVM->timerLock);
    bool fAny = false;
    for (PTMTIMER pTimer : pVM->timers)
        if (pTimer->cMillies && (!fAny || pTimer->next < *pDeadline))
        {
            *pDeadline = pTimer->next;
            fAny = true;
        }
    return fAny;
}

void tmR3RunDue(PVM pVM)
{
    auto now = std::chrono::steady_clock::now();
    bool fRunning = isRunning(pVM);
    // Collect first: a callback may create, stop or destroy timers (its own included).
    std::vector<std::pair<PFNTMTIMER, void *>> due;
    {
        std::lock_guard<std::mutex> guard(pVM->timerLock);
        for (PTMTIMER pTimer : pVM->timers)
            if (pTimer->cMillies && pTimer->next <= now)
            {
                pTimer->next = now + std::chrono::milliseconds(pTimer->cMillies);
                if (fRunning)
                    due.emplace_back(pTimer->pfnCallback, pTimer->pvUser);
            }
    }
    for (auto &[pfn, pvUser] : due)
        pfn(pVM, pvUser);
}
