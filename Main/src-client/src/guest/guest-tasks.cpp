// The guest's long tasks, built on its own guest-control members: copying a host file into the
// guest (the guest tool "quil_cat" writes its standard input to a file), creating a directory
// ("quil_mkdir") and updating the integration software of a Windows guest from an installation
// medium. Copy and update run on a thread "Guest::Task" and report through a progress.
#include <client/guest.h>

#include "../console-log.h"
#include "guest-ctrl-tables.h"

#include <main/auto-caller.h>
#include <main/progress.h>

#include <glue/auto-lock.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/file.h>
#include <rt/isofs.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/** A task: what the API call was given, owned by its thread. */
struct TaskGuest
{
    enum TaskType
    {
        TaskType_CopyToGuest = 50,
        TaskType_CopyFromGuest = 55,
        TaskType_UpdateAdditions = 100,
    };

    TaskGuest(TaskType enmType, Guest *pGuest, Progress *pProgress)
        : taskType(enmType), guest(pGuest), progress(pProgress)
    {
    }

    HRESULT launch();

    /**
     * The API calls' part: under the guest's read lock, the progress (one operation named
     * pszText), the task filled by fnFill and its thread; the progress handed out.
     */
    template <class Fn>
    static HRESULT start(Guest *pGuest, TaskType enmType, const char *pszText, IProgress **aProgress, Fn &&fnFill)
    {
        util::AutoReadLock alock(pGuest);
        ComObjPtr<Progress> pProgress;
        HRESULT hrc = guestNewProgress(pGuest, pszText, pProgress);
        if (FAILED(hrc))
            return hrc;
        auto pTask = std::make_unique<TaskGuest>(enmType, pGuest, pProgress);
        fnFill(*pTask);
        hrc = pTask->launch();
        if (FAILED(hrc))
            return hrc;
        pTask.release();   // the thread owns it now
        return pProgress.queryInterfaceTo(aProgress);
    }

    /** Completes the progress with the text unless it is cancelled or complete already. */
    static HRESULT failProgress(HRESULT hrc, Progress *pProgress, const char *pszFormat, ...);
    /** The same with the text of the guest's current error information. */
    static HRESULT failProgress(HRESULT hrc, Progress *pProgress, Guest *pGuest);

    TaskType taskType;
    Guest *guest;
    ComObjPtr<Progress> progress;
    HRESULT taskResult = S_OK;
    com::Utf8Str source, destination, userName, password;
    ULONG flags = 0;
};

