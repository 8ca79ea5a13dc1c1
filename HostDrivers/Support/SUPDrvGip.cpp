// The global information page: its creation with the device, the periodic update of the
// per-processor time records, the processor online and offline handling, and the read-only
// mappings into client processes that keep the update timer running.
//
// Linux notes:
// - The timer callbacks run on the simulated kernel at DISPATCH_LEVEL, where nothing else runs
//   on that processor; the ticks therefore do not disable interrupts around their readings.
#include "SUPDrvRequests.h"

#include <sup/SUPGip.h>

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/r0/mp.h>
#include <rt/r0/mpnotify.h>
#include <rt/r0/timer-granularity.h>
#include <rt/r0/timer.h>
#include <rt/time.h>

#include <nt/hal.h>

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint64_t kNsPerSec = 1000000000;
constexpr uint32_t kMinIntervalNs = 10000000;
constexpr char kGipTag[] = "SUPDrvGip";

template <typename T> T AtomicRead(const T *p) noexcept
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T> void AtomicWrite(T *p, T v) noexcept
{
    __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
template <typename T> T AtomicAdd(T *p, T v) noexcept
{
    return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST);
}
template <typename T> bool AtomicCmpXchg(T *p, T vNew, T vOld) noexcept
{
    return __atomic_compare_exchange_n(p, &vOld, vNew, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

SUPGlobalInfoPage *Gip(PSUPDRVDEVICE pDevExt) noexcept
{
    return static_cast<SUPGlobalInfoPage *>(pDevExt->pGip);
}

uint8_t CurrentApicId() noexcept
{
    int a[4];
    NtSimCpuid(a, 1, 0);
    return uint8_t(uint32_t(a[1]) >> 24);
}

void SetBit(SUPGipCpuSet &set, int i) noexcept
{
    if (i >= 0 && i < int(SUPGIP_MAX_CPUS))
        __atomic_fetch_or(&set.bm[i / 64], uint64_t(1) << (i % 64), __ATOMIC_SEQ_CST);
}
void ClearBit(SUPGipCpuSet &set, int i) noexcept
{
    if (i >= 0 && i < int(SUPGIP_MAX_CPUS))
        __atomic_fetch_and(&set.bm[i / 64], ~(uint64_t(1) << (i % 64)), __ATOMIC_SEQ_CST);
}

/** The record of idCpu, claiming the first free one for a processor seen the first time. */
uint32_t CpuIndexFromCpuId(SUPGlobalInfoPage *pGip, RTCPUID idCpu) noexcept
{
    for (uint32_t iPass = 0; iPass < 33; iPass++)
    {
        for (uint32_t i = 0; i < pGip->cpuCount; i++)
            if (AtomicRead(&pGip->cpus[i].idCpu) == idCpu)
                return i;
        for (uint32_t i = 0; i < pGip->cpuCount; i++)
            if (AtomicCmpXchg(&pGip->cpus[i].idCpu, idCpu, NIL_RTCPUID))
                return i;
    }
    return UINT32_MAX;
}

void MpEventOnline(SUPGlobalInfoPage *pGip, RTCPUID idCpu) noexcept
{
    AtomicWrite(&pGip->presentCpuCount, uint16_t(RTMpGetCount()));
    AtomicWrite(&pGip->onlineCpuCount, uint16_t(RTMpGetOnlineCount()));
    int const iSet = RTMpCpuIdToSetIndex(idCpu);
    SetBit(pGip->onlineCpuSet, iSet);
    SetBit(pGip->presentCpuSet, iSet);
    uint32_t const i = CpuIndexFromCpuId(pGip, idCpu);
    if (i == UINT32_MAX)
    {
        // Every possible processor has a record; running out means the table is corrupt.
        SUPR0Printf("supdrvGipMpEventOnline: no record for CPU %u\n", idCpu);
        return;
    }
    SUPGlobalInfoPageCpu &cpu = pGip->cpus[i];
    uint8_t const idApic = CurrentApicId();
    AtomicWrite(&cpu.apicId, uint16_t(idApic));
    AtomicWrite(&cpu.cpuSetIndex, uint16_t(iSet));
    AtomicWrite(&cpu.idCpu, idCpu);
    AtomicWrite(&pGip->cpuIndexByApicId[idApic], uint16_t(i));
    if (iSet >= 0 && iSet < int(SUPGIP_MAX_CPUS))
        AtomicWrite(&pGip->cpuIndexBySetIndex[iSet], uint16_t(i));
    AtomicWrite(&cpu.enmState, uint32_t(SUPGIPCPU_STATE_ONLINE));
}

void MpEventOnlineWorker(RTCPUID idCpu, void *pvUser1, void *) noexcept
{
    MpEventOnline(static_cast<SUPGlobalInfoPage *>(pvUser1), idCpu);
}

void CpuRecordUpdate(SUPGlobalInfoPage *pGip, SUPGlobalInfoPageCpu &cpu, uint64_t u64NanoTS, uint64_t u64Tsc,
                     uint64_t iTick) noexcept
{
    AtomicWrite(&cpu.previousUpdateIntervalNs, uint32_t(u64NanoTS - cpu.u64NanoTS));
    AtomicWrite(&cpu.u64NanoTS, u64NanoTS);

    uint64_t u64Delta = u64Tsc - cpu.tsc;
    AtomicWrite(&cpu.tsc, u64Tsc);
    if (u64Delta >> 32)
    {
        u64Delta = cpu.updateIntervalTsc;
        AtomicAdd(&cpu.errorCount, 1u);
    }
    uint32_t const u32Delta = uint32_t(u64Delta);

    // The second and third update of a fresh page: the history is still the initial guess.
    uint32_t const idTrans = cpu.transactionId;
    if ((idTrans == 5 || idTrans == 7) && (iTick == 2 || iTick == 3))
        for (uint32_t &h : cpu.tscIntervalHistory)
            AtomicWrite(&h, u32Delta);

    uint32_t const iPrev = cpu.tscHistoryHead;
    uint32_t const iHead = (iPrev + 1) & 7;
    AtomicWrite(&cpu.tscHistoryHead, iHead);
    AtomicWrite(&cpu.tscIntervalHistory[iHead], u32Delta);

    uint32_t const uHz = pGip->updateHz;
    uint32_t u32;
    const uint32_t *h = cpu.tscIntervalHistory;
    if (uHz >= 1000)
    {
        u32 = ((h[0] + h[1] + h[2] + h[3]) / 4 + (h[4] + h[5] + h[6] + h[7]) / 4) / 2;
        AtomicWrite(&cpu.updateIntervalTsc, u32 + u32 / 16384);
    }
    else if (uHz >= 90)
    {
        u32 = uint32_t((uint64_t(h[iPrev]) + u32Delta) / 2);
        AtomicWrite(&cpu.updateIntervalTsc, u32 + u32 / 128);
    }
    else
    {
        u32 = u32Delta;
        AtomicWrite(&cpu.updateIntervalTsc, u32 + u32 / 64);
    }
    AtomicWrite(&cpu.cpuHz, uint64_t(u32) * uHz);
}

/** Opens the record's transaction; false (and one error counted) when an update is in progress. */
bool BeginUpdate(SUPGlobalInfoPageCpu &cpu) noexcept
{
    if (AtomicAdd(&cpu.transactionId, 1u) & 1)
        return true;
    AtomicAdd(&cpu.transactionId, 1u);
    AtomicAdd(&cpu.errorCount, 1u);
    return false;
}

} // namespace

void supdrvGipTick(SUPGlobalInfoPage *pGip, uint64_t u64NanoTS, uint64_t u64Tsc, RTCPUID idCpu, uint64_t iTick) noexcept
{
    SUPGlobalInfoPageCpu *pCpu = &pGip->cpus[0];
    if (pGip->u32Mode != SUPGIP_MODE_SYNC_TSC)
    {
        uint32_t const i = pGip->cpuIndexByApicId[CurrentApicId()];
        if (i >= pGip->cpuCount || pGip->cpus[i].idCpu != idCpu)
            return;
        pCpu = &pGip->cpus[i];
    }
    if (!BeginUpdate(*pCpu))
        return;
    if (!(pCpu->transactionId & 0xFFE))
    {
        // Every 2048 updates: how often the timer really fired since the last measurement.
        uint64_t const nsLast = pGip->nanoTsLastUpdateHz;
        if (nsLast && u64NanoTS > nsLast)
        {
            uint64_t const uHz = 2048 * kNsPerSec / (u64NanoTS - nsLast);
            if (uHz >= 30 && uHz <= 2000)
            {
                AtomicWrite(&pGip->updateHz, uint32_t(uHz));
                AtomicWrite(&pGip->updateIntervalNs, uint32_t(kNsPerSec / uHz));
            }
        }
        AtomicWrite(&pGip->nanoTsLastUpdateHz, u64NanoTS);
    }
    CpuRecordUpdate(pGip, *pCpu, u64NanoTS, u64Tsc, iTick);
    AtomicAdd(&pCpu->transactionId, 1u);
}

void supdrvGipTickCpu(SUPGlobalInfoPage *pGip, uint64_t u64NanoTS, uint64_t u64Tsc, RTCPUID idCpu, uint8_t idApic,
                      uint64_t iTick) noexcept
{
    if (iTick == 1)
    {
        int const iSet = RTMpCpuIdToSetIndex(idCpu);
        if (iSet >= 0 && iSet < int(SUPGIP_MAX_CPUS))
        {
            uint32_t const i = pGip->cpuIndexBySetIndex[iSet];
            if (i < pGip->cpuCount && pGip->cpus[i].enmState == SUPGIPCPU_STATE_OFFLINE)
                MpEventOnline(pGip, idCpu);
        }
    }
    uint32_t const i = pGip->cpuIndexByApicId[idApic];
    if (i >= pGip->cpuCount || pGip->cpus[i].idCpu != idCpu)
        return;
    SUPGlobalInfoPageCpu &cpu = pGip->cpus[i];
    if (!BeginUpdate(cpu))
        return;
    CpuRecordUpdate(pGip, cpu, u64NanoTS, u64Tsc, iTick);
    AtomicAdd(&cpu.transactionId, 1u);
}

namespace {

void GipTimerSync(PRTTIMER, void *pvUser, uint64_t iTick) noexcept
{
    auto *pDevExt = static_cast<PSUPDRVDEVICE>(pvUser);
    uint64_t const u64Tsc = NtSimReadTsc();
    uint64_t const u64NanoTS = RTTimeSystemNanoTS();
    supdrvGipTick(Gip(pDevExt), u64NanoTS, u64Tsc, NIL_RTCPUID, iTick);
}

void GipTimerAsync(PRTTIMER, void *pvUser, uint64_t iTick) noexcept
{
    auto *pDevExt = static_cast<PSUPDRVDEVICE>(pvUser);
    RTCPUID const idCpu = RTMpCpuId();
    uint64_t const u64Tsc = NtSimReadTsc();
    uint64_t const u64NanoTS = RTTimeSystemNanoTS();
    if (idCpu == AtomicRead(&pDevExt->idGipMaster))
        supdrvGipTick(Gip(pDevExt), u64NanoTS, u64Tsc, idCpu, iTick);
    else
        supdrvGipTickCpu(Gip(pDevExt), u64NanoTS, u64Tsc, idCpu, CurrentApicId(), iTick);
}

struct TscTestState
{
    uint64_t u64Prev;
    uint64_t u64MinStep;
    bool fFirst;
    bool fAsync;
};

void TscTestWorker(RTCPUID, void *pvUser1, void *) noexcept
{
    auto *pState = static_cast<TscTestState *>(pvUser1);
    uint64_t const u64Tsc = NtSimReadTsc();
    if (u64Tsc <= pState->u64Prev)
        pState->fAsync = true;
    else if (!pState->fFirst && u64Tsc - pState->u64Prev < pState->u64MinStep)
        pState->u64MinStep = u64Tsc - pState->u64Prev;
    pState->fFirst = false;
    pState->u64Prev = u64Tsc;
}

/** True when the processors' time-stamp counters do not run in step. */
bool TscAsyncTest() noexcept
{
    TscTestState state{NtSimReadTsc(), UINT64_MAX, true, false};
    uint32_t const cSlots = RTMpGetArraySize();
    for (unsigned iRound = 0; iRound < 8 && !state.fAsync; iRound++)
        for (uint32_t iSet = 0; iSet < cSlots && !state.fAsync; iSet++)
        {
            RTCPUID const idCpu = RTMpCpuIdFromSetIndex(int(iSet));
            if (idCpu == NIL_RTCPUID)
                continue;
            int rc = RTMpOnSpecific(idCpu, TscTestWorker, &state, nullptr);
            if (rc == VERR_NOT_SUPPORTED)
                return false;
        }
    return state.fAsync;
}

/** Processors whose counters change speed with their power state count as unsynchronised. */
bool IsAmdWithVariableTsc() noexcept
{
    int a[4];
    NtSimCpuid(a, 0, 0);
    char szVendor[12];
    memcpy(szVendor, &a[1], 4);
    memcpy(szVendor + 4, &a[3], 4);
    memcpy(szVendor + 8, &a[2], 4);
    if (memcmp(szVendor, "AuthenticAMD", 12) != 0 || uint32_t(a[0]) < 1)
        return false;
    NtSimCpuid(a, int(0x80000000), 0);
    if (uint32_t(a[0]) < 0x80000007)
        return false;
    NtSimCpuid(a, int(0x80000007), 0);
    uint32_t const fEdx = uint32_t(a[3]);
    return !(fEdx & (1u << 8)) && (fEdx & 0x3E);
}

SUPGIPMODE GipModeChoose() noexcept
{
    if (RTMpGetCount() <= 1)
        return SUPGIP_MODE_SYNC_TSC;
    if (TscAsyncTest() || IsAmdWithVariableTsc())
        return SUPGIP_MODE_ASYNC_TSC;
    return SUPGIP_MODE_SYNC_TSC;
}

void GipSetup(SUPGlobalInfoPage *pGip, uint32_t cCpus, uint32_t cPages, SUPGIPMODE enmMode, uint32_t uHz) noexcept
{
    memset(pGip, 0, size_t(cPages) * 4096);
    pGip->u32Magic = SUPGIP_MAGIC;
    pGip->u32Version = SUPGIP_VERSION;
    pGip->u32Mode = enmMode;
    pGip->cpuCount = uint16_t(cCpus);
    pGip->cPages = uint16_t(cPages);
    pGip->updateHz = uHz;
    pGip->updateIntervalNs = uint32_t(kNsPerSec / uHz);
    pGip->nanoTsLastUpdateHz = RTTimeSystemNanoTS();
    RTCPUSET set;
    RTMpGetSet(&set);
    memcpy(pGip->possibleCpuSet.bm, set.bmSet, sizeof(set.bmSet));
    pGip->onlineCpuCount = uint16_t(RTMpGetOnlineCount());
    pGip->presentCpuCount = uint16_t(RTMpGetCount());
    pGip->possibleCpuCount = uint16_t(RTMpGetCount());
    pGip->maxCpuId = RTMpGetMaxCpuId();
    for (uint16_t &i : pGip->cpuIndexBySetIndex)
        i = UINT16_MAX;
    uint64_t const u64NanoTS = RTTimeSystemNanoTS();
    uint32_t const uIntervalTsc = uint32_t((uint64_t(1) << 32) / uHz);
    for (uint32_t i = 0; i < cCpus; i++)
    {
        SUPGlobalInfoPageCpu &cpu = pGip->cpus[i];
        cpu.transactionId = 2;
        cpu.updateIntervalTsc = uIntervalTsc;
        cpu.u64NanoTS = u64NanoTS;
        cpu.tsc = NtSimReadTsc();
        cpu.cpuHz = (uint64_t(1) << 32) + 1;
        for (uint32_t &h : cpu.tscIntervalHistory)
            h = uIntervalTsc;
        cpu.enmState = SUPGIPCPU_STATE_INVALID;
        cpu.idCpu = NIL_RTCPUID;
        cpu.cpuSetIndex = UINT16_MAX;
        cpu.apicId = UINT16_MAX;
    }
}

/** Rewinds one record by an interval so that the first tick after a pause sees a normal step. */
void ResumeRecord(SUPGlobalInfoPageCpu &cpu, uint64_t u64NanoTS) noexcept
{
    AtomicWrite(&cpu.tsc, NtSimReadTsc() - cpu.updateIntervalTsc);
    AtomicWrite(&cpu.u64NanoTS, u64NanoTS);
}

void ResumeWorker(RTCPUID idCpu, void *pvUser1, void *pvUser2) noexcept
{
    auto *pGip = static_cast<SUPGlobalInfoPage *>(pvUser1);
    uint32_t const i = pGip->cpuIndexByApicId[CurrentApicId()];
    if (i < pGip->cpuCount && pGip->cpus[i].idCpu == idCpu)
        ResumeRecord(pGip->cpus[i], *static_cast<uint64_t *>(pvUser2));
}

/** The first user: a finer system clock, a new generation for readers, the timer started. */
void GipFirstUser(PSUPDRVDEVICE pDevExt, SUPGlobalInfoPage *pGip) noexcept
{
    for (uint32_t uReq : {976563u, 1000000u, 1953125u, 2000000u})
    {
        uint32_t uGranted = 0;
        if (RT_SUCCESS(RTTimerRequestSystemGranularity(uReq, &uGranted)))
        {
            pDevExt->u32SystemTimerGranularityGrant = uGranted;
            break;
        }
    }
    uint32_t const idTrans = pGip->cpus[0].transactionId;
    if (idTrans != 2)
    {
        AtomicWrite(&pGip->cpus[0].transactionId, (idTrans + 4095) & ~uint32_t(4095));
        AtomicWrite(&pGip->nanoTsLastUpdateHz, uint64_t(0));
    }
    uint64_t u64NanoTS = RTTimeSystemNanoTS() - pGip->updateIntervalNs;
    if (pGip->u32Mode == SUPGIP_MODE_SYNC_TSC || RTMpGetOnlineCount() == 1)
        ResumeRecord(pGip->cpus[0], u64NanoTS);
    else
        RTMpOnAll(ResumeWorker, pGip, &u64NanoTS);
    RTTimerStart(static_cast<PRTTIMER>(pDevExt->pGipTimer), 0);
}

class GipLock
{
public:
    explicit GipLock(PSUPDRVDEVICE pDevExt) noexcept : m_hMtx(pDevExt->mtxGip)
    {
        RTSemMutexRequest(m_hMtx, RT_INDEFINITE_WAIT);
    }
    ~GipLock() { RTSemMutexRelease(m_hMtx); }
    GipLock(const GipLock &) = delete;
    GipLock &operator=(const GipLock &) = delete;

private:
    RTSEMMUTEX m_hMtx;
};

} // namespace

void supdrvGipMpEvent(RTMPEVENT enmEvent, uint32_t idCpu, void *pvUser) noexcept
{
    auto *pDevExt = static_cast<PSUPDRVDEVICE>(pvUser);
    SUPGlobalInfoPage *pGip = Gip(pDevExt);
    if (enmEvent == RTMPEVENT_ONLINE)
    {
        if (pGip)
            MpEventOnline(pGip, idCpu);
        return;
    }
    if (pGip)
    {
        int const iSet = RTMpCpuIdToSetIndex(idCpu);
        if (iSet >= 0 && iSet < int(SUPGIP_MAX_CPUS))
        {
            uint32_t const i = pGip->cpuIndexBySetIndex[iSet];
            if (i < pGip->cpuCount && pGip->cpus[i].idCpu == idCpu)
            {
                ClearBit(pGip->onlineCpuSet, iSet);
                AtomicWrite(&pGip->cpus[i].enmState, uint32_t(SUPGIPCPU_STATE_OFFLINE));
            }
        }
    }
    uint32_t const idMaster = AtomicRead(&pDevExt->idGipMaster);
    if (idMaster == idCpu)
    {
        RTCPUID idNew = NIL_RTCPUID;
        for (int iSet = 0; iSet < int(SUPGIP_MAX_CPUS) && idNew == NIL_RTCPUID; iSet++)
        {
            RTCPUID const idCand = RTMpCpuIdFromSetIndex(iSet);
            if (idCand != NIL_RTCPUID && idCand != idCpu && RTMpIsCpuOnline(idCand))
                idNew = idCand;
        }
        AtomicCmpXchg(&pDevExt->idGipMaster, idNew, idMaster);
    }
}

int supdrvGipCreateEx(PSUPDRVDEVICE pDevExt, uint32_t cCpus) noexcept
{
    if (cCpus > SUPGIP_MAX_CPUS)
    {
        SUPR0Printf("QuilDrv: Too many CPUs (%u) for the GIP (max %u)\n", cCpus, SUPGIP_MAX_CPUS);
        return VERR_TOO_MANY_CPUS;
    }
    size_t const cb = SUPGipSize(cCpus);
    uint32_t const cPages = uint32_t((cb + 4095) / 4096);
    int rc = RTR0MemObjAllocContTag(&pDevExt->GipMemObj, cb, false, kGipTag);
    if (RT_FAILURE(rc))
    {
        SUPR0Printf("supdrvGipCreate: failed to allocate the GIP page. rc=%d\n", rc);
        pDevExt->GipMemObj = NIL_RTR0MEMOBJ;
        return rc;
    }
    auto *pGip = static_cast<SUPGlobalInfoPage *>(RTR0MemObjAddress(pDevExt->GipMemObj));
    uint64_t const HCPhys = RTR0MemObjGetPagePhysAddr(pDevExt->GipMemObj, 0);

    uint32_t uInterval = RTTimerGetSystemGranularity();
    if (uInterval < kMinIntervalNs)
        uInterval = uInterval ? (kMinIntervalNs + uInterval - 1) / uInterval * uInterval : kMinIntervalNs;
    uint32_t const uHz = uint32_t(kNsPerSec / uInterval);

    GipSetup(pGip, cCpus, cPages, GipModeChoose(), uHz);
    pDevExt->pGip = pGip;
    pDevExt->HCPhysGip = HCPhys;
    pDevExt->cGipUsers = 0;

    PRTTIMER pTimer = nullptr;
    if (pGip->u32Mode == SUPGIP_MODE_ASYNC_TSC)
    {
        rc = RTTimerCreateEx(&pTimer, uInterval, RTTIMER_F_CPU_ALL, GipTimerAsync, pDevExt);
        if (rc == VERR_NOT_SUPPORTED)
        {
            SUPR0Printf("supdrvGipCreate: omni timer not supported, falling back to synchronous mode\n");
            pGip->u32Mode = SUPGIP_MODE_SYNC_TSC;
        }
    }
    if (pGip->u32Mode == SUPGIP_MODE_SYNC_TSC)
        rc = RTTimerCreateEx(&pTimer, uInterval, 0, GipTimerSync, pDevExt);
    if (RT_FAILURE(rc))
    {
        SUPR0Printf("supdrvGipCreate: failed create GIP timer at %u ns interval. rc=%Rrc\n", uInterval, rc);
        supdrvGipTeardown(pDevExt);
        return rc;
    }
    pDevExt->pGipTimer = pTimer;

    rc = RTMpNotificationRegister(supdrvGipMpEvent, pDevExt);
    if (RT_FAILURE(rc))
    {
        SUPR0Printf("supdrvGipCreate: failed to register MP event notfication. rc=%Rrc\n", rc);
        supdrvGipTeardown(pDevExt);
        return rc;
    }
    rc = RTMpOnAll(MpEventOnlineWorker, pGip, nullptr);
    if (RT_FAILURE(rc))
    {
        SUPR0Printf("supdrvGipCreate: RTMpOnAll failed with rc=%Rrc\n", rc);
        RTMpNotificationDeregister(supdrvGipMpEvent, pDevExt);
        supdrvGipTeardown(pDevExt);
        return rc;
    }
    __atomic_store_n(&g_pSUPGlobalInfoPage, static_cast<void *>(pGip), __ATOMIC_RELEASE);
    return VINF_SUCCESS;
}

int supdrvGipCreate(PSUPDRVDEVICE pDevExt) noexcept
{
    return supdrvGipCreateEx(pDevExt, RTMpGetArraySize());
}

void supdrvGipTeardown(PSUPDRVDEVICE pDevExt) noexcept
{
    if (SUPGlobalInfoPage *pGip = Gip(pDevExt))
    {
        AtomicWrite(&pGip->u32Magic, 0u);
        AtomicWrite(&pGip->cpus[0].u64NanoTS, uint64_t(0));
        AtomicWrite(&pGip->cpus[0].tsc, uint64_t(0));
        AtomicWrite(&pGip->cpus[0].tscHistoryHead, 0u);
        pDevExt->pGip = nullptr;
    }
    __atomic_store_n(&g_pSUPGlobalInfoPage, static_cast<void *>(nullptr), __ATOMIC_RELEASE);
    if (pDevExt->pGipTimer)
    {
        RTTimerDestroy(static_cast<PRTTIMER>(pDevExt->pGipTimer));
        pDevExt->pGipTimer = nullptr;
    }
    if (pDevExt->GipMemObj != NIL_RTR0MEMOBJ)
    {
        RTR0MemObjFree(pDevExt->GipMemObj, true);
        pDevExt->GipMemObj = NIL_RTR0MEMOBJ;
    }
    pDevExt->HCPhysGip = NIL_RTHCPHYS;
    if (pDevExt->u32SystemTimerGranularityGrant)
    {
        RTTimerReleaseSystemGranularity(pDevExt->u32SystemTimerGranularityGrant);
        pDevExt->u32SystemTimerGranularityGrant = 0;
    }
}

int SUPR0GipMap(PSUPDRVSESSION pSession, RTR3PTR *ppGipR3, RTHCPHYS *pHCPhysGip) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if ((ppGipR3 && !RT_VALID_PTR(reinterpret_cast<uintptr_t>(ppGipR3)))
        || (pHCPhysGip && !RT_VALID_PTR(reinterpret_cast<uintptr_t>(pHCPhysGip))))
        return VERR_INVALID_POINTER;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;
    RTR3PTR pGipR3 = 0;
    RTHCPHYS HCPhys = NIL_RTHCPHYS;
    int rc = VINF_SUCCESS;
    {
        GipLock lock(pDevExt);
        SUPGlobalInfoPage *pGip = Gip(pDevExt);
        if (!pGip)
            rc = VERR_GENERAL_FAILURE;
        else
        {
            if (ppGipR3)
            {
                if (pSession->GipMapObjR3 == NIL_RTR0MEMOBJ)
                    // Clients only read the page: a writable view would let one process corrupt
                    // the time base of every other.
                    rc = RTR0MemObjMapUserTag(&pSession->GipMapObjR3, pDevExt->GipMemObj, NIL_RTR3PTR, 0,
                                              RTMEMPROT_READ, RTR0ProcHandleSelf(), kGipTag);
                if (RT_SUCCESS(rc))
                    pGipR3 = RTR0MemObjAddressR3(pSession->GipMapObjR3);
                else
                    pSession->GipMapObjR3 = NIL_RTR0MEMOBJ;
            }
            if (RT_SUCCESS(rc))
                HCPhys = pDevExt->HCPhysGip;
            if (RT_SUCCESS(rc) && !pSession->fGipReferenced)
            {
                pSession->fGipReferenced = true;
                if (++pDevExt->cGipUsers == 1)
                    GipFirstUser(pDevExt, pGip);
            }
        }
    }
    if (ppGipR3)
        *ppGipR3 = pGipR3;
    if (pHCPhysGip)
        *pHCPhysGip = HCPhys;
    return rc;
}

