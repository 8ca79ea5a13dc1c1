// Starting a VM process for a machine (LaunchVMProcess) and noticing that it ended before it
// locked the machine; "emergencystop" kills the VM process of a locked machine.
//
// Linux notes:
// - The programs are "Quillstone", "QuilSDL" and "QuilHeadless" (no ".exe") in the folder of
//   the running server, joined with '/'. They are started with an argument vector and no shell,
//   so machine names with blanks or quotes reach the program as they are.
// - The process is known by a pidfd from its start (or from its lock) on: "emergencystop"
//   signals it through that pidfd, never by a process id that may have been reused.
// - Launched processes are the server's children: the client watcher reaps them. Their
//   environment names the server ("QUIL_LAUNCHING_SERVER_PID"): a process whose launching server
//   ended before it connected finds itself no longer that server's child and connects to no
//   other, whose activation it would otherwise start (quillstone-client.cpp).
#include <server/machine/machine.h>

#include <server/root/quillstone.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"
#include "process/pidfd.h"

#include <main/auto-caller.h>

#include <glue/result-text.h>
#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <settings/machine-config-file.h>

#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kEmergencyStop = "emergencystop";
/** How long a launch waits for the session of a VM process that is ending after its machine's
 *  save or power-off. */
constexpr uint64_t kcMsEndingSessionWait = 5000;

/** Applies the lines of aChanges ("NAME=value" sets, "NAME" removes) to hEnv; stops at a failure. */
void applyEnvironmentChanges(RTENV hEnv, const com::Utf8Str &aChanges)
{
    const char *psz = aChanges.c_str();
    std::string strLine;
    auto apply = [&]() -> bool {
        if (strLine.empty())
            return true;
        int const vrc = strLine.find('=') == std::string::npos ? RTEnvUnsetEx(hEnv, strLine.c_str())
                                                               : RTEnvPutEx(hEnv, strLine.c_str());
        strLine.clear();
        return RT_SUCCESS(vrc);
    };
    for (; *psz; psz++)
    {
        if (*psz == '\n' && (strLine.empty() || strLine.back() != '\\'))
        {
            if (!apply())
                return;
        }
        else
            strLine += *psz; // a line feed after a backslash stays in the value with it
    }
    apply();
}

} // namespace

void MachineSession::forgetProcess()
{
    if (mPidFd >= 0)
        ::close(mPidFd);
    mPidFd = -1;
    mPid = NIL_RTPROCESS;
}

void MachineSession::recordProcess(RTPROCESS aPid)
{
    forgetProcess();
    mPid = aPid;
    mPidFd = openPidFd(aPid);
}

