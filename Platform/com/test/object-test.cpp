// Object templates, the free-threaded marshaler, the module lock and the class factories.
#include "test-classes.h"

#include <com/errorinfo.h>

#include <com/class-objects.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using TestObject = CComObjectNoLock<TestObjectBase>;

// The module and its event are shared by the whole process, so an earlier test may have left a
// signal behind. Each successful wait takes the signal, and a timeout of 0 never blocks, so the
// loop ends once nothing is pending. A later waitShutdownEvent(0) then answers only for what the
// test itself did.
void drainShutdownEvent()
{
    while (com::module().waitShutdownEvent(0))
    {
    }
}

// Asks for an interface and checks that the out pointer agrees with the result: set on success,
// null on failure. On success the caller owns the new reference and must release it.
IUnknown *queryOrNull(IUnknown *pObj, REFIID riid, HRESULT *phrc = nullptr)
{
    // Starting from a non-null value shows whether a failing QueryInterface really writes null; a
    // pointer left untouched fails the check below.
    void *pv = reinterpret_cast<void *>(1);
    HRESULT hrc = pObj->QueryInterface(riid, &pv);
    if (phrc)
        *phrc = hrc;
    EXPECT_EQ(SUCCEEDED(hrc), pv != nullptr);
    return static_cast<IUnknown *>(pv);
}

class ObjectTest : public ::testing::Test
{
protected:
    // createInstance hands out the object with no reference counted, so the AddRef here makes the
    // count 1. The counts of 2 and 3 in the tests build on that. The construct result is a static
    // and is reset first, in case another test left a failure in it.
    void SetUp() override
    {
        TestObjectBase::s_hrcNextConstruct = S_OK;
        ASSERT_EQ(S_OK, TestObject::createInstance(&m_pObj));
        m_pObj->AddRef();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and then there may be no object.
        if (m_pObj)
            m_pObj->Release();
        // The release above was the last one if the test balanced its own references, so an object
        // still alive here means a leaked reference.
        EXPECT_EQ(0, TestObjectBase::s_cLive.load());
    }

    TestObject *m_pObj = nullptr;
};

TEST_F(ObjectTest, QueryInterfaceFollowsTheMapAndAnswersUnknownWithTheFirstEntry)
{
    // The two bases have different addresses within one object, so comparing pointers tells which
    // of them answered a query. ISupportErrorInfo is the one that stands for the object's
    // identity.
    IUnknown *pIdentity = static_cast<ISupportErrorInfo *>(m_pObj);
    IUnknown *pMain = static_cast<ITestSecond *>(m_pObj);
    ASSERT_NE(pIdentity, pMain);
    struct
    {
        const IID *piid;
        IUnknown *pExpected;
    } const aCases[] = {
        {&IID_IUnknown, pIdentity},     {&IID_ISupportErrorInfo, pIdentity}, {&IID_ITestSecond, pMain},
        {&IID_IDispatch, pMain},        {&IID_ITestFirst, pMain},
    };
    for (const auto &rCase : aCases)
    {
        // Asked from either interface, every id resolves the same way.
        for (IUnknown *pFrom : {pIdentity, pMain})
        {
            IUnknown *p = queryOrNull(pFrom, *rCase.piid);
            EXPECT_EQ(rCase.pExpected, p);
            if (p)
                p->Release();
        }
    }

    HRESULT hrc = S_OK;
    // A class id serves here as an interface id that the map does not contain.
    for (const IID *piid : {&IID_IClassFactory, &IID_IErrorInfo, &CLSID_Unregistered})
    {
        EXPECT_EQ(nullptr, queryOrNull(pMain, *piid, &hrc));
        EXPECT_EQ(E_NOINTERFACE, hrc);
    }
    EXPECT_EQ(E_POINTER, pMain->QueryInterface(IID_IUnknown, nullptr));
    UINT cInfo = 0;
    EXPECT_EQ(E_NOTIMPL, static_cast<IDispatch *>(m_pObj)->GetTypeInfoCount(&cInfo));
    // With SetUp's reference as the only one left, AddRef returns 2, and 2 - 1 is 1. A reference
    // leaked by a query above would make it larger.
    EXPECT_EQ(1u, m_pObj->AddRef() - 1); // nothing above leaked a reference
    m_pObj->Release();
}

