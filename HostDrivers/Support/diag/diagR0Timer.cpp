// The timer self-check module: one-shot, periodic, restarted, self-destroyed, processor-bound
// and all-processor kernel timers against their documented behaviour. Also carries the
// information page's timestamp readers and exports them as the module's time services.
#include "diagR0Imports.h"
#include "diagR0TimerRuntime.h"

#include <sup/SUPTimeNanoTS.h>

#include <cstring>

namespace {

enum : uint32_t
{
    DIAGR0TIMER_SANITY_OK = 1,
    DIAGR0TIMER_SANITY_FAILURE = 2,
    DIAGR0TIMER_ONE_SHOT_BASIC = 10,
    DIAGR0TIMER_ONE_SHOT_BASIC_HIRES,
    DIAGR0TIMER_PERIODIC_BASIC,
    DIAGR0TIMER_PERIODIC_BASIC_HIRES,
    DIAGR0TIMER_ONE_SHOT_RESTART,
    DIAGR0TIMER_ONE_SHOT_RESTART_HIRES,
    DIAGR0TIMER_ONE_SHOT_DESTROY,
    DIAGR0TIMER_ONE_SHOT_DESTROY_HIRES,
    DIAGR0TIMER_ONE_SHOT_SPECIFIC,
    DIAGR0TIMER_ONE_SHOT_SPECIFIC_HIRES,
    DIAGR0TIMER_PERIODIC_CSSD_LOOPS,
    DIAGR0TIMER_PERIODIC_CSSD_LOOPS_HIRES,
    DIAGR0TIMER_PERIODIC_CHANGE_INTERVAL,
    DIAGR0TIMER_PERIODIC_CHANGE_INTERVAL_HIRES,
    DIAGR0TIMER_PERIODIC_SPECIFIC,
    DIAGR0TIMER_PERIODIC_SPECIFIC_HIRES,
    DIAGR0TIMER_PERIODIC_OMNI,
    DIAGR0TIMER_PERIODIC_OMNI_HIRES,
};

// The error text of the running request: entries on their own lines, failures marked '!',
// notes '?'. Shared by the handler and the callbacks without a lock.
char g_szErr[2048];
uint32_t g_cErrors;

bool Room(size_t *pcch)
{
    size_t const cch = diag::RTStrNLen(g_szErr, sizeof(g_szErr));
    *pcch = cch;
    return sizeof(g_szErr) - cch > 10;
}

void AppendV(const char *pszFormat, va_list va)
{
    size_t cch;
    if (Room(&cch))
        r0::RTStrPrintfV(&g_szErr[cch], sizeof(g_szErr) - cch, pszFormat, va);
}

void Append(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    AppendV(pszFormat, va);
    va_end(va);
}

/** Starts an entry on a new line with its mark. */
void Entry(char chMark)
{
    size_t cch;
    if (Room(&cch))
        Append(cch && g_szErr[cch - 1] != '\n' ? "\n%c" : "%c", chMark);
}

void Failure(const char *pszFormat, ...)
{
    __atomic_add_fetch(&g_cErrors, 1u, __ATOMIC_SEQ_CST);
    Entry('!');
    va_list va;
    va_start(va, pszFormat);
    AppendV(pszFormat, va);
    va_end(va);
}

void Note(const char *pszFormat, ...)
{
    Entry('?');
    va_list va;
    va_start(va, pszFormat);
    AppendV(pszFormat, va);
    va_end(va);
}

/** A check: on failure an entry naming it, then the detail on the same entry. */
bool Check(bool fOk, unsigned uLine, const char *pszExpr, const char *pszDetail = nullptr, ...)
{
    if (fOk)
        return true;
    Failure("line %u: expression failed: %s - ", uLine, pszExpr);
    if (pszDetail)
    {
        va_list va;
        va_start(va, pszDetail);
        AppendV(pszDetail, va);
        va_end(va);
    }
    return false;
}

/** A call's status against the expected one. */
bool CheckRc(int rc, int rcExpect, unsigned uLine, const char *pszCall)
{
    if (rc == rcExpect)
        return true;
    Failure("line %u: %s: expected %Rrc, got %Rrc", uLine, pszCall, rcExpect, rc);
    return false;
}

uint32_t Errors()
{
    return __atomic_load_n(&g_cErrors, __ATOMIC_SEQ_CST);
}

uint32_t Read(const uint32_t *pu)
{
    return __atomic_load_n(pu, __ATOMIC_SEQ_CST);
}

/** One test's state, zeroed before every start. */
struct TimerState
{
    uint64_t au64ShotTimes[10];
    uint32_t cShots;
    uint32_t iActionShot;
    int32_t rc;
    bool fPeriodic;
    union
    {
        struct
        {
            uint32_t idCpu;
            bool fFailed;
        } Specific;
        struct
        {
            uint32_t cNsStep;
            uint32_t cNsCur;
            uint32_t cNsMin;
            uint32_t cNsMax;
            bool fRising;
            uint8_t cShotsBetweenChanges;
        } ChgInt;
    } u;
};

struct OmniCpu
{
    uint64_t u64Start;
    uint64_t u64Last;
    uint32_t cTicks;
};

void Zero(TimerState &state)
{
    memset(static_cast<void *>(&state), 0, sizeof(state));
}

/** Sleeps cMsSleep at a time, at most cLoops times, until fnDone answers true. */
template <typename F> void WaitFor(uint32_t cMsSleep, uint32_t cLoops, F fnDone)
{
    for (uint32_t i = 0; i < cLoops && !fnDone(); i++)
        r0::RTThreadSleep(cMsSleep);
}

/** Counts the shot (from 1), notes its time, checks the tick against it. */
uint32_t CountShot(TimerState *pState, uint64_t iTick)
{
    uint32_t const iShot = __atomic_add_fetch(&pState->cShots, 1u, __ATOMIC_SEQ_CST);
    if (iShot <= 10)
        pState->au64ShotTimes[iShot - 1] = r0::RTTimeSystemNanoTS();
    if (pState->fPeriodic)
        Check(iShot == iTick, 101, "iShot == iTick", "iShot=%u iTick=%u\n", iShot, uint32_t(iTick));
    else
        Check(iTick == 1, 102, "iTick == 1", "iShot=%u iTick=%u\n", iShot, uint32_t(iTick));
    return iShot;
}

void diagR0TimerCallbackU32Counter(r0::PRTTIMER, void *pvUser, uint64_t iTick)
{
    CountShot(static_cast<TimerState *>(pvUser), iTick);
}

void diagR0TimerCallbackSpecific(r0::PRTTIMER, void *pvUser, uint64_t iTick)
{
    auto *pState = static_cast<TimerState *>(pvUser);
    r0::RTCPUID const idCpu = r0::RTMpCpuId();
    if (!Check(pState->u.Specific.idCpu == idCpu, 111, "pState->u.Specific.idCpu == idCpu",
               "idCpu=%u, expected %u\n", idCpu, pState->u.Specific.idCpu))
        pState->u.Specific.fFailed = true;
    CountShot(pState, iTick);
}

void diagR0TimerCallbackRestartOnce(r0::PRTTIMER pTimer, void *pvUser, uint64_t iTick)
{
    auto *pState = static_cast<TimerState *>(pvUser);
    if (CountShot(pState, iTick) - 1 == pState->iActionShot)
    {
        pState->rc = r0::RTTimerStart(pTimer, 10000000);
        CheckRc(pState->rc, DIAG_VINF_SUCCESS, 121, "pState->rc = RTTimerStart(pTimer, 10000000 )");
    }
}

void diagR0TimerCallbackDestroyOnce(r0::PRTTIMER pTimer, void *pvUser, uint64_t iTick)
{
    auto *pState = static_cast<TimerState *>(pvUser);
    if (CountShot(pState, iTick) - 1 == pState->iActionShot)
        __atomic_store_n(&pState->rc, r0::RTTimerDestroy(pTimer), __ATOMIC_SEQ_CST);
}

void diagR0TimerCallbackChangeInterval(r0::PRTTIMER pTimer, void *pvUser, uint64_t iTick)
{
    auto *pState = static_cast<TimerState *>(pvUser);
    auto &ci = pState->u.ChgInt;
    uint32_t const iShot = __atomic_add_fetch(&pState->cShots, 1u, __ATOMIC_SEQ_CST) - 1;
    if (iShot < 10)
        pState->au64ShotTimes[iShot] = r0::RTTimeSystemNanoTS();
    Check(iShot + 1 == iTick, 131, "iShot + 1 == iTick", "iShot=%u iTick=%u\n", iShot, uint32_t(iTick));
    if (!(iShot % ci.cShotsBetweenChanges))
    {
        if (ci.fRising)
        {
            ci.cNsCur += ci.cNsStep;
            if (ci.cNsCur > ci.cNsMax || !ci.cNsCur)
            {
                ci.cNsCur = ci.cNsMax;
                ci.fRising = false;
            }
        }
        else
        {
            ci.cNsCur -= ci.cNsStep;
            if (ci.cNsCur < ci.cNsMin || !ci.cNsCur || ci.cNsCur > ci.cNsMax)
            {
                ci.cNsCur = ci.cNsMin;
                ci.fRising = true;
            }
        }
        CheckRc(r0::RTTimerChangeInterval(pTimer, ci.cNsCur), DIAG_VINF_SUCCESS, 132,
                "RTTimerChangeInterval(pTimer, pState->u.ChgInt.cNsCurInterval)");
    }
    if (iShot == pState->iActionShot)
        __atomic_store_n(&pState->rc, r0::RTTimerStop(pTimer), __ATOMIC_SEQ_CST);
}

void diagR0TimerCallbackOmni(r0::PRTTIMER, void *pvUser, uint64_t iTick)
{
    auto *paCpus = static_cast<OmniCpu *>(pvUser);
    r0::RTCPUID const idCpu = r0::RTMpCpuId();
    int const iCpu = r0::RTMpCpuIdToSetIndex(idCpu);
    uint64_t const u64Now = r0::RTTimeSystemNanoTS();
    if (!Check(iCpu >= 0 && unsigned(iCpu) < r0::RTCPUSET_MAX_CPUS, 141, "iCpu < RTCPUSET_MAX_CPUS",
               "iCpu=%d idCpu=%u\n", iCpu, idCpu))
        return;
    OmniCpu &cpu = paCpus[iCpu];
    uint32_t const iCountedTick = __atomic_add_fetch(&cpu.cTicks, 1u, __ATOMIC_SEQ_CST);
    Check(iCountedTick == iTick, 142, "iCountedTick == iTick", "iCountedTick=%u iTick=%u iCpu=%d idCpu=%u\n",
          iCountedTick, uint32_t(iTick), iCpu, idCpu);
    cpu.u64Last = u64Now;
    if (!cpu.u64Start)
    {
        cpu.u64Start = u64Now;
        Check(iCountedTick == 1, 143, "iCountedTick == 1", "iCountedTick=%u iCpu=%d idCpu=%u\n", iCountedTick, iCpu,
              idCpu);
    }
}

/** Creates a timer, reporting a failure; null then. */
r0::PRTTIMER Create(uint64_t u64Interval, uint32_t fFlags, r0::PFNRTTIMER pfn, void *pvUser, unsigned uLine)
{
    r0::PRTTIMER pTimer = nullptr;
    if (!CheckRc(r0::RTTimerCreateEx(&pTimer, u64Interval, fFlags, pfn, pvUser), DIAG_VINF_SUCCESS, uLine,
                 "RTTimerCreateEx(&pTimer, ...)"))
        return nullptr;
    return pTimer;
}

void Destroy(r0::PRTTIMER pTimer, unsigned uLine)
{
    CheckRc(r0::RTTimerDestroy(pTimer), DIAG_VINF_SUCCESS, uLine, "RTTimerDestroy(pTimer)");
}

void OneShotBasic(uint32_t fFlags)
{
    TimerState state;
    Zero(state);
    r0::PRTTIMER pTimer = Create(0, fFlags, diagR0TimerCallbackU32Counter, &state, 200);
    if (!pTimer)
        return;
    // Fires once and is suspended afterwards, so a second start needs no stop.
    for (unsigned uRun = 0; uRun < 2; uRun++)
    {
        Zero(state);
        if (!CheckRc(r0::RTTimerStart(pTimer, 0), DIAG_VINF_SUCCESS, 201 + uRun, "RTTimerStart(pTimer, 0)"))
            break;
        WaitFor(5, 1000, [&] { return Read(&state.cShots) != 0; });
        Check(Read(&state.cShots) == 1, 203 + uRun, "ASMAtomicUoReadU32(&State.cShots) == 1", "cShots=%u\n",
              Read(&state.cShots));
    }
    // A stop before the first delay has passed keeps it from firing.
    Zero(state);
    if (CheckRc(r0::RTTimerStart(pTimer, 5 * UINT64_C(1000000000)), DIAG_VINF_SUCCESS, 205,
                "RTTimerStart(pTimer, 5*UINT64_C(1000000000))"))
    {
        CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 206, "RTTimerStop(pTimer)");
        r0::RTThreadSleep(1);
        Check(Read(&state.cShots) == 0, 207, "ASMAtomicUoReadU32(&State.cShots) == 0", "cShots=%u\n",
              Read(&state.cShots));
    }
    // Starting an active timer and stopping a suspended one are refused.
    Zero(state);
    if (CheckRc(r0::RTTimerStart(pTimer, 5 * UINT64_C(1000000000)), DIAG_VINF_SUCCESS, 208,
                "RTTimerStart(pTimer, 5*UINT64_C(1000000000))"))
    {
        CheckRc(r0::RTTimerStart(pTimer, 0), DIAG_VERR_TIMER_ACTIVE, 209, "RTTimerStart(pTimer, 0)");
        CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 210, "RTTimerStop(pTimer)");
        CheckRc(r0::RTTimerStop(pTimer), DIAG_VERR_TIMER_SUSPENDED, 211, "RTTimerStop(pTimer)");
        r0::RTThreadSleep(1);
        Check(Read(&state.cShots) == 0, 212, "ASMAtomicUoReadU32(&State.cShots) == 0", "cShots=%u\n",
              Read(&state.cShots));
    }
    CheckRc(r0::RTTimerDestroy(pTimer), DIAG_VINF_SUCCESS, 213, "RTTimerDestroy(pTimer)");
    CheckRc(r0::RTTimerDestroy(nullptr), DIAG_VINF_SUCCESS, 214, "RTTimerDestroy(NIL_RTTIMER)");
}