HRESULT Machine::LaunchVMProcess(ISession *aSession, BSTR aType, BSTR aEnvironment, IProgress **aProgress)
{
    com::Utf8Str const strType(aType);
    if (strType.isEmpty())
        return argumentNotEmptyCheck(aType, "aType");
    bool const fEmergencyStop = strType == kEmergencyStop;
    if (!fEmergencyStop && !aSession)
        return argumentNotNullCheck(aSession, "aSession");
    if (isInvalidPointer(aProgress))
        return outPointerCheck(aProgress, "aProgress");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComPtr<IInternalSessionControl> pControl;
    if (!fEmergencyStop)
    {
        SessionState enmState = SessionState_Null;
        HRESULT hrc = aSession->get_State(&enmState);
        if (FAILED(hrc))
            return hrc;
        if (enmState != SessionState_Unlocked)
            return setError(QUIL_E_INVALID_OBJECT_STATE, "The given session is busy");
        aSession->QueryInterface(comIIDOf<IInternalSessionControl>(), reinterpret_cast<void **>(pControl.asOutParam()));
        if (!pControl)
        {
            reportAssertion("!control.isNull()", __FILE__, __LINE__, "Machine::LaunchVMProcess",
                            "No IInternalSessionControl interface");
            return E_INVALIDARG;
        }
    }
    bool fTeleporterEnabled;
    {
        util::AutoReadLock alock(this);
        fTeleporterEnabled = mUserData->s.fTeleporterEnabled;
    }

    if (fEmergencyStop)
    {
        *aProgress = nullptr;
        {
            util::AutoWriteLock alock(this);
            if (mSession->mState != SessionState_Locked)
                return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' is not locked by a session",
                                mUserData->s.strName.c_str());
            MachineState const enmState = getMachineStateNoLock();
            if (enmState < MachineState_FirstOnline || enmState > MachineState_LastOnline)
                return setError(QUIL_E_INVALID_OBJECT_STATE, "The machine '%s' does not have a VM process",
                                mUserData->s.strName.c_str());
            if (mSession->mPidFd >= 0)
                ::syscall(SYS_pidfd_send_signal, mSession->mPidFd, SIGKILL, nullptr, 0); // result ignored
        }
        mParent->updateClientWatcher();
        return S_OK;
    }

    ComObjPtr<ProgressProxy> pProgress;
    HRESULT hrc = pProgress.createObject();
    if (SUCCEEDED(hrc))
    {
        com::Utf8StrFmt const strFirst("Creating process for virtual machine \"%s\" (%s)", getName().c_str(),
                                       strType.c_str());
        hrc = pProgress->init(mParent, static_cast<IMachine *>(this), com::Bstr("Starting VM").raw(), TRUE,
                              fTeleporterEnabled ? 20 : 10, com::Bstr(strFirst).raw(), 2,
                              fTeleporterEnabled ? 3 : 1);
    }
    if (FAILED(hrc))
        return hrc;

    hrc = launchVMProcess(pControl, strType, com::Utf8Str(aEnvironment), pProgress);
    if (SUCCEEDED(hrc))
    {
        pProgress.queryInterfaceTo(aProgress);
        mParent->updateClientWatcher();
    }
    return hrc;
}

