// The provider: scenarios, the field table, the poller and the one credential.
#include "CredentialProvider.h"

#include "AutoLogonCredential.h"
#include "CredentialPoller.h"
#include "QuilCredProv.h"

#include <AutoLogon/AutoLogon.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <com/taskmem.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>

#include <cstring>
#include <new>

namespace credprov {

CredentialProvider::CredentialProvider()
{
    uint32_t const cObjects = ++moduleObjectCount;
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        RTLogBackdoorPrintf("QuilCredProv: Could not init runtime! rc = %Rrc\n", rc);
    rc = QuglR3Init();
    if (RT_FAILURE(rc))
        RTLogBackdoorPrintf("QuilCredProv: Could not init guest library! rc = %Rrc\n", rc);
    if (cObjects == 1)
        RTLogBackdoorPrintf("QuilCredProv: Loaded.\n");
}

CredentialProvider::~CredentialProvider()
{
    if (m_pCred)
    {
        m_pCred->Release();
        m_pCred = nullptr;
    }
    delete m_pPoller;   // waits for a poll step under way
    m_pPoller = nullptr;
    if (m_pEvents)
    {
        m_pEvents->Release();
        m_pEvents = nullptr;
    }
    if (moduleObjectCount.load() == 1)
        RTLogBackdoorPrintf("QuilCredProv: Unloaded.\n");
    QuglR3Term();
    moduleObjectCount--;
}

HRESULT CredentialProvider::QueryInterface(REFIID iid, void **ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    if (iid == IID_IUnknown || iid == IID_ICredentialProvider)
    {
        *ppvObject = static_cast<ICredentialProvider *>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG CredentialProvider::AddRef()
{
    return ++m_cRefs;
}

ULONG CredentialProvider::Release()
{
    ULONG const cRefs = --m_cRefs;
    if (!cRefs)
        delete this;
    return cRefs;
}

HRESULT CredentialProvider::SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags)
{
    (void)dwFlags;
    m_enmUsageScenario = cpus;
    switch (cpus)
    {
        case CPUS_LOGON:
        case CPUS_UNLOCK_WORKSTATION:
            break;
        case CPUS_CHANGE_PASSWORD:
        case CPUS_CREDUI:
        case CPUS_PLAP:
            return E_NOTIMPL;
        default:
            return E_INVALIDARG;
    }

    m_fHandleRemoteSessions = autologon::loadAutoLogonConfig();
    if (!autologon::autoLogonActive(m_fHandleRemoteSessions))
    {
        RTLogBackdoorPrintf("QuilCredProv: Handling of remote desktop sessions is disabled.\n");
        return S_OK;
    }

    if (!m_pPoller)
    {
        m_pPoller = new (std::nothrow) CredentialPoller();
        if (m_pPoller && RT_FAILURE(m_pPoller->Initialize(this)))
        {
            delete m_pPoller;
            m_pPoller = nullptr;
        }
    }

    if (m_pCred)
        return S_OK;
    m_pCred = new (std::nothrow) AutoLogonCredential(this);
    if (!m_pCred)
        return E_OUTOFMEMORY;
    HRESULT const hrc = m_pCred->Initialize(cpus);
    if (FAILED(hrc))
    {
        m_pCred->Release();
        m_pCred = nullptr;
    }
    return hrc;
}

HRESULT CredentialProvider::SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs)
{
    (void)pcpcs;
    return E_NOTIMPL;
}

HRESULT CredentialProvider::Advise(ICredentialProviderEvents *pcpe, uintptr_t upAdviseContext)
{
    if (pcpe)
        pcpe->AddRef();
    if (m_pPoller)
        m_pPoller->Lock();
    ICredentialProviderEvents *const pOld = m_pEvents;
    m_pEvents = pcpe;
    m_upAdviseContext = upAdviseContext;
    if (m_pPoller)
        m_pPoller->Unlock();
    if (pOld)
        pOld->Release();
    return S_OK;
}

HRESULT CredentialProvider::UnAdvise()
{
    if (m_pPoller)
        m_pPoller->Lock();
    ICredentialProviderEvents *const pOld = m_pEvents;
    m_pEvents = nullptr;
    m_upAdviseContext = 0;
    if (m_pPoller)
        m_pPoller->Unlock();
    if (pOld)
        pOld->Release();
    return S_OK;
}

HRESULT CredentialProvider::GetFieldDescriptorCount(DWORD *pdwCount)
{
    if (!pdwCount)
        return E_INVALIDARG;
    *pdwCount = kcFields;
    return S_OK;
}

HRESULT CredentialProvider::GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR **ppcpfd)
{
    if (dwIndex >= kcFields || !ppcpfd)
        return E_INVALIDARG;
    return fieldDescriptorCopy(g_aFieldDescriptors[dwIndex], ppcpfd);
}

HRESULT CredentialProvider::GetCredentialCount(DWORD *pdwCount, DWORD *pdwDefault, BOOL *pbAutoLogonWithDefault)
{
    if (!pdwCount || !pdwDefault || !pbAutoLogonWithDefault)
        return E_INVALIDARG;
    bool const fGot = m_pPoller && m_pCred && m_pPoller->QueryCredentials(m_pCred);
    *pdwCount = fGot ? 1 : 0;
    *pdwDefault = fGot ? 0 : CREDENTIAL_PROVIDER_NO_DEFAULT;
    *pbAutoLogonWithDefault = fGot ? TRUE : FALSE;
    return S_OK;
}

HRESULT CredentialProvider::GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential **ppcpc)
{
    if (!m_pCred || dwIndex != 0 || !ppcpc)
        return E_INVALIDARG;
    return m_pCred->QueryInterface(IID_ICredentialProviderCredential, reinterpret_cast<void **>(ppcpc));
}

void CredentialProvider::OnCredentialsProvided() noexcept
{
    if (m_pEvents)
        m_pEvents->CredentialsChanged(m_upAdviseContext);
}

void CredentialProvider::OnCredentialsWiped() noexcept
{
    if (m_pPoller)
        m_pPoller->Lock();
    if (m_pEvents)
        m_pEvents->CredentialsChanged(m_upAdviseContext);
    if (m_pPoller)
        m_pPoller->Unlock();
}

} // namespace credprov
