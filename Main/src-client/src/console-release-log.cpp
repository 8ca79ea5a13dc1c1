// The machine's release log: a fresh "Quil.log" in the machine's log folder for every
// power-up, the older logs and screenshots rotated, made the process's release logger so
// that everything of this VM process is logged there.
//
// Linux notes:
// - "Quil.log" and "Quil.png" are joined to the folder with '/'.
// - The header names the build's real target and package type, as the API server's does, and
//   its system and firmware lines are those of main/release-log-lines.h.
#include <client/console.h>

#include "console-log.h"

#include <main/release-log-lines.h>

#include <glue/bstr.h>
#include <glue/com-ptr.h>

#include <rt/buildconfig.h>
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log-groups.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/time.h>

#include <cstdarg>
#include <mutex>
#include <vector>

namespace {

/**
 * Release loggers replaced by a later power-up: other threads may still write to them, so they
 * stay for the life of the process (the list is never destroyed either, for threads logging
 * while the process ends).
 */
void releaseLogRetire(PRTLOGGER pLogger)
{
    static std::mutex s_retiredMtx;
    static auto *s_papRetired = new std::vector<PRTLOGGER>;
    if (!pLogger)
        return;
    RTLogFlush(pLogger);
    std::lock_guard<std::mutex> guard(s_retiredMtx);
    s_papRetired->push_back(pLogger);
}

/** Renames source to target, replacing it; a missing source takes the stale target with it. */
void releaseLogRotateOne(const com::Utf8Str &strSource, const com::Utf8Str &strTarget)
{
    if (RTFileRename(strSource.c_str(), strTarget.c_str(), RTFILEMOVE_FLAGS_REPLACE) == VERR_FILE_NOT_FOUND)
        RTFileDelete(strTarget.c_str());
}

void releaseLogHeader(PRTLOGGER pLogger, IHost *pHost)
{
    auto fnLine = [pLogger](const char *pszFormat, ...) {
        va_list va;
        va_start(va, pszFormat);
        RTLogRelLoggerV(pLogger, 0, RTLOG_NO_GROUP, pszFormat, va);
        va_end(va);
    };
    char szTmp[256];
    RTTIMEVALUE Now;
    RTTimeSpecToString(RTTimeNow(&Now), szTmp, sizeof(szTmp));
    fnLine("Quillstone %s r%u %s (%s %s) release log\nLog opened %s\n", RTBldCfgVersion(), RTBldCfgRevision(),
           RTBldCfgTargetDotArch(), __DATE__, __TIME__, szTmp);

    fnLine("%s", releaseLogOsLines().c_str());
    fnLine("%s", releaseLogDmiLines().c_str());
    ULONG cMbHostRam = 0, cMbHostRamAvail = 0;
    if (pHost)
    {
        pHost->get_MemorySize(&cMbHostRam);
        pHost->get_MemoryAvailable(&cMbHostRamAvail);
    }
    fnLine("Host RAM: %uMB RAM, available: %uMB\n", cMbHostRam, cMbHostRamAvail);
    fnLine("%s", releaseLogProcessLines().c_str());
}

} // namespace

void quilcLogRel(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_1, LOG_GROUP_MAIN, pszFormat, va);
    va_end(va);
}

void quilcLogRel3(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTLogRelLoggerV(nullptr, RTLOGGRPFLAGS_LEVEL_3, LOG_GROUP_MAIN, pszFormat, va);
    va_end(va);
}

void quilcLogRelAssertSuccess(int vrc, const char *pszExpr, const char *pszFile, int iLine, const char *pszFunction)
{
    if (RT_SUCCESS(vrc))
        return;
    quilcLogRel("AssertLogRel %s(%d) %s: %s\n", pszFile, iLine, pszFunction, pszExpr);
    quilcLogRel("%Rra\n", vrc);
}

HRESULT Console::openReleaseLog(IMachine *aMachine)
{
    com::Bstr bstrLogFolder;
    HRESULT hrc = aMachine->get_LogFolder(bstrLogFolder.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strLogDir(bstrLogFolder);
    if (!RTDirExists(strLogDir.c_str()))
        RTDirCreateFullPath(strLogDir.c_str(), 0777);
    com::Utf8StrFmt const strLogFile("%s%cQuil.log", strLogDir.c_str(), '/');
    com::Utf8StrFmt const strPngFile("%s%cQuil.png", strLogDir.c_str(), '/');

    // Results not checked: an unanswered count keeps the default.
    ComPtr<IQuillstone> pRoot;
    ComPtr<ISystemProperties> pSystemProperties;
    ComPtr<IHost> pHost;
    ULONG cHistory = 3;
    aMachine->get_Parent(pRoot.asOutParam());
    if (pRoot)
    {
        pRoot->get_SystemProperties(pSystemProperties.asOutParam());
        pRoot->get_Host(pHost.asOutParam());
    }
    if (pSystemProperties)
        pSystemProperties->get_LogHistoryCount(&cHistory);

    // n older copies of each file at most: .n-1 -> .n, ..., base -> .1.
    for (ULONG i = cHistory; i-- > 0;)
        for (com::Utf8Str const *pstrBase : {&strLogFile, &strPngFile})
        {
            com::Utf8Str const strSource =
                i == 0 ? *pstrBase : com::Utf8Str(com::Utf8StrFmt("%s.%u", pstrBase->c_str(), i));
            releaseLogRotateOne(strSource, com::Utf8StrFmt("%s.%u", pstrBase->c_str(), i + 1));
        }

    PRTLOGGER pLogger = nullptr;
    char szError[RTPATH_MAX + 128];
    szError[0] = '\0';
    uint32_t const fFlags = RTLOGFLAGS_PREFIX_TIME_PROG | RTLOGFLAGS_RESTRICT_GROUPS | RTLOGFLAGS_USECRLF;
    int const vrc = RTLogCreateEx(&pLogger, fFlags, "all all.restrict default.unrestricted", "QUIL_RELEASE_LOG",
                                  RTLOG_GROUP_COUNT, g_apszRTLogGroupNames, RTLOGDEST_FILE, nullptr, 0, 0, 0, szError,
                                  sizeof(szError), "%s", strLogFile.c_str());
    if (RT_SUCCESS(vrc))
    {
        RTLogSetGroupLimit(pLogger, 32768);
        releaseLogHeader(pLogger, pHost);
        releaseLogRetire(RTLogRelSetDefaultInstance(pLogger));
        RTLogFlush(pLogger);
    }
    else
        hrc = setError(E_FAIL, "Failed to open release log (%s, %Rrc)", szError, vrc);
    if (RT_SUCCESS(vrc) || cHistory)
        RTDirFlush(strLogDir.c_str());
    return hrc;
}