void PeriodicBasic(uint32_t fFlags)
{
    TimerState state;
    Zero(state);
    r0::PRTTIMER pTimer = Create(100000000, fFlags, diagR0TimerCallbackU32Counter, &state, 300);
    if (!pTimer)
        return;
    for (unsigned uPass = 0; uPass < 2; uPass++)
    {
        Zero(state);
        state.fPeriodic = true;
        uint64_t const u64Start = r0::RTTimeSystemNanoTS();
        if (!CheckRc(r0::RTTimerStart(pTimer, 100000000), DIAG_VINF_SUCCESS, 301, "RTTimerStart(pTimer, 100000000)"))
            break;
        WaitFor(10, 1000, [&] { return Read(&state.cShots) >= 10; });
        CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 302, "RTTimerStop(pTimer)");
        Check(Read(&state.cShots) == 10, 303, "ASMAtomicUoReadU32(&State.cShots) == 10", "cShots=%u\n",
              Read(&state.cShots));

        uint32_t const cErrorsBefore = Errors();
        uint64_t u64Prev = u64Start;
        int64_t uMaxDelta = 0, uMinDelta = INT64_MAX;
        constexpr uint32_t uMin = 50000000, uMax = 150000000;
        for (uint32_t iShot = 0; iShot < 10; iShot++)
        {
            int64_t const uDelta = int64_t(state.au64ShotTimes[iShot] - u64Prev);
            Check(uDelta >= uMin, 304, "uDelta >= uMin", "iShot=%u uDelta=%lld uMin=%u\n", iShot,
                  static_cast<long long>(uDelta), uMin);
            Check(uDelta <= uMax, 305, "uDelta <= uMax", "iShot=%u uDelta=%lld uMax=%u\n", iShot,
                  static_cast<long long>(uDelta), uMax);
            uMaxDelta = uDelta > uMaxDelta ? uDelta : uMaxDelta;
            uMinDelta = uDelta < uMinDelta ? uDelta : uMinDelta;
            u64Prev = state.au64ShotTimes[iShot];
        }
        Note("uMaxDelta=%llu uMinDelta=%llu\n", static_cast<unsigned long long>(uMaxDelta),
             static_cast<unsigned long long>(uMinDelta));
        if (Errors() != cErrorsBefore)
            break;
    }
    Destroy(pTimer, 306);
}

