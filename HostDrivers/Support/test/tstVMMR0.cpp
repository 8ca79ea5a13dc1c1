// A monitor module for the driver tests: the four entry points of a monitor's ring-0 module,
// a power-event callback registered through the driver's runtime, and calls that report what
// reached it. It imports from the driver under the driver's ring-0 link names.
#include <sup/SUPDrvIDC.h>
#include <sup/SUPDrvIOC.h>

#include <rt/r0/power.h>

#include <atomic>
#include <cstring>

namespace r0 {
int RTPowerNotificationRegister(PFNRTPOWERNOTIFICATION pfn, void *pvUser) noexcept
    __asm__("QuilR0_RTPowerNotificationRegister");
int RTPowerNotificationDeregister(PFNRTPOWERNOTIFICATION pfn, void *pvUser) noexcept
    __asm__("QuilR0_RTPowerNotificationDeregister");
int SUPR0ComponentQueryFactory(SUPDRVSESSION *pSession, const char *pszName, const char *pszUuid,
                               void **ppvIf) noexcept __asm__("QuilR0_SUPR0ComponentQueryFactory");
int SUPR0ComponentRegisterFactory(SUPDRVSESSION *pSession, PCSUPDRVCOMPONENTFACTORY pFactory) noexcept
    __asm__("QuilR0_SUPR0ComponentRegisterFactory");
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
 *  3: the power events delivered so far; 4: the status of a query of the "QuilTestFactory"
 *  factory; 5: the status of registering a factory of its own. */
TST_EXPORT int VMMR0EntryEx(void *, uint32_t, uint32_t uOperation, void *pvReq, uint64_t u64Arg,
                            SUPDRVSESSION *pSession)
{
    static const SUPDRVCOMPONENTFACTORY s_Factory = {
        "tstVMMR0", [](PCSUPDRVCOMPONENTFACTORY, SUPDRVSESSION *, const char *) -> void * { return nullptr; }};
    void *pvIf = nullptr;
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
        case 4:
            return r0::SUPR0ComponentQueryFactory(pSession, "QuilTestFactory", "uuid", &pvIf);
        case 5:
            return r0::SUPR0ComponentRegisterFactory(pSession, &s_Factory);
        default:
            return -1;
    }
}
