// Objects across processes: identity, own objects coming home, callbacks, nested calls,
// distributed reference counts.
#include "rpc-fixture.h"

#include <com/activation.h>
#include <com/local-server.h>
#include <com/safearray.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace rpctest;

namespace {

/** Doubles a value; first calls the server back, and can wait until n callers are inside. */
class Callback final : public SimpleObject<ITestCallback>
{
public:
    Callback(ITestRoot *pRoot, int cBarrier) : m_pRoot(pRoot), m_cBarrier(cBarrier) {}

    HRESULT Ping(LONG aValue, LONG *aResult) override
    {
        HRESULT hrc = m_pRoot->Null();
        if (FAILED(hrc))
            return hrc;
        std::unique_lock<std::mutex> guard(m_lock);
        ++m_cInside;
        m_cond.notify_all();
        if (!m_cond.wait_for(guard, std::chrono::seconds(60), [this] { return m_cInside >= m_cBarrier; }))
            return E_ABORT;
        *aResult = aValue * 2;
        return S_OK;
    }

private:
    ITestRoot *m_pRoot;
    int const m_cBarrier;
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_cInside = 0;
};

class RpcObjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pRoot = m_server.root();
        ASSERT_NE(m_pRoot, nullptr);
    }
    void TearDown() override
    {
        if (m_pRoot)
            m_pRoot->Release();
    }

    /** Polls the server's counts until they match (releases travel asynchronously). */
    void expectCounts(LONG cNodes, LONG cLocks)
    {
        LONG lNodes = -1, lLocks = -1;
        for (int i = 0; i < 500; ++i)
        {
            ASSERT_EQ(m_pRoot->Counts(&lNodes, &lLocks), S_OK);
            if (lNodes == cNodes && lLocks == cLocks)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(lNodes, cNodes);
        EXPECT_EQ(lLocks, cLocks);
    }

    ServerProcess m_server{2};
    ITestRoot *m_pRoot = nullptr;
};

TEST_F(RpcObjects, OneProxyPerRemoteObjectAndOwnObjectsComeHome)
{
    Ref<ITestNode> first, second;
    ASSERT_EQ(m_pRoot->get_Node(first.out()), S_OK);
    ASSERT_EQ(m_pRoot->get_Node(second.out()), S_OK);
    EXPECT_EQ(first.get(), second.get()) << "one remote object is one pointer";
    Bstr name;
    ASSERT_EQ(first->get_Name(name.out()), S_OK);
    EXPECT_EQ(name.text(), u"root's node");

    Ref<IUnknown> unk1, unk2;
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(unk1.out())), S_OK);
    ASSERT_EQ(m_pRoot->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(unk2.out())), S_OK);
    EXPECT_NE(unk1.get(), unk2.get());
    Ref<ITestNode> fromUnknown;
    ASSERT_EQ(unk1->QueryInterface(IID_ITestNode, reinterpret_cast<void **>(fromUnknown.out())), S_OK);
    EXPECT_EQ(fromUnknown.get(), first.get());

    // A client object goes to the server and back as the original pointer; the server's own
    // object comes back to the server as its own (and a proxy never claims to be one).
    Ref<ITestNode> mine(new TestNode(u"client's"));
    Ref<ITestNode> back;
    ASSERT_EQ(m_pRoot->Identity(mine.get(), back.out()), S_OK);
    EXPECT_EQ(back.get(), mine.get());
    BOOL fOwn = TRUE;
    ASSERT_EQ(m_pRoot->IsOwnNode(mine.get(), &fOwn), S_OK);
    EXPECT_EQ(fOwn, FALSE);
    ASSERT_EQ(m_pRoot->IsOwnNode(first.get(), &fOwn), S_OK);
    EXPECT_EQ(fOwn, TRUE);
    void *pv = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_TestNodeImpl, &pv), E_NOINTERFACE);
    EXPECT_EQ(first->QueryInterface(IID_ITestRoot, &pv), E_NOINTERFACE) << "asked of the server";

    // Interface arrays keep the element id and the identities.
    GUID iid = IID_ITestNode;
    SAFEARRAY *psaIn = SafeArrayCreateVectorEx(VT_UNKNOWN, 0, 3, &iid);
    IUnknown **papIn = nullptr;
    SafeArrayAccessData(psaIn, reinterpret_cast<void **>(&papIn));
    papIn[0] = first.get();
    first->AddRef();
    papIn[1] = mine.get();
    mine->AddRef();
    SafeArrayUnaccessData(psaIn);
    SAFEARRAY *psaOut = nullptr;
    ASSERT_EQ(m_pRoot->EchoNodes(psaIn, &psaOut), S_OK);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(psaOut, &vt);
    EXPECT_EQ(vt, VT_UNKNOWN);
    GUID iidOut = {};
    ASSERT_EQ(SafeArrayGetIID(psaOut, &iidOut), S_OK);
    EXPECT_EQ(iidOut, IID_ITestNode);
    IUnknown **papOut = nullptr;
    SafeArrayAccessData(psaOut, reinterpret_cast<void **>(&papOut));
    EXPECT_EQ(papOut[0], static_cast<IUnknown *>(first.get()));
    EXPECT_EQ(papOut[1], static_cast<IUnknown *>(mine.get()));
    EXPECT_EQ(papOut[2], nullptr);
    SafeArrayUnaccessData(psaOut);
    SafeArrayDestroy(psaIn);
    SafeArrayDestroy(psaOut);
}

