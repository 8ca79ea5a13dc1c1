// Guest control: programs run in the guest through the guest-control service. Each request
// (start, input, output) gets a callback entry under a fresh context id and a progress the
// requester waits on; the guest's answers arrive through the service's extension as records
// and complete those progresses. The last state of every guest process is kept by PID; a process
// that starts with the PID of an earlier one takes its place, and the output requests the earlier
// one left in flight go.
//
// The arguments travel as one string that the guest splits with the runtime's splitter, which
// has no escape character: each argument is single-quoted, so that the split gives the vector
// back whole. The C runtime's quoting, whose backslash escapes that splitter keeps as text,
// changed every argument with a quote, a trailing backslash or nothing in it.
//
// Output is read ahead while a process streams on its own: after two full answers in a row (as
// many bytes as the guest's answers carry: the guest held at least that many each time) with no
// input given between them, the next request goes at once, before its caller asks, and the next
// GetProcessOutput of that process and handle takes it (answered, or on its way). A request
// whose caller's wait ended first stays in flight the same way, so that the bytes it brings are
// the next caller's. Answers come in the order their requests went.
#include <client/guest.h>

#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"
#include "guest-ctrl-tables.h"

#include <main/auto-caller.h>
#include <main/progress.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <hgsvc/svc-parm.h>

#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/string.h>
#include <rt/thread.h>
#include <rt/time.h>
#include <rt/utf16.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

constexpr const char kGuestCtrlService[] = "QuilGuestControlSvc";
/** Output requests a stream that flows on its own keeps in flight ahead of its caller. */
constexpr size_t kcOutputsAhead = 2;

void gcSetU32(QUILHGCMSVCPARM &parm, uint32_t u32)
{
    parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    parm.u.uint64 = 0;
    parm.u.uint32 = u32;
}

void gcSetPtr(QUILHGCMSVCPARM &parm, const void *pv, uint32_t cb)
{
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.size = cb;
    parm.u.pointer.addr = const_cast<void *>(pv);
}

/** A text parameter: its bytes and the terminator. */
void gcSetText(QUILHGCMSVCPARM &parm, const com::Utf8Str &str)
{
    gcSetPtr(parm, str.c_str(), uint32_t(str.length() + 1));
}

/**
 * The strings of a string array (anything but a one-dimensional string array counts as empty).
 * VERR_INVALID_PARAMETER with *piBad the 1-based index of a string that holds a NUL character
 * (the guest takes each string up to its first one); a conversion status likewise.
 */
int gcStrings(SAFEARRAY *psa, std::vector<com::Utf8Str> *pStrings, size_t *piBad)
{
    com::SafeArray<BSTR> strings(psa);
    for (size_t i = 0; i < strings.size(); i++)
    {
        *piBad = i + 1;
        const RTUTF16 *pwsz = strings[i] ? strings[i] : u"";
        if (strings[i] && RTUtf16Len(pwsz) != ::SysStringLen(strings[i]))
            return VERR_INVALID_PARAMETER;
        char *psz = nullptr;
        int const vrc = RTUtf16ToUtf8(pwsz, &psz);
        if (RT_FAILURE(vrc))
            return vrc;
        pStrings->emplace_back(psz);
        RTStrFree(psz);
    }
    *piBad = 0;
    return VINF_SUCCESS;
}

/**
 * The arguments as one string that the guest's splitter gives back unchanged: every argument in
 * single quotes (so an empty one is two quotes), a single quote inside as '"'"'. The splitter has
 * no escape character, so backslashes and double quotes need none either.
 */
int gcJoinArguments(const std::vector<com::Utf8Str> &args, std::string *pJoined)
{
    for (const com::Utf8Str &arg : args)
    {
        if (!pJoined->empty())
            pJoined->push_back(' ');
        if (arg.isEmpty())
        {
            pJoined->append("''");
            continue;
        }
        // The runtime's shell quoting leaves an argument bare when it holds nothing to quote.
        const char *apsz[] = {arg.c_str(), nullptr};
        char *psz = nullptr;
        int const vrc = RTGetOptArgvToString(&psz, apsz, RTOPTIONARGV_QUOTE_BOURNE_SH);
        if (RT_FAILURE(vrc))
            return vrc;
        pJoined->append(psz);
        RTStrFree(psz);
    }
    return VINF_SUCCESS;
}

/** The record type an answer handler takes. */
template <class Fn>
struct GuestCtrlRecordOf;
template <class Record>
struct GuestCtrlRecordOf<int (*)(Guest *, const Record &)>
{
    using type = Record;
};

constexpr bool gcIsTerminal(uint32_t uStatus)
{
    return uStatus >= ExecuteProcessStatus_TerminatedNormally && uStatus <= ExecuteProcessStatus_Error;
}

/** The output handle a request names for GetProcessOutput's flags. */
constexpr uint32_t gcOutputHandle(ULONG fFlags)
{
    return fFlags & kGuestOutputFlagStdErr ? 2 : 1;
}

} // namespace

/** The guest's guest-control helpers; each takes the guest's lock as it needs. */
struct GuestCtrl
{
    static bool hasCallback(Guest *pThis, uint32_t id)
    {
        util::AutoReadLock alock(pThis);
        return pThis->mCtrl->callbacks.count(id) != 0;
    }

    static int registerCallback(Guest *pThis, GuestCtrlCallback &&entry, uint32_t *pid)
    {
        if (!pid)
            return VERR_INVALID_PARAMETER;
        uint32_t id = 0;
        do
        {
            id = ++pThis->mNextContextId;
            if (id == UINT32_MAX)
                pThis->mNextContextId = 1000;   // this id is still used; the next one is 1001
        } while (hasCallback(pThis, id));
        util::AutoWriteLock alock(pThis);
        pThis->mCtrl->callbacks.emplace(id, std::move(entry));
        *pid = id;
        return VINF_SUCCESS;
    }

    static ComObjPtr<Progress> progressOf(Guest *pThis, uint32_t id)
    {
        util::AutoReadLock alock(pThis);
        auto const it = pThis->mCtrl->callbacks.find(id);
        return it != pThis->mCtrl->callbacks.end() ? it->second.progress : ComObjPtr<Progress>();
    }

    /** Completes the entry's progress unless it is complete: failed with the text, or done. */
    static int callbackNotifyEx(Guest *pThis, uint32_t id, int vrc, const char *pszMessage)
    {
        if (!id)
            return VERR_INVALID_PARAMETER;
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        return notifyProgress(pThis, pProgress, vrc, pszMessage);
    }

    static int notifyProgress(Guest *pThis, Progress *pProgress, int vrc, const char *pszMessage)
    {
        if (!pProgress)
            return VINF_SUCCESS;
        BOOL fCompleted = FALSE;
        HRESULT hrc = pProgress->get_Completed(&fCompleted);
        if (SUCCEEDED(hrc) && !fCompleted)
        {
            if (RT_FAILURE(vrc) || pszMessage)
            {
                if (!pszMessage)
                    return VERR_INVALID_PARAMETER;
                hrc = pProgress->notifyComplete(QUIL_E_RUNTIME_ERROR, IID_IGuest, "Guest", "%s", pszMessage);
            }
            else
                hrc = pProgress->notifyComplete(S_OK);
        }
        if (FAILED(hrc))
        {
            char szDetail[64];
            RTStrPrintf(szDetail, sizeof(szDetail), "COM RC = %Rhrc (0x%08X)", hrc, unsigned(hrc));
            pThis->reportAssertion("SUCCEEDED(hRC)", __FILE__, __LINE__, __func__, szDetail);
        }
        return VINF_SUCCESS;
    }