namespace {

/** A copy's blocks: as large as the guest takes, two on their way at once. */
constexpr size_t kcbGuestChunk = QUIL_GC_MAX_INPUT;
constexpr size_t kcGuestInputsInFlight = 2;
constexpr ULONG kcMsGuestInput = 10000;
/** What a copy that stops early waits for each block still on its way. */
constexpr ULONG kcMsGuestInputLeft = 1000;

bool progressFlag(IProgress *pProgress, HRESULT (IProgress::*pfnGet)(BOOL *))
{
    BOOL f = FALSE;
    return pProgress && SUCCEEDED((pProgress->*pfnGet)(&f)) && f;
}

bool isCompleted(IProgress *pProgress)
{
    return progressFlag(pProgress, &IProgress::get_Completed);
}

bool isCanceled(IProgress *pProgress)
{
    return progressFlag(pProgress, &IProgress::get_Canceled);
}

/** The first line a guest tool wrote to its standard error (empty when it wrote none). */
std::string guestErrorLine(Guest *pGuest, ULONG uPid)
{
    com::SafeArray<BYTE> err;
    if (FAILED(pGuest->GetProcessOutput(uPid, kGuestOutputFlagStdErr, 5000, 4096, err.outParam())) || !err.size())
        return {};
    std::string strLine(reinterpret_cast<const char *>(err.raw()), err.size());
    strLine.resize(std::min(strLine.find('\n'), strLine.size()));
    return strLine;
}

bool osTypeIsWindows(const com::Utf8Str &osTypeId)
{
    return osTypeId.contains("Microsoft", com::Utf8Str::CaseInsensitive)
        || osTypeId.contains("Windows", com::Utf8Str::CaseInsensitive);
}

int taskThreadGuest(RTTHREAD, void *pvUser)
{
    std::unique_ptr<TaskGuest> pTask(static_cast<TaskGuest *>(pvUser));
    switch (pTask->taskType)
    {
        case TaskGuest::TaskType_CopyToGuest:
            pTask->taskResult = pTask->guest->runCopyToGuestTask(pTask.get());
            break;
        case TaskGuest::TaskType_CopyFromGuest:
            pTask->taskResult = S_OK;
            break;
        case TaskGuest::TaskType_UpdateAdditions:
            pTask->taskResult = pTask->guest->runAdditionsUpdateTask(pTask.get());
            break;
    }
    // A task that stopped on a cancel without an end of its own still ends its progress.
    if (!isCompleted(pTask->progress))
        pTask->progress->notifyComplete(QUIL_E_RUNTIME_ERROR, IID_IGuest, "Guest", "The operation was canceled");
    return 0;
}

/** The text of the guest's current error information (taken, so later calls cannot replace it). */
std::string guestErrorText(Guest *pGuest)
{
    com::ErrorInfo info(static_cast<IGuest *>(pGuest), IID_IGuest);
    return com::Utf8Str(info.getText()).c_str();
}

/**
 * Removes what a copy that did not finish left of its target ("quil_rm" in the guest, as the
 * copy's own user). Best effort: a guest that cannot remove it gets a log line.
 */
void removeGuestTarget(Guest *pGuest, const char *pszGuestPath, const com::Utf8Str &userName,
                       const com::Utf8Str &password)
{
    com::SafeArray<BSTR> args(1);
    com::Bstr(pszGuestPath).cloneTo(&args[0]);
    ULONG uPid = 0, uExitCode = 1, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    ComPtr<IProgress> pExecProgress;
    HRESULT hrc = pGuest->ExecuteProcess(com::Bstr("quil_rm").raw(), ExecuteProcessFlag_Hidden, args.array(), nullptr,
                                         com::Bstr(userName).raw(), com::Bstr(password).raw(), 5000, &uPid,
                                         pExecProgress.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pExecProgress->WaitForCompletion(10000);
    if (SUCCEEDED(hrc))
        hrc = pGuest->GetProcessStatus(uPid, &uExitCode, &fFlags, &enmStatus);
    if (FAILED(hrc) || uExitCode != 0)
        quilcLogRel("Could not remove the partial copy \"%s\" in the guest (%Rhrc, exit code %u)\n", pszGuestPath,
                    hrc, unsigned(uExitCode));
}

/** Whether the machine stopped running or its guest is gone (no additions reported). */
bool guestWentAway(Guest *pGuest)
{
    MachineState const enmState = pGuest->lastMachineState();
    AdditionsRunLevelType enmLevel = AdditionsRunLevelType_None;
    pGuest->get_AdditionsRunLevel(&enmLevel);
    return enmState != MachineState_Running || enmLevel == AdditionsRunLevelType_None;
}

/**
 * What ended a copy whose guest tool went before its end: the machine saved, paused or ended, the
 * guest machine gone (the guest's reports went with it), or the guest's service alone. The reports
 * come on their own paths, so a moment is given for them to arrive.
 */
std::string guestCopyEndCause(Guest *pGuest)
{
    uint64_t const msStart = RTTimeMilliTS();
    MachineState enmState = MachineState_Null;
    for (;;)
    {
        enmState = pGuest->lastMachineState();
        switch (enmState)
        {
            case MachineState_Saving:
            case MachineState_Saved:
                return "the machine was saved";
            case MachineState_Stopping:
            case MachineState_PoweredOff:
            case MachineState_Aborted:
                return "the machine was powered off";
            default:
                break;
        }
        AdditionsRunLevelType enmLevel = AdditionsRunLevelType_None;
        pGuest->get_AdditionsRunLevel(&enmLevel);
        if (enmLevel == AdditionsRunLevelType_None && enmState == MachineState_Running)
            return "the guest machine ended";
        if (RTTimeMilliTS() - msStart >= 2000)
            return enmState == MachineState_Paused ? "the machine was paused" : "the guest's service ended";
        RTThreadSleep(50);
    }
}

/**
 * Blocks of input on their way to a guest tool, oldest first: as large as the guest takes them,
 * the next on its way while the guest writes the one before (the service keeps each block until
 * the guest fetches it, and the guest takes them in the order they went).
 */
class GuestInputsInFlight
{
public:
    GuestInputsInFlight(Guest *pGuest, ULONG uPid) : m_pGuest(pGuest), m_uPid(uPid) {}
    ~GuestInputsInFlight() { drop(); }
    GuestInputsInFlight(const GuestInputsInFlight &) = delete;
    GuestInputsInFlight &operator=(const GuestInputsInFlight &) = delete;

    bool hasRoom() const { return m_ids.size() < kcGuestInputsInFlight; }
    bool empty() const { return m_ids.empty(); }
    /** A block on its way (the guest's error information set when it cannot go). */
    HRESULT send(ULONG fFlags, const uint8_t *pb, size_t cb)
    {
        uint32_t idContext = 0;
        HRESULT const hrc = m_pGuest->sendProcessInput(m_uPid, fFlags, pb, cb, &idContext);
        if (SUCCEEDED(hrc))
            m_ids.push_back(idContext);
        return hrc;
    }
    /** The oldest block's answer: the bytes the guest took of it. */
    HRESULT takeOldest(ULONG *pcbWritten)
    {
        uint32_t const idContext = m_ids.front();
        m_ids.pop_front();
        return m_pGuest->waitProcessInput(idContext, kcMsGuestInput, pcbWritten);
    }
    /** What is still on its way once the feeding stops early: answered (the guest answers even
     *  a block its tool can no longer take) or, within a moment, given up. */
    void drop()
    {
        for (uint32_t idContext : m_ids)
        {
            ULONG cbIgnored = 0;
            m_pGuest->waitProcessInput(idContext, kcMsGuestInputLeft, &cbIgnored);
        }
        m_ids.clear();
    }

private:
    Guest *m_pGuest;
    ULONG m_uPid;
    std::deque<uint32_t> m_ids;
};

/**
 * One run of the guest's copy tool over the whole source: with fSized the tool is told the size
 * and leaves nothing behind when its input ends short; without, what it wrote is removed when
 * the copy fails. *pfOlderTool (sized runs) is set, with nothing reported, when the tool refused
 * the size option.
 */
HRESULT copyToGuestAttempt(Guest *pGuest, TaskGuest *pTask, RTFILEHANDLE hFile, uint64_t cbSize,
                           const char *pszOutputArg, bool fSized, bool *pfOlderTool)
{
    Progress *pProgress = pTask->progress;
    const char *pszSource = pTask->source.c_str();
    const char *pszDest = pTask->destination.c_str();
    const char *pszGuestPath = pszOutputArg + std::strlen("--output=");
    com::Utf8Str sizeArg;
    sizeArg.printf("--size=%llu", (unsigned long long)cbSize);
    com::SafeArray<BSTR> args(fSized ? 2 : 1);
    com::Bstr(pszOutputArg).cloneTo(&args[0]);
    if (fSized)
        com::Bstr(sizeArg).cloneTo(&args[1]);

    ULONG uPid = 0;
    ComPtr<IProgress> pExecProgress;
    HRESULT hrc = pGuest->ExecuteProcess(com::Bstr("quil_cat").raw(),
                                         ExecuteProcessFlag_WaitForProcessStartOnly | ExecuteProcessFlag_Hidden,
                                         args.array(), nullptr, com::Bstr(pTask->userName).raw(),
                                         com::Bstr(pTask->password).raw(), 5000, &uPid, pExecProgress.asOutParam());
    if (FAILED(hrc))
        return TaskGuest::failProgress(hrc, pProgress, pGuest);

    // The tool gets its end of input (it may still wait for more); an unsized one's file goes.
    auto const endInput = [&] {
        com::SafeArray<BYTE> none;
        ULONG cbIgnored = 0;
        pGuest->SetProcessInput(uPid, ProcessInputFlag_EndOfFile, kcMsGuestInput, none.array(), &cbIgnored);
        if (!fSized)
            removeGuestTarget(pGuest, pszGuestPath, pTask->userName, pTask->password);
    };
    // A copy that something else ended: its text says what.
    auto const failInterrupted = [&] {
        std::string const strCause = guestCopyEndCause(pGuest);
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Copying file \"%s\" to \"%s\" ended before it was whole: %s%s", pszSource,
                                       pszDest, strCause.c_str(), fSized ? " (the guest's file was not changed)" : "");
    };
    std::vector<uint8_t> buffer(kcbGuestChunk);
    GuestInputsInFlight inputs(pGuest, uPid);
    uint64_t cbRemaining = cbSize, cbTransferred = 0;
    bool fCanceled = false;
    bool fEndedShort = false;   // the source gave less than its size: the input ends early
    bool fInputEnded = false;   // the block with the end of input went
    int vrc = VINF_SUCCESS;
    // A block the guest did not take: the tool's own end, or what ended the copy.
    auto const failedInput = [&](HRESULT hrcInput, bool *pfToolEnded) -> HRESULT {
        std::string const strText = guestErrorText(pGuest);
        inputs.drop();
        // A tool that ended before it took this (it could not make its file) has its own
        // verdict, as if it had ended before the block was read; its end may come just after.
        pExecProgress->WaitForCompletion(5000);
        ULONG uExitCode = 0, fFlags = 0;
        ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
        if (SUCCEEDED(pGuest->GetProcessStatus(uPid, &uExitCode, &fFlags, &enmStatus))
            && enmStatus != ExecuteProcessStatus_Started && enmStatus != ExecuteProcessStatus_Undefined
            && enmStatus != ExecuteProcessStatus_Down)
        {
            *pfToolEnded = true;
            return S_OK;
        }
        endInput();
        if (enmStatus == ExecuteProcessStatus_Down || isCanceled(pExecProgress) || guestWentAway(pGuest))
            return failInterrupted();
        return TaskGuest::failProgress(hrcInput, pProgress, "%s", strText.c_str());
    };
    for (;;)
    {
        // Blocks out while there is room on the way and the tool runs.
        while (!fInputEnded && inputs.hasRoom() && !isCompleted(pExecProgress))
        {
            size_t cbRead = 0;
            if (cbRemaining > 0)
            {
                vrc = RTFileRead(hFile, buffer.data(), size_t(std::min<uint64_t>(cbRemaining, kcbGuestChunk)), &cbRead);
                if (RT_FAILURE(vrc))
                {
                    inputs.drop();
                    endInput();
                    return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                                   "Could not read from file \"%s\" (%Rrc)", pszSource, vrc);
                }
            }
            fCanceled = isCanceled(pProgress);
            ULONG const fInput = cbRead < kcbGuestChunk || cbRead == cbRemaining || fCanceled
                                   ? ProcessInputFlag_EndOfFile
                                   : ProcessInputFlag_None;
            fEndedShort = (fInput & ProcessInputFlag_EndOfFile) && cbRead < cbRemaining && !fCanceled;
            hrc = inputs.send(fInput, buffer.data(), cbRead);
            if (FAILED(hrc))
            {
                bool fToolEnded = false;
                hrc = failedInput(hrc, &fToolEnded);
                if (!fToolEnded)
                    return hrc;
                fInputEnded = true;
                break;
            }
            cbRemaining -= cbRead;
            fInputEnded = (fInput & ProcessInputFlag_EndOfFile) != 0;
        }
        if (inputs.empty())
            break;
        ULONG cbWritten = 0;
        hrc = inputs.takeOldest(&cbWritten);
        if (FAILED(hrc))
        {
            bool fToolEnded = false;
            hrc = failedInput(hrc, &fToolEnded);
            if (!fToolEnded)
                return hrc;
            break;
        }
        cbTransferred += cbWritten;
        if (cbSize)
            pProgress->SetCurrentOperationProgress(ULONG(double(cbTransferred) / (double(cbSize) / 100.0)));
        if (isCanceled(pExecProgress))
        {
            inputs.drop();
            endInput();
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                           "Copy operation of file \"%s\" was canceled on guest side", pszSource);
        }
    }

    // The tool ends once it has its end of input: wait for its verdict, which completes the
    // start's progress (the status is in the table by then).
    ULONG uExitCode = 0, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    uint64_t const msStart = RTTimeMilliTS();
    for (;;)
    {
        hrc = pGuest->GetProcessStatus(uPid, &uExitCode, &fFlags, &enmStatus);
        if (FAILED(hrc))
            return TaskGuest::failProgress(hrc, pProgress, pGuest);
        if (enmStatus != ExecuteProcessStatus_Started)
            break;
        if (RTTimeMilliTS() - msStart >= 10000)
        {
            pGuest->setError(QUIL_E_RUNTIME_ERROR, "The process (PID %u) did not change its status within time (%ums)",
                             unsigned(uPid), 10000u);
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress, pGuest);
        }
        pExecProgress->WaitForCompletion(100);
    }
    if (enmStatus == ExecuteProcessStatus_Down)
        return failInterrupted();
    // A sized tool whose input was cut short by the cancel left nothing; an unsized one's file goes.
    if (fCanceled && (fSized || (uExitCode == 0 && enmStatus == ExecuteProcessStatus_TerminatedNormally)))
    {
        if (!fSized)
            removeGuestTarget(pGuest, pszGuestPath, pTask->userName, pTask->password);
        // A cancelled progress still needs its end, or its waiters wait for ever.
        if (!isCompleted(pProgress))
            pProgress->notifyComplete(QUIL_E_RUNTIME_ERROR, IID_IGuest, "Guest", "Copying file \"%s\" canceled",
                                      pszSource);
        return QUIL_E_RUNTIME_ERROR;
    }
    if (uExitCode != 0 || enmStatus != ExecuteProcessStatus_TerminatedNormally)
    {
        // The tool's own word on why (a missing folder, a refused path) completes the text.
        std::string const strWhy = guestErrorLine(pGuest, uPid);
        if (fSized && uExitCode == 2 && cbTransferred <= cbSize && strWhy.find("--size") != std::string::npos)
        {
            *pfOlderTool = true;
            return S_OK;
        }
        if (fEndedShort)
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                           "Copying file \"%s\" failed (%u/%u bytes transfered)", pszSource,
                                           unsigned(cbTransferred), unsigned(cbSize));
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Guest reported error %u while copying file \"%s\" to \"%s\"%s%s",
                                       unsigned(uExitCode), pszSource, pszDest, strWhy.empty() ? "" : ": ",
                                       strWhy.c_str());
    }
    // The tool ended well, so its file exists: short of the whole source it goes.
    if (!fSized && cbTransferred < cbSize)
        removeGuestTarget(pGuest, pszGuestPath, pTask->userName, pTask->password);
    if (cbSize == 0 || cbTransferred > 0)
    {
        if (cbTransferred < cbSize)
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                           "Copying file \"%s\" failed (%u/%u bytes transfered)", pszSource,
                                           unsigned(cbTransferred), unsigned(cbSize));
        if (!isCompleted(pProgress))
            pProgress->notifyComplete(S_OK);
        return S_OK;
    }
    return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress, "Access denied when copying file \"%s\" to \"%s\"",
                                   pszSource, pszDest);
}

} // namespace