TEST_F(RpcObjects, AProxyPassedOnIsExportedAgainAndComesHomeAsItself)
{
    // Two connections to one server stand for two processes: the server's node, reached over
    // the first, is handed to the server over the second, where it is the client's object.
    Ref<ITestRoot> second(m_server.root(1));
    ASSERT_NE(second.get(), nullptr);
    Ref<ITestNode> node, back;
    ASSERT_EQ(m_pRoot->get_Node(node.out()), S_OK);
    ASSERT_EQ(second->Identity(node.get(), back.out()), S_OK);
    EXPECT_EQ(back.get(), node.get());
    BOOL fOwn = TRUE;
    ASSERT_EQ(second->IsOwnNode(node.get(), &fOwn), S_OK);
    EXPECT_EQ(fOwn, FALSE) << "over the second connection it is a forwarded object";
    ASSERT_EQ(second->KeepNode(node.get()), S_OK);
    Bstr name;
    ASSERT_EQ(node->get_Name(name.out()), S_OK);
    EXPECT_EQ(name.text(), u"root's node");
}

TEST_F(RpcObjects, CallbackRunsWhileTheCallerWaits)
{
    Ref<ITestCallback> callback(new Callback(m_pRoot, 1));
    LONG lResult = 0;
    ASSERT_EQ(m_pRoot->CallBack(callback.get(), 21, &lResult), S_OK);
    EXPECT_EQ(lResult, 42);
}

