// The log file of an instance: opening it and rotating its history chain by size and time.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/format.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/time.h>

#include "log-internal.h"

namespace {

/** Names of the history chain ("name.N") are built in buffers of this size. */
constexpr size_t kHistoryNameSize = 4132;

void historyName(char (&szName)[kHistoryNameSize], const char *pszFilename, uint32_t i) noexcept
{
    RTStrPrintf(szName, sizeof(szName), "%s.%u", pszFilename, i);
}

/** Runs the phase callback with the destinations limited to the file. */
void callPhase(PRTLOGGER pLogger, RTLOGPHASE enmPhase) noexcept
{
    PFNRTLOGPHASE pfnPhase = pLogger->pInt->pfnPhase;
    if (!pfnPhase)
        return;
    uint32_t const fDest = rtLogLoad(pLogger->fDestFlags);
    rtLogStore(pLogger->fDestFlags, RTLOGDEST_FILE);
    pfnPhase(pLogger, enmPhase, rtLogPhaseMsgLocked);
    rtLogStore(pLogger->fDestFlags, fDest);
}

} // namespace

int rtLogFileOpen(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    uint32_t const fFlags = rtLogLoad(pLogger->fFlags);
    uint64_t fOpen = RTFILE_O_WRITE | RTFILE_O_DENY_WRITE;
    fOpen |= fFlags & RTLOGFLAGS_APPEND ? RTFILE_O_OPEN_CREATE | RTFILE_O_APPEND : RTFILE_O_CREATE_REPLACE;
    if (fFlags & RTLOGFLAGS_WRITE_THROUGH)
        fOpen |= RTFILE_O_WRITE_THROUGH;

    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int const rc = RTFileOpen(&hFile, pInt->szFilename, fOpen);
    if (RT_FAILURE(rc))
    {
        pInt->hFile = NIL_RTFILEHANDLE;
        if (pszErrorMsg && cchErrorMsg)
            RTStrPrintf(pszErrorMsg, cchErrorMsg, "could not open file '%s' (fOpen=%#x)", pInt->szFilename,
                        static_cast<unsigned>(fOpen));
        return rc;
    }
    pInt->hFile = hFile;
    uint64_t cbFile = 0;
    if (RT_FAILURE(RTFileGetSize(hFile, &cbFile)))
        cbFile = 0;
    pInt->cbHistoryFileWritten = cbFile;
    return VINF_SUCCESS;
}

uint32_t rtLogCurrentTimeSlot(PRTLOGGER pLogger) noexcept
{
    return static_cast<uint32_t>(RTTimeProgramSecTS()) / pLogger->pInt->cSecsHistoryTimeSlot;
}

void rtLogHistoryRotate(PRTLOGGER pLogger, uint32_t uTimeSlot, bool fFirst) noexcept
{
    RTLOGINSTANCEINT *pInt = pLogger->pInt;
    if (pInt->cbHistoryFileWritten == 0)
        pInt->uHistoryTimeSlotStart = uTimeSlot;
    if (pInt->cbHistoryFileWritten < pInt->cbHistoryFileMax && uTimeSlot == pInt->uHistoryTimeSlotStart)
        return;

    // Nothing below may log or rotate again.
    uint32_t const fSavedFlags = rtLogLoad(pLogger->fFlags);
    rtLogOr(pLogger->fFlags, RTLOGFLAGS_DISABLED);
    uint32_t const cSavedHistory = pInt->cHistory;
    pInt->cHistory = 0;

    if (pInt->hFile != NIL_RTFILEHANDLE)
    {
        if (!fFirst)
            callPhase(pLogger, RTLOGPHASE_PREROTATE);
        RTFileClose(pInt->hFile);
        pInt->hFile = NIL_RTFILEHANDLE;
    }

    if (cSavedHistory)
    {
        char szOld[kHistoryNameSize];
        char szNew[kHistoryNameSize];
        for (uint32_t i = cSavedHistory; i >= 1; i--)
        {
            if (i == 1)
                RTStrPrintf(szOld, sizeof(szOld), "%s", pInt->szFilename);
            else
                historyName(szOld, pInt->szFilename, i - 1);
            historyName(szNew, pInt->szFilename, i);
            if (RTFileRename(szOld, szNew, RTFILEMOVE_FLAGS_REPLACE) == VERR_FILE_NOT_FOUND)
                RTFileDelete(szNew);
        }
        for (uint32_t i = cSavedHistory + 1;; i++)
        {
            historyName(szNew, pInt->szFilename, i);
            if (RT_FAILURE(RTFileDelete(szNew)))
                break;
        }
    }

    pInt->cbHistoryFileWritten = 0;
    pInt->uHistoryTimeSlotStart = uTimeSlot;
    rtLogFileOpen(pLogger, nullptr, 0);
    if (!fFirst)
        callPhase(pLogger, RTLOGPHASE_POSTROTATE);

    pInt->cHistory = cSavedHistory;
    rtLogStore(pLogger->fFlags, fSavedFlags);
}
