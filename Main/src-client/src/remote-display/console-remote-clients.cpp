// Remote display clients in the console: the logon decision (no check, the external module, or
// the guest's judgement), the single-connection rules, the client counters, the guest
// properties that describe the clients, the hand-over of a client's credentials to the guest,
// and a change of the machine's remote display settings. The release log gets a logon's user
// and domain, never its password.
#include <client/console.h>
#include <client/audio-sniffer.h>
#include <client/console-events.h>
#include <client/console-qrdp-server.h>
#include <client/display.h>
#include <client/qrde-server-info.h>
#include <client/vmmdev.h>

#include "../com-rc-detail.h"
#include "../console-log.h"

#include <main/auto-caller.h>
#include <main/event-source.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <vmm/pdmifs.h>
#include <vmm/pdmvmmdev.h>

#include <rt/err.h>
#include <rt/uuid.h>

#include <cstdio>

namespace {

/** Guest judgements as the logon passes and logs them. */
enum : uint32_t
{
    kJudgementNotAsked = 0,
    kJudgementDenied = 1,
    kJudgementNone = 2,
    kJudgementGranted = 3,
    // Covers every way of getting no usable verdict: no device port, credentials the port refused,
    // a failed wait, or verdict flags that contradict each other.
    kJudgementNoReaction = 4,
};

/** Results of the external authentication. */
enum : uint32_t
{
    // The logon treats any result other than 1 or 2 as a denial. After the guest has been asked, 2
    // denies as well, so delegation happens at most once per logon.
    kAuthDenied = 0,
    kAuthGranted = 1,
    kAuthDelegateToGuest = 2,
};

// Serves the log line only; the logon decision switches on the enum itself, where an unknown value
// is denied.
const char *remoteAuthTypeName(AuthType enmType)
{
    switch (enmType)
    {
        case AuthType_Null: return "Null";
        case AuthType_External: return "External";
        case AuthType_Guest: return "Guest";
        default: return "INVALID";
    }
}

/** The machine's UUID; an empty or malformed text gives the all-zero UUID. */
HRESULT remoteMachineUuid(IMachine *pMachine, RTUUIDVALUE *pUuid)
{
    com::Bstr bstrId;
    HRESULT const hrc = pMachine->get_Id(bstrId.asOutParam());
    if (FAILED(hrc))
        return hrc;
    // Only a failed get_Id is reported to the caller. Text that does not parse still returns S_OK,
    // so it does not by itself deny a logon.
    if (bstrId.isEmpty() || RT_FAILURE(RTUuidFromUtf16(pUuid, bstrId.raw())))
        RTUuidClear(pUuid);
    return S_OK;
}

/** Whether an extra-data item of the machine reads exactly "1" (a failed read: no). */
bool remoteExtraDataOn(IMachine *pMachine, const char *pszKey)
{
    com::Bstr bstrValue;
    if (FAILED(pMachine->GetExtraData(com::Bstr(pszKey).raw(), bstrValue.asOutParam())))
        return false;
    // The comparison is exact: "true", "01" or "1 " all leave the feature off.
    return com::Utf8Str(bstrValue) == "1";
}

/** One client guest property, "/Quillstone/HostInfo/QRDP/Client/<id>/<item>"; its result is ignored. */
void remoteSetClientProperty(IMachine *pMachine, uint32_t u32ClientId, const char *pszItem, const com::Bstr &rValue)
{
    char szName[128];
    // Client 3 with item "User" gives "/Quillstone/HostInfo/QRDP/Client/3/User". With a ten-digit
    // id and "Domain", the longest item used here, the name takes 51 bytes including the
    // terminator, well within the buffer.
    std::snprintf(szName, sizeof(szName), "/Quillstone/HostInfo/QRDP/Client/%u/%s", u32ClientId, pszItem);
    pMachine->SetGuestProperty(com::Bstr(szName).raw(), rValue.raw(), com::Bstr("RDONLYGUEST").raw());
}

void remoteSetLastClientProperty(IMachine *pMachine, const char *pszName, uint32_t u32ClientId)
{
    char szId[16];
    // A signed 32-bit number takes at most 11 characters plus the terminator, so 16 bytes are
    // enough.
    std::snprintf(szId, sizeof(szId), "%d", static_cast<int>(u32ClientId));
    pMachine->SetGuestProperty(com::Bstr(pszName).raw(), com::Bstr(szId).raw(), com::Bstr("RDONLYGUEST").raw());
}

} // namespace