    static bool isCallbackCanceled(Guest *pThis, uint32_t id)
    {
        if (!id)
            return true;
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        BOOL fCanceled = TRUE;
        return !pProgress || FAILED(pProgress->get_Canceled(&fCanceled)) || fCanceled;
    }

    static bool isCallbackComplete(Guest *pThis, uint32_t id)
    {
        if (!id)
            return true;
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        BOOL fCompleted = FALSE;
        return pProgress && SUCCEEDED(pProgress->get_Completed(&fCompleted)) && fCompleted;
    }

    static int advanceCallback(Guest *pThis, uint32_t id, const char *pszText)
    {
        if (!id || !pszText)
            return VERR_INVALID_PARAMETER;
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        if (!pProgress)
            return VERR_NOT_FOUND;
        return SUCCEEDED(pProgress->SetNextOperation(com::Bstr(pszText).raw(), 1)) ? VINF_SUCCESS : VERR_CANCELLED;
    }

    static int waitForCallback(Guest *pThis, uint32_t id, int iStage, ULONG cMsTimeout)
    {
        if (!id)
            return VERR_INVALID_PARAMETER;
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        if (!pProgress)
            return VERR_NOT_FOUND;
        // An unsigned time-out of 0xFFFFFFFF is the progress's infinite -1.
        HRESULT const hrc = iStage < 0 ? pProgress->WaitForCompletion(LONG(cMsTimeout))
                                       : pProgress->WaitForOperationCompletion(ULONG(iStage), LONG(cMsTimeout));
        if (FAILED(hrc))
            return VERR_TIMEOUT;
        if (isCallbackComplete(pThis, id))
            return VINF_SUCCESS;
        return isCallbackCanceled(pThis, id) ? VERR_CANCELLED : VINF_SUCCESS;
    }

    /** A copy of the entry's record. */
    static int copyCallbackData(Guest *pThis, uint32_t id, GuestCtrlCallbackData *pData)
    {
        if (!id || !pData)
            return VERR_INVALID_PARAMETER;
        util::AutoReadLock alock(pThis);
        auto const it = pThis->mCtrl->callbacks.find(id);
        if (it == pThis->mCtrl->callbacks.end())
            return VERR_NOT_FOUND;
        *pData = it->second.data;
        return VINF_SUCCESS;
    }

    /** The output bytes of an answered entry, taken from it (its requester is the last to read them). */
    static int takeCallbackOutput(Guest *pThis, uint32_t id, std::vector<uint8_t> *pOutput)
    {
        util::AutoWriteLock alock(pThis);
        auto const it = pThis->mCtrl->callbacks.find(id);
        if (it == pThis->mCtrl->callbacks.end())
            return VERR_NOT_FOUND;
        *pOutput = std::move(it->second.output);
        it->second.output.clear();
        it->second.data.output.pvData = nullptr;
        it->second.data.output.cbData = 0;
        return VINF_SUCCESS;
    }

    /** Fails what still waits with the shut-down text and forgets the entry. */
    static void dropCallback(Guest *pThis, uint32_t id)
    {
        if (!id)
            return;
        callbackNotifyEx(pThis, id, VERR_CANCELLED, "VM is shutting down, canceling uncompleted guest requests ...");
        util::AutoWriteLock alock(pThis);
        pThis->mCtrl->callbacks.erase(id);
    }

    /** An execution entry goes once its requester is done with it and its progress completed. */
    static void releaseExecEntry(Guest *pThis, uint32_t id, bool fRequesterDone)
    {
        bool const fComplete = isCallbackComplete(pThis, id);
        util::AutoWriteLock alock(pThis);
        auto const it = pThis->mCtrl->callbacks.find(id);
        if (it == pThis->mCtrl->callbacks.end())
            return;
        if (fRequesterDone)
            it->second.fRequesterDone = true;
        if (it->second.fRequesterDone && fComplete)
            pThis->mCtrl->callbacks.erase(it);
    }

    static int notifyCallbacksOfProcess(Guest *pThis, uint32_t uPid, int vrc, const char *pszMessage)
    {
        std::vector<uint32_t> ids;
        {
            util::AutoReadLock alock(pThis);
            for (auto const &[id, entry] : pThis->mCtrl->callbacks)
            {
                if (entry.type == GuestCtrlCallbackType_ExecStart)
                    continue;
                uint32_t const uEntryPid = entry.type == GuestCtrlCallbackType_ExecOutput ? entry.data.output.u32PID
                                                                                          : entry.data.inStatus.u32PID;
                if (uEntryPid == uPid)
                    ids.push_back(id);
            }
        }
        for (uint32_t id : ids)
        {
            int const vrc2 = callbackNotifyEx(pThis, id, vrc, pszMessage);
            if (RT_FAILURE(vrc2))
                return vrc2;
        }
        return VINF_SUCCESS;
    }

    static int lookupProcess(Guest *pThis, uint32_t uPid, GuestProcessInfo *pInfo)
    {
        if (!uPid || !pInfo)
            return VERR_INVALID_PARAMETER;
        util::AutoReadLock alock(pThis);
        const GuestProcessInfo *pFound = pThis->mCtrl->processes.find(uPid);
        if (!pFound)
            return VERR_NOT_FOUND;
        *pInfo = *pFound;
        return VINF_SUCCESS;
    }

    static int addProcess(Guest *pThis, uint32_t uPid, ExecuteProcessStatus enmStatus, uint32_t uExitCode,
                          uint32_t fFlags)
    {
        if (!uPid)
            return VERR_INVALID_PARAMETER;
        util::AutoWriteLock alock(pThis);
        bool const fAdded = pThis->mCtrl->processes.add(uPid, GuestProcessInfo{enmStatus, fFlags, uExitCode});
        return fAdded ? VINF_SUCCESS : VERR_ALREADY_EXISTS;
    }

    static int updateProcess(Guest *pThis, uint32_t uPid, ExecuteProcessStatus enmStatus, uint32_t uExitCode,
                             uint32_t fFlags)
    {
        if (!uPid)
            return VERR_INVALID_PARAMETER;
        util::AutoWriteLock alock(pThis);
        if (!pThis->mCtrl->processes.find(uPid))
            return VERR_NOT_FOUND;
        if (pThis->mCtrl->processes.update(uPid, GuestProcessInfo{enmStatus, fFlags, uExitCode}))
            pThis->mCtrl->cProcessEnds++;
        return VINF_SUCCESS;
    }

