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
    int rc = quglInitCommon();
    if (RT_FAILURE(rc))
        return rc;
    g_quglData.portVMMDev = uPort;
    g_quglData.pVMMDevMemory = pMemory;
    g_quglData.state = QUGL_STATE_READY;

    quglQueryHostVersion();
    return VINF_SUCCESS;
}

void QuglTerminate() noexcept
{
    QuglPhysHeapTerminate();
    g_quglData = QuglData{};
}