TEST_F(ObjectTest, MarshalerAnswersForItsOuterObjectWithoutACycle)
{
    // The marshaler is a separate object, so its address differs from the outer one, but this
    // query is counted on the outer object: SetUp's reference is the first, this is the second,
    // and the AddRef below returns 3.
    IUnknown *pMarshal = queryOrNull(static_cast<ITestSecond *>(m_pObj), IID_IMarshal);
    ASSERT_NE(nullptr, pMarshal);
    EXPECT_NE(static_cast<void *>(pMarshal), static_cast<void *>(static_cast<ITestSecond *>(m_pObj)));
    // Its references and its identity are the outer object's.
    EXPECT_EQ(3u, pMarshal->AddRef());
    pMarshal->Release();
    IUnknown *pIdentity = queryOrNull(pMarshal, IID_IUnknown);
    EXPECT_EQ(static_cast<IUnknown *>(static_cast<ISupportErrorInfo *>(m_pObj)), pIdentity);
    IUnknown *pMain = queryOrNull(pMarshal, IID_ITestSecond);
    EXPECT_EQ(static_cast<IUnknown *>(static_cast<ITestSecond *>(m_pObj)), pMain);
    pIdentity->Release();
    pMain->Release();
    pMarshal->Release();
    // Releasing the object's last reference frees both (TearDown; the leak checker sees the rest).
}

TEST_F(ObjectTest, InterfaceSupportsErrorInfoAnswersForEntriesAfterItsOwn)
{
    // The answer depends on an entry's place in the interface map. Interfaces listed after
    // ISupportErrorInfo give S_OK, including IMarshal, which the marshaler serves.
    // ISupportErrorInfo itself, IUnknown and an id not in the map give S_FALSE.
    struct
    {
        const IID *piid;
        HRESULT hrc;
    } const aCases[] = {
        {&IID_ITestSecond, S_OK},         {&IID_IDispatch, S_OK},    {&IID_IMarshal, S_OK},
        {&IID_ITestFirst, S_OK},          {&IID_ISupportErrorInfo, S_FALSE}, {&IID_IUnknown, S_FALSE},
        {&CLSID_Unregistered, S_FALSE},
    };
    for (const auto &rCase : aCases)
        EXPECT_EQ(rCase.hrc, m_pObj->InterfaceSupportsErrorInfo(*rCase.piid));
}

TEST_F(ObjectTest, FinalConstructSurvivesItsOwnReferencesAndAFailureDestroys)
{
    // SetUp's object went through a FinalConstruct that queried and released itself.
    EXPECT_EQ(1, TestObjectBase::s_cLive.load());
    EXPECT_EQ(2u, m_pObj->AddRef());
    m_pObj->Release();

    // The counter is static and keeps growing over the tests, so only the difference from this
    // value means anything.
    int const cFinalReleases = TestObjectBase::s_cFinalReleases;
    TestObjectBase::s_hrcNextConstruct = E_ACCESSDENIED;
    // A non-null start value proves that the failing createInstance sets the pointer to null.
    TestObject *pFailed = reinterpret_cast<TestObject *>(1);
    EXPECT_EQ(E_ACCESSDENIED, TestObject::createInstance(&pFailed));
    EXPECT_EQ(nullptr, pFailed);
    // The one live object is SetUp's. The failed one has been destroyed, and its FinalRelease
    // still ran once although its construction did not succeed.
    EXPECT_EQ(1, TestObjectBase::s_cLive.load());
    EXPECT_EQ(cFinalReleases + 1, TestObjectBase::s_cFinalReleases.load());
    TestObjectBase::s_hrcNextConstruct = S_OK;
}

