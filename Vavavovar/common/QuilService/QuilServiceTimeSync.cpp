// The time synchronisation sub-service: every interval it compares the guest's clock with the
// host's, slews the clock for medium drifts, sets it for large ones, on the first pass when
// asked to, and after the machine was restored (a new session id).
#include <QuilService/QuilService.h>
#include <QuilService/GuestPropertyNames.h>
#include <QuilService/QuilServiceClock.h>

#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/semevent.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/time.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr const char *kszPropRoot = GuestPropertyNames::kszTimeSyncRoot;

uint32_t g_TimeSyncInterval = 0;
uint32_t g_TimeSyncMinAdjust = 100;
uint32_t g_TimeSyncLatencyFactor = 8;
uint32_t g_TimeSyncMaxLatency = 250;
uint32_t g_TimeSyncSetThreshold = 20 * 60 * 1000;
bool g_fTimeSyncSetNext = false;
bool g_fTimeSyncSetOnRestore = true;

RTSEMEVENTMULTI g_TimeSyncEvent = NIL_RTSEMEVENTMULTI;
/** Whether the process may change the clock (init found the right to). */
bool g_fTimeSyncPrivilege = false;
uint32_t g_TimeSyncInitialAdjustment = 0;
uint64_t g_idTimeSyncSession = 0;
/** Errors in a row; messages stop after ten. */
uint32_t g_cTimeSyncErrors = 0;

/** The numeric settings: option, variable, range. */
struct TimeSyncSetting
{
    const char *pszOption;
    uint32_t *pu;
    uint32_t uMin;
    uint32_t uMax;
};
const TimeSyncSetting g_aTimeSyncSettings[] = {
    {"--timesync-interval", &g_TimeSyncInterval, 50, UINT32_MAX - 1},
    {"--timesync-min-adjust", &g_TimeSyncMinAdjust, 0, 3600000},
    {"--timesync-latency-factor", &g_TimeSyncLatencyFactor, 1, 1024},
    {"--timesync-max-latency", &g_TimeSyncMaxLatency, 1, 3600000},
    {"--timesync-set-threshold", &g_TimeSyncSetThreshold, 0, 7 * 24 * 60 * 60 * 1000},
};

/** A host time before this is no real time (an unset host clock reads 0): 2020-01-01T00:00:00Z. */
constexpr int64_t kTimeSyncEarliestNano = INT64_C(1577836800) * 1000000000;

bool timeSyncCountError()
{
    return g_cTimeSyncErrors++ < 10;
}

int64_t msFromNano(int64_t i64Nano)
{
    return i64Nano / 1000000;
}

const char *timeText(int64_t i64Nano, char *psz, size_t cb)
{
    RTTIMEVALUE const t{i64Nano};
    return RTTimeSpecToString(&t, psz, cb);
}

int QuilServiceTimeSyncPreInit()
{
    uint32_t idClient = 0;
    int rc = QuglR3GuestPropConnect(&idClient);
    if (RT_FAILURE(rc))
    {
        if (rc == VERR_HGCM_SERVICE_NOT_FOUND)
            return VINF_SUCCESS;
        QuilServiceError("Failed to connect to the guest property service! Error: %Rrc\n", rc);
        return rc == VERR_NOT_FOUND ? VINF_SUCCESS : rc;
    }
    char szName[96];
    for (const TimeSyncSetting &s : g_aTimeSyncSettings)
    {
        RTStrPrintf(szName, sizeof(szName), "%s%s", kszPropRoot, s.pszOption);
        rc = QuilServiceReadPropUInt32(idClient, szName, s.pu, s.uMin, s.uMax);
        if (RT_FAILURE(rc) && rc != VERR_NOT_FOUND)
            break;
    }
    if (RT_SUCCESS(rc) || rc == VERR_NOT_FOUND)
    {
        RTStrPrintf(szName, sizeof(szName), "%s--timesync-set-start", kszPropRoot);
        char *pszValue = nullptr;
        rc = QuilServiceReadProp(idClient, szName, &pszValue, nullptr, nullptr);
        if (RT_SUCCESS(rc))
        {
            g_fTimeSyncSetNext = true;
            RTStrFree(pszValue);
        }
    }
    if (RT_FAILURE(rc) && rc != VERR_NOT_FOUND)
    {
        QuglR3GuestPropDisconnect(idClient);
        return rc;
    }
    // Out of range, the reader keeps what it was given; 0 stands for a value out of the one-value
    // range, which switches setting on restore off.
    uint32_t uValue = 0;
    RTStrPrintf(szName, sizeof(szName), "%s--timesync-set-on-restore", kszPropRoot);
    rc = QuilServiceReadPropUInt32(idClient, szName, &uValue, 1, 1);
    if (RT_SUCCESS(rc))
        g_fTimeSyncSetOnRestore = uValue != 0;
    QuglR3GuestPropDisconnect(idClient);
    return rc == VERR_NOT_FOUND ? VINF_SUCCESS : rc;
}

