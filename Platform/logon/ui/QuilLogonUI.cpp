// QuilLogonUI: plays the logon interface for one credential provider. It activates the
// provider in-process through the registration store, runs the logon or unlock scenario
// (SetUsageScenario, Advise, GetCredentialCount until a credential is offered, GetCredentialAt,
// GetSerialization, ReportResult), reads the serialised logon back and checks it against the
// test account table. It prints the outcome, the scenario, and the user and domain it logged
// on; never a password.
//
//   QuilLogonUI --provider {class id} [--scenario logon|unlock|<number>] [--wait <ms>]
//
// Exit: 0 logged on, 1 refused by the account table, 2 no credential offered in time,
// 3 the provider failed, 4 bad usage.
#include "serialization.h"

#include <logon/credprov-events.h>
#include <logon/logon-system.h>

#include <com/activation.h>
#include <com/taskmem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr NTSTATUS kStatusLogonFailure = static_cast<NTSTATUS>(0xC000006D);

/** The provider's events: counts the changes and wakes the waiting thread. */
class ProviderEvents final : public ICredentialProviderEvents
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_ICredentialProviderEvents)
        {
            *ppv = static_cast<ICredentialProviderEvents *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override { return --m_cRefs; }   // lives on main's stack
    HRESULT CredentialsChanged(uintptr_t upAdviseContext) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (upAdviseContext == kAdviseContext)
            m_cChanges++;
        m_cv.notify_all();
        return S_OK;
    }
    /** Waits until a change beyond cSeen was reported. */
    int WaitBeyond(int cSeen, uint32_t cMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(cMs), [&] { return m_cChanges > cSeen; });
        return m_cChanges;
    }

    static constexpr uintptr_t kAdviseContext = 0x5157;

private:
    std::atomic<ULONG> m_cRefs{1};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_cChanges = 0;
};

/** The credential's events: a field cleared shows up as a line (no text is ever printed). */
class CredentialEvents final : public logon::CredentialEventsBase
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_ICredentialProviderCredentialEvents)
        {
            *ppv = static_cast<ICredentialProviderCredentialEvents *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override { return --m_cRefs; }
    HRESULT SetFieldString(ICredentialProviderCredential *, DWORD dwFieldID, LPCWSTR psz) override
    {
        if (!psz || !*psz)
            std::printf("field %u cleared\n", dwFieldID);
        return S_OK;
    }

private:
    std::atomic<ULONG> m_cRefs{1};
};

bool parseClassId(const char *psz, CLSID *pClsid)
{
    unsigned a[11];
    if (std::strlen(psz) != 38
        || std::sscanf(psz, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6],
                       &a[7], &a[8], &a[9], &a[10]) != 11)
        return false;
    pClsid->Data1 = a[0];
    pClsid->Data2 = static_cast<uint16_t>(a[1]);
    pClsid->Data3 = static_cast<uint16_t>(a[2]);
    for (int i = 0; i < 8; i++)
        pClsid->Data4[i] = static_cast<uint8_t>(a[3 + i]);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: QuilLogonUI --provider {class id} [--scenario logon|unlock|<number>] [--wait <ms>]\n");
    return 4;
}

const char *scenarioName(int iScenario)
{
    switch (iScenario)
    {
        case CPUS_LOGON: return "logon";
        case CPUS_UNLOCK_WORKSTATION: return "unlock";
        default: return "other";
    }
}

