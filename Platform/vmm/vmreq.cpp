// Requests and the emulation threads that serve them. Each virtual CPU has one thread with
// its own queue; requests for any CPU go to CPU 0's queue. A request made on an emulation
// thread for that thread (or for any CPU) runs inline: queuing it would wait for itself.
#include "tm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>
#include <rt/thread.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <utility>

struct VMREQ
{
    uint32_t u32Magic = VMREQ_MAGIC;
    PVM pVM = nullptr;
    PFNRT pfn = nullptr;
    unsigned cArgs = 0;
    std::array<uintptr_t, VMREQ_MAX_ARGS> args{};
    uint32_t fFlags = 0;
    std::mutex lock;
    std::condition_variable doneCv;
    bool fDone = false;
    int rc = VERR_VM_REQUEST_STATUS_STILL_PENDING;
};

namespace {

thread_local UVMCPU *t_pEmt = nullptr;

// The request functions have their own types; they are called through one of these with the
// argument words the caller passed (each argument travels as one pointer-sized word).
template <size_t... I>
int callStatus(PFNRT pfn, const uintptr_t *a, std::index_sequence<I...>)
{
    using Fn = int (*)(decltype(I, uintptr_t{})...);
    return reinterpret_cast<Fn>(pfn)(a[I]...);
}

template <size_t... I>
int callVoid(PFNRT pfn, const uintptr_t *a, std::index_sequence<I...>)
{
    using Fn = void (*)(decltype(I, uintptr_t{})...);
    reinterpret_cast<Fn>(pfn)(a[I]...);
    return VINF_SUCCESS;
}

using Caller = int (*)(PFNRT, const uintptr_t *);

template <size_t... N>
constexpr std::array<Caller, sizeof...(N)> makeCallers(bool fVoid, std::index_sequence<N...>)
{
    if (fVoid)
        return {[](PFNRT pfn, const uintptr_t *a) { return callVoid(pfn, a, std::make_index_sequence<N>()); }...};
    return {[](PFNRT pfn, const uintptr_t *a) { return callStatus(pfn, a, std::make_index_sequence<N>()); }...};
}

const auto g_statusCallers = makeCallers(false, std::make_index_sequence<VMREQ_MAX_ARGS + 1>());
const auto g_voidCallers = makeCallers(true, std::make_index_sequence<VMREQ_MAX_ARGS + 1>());

void completeRequest(PVMREQ pReq, int rc)
{
    bool fFree;
    {
        std::lock_guard<std::mutex> guard(pReq->lock);
        pReq->rc = rc;
        pReq->fDone = true;
        fFree = pReq->fFlags & VMREQFLAGS_NO_WAIT;
        pReq->doneCv.notify_all();
    }
    if (fFree)
        delete pReq;
}

void runRequest(PVMREQ pReq)
{
    const auto &callers = pReq->fFlags & VMREQFLAGS_VOID ? g_voidCallers : g_statusCallers;
    completeRequest(pReq, callers[pReq->cArgs](pReq->pfn, pReq->args.data()));
}

int emtThread(RTTHREAD, void *pvUser)
{
    auto *pCpu = static_cast<UVMCPU *>(pvUser);
    PUVM pUVM = pCpu->pUVM;
    t_pEmt = pCpu;
    if (pUVM->pUserMethods && pUVM->pUserMethods->pfnNotifyEmtInit)
        pUVM->pUserMethods->pfnNotifyEmtInit(pUVM->pUserMethods, pUVM, pCpu);
    for (;;)
    {
        PVMREQ pReq = nullptr;
        {
            std::unique_lock<std::mutex> guard(pCpu->lock);
            auto ready = [pCpu] { return pCpu->fTerminate || !pCpu->queue.empty() || pCpu->fTimersChanged; };
            // Emulation thread 0 also serves the periodic timers between requests.
            std::chrono::steady_clock::time_point deadline;
            if (pCpu->idCpu == 0 && pUVM->pVM && tmR3NextDeadline(pUVM->pVM, &deadline))
                pCpu->wake.wait_until(guard, deadline, ready);
            else
                pCpu->wake.wait(guard, ready);
            pCpu->fTimersChanged = false;
            if (!pCpu->queue.empty())
            {
                pReq = pCpu->queue.front();
                pCpu->queue.pop_front();
            }
            else if (pCpu->fTerminate)
                break;   // terminating with nothing left to serve
        }
        if (pReq)
            runRequest(pReq);
        if (pCpu->idCpu == 0 && pUVM->pVM)
            tmR3RunDue(pUVM->pVM);
    }
    if (pUVM->pUserMethods && pUVM->pUserMethods->pfnNotifyEmtTerm)
        pUVM->pUserMethods->pfnNotifyEmtTerm(pUVM->pUserMethods, pUVM, pCpu);
    t_pEmt = nullptr;
    return VINF_SUCCESS;
}

int waitRequest(PVMREQ pReq, uint32_t cMillies)
{
    std::unique_lock<std::mutex> guard(pReq->lock);
    auto done = [pReq] { return pReq->fDone; };
    if (cMillies == VMREQ_INDEFINITE_WAIT)
        pReq->doneCv.wait(guard, done);
    else if (!pReq->doneCv.wait_for(guard, std::chrono::milliseconds(cMillies), done))
        return VERR_TIMEOUT;
    return pReq->rc;
}

int callV(PVM pVM, VMCPUID idDstCpu, PVMREQ *ppReq, uint32_t cMillies, uint32_t fFlags,
          PFNRT pfnFunction, unsigned cArgs, va_list va)
{
    if (ppReq)
        *ppReq = nullptr;
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pfnFunction || cArgs > VMREQ_MAX_ARGS || (fFlags & ~(VMREQFLAGS_VOID | VMREQFLAGS_NO_WAIT))
        || (!ppReq && !(fFlags & VMREQFLAGS_NO_WAIT)))
        return VERR_INVALID_PARAMETER;
    PUVM pUVM = pVM->pUVM;
    if (idDstCpu != VMCPUID_ANY && idDstCpu >= pUVM->cpus.size())
        return VERR_INVALID_CPU_ID;