int QuilServiceTimeSyncOption(const char **ppszShort, int argc, char **argv, int *pi)
{
    if (ppszShort)
        return -1;
    for (const TimeSyncSetting &s : g_aTimeSyncSettings)
        if (!std::strcmp(argv[*pi], s.pszOption))
            return QuilServiceArgUInt32(argc, argv, "", pi, s.pu, s.uMin, s.uMax);
    if (!std::strcmp(argv[*pi], "--timesync-set-start"))
    {
        g_fTimeSyncSetNext = true;
        return 0;
    }
    if (!std::strcmp(argv[*pi], "--timesync-set-on-restore"))
    {
        uint32_t uValue = 0;
        int const rc = QuilServiceArgUInt32(argc, argv, "", pi, &uValue, 1, 1);
        if (rc == 0)
            g_fTimeSyncSetOnRestore = uValue != 0;
        return rc;
    }
    return -1;
}

int QuilServiceTimeSyncInit()
{
    if (!g_TimeSyncInterval)
        g_TimeSyncInterval = g_uQuilServiceDefaultInterval ? g_uQuilServiceDefaultInterval * 1000 : 10000;
    uint64_t idSession = 0;
    if (RT_SUCCESS(QuglR3GetSessionId(&idSession)))
        g_idTimeSyncSession = idSession;
    int rc = RTSemEventMultiCreate(&g_TimeSyncEvent);
    if (RT_FAILURE(rc))
        return rc;

    QuilServiceClock &clock = QuilServiceClockGet();
    g_fTimeSyncPrivilege = clock.HasPrivilege();
    if (!g_fTimeSyncPrivilege)
    {
        rc = VERR_PERMISSION_DENIED;
        QuilServiceError("QuilServiceTimeSyncInit: Adjusting token privileges (SE_SYSTEMTIME_NAME) failed with status "
                         "code %u/%Rrc!\n",
                         EPERM, rc);
    }
    uint32_t uAdjustment = 0;
    uint32_t uIncrement = 0;
    bool fDisabled = false;
    int const rc2 = clock.GetAdjustment(&uAdjustment, &uIncrement, &fDisabled);
    if (RT_FAILURE(rc2))
    {
        QuilServiceError("QuilServiceTimeSyncInit: Could not get time adjustment values! Last error: %ld!\n",
                         static_cast<long>(rc2));
        return rc2;
    }
    g_TimeSyncInitialAdjustment = uAdjustment;
    QuilServiceVerbose(3, "QuilServiceTimeSyncInit: Initially %ld (100ns) units per %ld (100 ns) units interval, "
                          "disabled=%d\n",
                       static_cast<long>(uAdjustment), static_cast<long>(uIncrement), fDisabled ? 1 : 0);
    return rc;
}

void QuilServiceTimeSyncCancelAdjust()
{
    if (!g_fTimeSyncPrivilege)
        return;
    int const rc = QuilServiceClockGet().SetAdjustment(0, true);
    if (RT_SUCCESS(rc))
        QuilServiceVerbose(3, "QuilServiceTimeSyncCancelAdjust: Windows Time Adjustment is now disabled.\n");
    else if (timeSyncCountError())
        QuilServiceError("QuilServiceTimeSyncCancelAdjust: SetSystemTimeAdjustment(,disable) failed, error=%u\n",
                         static_cast<unsigned>(-rc));
}

