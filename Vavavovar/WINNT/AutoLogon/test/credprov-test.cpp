// The credential provider in the test's process, its host side in a guest machine of its own:
// scenarios, the field tables, the hand-over of the host's credentials and their serialisation,
// the remote-session rule, logon results, the wipe points and the module's count.
#include "autologon-test-support.h"

#include "AutoLogonCredential.h"
#include "CredentialPoller.h"
#include "CredentialProvider.h"
#include "QuilCredProv.h"

#include <AutoLogon/AutoLogon.h>
#include <QuilCredProv/QuilCredProvClassId.h>

#include <com/classfactory.h>
#include <logon/credprov-events.h>
#include <com/taskmem.h>

#include <rt/err.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace credprov_test {

using namespace autologontest;

constexpr char kszPassword[] = "Pw-7q!secret";
constexpr char16_t kwszComputer[] = u"GUESTPC";

/** The logon interface's side of the events: changes counted, field strings recorded as
 *  "id:empty" or "id:text" (the tests never set a secret through them). */
class Events final : public ICredentialProviderEvents, public logon::CredentialEventsBase
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_ICredentialProviderEvents)
            *ppv = static_cast<ICredentialProviderEvents *>(this);
        else if (iid == IID_ICredentialProviderCredentialEvents)
            *ppv = static_cast<ICredentialProviderCredentialEvents *>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++cRefs; }
    ULONG Release() override { return --cRefs; }
    HRESULT CredentialsChanged(uintptr_t upAdviseContext) override
    {
        if (upAdviseContext == 77)
            cChanges++;
        return S_OK;
    }
    HRESULT SetFieldString(ICredentialProviderCredential *, DWORD id, LPCWSTR psz) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        fieldStrings.push_back(std::to_string(id) + (psz && *psz ? ":text" : ":empty"));
        return S_OK;
    }

    std::atomic<ULONG> cRefs{1};
    std::atomic<int> cChanges{0};
    std::mutex mutex;
    std::vector<std::string> fieldStrings;
};

/** The serialised logon read back. */
struct Logon
{
    uint32_t uType = 0;
    std::u16string domain, user, password;
    uint64_t offDomain = 0;
};

Logon decode(const CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION &cs)
{
    Logon logon;
    const BYTE *pb = cs.rgbSerialization;
    std::memcpy(&logon.uType, pb, 4);
    auto str = [&](size_t off, std::u16string *pStr, uint64_t *poff = nullptr) {
        uint16_t cb = 0, cbMax = 0;
        uint64_t offChars = 0;
        std::memcpy(&cb, pb + off, 2);
        std::memcpy(&cbMax, pb + off + 2, 2);
        std::memcpy(&offChars, pb + off + 8, 8);
        EXPECT_EQ(cb, cbMax);
        EXPECT_LE(offChars + cb, cs.cbSerialization);
        pStr->assign(reinterpret_cast<const char16_t *>(pb + offChars), cb / 2);
        if (poff)
            *poff = offChars;
    };
    str(8, &logon.domain, &logon.offDomain);
    str(24, &logon.user);
    str(40, &logon.password);
    EXPECT_EQ(cs.cbSerialization, 64 + 2 * (logon.domain.size() + logon.user.size() + logon.password.size()));
    return logon;
}

