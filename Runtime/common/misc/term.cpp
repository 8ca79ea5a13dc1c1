// The termination-callback registry: components ask to be called when the runtime is shut down.
//
// The list lock lives as long as the process instead of being created on the first registration
// and destroyed after a run: a thread registering while the callbacks run could otherwise still
// hold the handle of a lock that is being destroyed. What callers see is the same: an empty
// registry after a run, a new registration works again.
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/mem.h>

#include <mutex>

namespace {

struct RTTERMCALLBACKREC
{
    RTTERMCALLBACKREC *pNext;
    PFNRTTERMCALLBACK pfnCallback;
    void *pvUser;
};

std::mutex g_CallbackMtx;
RTTERMCALLBACKREC *g_pCallbackHead = nullptr;  // newest first; guarded by g_CallbackMtx
uint32_t g_cCallbacks = 0;                     // guarded by g_CallbackMtx

} // namespace

int RTTermRegisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) noexcept
{
    if (!RT_VALID_PTR(reinterpret_cast<void *>(pfnCallback)))
        return VERR_INVALID_POINTER;
    auto *pRec = static_cast<RTTERMCALLBACKREC *>(RTMemAllocTag(sizeof(RTTERMCALLBACKREC), RTMEM_TAG_HERE));
    if (!pRec)
        return VERR_NO_MEMORY;
    pRec->pfnCallback = pfnCallback;
    pRec->pvUser = pvUser;
    std::lock_guard Lock(g_CallbackMtx);
    pRec->pNext = g_pCallbackHead;
    g_pCallbackHead = pRec;
    g_cCallbacks++;
    return VINF_SUCCESS;
}

int RTTermDeregisterCallback(PFNRTTERMCALLBACK pfnCallback, void *pvUser) noexcept
{
    RTTERMCALLBACKREC *pFound = nullptr;
    {
        std::lock_guard Lock(g_CallbackMtx);
        for (RTTERMCALLBACKREC **ppRec = &g_pCallbackHead; *ppRec; ppRec = &(*ppRec)->pNext)
            if ((*ppRec)->pfnCallback == pfnCallback && (*ppRec)->pvUser == pvUser)
            {
                pFound = *ppRec;
                *ppRec = pFound->pNext;
                g_cCallbacks--;
                break;
            }
    }
    if (!pFound)
        return VERR_NOT_FOUND;
    RTMemFree(pFound);
    return VINF_SUCCESS;
}

int RTTermRunCallbacks(uint32_t enmReason, int32_t iStatus) noexcept
{
    for (;;)
    {
        RTTERMCALLBACKREC *pRec;
        {
            std::lock_guard Lock(g_CallbackMtx);
            pRec = g_pCallbackHead;
            if (!pRec)
                break;
            g_pCallbackHead = pRec->pNext;
            g_cCallbacks--;
        }
        // The lock is free during the call: a callback may register or deregister, and what it
        // registers is called in this run.
        PFNRTTERMCALLBACK const pfnCallback = pRec->pfnCallback;
        void *const pvUser = pRec->pvUser;
        RTMemFree(pRec);
        pfnCallback(enmReason, iStatus, pvUser);
    }
    return VINF_SUCCESS;
}