    static int hostCall(Guest *pThis, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
    {
        VMMDev *pVMMDev = nullptr;
        {
            util::AutoReadLock alock(pThis);
            pVMMDev = pThis->parent() ? pThis->parent()->getVMMDev() : nullptr;
        }
        if (!pVMMDev)
            return VERR_INVALID_VM_HANDLE;
        return pVMMDev->hgcmHostCall(kGuestCtrlService, uFunction, cParms, paParms);
    }

    static HRESULT mapHostCallError(Guest *pThis, int vrc)
    {
        switch (vrc)
        {
            case VERR_INVALID_VM_HANDLE:
                return pThis->setErrorNoLog(QUIL_E_VM_ERROR, "VMM device is not available (is the VM running?)");
            case VERR_NOT_FOUND:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The guest execution service is not ready (yet)");
            case VERR_HGCM_SERVICE_NOT_FOUND:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The guest execution service is not available");
            default:
                return pThis->setErrorNoLog(E_UNEXPECTED, "The HGCM call failed with error %Rrc", vrc);
        }
    }

    static HRESULT mapWaitError(Guest *pThis, int vrc, const char *pszTimeout = "The guest did not respond within time")
    {
        switch (vrc)
        {
            case VERR_NOT_FOUND:
                return pThis->setErrorNoLog(QUIL_E_VM_ERROR, "VMM device is not available (is the VM running?)");
            case VERR_CANCELLED:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Process execution has been canceled");
            case VERR_TIMEOUT:
                // A paused machine's guest does not run at all.
                if (pThis->lastMachineState() == MachineState_Paused)
                    return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR,
                                                "The machine is paused: its guest did not run within the time-out");
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "%s", pszTimeout);
            default:
                return pThis->setErrorNoLog(E_UNEXPECTED, "Waiting for completion failed with error %Rrc", vrc);
        }
    }

    /** The start request's answer: the PID, or the failure the guest reported (*pvrc its status). */
    static HRESULT executeProcessResult(Guest *pThis, const com::Utf8Str &command, const com::Utf8Str &user,
                                        ULONG cMsTimeout, const GuestCtrlCbExecStatus &rec, IProgress *pProgress,
                                        ULONG *aPid, int *pvrc)
    {
        if (!aPid)
            return E_INVALIDARG;
        if (rec.u32Status == ExecuteProcessStatus_Undefined)
        {
            // Ended without the guest's answer: by what ended it, when something did.
            com::Utf8Str const strEnded = guestProgressErrorText(pProgress);
            *pvrc = strEnded.isEmpty() ? VERR_TIMEOUT : VERR_CANCELLED;
            if (strEnded == "Client disconnected")
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR,
                                            "The guest's service ended before the process started");
            if (strEnded.isNotEmpty())
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "%s", strEnded.c_str());
            return mapWaitError(pThis, VERR_TIMEOUT, "The operation did not complete within time");
        }
        if (rec.u32Status >= ExecuteProcessStatus_Started && rec.u32Status <= ExecuteProcessStatus_Down)
        {
            *aPid = rec.u32PID;
            return S_OK;
        }
        if (rec.u32Status != ExecuteProcessStatus_Error)
        {
            quilcLogRel("Process (PID %u) reported back an undefined state!\n", rec.u32PID);
            *pvrc = VERR_INVALID_PARAMETER;
            return E_UNEXPECTED;
        }
        int const vrcGuest = int(rec.u32Flags);
        *pvrc = vrcGuest;
        switch (vrcGuest)
        {
            case VERR_FILE_NOT_FOUND:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The file '%s' was not found on guest", command.c_str());
            case VERR_PATH_NOT_FOUND:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The path to file '%s' was not found on guest",
                                            command.c_str());
            case VERR_BAD_EXE_FORMAT:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The file '%s' is not an executable format on guest",
                                            command.c_str());
            case VERR_AUTHENTICATION_FAILURE:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR,
                                            "The specified user '%s' was not able to logon on guest", user.c_str());
            case VERR_CANCELLED:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The execution operation was canceled");
            case VERR_TIMEOUT:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "The guest did not respond within time (%ums)",
                                            unsigned(cMsTimeout));
            case VERR_PERMISSION_DENIED:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Invalid user/password credentials");
            default:
                return pThis->setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Process could not be started: %Rrc", vrcGuest);
        }
    }

    /** An output or input request: its progress and its entry, the PID and flags preset. */
    static HRESULT beginRequest(Guest *pThis, GuestCtrlCallbackType enmType, ULONG uPid, ULONG fFlags,
                                ComObjPtr<Progress> &rProgress, uint32_t *pidContext)
    {
        HRESULT const hrc = guestNewProgress(pThis, "Setting input for process", rProgress);
        if (FAILED(hrc))
            return hrc;
        GuestCtrlCallback entry;
        entry.type = enmType;
        if (enmType == GuestCtrlCallbackType_ExecOutput)
        {
            entry.data.output.hdr.u32Magic = GUESTCTRLCB_EXEC_OUTPUT_MAGIC;
            entry.data.output.u32PID = uPid;
            entry.data.output.u32Flags = fFlags;
            entry.cbData = sizeof(GuestCtrlCbExecOutput);
        }
        else
        {
            entry.data.inStatus.hdr.u32Magic = GUESTCTRLCB_EXEC_IN_STATUS_MAGIC;
            entry.data.inStatus.u32PID = uPid;
            entry.data.inStatus.u32Flags = fFlags;
            entry.cbData = sizeof(GuestCtrlCbExecInStatus);
        }
        entry.progress = rProgress;
        return RT_SUCCESS(registerCallback(pThis, std::move(entry), pidContext)) ? S_OK : QUIL_E_RUNTIME_ERROR;
    }

    static uint64_t processEnds(Guest *pThis, uint32_t *pcRunning)
    {
        util::AutoReadLock alock(pThis);
        *pcRunning = pThis->mCtrl->processes.running();
        return pThis->mCtrl->cProcessEnds;
    }

    /** Until a process ends after cEndsBefore (true), the deadline passes or the machine stops. */
    static bool waitForProcessEnd(Guest *pThis, uint64_t cEndsBefore, uint64_t msDeadline)
    {
        for (;;)
        {
            uint32_t cRunning = 0;
            if (processEnds(pThis, &cRunning) != cEndsBefore)
                return true;
            MachineState const enmState = pThis->lastMachineState();
            if (RTTimeMilliTS() >= msDeadline || (enmState != MachineState_Running && enmState != MachineState_Paused))
                return false;
            RTThreadSleep(10);
        }
    }

    /** An output request sent: its entry (and progress) under *pidContext. */
    static HRESULT sendOutputRequest(Guest *pThis, ULONG uPid, ULONG fFlags, uint32_t *pidContext)
    {
        ComObjPtr<Progress> pProgress;
        HRESULT hrc = beginRequest(pThis, GuestCtrlCallbackType_ExecOutput, uPid, fFlags, pProgress, pidContext);
        if (FAILED(hrc))
            return hrc;
        QUILHGCMSVCPARM aParms[4];
        gcSetU32(aParms[0], *pidContext);
        gcSetU32(aParms[1], uPid);
        gcSetU32(aParms[2], gcOutputHandle(fFlags));
        gcSetU32(aParms[3], 0);
        int const vrc = hostCall(pThis, QUIL_GC_HOST_FN_EXEC_GET_OUTPUT, std::size(aParms), aParms);
        if (RT_SUCCESS(vrc))
            return S_OK;
        hrc = mapHostCallError(pThis, vrc);
        dropCallback(pThis, *pidContext);
        pProgress->uninit();
        *pidContext = 0;
        return hrc;
    }

    /** Input for the process: its output is read as it is asked for again. */
    static void noteInputGiven(Guest *pThis, uint32_t uPid)
    {
        util::AutoWriteLock alock(pThis);
        pThis->mCtrl->fullOutputAnswers.erase({uPid, 1});
        pThis->mCtrl->fullOutputAnswers.erase({uPid, 2});
    }

    /** An output request done with: its entry and progress go. */
    static void endOutputRequest(Guest *pThis, uint32_t id)
    {
        ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
        dropCallback(pThis, id);
        if (pProgress)
            pProgress->uninit();
    }

    /** A request in flight for the next caller of the process's handle (fOldest: before the others). */
    static void keepOutputInFlight(Guest *pThis, uint32_t uPid, uint32_t uHandle, uint32_t id, bool fOldest)
    {
        try
        {
            util::AutoWriteLock alock(pThis);
            std::deque<uint32_t> &ids = pThis->mCtrl->outputsInFlight[{uPid, uHandle}];
            if (fOldest)
                ids.push_front(id);
            else
                ids.push_back(id);
            return;
        }
        catch (const std::bad_alloc &)
        {
        }
        endOutputRequest(pThis, id);   // without room to keep it, as a request was before
    }

    /**
     * The oldest output request in flight for the process's handle, 0 when there is none. One
     * that came back empty is dropped on the way: it brings no bytes, and a newer request finds
     * what came since.
     */
    static uint32_t takeOutputInFlight(Guest *pThis, uint32_t uPid, uint32_t uHandle)
    {
        for (;;)
        {
            uint32_t id = 0;
            {
                util::AutoWriteLock alock(pThis);
                auto const it = pThis->mCtrl->outputsInFlight.find({uPid, uHandle});
                if (it == pThis->mCtrl->outputsInFlight.end())
                    return 0;
                id = it->second.front();
                it->second.pop_front();
                if (it->second.empty())
                    pThis->mCtrl->outputsInFlight.erase(it);
                if (!pThis->mCtrl->callbacks.count(id))
                    continue;
            }
            // Its bytes are stored before its progress completes: looked at only once complete.
            LONG lResult = E_FAIL;
            ComObjPtr<Progress> const pProgress = progressOf(pThis, id);
            if (!isCallbackComplete(pThis, id) || !pProgress || FAILED(pProgress->get_ResultCode(&lResult))
                || FAILED(lResult))
                return id;
            {
                util::AutoReadLock alock(pThis);
                auto const itEntry = pThis->mCtrl->callbacks.find(id);
                if (itEntry != pThis->mCtrl->callbacks.end() && !itEntry->second.output.empty())
                    return id;
            }
            endOutputRequest(pThis, id);
        }
    }

    /**
     * The next output request sent ahead of its caller while the process streams on its own:
     * after the second full answer in a row with no input given to the process between them
     * (a process fed its input answers what it was given: its output is read as it is asked
     * for), when the process runs and nothing is in flight for it.
     */
    static void readOutputAhead(Guest *pThis, ULONG uPid, ULONG fFlags, size_t cbAnswer)
    {
        std::pair<uint32_t, uint32_t> const key{uPid, gcOutputHandle(fFlags)};
        size_t cToSend = 0;
        try
        {
            util::AutoWriteLock alock(pThis);
            if (cbAnswer < QUIL_GC_MAX_OUTPUT)
            {
                pThis->mCtrl->fullOutputAnswers.erase(key);
                return;
            }
            bool const fSecondInARow = !pThis->mCtrl->fullOutputAnswers.insert(key).second;
            auto const it = pThis->mCtrl->outputsInFlight.find(key);
            size_t const cInFlight = it == pThis->mCtrl->outputsInFlight.end() ? 0 : it->second.size();
            if (!fSecondInARow || cInFlight >= kcOutputsAhead)
                return;
            cToSend = kcOutputsAhead - cInFlight;
        }
        catch (const std::bad_alloc &)
        {
            return;   // without room to note it, no reading ahead
        }
        GuestProcessInfo info;
        if (RT_FAILURE(lookupProcess(pThis, uPid, &info)) || info.status != ExecuteProcessStatus_Started)
            return;
        for (size_t i = 0; i < cToSend; i++)
        {
            uint32_t id = 0;
            if (FAILED(sendOutputRequest(pThis, uPid, fFlags, &id)))
                break;
            keepOutputInFlight(pThis, uPid, key.second, id, false);
        }
    }

    /**
     * A process started with a PID an earlier process had: what was in flight for the earlier
     * one (a request its caller left, one read ahead) and its reading ahead are not the new
     * process's, and go.
     */
    static void forgetEarlierProcess(Guest *pThis, uint32_t uPid)
    {
        std::vector<uint32_t> ids;
        try
        {
            util::AutoWriteLock alock(pThis);
            for (uint32_t uHandle : {1u, 2u})
            {
                pThis->mCtrl->fullOutputAnswers.erase({uPid, uHandle});
                auto const it = pThis->mCtrl->outputsInFlight.find({uPid, uHandle});
                if (it == pThis->mCtrl->outputsInFlight.end())
                    continue;
                ids.insert(ids.end(), it->second.begin(), it->second.end());
                pThis->mCtrl->outputsInFlight.erase(it);
            }
        }
        catch (const std::bad_alloc &)
        {
            // Without room to list them, what was not listed yet stays in the table.
        }
        for (uint32_t id : ids)
            endOutputRequest(pThis, id);
    }

    // The guest's answers, on the service's thread.

    static int notifyCtrlDisconnect(Guest *pThis, const GuestCtrlCbDisconnected &rec)
    {
        // A process whose start this was and that still ran is gone with the guest's service:
        // its status stops being Started, and what waits for its output or input ends too.
        uint32_t uPid = 0;
        {
            util::AutoReadLock alock(pThis);
            auto const it = pThis->mCtrl->callbacks.find(rec.hdr.u32ContextID);
            if (it != pThis->mCtrl->callbacks.end() && it->second.type == GuestCtrlCallbackType_ExecStart
                && it->second.data.status.u32Status == ExecuteProcessStatus_Started)
                uPid = it->second.data.status.u32PID;
        }
        if (uPid && RT_SUCCESS(updateProcess(pThis, uPid, ExecuteProcessStatus_Down, 0, 0)))
        {
            quilcLogRel("Guest process (PID %u) is gone with the guest's service\n", uPid);
            notifyCallbacksOfProcess(pThis, uPid, VERR_GENERAL_FAILURE, "Client disconnected");
        }
        return callbackNotifyEx(pThis, rec.hdr.u32ContextID, VINF_SUCCESS, "Client disconnected");
    }

    /**
     * Copies an answer into the entry of its context when that entry waits for this kind of
     * answer (fnStore's failure is returned); VERR_NOT_FOUND, with the release log's assertion,
     * when there is none.
     */
    template <class Fn>
    static int storeAnswer(Guest *pThis, uint32_t id, GuestCtrlCallbackType enmType, const char *pszWhat,
                           uint32_t uPid, Fn &&fnStore)
    {
        if (id)
        {
            util::AutoWriteLock alock(pThis);
            auto const it = pThis->mCtrl->callbacks.find(id);
            if (it != pThis->mCtrl->callbacks.end() && it->second.type == enmType)
                return fnStore(it->second);
        }
        quilcLogRel("Assertion failed: Process %s (PID=%u) does not have allocated callback data!\n", pszWhat, uPid);
        return VERR_NOT_FOUND;
    }

    static int notifyCtrlExecOut(Guest *pThis, const GuestCtrlCbExecOutput &rec)
    {
        uint32_t const id = rec.hdr.u32ContextID;
        int const vrc = storeAnswer(pThis, id, GuestCtrlCallbackType_ExecOutput, "output status", rec.u32PID,
                                    [&](GuestCtrlCallback &entry) {
                                        entry.data.output.u32PID = rec.u32PID;
                                        entry.data.output.u32HandleId = rec.u32HandleId;
                                        entry.data.output.u32Flags = rec.u32Flags;
                                        entry.output.clear();
                                        if (rec.cbData && rec.pvData)
                                        {
                                            try
                                            {
                                                auto const *pb = static_cast<const uint8_t *>(rec.pvData);
                                                entry.output.assign(pb, pb + rec.cbData);
                                            }
                                            catch (const std::bad_alloc &)
                                            {
                                                return VERR_NO_MEMORY;
                                            }
                                        }
                                        entry.data.output.pvData = entry.output.empty() ? nullptr : entry.output.data();
                                        entry.data.output.cbData = uint32_t(entry.output.size());
                                        return VINF_SUCCESS;
                                    });
        if (vrc == VERR_NO_MEMORY)
            return vrc;
        if (isCallbackCanceled(pThis, id))
            return callbackNotifyEx(pThis, id, VERR_CANCELLED, "The output operation was canceled");
        return callbackNotifyEx(pThis, id, VINF_SUCCESS, nullptr);
    }

    static int notifyCtrlExecInStatus(Guest *pThis, const GuestCtrlCbExecInStatus &rec)
    {
        uint32_t const id = rec.hdr.u32ContextID;
        storeAnswer(pThis, id, GuestCtrlCallbackType_ExecInputStatus, "input status", rec.u32PID,
                    [&](GuestCtrlCallback &entry) {
                        GuestCtrlCbExecInStatus &data = entry.data.inStatus;
                        data.u32PID = rec.u32PID;
                        data.u32Status = rec.u32Status;
                        data.u32Flags = rec.u32Flags;
                        data.cbProcessed = rec.cbProcessed;
                        return VINF_SUCCESS;
                    });
        return callbackNotifyEx(pThis, id, VINF_SUCCESS, nullptr);
    }

    static int notifyCtrlExecStatus(Guest *pThis, const GuestCtrlCbExecStatus &rec)
    {
        uint32_t const id = rec.hdr.u32ContextID;
        bool const fFound = RT_SUCCESS(storeAnswer(pThis, id, GuestCtrlCallbackType_ExecStart, "status", rec.u32PID,
                                                   [&](GuestCtrlCallback &entry) {
                                                       GuestCtrlCbExecStatus &data = entry.data.status;
                                                       data.u32PID = rec.u32PID;
                                                       data.u32Status = rec.u32Status;
                                                       data.u32Flags = rec.u32Flags;
                                                       return VINF_SUCCESS;
                                                   }));

        com::Utf8Str message;
        bool const fCanceled = isCallbackCanceled(pThis, id);
        int vrc = VINF_SUCCESS;
        if (fCanceled)
            message = "Process execution canceled";
        else
        {
            // The table first: a waiter woken below asks it about the process at once.
            if (rec.u32PID && rec.u32Status == ExecuteProcessStatus_Started)
                forgetEarlierProcess(pThis, rec.u32PID);
            if (rec.u32PID)
            {
                auto const enmStatus = ExecuteProcessStatus(rec.u32Status);
                GuestProcessInfo info;
                int const vrcLookup = lookupProcess(pThis, rec.u32PID, &info);
                if (vrcLookup == VERR_NOT_FOUND)
                    vrc = addProcess(pThis, rec.u32PID, enmStatus, rec.u32Flags, 0);
                else if (RT_SUCCESS(vrcLookup))
                    vrc = updateProcess(pThis, rec.u32PID, enmStatus, rec.u32Flags, 0);
                else
                    quilcLogRel("Assertion failed: Process was neither found nor absent!?\n");
            }
            switch (rec.u32Status)
            {
                case ExecuteProcessStatus_Started:
                    vrc = advanceCallback(pThis, id, "Waiting for process to exit ...");
                    quilcLogRel("Guest process (PID %u) started\n", rec.u32PID);
                    break;
                case ExecuteProcessStatus_TerminatedNormally:
                    vrc = callbackNotifyEx(pThis, id, VINF_SUCCESS, nullptr);
                    quilcLogRel("Guest process (PID %u) exited normally\n", rec.u32PID);
                    break;
                case ExecuteProcessStatus_TerminatedSignal:
                    quilcLogRel("Guest process (PID %u) terminated through signal with exit code = %u\n", rec.u32PID,
                                rec.u32Flags);
                    message.printf("Process terminated via signal with status '%u'", rec.u32Flags);
                    break;
                case ExecuteProcessStatus_TerminatedAbnormally:
                    quilcLogRel("Guest process (PID %u) terminated abnormally with exit code = %u\n", rec.u32PID,
                                rec.u32Flags);
                    message.printf("Process terminated abnormally with status '%u'", rec.u32Flags);
                    break;
                case ExecuteProcessStatus_TimedOutKilled:
                    quilcLogRel("Guest process (PID %u) timed out and was killed\n", rec.u32PID);
                    message = "Process timed out and was killed";
                    break;
                case ExecuteProcessStatus_TimedOutAbnormally:
                    quilcLogRel("Guest process (PID %u) timed out and could not be killed\n", rec.u32PID);
                    message = "Process timed out and could not be killed";
                    break;
                case ExecuteProcessStatus_Down:
                    quilcLogRel("Guest process (PID %u) killed because system is shutting down\n", rec.u32PID);
                    if (rec.u32Flags & ExecuteProcessFlag_IgnoreOrphanedProcesses)
                        vrc = callbackNotifyEx(pThis, id, VINF_SUCCESS, nullptr);
                    else
                        message = "Process killed because system is shutting down";
                    break;
                case ExecuteProcessStatus_Error:
                    quilcLogRel("Guest process (PID %u) could not be started because of rc=%Rrc\n", rec.u32PID,
                                int(rec.u32Flags));
                    message.printf("Process execution failed with rc=%Rrc", int(rec.u32Flags));
                    break;
                default:
                    vrc = VERR_INVALID_PARAMETER;
                    break;
            }
        }
        if (!isCallbackComplete(pThis, id) && (message.isNotEmpty() || fCanceled))
        {
            if (rec.u32PID)
                vrc = notifyCallbacksOfProcess(pThis, rec.u32PID, VERR_GENERAL_FAILURE, message.c_str());
            int const vrc2 = callbackNotifyEx(pThis, id, VERR_GENERAL_FAILURE, message.c_str());
            if (RT_SUCCESS(vrc))
                vrc = vrc2;
        }
        // A start request that ended needs its entry no longer (unless its requester still reads it).
        if (fFound && gcIsTerminal(rec.u32Status))
            releaseExecEntry(pThis, id, false);
        return vrc;
    }
};