HRESULT TaskGuest::launch()
{
    int const vrc = RTThreadCreate(nullptr, taskThreadGuest, this, 0, RTTHREADTYPE_USER_BELOW_NORMAL, 0, "Guest::Task");
    if (RT_FAILURE(vrc))
        return guest->setError(E_FAIL, "Could not create taskThreadGuest (%Rrc)\n", vrc);
    return S_OK;
}

HRESULT TaskGuest::failProgress(HRESULT hrc, Progress *pProgress, const char *pszFormat, ...)
{
    if (!pProgress || isCanceled(pProgress) || isCompleted(pProgress))
        return S_OK;
    va_list va;
    va_start(va, pszFormat);
    HRESULT const hrc2 = pProgress->notifyCompleteV(hrc, IID_IGuest, "Guest", pszFormat, va);
    va_end(va);
    return FAILED(hrc2) ? hrc2 : hrc;
}

HRESULT TaskGuest::failProgress(HRESULT hrc, Progress *pProgress, Guest *pGuest)
{
    com::ErrorInfo info(static_cast<IGuest *>(pGuest), IID_IGuest);
    return failProgress(hrc, pProgress, "%s", com::Utf8Str(info.getText()).c_str());
}

HRESULT Guest::CopyToGuest(BSTR aSource, BSTR aDest, BSTR aUserName, BSTR aPassword, ULONG aFlags,
                           IProgress **aProgress)
{
    for (auto const &[bstr, pszName] : {std::pair{aSource, "aSource"}, std::pair{aDest, "aDest"},
                                        std::pair{aUserName, "aUserName"}, std::pair{aPassword, "aPassword"}})
    {
        if (HRESULT hrc = argumentNotEmptyCheck(bstr, pszName); FAILED(hrc))
            return hrc;
        if (HRESULT hrc = argumentTextCheck(bstr, pszName); FAILED(hrc))
            return hrc;
    }
    if (HRESULT hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (aFlags && !(aFlags & (CopyFileFlag_Recursive | CopyFileFlag_Update | CopyFileFlag_FollowLinks)))
        return setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags));
    return TaskGuest::start(this, TaskGuest::TaskType_CopyToGuest, "Copying file from host to guest", aProgress,
                            [&](TaskGuest &task) {
                                task.source = aSource;
                                task.destination = aDest;
                                task.userName = aUserName;
                                task.password = aPassword;
                                task.flags = aFlags;
                            });
}

