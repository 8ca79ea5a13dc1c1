// The poller: asks the host for credentials on the "creds" thread and keeps the last set it took
// until the logon interface's thread hands it to the credential.
#pragma once

#include <rt/critsect.h>
#include <rt/thread.h>

namespace credprov {

class AutoLogonCredential;
class CredentialProvider;

class CredentialPoller
{
public:
    CredentialPoller() = default;
    /** Stops the thread, wipes the strings, deletes the critical section. */
    virtual ~CredentialPoller();
    CredentialPoller(const CredentialPoller &) = delete;
    CredentialPoller &operator=(const CredentialPoller &) = delete;

    /** Starts polling for the provider (kept as a plain pointer: the provider owns the poller
     *  and stops it before it goes). */
    int Initialize(CredentialProvider *pProvider) noexcept;
    /** Passes the strings taken last to the credential and wipes them: true when one of them
     *  was not empty. */
    bool QueryCredentials(AutoLogonCredential *pCred) noexcept;

    /** The critical section also guards the provider's events object. */
    void Lock() noexcept;
    void Unlock() noexcept;

    /** Whether strings from the host are waiting (tests of the hand-over). */
    bool HoldsCredentials() noexcept;
    bool IsPolling() const noexcept { return m_hThread != NIL_RTTHREAD; }

private:
    static bool pollStep(void *pvUser) noexcept;
    void credentialsWipe() noexcept;

    RTTHREAD m_hThread = NIL_RTTHREAD;
    RTCRITSECTION m_critSect{};
    bool m_fCritSect = false;
    CredentialProvider *m_pProvider = nullptr;
    char *m_pszUser = nullptr;
    char *m_pszPassword = nullptr;
    char *m_pszDomain = nullptr;
};

} // namespace credprov