int Guest::guestCtrlExtension(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms)
{
    auto *pGuest = static_cast<Guest *>(pvExtension);
    if (!pGuest || !pvParms)
        return VERR_INVALID_PARAMETER;
    ComObjPtr<Guest> const pHold(pGuest);
    // A record is taken only with its own size and magic.
    auto fnRecord = [&](auto pfnHandler, uint32_t u32Magic) -> int {
        using Record = std::remove_cvref_t<typename GuestCtrlRecordOf<decltype(pfnHandler)>::type>;
        auto const *pRecord = static_cast<const Record *>(pvParms);
        if (cbParms != sizeof(Record) || pRecord->hdr.u32Magic != u32Magic)
            return VERR_INVALID_PARAMETER;
        return pfnHandler(pGuest, *pRecord);
    };
    switch (u32Function)
    {
        case QUIL_GC_GUEST_FN_DISCONNECTED:
            return fnRecord(&GuestCtrl::notifyCtrlDisconnect, GUESTCTRLCB_DISCONNECTED_MAGIC);
        case QUIL_GC_GUEST_FN_EXEC_OUTPUT:
            return fnRecord(&GuestCtrl::notifyCtrlExecOut, GUESTCTRLCB_EXEC_OUTPUT_MAGIC);
        case QUIL_GC_GUEST_FN_EXEC_STATUS:
            return fnRecord(&GuestCtrl::notifyCtrlExecStatus, GUESTCTRLCB_EXEC_STATUS_MAGIC);
        case QUIL_GC_GUEST_FN_EXEC_IN_STATUS:
            return fnRecord(&GuestCtrl::notifyCtrlExecInStatus, GUESTCTRLCB_EXEC_IN_STATUS_MAGIC);
        default:
            return VERR_INVALID_PARAMETER;
    }
}