class CredProv : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        machine();
        logon::setComputerName(kwszComputer);
        // The first provider of the process leaves the guest library's threads behind; later
        // ones leave nothing.
        IClassFactory *pFactory = nullptr;
        ICredentialProvider *pProvider = nullptr;
        DllGetClassObject(CLSID_QuilCredProvider, IID_IClassFactory, reinterpret_cast<void **>(&pFactory));
        pFactory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void **>(&pProvider));
        pFactory->Release();
        pProvider->SetUsageScenario(CPUS_LOGON, 0);
        pProvider->Release();
    }
    void SetUp() override
    {
        logon::setRemoteSession(false);
        setHandleRemoteSessions(0, {});
        hostLog();
    }
    void TearDown() override
    {
        if (m_pProvider)
            m_pProvider->Release();
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= m_cThreadsBefore; }))
            << "a thread outlived its provider";
        std::string const log = hostLog();
        EXPECT_EQ(log.find(kszPassword), std::string::npos) << log;
    }

    /** A provider made through the library's class object. */
    ICredentialProvider *Create()
    {
        IClassFactory *pFactory = nullptr;
        EXPECT_EQ(DllGetClassObject(CLSID_QuilCredProvider, IID_IClassFactory, reinterpret_cast<void **>(&pFactory)), S_OK);
        ICredentialProvider *pProvider = nullptr;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void **>(&pProvider)), S_OK);
        pFactory->Release();
        return pProvider;
    }
    credprov::CredentialProvider *Impl() { return static_cast<credprov::CredentialProvider *>(m_pProvider); }

    /** Waits until the provider offers a credential, and returns it. */
    ICredentialProviderCredential *AwaitCredential()
    {
        DWORD cCreds = 0, iDefault = 0;
        BOOL fAuto = FALSE;
        waitUntil([&] {
            m_pProvider->GetCredentialCount(&cCreds, &iDefault, &fAuto);
            return cCreds != 0;
        });
        EXPECT_EQ(cCreds, 1u);
        EXPECT_EQ(iDefault, 0u);
        EXPECT_EQ(fAuto, TRUE);
        ICredentialProviderCredential *pCred = nullptr;
        EXPECT_EQ(m_pProvider->GetCredentialAt(0, &pCred), S_OK);
        return pCred;
    }

    /** The logon a provider in a scenario makes of one host set. */
    Logon LogonOf(CREDENTIAL_PROVIDER_USAGE_SCENARIO cpus, const std::string &user, const std::string &domain)
    {
        hostCredentials(user, kszPassword, domain);
        m_pProvider = Create();
        EXPECT_EQ(m_pProvider->SetUsageScenario(cpus, 0), S_OK);
        ICredentialProviderCredential *pCred = AwaitCredential();
        Logon logon;
        if (!pCred)
            return logon;
        CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response{};
        CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION cs{};
        EXPECT_EQ(pCred->GetSerialization(&response, &cs, nullptr, nullptr), S_OK);
        EXPECT_EQ(response, CPGSR_RETURN_CREDENTIAL_FINISHED);
        EXPECT_EQ(cs.clsidCredentialProvider, CLSID_QuilCredProvider);
        EXPECT_EQ(cs.ulAuthenticationPackage, kQuilNegotiatePackageId);
        logon = decode(cs);
        CoTaskMemFree(cs.rgbSerialization);
        pCred->Release();
        m_pProvider->Release();
        m_pProvider = nullptr;
        return logon;
    }

    ICredentialProvider *m_pProvider = nullptr;
    int m_cThreadsBefore = threadCount();
};