TEST(ModuleTest, WrappersCountTheModuleAsTheirKindAsks)
{
    com::Module &rModule = com::module();
    // Counts are compared with this base rather than with 0, so a lock held elsewhere in the
    // process does not disturb the test.
    int32_t const cBase = rModule.lockCount();

    // A plain object holds the module for its whole life.
    CComObject<TestObjectBase> *pLocked = nullptr;
    ASSERT_EQ(S_OK, CComObject<TestObjectBase>::createInstance(&pLocked));
    EXPECT_EQ(cBase + 1, rModule.lockCount());
    pLocked->AddRef();
    pLocked->Release();
    EXPECT_EQ(cBase, rModule.lockCount());

    // A cached object only while a second reference exists.
    CComObjectCached<TestObjectBase> *pCached = nullptr;
    ASSERT_EQ(S_OK, CComObjectCached<TestObjectBase>::createInstance(&pCached));
    // Only the step between one and two references touches the module: this first AddRef leaves
    // the count at its base, the second adds one, the third adds nothing, and the release back to
    // one reference takes it away again.
    pCached->AddRef();
    EXPECT_EQ(cBase, rModule.lockCount());
    pCached->AddRef();
    EXPECT_EQ(cBase + 1, rModule.lockCount());
    pCached->AddRef();
    EXPECT_EQ(cBase + 1, rModule.lockCount());
    pCached->Release();
    pCached->Release();
    EXPECT_EQ(cBase, rModule.lockCount());
    // The count falling back to its base may have signalled the event. Without draining it, the
    // check after the last Release could not tell that signal from one caused by FinalRelease.
    drainShutdownEvent();
    // FinalRelease's own references do not count as a second holder.
    pCached->Release();
    EXPECT_EQ(0, TestObjectBase::s_cLive.load());
    EXPECT_EQ(cBase, rModule.lockCount());
    EXPECT_FALSE(rModule.waitShutdownEvent(0));

    // A process whose only reasons are its clients turns the plain objects' count off.
    rModule.setObjectsLockModule(false);
    // The object is created and destroyed while the setting is off, so both ends of its life see
    // the same setting.
    ASSERT_EQ(S_OK, CComObject<TestObjectBase>::createInstance(&pLocked));
    pLocked->AddRef();
    EXPECT_EQ(cBase, rModule.lockCount());
    pLocked->Release();
    EXPECT_EQ(cBase, rModule.lockCount());
    // The setting belongs to the shared module, so later tests depend on it being turned on again.
    rModule.setObjectsLockModule(true);

    // A signal of its own wakes a waiter without a change of the count.
    rModule.signalShutdownEvent();
    EXPECT_TRUE(rModule.waitShutdownEvent(0));
    EXPECT_EQ(cBase, rModule.lockCount());
}

TEST(ModuleTest, ReachingZeroSignalsTheShutdownEventOnce)
{
    com::Module &rModule = com::module();
    // Only an exact 0 at the start makes the second unlock below the one that reaches zero.
    ASSERT_EQ(0, rModule.lockCount());
    drainShutdownEvent();
    // The activity flag is separate from the event: it stays clear when the count drops from 2 to
    // 1, is set when it drops to 0, and is not used up by a wait.
    rModule.clearActivity();
    EXPECT_EQ(1, rModule.lock());
    EXPECT_EQ(2, rModule.lock());
    EXPECT_EQ(1, rModule.unlock());
    EXPECT_FALSE(rModule.waitShutdownEvent(0));
    EXPECT_FALSE(rModule.activity());
    EXPECT_EQ(0, rModule.unlock());
    EXPECT_TRUE(rModule.activity());
    EXPECT_TRUE(rModule.waitShutdownEvent(0));
    EXPECT_FALSE(rModule.waitShutdownEvent(0)); // auto-reset

    // A waiter on another thread wakes up.
    std::thread waiter([&] { EXPECT_TRUE(rModule.waitShutdownEvent(-1)); });
    // No ordering with the waiter is needed. If the count reaches zero before the thread waits,
    // the signal stays pending until its wait takes it.
    rModule.lock();
    rModule.unlock();
    waiter.join();
}

TEST(ModuleTest, AnUnlockWithoutItsLockLeavesTheCountAtZero)
{
    com::Module &rModule = com::module();
    ASSERT_EQ(0, rModule.lockCount());
    drainShutdownEvent();
    // A bug of the caller: debug builds stop at it, others go on with the count still 0, so
    // that the next lock and unlock end the process as they should.
    EXPECT_DEBUG_DEATH(EXPECT_EQ(0, rModule.unlock()), "unlocked more often than locked");
    // In debug builds the death test runs its statement in a child process, so this process's
    // module was not touched; in other builds the extra unlock ran here. Both must show a count of
    // 0 and no signal.
    EXPECT_EQ(0, rModule.lockCount());
    EXPECT_FALSE(rModule.waitShutdownEvent(0));
    EXPECT_EQ(1, rModule.lock());
    EXPECT_EQ(0, rModule.unlock());
    EXPECT_TRUE(rModule.waitShutdownEvent(0));
}

using SingletonFactory = CComObjectNoLock<com::CMyComClassFactorySingleton<TestObjectBase>>;

class SingletonFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestObjectBase::s_hrcNextConstruct = S_OK;
        ASSERT_EQ(S_OK, SingletonFactory::createInstance(&m_pFactory));
        m_pFactory->AddRef();
        // Read after the factory exists, so whatever the factory itself holds is already part of
        // the base.
        m_cBase = com::module().lockCount();
        drainShutdownEvent();
    }
    void TearDown() override
    {
        // Reset here too, as a test that sets a failure may stop at an assertion before resetting
        // it.
        TestObjectBase::s_hrcNextConstruct = S_OK;
        m_pFactory->Release(); // gives back the one object
        EXPECT_EQ(0, TestObjectBase::s_cLive.load());
        EXPECT_EQ(m_cBase, com::module().lockCount());
    }

    SingletonFactory *m_pFactory = nullptr;
    int32_t m_cBase = 0;
};