void Guest::uninitGuestControl()
{
    if (!mCtrl)
        return;
    // Called with the write lock held; the progresses are failed before the entries go.
    std::map<uint32_t, GuestCtrlCallback> callbacks = std::move(mCtrl->callbacks);
    mCtrl->callbacks.clear();
    mCtrl->outputsInFlight.clear();
    mCtrl->fullOutputAnswers.clear();
    mCtrl->processes.clear();
    for (auto &[id, entry] : callbacks)
        GuestCtrl::notifyProgress(this, entry.progress, VERR_CANCELLED,
                                  "VM is shutting down, canceling uncompleted guest requests ...");
}

void Guest::noteMachineState(MachineState enmState)
{
    MachineState const enmBefore = mMachineState.exchange(enmState);
    // A live snapshot saves the state of a machine that runs on (it is Saving while the VM is
    // stopped for it): its guest and what it runs stay.
    if (enmState != MachineState_Saving || enmBefore == MachineState_LiveSnapshotting)
        return;
    // The guest stops for the save and boots afresh after the restore: what waits for it ends
    // now, with a text, and its processes are gone.
    std::vector<ComObjPtr<Progress>> progresses;
    {
        util::AutoWriteLock alock(this);
        if (!mCtrl)
            return;
        for (auto const &[id, entry] : mCtrl->callbacks)
            progresses.push_back(entry.progress);
        mCtrl->cProcessEnds += mCtrl->processes.running();
        mCtrl->processes.allDown();
    }
    for (const ComObjPtr<Progress> &pProgress : progresses)
        GuestCtrl::notifyProgress(this, pProgress, VERR_CANCELLED,
                                  "The machine is being saved: the guest stopped before it answered");
}

