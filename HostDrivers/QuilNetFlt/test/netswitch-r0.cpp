// The recording switch: a ring-0 module that plays the monitor's internal network switch. It
// finds a trunk driver's factory through the support driver, implements the switch port (an
// ordered log of the reports and frames it is given; every word the drivers may not call is a
// failure in the log), and drives the interface port, also from several threads at once. It
// imports from the support driver under the driver's ring-0 link names.
#include "netswitch-req.h"

#include <quilnet/NetTrunk.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

struct SUPDRVSESSION;
struct RTTHREADINT;

namespace r0 {
using RTTHREAD = RTTHREADINT *;
using PFNRTTHREAD = int (*)(RTTHREAD hThreadSelf, void *pvUser);
int SUPR0ComponentQueryFactory(SUPDRVSESSION *pSession, const char *pszName, const char *pszUuid,
                               void **ppvIf) noexcept __asm__("QuilR0_SUPR0ComponentQueryFactory");
int RTThreadCreate(RTTHREAD *pThread, PFNRTTHREAD pfnThread, void *pvUser, size_t cbStack, int enmType,
                   uint32_t fFlags, const char *pszName) noexcept __asm__("QuilR0_RTThreadCreate");
int RTThreadWait(RTTHREAD hThread, uint32_t cMillies, int *prc) noexcept __asm__("QuilR0_RTThreadWait");
size_t RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) noexcept
    __asm__("QuilR0_RTStrPrintfV");
size_t RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) noexcept
    __asm__("QuilR0_RTStrPrintf");
} // namespace r0