TEST_F(SingletonFactoryTest, OneObjectWhoseClientsHoldTheModule)
{
    ITestFirst *pFirst = nullptr;
    // Both bad requests, a null out pointer and an outer object for aggregation, are turned down
    // before the single object is made, as the live count of 0 below shows.
    EXPECT_EQ(E_POINTER, m_pFactory->CreateInstance(nullptr, IID_ITestFirst, nullptr));
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              m_pFactory->CreateInstance(static_cast<IClassFactory *>(m_pFactory), IID_ITestFirst,
                                         reinterpret_cast<void **>(&pFirst)));
    EXPECT_EQ(0, TestObjectBase::s_cLive.load());

    ASSERT_EQ(S_OK, m_pFactory->CreateInstance(nullptr, IID_ITestFirst, reinterpret_cast<void **>(&pFirst)));
    EXPECT_EQ(m_cBase + 1, com::module().lockCount());
    // The second client gets the same object, and the module count stays at one above the base:
    // the object's clients together hold one lock, not one each.
    ITestSecond *pSecond = nullptr;
    ASSERT_EQ(S_OK, m_pFactory->CreateInstance(nullptr, IID_ITestSecond, reinterpret_cast<void **>(&pSecond)));
    EXPECT_EQ(static_cast<void *>(pFirst), static_cast<void *>(pSecond));
    EXPECT_EQ(1, TestObjectBase::s_cLive.load());
    EXPECT_EQ(m_cBase + 1, com::module().lockCount());
    pSecond->Release();
    pFirst->Release();
    // Only the factory holds the object now: the process may go.
    EXPECT_EQ(m_cBase, com::module().lockCount());
    // The event is signalled only when the count reaches 0, so a signal is expected only if the
    // base itself was 0.
    EXPECT_EQ(m_cBase == 0, com::module().waitShutdownEvent(0));
    EXPECT_EQ(1, TestObjectBase::s_cLive.load());
}

TEST_F(SingletonFactoryTest, RacingFirstRequestsCreateOneObject)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates and each thread writes only
    // its own slot. The index is captured by value because the loop goes on changing it.
    std::vector<IUnknown *> apObjs(8, nullptr);
    for (size_t i = 0; i < apObjs.size(); ++i)
        threads.emplace_back([&, i] {
            EXPECT_EQ(S_OK, m_pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&apObjs[i])));
        });
    for (std::thread &rThread : threads)
        rThread.join();
    // Read after all threads are joined, so every request has finished. Each of the eight holds
    // its own reference to the same object and gives it back below.
    EXPECT_EQ(1, TestObjectBase::s_cLive.load());
    for (IUnknown *pObj : apObjs)
    {
        EXPECT_EQ(apObjs[0], pObj);
        if (pObj)
            pObj->Release();
    }
}

TEST_F(SingletonFactoryTest, FailedCreationIsGivenToEveryLaterRequest)
{
    TestObjectBase::s_hrcNextConstruct = E_ACCESSDENIED;
    IUnknown *pObj = nullptr;
    EXPECT_EQ(E_ACCESSDENIED, m_pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&pObj)));
    // With the cause of the failure gone, a fresh attempt would succeed. The same error from the
    // next call therefore shows that the factory kept its first result.
    TestObjectBase::s_hrcNextConstruct = S_OK;
    EXPECT_EQ(E_ACCESSDENIED, m_pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&pObj)));
    EXPECT_EQ(nullptr, pObj);
    EXPECT_EQ(0, TestObjectBase::s_cLive.load());
    EXPECT_EQ(m_cBase, com::module().lockCount());
}

TEST_F(SingletonFactoryTest, LockServerHoldsTheModuleUntilUnlocked)
{
    EXPECT_EQ(S_OK, m_pFactory->LockServer(TRUE));
    EXPECT_EQ(m_cBase + 1, com::module().lockCount());
    // Raising the count never signals; only the unlock that brings it to 0 does.
    EXPECT_FALSE(com::module().waitShutdownEvent(0));
    EXPECT_EQ(S_OK, m_pFactory->LockServer(FALSE));
    EXPECT_EQ(m_cBase, com::module().lockCount());
    EXPECT_EQ(m_cBase == 0, com::module().waitShutdownEvent(0));
}

} // namespace
