// The teleporter: moves a running or paused VM from this VM process (the source) to another
// one waiting for it (the target) over one TCP connection. The source talks to the target on
// the "Teleport" thread and lets the monitor stream the state live; the target waits as a TCP
// server on the power-up thread, loads the stream and takes over the disk locks and execution.
//
// Safety, with the wire unchanged:
// - The target reads the whole password line (at most 1024 bytes) and compares it in constant
//   time before it answers, so the reply timing and the log tell nothing about which byte was
//   wrong; the log gives only the number of bytes received. Neither end logs the password.
// - A target without a password does not listen at all; listening on every local address is
//   kept for an empty address, with a warning in the release log.
// - After the password the target waits for each command in one-second slices and gives up
//   when its progress is canceled, so a silent source cannot hold the power-up thread; before
//   the password the time-out and a cancel end such a wait too, and each connection has a few
//   seconds of its own for its password line: a peer that connects and keeps silent is dropped
//   and the next connection is taken.
//
// Linux notes:
// - The monitor stand-in answers a live teleport that stopped the guest for its last pass with
//   VINF_SSM_LIVE_SUSPENDED and the suspended-by-us flag; such a source hands over a running
//   guest ("hand-over-resume"), as a guest stopped by the teleport itself was running.
// - The one-shot time-out is a low-resolution timer created with the wait as its interval (it
//   starts with its creation) and stopped by its own first tick.
#include <client/console.h>

#include "console-log.h"
#include "teleporter-state.h"

#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/progress.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <vmm/ssm.h>
#include <vmm/vm.h>
#include <vmm/ssmunit.h>
#include <vmm/vmsave.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/rand.h>
#include <rt/sg.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/tcp.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

/** The welcome the target sends as soon as a source connects (26 bytes, no terminator). */
constexpr char g_szTeleporterWelcome[] = "Quillstone-Teleporter-1.0\n";
constexpr size_t g_cbTeleporterWelcome = sizeof(g_szTeleporterWelcome) - 1;
static_assert(g_cbTeleporterWelcome == 26);

/** The longest password line the target reads, its newline included. */
constexpr size_t g_cbTeleporterMaxPasswordLine = 1024;

/** How long a connection has for its password line before the target drops it for the next. */
constexpr uint32_t g_cMsTeleporterPasswordLine = 5000;

/** How long a target waits for a source. */
uint32_t teleporterWaitMs()
{
#ifdef QUIL_TELEPORTER_WAIT_SEAM
    // Test builds only: a shorter wait, so that the time-out can be shown in a second.
    if (const char *pszWait = std::getenv("QUIL_TELEPORTER_WAIT_MS"))
        if (uint32_t const cMs = static_cast<uint32_t>(std::strtoul(pszWait, nullptr, 10)); cMs > 0)
            return cMs;
#endif
    return 300 * 1000;
}

int teleportProgressCallback(VM *, unsigned uPercent, void *pvUser)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (pState->mptrProgress)
    {
        HRESULT const hrc = pState->mptrProgress->SetCurrentOperationProgress(uPercent);
        if (FAILED(hrc))
        {
            BOOL fCanceled = FALSE;
            if (SUCCEEDED(pState->mptrProgress->get_Canceled(&fCanceled)) && fCanceled)
            {
                SSMR3Cancel(VMR3GetVM(pState->mpUVM));
                return VERR_SSM_CANCELLED;
            }
        }
    }
    return VINF_SUCCESS;
}

void teleportCancelCallback(void *pvUser)
{
    auto *pState = static_cast<TeleportState *>(pvUser);
    if (pState->mpUVM)
        SSMR3Cancel(VMR3GetVM(pState->mpUVM));
    if (!pState->mfIsSource)
    {
        auto *pTarget = static_cast<TeleportTargetState *>(pState);
        if (pTarget->mpServer)
            RTTcpServerShutdown(pTarget->mpServer);
    }
}

void teleportTimeoutCallback(RTTIMERLR hTimerLR, void *pvUser, uint64_t)
{
    RTTimerLRStop(hTimerLR);
    auto *pState = static_cast<TeleportTargetState *>(pvUser);
    pState->mfTimedOut.store(true);
    RTTcpServerShutdown(pState->mpServer);
}

void teleportReleaseMedia(TeleportTargetState *pState)
{
    if (pState->mfLockedMedia)
    {
        pState->mpControl->UnlockMedia();
        pState->mfLockedMedia = false;
    }
}

