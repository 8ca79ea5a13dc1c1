// The readiness state of API objects: callers refused before init, after uninit and after a
// failed init; limited objects; init scopes that do not take effect; and, on several threads,
// callers waiting for an init, uninit waiting for running methods, and the object lock made once.
#include "error-text.h"
#include "test-object.h"

#include <glue/error-info.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

/** The thread's error text after a refused call. */

TEST(ObjectState, CallsRefusedUnlessReady)
{
    ComObjPtr<TestApiObject> p = newObject();
    EXPECT_EQ(p->Work(), E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "The object is not ready");

    ASSERT_EQ(p->init(), S_OK);
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::Ready);
    EXPECT_EQ(p->Work(), S_OK);
    EXPECT_EQ(p->getCallerCount(), 0u);
    // An init scope on a Ready object changes nothing.
    EXPECT_EQ(p->init(AutoInitScope::Failed), E_FAIL);
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::Ready);

    p->uninit();
    EXPECT_EQ(p->Work(), E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "The object is not ready");
    p->uninit(); // a second uninit returns at once
    EXPECT_EQ(p->m_cUninits, 1);

    // Initialised again after NotReady; then a failed init runs uninit at once.
    ASSERT_EQ(p->init(), S_OK);
    p->uninit();
    EXPECT_EQ(p->init(AutoInitScope::Failed), E_FAIL);
    EXPECT_EQ(p->m_cUninits, 3);
    EXPECT_TRUE(p->m_fLastUninitAfterFailedInit);
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady);
    EXPECT_EQ(p->Work(), E_ACCESSDENIED);
}

TEST(ObjectState, LimitedObjectsAndReinit)
{
    ComObjPtr<TestApiObject> p = newObject();
    ASSERT_EQ(p->init(AutoInitScope::Limited), S_OK);
    EXPECT_EQ(p->Work(), E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "The object functionality is limited");
    EXPECT_EQ(p->LimitedWork(), S_OK);

    {
        AutoReinitScope reinit(p);
        EXPECT_TRUE(reinit.isOk());
    }
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::Limited);
    {
        AutoReinitScope reinit(p);
        reinit.markSucceeded();
    }
    EXPECT_EQ(p->Work(), S_OK);
    AutoReinitScope reinit(p); // only a Limited object is re-initialised
    EXPECT_FALSE(reinit.isOk());
}

TEST(ObjectState, InitThreadCallsItsOwnObjectUncounted)
{
    ComObjPtr<TestApiObject> p = newObject();
    HRESULT hrcInside = E_FAIL;
    ASSERT_EQ(p->init(AutoInitScope::Succeeded,
                      [&] {
                          hrcInside = p->Work();
                          EXPECT_EQ(p->getCallerCount(), 0u);
                      }),
              S_OK);
    EXPECT_EQ(hrcInside, S_OK);
    EXPECT_EQ(p->getCallerCount(), 0u);
}

TEST(ObjectState, FailedInitReleasingTheLastReference)
{
    int const cLive = TestApiObject::s_cLive;
    TestApiObject *pRaw = nullptr;
    {
        ComObjPtr<TestApiObject> p = newObject();
        p->m_pSelf = p;
        pRaw = p;
    }
    // Only the object's own reference is left; the failed init's uninit gives it up and the
    // object is gone before the init scope has finished closing.
    EXPECT_EQ(pRaw->init(AutoInitScope::Failed), E_FAIL);
    EXPECT_EQ(TestApiObject::s_cLive, cLive);
}

TEST(ObjectState, InterfaceMapAndErrorSupport)
{
    ComObjPtr<TestApiObject> p = newObject();
    ComPtr<IMarshal> pMarshal(static_cast<ITestApi *>(p));
    EXPECT_TRUE(pMarshal.isNotNull());
    ComPtr<ISupportErrorInfo> pSupport(static_cast<ITestApi *>(p));
    ASSERT_TRUE(pSupport.isNotNull());
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_ITestApi), S_OK);
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_IMarshal), S_OK);
    EXPECT_EQ(pSupport->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    EXPECT_STREQ(p->getComponentName(), "TestApiObject");
}

// A second thread calling during init waits until the init scope closes, then passes or fails.
TEST(ObjectStateThreads, CallerWaitsForInit)
{
    for (AutoInitScope::Result enmResult : {AutoInitScope::Succeeded, AutoInitScope::Failed})
    {
        SCOPED_TRACE(enmResult);
        ComObjPtr<TestApiObject> p = newObject();
        HRESULT hrcCaller = S_FALSE;
        std::string strCallerError;
        std::thread caller;
        p->init(enmResult, [&] {
            caller = std::thread([&] {
                hrcCaller = p->Work();
                if (FAILED(hrcCaller))
                    strCallerError = lastErrorText();
            });
            waitUntil([&] { return p->getInitWaiterCount() == 1; });
            EXPECT_EQ(p->getCallerCount(), 1u); // counted while it waits
        });
        caller.join();
        if (enmResult == AutoInitScope::Succeeded)
            EXPECT_EQ(hrcCaller, S_OK);
        else
        {
            EXPECT_EQ(hrcCaller, E_ACCESSDENIED);
            EXPECT_EQ(strCallerError, "The object is not ready");
        }
        EXPECT_EQ(p->getCallerCount(), 0u);
        EXPECT_EQ(p->getInitWaiterCount(), 0u);
    }
}