int SUPR0GipUnmap(PSUPDRVSESSION pSession) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    PSUPDRVDEVICE pDevExt = pSession->pDevExt;
    GipLock lock(pDevExt);
    int rc = VINF_SUCCESS;
    if (pSession->GipMapObjR3 != NIL_RTR0MEMOBJ)
    {
        rc = RTR0MemObjFree(pSession->GipMapObjR3, false);
        if (RT_SUCCESS(rc))
            pSession->GipMapObjR3 = NIL_RTR0MEMOBJ;
    }
    if (pSession->fGipReferenced && RT_SUCCESS(rc))
    {
        pSession->fGipReferenced = false;
        if (pDevExt->cGipUsers > 0 && --pDevExt->cGipUsers == 0)
        {
            if (pDevExt->pGipTimer)
                RTTimerStop(static_cast<PRTTIMER>(pDevExt->pGipTimer));
            if (pDevExt->u32SystemTimerGranularityGrant)
            {
                RTTimerReleaseSystemGranularity(pDevExt->u32SystemTimerGranularityGrant);
                pDevExt->u32SystemTimerGranularityGrant = 0;
            }
        }
    }
    return rc;
}

int supdrvIOCtlGipMap(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = reinterpret_cast<SUPGIPMAP *>(pReqHdr);
    RTR3PTR pGipR3 = 0;
    RTHCPHYS HCPhys = NIL_RTHCPHYS;
    pReq->Hdr.rc = SUPR0GipMap(pSession, &pGipR3, &HCPhys);
    pReq->Out.gipPhysAddr = HCPhys;
    pReq->Out.gipUserAddr = pGipR3;
    if (RT_SUCCESS(pReq->Hdr.rc))
        pReq->Out.gipKernelAddr = reinterpret_cast<uintptr_t>(pDevExt->pGip);
    return 0;
}

int supdrvIOCtlGipUnmap(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    pReqHdr->rc = SUPR0GipUnmap(pSession);
    return 0;
}
