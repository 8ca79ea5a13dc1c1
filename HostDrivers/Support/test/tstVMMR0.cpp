// A monitor module for the driver tests: the four entry points of a monitor's ring-0 module,
// a power-event callback registered through the driver's runtime, and calls that report what
// reached it. It imports from the driver under the driver's ring-0 link names.
#include <sup/SUPDrvIOC.h>

#include <rt/r0/power.h>

#include <atomic>
#include <cstring>

namespace r0 {
int RTPowerNotificationRegister(PFNRTPOWERNOTIFICATION pfn, void *pvUser) noexcept
    __asm__("QuilR0_RTPowerNotificationRegister");
int RTPowerNotificationDeregister(PFNRTPOWERNOTIFICATION pfn, void *pvUser) noexcept
    __asm__("QuilR0_RTPowerNotificationDeregister");
} // namespace r0

namespace {

std::atomic<uint32_t> g_cFastCalls{0};
std::atomic<uint32_t> g_uLastFast{0};
std::atomic<uint32_t> g_uPowerEvents{0};   // decimal digits, oldest first

void PowerCallback(RTPOWEREVENT enmEvent, void *)
{
    g_uPowerEvents = g_uPowerEvents * 10 + uint32_t(enmEvent);
}

} // namespace

#define TST_EXPORT extern "C" __attribute__((visibility("default")))

TST_EXPORT int ModuleInit()
{
    return r0::RTPowerNotificationRegister(PowerCallback, nullptr);
}

TST_EXPORT void ModuleTerm()
{
    r0::RTPowerNotificationDeregister(PowerCallback, nullptr);
}

TST_EXPORT int VMMR0EntryInt(void *, uint32_t, void *)
{
    return 0;
}

TST_EXPORT void VMMR0EntryFast(void *, uint32_t idCpu, uint32_t uOperation, void *)
{
    g_cFastCalls++;
    g_uLastFast = uOperation * 1000 + idCpu;
}

/** Operation 0: answers the argument and writes "ring-0" after the packet's header;
 *  1: the number of fast calls; 2: the last fast call as operation x 1000 + CPU id;
 *  3: the power events delivered so far. */
TST_EXPORT int VMMR0EntryEx(void *, uint32_t, uint32_t uOperation, void *pvReq, uint64_t u64Arg, void *)
{
    switch (uOperation)
    {
        case 0:
            if (pvReq)
            {
                auto *pHdr = static_cast<SUPREQPACKETHDR *>(pvReq);
                if (pHdr->u32Magic != SUPVMMR0REQHDR_MAGIC || pHdr->cbReq < 16)
                    return -2;
                memcpy(pHdr + 1, "ring-0", 7);
            }
            return int(u64Arg);
        case 1:
            return int(g_cFastCalls.load());
        case 2:
            return int(g_uLastFast.load());
        case 3:
            return int(g_uPowerEvents.load());
        default:
            return -1;
    }
}
