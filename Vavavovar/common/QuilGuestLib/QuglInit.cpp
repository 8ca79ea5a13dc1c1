// The library as the guest driver links it: started on the integration device's request port
// and memory, with the host's version asked once, and terminated again.
#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include "QuglInternal.h"

#include <rt/err.h>
#include <rt/log.h>

/** Every request operation needs a started library. */
int quglGREnter() noexcept
{
    return g_quglData.state == QUGL_STATE_READY ? VINF_SUCCESS : VERR_QUGL_NOT_INITIALIZED;
}

int QuglInit(uint16_t uPort, VMMDevMemory *pMemory) noexcept
{
    if (g_quglData.state == QUGL_STATE_INITIALIZING || g_quglData.state == QUGL_STATE_READY)
        return VINF_SUCCESS;
    g_quglData = QuglData{};
    g_quglData.state = QUGL_STATE_INITIALIZING;
    int rc = QuglPhysHeapInit();
    if (RT_FAILURE(rc))
    {
        quglLogRel("quglInitCommon: QuglPhysHeapInit failed. rc=%Rrc\n", rc);
        g_quglData.state = QUGL_STATE_UNINITIALIZED;
        return rc;
    }
    g_quglData.portVMMDev = uPort;
    g_quglData.pVMMDevMemory = pMemory;
    g_quglData.state = QUGL_STATE_READY;

    // The answer's feature bits decide how host-guest calls describe buffers; without an
    // answer they stay 0, which every host understands.
    VMMDevReqHeader *pReq = nullptr;
    if (RT_SUCCESS(QuglGRAlloc(&pReq, sizeof(VMMDevReqHostVersion), VMMREQ_HOST_VERSION_QUERY)))
    {
        if (RT_SUCCESS(QuglGRPerform(pReq)))
            g_quglData.hostVersion = *reinterpret_cast<VMMDevReqHostVersion *>(pReq);
        QuglGRFree(pReq);
    }
    return VINF_SUCCESS;
}

void QuglTerminate() noexcept
{
    QuglPhysHeapTerminate();
    g_quglData = QuglData{};
}
