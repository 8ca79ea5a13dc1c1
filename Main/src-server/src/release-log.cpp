// The API server's release log: its header, rotation and end lines.
//
// Linux notes:
// - The header names the build's real target and package type.
// - An operating-system line appears when its query succeeds or only overflows the buffer; Linux
//   has no service packs and answers that query with an empty text, so the "OS Service Pack"
//   line carries nothing after its colon.
#include <main/package-type.h>
#include <server/release-log.h>

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/system.h>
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
            static const struct
            {
                RTSYSOSINFO enmInfo;
                const char *pszFormat;
            } s_aOsLines[] = {
                {RTOSINFO_PRODUCT, "OS Product: %s\n"},
                {RTOSINFO_RELEASE, "OS Release: %s\n"},
                {RTOSINFO_VERSION, "OS Version: %s\n"},
                {RTOSINFO_SERVICE_PACK, "OS Service Pack: %s\n"},
            };
            for (const auto &rLine : s_aOsLines)
            {
                char szInfo[256];
                int const rc = RTSystemQueryOSInfo(rLine.enmInfo, szInfo, sizeof(szInfo));
                if (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW)
                    pfnLog(pLogger, rLine.pszFormat, szInfo);
            }
            char szExec[RTPATH_MAX];
            pfnLog(pLogger, "Executable: %s\nProcess ID: %u\nPackage type: %s (Nox)\n",
                   RTProcGetExecutablePath(szExec, sizeof(szExec)) ? szExec : "unknown", RTProcSelf(),
                   buildPackageType());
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