HRESULT Machine::launchVMProcess(IInternalSessionControl *aControl, const com::Utf8Str &strType,
                                 const com::Utf8Str &strEnvironment, ProgressProxy *aProgress)
{
    if (!aControl || !aProgress)
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // A VM process that saved or powered off its machine still holds the session for a moment
    // as it ends (its caller may already have the save's end): the launch waits for it a while.
    for (uint64_t const msStart = RTTimeMilliTS(); RTTimeMilliTS() - msStart < kcMsEndingSessionWait;)
    {
        {
            util::AutoReadLock rlock(this);
            MachineState const enmState = getMachineStateNoLock();
            bool const fVMProcessEnding = mSession->mState == SessionState_Unlocking
                                       || (mSession->mState == SessionState_Locked && mSession->mPid != NIL_RTPROCESS
                                           && enmState < MachineState_FirstOnline);
            if (!fVMProcessEnding)
                break;
        }
        RTThreadSleep(10);
    }
    util::AutoWriteLock alock(this);

    com::Utf8Str const strName = mUserData->s.strName;
    if (!isRegistered())
        return setError(E_UNEXPECTED, "The machine '%s' is not registered", strName.c_str());
    if (HRESULT const hrcFrozen = checkNotSnapshotMachine(); FAILED(hrcFrozen))
        return hrcFrozen;
    if (mSession->mState == SessionState_Locked || mSession->mState == SessionState_Spawning ||
        mSession->mState == SessionState_Unlocking)
        return setError(QUIL_E_INVALID_OBJECT_STATE,
                        "The machine '%s' is already locked by a session (or being locked or unlocked)",
                        strName.c_str());
    MachineState const enmState = getMachineStateNoLock();
    if (enmState >= MachineState_FirstOnline && enmState <= MachineState_LastTransient)
        return E_FAIL;

    char szDir[4099];
    int vrc = RTPathAppPrivateArch(szDir, sizeof(szDir));
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not launch a process for the machine '%s' (%Rrc)",
                        strName.c_str(), vrc);
    std::string const strDir = std::string(szDir) + '/';

    std::string const strId(getId().toString().c_str()); // 36 characters, no braces
    std::string strProgram;
    std::vector<std::string> args;
    if (strType == "gui" || strType == "GUI/Qt")
    {
        strProgram = strDir + "Quillstone";
        args = {strProgram, "--comment", strName.c_str(), "--startvm", strId, "--no-startvm-errormsgbox"};
    }
    else if (strType == "sdl" || strType == "GUI/SDL")
    {
        strProgram = strDir + "QuilSDL";
        args = {strProgram, "--comment", strName.c_str(), "--startvm", strId};
        std::fprintf(stderr, "SDL=%s\n", strProgram.c_str());
    }
    else if (strType == "headless" || strType == "qrdp" || strType == "capture")
    {
        strProgram = strDir + "QuilHeadless";
        args = {strProgram, "--comment", strName.c_str(), "--startvm", strId, "--qrde", "config"};
        if (strType == "capture")
            args.emplace_back("--capture");
    }
    else
        return setError(E_INVALIDARG, "Invalid session type: '%s'", strType.c_str());

    // The process serves this server's launch and no other server: it is told which one
    // launched it (the API client of a process whose launching server is gone connects to none).
    RTENV hEnv = RTENV_DEFAULT;
    if (RT_SUCCESS(RTEnvClone(&hEnv, RTENV_DEFAULT)))
    {
        applyEnvironmentChanges(hEnv, strEnvironment);
        RTEnvSetEx(hEnv, "QUIL_LAUNCHING_SERVER_PID", std::to_string(::getpid()).c_str());
    }
    else
        hEnv = RTENV_DEFAULT; // the server's own environment when no copy can be made
    std::vector<const char *> argv;
    for (std::string const &rArg : args)
        argv.push_back(rArg.c_str());
    argv.push_back(nullptr);
    RTPROCESS pid = NIL_RTPROCESS;
    vrc = RTProcCreate(strProgram.c_str(), argv.data(), hEnv, 0, &pid);
    if (hEnv != RTENV_DEFAULT)
        RTEnvDestroy(hEnv);
    if (vrc == VERR_TRY_AGAIN)
        return setError(QUIL_E_RUNTIME_ERROR,
                        "Could not launch a process for the machine '%s': the host takes no more processes of this "
                        "user for now (%Rrc); launch it again once some have ended",
                        strName.c_str(), vrc);
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not launch a process for the machine '%s' (%Rrc)",
                        strName.c_str(), vrc);

    // Under the lock: the new process cannot lock the machine before the launch data exist.
    HRESULT hrc = aControl->AssignMachine(nullptr);
    if (FAILED(hrc))
    {
        mSession->mState = SessionState_Unlocked;
        mParent->addProcessToReap(pid); // it keeps running and fails its own lock; reaped when it ends
        return setError(QUIL_E_VM_ERROR, "Failed to assign the machine to the session (%s)", com::resultText(hrc).c_str());
    }
    mSession->mRemoteControls.push_back(aControl);
    mSession->mProgress = aProgress;
    mSession->recordProcess(pid);
    mSession->mState = SessionState_Spawning;
    mSession->mType = strType;
    // Posted under the lock, as the launch's end posts its state: a process that ends at once
    // is found by the watcher only with the lock, so its Unlocked comes after this Spawning.
    mParent->onSessionStateChange(getId(), SessionState_Spawning);
    return S_OK;
}

bool Machine::checkForSpawnFailure(RTPROCESS aPid)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return true;
    util::AutoMultiWriteLock2 alock(mParent, this);
    // Only the launch whose process ended fails: one refused before may end while the next runs.
    if (mSession->mState != SessionState_Spawning || mSession->mPid != aPid)
        return true;

    HRESULT const hrc = setError(E_FAIL, "The virtual machine '%s' has terminated unexpectedly during startup",
                                 mUserData->s.strName.c_str());
    if (mSession->mRemoteControls.size() == 1)
    {
        com::ErrorInfoKeeper eik;
        mSession->mRemoteControls.front()->Uninitialize();
    }
    mSession->mRemoteControls.clear();
    mSession->mState = SessionState_Unlocked;
    if (mSession->mProgress)
    {
        mSession->mProgress->notifyComplete(hrc);
        mSession->mProgress.setNull();
    }
    mParent->addProcessToReap(mSession->mPid);
    mSession->forgetProcess();
    mParent->onSessionStateChange(getId(), SessionState_Unlocked);
    return true;
}