void OneShotRestart(uint32_t fFlags, uint32_t cNsSysHz)
{
    for (unsigned uRun = 0; uRun < 2; uRun++)
    {
        TimerState state;
        Zero(state);
        state.iActionShot = 0;
        r0::PRTTIMER pTimer = Create(0, fFlags, diagR0TimerCallbackRestartOnce, &state, 400);
        if (!pTimer)
            return;
        uint64_t const u64First = uRun ? cNsSysHz : 0;
        if (CheckRc(r0::RTTimerStart(pTimer, u64First), DIAG_VINF_SUCCESS, 401, "RTTimerStart(pTimer, u64First)"))
        {
            WaitFor(5, 1000, [&] { return Read(&state.cShots) >= 2; });
            Check(Read(&state.cShots) == 2, 402, "ASMAtomicUoReadU32(&State.cShots) == 2", "cShots=%u\n",
                  Read(&state.cShots));
        }
        Destroy(pTimer, 403);
    }
}

void OneShotDestroy(uint32_t fFlags, uint32_t cNsSysHz)
{
    for (unsigned uRun = 0; uRun < 2; uRun++)
    {
        TimerState state;
        Zero(state);
        state.rc = DIAG_VERR_IPE_UNINITIALIZED_STATUS;
        state.iActionShot = 0;
        r0::PRTTIMER pTimer = Create(0, fFlags, diagR0TimerCallbackDestroyOnce, &state, 500);
        if (!pTimer)
            return;
        uint64_t const u64First = uRun ? cNsSysHz : 0;
        if (!CheckRc(r0::RTTimerStart(pTimer, u64First), DIAG_VINF_SUCCESS, 501, "RTTimerStart(pTimer, u64First)"))
        {
            Destroy(pTimer, 502);
            return;
        }
        // The callback counts the shot before it destroys the timer: wait for its status too.
        WaitFor(5, 1000, [&] {
            return Read(&state.cShots) != 0
                && __atomic_load_n(&state.rc, __ATOMIC_SEQ_CST) != DIAG_VERR_IPE_UNINITIALIZED_STATUS;
        });
        Check(Read(&state.cShots) == 1, 503, "ASMAtomicReadU32(&State.cShots) == 1", "cShots=%u\n",
              Read(&state.cShots));
        int const rc = __atomic_load_n(&state.rc, __ATOMIC_SEQ_CST);
        Check(rc == DIAG_VINF_SUCCESS, 504, "State.rc == VINF_SUCCESS", "rc=%Rrc\n", rc);
        if (rc != DIAG_VINF_SUCCESS)
            Destroy(pTimer, 505);
    }
}