HRESULT Guest::ExecuteProcess(BSTR aExecName, ULONG aFlags, SAFEARRAY *aArguments, SAFEARRAY *aEnvironment,
                              BSTR aUserName, BSTR aPassword, ULONG aTimeoutMS, ULONG *aPid, IProgress **aProgress)
{
    if (HRESULT hrc = argumentNotEmptyCheck(aExecName, "aCommand"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = outPointerCheck(aPid, "aPID"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    if (!aUserName || !*aUserName)
        return setError(E_INVALIDARG, "No user name specified");
    for (auto const &[bstr, pszName] : {std::pair{aExecName, "aCommand"}, std::pair{aUserName, "aUserName"},
                                        std::pair{aPassword, "aPassword"}})
        if (HRESULT hrc = argumentTextCheck(bstr, pszName); FAILED(hrc))
            return hrc;
    quilcLogRel("Executing guest process \"%s\" as user \"%s\" ...\n", com::Utf8Str(aExecName).c_str(),
                com::Utf8Str(aUserName).c_str());
    return executeProcessInternal(aExecName, aFlags, aArguments, aEnvironment, aUserName, aPassword, aTimeoutMS,
                                  aPid, aProgress, nullptr);
}

HRESULT Guest::executeProcessInternal(CBSTR aCommand, ULONG aFlags, SAFEARRAY *aArguments, SAFEARRAY *aEnvironment,
                                      CBSTR aUserName, CBSTR aPassword, ULONG aTimeoutMS, ULONG *aPid,
                                      IProgress **aProgress, int *pvrc)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str const command(aCommand), user(aUserName), password(aPassword);
    int vrc = VINF_SUCCESS;
    auto fnFail = [&](HRESULT hrc, int vrcFail) {
        vrc = vrcFail;
        if (pvrc)
            *pvrc = vrc;
        else
            quilcLogRel("Executing guest process \"%s\" as user \"%s\" failed with %Rrc\n", command.c_str(),
                        user.c_str(), vrc);
        return hrc;
    };
    if (aFlags && !(aFlags & (ExecuteProcessFlag_WaitForProcessStartOnly | ExecuteProcessFlag_IgnoreOrphanedProcesses
                              | ExecuteProcessFlag_Hidden | ExecuteProcessFlag_NoProfile)))
        return fnFail(setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags)), VERR_INVALID_PARAMETER);

    ComObjPtr<Progress> pProgress;
    HRESULT hrc = pProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = pProgress->init(nullptr, static_cast<IGuest *>(this), com::Bstr("Executing process").raw(), TRUE, 2, 2,
                              com::Bstr("Starting process ...").raw(), 1);
    if (FAILED(hrc))
    {
        char szDetail[64];
        RTStrPrintf(szDetail, sizeof(szDetail), "COM RC = %Rhrc (0x%08X)", hrc, unsigned(hrc));
        return fnFail(reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, __func__, szDetail), VERR_GENERAL_FAILURE);
    }

    // Each argument reaches the guest program as given, or the call is refused here.
    std::vector<com::Utf8Str> args, env;
    std::string strArgs, envBlock;
    size_t iBad = 0;
    vrc = gcStrings(aArguments, &args, &iBad);
    if (RT_SUCCESS(vrc))
        vrc = gcJoinArguments(args, &strArgs);
    const char *pszBadWhat = "Argument";
    if (RT_SUCCESS(vrc))
    {
        pszBadWhat = "Environment entry";
        vrc = gcStrings(aEnvironment, &env, &iBad);
    }
    if (RT_SUCCESS(vrc))
        for (const com::Utf8Str &var : env)
        {
            envBlock.append(var.c_str(), var.length());
            envBlock.push_back('\0');
        }
    if (RT_FAILURE(vrc) && iBad)
        return fnFail(vrc == VERR_INVALID_PARAMETER
                          ? setError(E_INVALIDARG, "%s %zu holds a NUL character, which the guest cannot take",
                                     pszBadWhat, iBad)
                          : setError(E_INVALIDARG, "%s %zu is not valid text (%Rrc)", pszBadWhat, iBad, vrc),
                      vrc);
    if (RT_FAILURE(vrc))
        return fnFail(GuestCtrl::mapHostCallError(this, vrc), vrc);
    // The guest fetches each field into a buffer of its own size: what does not fit would be
    // dropped there without an answer, so it is refused here.
    struct Limit
    {
        size_t cb;
        uint32_t cbMax;
        const char *pszWhat;
    } const aLimits[] = {
        {command.length() + 1, QUIL_GC_MAX_CMD, "command"},
        {args.empty() ? 0 : strArgs.size() + 1, QUIL_GC_MAX_ARGS, "argument string"},
        {envBlock.size(), QUIL_GC_MAX_ENV, "environment block"},
        {user.length() + 1, QUIL_GC_MAX_USER, "user name"},
        {password.length() + 1, QUIL_GC_MAX_USER, "password"},
    };
    for (Limit const &limit : aLimits)
        if (limit.cb > limit.cbMax)
        {
            std::fill(envBlock.begin(), envBlock.end(), '\0');
            return fnFail(setError(E_INVALIDARG, "The %s is too long for the guest (%zu bytes, the limit is %u)",
                                   limit.pszWhat, limit.cb - 1, unsigned(limit.cbMax - 1)),
                          VERR_TOO_MUCH_DATA);
        }
    ULONG const cMsTimeout = aTimeoutMS ? aTimeoutMS : UINT32_MAX;
    uint64_t const msDeadline = aTimeoutMS ? RTTimeMilliTS() + aTimeoutMS : UINT64_MAX;
    // The environment may hold secrets: wiped however the start ends.
    struct Wipe
    {
        std::string &str;
        ~Wipe() { std::fill(str.begin(), str.end(), '\0'); }
    } const wipe{envBlock};

    // A guest that runs as many processes as it can refuses the start at once; it is sent again
    // when one of them ended, until the time-out. A start that waited for room and whose time
    // ran out meanwhile ends with the limit's text, however its last try ended.
    bool fWaitedForRoom = false;
    uint32_t cRunning = 0;
    auto const fnNoRoom = [&] {
        return fnFail(setErrorNoLog(QUIL_E_RUNTIME_ERROR,
                                    "The guest runs as many processes through guest control as it can at once (%u "
                                    "here), and no room came free for this start within the time-out (%u ms)",
                                    unsigned(cRunning), unsigned(cMsTimeout)),
                      VERR_MAX_PROCS_REACHED);
    };
    auto const fnTimedOutWaitingForRoom = [&](int vrcEnd) {
        return fWaitedForRoom && vrcEnd == VERR_TIMEOUT && lastMachineState() == MachineState_Running;
    };
    for (;;)
    {
        uint64_t const cEndsBefore = GuestCtrl::processEnds(this, &cRunning);
        GuestCtrlCallback entry;
        entry.type = GuestCtrlCallbackType_ExecStart;
        entry.data.status.hdr.u32Magic = GUESTCTRLCB_EXEC_STATUS_MAGIC;
        entry.cbData = sizeof(GuestCtrlCbExecStatus);
        entry.progress = pProgress;
        uint32_t idContext = 0;
        vrc = GuestCtrl::registerCallback(this, std::move(entry), &idContext);
        if (RT_FAILURE(vrc))
            return fnFail(QUIL_E_RUNTIME_ERROR, vrc);

        QUILHGCMSVCPARM aParms[11];
        gcSetU32(aParms[0], idContext);
        gcSetText(aParms[1], command);
        gcSetU32(aParms[2], aFlags);
        gcSetU32(aParms[3], uint32_t(args.size()));
        if (!args.empty())
            gcSetPtr(aParms[4], strArgs.c_str(), uint32_t(strArgs.size() + 1));
        else
            gcSetPtr(aParms[4], nullptr, 0);
        gcSetU32(aParms[5], uint32_t(env.size()));
        gcSetU32(aParms[6], uint32_t(envBlock.size()));
        gcSetPtr(aParms[7], envBlock.empty() ? nullptr : envBlock.data(), uint32_t(envBlock.size()));
        gcSetText(aParms[8], user);
        gcSetText(aParms[9], password);
        gcSetU32(aParms[10], aFlags & ExecuteProcessFlag_WaitForProcessStartOnly ? UINT32_MAX : cMsTimeout);
        vrc = GuestCtrl::hostCall(this, QUIL_GC_HOST_FN_EXEC_CMD, std::size(aParms), aParms);
        if (RT_FAILURE(vrc))
        {
            hrc = GuestCtrl::mapHostCallError(this, vrc);
            GuestCtrl::dropCallback(this, idContext);
            return fnFail(hrc, vrc);
        }
        uint64_t const msNow = RTTimeMilliTS();
        ULONG const cMsLeft = msDeadline == UINT64_MAX ? UINT32_MAX
                                                       : ULONG(msDeadline > msNow ? msDeadline - msNow : 0);
        vrc = GuestCtrl::waitForCallback(this, idContext, 0, cMsLeft);
        if (RT_FAILURE(vrc))
        {
            GuestCtrl::dropCallback(this, idContext);
            if (fnTimedOutWaitingForRoom(vrc))
                return fnNoRoom();
            return fnFail(GuestCtrl::mapWaitError(this, vrc), vrc);
        }
        GuestCtrlCallbackData data{};
        vrc = GuestCtrl::copyCallbackData(this, idContext, &data);
        GuestCtrl::releaseExecEntry(this, idContext, true);
        if (RT_FAILURE(vrc))
            return fnFail(setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Unable to retrieve process execution status data"), vrc);
        int vrcResult = VINF_SUCCESS;
        if (data.status.u32Status == ExecuteProcessStatus_Error && int(data.status.u32Flags) == VERR_MAX_PROCS_REACHED)
        {
            GuestCtrl::dropCallback(this, idContext);
            if (!GuestCtrl::waitForProcessEnd(this, cEndsBefore, msDeadline))
                return fnNoRoom();
            fWaitedForRoom = true;
            // The refusal completed the progress: the next try gets a new one.
            pProgress.setNull();
            hrc = pProgress.createObject();
            if (SUCCEEDED(hrc))
                hrc = pProgress->init(nullptr, static_cast<IGuest *>(this), com::Bstr("Executing process").raw(), TRUE,
                                      2, 2, com::Bstr("Starting process ...").raw(), 1);
            if (FAILED(hrc))
                return fnFail(hrc, VERR_GENERAL_FAILURE);
            continue;
        }
        hrc = GuestCtrl::executeProcessResult(this, command, user, cMsTimeout, data.status, pProgress, aPid,
                                              &vrcResult);
        if (FAILED(hrc))
        {
            GuestCtrl::dropCallback(this, idContext);
            // Not answered within the time (the guest's own time-out is a status of its own).
            if (data.status.u32Status == ExecuteProcessStatus_Undefined && fnTimedOutWaitingForRoom(vrcResult))
                return fnNoRoom();
            return fnFail(hrc, vrcResult);
        }
        break;
    }
    if (pvrc)
        *pvrc = VINF_SUCCESS;
    return pProgress.queryInterfaceTo(aProgress);
}

