// What both flavours of the library share: the global record, its start (cleared, heap made)
// and the host's version, and the release messages.
#include <qugl/QuglPhysHeap.h>
#include <qugl/QuglReq.h>

#include "QuglInternal.h"

#include <rt/err.h>
#include <rt/log.h>

#include <cstdarg>

QuglData g_quglData;

namespace {

/** The group the kernel drivers' release messages go to. */
constexpr uint32_t kQuglLogGroup = 129;

} // namespace

void quglLogRel(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, kQuglLogGroup, pszFormat, va);
    va_end(va);
}

void quglLogRelMax32(uint32_t *pcCount, const char *pszFormat, ...) noexcept
{
    if (__atomic_add_fetch(pcCount, 1, __ATOMIC_RELAXED) > 32)
        return;
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, kQuglLogGroup, pszFormat, va);
    va_end(va);
}

int quglInitCommon() noexcept
{
    g_quglData = QuglData{};
    g_quglData.state = QUGL_STATE_INITIALIZING;
    int rc = QuglPhysHeapInit();
    if (RT_FAILURE(rc))
    {
        quglLogRel("quglInitCommon: QuglPhysHeapInit failed. rc=%Rrc\n", rc);
        g_quglData = QuglData{};
    }
    return rc;
}

void quglQueryHostVersion() noexcept
{
    // The answer's feature bits decide how host-guest calls describe buffers; without an
    // answer they stay 0, which every host understands.
    VMMDevReqHeader *pReq = nullptr;
    if (RT_SUCCESS(QuglGRAlloc(&pReq, sizeof(VMMDevReqHostVersion), VMMREQ_HOST_VERSION_QUERY)))
    {
        if (RT_SUCCESS(QuglGRPerform(pReq)))
            g_quglData.hostVersion = *reinterpret_cast<VMMDevReqHostVersion *>(pReq);
        QuglGRFree(pReq);
    }
}