/** A processor-bound timer on each online processor: one shot (cRuns 5) or periodic (cRuns 3). */
void Specific(uint32_t fFlags, uint32_t cNsSysHz, bool fPeriodic)
{
    r0::RTCPUSET onlineSet;
    r0::RTMpGetOnlineSet(&onlineSet);
    for (int iCpu = 0; unsigned(iCpu) < r0::RTCPUSET_MAX_CPUS && !Errors(); iCpu++)
    {
        if (!r0::RTCpuSetIsMemberByIndex(&onlineSet, iCpu))
            continue;
        TimerState state;
        Zero(state);
        r0::RTCPUID const idCpu = r0::RTMpCpuIdFromSetIndex(iCpu);
        r0::PRTTIMER pTimer = nullptr;
        int rc = r0::RTTimerCreateEx(&pTimer, fPeriodic ? cNsSysHz : 0,
                                     fFlags | r0::RTTIMER_F_CPU_SPECIFIC | uint32_t(iCpu), diagR0TimerCallbackSpecific,
                                     &state);
        if (rc == DIAG_VERR_NOT_SUPPORTED)
        {
            Note("specific timer are not supported, skipping\n");
            return;
        }
        if (!CheckRc(rc, DIAG_VINF_SUCCESS, 600, "RTTimerCreateEx(&pTimer, ..., RTTIMER_F_CPU_SPECIFIC | iCpu, ...)"))
            return;
        unsigned const cRuns = fPeriodic ? 3 : 5;
        for (uint32_t i = 0; i < cRuns && !Errors(); i++)
        {
            Zero(state);
            state.fPeriodic = fPeriodic;
            state.u.Specific.idCpu = idCpu;
            uint64_t const u64First = fPeriodic ? 0 : uint64_t(i & 2 ? cNsSysHz : cNsSysHz / 2) * (i & 1);
            uint64_t const u64Start = r0::RTTimeSystemNanoTS();
            if (!CheckRc(r0::RTTimerStart(pTimer, u64First), DIAG_VINF_SUCCESS, 601, "RTTimerStart(pTimer, u64First)"))
                break;
            if (fPeriodic)
            {
                WaitFor(5, 1000, [&] { return Read(&state.cShots) >= 8; });
                CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 602, "RTTimerStop(pTimer)");
                Check(Read(&state.cShots) > 5, 603, "ASMAtomicReadU32(&State.cShots) > 5", "cShots=%u iCpu=%u i=%u\n",
                      Read(&state.cShots), iCpu, i);
            }
            else
            {
                WaitFor(5, 1000, [&] { return Read(&state.cShots) != 0; });
                uint64_t const cNsElapsed = r0::RTTimeSystemNanoTS() - u64Start;
                Check(Read(&state.cShots) == 1, 604, "ASMAtomicReadU32(&State.cShots) == 1",
                      "cShots=%u iCpu=%u i=%u iCurCpu=%u cNsElapsed=%'llu\n", Read(&state.cShots), iCpu, i,
                      r0::RTMpCpuId(), static_cast<unsigned long long>(cNsElapsed));
            }
            CheckRc(state.rc, DIAG_VINF_SUCCESS, 605, "State.rc");
            Check(!state.u.Specific.fFailed, 606, "!State.u.Specific.fFailed", "iCpu=%u i=%u\n", iCpu, i);
        }
        Destroy(pTimer, 607);
    }
}