namespace {

constexpr int kVinfSuccess = 0;
/** What the tests' transmit hook answers during a stress run, to tell its frames apart. */
constexpr int kVinfHooked = 28;
constexpr int kVerrInvalidParameter = -2;
constexpr int kVerrInvalidState = -79;
constexpr int kVerrNotFound = -78;
constexpr uint32_t kIndefiniteWait = UINT32_MAX;
constexpr int kThreadTypeDefault = 4;
constexpr uint32_t kThreadWaitable = 1;

struct SwitchSlot
{
    NETTRUNKSWPORT Port;
    PNETTRUNKIFPORT pIfPort;
    unsigned iSlot;
};

SwitchSlot g_aSlots[NETSWITCH_SLOTS];
std::atomic<PNETTRUNKFACTORY> g_pFactory;
std::atomic<uint32_t> g_cFactoryHolds;

// The log and the answers, under one spin lock (reports may come at raised levels).
std::atomic_flag g_fLogLock = ATOMIC_FLAG_INIT;
char g_szLog[8192];
size_t g_cchLog;
char g_szAnswers[64];
size_t g_iAnswer;

class SwitchLock
{
public:
    SwitchLock() noexcept
    {
        while (g_fLogLock.test_and_set(std::memory_order_acquire))
            __builtin_ia32_pause();
    }
    ~SwitchLock() { g_fLogLock.clear(std::memory_order_release); }
    SwitchLock(const SwitchLock &) = delete;
    SwitchLock &operator=(const SwitchLock &) = delete;
};

void SwitchLog(const char *pszFormat, ...)
{
    char szLine[160];
    va_list va;
    va_start(va, pszFormat);
    size_t cch = r0::RTStrPrintfV(szLine, sizeof(szLine) - 1, pszFormat, va);
    va_end(va);
    szLine[cch++] = '\n';
    SwitchLock lock;
    if (g_cchLog + cch < sizeof(g_szLog))
    {
        memcpy(&g_szLog[g_cchLog], szLine, cch);
        g_cchLog += cch;
    }
}

unsigned SlotOf(PNETTRUNKSWPORT pPort)
{
    return reinterpret_cast<SwitchSlot *>(reinterpret_cast<uint8_t *>(pPort) - offsetof(SwitchSlot, Port))->iSlot;
}

bool SwitchDeliverFrame(PNETTRUNKSWPORT pPort, void *pvSrc, NETSGBUF *pSG, uint32_t fSrc)
{
    char chAnswer = 0;
    {
        SwitchLock lock;
        if (g_szAnswers[g_iAnswer])
            chAnswer = g_szAnswers[g_iAnswer++];
    }
    if (!chAnswer)
    {
        SwitchLog("slot%u frame without an answer!", SlotOf(pPort));
        return false;
    }
    // The bytes go into the log as a digest: the tests compare it with their frame's.
    uint32_t uFnv = NETSWITCH_FNV_START;
    const NETSGSEG *paSegs = pSG->segments;
    for (uint32_t i = 0; i < pSG->segmentsUsed; i++)
        uFnv = NetSwitchFnv(uFnv, paSegs[i].pv, paSegs[i].cb);
    SwitchLog("slot%u frame src=%u len=%u segs=%u ctx=%p %s fnv=%08x", SlotOf(pPort), fSrc, pSG->frameLength,
              pSG->segmentsUsed, pvSrc, chAnswer == '1' ? "consumed" : "passed", uFnv);
    return chAnswer == '1';
}

void SwitchReportMacAddress(PNETTRUNKSWPORT pPort, const NETTRUNKMAC *pMac)
{
    const uint8_t *pb = pMac->ab;
    SwitchLog("slot%u mac %02x:%02x:%02x:%02x:%02x:%02x", SlotOf(pPort), pb[0], pb[1], pb[2], pb[3], pb[4], pb[5]);
}

void SwitchReportPromiscuousMode(PNETTRUNKSWPORT pPort, bool fPromiscuous)
{
    SwitchLog("slot%u promiscuous %d", SlotOf(pPort), fPromiscuous ? 1 : 0);
}

void SwitchReportOffloadCapabilities(PNETTRUNKSWPORT pPort, uint32_t fOffload, uint32_t fDst)
{
    SwitchLog("slot%u offload %#x %#x", SlotOf(pPort), fOffload, fDst);
}

void SwitchReportNoPreemptDestinations(PNETTRUNKSWPORT pPort, uint32_t fDsts)
{
    SwitchLog("slot%u no-preempt %#x", SlotOf(pPort), fDsts);
}

/** The words the drivers must not call. */
template <unsigned t_iWord>
void SwitchWrongWord(PNETTRUNKSWPORT pPort)
{
    SwitchLog("slot%u word %u called!", SlotOf(pPort), t_iWord);
}

void SwitchInitSlots()
{
    for (unsigned i = 0; i < NETSWITCH_SLOTS; i++)
    {
        SwitchSlot &s = g_aSlots[i];
        memset(&s, 0, sizeof(s));
        s.iSlot = i;
        s.Port.apvSwitch0[0] = reinterpret_cast<void *>(SwitchWrongWord<0>);
        s.Port.apvSwitch0[1] = reinterpret_cast<void *>(SwitchWrongWord<1>);
        s.Port.DeliverFrame = SwitchDeliverFrame;
        s.Port.apvSwitch3[0] = reinterpret_cast<void *>(SwitchWrongWord<3>);
        s.Port.apvSwitch3[1] = reinterpret_cast<void *>(SwitchWrongWord<4>);
        s.Port.apvSwitch3[2] = reinterpret_cast<void *>(SwitchWrongWord<5>);
        s.Port.ReportMacAddress = SwitchReportMacAddress;
        s.Port.ReportPromiscuousMode = SwitchReportPromiscuousMode;
        s.Port.ReportOffloadCapabilities = SwitchReportOffloadCapabilities;
        s.Port.ReportNoPreemptDestinations = SwitchReportNoPreemptDestinations;
    }
}

/** A one-segment frame over the request's bytes. */
struct SwitchFrame
{
    NETSGBUF Sg;