bool QuilServiceTimeSyncAdjust(int64_t i64Drift)
{
    if (!g_fTimeSyncPrivilege)
        return false;
    QuilServiceClock &clock = QuilServiceClockGet();
    uint32_t uCur = 0;
    uint32_t uIncrement = 0;
    bool fDisabled = false;
    int rc = clock.GetAdjustment(&uCur, &uIncrement, &fDisabled);
    if (RT_FAILURE(rc))
    {
        if (timeSyncCountError())
            QuilServiceError("QuilServiceTimeSyncAdjust: GetSystemTimeAdjustment failed, error=%ld\n",
                             static_cast<long>(-rc));
        return false;
    }
    long const lInitial = static_cast<long>(g_TimeSyncInitialAdjustment);
    long const lCur = static_cast<long>(uCur);
    long const lDiffMax = static_cast<long>(lInitial * 0.5);
    long lDiffNew = static_cast<long>(lCur * 0.1);
    long lNew;
    int64_t const i64DriftMs = msFromNano(i64Drift);
    if (i64DriftMs > 0)
    {
        lNew = lCur + lDiffNew;
        if (lNew > lInitial + lDiffMax)
        {
            lNew = lInitial + lDiffMax;
            lDiffNew = lDiffMax;
        }
    }
    else
    {
        lNew = lCur - lDiffNew;
        if (lNew < lInitial - lDiffMax)
        {
            lNew = lInitial - lDiffMax;
            lDiffNew = lDiffMax;
        }
    }
    QuilServiceVerbose(3, "QuilServiceTimeSyncAdjust: Drift=%lldms\n", static_cast<long long>(i64DriftMs));
    QuilServiceVerbose(3, "QuilServiceTimeSyncAdjust: OrgTA=%ld, CurTA=%ld, NewTA=%ld, DiffNew=%ld, DiffMax=%ld\n", lInitial,
                       lCur, lNew, lDiffNew, lDiffMax);
    rc = clock.SetAdjustment(static_cast<uint32_t>(lNew), false);
    if (RT_SUCCESS(rc))
    {
        g_cTimeSyncErrors = 0;
        return true;
    }
    if (timeSyncCountError())
        QuilServiceError("QuilServiceTimeSyncAdjust: SetSystemTimeAdjustment failed, error=%u\n", static_cast<unsigned>(-rc));
    return false;
}

void QuilServiceTimeSyncSet(int64_t i64Drift)
{
    QuilServiceClock &clock = QuilServiceClockGet();
    RTTIMEVALUE const newTime{clock.Now() + i64Drift};
    int const rc = clock.Set(newTime.i64NanoSinceEpoch);
    if (RT_FAILURE(rc))
    {
        if (timeSyncCountError())
            QuilServiceError("QuilServiceTimeSyncSet: RTTimeSet(%RDtimespec) failed: %Rrc\n", &newTime, rc);
        return;
    }
    g_cTimeSyncErrors = 0;
    if (g_cQuilServiceVerbosity >= 1)
    {
        char sz[64];
        QuilServiceVerbose(1, "time set to %s\n", timeText(newTime.i64NanoSinceEpoch, sz, sizeof(sz)));
    }
}

/** One pass: up to three measurements until one is quick enough to act on. */
void timeSyncPass()
{
    QuilServiceClock &clock = QuilServiceClockGet();
    for (int iTry = 0; iTry < 3; iTry++)
    {
        RTTIMEVALUE const before{clock.Now()};
        int64_t i64Host = 0;
        int const rc2 = QuglR3GetHostTime(&i64Host);
        if (RT_FAILURE(rc2))
        {
            if (timeSyncCountError())
                QuilServiceError("QuilServiceTimeSyncWorker: QuglR3GetHostTime failed; rc2=%Rrc\n", rc2);
            return;
        }
        if (i64Host < kTimeSyncEarliestNano)
        {
            if (timeSyncCountError())
            {
                char sz[64];
                QuilServiceError("QuilServiceTimeSyncWorker: Host time %s is not plausible; the clock is left alone\n",
                                 timeText(i64Host, sz, sizeof(sz)));
            }
            return;
        }
        RTTIMEVALUE const after{clock.Now()};
        RTTIMEVALUE const latency{after.i64NanoSinceEpoch - before.i64NanoSinceEpoch};
        int64_t const i64LatencyMs = msFromNano(latency.i64NanoSinceEpoch);
        if (i64LatencyMs >= static_cast<int64_t>(g_TimeSyncMaxLatency))
        {
            QuilServiceVerbose(3, "QuilServiceTimeSyncWorker: %RDtimespec: latency too high (%RDtimespec) sleeping 1s\n",
                               &after, &latency);
            RTThreadSleep(1000);
            continue;
        }

        int64_t i64Threshold = g_TimeSyncSetThreshold;
        if (g_fTimeSyncSetOnRestore)
        {
            uint64_t idSession = g_idTimeSyncSession;
            if (RT_SUCCESS(QuglR3GetSessionId(&idSession)) && idSession != g_idTimeSyncSession)
            {
                QuilServiceVerbose(3, "QuilServiceTimeSyncWorker: The VM session ID changed, forcing resync.\n");
                g_idTimeSyncSession = idSession;
                i64Threshold = 0;
            }
        }

        RTTIMEVALUE const drift{i64Host - after.i64NanoSinceEpoch};
        int64_t const i64DriftMs = msFromNano(drift.i64NanoSinceEpoch);
        int64_t i64MinAdjust = i64LatencyMs * g_TimeSyncLatencyFactor;
        if (i64MinAdjust < static_cast<int64_t>(g_TimeSyncMinAdjust))
            i64MinAdjust = g_TimeSyncMinAdjust;
        if (i64DriftMs < 0)
            i64MinAdjust += g_TimeSyncMinAdjust;
        if (g_cQuilServiceVerbosity >= 3)
        {
            char sz[64];
            QuilServiceVerbose(3, "QuilServiceTimeSyncWorker: Host:    %s    (MinAdjust: %RU32 ms)\n",
                               timeText(i64Host, sz, sizeof(sz)), static_cast<uint32_t>(i64MinAdjust));
            QuilServiceVerbose(3, "QuilServiceTimeSyncWorker: Guest: - %s => %RDtimespec drift\n",
                               timeText(after.i64NanoSinceEpoch, sz, sizeof(sz)), &drift);
        }
        int64_t const i64AbsDriftMs = i64DriftMs < 0 ? -i64DriftMs : i64DriftMs;
        if (i64AbsDriftMs <= i64MinAdjust)
            QuilServiceTimeSyncCancelAdjust();
        else if (!(i64AbsDriftMs <= i64Threshold && !g_fTimeSyncSetNext && QuilServiceTimeSyncAdjust(drift.i64NanoSinceEpoch)))
        {
            QuilServiceTimeSyncCancelAdjust();
            QuilServiceTimeSyncSet(drift.i64NanoSinceEpoch);
        }
        return;
    }
}