/** The logon itself, once the provider offers a credential. */
int logOn(ICredentialProviderCredential *pCred, int iScenario)
{
    CredentialEvents credEvents;
    pCred->Advise(&credEvents);
    BOOL fAutoLogon = TRUE;
    pCred->SetSelected(&fAutoLogon);

    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE enmResponse = CPGSR_NO_CREDENTIAL_NOT_FINISHED;
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION serialization{};
    LPWSTR pwszStatus = nullptr;
    CREDENTIAL_PROVIDER_STATUS_ICON enmIcon = CPSI_NONE;
    HRESULT hrc = pCred->GetSerialization(&enmResponse, &serialization, &pwszStatus, &enmIcon);
    int iExit = 3;
    if (FAILED(hrc) || enmResponse != CPGSR_RETURN_CREDENTIAL_FINISHED)
        std::printf("serialization failed: 0x%08x\n", static_cast<unsigned>(hrc));
    else
    {
        logonui::KerbLogon logon;
        bool const fWellFormed = serialization.rgbSerialization
                              && logonui::kerbLogonDecode(serialization.rgbSerialization, serialization.cbSerialization,
                                                          &logon);
        uint32_t const uWantedType = iScenario == CPUS_UNLOCK_WORKSTATION ? KerbWorkstationUnlockLogon
                                                                          : KerbInteractiveLogon;
        bool fAccepted = false;
        std::vector<logon::Account> accounts;
        std::string const error = logon::readAccounts({}, &accounts);
        if (!error.empty())
            std::fprintf(stderr, "QuilLogonUI: %s\n", error.c_str());
        if (fWellFormed && logon.uMessageType == uWantedType && serialization.ulAuthenticationPackage == kQuilNegotiatePackageId)
            for (const logon::Account &account : accounts)
                if (StrCmpIW(account.user.c_str(), logon.user.c_str()) == 0
                    && StrCmpIW(account.domain.c_str(), logon.domain.c_str()) == 0 && account.password == logon.password)
                    fAccepted = true;
        if (!fWellFormed)
            std::printf("serialization malformed\n");
        else
            std::printf("logon %s: scenario %s, user %s, domain %s\n", fAccepted ? "accepted" : "refused",
                        scenarioName(iScenario), logon::toUtf8(logon.user).c_str(),
                        logon::toUtf8(logon.domain).c_str());
        if (serialization.rgbSerialization)
        {
            std::memset(serialization.rgbSerialization, 0, serialization.cbSerialization);
            CoTaskMemFree(serialization.rgbSerialization);
        }
        // The provider hears the outcome as the security authority reports it.
        LPWSTR pwszResult = nullptr;
        CREDENTIAL_PROVIDER_STATUS_ICON enmResultIcon = CPSI_NONE;
        pCred->ReportResult(fAccepted ? 0 : kStatusLogonFailure, 0, &pwszResult, &enmResultIcon);
        if (pwszResult)
        {
            std::printf("status %d: %s\n", static_cast<int>(enmResultIcon),
                        logon::toUtf8(pwszResult).c_str());
            CoTaskMemFree(pwszResult);
        }
        iExit = fAccepted ? 0 : 1;
    }
    CoTaskMemFree(pwszStatus);
    pCred->SetDeselected();
    pCred->UnAdvise();
    return iExit;
}

} // namespace

int main(int argc, char **argv)
{
    CLSID clsid{};
    bool fProvider = false;
    int iScenario = CPUS_LOGON;
    uint32_t cMsWait = 10000;
    for (int i = 1; i < argc; i++)
    {
        std::string const arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string const value = argv[++i];
        if (arg == "--provider")
            fProvider = parseClassId(value.c_str(), &clsid);
        else if (arg == "--scenario")
            iScenario = value == "logon" ? CPUS_LOGON : value == "unlock" ? CPUS_UNLOCK_WORKSTATION : std::atoi(value.c_str());
        else if (arg == "--wait")
            cMsWait = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else
            return usage();
    }
    if (!fProvider)
        return usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    ICredentialProvider *pProvider = nullptr;
    HRESULT hrc = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICredentialProvider,
                                   reinterpret_cast<void **>(&pProvider));
    if (FAILED(hrc))
    {
        std::printf("activation failed: 0x%08x\n", static_cast<unsigned>(hrc));
        return 3;
    }
    hrc = pProvider->SetUsageScenario(static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(iScenario), 0);
    std::printf("scenario %s: 0x%08x\n", scenarioName(iScenario), static_cast<unsigned>(hrc));
    int iExit = 3;
    if (SUCCEEDED(hrc))
    {
        ProviderEvents events;
        pProvider->Advise(&events, ProviderEvents::kAdviseContext);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cMsWait);
        int cSeen = 0;
        DWORD cCredentials = 0, iDefault = CREDENTIAL_PROVIDER_NO_DEFAULT;
        BOOL fAutoLogon = FALSE;
        for (;;)
        {
            pProvider->GetCredentialCount(&cCredentials, &iDefault, &fAutoLogon);
            if (cCredentials || std::chrono::steady_clock::now() >= deadline)
                break;
            auto const cMsLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            cSeen = events.WaitBeyond(cSeen, static_cast<uint32_t>(std::max<int64_t>(cMsLeft.count(), 1)));
        }
        std::printf("credentials %u, default %d, automatic %d\n", cCredentials, static_cast<int>(iDefault), fAutoLogon);
        iExit = 2;
        if (cCredentials)
        {
            ICredentialProviderCredential *pCred = nullptr;
            if (SUCCEEDED(pProvider->GetCredentialAt(iDefault, &pCred)))
            {
                iExit = logOn(pCred, iScenario);
                pCred->Release();
            }
            pProvider->GetCredentialCount(&cCredentials, &iDefault, &fAutoLogon);
            std::printf("credentials after the logon %u\n", cCredentials);
        }
        pProvider->UnAdvise();
    }
    pProvider->Release();
    return iExit;
}