// Runs in a fixed order: decide on the credentials, apply the single-connection rule, then publish
// properties and hand the credentials to the guest. Failures up to the connection rule return
// VERR_ACCESS_DENIED; the later steps cannot refuse the client any more. The client is not counted
// here but in remoteClientConnect.
int Console::remoteClientLogon(uint32_t u32ClientId, const char *pszUser, const char *pszPassword,
                               const char *pszDomain)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
    {
        quilcLogRel("AUTH: Access denied (Console uninitialized).\n");
        return VERR_ACCESS_DENIED;
    }

    RTUUIDVALUE uuid;
    AuthType enmAuthType = AuthType_Null;
    ULONG cMsAuthTimeout = 0;
    // The chain stops at the first failure, so the server object is tested before it is used.
    // Settings that cannot be read deny the logon instead of falling back to the initial
    // AuthType_Null, which would grant it.
    if (FAILED(remoteMachineUuid(mSessionMachine, &uuid)) || !mQRDEServer
        || FAILED(mQRDEServer->get_AuthType(&enmAuthType)) || FAILED(mQRDEServer->get_AuthTimeout(&cMsAuthTimeout)))
        return VERR_ACCESS_DENIED;

    // Never the password.
    quilcLogRel("AUTH: User: [%s]. Domain: [%s]. Authentication type: [%s]\n", pszUser ? pszUser : "",
                pszDomain ? pszDomain : "", remoteAuthTypeName(enmAuthType));

    // The guest judges the credentials through the integration device; no answer is 4.
    auto fnGuestJudgement = [&]() -> uint32_t {
        // Preset so that each early return below means "no reaction", which never grants a
        // guest-type logon.
        uint32_t uJudgement = kJudgementNoReaction;
        PDMIVMMDEVPORT *pPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
        // The JUDGE flag asks the guest for a verdict on the credentials; the hand-over at the end
        // of the logon uses GUESTLOGON instead. The request has to go out before the wait, which
        // collects its answer.
        if (!pPort
            || RT_FAILURE(pPort->pfnSetCredentials(pPort, pszUser, pszPassword, pszDomain, VMMDEV_SETCREDENTIALS_JUDGE)))
            return uJudgement;
        uint32_t fFlags = 0;
        if (RT_FAILURE(mpVMMDev->waitCredentialsJudgement(cMsAuthTimeout, &fFlags)))
            return uJudgement;
        // The mask drops unrelated flags, and then exactly one verdict bit must remain. If OK and
        // DENY are both set, no case matches and the result is 4, not a grant.
        switch (fFlags & (VMMDEV_CREDENTIALS_JUDGE_OK | VMMDEV_CREDENTIALS_JUDGE_DENY | VMMDEV_CREDENTIALS_JUDGE_NOJUDGEMENT))
        {
            case VMMDEV_CREDENTIALS_JUDGE_OK: return kJudgementGranted;
            case VMMDEV_CREDENTIALS_JUDGE_DENY: return kJudgementDenied;
            case VMMDEV_CREDENTIALS_JUDGE_NOJUDGEMENT: return kJudgementNone;
            default: return kJudgementNoReaction;
        }
    };

    // Access has to be granted explicitly: an authentication type that the switch does not know
    // leaves this false.
    bool fGranted = false;
    switch (enmAuthType)
    {
        case AuthType_Null:
            fGranted = true;
            break;
        case AuthType_External:
        {
            // The first round tells the module that the guest has not been asked (0). The guest is
            // involved only if the module answers 2.
            uint32_t const uResult = mConsoleQRDPServer->Authenticate(&uuid, kJudgementNotAsked, pszUser, pszPassword,
                                                                     pszDomain, u32ClientId);
            if (uResult == kAuthGranted)
                fGranted = true;
            else if (uResult == kAuthDelegateToGuest)
            {
                quilcLogRel("AUTH: Delegated to guest.\n");
                uint32_t const uJudgement = fnGuestJudgement();
                quilcLogRel("AUTH: Guest judgement %d.\n", static_cast<int>(uJudgement));
                // The module has the last word. It gets the guest's judgement as input, so even a
                // judgement of 3 lets the client in only if this second call returns 1.
                fGranted = mConsoleQRDPServer->Authenticate(&uuid, uJudgement, pszUser, pszPassword, pszDomain,
                                                            u32ClientId)
                        == kAuthGranted;
            }
            break;
        }
        case AuthType_Guest:
            // No module takes part here, so the guest must say yes: denied (1), no judgement (2)
            // and no reaction (4) all refuse the client.
            fGranted = fnGuestJudgement() == kJudgementGranted;
            break;
        default:
            break;
    }
    if (!fGranted)
    {
        quilcLogRel("AUTH: Access denied.\n");
        return VERR_ACCESS_DENIED;
    }
    quilcLogRel("AUTH: Access granted.\n");

    // Read after the credentials are accepted, so a client can still be refused although the log
    // already says "Access granted".
    BOOL fAllowMultiConnection = FALSE, fReuseSingleConnection = FALSE;
    if (FAILED(mQRDEServer->get_AllowMultiConnection(&fAllowMultiConnection))
        || FAILED(mQRDEServer->get_ReuseSingleConnection(&fReuseSingleConnection)))
        return VERR_ACCESS_DENIED;
    if (!fAllowMultiConnection)
    {
        // The new client is not in this count yet, since remoteClientConnect raises it later; a
        // nonzero value therefore means somebody else is connected.
        if (mRemoteClientCount.load() != 0)
        {
            if (!fReuseSingleConnection)
            {
                quilcLogRel("AUTH: Multiple connections are not enabled. Access denied.\n");
                return VERR_ACCESS_DENIED;
            }
            quilcLogRel("AUTH: Multiple connections are not enabled. Disconnecting existing client.\n");
            // Must run before the assignment below, while the member still holds the id of the
            // earlier client.
            mConsoleQRDPServer->disconnectClient(mSingleRemoteClientId, false /*fReconnect*/);
        }
        mSingleRemoteClientId = u32ClientId;
    }

    if (remoteExtraDataOn(mSessionMachine, "QuilInternal2/EnableGuestPropertiesQRDP"))
    {
        com::Bstr bstrClientName;
        // Without the info object the name stays empty, but the property is written all the same.
        if (mQRDEServerInfo)
            mQRDEServerInfo->get_ClientName(bstrClientName.asOutParam());
        remoteSetClientProperty(mSessionMachine, u32ClientId, "Name", bstrClientName);
        remoteSetClientProperty(mSessionMachine, u32ClientId, "User", com::Bstr(pszUser));
        remoteSetClientProperty(mSessionMachine, u32ClientId, "Domain", com::Bstr(pszDomain));
        remoteSetLastClientProperty(mSessionMachine, "/Quillstone/HostInfo/QRDP/LastConnectedClient", u32ClientId);
    }

    // The guest logs the first client on with its credentials, when the machine asks for it
    // and nobody is logged on in the guest (an absent property counts as nobody).
    if (remoteExtraDataOn(mSessionMachine, "QRDP/ProvideGuestCredentials"))
    {
        com::Bstr bstrNoLoggedInUsers;
        HRESULT const hrc = getGuestProperty(com::Bstr("/Quillstone/GuestInfo/OS/NoLoggedInUsers").raw(),
                                             bstrNoLoggedInUsers.asOutParam(), nullptr, nullptr);
        bool fExpected = false;
        // The exchange comes last on purpose: a logon that finds a user in the guest must not use
        // up the flag. If two logons race, only one changes it from false to true and hands over
        // its credentials. The flag is cleared when the last client disconnects.
        if (SUCCEEDED(hrc) && com::Utf8Str(bstrNoLoggedInUsers) != "false"
            && mfRemoteLogonCredentialsSent.compare_exchange_strong(fExpected, true))
        {
            PDMIVMMDEVPORT *pPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
            if (pPort)
                pPort->pfnSetCredentials(pPort, pszUser, pszPassword, pszDomain, VMMDEV_SETCREDENTIALS_GUESTLOGON);
        }
    }
    return VINF_SUCCESS;
}