int teleportWriteAck(TeleportTargetState *pState, bool fAutomaticUnlock = true)
{
    int const rc = RTTcpWrite(pState->mhSocket, "ACK\n", 4);
    if (RT_FAILURE(rc))
    {
        quilcLogRel("Teleporter: RTTcpWrite(,ACK,) -> %Rrc\n", rc);
        if (fAutomaticUnlock)
            teleportReleaseMedia(pState);
    }
    return rc;
}

void teleportWriteNack(TeleportTargetState *pState, int rc, const char *pszText = nullptr)
{
    teleportReleaseMedia(pState);
    char szMsg[256];
    size_t cch;
    if (pszText && *pszText)
    {
        int const cchHead = RTStrPrintf(szMsg, sizeof(szMsg), "NACK=%d;", rc) > 0
                              ? static_cast<int>(std::strlen(szMsg)) : 0;
        // The text stays one line: its newlines travel as carriage returns, and what does not
        // fit before the final newline is cut.
        cch = static_cast<size_t>(cchHead);
        for (const char *pch = pszText; *pch && cch < sizeof(szMsg) - 2; pch++)
            szMsg[cch++] = *pch == '\n' ? '\r' : *pch;
        szMsg[cch++] = '\n';
        szMsg[cch] = '\0';
    }
    else
        cch = RTStrPrintf(szMsg, sizeof(szMsg), "NACK=%d\n", rc);
    int const rc2 = RTTcpWrite(pState->mhSocket, szMsg, cch);
    if (RT_FAILURE(rc2))
        quilcLogRel("Teleporter: RTTcpWrite(,%s,%zu) -> %Rrc\n", szMsg, cch, rc2);
}

/**
 * Reads the password line and compares it with the expected one (newline included) in time
 * that does not depend on where they differ. VINF_SUCCESS on a match; on a mismatch or read
 * failure the line is logged only by its length.
 */