void StartStopStress(uint32_t fFlags, uint32_t cNsSysHz)
{
    for (unsigned iTimer = 0; iTimer < 40; iTimer++)
    {
        TimerState state;
        Zero(state);
        r0::PRTTIMER pTimer = Create(cNsSysHz, fFlags, diagR0TimerCallbackU32Counter, &state, 700);
        if (!pTimer)
            return;
        for (unsigned i = 0; i < 10; i++)
        {
            Zero(state);
            state.fPeriodic = true;
            if (!CheckRc(r0::RTTimerStart(pTimer, iTimer < 20 ? 0 : cNsSysHz), DIAG_VINF_SUCCESS, 701,
                         "RTTimerStart(pTimer, u64First)"))
                break;
            WaitFor(1, 1000, [&] { return Read(&state.cShots) >= 2; });
            CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 702, "RTTimerStop(pTimer)");
        }
        Destroy(pTimer, 703);
    }
}

/** Bit 0 of fArg: start at the maximum rising; bit 1: first delay one interval; bit 2: change every shot. */
void ChangeInterval(uint32_t fFlags, uint32_t cNsSysHz, bool fHighRes, uint64_t fArg)
{
    TimerState state;
    Zero(state);
    auto &ci = state.u.ChgInt;
    ci.cNsMin = fHighRes ? 10000 : cNsSysHz;
    ci.cNsMax = fHighRes ? 20000000 : 4 * cNsSysHz;
    ci.cNsStep = (ci.cNsMax - ci.cNsMin) / 10;
    ci.fRising = fArg & 1;
    ci.cNsCur = fArg & 1 ? ci.cNsMax : ci.cNsMin;
    ci.cShotsBetweenChanges = fArg & 4 ? 1 : 3;
    state.iActionShot = 42;
    state.fPeriodic = true;
    state.rc = DIAG_VERR_IPE_UNINITIALIZED_STATUS;
    if (!Check(ci.cNsMin > 1000, 800, "State.u.ChgInt.cNsMinInterval > 1000")
        || !Check(ci.cNsMax > ci.cNsMin, 801, "State.u.ChgInt.cNsMaxInterval > State.u.ChgInt.cNsMinInterval"))
        return;
    r0::PRTTIMER pTimer = Create(cNsSysHz, fFlags, diagR0TimerCallbackChangeInterval, &state, 802);
    if (!pTimer)
        return;
    int rc = r0::RTTimerChangeInterval(pTimer, ci.cNsMin);
    if (rc == DIAG_VERR_NOT_SUPPORTED)
    {
        Note("RTTimerChangeInterval not supported, skipped");
        Destroy(pTimer, 803);
        return;
    }
    if (CheckRc(rc, DIAG_VINF_SUCCESS, 804, "RTTimerChangeInterval(pTimer, State.u.ChgInt.cNsMinInterval)")
        && CheckRc(r0::RTTimerStart(pTimer, fArg & 2 ? ci.cNsCur : 0), DIAG_VINF_SUCCESS, 805,
                   "RTTimerStart(pTimer, u64First)"))
    {
        WaitFor(10, 1000, [&] {
            return Read(&state.cShots) > state.iActionShot
                || __atomic_load_n(&state.rc, __ATOMIC_SEQ_CST) != DIAG_VERR_IPE_UNINITIALIZED_STATUS;
        });
        rc = r0::RTTimerStop(pTimer);
        Check(rc == DIAG_VINF_SUCCESS || rc == DIAG_VERR_TIMER_SUSPENDED, 806,
              "rc == VINF_SUCCESS || rc == VERR_TIMER_SUSPENDED", "rc = %Rrc (RTTimerStop)\n", rc);
    }
    Destroy(pTimer, 807);
}

