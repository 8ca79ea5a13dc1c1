// Threads of devices and drivers. Each tells the VM's owner that it starts and ends (the
// second thread pair of MonitorUserMethods), so the owner can prepare it for calls into its
// own objects, as it does for the emulation threads.
#include "pdm-internal.h"
#include "vm-internal.h"

#include <rt/err.h>
#include <rt/thread.h>

namespace {

int pdmThreadMain(RTTHREAD, void *pvUser)
{
    auto *pThread = static_cast<PdmThread *>(pvUser);
    const MonitorUserMethods *pMethods = pThread->pUVM->pUserMethods;
    if (pMethods && pMethods->pfnNotifyPdmtInit)
        pMethods->pfnNotifyPdmtInit(pMethods, pThread->pUVM);
    int rc = pThread->pfnThread(&pThread->pub);
    pThread->pub.enmState = PDMTHREADSTATE_TERMINATED;
    if (pMethods && pMethods->pfnNotifyPdmtTerm)
        pMethods->pfnNotifyPdmtTerm(pMethods, pThread->pUVM);
    return rc;
}

} // namespace

PdmThread::~PdmThread()
{
    if (hThread == NIL_RTTHREAD)
        return;
    uint32_t enmRunning = PDMTHREADSTATE_RUNNING;
    pub.enmState.compare_exchange_strong(enmRunning, PDMTHREADSTATE_TERMINATING);
    if (pfnWakeUp)
        pfnWakeUp(&pub);
    RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr);
}

int pdmR3ThreadCreate(PUVM pUVM, PdmThreadList &threads, PPDMTHREAD *ppThread, void *pvUser,
                      PFNPDMTHREAD pfnThread, PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName)
{
    if (!ppThread || !pfnThread || !pszName)
        return VERR_INVALID_POINTER;
    *ppThread = nullptr;
    auto thread = std::make_unique<PdmThread>();
    thread->pub.u32Version = PDM_THREAD_VERSION;
    thread->pub.enmState = PDMTHREADSTATE_RUNNING;
    thread->pub.pvUser = pvUser;
    thread->pub.pvInternal = thread.get();
    thread->pUVM = pUVM;
    thread->pfnThread = pfnThread;
    thread->pfnWakeUp = pfnWakeUp;
    int rc = RTThreadCreateF(&thread->hThread, pdmThreadMain, thread.get(), 0, RTTHREADTYPE_DEFAULT,
                             RTTHREADFLAGS_WAITABLE, "%s", pszName);
    if (RT_FAILURE(rc))
    {
        thread->hThread = NIL_RTTHREAD;
        return rc;
    }
    *ppThread = &thread->pub;
    threads.push_back(std::move(thread));
    return VINF_SUCCESS;
}
