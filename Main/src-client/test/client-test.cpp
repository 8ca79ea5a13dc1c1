// The API client object: one per process, its attributes, and the server watcher against a
// root object double whose Revision probe and whose making fail on request.
#include "session-fixture.h"

#include "event-test-support.h"

#include <client/quillstone-client.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

ServerRecord *g_pClientTestRecord = nullptr;

/** Makes a root double on the test's record, unless the record says that fails. */
HRESULT makeRootDouble(IQuillstone **ppRoot)
{
    if (HRESULT const hrc = g_pClientTestRecord->call("CreateRoot"); FAILED(hrc))
        return hrc;
    *ppRoot = new FakeRoot(*g_pClientTestRecord);
    (*ppRoot)->AddRef();
    return S_OK;
}

class QuillstoneClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_pClientTestRecord = &m_record;
        QuillstoneClient::setRootMakerForTests(makeRootDouble);
    }
    void TearDown() override
    {
        QuillstoneClient::setRootMakerForTests(nullptr);
        g_pClientTestRecord = nullptr;
        SetErrorInfo(0, nullptr);
    }

    static HRESULT newClient(ComPtr<IQuillstoneClient> &rClient)
    {
        ComPtr<IClassFactory> pFactory;
        EXPECT_EQ(S_OK, DllGetClassObject(CLSID_QuillstoneClient, IID_IClassFactory,
                                          reinterpret_cast<void **>(pFactory.asOutParam())));
        return pFactory->CreateInstance(nullptr, comIIDOf<IQuillstoneClient>(),
                                        reinterpret_cast<void **>(rClient.asOutParam()));
    }

    /** Listens passively to the client's availability announcements. */
    void listen(IQuillstoneClient *pClient)
    {
        ASSERT_EQ(S_OK, pClient->get_EventSource(m_pSource.asOutParam()));
        ASSERT_EQ(S_OK, m_pSource->CreateListener(m_pListener.asOutParam()));
        ASSERT_EQ(S_OK, m_pSource->RegisterListener(m_pListener, TestArray({QuilEventType_OnQuilSVCAvailabilityChanged}),
                                                    FALSE));
    }
    void stopListening()
    {
        m_pSource->UnregisterListener(m_pListener);
        m_pListener.setNull();
        m_pSource.setNull();
    }
    /** The next announced availability (TRUE or FALSE), or -1 when none comes within cMs. */
    int nextAvailability(LONG cMs)
    {
        ComPtr<IEvent> pEvent;
        if (FAILED(m_pSource->GetEvent(m_pListener, cMs, pEvent.asOutParam())) || !pEvent)
            return -1;
        ComPtr<IQuilSVCAvailabilityChangedEvent> pAvailability;
        pEvent->QueryInterface(comIIDOf<IQuilSVCAvailabilityChangedEvent>(),
                               reinterpret_cast<void **>(pAvailability.asOutParam()));
        BOOL fAvailable = -1;
        if (pAvailability)
            pAvailability->get_Available(&fAvailable);
        m_pSource->EventProcessed(m_pListener, pEvent);
        return fAvailable;
    }
    /** Waits until the doubles saw cMore more calls of pszMember. */
    bool waitForCalls(const char *pszMember, int cMore)
    {
        int const cTarget = m_record.count(pszMember) + cMore;
        auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_record.count(pszMember) < cTarget)
        {
            if (std::chrono::steady_clock::now() > tsEnd)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    static ComPtr<IQuillstone> root(IQuillstoneClient *pClient)
    {
        ComPtr<IQuillstone> pRoot;
        EXPECT_EQ(S_OK, pClient->get_Quillstone(pRoot.asOutParam()));
        return pRoot;
    }

    ServerRecord m_record;
    ComPtr<IEventSource> m_pSource;
    ComPtr<IEventListener> m_pListener;
};

} // namespace

TEST_F(QuillstoneClientTest, OnePerProcess)
{
    ComPtr<IQuillstoneClient> pFirst, pSecond;
    ASSERT_EQ(S_OK, newClient(pFirst));
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    EXPECT_EQ(E_FAIL, newClient(pSecond));
    EXPECT_FALSE(pSecond);
    pFirst.setNull();
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    // No server to be reached: the creation fails with the activation's result, and that
    // attempt does not count as a client either.
    m_record.fail("CreateRoot", CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, newClient(pFirst));
    m_record.fail("CreateRoot", S_OK);
    EXPECT_EQ(S_OK, newClient(pFirst));
}