void Omni(uint32_t fFlags, uint32_t cNsSysHz)
{
    uint32_t cNsInterval = cNsSysHz;
    while (cNsInterval < UINT32_C(1000000))
        cNsInterval *= 2;
    size_t const cbStates = sizeof(OmniCpu) * r0::RTCPUSET_MAX_CPUS;
    auto *paStates = static_cast<OmniCpu *>(r0::RTMemAllocTag(cbStates, "diagR0Timer"));
    if (!Check(paStates != nullptr, 900, "paStates", "%d\n", int(r0::RTCPUSET_MAX_CPUS)))
        return;
    r0::PRTTIMER pTimer = Create(cNsInterval, fFlags | r0::RTTIMER_F_CPU_ALL, diagR0TimerCallbackOmni, paStates, 901);
    if (!pTimer)
    {
        r0::RTMemFree(paStates);
        return;
    }
    for (unsigned uPass = 0; uPass < 3 && !Errors(); uPass++)
    {
        memset(static_cast<void *>(paStates), 0, cbStates);
        uint64_t const u64Start = r0::RTTimeSystemNanoTS();
        if (!CheckRc(r0::RTTimerStart(pTimer, 0), DIAG_VINF_SUCCESS, 902, "RTTimerStart(pTimer, 0)"))
            break;
        r0::RTCPUSET onlineSet;
        r0::RTMpGetOnlineSet(&onlineSet);
        WaitFor(2, 5000, [&] { return r0::RTTimeSystemNanoTS() - u64Start >= UINT64_C(1000000000); });
        CheckRc(r0::RTTimerStop(pTimer), DIAG_VINF_SUCCESS, 903, "RTTimerStop(pTimer)");
        uint64_t const cNsElapsedX = supTimeModuleNanoTS() - u64Start;

        uint64_t u64MinStart = UINT64_MAX, u64MaxStop = 0;
        for (unsigned iCpu = 0; iCpu < r0::RTCPUSET_MAX_CPUS; iCpu++)
            if (paStates[iCpu].cTicks)
            {
                u64MinStart = paStates[iCpu].u64Start < u64MinStart ? paStates[iCpu].u64Start : u64MinStart;
                u64MaxStop = paStates[iCpu].u64Last > u64MaxStop ? paStates[iCpu].u64Last : u64MaxStop;
            }
        if (!Check(u64MinStart < u64MaxStop, 904, "u64MinStart < u64MaxStop", "%llu, %llu",
                   static_cast<unsigned long long>(u64MinStart), static_cast<unsigned long long>(u64MaxStop)))
            break;
        uint64_t const cNsElapsed = u64MaxStop - u64MinStart;
        Check(cNsElapsed <= cNsElapsedX + 100000, 905, "cNsElapsed <= cNsElapsedX + 100000", "%llu, %llu\n",
              static_cast<unsigned long long>(cNsElapsed), static_cast<unsigned long long>(cNsElapsedX));
        uint32_t const cAvgTicks = uint32_t(cNsElapsed / cNsInterval + 1);
        uint32_t const cMinTicks = cAvgTicks - cAvgTicks / 10;
        uint32_t const cMaxTicks = cAvgTicks + cAvgTicks / 10 + 1;
        for (int iCpu = 0; unsigned(iCpu) < r0::RTCPUSET_MAX_CPUS; iCpu++)
        {
            uint32_t const cTicks = paStates[iCpu].cTicks;
            if (cTicks)
            {
                Check(r0::RTCpuSetIsMemberByIndex(&onlineSet, iCpu), 906, "RTCpuSetIsMemberByIndex(&OnlineSet, iCpu)",
                      "%d\n", iCpu);
                Check(cTicks <= cMaxTicks && cTicks >= cMinTicks, 907,
                      "paStates[iCpu].cTicks <= cMaxTicks && paStates[iCpu].cTicks >= cMinTicks",
                      "min=%u, ticks=%u, avg=%u max=%u, iCpu=%u, interval=%'u, elapsed=%'llu/%'llu\n", cMinTicks,
                      cTicks, cAvgTicks, cMaxTicks, iCpu, cNsInterval, static_cast<unsigned long long>(cNsElapsed),
                      static_cast<unsigned long long>(cNsElapsedX));
            }
            else
                Check(!r0::RTCpuSetIsMemberByIndex(&onlineSet, iCpu), 908,
                      "!RTCpuSetIsMemberByIndex(&OnlineSet, iCpu)", "%d\n", iCpu);
        }
    }
    Destroy(pTimer, 909);
    r0::RTMemFree(paStates);
}