    pVM->cRequests++;
    auto *pReq = new VMREQ;
    pReq->pVM = pVM;
    pReq->pfn = pfnFunction;
    pReq->cArgs = cArgs;
    pReq->fFlags = fFlags;
    for (unsigned i = 0; i < cArgs; i++)
        pReq->args[i] = va_arg(va, uintptr_t);
    if (!(fFlags & VMREQFLAGS_NO_WAIT))
        *ppReq = pReq;

    UVMCPU *pSelf = vmmCurrentEmt(pVM);
    if (pSelf && (idDstCpu == VMCPUID_ANY || idDstCpu == pSelf->idCpu))
    {
        runRequest(pReq);   // frees a NO_WAIT request
        return fFlags & VMREQFLAGS_NO_WAIT ? VINF_SUCCESS : (*ppReq)->rc;
    }

    UVMCPU *pCpu = pUVM->cpus[idDstCpu == VMCPUID_ANY ? 0 : idDstCpu].get();
    {
        std::lock_guard<std::mutex> guard(pCpu->lock);
        if (pCpu->fTerminate)
        {
            if (ppReq)
                *ppReq = nullptr;
            delete pReq;
            return VERR_INVALID_VM_HANDLE;
        }
        pCpu->queue.push_back(pReq);
        pCpu->wake.notify_one();
    }
    if (fFlags & VMREQFLAGS_NO_WAIT)
        return VINF_SUCCESS;
    if (cMillies == 0)
    {
        std::lock_guard<std::mutex> guard(pReq->lock);
        return pReq->fDone ? pReq->rc : VERR_TIMEOUT;
    }
    return waitRequest(pReq, cMillies);
}

} // namespace