TEST_F(RpcObjects, TwoHundredConcurrentNestedCallsFinish)
{
    constexpr int kcCalls = 200;
    Ref<ITestCallback> callback(new Callback(m_pRoot, kcCalls));
    std::vector<std::thread> threads;
    std::vector<HRESULT> results(kcCalls, E_FAIL);
    for (int i = 0; i < kcCalls; ++i)
        threads.emplace_back([&, i] {
            LONG lResult = 0;
            results[i] = m_pRoot->CallBack(callback.get(), i, &lResult);
            if (SUCCEEDED(results[i]) && lResult != i * 2)
                results[i] = E_UNEXPECTED;
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kcCalls; ++i)
        EXPECT_EQ(results[i], S_OK) << i;
}

TEST_F(RpcObjects, ReferencesReleasedWhileMarshalledAgainAreNeitherLostNorDoubled)
{
    LONG lNodes = 0, lLocks = 0;
    ASSERT_EQ(m_pRoot->Counts(&lNodes, &lLocks), S_OK);
    {
        Ref<ITestNode> node;
        ASSERT_EQ(m_pRoot->NewNode(Bstr(u"raced").get(), node.out()), S_OK);
        std::vector<std::thread> threads;
        std::atomic<int> cFailures{0};
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i)
                {
                    // Each round trip hands a new reference to the same object while other
                    // threads drop theirs; the proxy object may die and be made again.
                    ITestNode *pBack = nullptr;
                    if (FAILED(m_pRoot->Identity(node.get(), &pBack)) || pBack != node.get())
                        ++cFailures;
                    Bstr name;
                    if (pBack && FAILED(pBack->get_Name(name.out())))
                        ++cFailures;
                    if (pBack)
                        pBack->Release();
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(cFailures, 0);
        // A node the client made alone: released and made again many times on the server.
        for (int i = 0; i < 50; ++i)
        {
            Ref<ITestNode> a, b;
            ASSERT_EQ(m_pRoot->NewNode(Bstr(u"short").get(), a.out()), S_OK);
            ASSERT_EQ(m_pRoot->Identity(a.get(), b.out()), S_OK);
            EXPECT_EQ(a.get(), b.get());
        }
    }
    expectCounts(lNodes, lLocks);
}

/** A node the transport cannot pass on: it does not give its identity. */
class FacelessNode final : public SimpleObject<ITestNode>
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_IUnknown)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return SimpleObject::QueryInterface(iid, ppv);
    }
    HRESULT get_Name(BSTR *) override { return E_NOTIMPL; }
};

TEST_F(RpcObjects, AMessageThatCannotBeEncodedGivesBackTheReferencesItHandedOut)
{
    // A reply: the node made for it must not stay alive in the server for the peer.
    LONG lNodes = 0, lLocks = 0;
    ASSERT_EQ(m_pRoot->Counts(&lNodes, &lLocks), S_OK);
    ITestNode *pNode = nullptr;
    SAFEARRAY *psaLongs = nullptr;
    EXPECT_EQ(m_pRoot->NodeAndBadArray(&pNode, &psaLongs), E_UNEXPECTED);
    EXPECT_EQ(pNode, nullptr);
    EXPECT_EQ(psaLongs, nullptr);
    expectCounts(lNodes, lLocks);

    // A call: a client object written before the argument that fails is not kept for the server.
    int const cAliveBefore = TestNode::s_cAlive;
    {
        Ref<ITestNode> mine(new TestNode(u"client's"));
        Ref<ITestNode> faceless(new FacelessNode);
        GUID iid = IID_ITestNode;
        SAFEARRAY *psaIn = SafeArrayCreateVectorEx(VT_UNKNOWN, 0, 2, &iid);
        IUnknown **papIn = nullptr;
        SafeArrayAccessData(psaIn, reinterpret_cast<void **>(&papIn));
        papIn[0] = mine.get();
        mine->AddRef();
        papIn[1] = faceless.get();
        faceless->AddRef();
        SafeArrayUnaccessData(psaIn);
        SAFEARRAY *psaOut = nullptr;
        EXPECT_EQ(m_pRoot->EchoNodes(psaIn, &psaOut), E_INVALIDARG);
        SafeArrayDestroy(psaIn);
    }
    EXPECT_EQ(TestNode::s_cAlive, cAliveBefore) << "the transport still holds the client's node";
    EXPECT_EQ(m_pRoot->Null(), S_OK) << "the connection goes on";
}

TEST_F(RpcObjects, AClientThatGoesAwayLosesItsReferencesAndLocks)
{
    LONG lNodes = 0, lLocks = 0;
    ASSERT_EQ(m_pRoot->Counts(&lNodes, &lLocks), S_OK);
    {
        Ref<ITestRoot> other(m_server.root(1));
        Ref<IClassFactory> factory(m_server.factory(1));
        ASSERT_NE(other.get(), nullptr);
        ASSERT_NE(factory.get(), nullptr);
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        ITestNode *pLeaked = nullptr;
        ASSERT_EQ(other->NewNode(Bstr(u"held").get(), &pLeaked), S_OK);
        expectCounts(lNodes + 1, lLocks + 1);
        // The second client vanishes without releasing anything.
        com::rpc::closeChannel(m_server.channel(1));
        expectCounts(lNodes, lLocks);
        LONG l1, l2;
        EXPECT_EQ(other->Counts(&l1, &l2), static_cast<HRESULT>(0x800706BA));
        pLeaked->Release();
    }
}