HRESULT Guest::GetProcessOutput(ULONG aPid, ULONG aFlags, ULONG aTimeoutMS, LONG64 aSize, SAFEARRAY **aData)
{
    if (HRESULT hrc = argumentConditionCheck(aPid != 0, "aPID", "aPID > 0"); FAILED(hrc))
        return hrc;
    if (aSize < 0)
        return setError(E_INVALIDARG, "The size argument (%lld) is negative", (long long)aSize);
    if (aSize == 0)
        return setError(E_INVALIDARG, "The size (%lld) is zero", (long long)aSize);
    if (aFlags && !(aFlags & kGuestOutputFlagStdErr))
        return setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags));
    if (HRESULT hrc = outPointerCheck(aData, "aData"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    GuestProcessInfo info;
    if (RT_FAILURE(GuestCtrl::lookupProcess(this, aPid, &info)))
        return setError(QUIL_E_RUNTIME_ERROR, "Cannot get output from non-existent process (PID %u)", unsigned(aPid));
    uint32_t const uHandle = gcOutputHandle(aFlags);
    uint32_t idContext = GuestCtrl::takeOutputInFlight(this, aPid, uHandle);
    HRESULT hrc = S_OK;
    if (!idContext)
    {
        hrc = GuestCtrl::sendOutputRequest(this, aPid, aFlags, &idContext);
        if (FAILED(hrc))
            return hrc;
    }
    ComObjPtr<Progress> const pProgress = GuestCtrl::progressOf(this, idContext);
    int vrc = GuestCtrl::waitForCallback(this, idContext, 0, aTimeoutMS ? aTimeoutMS : UINT32_MAX);
    if (RT_SUCCESS(vrc) && !GuestCtrl::isCallbackComplete(this, idContext))
    {
        // Nothing came within the time: an empty answer, and the request stays in flight for
        // the next caller, who gets what it brings.
        GuestCtrl::keepOutputInFlight(this, aPid, uHandle, idContext, true);
        com::SafeArray<BYTE>().detachTo(aData);
        return S_OK;
    }
    if (RT_FAILURE(vrc))
        hrc = GuestCtrl::mapWaitError(this, vrc);
    else
    {
        // A failure the guest reported (a process that ended with a message) stands on the progress.
        LONG lResult = S_OK;
        pProgress->get_ResultCode(&lResult);
        std::vector<uint8_t> output;
        if (FAILED(lResult))
            hrc = setErrorNoLog(HRESULT(lResult), "%s", guestProgressErrorText(pProgress).c_str());
        else if (RT_FAILURE(GuestCtrl::takeCallbackOutput(this, idContext, &output)))
            hrc = setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Unable to retrieve process output data");
        else
        {
            // A stream's next answer is asked for now: the guest works on it while this one is
            // handed over.
            GuestCtrl::readOutputAhead(this, aPid, aFlags, output.size());
            // The caller's size is a first guess only: all the guest sent is delivered.
            com::SafeArray<BYTE> bytes(output.size());
            if (!output.empty())
                std::memcpy(bytes.raw(), output.data(), output.size());
            bytes.detachTo(aData);
        }
    }
    GuestCtrl::endOutputRequest(this, idContext);
    return hrc;
}

HRESULT Guest::GetProcessStatus(ULONG aPid, ULONG *aExitCode, ULONG *aFlags, ExecuteProcessStatus *aStatus)
{
    if (HRESULT hrc = argumentNotNullCheck(aExitCode, "aExitCode"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = argumentNotNullCheck(aFlags, "aFlags"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = argumentNotNullCheck(aStatus, "aStatus"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    GuestProcessInfo info;
    if (RT_FAILURE(GuestCtrl::lookupProcess(this, aPid, &info)))
        return setError(QUIL_E_RUNTIME_ERROR, "Process (PID %u) not found!", unsigned(aPid));
    *aExitCode = info.exitCode;
    *aFlags = info.flags;
    *aStatus = info.status;
    return S_OK;
}

HRESULT Guest::SetProcessInput(ULONG aPid, ULONG aFlags, ULONG aTimeoutMS, SAFEARRAY *aData, ULONG *aWritten)
{
    if (HRESULT hrc = argumentConditionCheck(aPid != 0, "aPID", "aPID > 0"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = outPointerCheck(aWritten, "aBytesWritten"); FAILED(hrc))
        return hrc;
    if (aFlags && !(aFlags & ProcessInputFlag_EndOfFile))
        return setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags));
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::SafeArray<BYTE> bytes(aData);   // anything but a byte array sends nothing
    uint32_t idContext = 0;
    HRESULT const hrc = sendProcessInput(aPid, aFlags, bytes.size() ? bytes.raw() : nullptr, bytes.size(), &idContext);
    if (FAILED(hrc))
        return hrc;
    return waitProcessInput(idContext, aTimeoutMS, aWritten);
}

HRESULT Guest::sendProcessInput(ULONG uPid, ULONG fFlags, const uint8_t *pb, size_t cb, uint32_t *pidContext)
{
    *pidContext = 0;
    GuestProcessInfo info;
    if (RT_FAILURE(GuestCtrl::lookupProcess(this, uPid, &info)))
        return setError(QUIL_E_RUNTIME_ERROR, "Cannot inject input to non-existent process (PID %u)", unsigned(uPid));
    if (info.status != ExecuteProcessStatus_Started)
        return setError(QUIL_E_RUNTIME_ERROR, "Cannot inject input to not running process (PID %u)", unsigned(uPid));
    // The guest takes a block up to its input buffer and drops a larger one unanswered.
    if (cb > QUIL_GC_MAX_INPUT)
        return setError(E_INVALIDARG, "The input block is too large for the guest (%zu bytes, the limit is %u)", cb,
                        unsigned(QUIL_GC_MAX_INPUT));
    ComObjPtr<Progress> pProgress;
    uint32_t idContext = 0;
    HRESULT hrc = GuestCtrl::beginRequest(this, GuestCtrlCallbackType_ExecInputStatus, uPid, fFlags, pProgress,
                                          &idContext);
    if (FAILED(hrc))
        return hrc;
    GuestCtrl::noteInputGiven(this, uPid);
    // The service keeps a copy of the block until the guest fetches it: the caller's may go.
    QUILHGCMSVCPARM aParms[5];
    gcSetU32(aParms[0], idContext);
    gcSetU32(aParms[1], uPid);
    gcSetU32(aParms[2], fFlags);
    gcSetPtr(aParms[3], cb ? pb : nullptr, uint32_t(cb));
    gcSetU32(aParms[4], uint32_t(cb));
    int const vrc = GuestCtrl::hostCall(this, QUIL_GC_HOST_FN_EXEC_SET_INPUT, std::size(aParms), aParms);
    if (RT_FAILURE(vrc))
    {
        hrc = GuestCtrl::mapHostCallError(this, vrc);
        GuestCtrl::dropCallback(this, idContext);
        pProgress->uninit();
        return hrc;
    }
    *pidContext = idContext;
    return S_OK;
}

HRESULT Guest::waitProcessInput(uint32_t idContext, ULONG cMsTimeout, ULONG *pcbWritten)
{
    ComObjPtr<Progress> const pProgress = GuestCtrl::progressOf(this, idContext);
    if (!pProgress)
        return setError(QUIL_E_RUNTIME_ERROR, "Unable to retrieve process input status data");
    HRESULT hrc = S_OK;
    int vrc = GuestCtrl::waitForCallback(this, idContext, 0, cMsTimeout ? cMsTimeout : UINT32_MAX);
    if (RT_SUCCESS(vrc) && !GuestCtrl::isCallbackComplete(this, idContext))
        vrc = VERR_TIMEOUT;
    // Without the guest's answer within the time the block is withdrawn, so that one reported as
    // not written never reaches the process (a retry would double it). One the guest took already
    // cannot be: its answer may have come meanwhile, or else the failure says it may still arrive.
    bool fMayArrive = false;
    if (vrc == VERR_TIMEOUT)
    {
        QUILHGCMSVCPARM parm;
        gcSetU32(parm, idContext);
        if (RT_FAILURE(GuestCtrl::hostCall(this, QUIL_GC_HOST_FN_EXEC_WITHDRAW_INPUT, 1, &parm)))
        {
            if (GuestCtrl::isCallbackComplete(this, idContext))
                vrc = VINF_SUCCESS;
            else
                fMayArrive = true;
        }
    }
    GuestCtrlCallbackData data{};
    LONG lResult = S_OK;
    if (fMayArrive)
        hrc = setErrorNoLog(QUIL_E_RUNTIME_ERROR,
                            "The guest did not respond within time; it had taken the input block, which may still "
                            "reach the process");
    else if (RT_FAILURE(vrc))
        hrc = GuestCtrl::mapWaitError(this, vrc);
    else if (SUCCEEDED(pProgress->get_ResultCode(&lResult)) && FAILED(lResult))
        hrc = setErrorNoLog(HRESULT(lResult), "%s", guestProgressErrorText(pProgress).c_str());
    else if (RT_FAILURE(GuestCtrl::copyCallbackData(this, idContext, &data)))
        hrc = setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Unable to retrieve process input status data");
    else if (data.inStatus.u32Status == QUIL_GC_INPUT_STATUS_WRITTEN)
        *pcbWritten = data.inStatus.cbProcessed;
    else
        hrc = setErrorNoLog(QUIL_E_RUNTIME_ERROR, "Client error %u while processing input data",
                            data.inStatus.u32Status);
    GuestCtrl::dropCallback(this, idContext);
    pProgress->uninit();
    return hrc;
}
