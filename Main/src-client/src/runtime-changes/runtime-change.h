// What the run-time change handlers of the console share: the frame of a change notification
// and the end of an emulation-thread request that the caller waits for.
#pragma once

#include <client/console.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <vmm/vmreq.h>

#include <rt/err.h>

#include <optional>

/**
 * A change notification: with a powered-up VM fnWork(ptrVM) applies the change and the event
 * (fnEmit) follows only its success; without one (or during power-down) only the event is
 * fired and the result is S_OK. The console's write lock is held throughout when fLock.
 */
template <class Work, class Emit>
HRESULT quilcRuntimeChange(Console *pConsole, bool fLock, Work fnWork, Emit fnEmit)
{
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::optional<util::AutoWriteLock> alock;
    if (fLock)
        alock.emplace(pConsole);
    HRESULT hrc = S_OK;
    {
        SafeVMPointerQuiet ptrVM(pConsole);
        if (ptrVM.isOk())
            hrc = fnWork(ptrVM);
    }
    if (SUCCEEDED(hrc))
        fnEmit();
    return hrc;
}

/**
 * The end of a request queued with VMR3ReqCall and a time-out of 0 (vrc its result): waits
 * without limit when it was queued or is still running, takes its status and frees it.
 */
inline int quilcFinishRequest(int vrc, PVMREQ pReq)
{
    if (RT_SUCCESS(vrc) || vrc == VERR_TIMEOUT)
        vrc = VMR3ReqWait(pReq, VMREQ_INDEFINITE_WAIT);
    if (pReq)
        VMR3ReqFree(pReq);
    return vrc;
}