void Run(uint32_t uOperation, uint64_t u64Arg, uint32_t cNsSysHz)
{
    uint32_t const fFlags = uOperation & 1 ? r0::RTTIMER_F_HIGH_RES : 0;
    switch (uOperation)
    {
        case DIAGR0TIMER_SANITY_OK:
            break;
        case DIAGR0TIMER_SANITY_FAILURE:
            Failure("42failure42%4096s", "");
            break;
        case DIAGR0TIMER_ONE_SHOT_BASIC:
        case DIAGR0TIMER_ONE_SHOT_BASIC_HIRES:
            OneShotBasic(fFlags);
            break;
        case DIAGR0TIMER_PERIODIC_BASIC:
        case DIAGR0TIMER_PERIODIC_BASIC_HIRES:
            PeriodicBasic(fFlags);
            break;
        case DIAGR0TIMER_ONE_SHOT_RESTART:
        case DIAGR0TIMER_ONE_SHOT_RESTART_HIRES:
            OneShotRestart(fFlags, cNsSysHz);
            break;
        case DIAGR0TIMER_ONE_SHOT_DESTROY:
        case DIAGR0TIMER_ONE_SHOT_DESTROY_HIRES:
            OneShotDestroy(fFlags, cNsSysHz);
            break;
        case DIAGR0TIMER_ONE_SHOT_SPECIFIC:
        case DIAGR0TIMER_ONE_SHOT_SPECIFIC_HIRES:
            Specific(fFlags, cNsSysHz, false);
            break;
        case DIAGR0TIMER_PERIODIC_CSSD_LOOPS:
        case DIAGR0TIMER_PERIODIC_CSSD_LOOPS_HIRES:
            StartStopStress(fFlags, cNsSysHz);
            break;
        case DIAGR0TIMER_PERIODIC_CHANGE_INTERVAL:
        case DIAGR0TIMER_PERIODIC_CHANGE_INTERVAL_HIRES:
            ChangeInterval(fFlags, cNsSysHz, uOperation & 1, u64Arg);
            break;
        case DIAGR0TIMER_PERIODIC_SPECIFIC:
        case DIAGR0TIMER_PERIODIC_SPECIFIC_HIRES:
            Specific(fFlags, cNsSysHz, true);
            break;
        case DIAGR0TIMER_PERIODIC_OMNI:
        case DIAGR0TIMER_PERIODIC_OMNI_HIRES:
            Omni(fFlags, cNsSysHz);
            break;
        default:
            Failure("Unknown test #%d", int(uOperation));
            break;
    }
}

} // namespace