HRESULT Guest::runCopyToGuestTask(TaskGuest *pTask)
{
    Progress *pProgress = pTask->progress;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return TaskGuest::failProgress(E_ACCESSDENIED, pProgress, "The object is not ready");
    const char *pszSource = pTask->source.c_str();
    const char *pszDest = pTask->destination.c_str();
    if (RTDirExists(pszSource))
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Source \"%s\" is a folder: folders are not copied, only files", pszSource);
    if (!RTFileExists(pszSource))
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Source file \"%s\" does not exist, or is not a file", pszSource);
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int vrc = RTFileOpen(&hFile, pszSource, RTFILE_O_OPEN | RTFILE_O_READ | RTFILE_O_DENY_WRITE);
    if (RT_FAILURE(vrc))
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Could not open source file \"%s\" for reading (%Rrc)", pszSource, vrc);
    struct FileCloser
    {
        RTFILEHANDLE h;
        ~FileCloser() { RTFileClose(h); }
    } const closer{hFile};
    uint64_t cbSize = 0;
    vrc = RTFileGetSize(hFile, &cbSize);
    if (RT_FAILURE(vrc))
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress, "Could not query file size of \"%s\" (%Rrc)",
                                       pszSource, vrc);

    char szOutput[4100];
    if (size_t(RTStrPrintf(szOutput, sizeof(szOutput), "--output=%s", pszDest)) != std::strlen("--output=") + pTask->destination.length())
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress, "Error preparing command line");
    com::Utf8Str osTypeId;
    {
        util::AutoReadLock alock(this);
        osTypeId = mOSTypeId;
    }
    if (osTypeIsWindows(osTypeId))
        RTPathChangeToDosSlashes(szOutput, true);
    else
        RTPathChangeToUnixSlashes(szOutput, true);
    quilcLogRel("Copying file \"%s\" to guest \"%s\" (%u bytes) ...\n", pszSource, pszDest, unsigned(cbSize));

    // The tool is told the size, so that it names its file only once that much came: an input
    // that ends short (a cancel, a failure here, or the guest's service or machine gone) leaves
    // the target as it was. A tool that does not know the option (an older guest) writes the
    // target as it reads, and what it wrote is removed when the copy does not finish.
    bool fOlderTool = false;
    HRESULT hrc = copyToGuestAttempt(this, pTask, hFile, cbSize, szOutput, true, &fOlderTool);
    if (fOlderTool)
    {
        quilcLogRel("The guest's copy tool takes no size: copying \"%s\" as the tool writes\n", pszSource);
        vrc = RTFileSeek(hFile, 0, RTFILE_SEEK_BEGIN, nullptr);
        if (RT_FAILURE(vrc))
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress, "Could not read from file \"%s\" (%Rrc)",
                                           pszSource, vrc);
        hrc = copyToGuestAttempt(this, pTask, hFile, cbSize, szOutput, false, nullptr);
    }
    return hrc;
}

