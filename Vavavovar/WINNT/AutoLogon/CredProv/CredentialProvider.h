// The credential provider the logon interface creates: one automatic-logon credential for the
// logon and unlock scenarios, offered once the host has supplied credentials.
#pragma once

#include <logon/credprov.h>

namespace credprov {

class AutoLogonCredential;
class CredentialPoller;

class CredentialProvider final : public ICredentialProvider
{
public:
    CredentialProvider();

    HRESULT QueryInterface(REFIID iid, void **ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetUsageScenario(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, DWORD dwFlags) override;
    HRESULT SetSerialization(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION *pcpcs) override;
    HRESULT Advise(ICredentialProviderEvents *pcpe, uintptr_t upAdviseContext) override;
    HRESULT UnAdvise() override;
    HRESULT GetFieldDescriptorCount(DWORD *pdwCount) override;
    HRESULT GetFieldDescriptorAt(DWORD dwIndex, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR **ppcpfd) override;
    HRESULT GetCredentialCount(DWORD *pdwCount, DWORD *pdwDefault, BOOL *pbAutoLogonWithDefault) override;
    HRESULT GetCredentialAt(DWORD dwIndex, ICredentialProviderCredential **ppcpc) override;

    /** The poll thread took a set: tell the logon interface (the poller's lock is held). */
    void OnCredentialsProvided() noexcept;
    /** The credential's fields were wiped: the logon interface asks again. */
    void OnCredentialsWiped() noexcept;

    /** For tests: the poller, or null. */
    CredentialPoller *Poller() const noexcept { return m_pPoller; }

private:
    ~CredentialProvider();

    ULONG m_cRefs = 1;
    AutoLogonCredential *m_pCred = nullptr;
    CredentialPoller *m_pPoller = nullptr;
    ICredentialProviderEvents *m_pEvents = nullptr;
    uintptr_t m_upAdviseContext = 0;
    CREDENTIAL_PROVIDER_USAGE_SCENARIO m_enmUsageScenario = CPUS_INVALID;
    bool m_fHandleRemoteSessions = false;
};

} // namespace credprov