    SwitchFrame(void *pv, uint32_t cb)
    {
        memset(&Sg, 0, sizeof(Sg));
        Sg.frameLength = cb;
        Sg.users = 1;
        Sg.cSegsAlloc = 1;
        Sg.segmentsUsed = 1;
        Sg.segments[0] = NETSGSEG{NETSGSEG_PHYS_UNKNOWN, pv, cb, 0};
    }
};

/** The stress run's shared state. */
struct SwitchStress
{
    PNETTRUNKIFPORT pIfPort;
    uint32_t cMinimum;
    r0::RTTHREAD hToggler;
    std::atomic<uint32_t> cReady, cSent, cHooked, cDroppedState, cOther, cToggles;
    std::atomic<bool> fDisconnected;
    std::atomic<int> rcIdle;
};

/** All six threads start together. */
void SwitchStressBarrier(SwitchStress *p)
{
    p->cReady++;
    while (p->cReady < 6)
        __builtin_ia32_pause();
}

/** Sends until it has sent the minimum and one frame more after the disconnect, under a
 *  reference of its own. */
int SwitchStressTransmitter(r0::RTTHREAD, void *pvUser)
{
    auto *p = static_cast<SwitchStress *>(pvUser);
    uint8_t abFrame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    p->pIfPort->Retain(p->pIfPort);
    SwitchStressBarrier(p);
    for (uint32_t i = 0;; i++)
    {
        bool const fLast = p->fDisconnected && i >= p->cMinimum;
        SwitchFrame Frame(abFrame, sizeof(abFrame));
        int rc = p->pIfPort->Transmit(p->pIfPort, nullptr, &Frame.Sg, NETTRUNK_DST_WIRE);
        if (rc == kVinfSuccess)
            p->cSent++;
        else if (rc == kVinfHooked)
            p->cHooked++;
        else if (rc == kVerrInvalidState)
            p->cDroppedState++;
        else
            p->cOther++;
        if (fLast)
            break;
    }
    p->pIfPort->Release(p->pIfPort);
    return 0;
}

/** Switches the trunk on and off at least the minimum number of times and until frames have
 *  reached the platform while it was on. */
int SwitchStressToggler(r0::RTTHREAD, void *pvUser)
{
    auto *p = static_cast<SwitchStress *>(pvUser);
    SwitchStressBarrier(p);
    while (p->cToggles < p->cMinimum || p->cHooked < p->cMinimum / 10)
    {
        p->pIfPort->SetState(p->pIfPort, NETTRUNKSTATE_ACTIVE);
        p->pIfPort->SetState(p->pIfPort, NETTRUNKSTATE_INACTIVE);
        p->cToggles++;
    }
    return 0;
}

/** Once the toggling is over: the switch's own disconnect, with the trunk idle first. */
int SwitchStressDisconnector(r0::RTTHREAD, void *pvUser)
{
    auto *p = static_cast<SwitchStress *>(pvUser);
    SwitchStressBarrier(p);
    r0::RTThreadWait(p->hToggler, kIndefiniteWait, nullptr);
    p->pIfPort->SetState(p->pIfPort, NETTRUNKSTATE_DISCONNECTING);
    p->rcIdle = p->pIfPort->WaitForIdle(p->pIfPort, 30000);
    p->pIfPort->DisconnectAndRelease(p->pIfPort);
    p->fDisconnected = true;
    return 0;
}

int SwitchStressRun(SwitchSlot &Slot, uint32_t cMinimum, char *pszText, size_t cbText)
{
    SwitchStress Run;
    Run.pIfPort = Slot.pIfPort;
    Run.cMinimum = cMinimum;
    Run.hToggler = nullptr;
    Run.rcIdle = 1;
    r0::RTTHREAD ahThreads[5] = {};
    int rc = r0::RTThreadCreate(&Run.hToggler, SwitchStressToggler, &Run, 0, kThreadTypeDefault, kThreadWaitable,
                                "NetSwToggle");
    for (unsigned i = 0; i < 4 && rc == kVinfSuccess; i++)
        rc = r0::RTThreadCreate(&ahThreads[i], SwitchStressTransmitter, &Run, 0, kThreadTypeDefault, kThreadWaitable,
                                "NetSwXmit");
    if (rc == kVinfSuccess)
        rc = r0::RTThreadCreate(&ahThreads[4], SwitchStressDisconnector, &Run, 0, kThreadTypeDefault,
                                kThreadWaitable, "NetSwDisc");
    if (rc != kVinfSuccess)
    {
        // The threads started wait for the others at the barrier: a run that cannot start is a
        // failure the test sees; the instance stays as it is.
        SwitchLog("slot%u stress threads could not be created: %d", Slot.iSlot, rc);
        return rc;
    }
    for (r0::RTTHREAD h : ahThreads)
        r0::RTThreadWait(h, kIndefiniteWait, nullptr);
    Slot.pIfPort = nullptr;
    r0::RTStrPrintf(pszText, cbText, "sent=%u hooked=%u dropped-state=%u other=%u toggles=%u idle=%d",
                    Run.cSent.load(), Run.cHooked.load(), Run.cDroppedState.load(), Run.cOther.load(),
                    Run.cToggles.load(), Run.rcIdle.load());
    return rc;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ModuleInit()
{
    SwitchInitSlots();
    g_pFactory = nullptr;
    g_cFactoryHolds = 0;
    g_cchLog = 0;
    g_iAnswer = 0;
    g_szAnswers[0] = '\0';
    return kVinfSuccess;
}

extern "C" __attribute__((visibility("default"))) void ModuleTerm()
{
}

extern "C" __attribute__((visibility("default"))) int NetSwitchSrvReqHandler(SUPDRVSESSION *pSession,
                                                                          uint32_t uOperation, uint64_t,
                                                                          NETSWITCHREQ *pReq)
{
    if (!pReq || pReq->Hdr.cbReq != sizeof(*pReq) || pReq->uSlot >= NETSWITCH_SLOTS)
        return kVerrInvalidParameter;
    pReq->szName[sizeof(pReq->szName) - 1] = '\0';
    pReq->szUuid[sizeof(pReq->szUuid) - 1] = '\0';
    pReq->szText[sizeof(pReq->szText) - 1] = '\0';
    SwitchSlot &Slot = g_aSlots[pReq->uSlot];
    PNETTRUNKIFPORT pIfPort = Slot.pIfPort;
    bool const fNeedsPort = uOperation >= NETSWITCH_OP_RETAIN && uOperation <= NETSWITCH_OP_TRANSMIT;
    if ((fNeedsPort || uOperation == NETSWITCH_OP_STRESS) && !pIfPort)
        return kVerrInvalidState;
    switch (uOperation)
    {
        case NETSWITCH_OP_QUERY_FACTORY:
        {
            void *pvIf = nullptr;
            int rc = r0::SUPR0ComponentQueryFactory(pSession, pReq->szName, pReq->szUuid, &pvIf);
            if (rc == kVinfSuccess)
            {
                g_pFactory = static_cast<PNETTRUNKFACTORY>(pvIf);
                g_cFactoryHolds++;
            }
            return rc;
        }
        case NETSWITCH_OP_RELEASE_FACTORY:
        {
            PNETTRUNKFACTORY pFactory = g_pFactory;
            if (!pFactory || !g_cFactoryHolds)
                return kVerrNotFound;
            g_cFactoryHolds--;
            pFactory->Release(pFactory);
            return kVinfSuccess;
        }
        case NETSWITCH_OP_CREATE_AND_CONNECT:
        {
            PNETTRUNKFACTORY pFactory = g_pFactory;
            if (!pFactory || !g_cFactoryHolds || Slot.pIfPort)
                return kVerrInvalidState;
            PNETTRUNKIFPORT pNew = nullptr;
            int rc = pFactory->CreateAndConnect(pFactory, pReq->szName, &Slot.Port, pReq->uArg, &pNew);
            if (pNew)
            {
                pReq->au32PortWords[0] = pNew->u32Version;
                pReq->au32PortWords[1] = pNew->u32VersionEnd;
            }
            if (rc >= 0)
                Slot.pIfPort = pNew;
            else if (pNew)
                SwitchLog("slot%u failed connect left a port!", Slot.iSlot);
            return rc;
        }
        case NETSWITCH_OP_RETAIN:
            pIfPort->Retain(pIfPort);
            return kVinfSuccess;
        case NETSWITCH_OP_RELEASE:
            if (pReq->uArg == NETSWITCH_PORT_FORGET)
                Slot.pIfPort = nullptr;
            pIfPort->Release(pIfPort);
            return kVinfSuccess;
        case NETSWITCH_OP_DISCONNECT_AND_RELEASE:
            if (pReq->uArg != NETSWITCH_PORT_KEEP)
                Slot.pIfPort = nullptr;
            pIfPort->DisconnectAndRelease(pIfPort);
            return kVinfSuccess;
        case NETSWITCH_OP_SET_STATE:
            pReq->uResult = pIfPort->SetState(pIfPort, pReq->uArg);
            return kVinfSuccess;
        case NETSWITCH_OP_NOTIFY_MAC:
        {
            NETTRUNKMAC Mac;
            memcpy(Mac.ab, pReq->abFrame, sizeof(Mac.ab));
            pIfPort->NotifyMacAddress(pIfPort, nullptr, &Mac);
            return kVinfSuccess;
        }
        case NETSWITCH_OP_CONNECT_INTERFACE:
            return pIfPort->ConnectInterface(pIfPort, nullptr);
        case NETSWITCH_OP_DISCONNECT_INTERFACE:
            pIfPort->DisconnectInterface(pIfPort, nullptr);
            return kVinfSuccess;
        case NETSWITCH_OP_WAIT_FOR_IDLE:
            return pIfPort->WaitForIdle(pIfPort, pReq->uArg);
        case NETSWITCH_OP_TRANSMIT:
        {
            if (pReq->cbFrame > sizeof(pReq->abFrame))
                return kVerrInvalidParameter;
            SwitchFrame Frame(pReq->abFrame, pReq->cbFrame);
            return pIfPort->Transmit(pIfPort, nullptr, &Frame.Sg, pReq->uArg);
        }
        case NETSWITCH_OP_TAKE_LOG:
        {
            SwitchLock lock;
            size_t const cch = g_cchLog < sizeof(pReq->szText) - 1 ? g_cchLog : sizeof(pReq->szText) - 1;
            memcpy(pReq->szText, g_szLog, cch);
            pReq->szText[cch] = '\0';
            g_cchLog = 0;
            return kVinfSuccess;
        }
        case NETSWITCH_OP_SET_ANSWERS:
        {
            SwitchLock lock;
            size_t const cch = strnlen(pReq->szText, sizeof(g_szAnswers) - 1);
            memcpy(g_szAnswers, pReq->szText, cch);
            g_szAnswers[cch] = '\0';
            g_iAnswer = 0;
            return kVinfSuccess;
        }
        case NETSWITCH_OP_STRESS:
            return SwitchStressRun(Slot, pReq->uArg, pReq->szText, sizeof(pReq->szText));
        case NETSWITCH_OP_LET_GO:
            for (SwitchSlot &s : g_aSlots)
                if (PNETTRUNKIFPORT p = s.pIfPort)
                {
                    s.pIfPort = nullptr;
                    p->DisconnectAndRelease(p);
                }
            for (; g_cFactoryHolds; g_cFactoryHolds--)
                g_pFactory.load()->Release(g_pFactory);
            return kVinfSuccess;
        default:
            return kVerrInvalidParameter;
    }
}