TEST_F(RpcObjects, AWatchOfAProxyHearsOnceThatItsConnectionEnded)
{
    struct Heard
    {
        std::mutex lock;
        std::condition_variable cond;
        std::atomic<int> c{0};
    };
    auto const fnHeard = [](void *pv) {
        auto *pHeard = static_cast<Heard *>(pv);
        std::lock_guard<std::mutex> guard(pHeard->lock);
        ++pHeard->c;
        pHeard->cond.notify_all();
    };
    Heard heard, forgotten, late;
    Ref<ITestRoot> other(m_server.root(1));
    ASSERT_NE(other.get(), nullptr);
    com::rpc::PeerGoneWatch *const pWatch = com::rpc::watchPeerGone(other.get(), fnHeard, &heard);
    com::rpc::PeerGoneWatch *const pForgotten = com::rpc::watchPeerGone(other.get(), fnHeard, &forgotten);
    ASSERT_TRUE(pWatch && pForgotten);
    com::rpc::forgetPeerGone(pForgotten);
    // An object of this process has no connection that could end.
    auto *pNode = new TestNode(u"here");
    EXPECT_EQ(com::rpc::watchPeerGone(pNode, fnHeard, &late), nullptr);
    pNode->Release();
    EXPECT_EQ(m_pRoot->Null(), S_OK); // calls on the connection are nothing it hears
    EXPECT_EQ(heard.c.load(), 0);

    com::rpc::closeChannel(m_server.channel(1));
    {
        std::unique_lock<std::mutex> guard(heard.lock);
        EXPECT_TRUE(heard.cond.wait_for(guard, std::chrono::seconds(60), [&] { return heard.c > 0; }));
    }
    EXPECT_EQ(forgotten.c.load(), 0);
    // A watch of a connection that ended already hears it at once.
    com::rpc::PeerGoneWatch *const pLate = com::rpc::watchPeerGone(other.get(), fnHeard, &late);
    EXPECT_NE(pLate, nullptr);
    EXPECT_EQ(late.c.load(), 1);
    com::rpc::forgetPeerGone(pLate);
    com::rpc::forgetPeerGone(pWatch);
    EXPECT_EQ(heard.c.load(), 1);
}

TEST(RpcChannels, AClassObjectOfferedAfterAChannelWentIdleIsFound)
{
    // Both ends in this process. The asking end reads its own replies and, with nothing to
    // offer, stops reading while idle: offering a class object must make it read again.
    int aFds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aFds), 0);
    auto pAsker = com::rpc::openChannel(aFds[0]);
    auto pOther = com::rpc::openChannel(aFds[1]);
    ASSERT_TRUE(pAsker && pOther);
    static constexpr CLSID s_clsid = {0x5b0e7c21, 0x4d8a, 0x4f3e, {0x9c, 0x61, 0x2a, 0x70, 0xd5, 0x18, 0xe4, 0x93}};
    void *pv = nullptr;
    ASSERT_EQ(com::rpc::getRemoteClassObject(*pAsker, s_clsid, IID_IUnknown, &pv), REGDB_E_CLASSNOTREG);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    auto *pNode = new TestNode(u"class object");
    DWORD dwCookie = 0;
    ASSERT_EQ(CoRegisterClassObject(s_clsid, pNode, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &dwCookie), S_OK);
    pNode->Release();
    EXPECT_EQ(com::rpc::getRemoteClassObject(*pOther, s_clsid, IID_IUnknown, &pv), S_OK);
    if (pv)
        static_cast<IUnknown *>(pv)->Release();
    EXPECT_EQ(CoRevokeClassObject(dwCookie), S_OK);
    com::rpc::closeChannel(*pAsker);
    com::rpc::closeChannel(*pOther);
}

} // namespace
