// Progress objects in one process: percentages, waits, cancelation and completion, the
// combined progress and the progress proxy.
#include "event-test-support.h"
#include "test-object.h"

#include <main/combined-progress.h>
#include <main/progress-proxy.h>
#include <main/progress.h>
#include <main/quillstone-base.h>

#include <glue/result-codes.h>

#include <thread>

namespace {

/** A root object's registry that records what reaches it. */
class FakeRegistry : public ProgressRegistry
{
public:
    HRESULT addProgress(IProgress *aProgress) override
    {
        com::Bstr bstrId;
        aProgress->get_Id(bstrId.asOutParam());
        m_aAdded.push_back(com::Guid(bstrId));
        return S_OK;
    }
    HRESULT removeProgress(const com::Guid &aId) override
    {
        m_aRemoved.push_back(aId);
        return S_OK;
    }
    IUnknown *registryOwner() override { return m_pOwner; }

    ComPtr<TestListener> m_pOwner = TestListener::create();
    std::vector<com::Guid> m_aAdded, m_aRemoved;
};

template <class T = Progress>
ComObjPtr<T> newProgress(FakeRegistry &rRegistry, ULONG cOperations, ULONG uTotalWeight, ULONG uFirstWeight,
                         BOOL fCancelable = TRUE)
{
    ComObjPtr<T> p;
    EXPECT_EQ(p.createObject(), S_OK);
    EXPECT_EQ(p->init(&rRegistry, nullptr, com::Bstr("work").raw(), fCancelable, cOperations, uTotalWeight,
                      com::Bstr("first").raw(), uFirstWeight),
              S_OK);
    return p;
}

ULONG percentOf(IProgress *p)
{
    ULONG u = 12345;
    EXPECT_EQ(p->get_Percent(&u), S_OK);
    return u;
}

ULONG operationOf(IProgress *p)
{
    ULONG u = 12345;
    EXPECT_EQ(p->get_Operation(&u), S_OK);
    return u;
}

BOOL flag(IProgress *p, HRESULT (IProgress::*pfn)(BOOL *))
{
    BOOL f = 7;
    EXPECT_EQ((p->*pfn)(&f), S_OK);
    return f;
}

HRESULT next(IProgress *p, ULONG uWeight)
{
    return p->SetNextOperation(com::Bstr("next").raw(), uWeight);
}

TEST(Progress, PercentFollowsTheWeights)
{
    FakeRegistry registry;
    auto pFresh = newProgress(registry, 2, 2, 1);
    EXPECT_EQ(percentOf(pFresh), 0u);
    EXPECT_EQ(operationOf(pFresh), 0u);
    LONG lRemaining = 0;
    EXPECT_EQ(pFresh->get_TimeRemaining(&lRemaining), S_OK);
    EXPECT_EQ(lRemaining, -1);

    auto pOne = newProgress(registry, 1, 1, 1);
    EXPECT_EQ(pOne->SetCurrentOperationProgress(100), S_OK);
    EXPECT_EQ(percentOf(pOne), 100u);

    auto pTwo = newProgress(registry, 2, 2, 1);
    EXPECT_EQ(pTwo->SetCurrentOperationProgress(100), S_OK);
    EXPECT_EQ(percentOf(pTwo), 50u);
    EXPECT_EQ(next(pTwo, 1), S_OK);
    EXPECT_EQ(percentOf(pTwo), 50u);
    EXPECT_EQ(pTwo->SetCurrentOperationProgress(50), S_OK);
    EXPECT_EQ(percentOf(pTwo), 75u);
    EXPECT_EQ(next(pTwo, 1), E_FAIL); // past the last operation
    EXPECT_EQ(operationOf(pTwo), 1u);
    EXPECT_EQ(pTwo->SetCurrentOperationProgress(101), E_INVALIDARG);

    // 100 % of a first operation that carries all the weight is not 100 % of the work yet.
    auto pHeavy = newProgress(registry, 2, 10, 10);
    EXPECT_EQ(pHeavy->SetCurrentOperationProgress(100), S_OK);
    EXPECT_EQ(percentOf(pHeavy), 99u);
}

TEST(Progress, CompletionResultAndErrorInfo)
{
    FakeRegistry registry;
    auto pOk = newProgress(registry, 3, 3, 1);
    LONG lResult = 0;
    EXPECT_EQ(pOk->get_ResultCode(&lResult), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Result code is not available, operation is still in progress");
    EXPECT_EQ(pOk->notifyComplete(S_OK), S_OK);
    EXPECT_EQ(pOk->notifyComplete(S_OK), E_FAIL);
    EXPECT_EQ(percentOf(pOk), 100u);
    EXPECT_EQ(operationOf(pOk), 2u);
    ULONG uOpPercent = 0;
    LONG lRemaining = -1;
    EXPECT_EQ(pOk->get_OperationPercent(&uOpPercent), S_OK);
    EXPECT_EQ(uOpPercent, 100u);
    EXPECT_EQ(pOk->get_TimeRemaining(&lRemaining), S_OK);
    EXPECT_EQ(lRemaining, 0);
    EXPECT_EQ(pOk->SetCurrentOperationProgress(10), E_FAIL);
    // Registered at init, gone at completion.
    ASSERT_EQ(registry.m_aRemoved.size(), 1u);
    EXPECT_EQ(registry.m_aRemoved[0], registry.m_aAdded[0]);

    // A failure takes the thread's error information; without one the call says S_FALSE.
    auto pFailed = newProgress(registry, 2, 2, 1);
    EXPECT_EQ(pFailed->SetCurrentOperationProgress(40), S_OK);
    EXPECT_EQ(pFailed->setError(E_ACCESSDENIED, "No way"), E_ACCESSDENIED);
    EXPECT_EQ(pFailed->notifyComplete(E_ACCESSDENIED), S_OK);
    EXPECT_EQ(percentOf(pFailed), 20u);
    EXPECT_EQ(pFailed->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_ACCESSDENIED);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    EXPECT_EQ(pFailed->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo.isNotNull());
    com::Bstr bstrText;
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ(str(bstrText), "No way");

    auto pBare = newProgress(registry, 1, 1, 1);
    EXPECT_EQ(pBare->notifyComplete(E_FAIL), S_FALSE);
    EXPECT_EQ(pBare->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    EXPECT_TRUE(pInfo.isNull());

    // An error object that is not the API's (the transport's for a lost peer) is kept as one
    // of the API's, with the progress's result.
    auto pForeign = newProgress(registry, 1, 1, 1);
    ForeignErrorInfo foreign;
    SetErrorInfo(0, &foreign);
    EXPECT_EQ(pForeign->notifyComplete(HRESULT_RPC_S_CALL_FAILED), S_OK);
    EXPECT_EQ(pForeign->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo.isNotNull());
    com::ErrorInfo const foreignInfo(pInfo);
    EXPECT_TRUE(foreignInfo.isFullAvailable());
    EXPECT_EQ(foreignInfo.getResultCode(), HRESULT_RPC_S_CALL_FAILED);
    EXPECT_EQ(str(foreignInfo.getText()), "foreign");
    EXPECT_EQ(str(foreignInfo.getComponent()), "Elsewhere");
    EXPECT_EQ(foreignInfo.getInterfaceID(), com::Guid(IID_ITestApi));

    // Completing a canceled object with success reports E_FAIL.
    auto pCanceled = newProgress(registry, 1, 1, 1);
    EXPECT_EQ(pCanceled->Cancel(), S_OK);
    pCanceled->notifyComplete(S_OK);
    EXPECT_EQ(pCanceled->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_FAIL);

    // With a message: the error object is made from it.
    auto pMessage = newProgress(registry, 1, 1, 1);
    EXPECT_EQ(pMessage->notifyComplete(E_OUTOFMEMORY, IID_IProgress, "Worker", "%d bytes short", 42), S_OK);
    EXPECT_EQ(pMessage->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ(str(bstrText), "42 bytes short");
}

TEST(Progress, Waits)
{
    FakeRegistry registry;
    auto p = newProgress(registry, 2, 2, 1);
    EXPECT_EQ(p->WaitForCompletion(0), S_OK);
    EXPECT_EQ(p->WaitForCompletion(20), S_OK);
    EXPECT_FALSE(flag(p, &IProgress::get_Completed));

    EXPECT_EQ(p->WaitForOperationCompletion(2, 0), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aOperation is invalid (must be aOperation < m_cOperations)");

    // A waiter for operation 0 returns when the worker moves on; one without limit at completion.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(next(p, 1), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(p->notifyComplete(S_OK), S_OK);
    });
    EXPECT_EQ(p->WaitForOperationCompletion(0, -1), S_OK);
    EXPECT_EQ(operationOf(p), 1u);
    EXPECT_EQ(p->WaitForOperationCompletion(0, -1), S_OK); // already past it
    std::vector<std::thread> aWaiters;
    for (int i = 0; i < 3; i++)
        aWaiters.emplace_back([&] { EXPECT_EQ(p->WaitForCompletion(-7), S_OK); });
    for (auto &t : aWaiters)
        t.join();
    worker.join();
    EXPECT_TRUE(flag(p, &IProgress::get_Completed));
}

int g_cCancels = 0;
void countCancel(void *)
{
    g_cCancels++;
}

TEST(Progress, Cancelation)
{
    FakeRegistry registry;
    auto pFixed = newProgress(registry, 1, 1, 1, FALSE);
    EXPECT_EQ(pFixed->Cancel(), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Operation cannot be canceled");
    EXPECT_EQ(pFixed->put_Timeout(10), QUIL_E_INVALID_OBJECT_STATE);

    g_cCancels = 0;
    auto p = newProgress(registry, 2, 2, 1);
    EXPECT_TRUE(p->setCancelHandler(countCancel, nullptr));
    EXPECT_EQ(p->Cancel(), S_OK);
    EXPECT_EQ(p->Cancel(), S_OK);
    EXPECT_EQ(g_cCancels, 1);
    EXPECT_TRUE(flag(p, &IProgress::get_Canceled));
    EXPECT_FALSE(flag(p, &IProgress::get_Completed));
    EXPECT_EQ(next(p, 1), E_FAIL);
    EXPECT_FALSE(p->setCancelHandler(countCancel, nullptr));
    EXPECT_FALSE(p->markNoReturn());
    EXPECT_TRUE(flag(p, &IProgress::get_Cancelable));

    auto pPastReturn = newProgress(registry, 1, 1, 1);
    EXPECT_TRUE(pPastReturn->markNoReturn());
    EXPECT_EQ(pPastReturn->Cancel(), QUIL_E_INVALID_OBJECT_STATE);

    // The automatic time-out counts from creation and is checked when Percent is read.
    g_cCancels = 0;
    auto pTimed = newProgress(registry, 1, 1, 1);
    EXPECT_TRUE(pTimed->setCancelHandler(countCancel, nullptr));
    EXPECT_EQ(pTimed->put_Timeout(1), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(flag(pTimed, &IProgress::get_Canceled));
    percentOf(pTimed);
    EXPECT_TRUE(flag(pTimed, &IProgress::get_Canceled));
    EXPECT_FALSE(flag(pTimed, &IProgress::get_Completed));
    EXPECT_EQ(g_cCancels, 1);
}

TEST(Progress, InitiatorAndTheConsoleForm)
{
    FakeRegistry registry;
    auto pByRoot = ComObjPtr<Progress>();
    ASSERT_EQ(pByRoot.createObject(), S_OK);
    ASSERT_EQ(pByRoot->init(&registry, registry.m_pOwner, com::Bstr("d").raw(), TRUE, 1, 1, com::Bstr("o").raw(), 1),
              S_OK);
    ComPtr<IUnknown> pInitiator;
    EXPECT_EQ(pByRoot->get_Initiator(pInitiator.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IUnknown *>(pInitiator), static_cast<IUnknown *>(registry.m_pOwner));

    ComObjPtr<Progress> pBad;
    ASSERT_EQ(pBad.createObject(), S_OK);
    EXPECT_EQ(pBad->init(&registry, nullptr, com::Bstr("d").raw(), TRUE, 1, 0, com::Bstr("o").raw(), 1), E_INVALIDARG);
    EXPECT_EQ(pBad->init(nullptr, nullptr, com::Bstr("d").raw(), TRUE, 1, 1, com::Bstr("o").raw(), 1), E_INVALIDARG);

    auto pClient = TestListener::create();
    ComObjPtr<Progress> pConsole;
    ASSERT_EQ(pConsole.createObject(), S_OK);
    size_t const cAdded = registry.m_aAdded.size();
    ASSERT_EQ(pConsole->init(nullptr, pClient, com::Bstr("d").raw(), TRUE, 1, 1, com::Bstr("o").raw(), 1), S_OK);
    EXPECT_EQ(pConsole->get_Initiator(pInitiator.asOutParam()), S_OK);
    EXPECT_EQ(static_cast<IUnknown *>(pInitiator), static_cast<IUnknown *>(pClient));
    EXPECT_EQ(registry.m_aAdded.size(), cAdded);
}

// Combined progress

TEST(CombinedProgress, OperationsOfTheListedObjectsInTurn)
{
    FakeRegistry registry;
    auto pFirst = newProgress(registry, 1, 1, 1);
    auto pSecond = newProgress(registry, 2, 2, 1);
    ComObjPtr<CombinedProgress> p;
    ASSERT_EQ(p.createObject(), S_OK);
    ASSERT_EQ(p->init(&registry, nullptr, com::Bstr("both").raw(), pFirst, pSecond), S_OK);
    ULONG cOperations = 0;
    EXPECT_EQ(p->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 3u);

    pFirst->SetCurrentOperationProgress(40);
    EXPECT_EQ(operationOf(p), 0u);
    EXPECT_EQ(percentOf(p), 13u);
    pFirst->notifyComplete(S_OK);
    pSecond->SetCurrentOperationProgress(50);
    EXPECT_EQ(operationOf(p), 1u);
    EXPECT_EQ(percentOf(p), 50u);
    EXPECT_EQ(p->WaitForOperationCompletion(3, 0), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Operation number must be in range [0, 2]");
    EXPECT_EQ(p->SetNextOperation(com::Bstr("x").raw(), 1), E_NOTIMPL);

    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        next(pSecond, 1);
        pSecond->notifyComplete(S_OK);
    });
    EXPECT_EQ(p->WaitForCompletion(-1), S_OK);
    worker.join();
    EXPECT_EQ(percentOf(p), 100u);
    EXPECT_EQ(operationOf(p), 2u);
    EXPECT_TRUE(flag(p, &IProgress::get_Completed));
}

TEST(CombinedProgress, FailureOfAListedObjectAndCancel)
{
    FakeRegistry registry;
    auto pFirst = newProgress(registry, 1, 1, 1);
    auto pSecond = newProgress(registry, 1, 1, 1, FALSE);
    ComObjPtr<CombinedProgress> p;
    ASSERT_EQ(p.createObject(), S_OK);
    ASSERT_EQ(p->init(&registry, nullptr, com::Bstr("both").raw(), pFirst, pSecond), S_OK);
    EXPECT_EQ(p->Cancel(), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Operation cannot be canceled");

    pFirst->notifyComplete(E_UNEXPECTED, IID_IProgress, "Worker", "broken");
    LONG lResult = 0;
    EXPECT_EQ(p->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_UNEXPECTED);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    EXPECT_EQ(p->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo.isNotNull());
    // Completed without notifyComplete, it left the registry all the same.
    com::Bstr bstrId;
    p->get_Id(bstrId.asOutParam());
    EXPECT_NE(std::find(registry.m_aRemoved.begin(), registry.m_aRemoved.end(), com::Guid(bstrId)),
              registry.m_aRemoved.end());
}

// Progress proxy

TEST(ProgressProxy, MirrorsTheOtherObject)
{
    FakeRegistry registry;
    ComObjPtr<ProgressProxy> p;
    ASSERT_EQ(p.createObject(), S_OK);
    ASSERT_EQ(p->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE, 10, com::Bstr("own").raw(), 1, 2), S_OK);
    ULONG cOperations = 0;
    EXPECT_EQ(p->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 3u);
    auto pOther = newProgress(registry, 3, 3, 1);
    EXPECT_TRUE(p->attachOther(pOther));
    EXPECT_EQ(p->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 4u);
    EXPECT_EQ(operationOf(p), 1u);
    pOther->SetCurrentOperationProgress(50);
    EXPECT_EQ(percentOf(pOther), 16u);
    EXPECT_EQ(p->SetNextOperation(com::Bstr("x").raw(), 1), E_NOTIMPL);
    EXPECT_EQ(p->SetCurrentOperationProgress(1), E_NOTIMPL);

    // Percent follows the other object's Percent: 50 % of it is 55 %, all of it 99 %.
    auto pHalf = newProgress(registry, 1, 2, 2);
    pHalf->SetCurrentOperationProgress(50);
    ComObjPtr<ProgressProxy> p2;
    ASSERT_EQ(p2.createObject(), S_OK);
    ASSERT_EQ(p2->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE, 10, com::Bstr("own").raw(), 1, 2), S_OK);
    EXPECT_TRUE(p2->attachOther(pHalf));
    EXPECT_EQ(percentOf(p2), 55u);
    pHalf->SetCurrentOperationProgress(100);
    EXPECT_EQ(percentOf(p2), 99u);
    EXPECT_EQ(p2->notifyComplete(S_OK), S_OK);
    EXPECT_EQ(percentOf(p2), 100u);

    // The one-operation form: the other object's operations and weight all stand in for it.
    ComObjPtr<ProgressProxy> pOne;
    ASSERT_EQ(pOne.createObject(), S_OK);
    ASSERT_EQ(pOne->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE), S_OK);
    auto pThree = newProgress(registry, 3, 3, 1);
    EXPECT_TRUE(pOne->attachOther(pThree));
    next(pThree, 1);
    EXPECT_EQ(operationOf(pOne), 1u);
    EXPECT_EQ(pOne->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 3u);
    EXPECT_EQ(percentOf(pOne), 99u);
}

TEST(ProgressProxy, TakesOverTheOtherObjectsOutcome)
{
    FakeRegistry registry;
    for (bool fWithInfo : {true, false})
    {
        ComObjPtr<ProgressProxy> p;
        ASSERT_EQ(p.createObject(), S_OK);
        ASSERT_EQ(p->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE), S_OK);
        auto pOther = newProgress(registry, 1, 1, 1);
        EXPECT_TRUE(p->attachOther(pOther));
        if (fWithInfo)
            pOther->notifyComplete(E_ACCESSDENIED, IID_IEvent, "Remote", "refused");
        else
            pOther->notifyComplete(E_ACCESSDENIED);
        EXPECT_EQ(p->notifyComplete(S_OK), S_OK);
        LONG lResult = 0;
        EXPECT_EQ(p->get_ResultCode(&lResult), S_OK);
        EXPECT_EQ(lResult, E_ACCESSDENIED);
        ComPtr<IQuillstoneErrorInfo> pInfo;
        EXPECT_EQ(p->get_ErrorInfo(pInfo.asOutParam()), S_OK);
        ASSERT_TRUE(pInfo.isNotNull());
        com::Bstr bstrComponent, bstrText;
        pInfo->get_Component(bstrComponent.asOutParam());
        pInfo->get_Text(bstrText.asOutParam());
        EXPECT_EQ(str(bstrComponent), fWithInfo ? "Remote" : "ProgressProxy");
        EXPECT_EQ(str(bstrText), fWithInfo ? "refused" : "No error info");
    }

    // An attached proxy passes Cancel on; a non-cancelable other object refuses it.
    ComObjPtr<ProgressProxy> p;
    ASSERT_EQ(p.createObject(), S_OK);
    ASSERT_EQ(p->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE), S_OK);
    auto pFixed = newProgress(registry, 1, 1, 1, FALSE);
    EXPECT_TRUE(p->attachOther(pFixed));
    EXPECT_EQ(p->Cancel(), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_FALSE(flag(p, &IProgress::get_Canceled));

    // A proxy canceled before the other object arrives cancels it.
    ComObjPtr<ProgressProxy> pEarly;
    ASSERT_EQ(pEarly.createObject(), S_OK);
    ASSERT_EQ(pEarly->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE), S_OK);
    EXPECT_EQ(pEarly->Cancel(), S_OK);
    auto pLate = newProgress(registry, 1, 1, 1);
    EXPECT_FALSE(pEarly->attachOther(pLate));
    EXPECT_TRUE(flag(pLate, &IProgress::get_Canceled));
}

} // namespace