// Counts the client in; remoteClientDisconnect is the counterpart that counts it out.
void Console::remoteClientConnect(uint32_t)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    // fetch_add returns the old count, so only the step from 0 to 1 informs the device; a second
    // client sees 1 and skips this.
    if (mRemoteClientCount.fetch_add(1) == 0)
    {
        PDMIVMMDEVPORT *pPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
        if (pPort)
            pPort->pfnQRDPChange(pPort, true, 4);
    }
    // Called for each client, not just the first, and matched by a call with false for each
    // disconnect.
    if (mDisplay)
        mDisplay->VideoAccelQRDP(true);
}

// Undoes what the connect and intercept calls set up. The bits of fu32Intercepted tell which
// channels the client had taken: 0x01 audio, 0x02 USB, 0x04 clipboard. A value of 0x05 releases
// clipboard and audio and leaves USB alone.
void Console::remoteClientDisconnect(uint32_t u32ClientId, uint32_t fu32Intercepted)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || !mConsoleQRDPServer)
        return;

    // The old count of 1 marks the last client. The answer is kept for the end of the method,
    // because reading the counter again there could already include a newcomer.
    bool const fLast = mRemoteClientCount.fetch_sub(1) == 1;
    if (fLast)
    {
        PDMIVMMDEVPORT *pPort = mpVMMDev ? mpVMMDev->getPort() : nullptr;
        if (pPort)
            pPort->pfnQRDPChange(pPort, false, 0);
    }
    if (mDisplay)
        mDisplay->VideoAccelQRDP(false);

    if (fu32Intercepted & 0x02)
        mConsoleQRDPServer->deleteRemoteUSBBackend(u32ClientId);
    if (fu32Intercepted & 0x04)
        mConsoleQRDPServer->deleteClipboardChannel(u32ClientId);
    if (fu32Intercepted & 0x01)
    {
        mAudioUserCount--;
        // The signed cast makes a count that went below zero still read as "no users left", so the
        // sniffer is switched off then too.
        if (static_cast<int32_t>(mAudioUserCount) <= 0)
        {
            PDMIAUDIOSNIFFERPORT *pPort = mpAudioSniffer ? mpAudioSniffer->getAudioSnifferPort() : nullptr;
            if (pPort)
                pPort->pfnSetup(pPort, false, false);
        }
    }

    RTUUIDVALUE uuid;
    AuthType enmAuthType = AuthType_Null;
    // Only the external type involves the module at logon, so only then is there an authentication
    // to end. The type is read anew here, not remembered from the logon.
    if (SUCCEEDED(remoteMachineUuid(mSessionMachine, &uuid)) && mQRDEServer
        && SUCCEEDED(mQRDEServer->get_AuthType(&enmAuthType)) && enmAuthType == AuthType_External)
        mConsoleQRDPServer->endClientAuth(&uuid, u32ClientId);

    if (remoteExtraDataOn(mSessionMachine, "QuilInternal2/EnableGuestPropertiesQRDP"))
    {
        com::Bstr const bstrEmpty("");
        remoteSetClientProperty(mSessionMachine, u32ClientId, "Name", bstrEmpty);
        remoteSetClientProperty(mSessionMachine, u32ClientId, "User", bstrEmpty);
        remoteSetClientProperty(mSessionMachine, u32ClientId, "Domain", bstrEmpty);
        remoteSetLastClientProperty(mSessionMachine, "/Quillstone/HostInfo/QRDP/LastDisconnectedClient", u32ClientId);
    }

    // Lets the next first client hand its credentials to the guest again.
    if (fLast)
        mfRemoteLogonCredentialsSent = false;
}