// uninit waits until two running methods have returned; a third caller meanwhile is refused.
TEST(ObjectStateThreads, UninitWaitsForRunningMethods)
{
    ComObjPtr<TestApiObject> p = newObject();
    ASSERT_EQ(p->init(), S_OK);
    p->m_fGateOpen = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; i++)
        workers.emplace_back([&] { EXPECT_EQ(p->Work(), S_OK); });
    waitUntil([&] { return p->m_cInWork == 2; });

    int cWorkDoneWhenUninitReturned = -1;
    std::thread uninitThread([&] {
        p->uninit();
        cWorkDoneWhenUninitReturned = p->m_cWorkDone;
    });
    waitUntil([&] { return p->getObjectState() == QuillstoneBase::InUninit; });
    EXPECT_EQ(p->getCallerCount(), 2u);
    std::string strThirdError;
    std::thread third([&] {
        EXPECT_EQ(p->Work(), E_ACCESSDENIED);
        strThirdError = lastErrorText();
    });
    third.join();
    EXPECT_EQ(strThirdError, "The object is not ready");

    p->m_fGateOpen = true;
    for (std::thread &t : workers)
        t.join();
    uninitThread.join();
    EXPECT_EQ(cWorkDoneWhenUninitReturned, 2);
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady);
}

// A caller of a limited object that leaves while another thread re-initialises it is counted
// out: a later uninit does not wait for it.
TEST(ObjectStateThreads, ACallerLeavingDuringAReinitIsCountedOut)
{
    ComObjPtr<TestApiObject> p = newObject();
    ASSERT_EQ(p->init(AutoInitScope::Limited), S_OK);
    auto pCaller = std::make_unique<AutoLimitedCaller>(p);
    ASSERT_TRUE(pCaller->isOk());
    EXPECT_EQ(p->getCallerCount(), 1u);
    {
        AutoReinitScope reinit(p);
        ASSERT_TRUE(reinit.isOk());
        std::thread([&] { pCaller.reset(); }).join();
        EXPECT_EQ(p->getCallerCount(), 0u);
    }
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::Limited);
    std::thread uninitThread([&] { p->uninit(); });
    uninitThread.join();
    EXPECT_EQ(p->getObjectState(), QuillstoneBase::NotReady);
}

// An uninit on a second thread while the first is uninitialising returns only after it.
TEST(ObjectStateThreads, SecondUninitWaitsForTheFirst)
{
    ComObjPtr<TestApiObject> p = newObject();
    ASSERT_EQ(p->init(), S_OK);
    p->m_fGateOpen = false;
    std::thread worker([&] { EXPECT_EQ(p->Work(), S_OK); });
    waitUntil([&] { return p->m_cInWork == 1; });
    std::thread first([&] { p->uninit(); });
    waitUntil([&] { return p->getObjectState() == QuillstoneBase::InUninit; });
    QuillstoneBase::State enmAfterSecond = QuillstoneBase::InInit;
    std::thread second([&] {
        p->uninit();
        enmAfterSecond = p->getObjectState();
    });
    waitUntil([&] { return p->getInitWaiterCount() == 1; });
    p->m_fGateOpen = true;
    worker.join();
    first.join();
    second.join();
    EXPECT_EQ(enmAfterSecond, QuillstoneBase::NotReady);
    EXPECT_EQ(p->m_cUninits, 1);
}

TEST(ObjectStateThreads, ConcurrentLockHandleMakesOneHandle)
{
    for (int iRound = 0; iRound < 20; iRound++)
    {
        ComObjPtr<TestApiObject> p = newObject();
        std::atomic<bool> fGo{false};
        std::vector<util::LockHandle *> apHandles(4);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < apHandles.size(); i++)
            threads.emplace_back([&, i] {
                waitUntil([&] { return fGo.load(); });
                apHandles[i] = p->lockHandle();
            });
        fGo = true;
        for (std::thread &t : threads)
            t.join();
        for (util::LockHandle *pHandle : apHandles)
            EXPECT_EQ(pHandle, apHandles[0]);
        EXPECT_EQ(p->lockHandle(), apHandles[0]);
    }
}

} // namespace
