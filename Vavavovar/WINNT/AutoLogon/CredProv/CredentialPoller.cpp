// The host's credentials, taken on the poll thread and handed over once on the logon thread.
#include "CredentialPoller.h"

#include "AutoLogonCredential.h"
#include "CredentialProvider.h"

#include <AutoLogon/AutoLogon.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <cstring>

namespace credprov {

CredentialPoller::~CredentialPoller()
{
    autologon::stopPollThread(&m_hThread);
    m_pProvider = nullptr;
    if (m_fCritSect)
    {
        credentialsWipe();
        RTCritSectDelete(&m_critSect);
    }
}

int CredentialPoller::Initialize(CredentialProvider *pProvider) noexcept
{
    m_pProvider = pProvider;
    if (m_hThread != NIL_RTTHREAD)
        return VINF_SUCCESS;
    if (!m_fCritSect)
    {
        int const rc = RTCritSectInit(&m_critSect);
        if (RT_FAILURE(rc))
            return rc;
        m_fCritSect = true;
    }
    return autologon::startPollThread(&m_hThread, pollStep, this);
}

void CredentialPoller::Lock() noexcept
{
    if (m_fCritSect)
        RTCritSectEnter(&m_critSect);
}

void CredentialPoller::Unlock() noexcept
{
    if (m_fCritSect)
        RTCritSectLeave(&m_critSect);
}

bool CredentialPoller::pollStep(void *pvUser) noexcept
{
    auto *pThis = static_cast<CredentialPoller *>(pvUser);
    if (RT_FAILURE(QuglR3CredentialsQueryAvailability()))
        return true;   // none waiting, or the device failed: ask again next time
    pThis->credentialsWipe();
    pThis->Lock();
    int const rc = QuglR3CredentialsRetrieve(&pThis->m_pszUser, &pThis->m_pszPassword, &pThis->m_pszDomain);
    if (RT_SUCCESS(rc))
    {
        if (pThis->m_pszDomain && !*pThis->m_pszDomain)
        {
            RTStrFree(pThis->m_pszDomain);
            pThis->m_pszDomain = nullptr;
        }
        if (pThis->m_pProvider)
            pThis->m_pProvider->OnCredentialsProvided();
    }
    pThis->Unlock();
    return true;
}

bool CredentialPoller::QueryCredentials(AutoLogonCredential *pCred) noexcept
{
    Lock();
    pCred->Update(m_pszUser, m_pszPassword, m_pszDomain);
    bool const fAny = (m_pszUser && *m_pszUser) || (m_pszPassword && *m_pszPassword) || (m_pszDomain && *m_pszDomain);
    Unlock();
    credentialsWipe();
    return fAny;
}

bool CredentialPoller::HoldsCredentials() noexcept
{
    Lock();
    bool const fHolds = m_pszUser || m_pszPassword || m_pszDomain;
    Unlock();
    return fHolds;
}

void CredentialPoller::credentialsWipe() noexcept
{
    Lock();
    for (char **ppsz : {&m_pszUser, &m_pszPassword, &m_pszDomain})
        if (*ppsz)
        {
            autologon::wipe(*ppsz, std::strlen(*ppsz));
            RTStrFree(*ppsz);
            *ppsz = nullptr;
        }
    Unlock();
}

} // namespace credprov