DIAG_EXPORT int DIAGR0TimerSrvReqHandler(SUPDRVSESSION *, uint32_t uOperation, uint64_t u64Arg, DIAGR0REQ *pReq)
{
    size_t cbMsg = 0;
    char *pszMsg = diagR0Msg(pReq, &cbMsg);
    if (!pszMsg)
        return DIAG_VERR_INVALID_PARAMETER;
    g_szErr[0] = '\0';
    __atomic_store_n(&g_cErrors, 0u, __ATOMIC_SEQ_CST);

    uint32_t const cNsSysHz = r0::RTTimerGetSystemGranularity();
    if (Check(cNsSysHz > UINT32_C(1000) && cNsSysHz < UINT32_C(1000000000), 10,
              "cNsSysHz > UINT32_C(1000) && cNsSysHz < UINT32_C(1000000000)", "%u", cNsSysHz))
        Run(uOperation, u64Arg, cNsSysHz);

    if (g_szErr[0] && pszMsg[0] != '!')
        diag::RTStrCopyEx(pszMsg, cbMsg, g_szErr, sizeof(g_szErr) - 1);
    return DIAG_VINF_SUCCESS;
}

// The module's timestamp services over the information page, with its own reader state.
DIAG_EXPORT uint64_t RTTimeNanoTS()
{
    return supTimeModuleNanoTS();
}
DIAG_EXPORT uint64_t RTTimeMilliTS()
{
    return supTimeModuleMilliTS();
}
DIAG_EXPORT uint32_t RTTimeDbgSteps()
{
    return supTimeModuleSteps();
}
DIAG_EXPORT uint32_t RTTimeDbgExpired()
{
    return supTimeModuleExpired();
}
DIAG_EXPORT uint32_t RTTimeDbgBad()
{
    return supTimeModuleBad();
}
DIAG_EXPORT uint32_t RTTimeDbgRaces()
{
    return supTimeModuleRaces();
}