HRESULT Guest::DirectoryCreate(BSTR aDirectory, BSTR aUserName, BSTR aPassword, ULONG aMode, ULONG aFlags)
{
    if (HRESULT hrc = argumentNotEmptyCheck(aDirectory, "aDirectory"); FAILED(hrc))
        return hrc;
    if (!aUserName || !*aUserName)
        return setError(E_INVALIDARG, "No user name specified");
    for (auto const &[bstr, pszName] : {std::pair{aDirectory, "aDirectory"}, std::pair{aUserName, "aUserName"},
                                        std::pair{aPassword, "aPassword"}})
        if (HRESULT hrc = argumentTextCheck(bstr, pszName); FAILED(hrc))
            return hrc;
    quilcLogRel("Creating guest directory \"%s\" as  user \"%s\" ...\n", com::Utf8Str(aDirectory).c_str(),
                com::Utf8Str(aUserName).c_str());
    return directoryCreateInternal(aDirectory, aUserName, aPassword, aMode, aFlags);
}

HRESULT Guest::directoryCreateInternal(CBSTR aDirectory, CBSTR aUserName, CBSTR aPassword, ULONG aMode, ULONG aFlags)
{
    if (!aDirectory || !*aDirectory)
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aDirectory");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (aFlags && !(aFlags & DirectoryCreateFlag_Parents))
        return setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags));
    std::vector<com::Utf8Str> argv;
    if (aFlags & DirectoryCreateFlag_Parents)
        argv.emplace_back("--parents");
    if (aMode)
    {
        argv.emplace_back("--mode");
        com::Utf8Str mode;
        mode.printf("%o", unsigned(aMode));
        argv.push_back(mode);
    }
    argv.emplace_back(aDirectory);
    com::SafeArray<BSTR> args(argv.size());
    for (size_t i = 0; i < argv.size(); i++)
        com::Bstr(argv[i]).cloneTo(&args[i]);
    ULONG uPid = 0;
    ComPtr<IProgress> pExecProgress;
    HRESULT hrc = ExecuteProcess(com::Bstr("quil_mkdir").raw(), ExecuteProcessFlag_Hidden, args.array(), nullptr,
                                 const_cast<BSTR>(aUserName), const_cast<BSTR>(aPassword), 5000, &uPid,
                                 pExecProgress.asOutParam());
    if (FAILED(hrc))
        return hrc;
    hrc = pExecProgress->WaitForCompletion(-1);
    if (FAILED(hrc))
        return hrc;
    if (!isCompleted(pExecProgress))
    {
        if (isCanceled(pExecProgress))
            return setError(QUIL_E_RUNTIME_ERROR, "Guest directory creation was aborted");
        quilcLogRel("Assertion failed: Guest directory creation neither completed nor canceled!?\n");
    }
    ULONG uExitCode = 0, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    hrc = GetProcessStatus(uPid, &uExitCode, &fFlags, &enmStatus);
    if (FAILED(hrc))
        return hrc;
    if (uExitCode != 0)
        return setError(QUIL_E_RUNTIME_ERROR, "Error %u while creating guest directory", unsigned(uExitCode));
    return S_OK;
}