TEST_F(CredProv, TheHostsSetIsLoggedOnOnceWithinAPoll)
{
    Events events;
    m_pProvider = Create();
    ASSERT_EQ(m_pProvider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ASSERT_EQ(m_pProvider->Advise(&events, 77), S_OK);
    DWORD cCreds = 9, iDefault = 0;
    BOOL fAuto = TRUE;
    ASSERT_EQ(m_pProvider->GetCredentialCount(&cCreds, &iDefault, &fAuto), S_OK);
    EXPECT_EQ(cCreds, 0u);
    EXPECT_EQ(iDefault, CREDENTIAL_PROVIDER_NO_DEFAULT);
    EXPECT_EQ(fAuto, FALSE);

    // Set after the logon screen started: the poller tells the logon interface.
    auto const start = std::chrono::steady_clock::now();
    hostCredentials("alice", kszPassword, "");
    ASSERT_TRUE(waitUntil([&] { return events.cChanges > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ICredentialProviderCredential *pCred = AwaitCredential();
    ASSERT_TRUE(pCred);
    EXPECT_FALSE(Impl()->Poller()->HoldsCredentials()) << "the poller's copy outlived the hand-over";

    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response{};
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION cs{};
    ASSERT_EQ(pCred->GetSerialization(&response, &cs, nullptr, nullptr), S_OK);
    Logon const logon = decode(cs);
    EXPECT_EQ(logon.uType, KerbInteractiveLogon);
    EXPECT_EQ(logon.offDomain, 64u);
    EXPECT_EQ(logon.domain, kwszComputer);   // the host gave none
    EXPECT_EQ(logon.user, u"alice");
    EXPECT_EQ(logon.password, logon::toUtf16(kszPassword));
    CoTaskMemFree(cs.rgbSerialization);

    // Handed over once: nothing more until the host sets a new one.
    ASSERT_EQ(m_pProvider->GetCredentialCount(&cCreds, &iDefault, &fAuto), S_OK);
    EXPECT_EQ(cCreds, 0u);
    pCred->Release();
    EXPECT_EQ(m_pProvider->UnAdvise(), S_OK);
    EXPECT_EQ(events.cRefs, 1u);
}

TEST_F(CredProv, UnlockSerialisesAnUnlockLogon)
{
    Logon const logon = LogonOf(CPUS_UNLOCK_WORKSTATION, "bob", "LAB");
    EXPECT_EQ(logon.uType, KerbWorkstationUnlockLogon);
    EXPECT_EQ(logon.user, u"bob");
    EXPECT_EQ(logon.domain, u"LAB");
}

TEST_F(CredProv, UserNamesAndDomains)
{
    AccountTable const accounts("alice\tGUESTPC\tx\tAlice Example\nbob\tGUESTPC\ty\tBob Builder\n"
                                "carol\tGUESTPC\tz\tCarol Third\n");
    struct Case
    {
        const char *pszUser;
        const char *pszDomain;
        const char16_t *pwszUser;
        const char16_t *pwszDomain;
    } const aCases[] = {
        {"user@dom", "x", u"user", u"dom"},
        {"@dom", "x", u"@dom", u"x"},
        {"user@", "", u"user@", kwszComputer},
        {"a@b@c", "", u"a", u"b@c"},
        // A local account's full name, any letter case, becomes its name (the third is on the
        // second page of the account list).
        {"bob builder", "", u"bob", kwszComputer},
        {"CAROL THIRD", "", u"carol", kwszComputer},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszUser);
        Logon const logon = LogonOf(CPUS_LOGON, c.pszUser, c.pszDomain);
        EXPECT_EQ(logon.user, c.pwszUser);
        EXPECT_EQ(logon.domain, c.pwszDomain);
    }
}

TEST_F(CredProv, ScenariosOtherThanLogonAndUnlockStartNothing)
{
    struct Case
    {
        int iScenario;
        HRESULT hrc;
    } const aCases[] = {{0, E_INVALIDARG}, {3, E_NOTIMPL}, {4, E_NOTIMPL}, {5, E_NOTIMPL}, {6, E_INVALIDARG}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.iScenario);
        ICredentialProvider *pProvider = Create();
        EXPECT_EQ(pProvider->SetUsageScenario(static_cast<CREDENTIAL_PROVIDER_USAGE_SCENARIO>(c.iScenario), 0), c.hrc);
        EXPECT_EQ(static_cast<credprov::CredentialProvider *>(pProvider)->Poller(), nullptr);
        ICredentialProviderCredential *pCred = nullptr;
        EXPECT_EQ(pProvider->GetCredentialAt(0, &pCred), E_INVALIDARG);
        pProvider->Release();
    }
    EXPECT_LE(threadCount(), m_cThreadsBefore);
}

TEST_F(CredProv, RemoteSessionsNeedTheSetting)
{
    logon::setRemoteSession(true);
    hostCredentials("remote", kszPassword, "");
    struct Case
    {
        uint32_t uType;
        const char *pszValue;
        bool fFlows;
    } const aCases[] = {{0, "", false}, {REG_DWORD, "0", false}, {REG_SZ, "1", false}, {REG_DWORD, "1", true}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszValue);
        setHandleRemoteSessions(c.uType, c.pszValue);
        m_pProvider = Create();
        EXPECT_EQ(m_pProvider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
        DWORD cCreds = 0, iDefault = 0;
        BOOL fAuto = FALSE;
        if (c.fFlows)
        {
            ICredentialProviderCredential *pCred = AwaitCredential();
            if (pCred)
                pCred->Release();
        }
        else
        {
            // Several poll periods: nothing, ever.
            EXPECT_EQ(Impl()->Poller(), nullptr);
            for (int i = 0; i < 6; i++)
            {
                m_pProvider->GetCredentialCount(&cCreds, &iDefault, &fAuto);
                EXPECT_EQ(cCreds, 0u);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            EXPECT_NE(hostLog().find("QuilCredProv: Handling of remote desktop sessions is disabled.\n"),
                      std::string::npos);
        }
        m_pProvider->Release();
        m_pProvider = nullptr;
    }
}

TEST_F(CredProv, AFailedLogonEmptiesTheFields)
{
    Events events;
    hostCredentials("dave", kszPassword, "CORP");
    m_pProvider = Create();
    ASSERT_EQ(m_pProvider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential *pCred = AwaitCredential();
    ASSERT_TRUE(pCred);
    auto *pImpl = static_cast<credprov::AutoLogonCredential *>(pCred);
    ASSERT_EQ(pCred->Advise(&events), S_OK);

    // Success: nothing changes.
    LPWSTR pwszText = reinterpret_cast<LPWSTR>(1);
    CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_SUCCESS;
    EXPECT_EQ(pCred->ReportResult(0, 0, &pwszText, &icon), S_OK);
    EXPECT_EQ(pwszText, nullptr);
    EXPECT_EQ(icon, CPSI_NONE);
    EXPECT_EQ(std::u16string(pImpl->FieldString(credprov::kFieldUsername)), u"dave");

    struct Case
    {
        NTSTATUS status, substatus;
        const char16_t *pwszText;
        CREDENTIAL_PROVIDER_STATUS_ICON icon;
    } const aCases[] = {
        {static_cast<NTSTATUS>(0xC000006E), static_cast<NTSTATUS>(0xC0000072), u"The account is disabled.", CPSI_WARNING},
        {static_cast<NTSTATUS>(0xC000006D), 0, u"Incorrect password or username.", CPSI_ERROR},
    };
    for (const Case &c : aCases)
    {
        EXPECT_EQ(pCred->ReportResult(c.status, c.substatus, &pwszText, &icon), S_OK);
        ASSERT_TRUE(pwszText);
        EXPECT_EQ(std::u16string(pwszText), c.pwszText);
        EXPECT_EQ(icon, c.icon);
        CoTaskMemFree(pwszText);
    }
    for (DWORD id : {credprov::kFieldUsername, credprov::kFieldPassword, credprov::kFieldDomainName})
    {
        ASSERT_TRUE(pImpl->FieldString(id));
        EXPECT_EQ(pImpl->FieldString(id)[0], u'\0');
    }
    EXPECT_EQ(events.fieldStrings.size(), 6u);
    EXPECT_EQ(events.fieldStrings.front(), "1:empty");
    EXPECT_NE(hostLog().find("QuilCredProv: The logon failed"), std::string::npos);
    EXPECT_EQ(pCred->UnAdvise(), S_OK);
    pCred->Release();
}

TEST_F(CredProv, FieldsAndTheirStates)
{
    m_pProvider = Create();
    ASSERT_EQ(m_pProvider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    DWORD cFields = 0;
    ASSERT_EQ(m_pProvider->GetFieldDescriptorCount(&cFields), S_OK);
    ASSERT_EQ(cFields, 5u);
    struct Desc
    {
        DWORD id;
        CREDENTIAL_PROVIDER_FIELD_TYPE type;
        const char16_t *pwszLabel;
    } const aDescs[] = {{0, CPFT_TILE_IMAGE, u"Image"},
                        {1, CPFT_LARGE_TEXT, u"Username"},
                        {2, CPFT_PASSWORD_TEXT, u"Password"},
                        {4, CPFT_SUBMIT_BUTTON, u"Submit"},
                        {3, CPFT_LARGE_TEXT, u"Domain Name"}};
    for (DWORD i = 0; i < 5; i++)
    {
        CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR *pDesc = nullptr;
        ASSERT_EQ(m_pProvider->GetFieldDescriptorAt(i, &pDesc), S_OK);
        EXPECT_EQ(pDesc->dwFieldID, aDescs[i].id);
        EXPECT_EQ(pDesc->cpft, aDescs[i].type);
        EXPECT_EQ(std::u16string(pDesc->pszLabel), aDescs[i].pwszLabel);
        EXPECT_EQ(pDesc->guidFieldType, GUID{});
        CoTaskMemFree(pDesc->pszLabel);
        CoTaskMemFree(pDesc);
    }
    CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR *pDesc = nullptr;
    EXPECT_EQ(m_pProvider->GetFieldDescriptorAt(5, &pDesc), E_INVALIDARG);

    ICredentialProviderCredential *pCred = nullptr;
    ASSERT_EQ(m_pProvider->GetCredentialAt(0, &pCred), S_OK);
    EXPECT_EQ(m_pProvider->GetCredentialAt(1, &pCred), E_INVALIDARG);
    CREDENTIAL_PROVIDER_FIELD_STATE state{};
    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE istate{};
    struct State
    {
        DWORD id;
        CREDENTIAL_PROVIDER_FIELD_STATE state;
        CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE istate;
    } const aStates[] = {{0, CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
                         {1, CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
                         {2, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_FOCUSED},
                         {3, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
                         {4, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_FOCUSED}};
    for (const State &s : aStates)
    {
        ASSERT_EQ(pCred->GetFieldState(s.id, &state, &istate), S_OK);
        EXPECT_EQ(state, s.state) << s.id;
        EXPECT_EQ(istate, s.istate) << s.id;
    }
    EXPECT_EQ(pCred->GetFieldState(5, &state, &istate), E_INVALIDARG);
    DWORD idAdjacent = 0;
    EXPECT_EQ(pCred->GetSubmitButtonValue(4, &idAdjacent), S_OK);
    EXPECT_EQ(idAdjacent, 2u);
    EXPECT_EQ(pCred->GetSubmitButtonValue(3, &idAdjacent), E_INVALIDARG);
    LPWSTR pwsz = nullptr;
    ASSERT_EQ(pCred->GetStringValue(4, &pwsz), S_OK);
    EXPECT_EQ(std::u16string(pwsz), u"Submit");
    CoTaskMemFree(pwsz);
    ASSERT_EQ(pCred->GetStringValue(0, &pwsz), S_OK);
    EXPECT_EQ(std::u16string(pwsz), u"");
    CoTaskMemFree(pwsz);
    EXPECT_EQ(pCred->GetStringValue(5, &pwsz), E_INVALIDARG);
    EXPECT_EQ(pCred->GetBitmapValue(0, nullptr), E_NOTIMPL);
    EXPECT_EQ(pCred->SetStringValue(1, u"x"), E_NOTIMPL);
    BOOL fAuto = TRUE;
    EXPECT_EQ(pCred->SetSelected(&fAuto), S_OK);
    EXPECT_EQ(fAuto, FALSE);

    // Before any credentials: nothing to serialise.
    CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response{};
    CREDENTIAL_PROVIDER_CREDENTIAL_SERIALIZATION cs{};
    EXPECT_EQ(pCred->GetSerialization(&response, &cs, nullptr, nullptr), E_INVALIDARG);
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(pCred->QueryInterface(IID_ICredentialProvider, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pCred->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_pProvider->SetSerialization(nullptr), E_NOTIMPL);
    pCred->Release();
}

TEST_F(CredProv, TheModuleCountsProvidersAndLocks)
{
    IClassFactory *pFactory = nullptr;
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(DllGetClassObject(CLSID_QuilCredProvider, IID_IClassFactory, reinterpret_cast<void **>(&pFactory)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(pFactory->CreateInstance(pFactory, IID_ICredentialProvider, &pv), CLASS_E_NOAGGREGATION);
    ICredentialProvider *pProvider = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_ICredentialProvider, reinterpret_cast<void **>(&pProvider)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    pProvider->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    pFactory->Release();
}

/** What the task allocator freed: sizes and whether each block was all zeros. */
struct FreedBlocks
{
    static void hook(const void *, size_t cb, bool fAllZero, void *pvUser)
    {
        auto *pThis = static_cast<FreedBlocks *>(pvUser);
        pThis->blocks.push_back({cb, fAllZero});
    }
    std::vector<std::pair<size_t, bool>> blocks;
    /** Blocks of the size of a string of cwc characters, and whether all were zero. */
    std::pair<int, bool> Of(size_t cwc) const
    {
        int c = 0;
        bool fAllZero = true;
        for (auto &[cb, fZero] : blocks)
            if (cb == (cwc + 1) * sizeof(char16_t))
                c++, fAllZero = fAllZero && fZero;
        return {c, fAllZero};
    }
};

TEST_F(CredProv, SecretsAreZeroWhenTheirMemoryGoes)
{
    Logon const logon = LogonOf(CPUS_LOGON, "erin", "CORP");   // warms the allocator's paths
    ASSERT_EQ(logon.user, u"erin");

    hostCredentials("frank-the-user", kszPassword, "FRANKDOMAIN13");
    m_pProvider = Create();
    ASSERT_EQ(m_pProvider->SetUsageScenario(CPUS_LOGON, 0), S_OK);
    ICredentialProviderCredential *pCred = AwaitCredential();
    ASSERT_TRUE(pCred);
    FreedBlocks freed;
    com::setTaskMemFreeHook(FreedBlocks::hook, &freed);
    // Deselection frees the password, zeroed first.
    EXPECT_EQ(pCred->SetDeselected(), S_OK);
    auto const password = freed.Of(std::strlen(kszPassword));
    EXPECT_EQ(password.first, 1);
    EXPECT_TRUE(password.second);
    // Unadvise wipes user name and domain in place; destruction frees them zeroed.
    EXPECT_EQ(pCred->UnAdvise(), S_OK);
    pCred->Release();
    m_pProvider->Release();
    m_pProvider = nullptr;
    com::setTaskMemFreeHook(nullptr, nullptr);
    for (size_t cwc : {std::strlen("frank-the-user"), std::strlen("FRANKDOMAIN13")})
    {
        auto const field = freed.Of(cwc);
        EXPECT_EQ(field.first, 1) << cwc;
        EXPECT_TRUE(field.second) << cwc;
    }
}

TEST(AutoLogonPoll, StoppingWaitsForTheStepUnderWay)
{
    int const cBefore = threadCount();
    struct State
    {
        std::atomic<int> cSteps{0};
        std::atomic<bool> fInStep{false};
        std::atomic<bool> fStepDone{false};
    } state;
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(autologon::startPollThread(&hThread,
                                         [](void *pv) {
                                             auto *p = static_cast<State *>(pv);
                                             if (p->cSteps++ == 1)
                                             {
                                                 p->fInStep = true;
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                 p->fStepDone = true;
                                             }
                                             return true;
                                         },
                                         &state),
              VINF_SUCCESS);
    EXPECT_STREQ(RTThreadGetName(hThread), "creds");
    // The first step runs at once, the second half a second later.
    ASSERT_TRUE(waitUntil([&] { return state.cSteps >= 1; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return state.fInStep.load(); }));
    autologon::stopPollThread(&hThread);
    EXPECT_TRUE(state.fStepDone);
    EXPECT_EQ(hThread, NIL_RTTHREAD);
    EXPECT_EQ(state.cSteps, 2);
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= cBefore; }));
    autologon::stopPollThread(&hThread);   // nothing to stop
}

TEST(AutoLogonPoll, AStepEndsTheThreadByItself)
{
    std::atomic<int> cSteps{0};
    RTTHREAD hThread = NIL_RTTHREAD;
    ASSERT_EQ(autologon::startPollThread(&hThread,
                                         [](void *pv) {
                                             static_cast<std::atomic<int> *>(pv)->fetch_add(1);
                                             return false;
                                         },
                                         &cSteps),
              VINF_SUCCESS);
    ASSERT_TRUE(waitUntil([&] { return cSteps >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(cSteps, 1);
    EXPECT_NE(hThread, NIL_RTTHREAD);   // kept until stopped
    autologon::stopPollThread(&hThread);
}

} // namespace credprov_test