// Audio has its own user count, apart from the client count, because a client may connect without
// taking the audio channel. The first user switches the sniffer on.
void Console::remoteInterceptAudio(uint32_t)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    if (mAudioUserCount++ == 0)
    {
        PDMIAUDIOSNIFFERPORT *pPort = mpAudioSniffer ? mpAudioSniffer->getAudioSnifferPort() : nullptr;
        if (pPort)
            pPort->pfnSetup(pPort, true, true);
    }
}

// If the console is not ready or has no server object, *ppvIntercept is left untouched. The
// backend is deleted at disconnect through bit 0x02.
void Console::remoteInterceptUSB(uint32_t u32ClientId, void **ppvIntercept)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    if (mConsoleQRDPServer)
        mConsoleQRDPServer->createRemoteUSBBackend(u32ClientId, ppvIntercept);
}

// The channel made here is deleted at disconnect through bit 0x04.
void Console::remoteInterceptClipboard(uint32_t u32ClientId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    if (mConsoleQRDPServer)
        mConsoleQRDPServer->createClipboardChannel(u32ClientId);
}

// Turns a launch status into the text that onQRDEServerChange logs and returns as its error. Codes
// without a case of their own end in the general message with the status appended.
com::Utf8Str Console::remoteDisplayFailureText(int vrc)
{
    if (vrc == VERR_NET_ADDRESS_IN_USE)
    {
        com::Bstr bstrPorts;
        // The result is ignored: if the ports cannot be read, the message goes out without them.
        if (mQRDEServer)
            mQRDEServer->GetQRDEProperty(com::Bstr("TCP/Ports").raw(), bstrPorts.asOutParam());
        return com::Utf8StrFmt("Quillstone Remote Desktop Extension server can't bind to the port: %s",
                               com::Utf8Str(bstrPorts).c_str());
    }
    if (vrc == VERR_FILE_NOT_FOUND)
        return com::Utf8Str("Could not find the Quillstone Remote Desktop Extension library.");
    if (vrc == VERR_ACCESS_DENIED)
    {
        // The server module listens on loopback addresses only and refuses any other.
        com::Bstr bstrAddress;
        if (mQRDEServer)
            mQRDEServer->GetQRDEProperty(com::Bstr("TCP/Address").raw(), bstrAddress.asOutParam());
        return com::Utf8StrFmt("Quillstone Remote Desktop Extension server does not listen on the address '%s': it "
                               "listens on loopback addresses only (%Rrc)",
                               com::Utf8Str(bstrAddress).c_str(), vrc);
    }
    return com::Utf8StrFmt("Failed to launch Remote Desktop Extension server (%Rrc)", vrc);
}