int teleportCheckPassword(TeleportTargetState *pState)
{
    uint8_t abLine[g_cbTeleporterMaxPasswordLine];
    size_t cbLine = 0;
    int rc = VINF_SUCCESS;
    // The target serves one connection at a time: one that keeps silent must not hold it.
    uint64_t const msDeadline = RTTimeMilliTS() + g_cMsTeleporterPasswordLine;
    bool fLate = false;
    while (cbLine < sizeof(abLine))
    {
        // Waited for in slices, so that the time-out or a cancel ends a silent connection too.
        for (;;)
        {
            uint64_t const msNow = RTTimeMilliTS();
            if (msNow >= msDeadline)
            {
                rc = VERR_TIMEOUT;
                fLate = true;
                break;
            }
            rc = RTTcpSelectOne(pState->mhSocket, static_cast<uint32_t>(std::min<uint64_t>(1000, msDeadline - msNow)));
            BOOL fCanceled = FALSE;
            if (rc != VERR_TIMEOUT || pState->mfTimedOut.load()
                || (pState->mptrProgress && SUCCEEDED(pState->mptrProgress->get_Canceled(&fCanceled)) && fCanceled))
                break;
        }
        if (RT_SUCCESS(rc))
            rc = RTTcpRead(pState->mhSocket, &abLine[cbLine], 1, nullptr);
        if (RT_FAILURE(rc))
            break;
        uint8_t const b = abLine[cbLine++];
        if (b == '\n' || b == '\0')
            break;
    }

    int rcResult = rc;
    if (fLate)
        quilcLogRel("Teleporter: No password within %u ms (off=%u), dropping the connection\n",
                    g_cMsTeleporterPasswordLine, static_cast<unsigned>(cbLine));
    else if (RT_FAILURE(rc))
        quilcLogRel("Teleporter: Password read failure (off=%u): %Rrc\n", static_cast<unsigned>(cbLine), rc);
    else
    {
        auto const *pbExpected = reinterpret_cast<const uint8_t *>(pState->mstrPassword.c_str());
        size_t const cbExpected = pState->mstrPassword.length();
        unsigned uDiff = cbLine != cbExpected ? 1 : 0;
        for (size_t i = 0; i < sizeof(abLine); i++)
        {
            uint8_t const bExpected = i < cbExpected ? pbExpected[i] : 0;
            uint8_t const bLine = i < cbLine ? abLine[i] : 0;
            uDiff |= static_cast<unsigned>(bExpected ^ bLine);
        }
        if (uDiff != 0)
        {
            quilcLogRel("Teleporter: Invalid password (off=%u)\n", static_cast<unsigned>(cbLine));
            rcResult = VERR_AUTHENTICATION_FAILURE;
        }
    }
    RTMemWipeThoroughly(abLine, sizeof(abLine), 1);
    return rcResult;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The source
// ---------------------------------------------------------------------------------------------

HRESULT Console::readTeleportAck(TeleportSourceState *pState, const char *pszWhich, const char *pszNAckMsg)
{
    char szMsg[256];
    int const rc = teleporterReadLine(pState, szMsg, sizeof(szMsg));
    if (RT_FAILURE(rc))
        return setErrorStatic(E_FAIL, "Failed reading ACK(%s): %Rrc", pszWhich, rc);
    if (!std::strcmp(szMsg, "ACK"))
        return S_OK;

    if (!std::strncmp(szMsg, "NACK=", 5))
    {
        char *pszMsgText = std::strchr(szMsg, ';');
        if (pszMsgText)
            *pszMsgText++ = '\0';
        int32_t vrc2;
        if (RTStrToInt32Full(&szMsg[5], 10, &vrc2) == VINF_SUCCESS)
        {
            if (pszNAckMsg)
            {
                quilcLogRel("Teleporter: %s: NACK=%Rrc (%d)\n", pszWhich, vrc2, vrc2);
                return setErrorStatic(E_FAIL, "%s", pszNAckMsg);
            }
            if (pszMsgText)
            {
                pszMsgText = RTStrStrip(pszMsgText);
                for (char *pch = pszMsgText; *pch; pch++)
                    if (*pch == '\r')
                        *pch = '\n';
                quilcLogRel("Teleporter: %s: NACK=%Rrc (%d) - '%s'\n", pszWhich, vrc2, vrc2, pszMsgText);
                if (std::strlen(pszMsgText) > 4)
                    return setErrorStatic(E_FAIL, "%s", pszMsgText);
                return setErrorStatic(E_FAIL, "NACK(%s) - %Rrc (%d) '%s'", pszWhich, vrc2, vrc2, pszMsgText);
            }
            return setErrorStatic(E_FAIL, "NACK(%s) - %Rrc (%d)", pszWhich, vrc2, vrc2);
        }
        if (pszMsgText)
            pszMsgText[-1] = ';';
    }
    return setErrorStatic(E_FAIL, "%s: Expected ACK or NACK, got '%s'", pszWhich, szMsg);
}

HRESULT Console::sendTeleportCommand(TeleportSourceState *pState, const char *pszCommand, bool fWaitForAck)
{
    RTSGSEG aSegs[2] = { { const_cast<char *>(pszCommand), std::strlen(pszCommand) },
                         { const_cast<char *>("\n"), 1 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 2);
    int const rc = RTTcpSgWrite(pState->mhSocket, &SgBuf);
    if (RT_FAILURE(rc))
        return setErrorStatic(E_FAIL, "Failed writing command '%s': %Rrc", pszCommand, rc);
    return fWaitForAck ? readTeleportAck(pState, pszCommand) : S_OK;
}

HRESULT Console::teleportSource(TeleportSourceState *pState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        // Teleport holds the lock until the machine state is set.
        util::AutoWriteLock alock(this);
    }

    BOOL fCanceled = TRUE;
    HRESULT hrc = pState->mptrProgress->get_Canceled(&fCanceled);
    if (FAILED(hrc))
        return hrc;
    if (fCanceled)
        return setErrorStatic(E_FAIL, "canceled");

    int vrc = RTTcpClientConnect(pState->mstrHostname.c_str(), pState->muPort, &pState->mhSocket);
    if (RT_FAILURE(vrc))
        return setErrorStatic(E_FAIL, "Failed to connect to port %u on '%s': %Rrc", pState->muPort,
                              pState->mstrHostname.c_str(), vrc);
    RTTcpSetSendCoalescing(pState->mhSocket, false);

    char szWelcome[g_cbTeleporterWelcome];
    vrc = RTTcpRead(pState->mhSocket, szWelcome, sizeof(szWelcome), nullptr);
    if (RT_FAILURE(vrc))
        return setErrorStatic(E_FAIL, "Failed to read welcome message: %Rrc", vrc);
    if (std::memcmp(szWelcome, g_szTeleporterWelcome, g_cbTeleporterWelcome))
        return setErrorStatic(E_FAIL, "Unexpected welcome %.*Rhxs", static_cast<int>(sizeof(szWelcome)), szWelcome);

    // The password and its newline in one write, without a copy of the password.
    RTSGSEG aSegs[2] = { { pState->mstrPassword.mutableRaw(), pState->mstrPassword.length() },
                         { const_cast<char *>("\n"), 1 } };
    RTSGBUF SgBuf;
    RTSgBufInit(&SgBuf, aSegs, 2);
    vrc = RTTcpSgWrite(pState->mhSocket, &SgBuf);
    if (RT_FAILURE(vrc))
        return setErrorStatic(E_FAIL, "Failed to send password: %Rrc", vrc);
    hrc = readTeleportAck(pState, "password", "Invalid password");
    if (FAILED(hrc))
        return hrc;

    hrc = sendTeleportCommand(pState, "load", true);
    if (FAILED(hrc))
        return hrc;

    void *pvUser = static_cast<TeleportState *>(pState);
    RTSocketRetain(pState->mhSocket);
    vrc = VMR3Teleport(VMR3GetVM(pState->mpUVM), pState->mcMsMaxDowntime, &teleportStreamOps, pvUser,
                       teleportProgressCallback, pvUser, &pState->mfSuspendedByUs);
    RTSocketRelease(pState->mhSocket);
    if (RT_FAILURE(vrc))
    {
        // A target that refused the stream has said why.
        if (vrc == VERR_SSM_CANCELLED && RT_SUCCESS(RTTcpSelectOne(pState->mhSocket, 1)))
        {
            hrc = readTeleportAck(pState, "load-complete");
            if (FAILED(hrc))
                return hrc;
        }
        return setErrorStatic(E_FAIL, "VMR3Teleport -> %Rrc", vrc);
    }

    hrc = readTeleportAck(pState, "load-complete");
    if (FAILED(hrc))
        return hrc;

    if (!pState->mptrProgress->markNoReturn())
    {
        hrc = sendTeleportCommand(pState, "cancel", false);
        return FAILED(hrc) ? hrc : setErrorStatic(E_FAIL, "canceled");
    }

    hrc = mMachineControl->UnlockMedia();
    if (FAILED(hrc))
        return hrc;
    pState->mfUnlockedMedia = true;

    hrc = sendTeleportCommand(pState, "lock-media", true);
    if (FAILED(hrc))
        return hrc;

    // The monitor also reports VINF_SSM_LIVE_SUSPENDED when it stopped the guest itself for the
    // last pass (the flag says so): only a guest stopped by someone else stays paused.
    bool const fPaused = (vrc == VINF_SSM_LIVE_SUSPENDED && !pState->mfSuspendedByUs)
                      || pState->menmOldMachineState == MachineState_Paused;
    return sendTeleportCommand(pState, fPaused ? "hand-over-paused" : "hand-over-resume", true);
}

int Console::teleporterSrcThreadWrapper(RTTHREAD, void *pvUser)
{
    std::unique_ptr<TeleportSourceState> pState(static_cast<TeleportSourceState *>(pvUser));
    ComObjPtr<Console> const pThis = pState->mptrConsole;
    ComObjPtr<Progress> const pProgress = pState->mptrProgress;

    VM *pVM = nullptr;
    UVM *pUVM = nullptr;
    HRESULT hrc = pThis->addVMUser(false, true);
    bool fVMUser = SUCCEEDED(hrc);
    if (fVMUser)
        hrc = pThis->retainVMPointers(&pVM, &pUVM, false);
    if (SUCCEEDED(hrc))
        hrc = pThis->teleportSource(pState.get());

    if (pState->mhSocket != NIL_RTSOCKETHANDLE)
    {
        RTTcpClientClose(pState->mhSocket);
        pState->mhSocket = NIL_RTSOCKETHANDLE;
    }
    if (FAILED(hrc))
        pProgress->notifyComplete(hrc);
    pProgress->setCancelHandler(nullptr, nullptr);

    util::AutoWriteLock alock(pThis);
    pThis->mCancelableProgress.setNull();
    VMSTATE const enmVMState = VMR3GetStateU(pState->mpUVM);
    MachineState const enmMachineState = pThis->mMachineState;

    if (SUCCEEDED(hrc))
    {
        if (enmVMState != VMSTATE_SUSPENDED)
            quilcLogRel("AssertLogRel %s(%d) %s: enmVMState == VMSTATE_SUSPENDED\n%s\n", __FILE__, __LINE__,
                        "Console::teleporterSrcThreadWrapper", VMR3GetStateName(enmVMState));
        if (enmMachineState != MachineState_TeleportingPausedVM)
            quilcLogRel("AssertLogRel %s(%d) %s: enmMachineState == MachineState_TeleportingPausedVM\n%s\n", __FILE__,
                        __LINE__, "Console::teleporterSrcThreadWrapper", machineStateToString(enmMachineState));
        // The power-down waits for every VM user to leave: give ours back first.
        pThis->releaseVMPointers(pVM, pUVM);
        if (fVMUser)
        {
            pThis->removeVMUser();
            fVMUser = false;
        }
        pThis->mfTeleportPoweringOff = true;
        hrc = pThis->powerDown();
        pThis->mfTeleportPoweringOff = false;
        pProgress->notifyComplete(hrc);
    }
    else if (enmMachineState == MachineState_Teleporting || enmMachineState == MachineState_TeleportingPausedVM)
    {
        if (pState->mfUnlockedMedia)
        {
            com::ErrorInfoKeeper eik;
            HRESULT hrc2 = pThis->mMachineControl->LockMedia();
            if (FAILED(hrc2))
            {
                uint64_t const msStart = RTTimeMilliTS();
                do
                {
                    RTThreadSleep(2);
                    hrc2 = pThis->mMachineControl->LockMedia();
                } while (FAILED(hrc2) && RTTimeMilliTS() - msStart < 2000);
            }
            if (SUCCEEDED(hrc2))
                pState->mfUnlockedMedia = false;
            else
                quilcLogRel("FATAL ERROR: Failed to re-take the media locks. hrc2=%Rhrc\n", hrc2);
        }

        switch (enmVMState)
        {
            case VMSTATE_RUNNING:
            case VMSTATE_RUNNING_LS:
            case VMSTATE_RESETTING:
            case VMSTATE_RESETTING_LS:
            case VMSTATE_DEBUGGING:
            case VMSTATE_DEBUGGING_LS:
            case VMSTATE_POWERING_OFF:
            case VMSTATE_POWERING_OFF_LS:
                pThis->setMachineState(MachineState_Running);
                break;
            case VMSTATE_FATAL_ERROR:
            case VMSTATE_FATAL_ERROR_LS:
                pThis->setMachineState(MachineState_Paused);
                break;
            case VMSTATE_GURU_MEDITATION:
            case VMSTATE_GURU_MEDITATION_LS:
                pThis->setMachineState(MachineState_Stuck);
                break;
            default:
                if (pState->mfUnlockedMedia)
                    pThis->setMachineState(MachineState_Stuck);
                else
                {
                    pThis->setMachineState(MachineState_Paused);
                    if (pState->mfSuspendedByUs)
                    {
                        alock.release();
                        int const vrc = VMR3Resume(VMR3GetVM(pState->mpUVM));
                        quilcLogRelAssertSuccess(vrc, "RT_SUCCESS_NP(rc)", __FILE__, __LINE__,
                                                 "Console::teleporterSrcThreadWrapper");
                        alock.acquire();
                    }
                }
                break;
        }
    }
    alock.release();
    pState.reset();
    pThis->releaseVMPointers(pVM, pUVM);
    if (fVMUser)
        pThis->removeVMUser();
    return VINF_SUCCESS;
}

HRESULT Console::Teleport(BSTR aHostname, ULONG aTcpport, BSTR aPassword, ULONG aMaxDowntime, IProgress **aProgress)
{
    if (HRESULT const hrc = outPointerCheck(aProgress, "aProgress"); FAILED(hrc))
        return hrc;
    com::Utf8Str const strHostname(aHostname);
    if (strHostname.isEmpty())
        return setError(E_INVALIDARG, "Argument %s is empty or NULL", "aHostname");
    if (aTcpport == 0 || aTcpport > 65535)
        return setError(E_INVALIDARG, "Argument %s %s", "aPort", com::Utf8StrFmt("is %u", aTcpport).c_str());
    if (aMaxDowntime == 0)
        return setError(E_INVALIDARG, "Argument %s %s", "aMaxDowntime",
                        com::Utf8StrFmt("is %u", aMaxDowntime).c_str());

    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    MachineState const enmOldState = mMachineState;
    if (enmOldState != MachineState_Running && enmOldState != MachineState_Paused)
        return setError(QUIL_E_INVALID_VM_STATE, "Invalid machine state: %s (must be Running or Paused)",
                        machineStateToString(enmOldState));

    com::Bstr const bstrDescription("Teleporter");
    ComObjPtr<Progress> ptrProgress;
    HRESULT hrc = ptrProgress.createObject();
    if (SUCCEEDED(hrc))
        hrc = ptrProgress->init(nullptr, static_cast<IConsole *>(this), bstrDescription.raw(), TRUE, 1, 1,
                                bstrDescription.raw(), 1);
    if (FAILED(hrc))
        return hrc;

    auto pState = std::make_unique<TeleportSourceState>(this, mpUserVM, ptrProgress, true);
    pState->mstrPassword = com::Utf8Str(aPassword);
    pState->mstrHostname = strHostname;
    pState->muPort = aTcpport;
    pState->mcMsMaxDowntime = aMaxDowntime;
    pState->menmOldMachineState = enmOldState;
    ptrProgress->setCancelHandler(teleportCancelCallback, static_cast<TeleportState *>(pState.get()));

    int const vrc = RTThreadCreate(nullptr, teleporterSrcThreadWrapper, pState.get(), 0, RTTHREADTYPE_BELOW_DEFAULT,
                                   0, "Teleport");
    if (RT_FAILURE(vrc))
    {
        ptrProgress->setCancelHandler(nullptr, nullptr);
        return setError(E_FAIL, "RTThreadCreate -> %Rrc", vrc);
    }
    pState.release(); // the thread owns it now

    hrc = setMachineState(enmOldState == MachineState_Running ? MachineState_Teleporting
                                                              : MachineState_TeleportingPausedVM);
    if (FAILED(hrc))
    {
        ptrProgress->Cancel();
        return hrc;
    }
    ptrProgress.queryInterfaceTo(aProgress);
    mCancelableProgress = ptrProgress;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The target
// ---------------------------------------------------------------------------------------------

int Console::teleportTargetServeConnection(RTSOCKETHANDLE hSocket, void *pvUser)
{
    auto *pState = static_cast<TeleportTargetState *>(pvUser);
    pState->mhSocket = hSocket;

    // Welcome and password; a connection that fails them leaves the target listening.
    RTTcpSetSendCoalescing(hSocket, false);
    int vrc = RTTcpWrite(hSocket, g_szTeleporterWelcome, g_cbTeleporterWelcome);
    if (RT_FAILURE(vrc))
    {
        quilcLogRel("Teleporter: Failed to write welcome message: %Rrc\n", vrc);
        pState->mhSocket = NIL_RTSOCKETHANDLE;
        return VINF_SUCCESS;
    }
    vrc = teleportCheckPassword(pState);
    if (RT_FAILURE(vrc))
    {
        teleportWriteNack(pState, VERR_AUTHENTICATION_FAILURE);
        pState->mhSocket = NIL_RTSOCKETHANDLE;
        return VINF_SUCCESS;
    }
    vrc = teleportWriteAck(pState);
    if (RT_FAILURE(vrc))
    {
        pState->mhSocket = NIL_RTSOCKETHANDLE;
        return VINF_SUCCESS;
    }

    RTNETADDRVALUE Addr;
    if (RT_SUCCESS(RTTcpGetPeerAddress(hSocket, &Addr)))
    {
        quilcLogRel("Teleporter: Incoming VM from %RTnaddr!\n", &Addr);
        pState->mptrProgress->SetNextOperation(com::Bstr(com::Utf8StrFmt("Teleporting VM from %RTnaddr", &Addr)).raw(),
                                               8);
    }
    else
    {
        quilcLogRel("Teleporter: Incoming VM!\n");
        pState->mptrProgress->SetNextOperation(com::Bstr("Teleporting VM").raw(), 8);
    }

    // Only one source is taken.
    RTTcpServerShutdown(pState->mpServer);
    if (pState->mphTimerLR)
    {
        RTTimerLRDestroy(*pState->mphTimerLR);
        *pState->mphTimerLR = NIL_RTTIMERLR;
        pState->mphTimerLR = nullptr;
    }

    Console *pConsole = pState->mptrConsole;
    void *pvState = static_cast<TeleportState *>(pState);
    bool fHandedOver = false;
    for (;;)
    {
        char szCmd[128];
        vrc = teleporterReadLine(pState, szCmd, sizeof(szCmd));
        if (RT_FAILURE(vrc))
            break;

        if (!std::strcmp(szCmd, "load"))
        {
            vrc = teleportWriteAck(pState);
            if (RT_FAILURE(vrc))
                break;
            VMR3AtErrorRegister(pState->mpUVM, vmErrorCallback, &pState->mErrorText);
            RTSocketRetain(hSocket);
            pState->moffStream = 0;
            vrc = VMR3LoadFromStream(VMR3GetVM(pState->mpUVM), &teleportStreamOps, pvState, teleportProgressCallback,
                                     pvState);
            RTSocketRelease(hSocket);
            VMR3AtErrorDeregister(pState->mpUVM, vmErrorCallback, &pState->mErrorText);
            if (RT_FAILURE(vrc))
            {
                quilcLogRel("Teleporter: VMR3LoadFromStream -> %Rrc\n", vrc);
                teleportWriteNack(pState, vrc, pState->mErrorText.c_str());
                break;
            }
            // The end header must follow the state, and nothing else.
            pState->mfStopReading.store(false);
            uint8_t bExtra;
            vrc = teleportStreamOps.pfnRead(pvState, pState->moffStream, &bExtra, 1, nullptr);
            if (vrc != VERR_EOF)
            {
                quilcLogRel("Teleporter: Draining teleporterTcpOpRead -> %Rrc\n", vrc);
                if (RT_SUCCESS(vrc))
                    vrc = VERR_WRONG_ORDER;
                teleportWriteNack(pState, vrc);
                break;
            }
            vrc = teleportWriteAck(pState);
            if (RT_FAILURE(vrc))
                break;
        }
        else if (!std::strcmp(szCmd, "cancel"))
        {
            quilcLogRel("Teleporter: Received cancel command.\n");
            vrc = VERR_SSM_CANCELLED;
            break;
        }
        else if (!std::strcmp(szCmd, "lock-media"))
        {
            HRESULT const hrc = pState->mpControl->LockMedia();
            if (FAILED(hrc))
            {
                vrc = VERR_FILE_LOCK_FAILED;
                teleportWriteNack(pState, vrc);
                break;
            }
            pState->mfLockedMedia = true;
            vrc = teleportWriteAck(pState);
            if (RT_FAILURE(vrc))
                break;
        }
        else if (!std::strcmp(szCmd, "hand-over-resume") || !std::strcmp(szCmd, "hand-over-paused"))
        {
            // Without the disk locks the hand-over is out of order; with them only a cancel stops it.
            if (!pState->mfLockedMedia)
            {
                vrc = VERR_WRONG_ORDER;
                teleportWriteNack(pState, vrc);
                break;
            }
            if (!pState->mptrProgress->markNoReturn())
            {
                vrc = VERR_SSM_CANCELLED;
                teleportWriteNack(pState, vrc);
                break;
            }
            vrc = teleportWriteAck(pState);
            if (RT_FAILURE(vrc))
                break;
            if (!std::strcmp(szCmd, "hand-over-resume"))
                vrc = VMR3Resume(VMR3GetVM(pState->mpUVM));
            else
            {
                util::AutoWriteLock alock(pConsole);
                pConsole->setMachineState(MachineState_Paused);
                vrc = VINF_SUCCESS;
            }
            fHandedOver = RT_SUCCESS(vrc);
            break;
        }
        else
        {
            quilcLogRel("Teleporter: Unknown command '%s' (%.*Rhxs)\n", szCmd, static_cast<int>(std::strlen(szCmd)), szCmd);
            vrc = VERR_NOT_IMPLEMENTED;
            teleportWriteNack(pState, vrc);
            break;
        }
    }

    // After a good hand-over the target keeps the disk locks.
    if (!fHandedOver)
        teleportReleaseMedia(pState);
    pState->mRc = vrc;
    pState->mhSocket = NIL_RTSOCKETHANDLE;
    return VERR_TCP_SERVER_STOP;
}

HRESULT Console::teleportTarget(UVM *pUVM, IMachine *pMachine, com::Utf8Str *pErrorMsg, bool, Progress *pProgress,
                                bool *pfPowerOffOnFailure)
{
    *pfPowerOffOnFailure = true;

    ULONG uPortSetting = 0;
    com::Bstr bstrAddress, bstrPassword;
    HRESULT hrc = pMachine->get_TeleporterPort(&uPortSetting);
    if (SUCCEEDED(hrc))
        hrc = pMachine->get_TeleporterAddress(bstrAddress.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pMachine->get_TeleporterPassword(bstrPassword.asOutParam());
    if (FAILED(hrc))
        return hrc;
    com::Utf8Str const strAddress(bstrAddress);
    // Anyone who reaches the port could otherwise take the VM's place: no password, no listening.
    if (bstrPassword.isEmpty())
        return setErrorStatic(E_FAIL, "Teleporting requires a password");
    if (strAddress.isEmpty())
        quilcLogRel("Teleporter: Warning: listening on every local address (no teleporter address is set)\n");

    // A port of 0 draws one: first from the dynamic range, then from every unprivileged port.
    PRTTCPSERVER pServer = nullptr;
    uint32_t uPort = uPortSetting;
    int vrc;
    if (uPortSetting)
        vrc = RTTcpServerCreateEx(strAddress.c_str(), uPortSetting, &pServer);
    else
    {
        vrc = VERR_NET_ADDRESS_IN_USE;
        for (unsigned iDraw = 0; iDraw < 10240 && vrc == VERR_NET_ADDRESS_IN_USE; iDraw++)
        {
            uPort = iDraw < 2049 ? RTRandU32Ex(49152, 65534) : RTRandU32Ex(1024, 65534);
            vrc = RTTcpServerCreateEx(strAddress.c_str(), uPort, &pServer);
        }
        if (RT_SUCCESS(vrc))
        {
            hrc = pMachine->put_TeleporterPort(uPort);
            if (FAILED(hrc))
            {
                RTTcpServerDestroy(pServer);
                return hrc;
            }
        }
    }
    if (RT_FAILURE(vrc))
        return setErrorStatic(E_FAIL, "RTTcpServerCreateEx failed with status %Rrc", vrc);

    TeleportTargetState State(this, pUVM, pProgress, false);
    State.mpMachine = pMachine;
    State.mpControl = mMachineControl;
    State.mpServer = pServer;
    State.mstrPassword = com::Utf8Str(bstrPassword);
    State.mstrPassword.append('\n');
    RTMemWipeThoroughly(const_cast<OLECHAR *>(bstrPassword.raw()), bstrPassword.length() * sizeof(OLECHAR), 1);

    RTTIMERLR hTimerLR = NIL_RTTIMERLR;
    vrc = RTTimerLRCreate(&hTimerLR, teleporterWaitMs(), teleportTimeoutCallback, &State);
    if (RT_FAILURE(vrc))
        hrc = setErrorStatic(E_FAIL, "RTTimerLRCreate -> %Rrc", vrc);
    else
    {
        State.mphTimerLR = &hTimerLR;
        if (!pProgress->setCancelHandler(teleportCancelCallback, static_cast<TeleportState *>(&State)))
            hrc = setErrorStatic(E_FAIL, "Teleporting canceled");
        else
        {
            quilcLogRel("Teleporter: Waiting for incoming VM...\n");
            hrc = pProgress->SetNextOperation(com::Bstr("Waiting for incoming VM").raw(), 1);
            if (SUCCEEDED(hrc))
            {
                vrc = RTTcpServerListen(pServer, teleportTargetServeConnection, &State);
                pProgress->setCancelHandler(nullptr, nullptr);
                if (vrc == VERR_TCP_SERVER_STOP)
                {
                    if (RT_SUCCESS(State.mRc))
                    {
                        hrc = S_OK;
                        *pfPowerOffOnFailure = false;
                    }
                    else
                    {
                        VMSTATE const enmVMState = VMR3GetStateU(pUVM);
                        *pfPowerOffOnFailure = enmVMState != VMSTATE_OFF && enmVMState != VMSTATE_POWERING_OFF;
                        hrc = !pErrorMsg->isEmpty() ? setErrorStatic(E_FAIL, "%s", pErrorMsg->c_str())
                                                    : setErrorStatic(E_FAIL, "Teleporation failed (%Rrc)", State.mRc);
                    }
                }
                else if (vrc == VERR_TCP_SERVER_SHUTDOWN)
                {
                    BOOL fCanceled = TRUE;
                    hrc = pProgress->get_Canceled(&fCanceled);
                    hrc = FAILED(hrc) || fCanceled
                            ? setErrorStatic(E_FAIL, "Teleporting canceled")
                            : setErrorStatic(E_FAIL, "Teleporter timed out waiting for incoming connection");
                    quilcLogRel("Teleporter: RTTcpServerListen aborted - %Rrc\n", vrc);
                }
                else
                {
                    hrc = setErrorStatic(E_FAIL, "Unexpected RTTcpServerListen status code %Rrc", vrc);
                    quilcLogRel("Teleporter: Unexpected RTTcpServerListen rc: %Rrc\n", vrc);
                }
            }
            else
                pProgress->setCancelHandler(nullptr, nullptr);
        }
    }

    if (State.mphTimerLR)
        RTTimerLRDestroy(hTimerLR);
    State.mpServer = nullptr;
    RTTcpServerDestroy(pServer);
    if (!uPortSetting)
    {
        com::ErrorInfoKeeper eik;
        pMachine->put_TeleporterPort(uPortSetting);
    }
    return hrc;
}