TEST_F(QuillstoneClientTest, Attributes)
{
    ComPtr<IQuillstoneClient> pClient;
    ASSERT_EQ(S_OK, newClient(pClient));
    struct Case
    {
        const char *pszName;
        std::function<HRESULT(void *)> fnGet;
    };
    Case const aCases[] = {
        {"aQuillstone", [&](void *pv) { return pClient->get_Quillstone(static_cast<IQuillstone **>(pv)); }},
        {"aSession", [&](void *pv) { return pClient->get_Session(static_cast<ISession **>(pv)); }},
        {"aEventSource", [&](void *pv) { return pClient->get_EventSource(static_cast<IEventSource **>(pv)); }},
    };
    for (Case const &c : aCases)
    {
        EXPECT_EQ(E_POINTER, c.fnGet(reinterpret_cast<void *>(0x10))) << c.pszName;
        EXPECT_EQ(0u, lastErrorText().find(std::string("Output argument ") + c.pszName
                                           + " points to invalid memory location ("))
            << c.pszName;
    }

    // Every read of Session makes a new, unlocked session of this module.
    ComPtr<ISession> pSession1, pSession2;
    ASSERT_EQ(S_OK, pClient->get_Session(pSession1.asOutParam()));
    ASSERT_EQ(S_OK, pClient->get_Session(pSession2.asOutParam()));
    EXPECT_NE(static_cast<ISession *>(pSession1), static_cast<ISession *>(pSession2));
    SessionState enmState = SessionState_Null;
    EXPECT_EQ(S_OK, pSession1->get_State(&enmState));
    EXPECT_EQ(SessionState_Unlocked, enmState);
}

TEST_F(QuillstoneClientTest, WatcherDropsTheRootOnlyForAServerThatIsGone)
{
    struct Case
    {
        HRESULT hrcProbe;
        bool fGone;
    };
    Case const aCases[] = {
        {static_cast<HRESULT>(0x800706BA), true},
        {static_cast<HRESULT>(0x800706BE), true},
        {static_cast<HRESULT>(0x800706BF), true},
        {E_ACCESSDENIED, false},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.hrcProbe);
        ComPtr<IQuillstoneClient> pClient;
        ASSERT_EQ(S_OK, newClient(pClient));
        listen(pClient);
        ComPtr<IQuillstone> pFirst = root(pClient);
        ASSERT_TRUE(pFirst);

        // Set together, so that the retries after a drop meet a server that stays away.
        m_record.fail("CreateRoot", CO_E_SERVER_EXEC_FAILURE);
        m_record.fail("Revision", c.hrcProbe);
        if (c.fGone)
        {
            EXPECT_EQ(FALSE, nextAvailability(20000));
            ComPtr<IQuillstone> pRoot;
            EXPECT_EQ(S_OK, pClient->get_Quillstone(pRoot.asOutParam()));
            EXPECT_FALSE(pRoot);
            // Retries that fail announce nothing; the first that succeeds announces TRUE once.
            EXPECT_TRUE(waitForCalls("CreateRoot", 2));
            EXPECT_EQ(-1, nextAvailability(0));
            m_record.fail("Revision", S_OK);
            m_record.fail("CreateRoot", S_OK);
            EXPECT_EQ(TRUE, nextAvailability(20000));
            pRoot = root(pClient);
            EXPECT_TRUE(pRoot && static_cast<IQuillstone *>(pRoot) != static_cast<IQuillstone *>(pFirst));
            EXPECT_TRUE(waitForCalls("Revision", 2)); // probing the new root again
        }
        else
        {
            EXPECT_TRUE(waitForCalls("Revision", 3));
            EXPECT_EQ(static_cast<IQuillstone *>(pFirst), static_cast<IQuillstone *>(root(pClient)));
            m_record.fail("Revision", S_OK);
        }
        EXPECT_EQ(-1, nextAvailability(0));
        m_record.fail("CreateRoot", S_OK);
        stopListening();
    }
}