// Applies changed settings to a running machine and announces them. Without aRestart, or in a
// state other than the three tested, the server is not touched and only the event is sent.
HRESULT Console::onQRDEServerChange(BOOL aRestart)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);

    HRESULT hrc = S_OK;
    if (mQRDEServer
        && (mMachineState == MachineState_Running || mMachineState == MachineState_Teleporting
            || mMachineState == MachineState_LiveSnapshotting))
    {
        BOOL fEnabled = FALSE;
        hrc = mQRDEServer->get_Enabled(&fEnabled);
        if (FAILED(hrc))
        {
            reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Console::onQRDEServerChange", comRcDetail(hrc).c_str());
            return hrc;
        }
        if (aRestart)
        {
            // The server's threads call back into the console: its lock is left meanwhile.
            alock.release();
            // The stop happens even if the server is now disabled; vrc then stays VINF_SUCCESS and
            // the method ends as a success with no server running.
            mConsoleQRDPServer->stopServer();
            int vrc = VINF_SUCCESS;
            if (fEnabled)
            {
                vrc = mConsoleQRDPServer->launchServer();
                // Connections are let in only once the launch has succeeded.
                if (RT_SUCCESS(vrc))
                    mConsoleQRDPServer->enableConnections();
            }
            alock.acquire();
            // Stopped, the server listens nowhere: its info says so (port -1) until a new one reports.
            emitQRDEServerInfoChanged(mEventSource);
            if (RT_FAILURE(vrc))
            {
                // The caller learns why; the settings' owner puts the old settings back.
                com::Utf8Str const strText = remoteDisplayFailureText(vrc);
                quilcLogRel("QRDE: the server did not start after a settings change (%Rrc): '%s'\n", vrc,
                            strText.c_str());
                // Returns before the final event, so after a failed start listeners get the info
                // change but not the server change.
                return setError(E_FAIL, "%s", strText.c_str());
            }
        }
    }
    emitQRDEServerChanged(mEventSource);
    return hrc;
}