int QuilServiceTimeSyncWorker(std::atomic<bool> *pfShutdown)
{
    RTThreadUserSignal(RTThreadSelf());
    int rc = VINF_SUCCESS;
    for (;;)
    {
        timeSyncPass();
        g_fTimeSyncSetNext = false;
        if (*pfShutdown)
            break;
        int const rc2 = RTSemEventMultiWait(g_TimeSyncEvent, g_TimeSyncInterval);
        if (*pfShutdown)
            break;
        if (rc2 != VERR_TIMEOUT && RT_FAILURE(rc2))
        {
            QuilServiceError("QuilServiceTimeSyncWorker: RTSemEventMultiWait failed; rc2=%Rrc\n", rc2);
            rc = rc2;
            break;
        }
    }
    QuilServiceTimeSyncCancelAdjust();
    RTSemEventMultiDestroy(g_TimeSyncEvent);
    g_TimeSyncEvent = NIL_RTSEMEVENTMULTI;
    return rc;
}

void QuilServiceTimeSyncStop()
{
    if (g_TimeSyncEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_TimeSyncEvent);
}

void QuilServiceTimeSyncTerm()
{
    g_fTimeSyncPrivilege = false;
    if (g_TimeSyncEvent != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(g_TimeSyncEvent);
        g_TimeSyncEvent = NIL_RTSEMEVENTMULTI;
    }
}

} // namespace

const QuilServiceDescriptor g_QuilServiceTimeSync = {
    "timesync",
    "Time synchronization",
    "              [--timesync-interval <ms>] [--timesync-min-adjust <ms>]\n"
    "              [--timesync-latency-factor <x>] [--timesync-max-latency <ms>]\n"
    "              [--timesync-set-threshold <ms>] [--timesync-set-start]\n"
    "              [--timesync-set-on-restore 0|1]",
    "    --timesync-interval     Specifies the interval at which to synchronize the\n"
    "                            time with the host. The default is 10000 ms.\n"
    "    --timesync-min-adjust   The minimum absolute drift value measured in\n"
    "                            milliseconds to make adjustments for.\n"
    "                            The default is 1000 ms on OS/2 and 100 ms elsewhere.\n"
    "    --timesync-latency-factor\n"
    "                            The factor to multiply the time query latency with\n"
    "                            to calculate the dynamic minimum adjust time.\n"
    "                            The default is 8 times.\n"
    "    --timesync-max-latency  The max host timer query latency to accept.\n"
    "                            The default is 250 ms.\n"
    "    --timesync-set-threshold\n"
    "                            The absolute drift threshold, given as milliseconds,\n"
    "                            where to start setting the time instead of trying to\n"
    "                            adjust it. The default is 20 min.\n"
    "    --timesync-set-start    Set the time when starting the time sync service.\n"
    "    --timesync-set-on-restore 0|1\n"
    "                            Immediately set the time when the VM was restored.\n"
    "                            1 = set (default), 0 = don't set.\n",
    QuilServiceTimeSyncPreInit,
    QuilServiceTimeSyncOption,
    QuilServiceTimeSyncInit,
    QuilServiceTimeSyncWorker,
    QuilServiceTimeSyncStop,
    QuilServiceTimeSyncTerm,
};