HRESULT Guest::UpdateGuestAdditions(BSTR aSource, ULONG aFlags, IProgress **aProgress)
{
    if (HRESULT hrc = argumentNotEmptyCheck(aSource, "aSource"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = argumentTextCheck(aSource, "aSource"); FAILED(hrc))
        return hrc;
    if (HRESULT hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (aFlags && !(aFlags & AdditionsUpdateFlag_WaitForUpdateStartOnly))
        return setError(E_INVALIDARG, "Unknown flags (%#x)", unsigned(aFlags));
    return TaskGuest::start(this, TaskGuest::TaskType_UpdateAdditions, "Updating Duver Edorazuvi", aProgress,
                            [&](TaskGuest &task) {
                                task.source = aSource;
                                task.flags = aFlags;
                            });
}

HRESULT Guest::runAdditionsUpdateTask(TaskGuest *pTask)
{
    Progress *pProgress = pTask->progress;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return TaskGuest::failProgress(E_ACCESSDENIED, pProgress, "The object is not ready");
    pProgress->SetCurrentOperationProgress(10);
    com::Bstr bstrOsType;
    HRESULT hrc = get_OSTypeId(bstrOsType.asOutParam());
    com::Utf8Str const osTypeId(bstrOsType);
    if (FAILED(hrc) || osTypeId.isEmpty())
        return TaskGuest::failProgress(QUIL_E_NOT_SUPPORTED, pProgress,
                                       "Could not detected guest OS type/version, please update manually");
    if (!osTypeIsWindows(osTypeId))
        return TaskGuest::failProgress(QUIL_E_NOT_SUPPORTED, pProgress,
                                       "Detected guest OS (%s) does not support automatic Duver Edorazuvi updating, "
                                       "please update manually",
                                       osTypeId.c_str());
    const char *pszInstaller = osTypeId.contains("64", com::Utf8Str::CaseInsensitive)
                                 ? "QUILWINDOWSADDITIONS_AMD64.EXE"
                                 : "QUILWINDOWSADDITIONS_X86.EXE";
    const char *pszSource = pTask->source.c_str();
    PRTISOFSFILE pIso = nullptr;
    int vrc = RTIsoFsOpen(&pIso, pszSource);
    if (RT_FAILURE(vrc))
        return TaskGuest::failProgress(QUIL_E_FILE_ERROR, pProgress, "Invalid installation medium detected: \"%s\"",
                                       pszSource);
    std::unique_ptr<RTISOFSFILE, void (*)(PRTISOFSFILE)> const isoCloser(pIso, [](PRTISOFSFILE p) { RTIsoFsClose(p); });
    RTFILEHANDLE const hIsoFile = RTIsoFsFileHandle(pIso);
    uint32_t offInstaller = 0;
    size_t cbInstaller = 0;
    vrc = RTIsoFsGetFileInfo(pIso, pszInstaller, &offInstaller, &cbInstaller);
    if (RT_SUCCESS(vrc) && offInstaller && cbInstaller)
    {
        vrc = RTFileSeek(hIsoFile, offInstaller, RTFILE_SEEK_BEGIN, nullptr);
        if (RT_FAILURE(vrc))
            return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                           "Could not seek to setup file on installation medium \"%s\" (%Rrc)",
                                           pszSource, vrc);
    }
    else if (vrc == VERR_FILE_NOT_FOUND)
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Setup file was not found on installation medium \"%s\"", pszSource);
    else
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "An unknown error (%Rrc) occured while retrieving information of setup file "
                                       "on installation medium \"%s\"",
                                       vrc, pszSource);

    static constexpr char kszGuestPath[] = "%TEMP%\\QuilWindowsAdditions.exe";
    pProgress->SetCurrentOperationProgress(15);
    com::SafeArray<BSTR> catArgs(2);
    com::Bstr("--output").cloneTo(&catArgs[0]);
    com::Bstr(kszGuestPath).cloneTo(&catArgs[1]);
    ULONG uPid = 0;
    ComPtr<IProgress> pCopyProgress;
    com::Bstr const bstrEmpty("");
    vrc = VINF_SUCCESS;
    hrc = executeProcessInternal(com::Bstr("quil_cat").raw(),
                                 ExecuteProcessFlag_WaitForProcessStartOnly | ExecuteProcessFlag_Hidden,
                                 catArgs.array(), nullptr, bstrEmpty.raw(), bstrEmpty.raw(), 5000, &uPid,
                                 pCopyProgress.asOutParam(), &vrc);
    if (FAILED(hrc))
    {
        switch (vrc)
        {
            case VERR_NOT_FOUND:
                quilcLogRel("Duver Edorazuvi seem not to be installed yet\n");
                return TaskGuest::failProgress(QUIL_E_NOT_SUPPORTED, pProgress,
                                               "Duver Edorazuvi seem not to be installed or are not ready to update yet");
            case VERR_TIMEOUT:
                quilcLogRel("Guest was unable to start copying the Duver Edorazuvi setup within time\n");
                return TaskGuest::failProgress(E_FAIL, pProgress,
                                               "Guest was unable to start copying the Duver Edorazuvi setup within time");
            case VERR_INVALID_PARAMETER:
                quilcLogRel("Duver Edorazuvi are installed but don't supported automatic updating\n");
                return TaskGuest::failProgress(QUIL_E_NOT_SUPPORTED, pProgress,
                                               "Installed Duver Edorazuvi do not support automatic updating");
            default:
                return TaskGuest::failProgress(E_FAIL, pProgress,
                                               "Error copying Duver Edorazuvi setup file to guest path \"%s\" (%Rrc)",
                                               kszGuestPath, vrc);
        }
    }
    quilcLogRel("Automatic update of Duver Edorazuvi started, using \"%s\"\n", pszSource);
    quilcLogRel("Copying Duver Edorazuvi installer \"%s\" to \"%s\" on guest ...\n", pszInstaller, kszGuestPath);
    pProgress->SetCurrentOperationProgress(20);

    std::vector<uint8_t> buffer(kcbGuestChunk);
    GuestInputsInFlight inputs(this, uPid);
    size_t cbRemaining = cbInstaller;
    while (!isCompleted(pCopyProgress))
    {
        // Blocks out while there is room on the way, as the copy's.
        while (cbRemaining && inputs.hasRoom())
        {
            size_t const cbToRead = std::min(cbRemaining, kcbGuestChunk);
            size_t cbRead = 0;
            vrc = RTFileRead(hIsoFile, buffer.data(), cbToRead, &cbRead);
            if (RT_FAILURE(vrc))
                return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                               "Error while reading setup file \"%s\" (To read: %u, Size: %u) from "
                                               "installation medium (%Rrc)",
                                               pszInstaller, unsigned(cbToRead), unsigned(cbRemaining), vrc);
            if (!cbRead)
                break;
            bool const fCanceled = isCanceled(pProgress);
            ULONG const fInput = cbRead < kcbGuestChunk || cbRead == cbRemaining || fCanceled
                                   ? ProcessInputFlag_EndOfFile
                                   : ProcessInputFlag_None;
            hrc = inputs.send(fInput, buffer.data(), cbRead);
            if (FAILED(hrc))
                return TaskGuest::failProgress(hrc, pProgress, this);
            if (fCanceled)
                pCopyProgress->Cancel();
            cbRemaining = fInput & ProcessInputFlag_EndOfFile ? 0 : cbRemaining - cbRead;
        }
        bool const fSentAll = inputs.empty();
        if (!fSentAll)
        {
            ULONG cbWritten = 0;
            hrc = inputs.takeOldest(&cbWritten);
            if (FAILED(hrc))
                return TaskGuest::failProgress(hrc, pProgress, this);
        }
        if (isCanceled(pCopyProgress))
        {
            pProgress->Cancel();
            break;
        }
        if (fSentAll && !cbRemaining)
            RTThreadSleep(10);   // all sent: the tool is finishing
    }
    if (isCanceled(pProgress))
        return S_OK;

    quilcLogRel("Preparing to execute Duver Edorazuvi update ...\n");
    pProgress->SetCurrentOperationProgress(66);
    com::SafeArray<BSTR> setupArgs(5);
    const char *const apszSetupArgs[] = {kszGuestPath, "/S", "/l", "/no_quilservice_exit", "/post_installstatus"};
    for (size_t i = 0; i < std::size(apszSetupArgs); i++)
        com::Bstr(apszSetupArgs[i]).cloneTo(&setupArgs[i]);
    ComPtr<IProgress> pSetupProgress;
    hrc = executeProcessInternal(com::Bstr(kszGuestPath).raw(), ExecuteProcessFlag_WaitForProcessStartOnly,
                                 setupArgs.array(), nullptr, bstrEmpty.raw(), bstrEmpty.raw(), 10000, &uPid,
                                 pSetupProgress.asOutParam(), &vrc);
    if (FAILED(hrc))
        return TaskGuest::failProgress(hrc, pProgress, this);
    quilcLogRel("Duver Edorazuvi update is running ...\n");
    if (pTask->flags & AdditionsUpdateFlag_WaitForUpdateStartOnly)
        pProgress->notifyComplete(S_OK);
    else
        pProgress->SetCurrentOperationProgress(70);
    while (!isCompleted(pSetupProgress))
    {
        if (isCanceled(pProgress))
        {
            pSetupProgress->Cancel();
            break;
        }
        if (isCanceled(pSetupProgress))
            break;
        RTThreadSleep(100);
    }
    ULONG uExitCode = 0, fFlags = 0;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    hrc = GetProcessStatus(uPid, &uExitCode, &fFlags, &enmStatus);
    if (FAILED(hrc))
        return TaskGuest::failProgress(hrc, pProgress, this);
    bool const fSetupCompleted = isCompleted(pSetupProgress);
    if (fSetupCompleted && uExitCode == 0)
    {
        quilcLogRel("Duver Edorazuvi update successful!\n");
        if (!isCompleted(pProgress))
            pProgress->notifyComplete(S_OK);
        return S_OK;
    }
    if (fSetupCompleted)
    {
        quilcLogRel("Duver Edorazuvi update failed (Exit code=%u, Status=%u, Flags=%u)\n", unsigned(uExitCode),
                    unsigned(enmStatus), unsigned(fFlags));
        return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                       "Duver Edorazuvi update failed with exit code=%u (status=%u, flags=%u)",
                                       unsigned(uExitCode), unsigned(enmStatus), unsigned(fFlags));
    }
    if (!isCanceled(pSetupProgress))
    {
        quilcLogRel("Duver Edorazuvi update was canceled by the user\n");
        return S_OK;
    }
    quilcLogRel("Duver Edorazuvi update was canceled\n");
    return TaskGuest::failProgress(QUIL_E_RUNTIME_ERROR, pProgress,
                                   "Duver Edorazuvi update was canceled by the guest with exit code=%u (status=%u, "
                                   "flags=%u)",
                                   unsigned(uExitCode), unsigned(enmStatus), unsigned(fFlags));
}
