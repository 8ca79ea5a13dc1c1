// The API server's release log: its header, rotation and end lines.
//
// Linux notes:
// - The header names the build's real target and package type; its system lines are those of
//   main/release-log-lines.h.
#include <main/release-log-lines.h>
#include <server/process/release-log.h>

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/message.h>
#include <rt/time.h>

namespace {

RTTIMEVALUE g_TimeStart;

void releaseLogHeader(PRTLOGGER pLogger, RTLOGPHASE enmPhase, PFNRTLOGPHASEMSG pfnLog)
{
    if (enmPhase == RTLOGPHASE_BEGIN)
        RTTimeNow(&g_TimeStart);
    char szStart[64];
    RTTimeSpecToString(&g_TimeStart, szStart, sizeof(szStart));

    switch (enmPhase)
    {
        case RTLOGPHASE_BEGIN:
        {
            pfnLog(pLogger, "Quillstone (XP)COM Server %s r%u %s (%s %s) release log\nLog opened %s\n",
                   RTBldCfgVersion(), RTBldCfgRevision(), RTBldCfgTargetDotArch(), __DATE__, __TIME__, szStart);
            pfnLog(pLogger, "%s", releaseLogOsLines().c_str());
            pfnLog(pLogger, "%s", releaseLogProcessLines().c_str());
            break;
        }
        case RTLOGPHASE_END:
            pfnLog(pLogger, "End of log file - Log started %s\n", szStart);
            break;
        case RTLOGPHASE_PREROTATE:
            pfnLog(pLogger, "Log rotated - Log started %s\n", szStart);
            break;
        case RTLOGPHASE_POSTROTATE:
            pfnLog(pLogger, "Log continuation - Log started %s\n", szStart);
            break;
        default:
            break;
    }
}

} // namespace

int openServerReleaseLog(const std::string &strLogFile, uint32_t cHistory, uint64_t cbHistoryFileMax,
                         uint32_t cSecsHistoryTimeSlot) noexcept
{
    PRTLOGGER pLogger = nullptr;
    char szError[1024];
    szError[0] = '\0';
    uint32_t const fFlags = RTLOGFLAGS_USECRLF | RTLOGFLAGS_PREFIX_THREAD | RTLOGFLAGS_PREFIX_TIME_PROG;
    int const rc = RTLogCreateEx(&pLogger, fFlags, "all", "QUILSVC_RELEASE_LOG", RTLOG_GROUP_COUNT,
                                 g_apszRTLogGroupNames, strLogFile.empty() ? 0 : RTLOGDEST_FILE, releaseLogHeader,
                                 cHistory, cbHistoryFileMax, cSecsHistoryTimeSlot, szError, sizeof(szError),
                                 strLogFile.empty() ? nullptr : "%s", strLogFile.c_str());
    if (RT_FAILURE(rc))
    {
        RTMsgError("failed to open release log (%s, %Rrc)", szError, rc);
        return rc;
    }
    RTLogRelSetDefaultInstance(pLogger);
    RTLogFlush(pLogger);
    return rc;
}

void closeServerReleaseLog() noexcept
{
    RTLogDestroy(RTLogRelSetDefaultInstance(nullptr));
}