UVMCPU *vmmCurrentEmt(PVM pVM)
{
    return t_pEmt && pVM && t_pEmt->pUVM == pVM->pUVM ? t_pEmt : nullptr;
}

int vmmStartEmts(PVM pVM)
{
    PUVM pUVM = pVM->pUVM;
    for (uint32_t i = 0; i < pVM->cCpus; i++)
    {
        auto cpu = std::make_unique<UVMCPU>();
        cpu->pUVM = pUVM;
        cpu->idCpu = i;
        UVMCPU *pCpu = cpu.get();
        pUVM->cpus.push_back(std::move(cpu));
        int rc = RTThreadCreateF(&pCpu->hThread, emtThread, pCpu, 0, RTTHREADTYPE_DEFAULT,
                                 RTTHREADFLAGS_WAITABLE, pVM->cCpus > 1 ? "EMT-%u" : "EMT", i);
        if (RT_FAILURE(rc))
        {
            pUVM->cpus.pop_back();
            return rc;
        }
    }
    return VINF_SUCCESS;
}

void vmmStopEmts(PUVM pUVM)
{
    for (auto &cpu : pUVM->cpus)
    {
        std::lock_guard<std::mutex> guard(cpu->lock);
        cpu->fTerminate = true;
        cpu->wake.notify_one();
    }
    for (auto &cpu : pUVM->cpus)
        RTThreadWait(cpu->hThread, RT_INDEFINITE_WAIT, nullptr);
    pUVM->cpus.clear();
}

VMCPUID VMR3GetVMCPUId(PVM pVM)
{
    UVMCPU *pCpu = vmmCurrentEmt(pVM);
    return pCpu ? pCpu->idCpu : UINT32_MAX;
}

int VMR3ReqCall(PVM pVM, VMCPUID idDstCpu, PVMREQ *ppReq, uint32_t cMillies, uint32_t fFlags,
                PFNRT pfnFunction, unsigned cArgs, ...)
{
    va_list va;
    va_start(va, cArgs);
    int rc = callV(pVM, idDstCpu, ppReq, cMillies, fFlags, pfnFunction, cArgs, va);
    va_end(va);
    return rc;
}

int VMR3ReqWait(PVMREQ pReq, uint32_t cMillies)
{
    if (!pReq || pReq->u32Magic != VMREQ_MAGIC)
        return VERR_INVALID_PARAMETER;
    return waitRequest(pReq, cMillies);
}

int VMR3ReqFree(PVMREQ pReq)
{
    if (!pReq)
        return VINF_SUCCESS;
    if (pReq->u32Magic != VMREQ_MAGIC)
        return VERR_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(pReq->lock);
        if (!pReq->fDone)
            return VERR_VM_REQUEST_STATUS_STILL_PENDING;
    }
    pReq->u32Magic = 0;
    delete pReq;
    return VINF_SUCCESS;
}

int VMR3ReqCallWait(PVM pVM, VMCPUID idDstCpu, PFNRT pfnFunction, unsigned cArgs, ...)
{
    va_list va;
    va_start(va, cArgs);
    PVMREQ pReq = nullptr;
    int rc = callV(pVM, idDstCpu, &pReq, VMREQ_INDEFINITE_WAIT, VMREQFLAGS_STATUS, pfnFunction, cArgs, va);
    va_end(va);
    VMR3ReqFree(pReq);
    return rc;
}

int VMR3ReqCallVoidWait(PVM pVM, VMCPUID idDstCpu, PFNRT pfnFunction, unsigned cArgs, ...)
{
    va_list va;
    va_start(va, cArgs);
    PVMREQ pReq = nullptr;
    int rc = callV(pVM, idDstCpu, &pReq, VMREQ_INDEFINITE_WAIT, VMREQFLAGS_VOID, pfnFunction, cArgs, va);
    va_end(va);
    VMR3ReqFree(pReq);
    return rc;
}
