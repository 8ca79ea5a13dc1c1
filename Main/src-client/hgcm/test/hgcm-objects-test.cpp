// The handle table and message threads: handle ranges and their wrap, lookups, and messages
// sent and posted to a thread from several threads.
#include <hgcm/hgcm-objects.h>
#include <hgcm/hgcm-thread.h>

#include <rt/assert.h>
#include <rt/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class TestObject : public HGCMObject
{
public:
    explicit TestObject(HGCMOBJ_TYPE enmType) : HGCMObject(enmType) {}
};

/** A message that tells the test thread what to complete it with. */
class TestMsg : public HGCMMsgCore
{
public:
    int32_t rcToReturn = VINF_SUCCESS;
};

constexpr uint32_t kTestMsgReturn = 1;
constexpr uint32_t kTestMsgQuit = 2;
constexpr uint32_t kTestMsgCompleteTwice = 3;

HGCMMsgCore *testMsgAlloc(uint32_t) noexcept
{
    return new (std::nothrow) TestMsg();
}

HGCMMsgCore *testNullAlloc(uint32_t) noexcept
{
    return nullptr;
}

void testThreadHandler(uint32_t u32ThreadHandle, void *) noexcept
{
    for (;;)
    {
        HGCMMsgCore *pMsg = nullptr;
        if (RT_FAILURE(hgcmMsgGet(u32ThreadHandle, &pMsg)))
            return;
        auto *pTestMsg = static_cast<TestMsg *>(pMsg);
        switch (pMsg->MsgId())
        {
            case kTestMsgQuit:
                hgcmMsgComplete(pMsg, VINF_SUCCESS);
                return;
            case kTestMsgCompleteTwice:
                // Kept alive by the handler's own reference, so the second completion only reports.
                pMsg->Reference();
                hgcmMsgComplete(pMsg, pTestMsg->rcToReturn);
                hgcmMsgComplete(pMsg, pTestMsg->rcToReturn);
                pMsg->Dereference();
                break;
            default:
                hgcmMsgComplete(pMsg, pTestMsg->rcToReturn);
                break;
        }
    }
}

class HgcmObjects : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(VINF_SUCCESS, hgcmObjInit()); }
    void TearDown() override
    {
        for (uint32_t u32Handle : m_aHandles)
            hgcmObjDeleteHandle(u32Handle);
        hgcmObjUninit();
    }

    /** A new object with a generated handle, deleted with the table at the end. */
    uint32_t make(HGCMOBJ_TYPE enmType)
    {
        uint32_t u32Handle = hgcmObjGenerateHandle(new TestObject(enmType));
        m_aHandles.push_back(u32Handle);
        return u32Handle;
    }

    std::vector<uint32_t> m_aHandles;
};

/** A running test thread, quit and waited for at the end. */
class HgcmThreads : public HgcmObjects
{
protected:
    void SetUp() override
    {
        HgcmObjects::SetUp();
        ASSERT_EQ(VINF_SUCCESS, hgcmThreadCreate(&m_hThread, "HgcmTestThread", testThreadHandler, nullptr));
    }
    void TearDown() override
    {
        if (m_hThread)
        {
            EXPECT_EQ(VINF_SUCCESS, send(kTestMsgQuit, VINF_SUCCESS));
            EXPECT_EQ(VINF_SUCCESS, hgcmThreadWait(m_hThread));
        }
        HgcmObjects::TearDown();
    }

    uint32_t alloc(uint32_t u32MsgId, int32_t rcToReturn)
    {
        uint32_t u32MsgHandle = 0;
        EXPECT_EQ(VINF_SUCCESS, hgcmMsgAlloc(m_hThread, &u32MsgHandle, u32MsgId, testMsgAlloc));
        HGCMObjRef<TestMsg> Msg(u32MsgHandle, HGCMOBJ_MSG);
        EXPECT_TRUE(Msg);
        if (Msg)
            Msg->rcToReturn = rcToReturn;
        return u32MsgHandle;
    }

    int send(uint32_t u32MsgId, int32_t rcToReturn) { return hgcmMsgSend(alloc(u32MsgId, rcToReturn)); }

    uint32_t m_hThread = 0;
};

TEST_F(HgcmObjects, HandlesComeFromTheRangeOfTheirTypeAndTheCounterOnlyRises)
{
    EXPECT_EQ(1u, make(HGCMOBJ_CLIENT));
    EXPECT_EQ(0x80000001u, make(HGCMOBJ_THREAD));
    EXPECT_EQ(0x80000002u, make(HGCMOBJ_MSG));
    EXPECT_EQ(2u, make(HGCMOBJ_CLIENT));
    EXPECT_EQ(2u, hgcmObjQueryHandleCount());

    hgcmObjSetHandleCount(100);
    EXPECT_EQ(101u, make(HGCMOBJ_CLIENT));
    hgcmObjSetHandleCount(5);
    EXPECT_EQ(101u, hgcmObjQueryHandleCount());
    EXPECT_EQ(102u, make(HGCMOBJ_CLIENT));
}

TEST_F(HgcmObjects, ClientHandlesWrapToOneSkippingHandlesInUse)
{
    EXPECT_EQ(1u, make(HGCMOBJ_CLIENT));
    hgcmObjSetHandleCount(0x7FFFFFFE);
    EXPECT_EQ(0x7FFFFFFFu, make(HGCMOBJ_CLIENT));
    EXPECT_EQ(2u, make(HGCMOBJ_CLIENT));    // 0x80000000 is never issued, 1 is in use
    EXPECT_EQ(3u, make(HGCMOBJ_CLIENT));
}

TEST_F(HgcmObjects, AssigningAHandleInUseOrNeverValidGivesZero)
{
    uint32_t const u32InUse = make(HGCMOBJ_CLIENT);
    struct
    {
        uint32_t u32Wanted;
        uint32_t u32Expected;
    } const aCases[] = {{u32InUse, 0}, {0x80000000u, 0}, {0, 0}, {50, 50}};
    for (auto const &c : aCases)
    {
        auto *pObject = new TestObject(HGCMOBJ_CLIENT);
        uint32_t const u32Got = hgcmObjAssignHandle(pObject, c.u32Wanted);
        EXPECT_EQ(c.u32Expected, u32Got) << c.u32Wanted;
        EXPECT_EQ(c.u32Expected, pObject->Handle());
        if (u32Got)
            m_aHandles.push_back(u32Got);
        else
            delete pObject;
    }
}

TEST_F(HgcmObjects, LookupsOfInvalidUnknownOrWronglyTypedHandlesGiveNull)
{
    uint32_t const u32Client = make(HGCMOBJ_CLIENT);
    uint32_t const u32Thread = make(HGCMOBJ_THREAD);
    struct
    {
        uint32_t u32Handle;
        HGCMOBJ_TYPE enmType;
    } const aCases[] = {{0, HGCMOBJ_CLIENT},          {0x80000000u, HGCMOBJ_THREAD}, {77, HGCMOBJ_CLIENT},
                        {u32Client, HGCMOBJ_THREAD}, {u32Thread, HGCMOBJ_MSG}};
    for (auto const &c : aCases)
        EXPECT_EQ(nullptr, hgcmObjReference(c.u32Handle, c.enmType)) << c.u32Handle;

    HGCMObject *pObject = hgcmObjReference(u32Client, HGCMOBJ_CLIENT);
    ASSERT_NE(nullptr, pObject);
    EXPECT_EQ(2, pObject->RefCount());    // the table's and this lookup's
    hgcmObjDereference(pObject);
    EXPECT_EQ(1, pObject->RefCount());
}

TEST_F(HgcmThreads, RequestsWithBadHandlesOrPointersFail)
{
    uint32_t u32MsgHandle = 0;
    HGCMMsgCore *pMsg = nullptr;
    EXPECT_EQ(VERR_INVALID_PARAMETER, hgcmMsgAlloc(m_hThread, nullptr, kTestMsgReturn, testMsgAlloc));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmMsgAlloc(0x8000abcd, &u32MsgHandle, kTestMsgReturn, testMsgAlloc));
    EXPECT_EQ(VERR_NO_MEMORY, hgcmMsgAlloc(m_hThread, &u32MsgHandle, kTestMsgReturn, testNullAlloc));
    EXPECT_EQ(VERR_INVALID_PARAMETER, hgcmMsgGet(0, &pMsg));
    EXPECT_EQ(VERR_INVALID_PARAMETER, hgcmMsgGet(m_hThread, nullptr));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmMsgGet(0x8000abcd, &pMsg));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmMsgPost(0x8000abcd, nullptr));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmMsgSend(0x8000abcd));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmThreadWait(0x8000abcd));

    // Once waited for, the thread takes no more messages.
    EXPECT_EQ(VINF_SUCCESS, send(kTestMsgQuit, VINF_SUCCESS));
    EXPECT_EQ(VINF_SUCCESS, hgcmThreadWait(m_hThread));
    EXPECT_EQ(VERR_INVALID_HANDLE, hgcmMsgAlloc(m_hThread, &u32MsgHandle, kTestMsgReturn, testMsgAlloc));
    m_hThread = 0;
}

TEST_F(HgcmThreads, TwoThreadsSendingAtOnceEachGetTheirOwnStatus)
{
    constexpr int kSends = 300;
    std::atomic<int> cWrong{0};
    auto sender = [&](int32_t rcBase) {
        for (int i = 0; i < kSends; i++)
            if (send(kTestMsgReturn, rcBase - i) != rcBase - i)
                ++cWrong;
    };
    std::thread A(sender, -10000);
    std::thread B(sender, 10000);
    A.join();
    B.join();
    EXPECT_EQ(0, cWrong.load());
}

TEST_F(HgcmThreads, APostsCallbackRunsOnceBeforeTheMessageLeavesTheInProcessList)
{
    struct Seen
    {
        std::mutex Lock;
        std::condition_variable Cv;
        int cCalls = 0;
        int32_t rc = 0;
        uint32_t fFlags = 0;
    };
    static Seen s_Seen;
    uint32_t const u32MsgHandle = alloc(kTestMsgReturn, 4242);
    int rc = hgcmMsgPost(u32MsgHandle, [](int32_t result, HGCMMsgCore *pMsg) noexcept {
        std::lock_guard<std::mutex> guard(s_Seen.Lock);
        ++s_Seen.cCalls;
        s_Seen.rc = result;
        s_Seen.fFlags = pMsg->Flags();
        s_Seen.Cv.notify_all();
    });
    EXPECT_EQ(VINF_HGCM_ASYNC_EXECUTE, rc);
    // A send afterwards is handled after the post: once it returns, the post is done.
    EXPECT_EQ(7, send(kTestMsgReturn, 7));
    std::unique_lock<std::mutex> lock(s_Seen.Lock);
    EXPECT_EQ(1, s_Seen.cCalls);
    EXPECT_EQ(4242, s_Seen.rc);
    EXPECT_EQ(HGCM_MSG_F_IN_PROCESS, s_Seen.fFlags);
    EXPECT_EQ(nullptr, hgcmObjReference(u32MsgHandle, HGCMOBJ_MSG));    // gone with its completion
}

TEST_F(HgcmThreads, ASecondCompletionIsReportedAndChangesNothing)
{
    bool const fQuiet = RTAssertSetQuiet(true);
    g_pszRTAssertExpr = nullptr;
    EXPECT_EQ(-55, send(kTestMsgCompleteTwice, -55));
    // The sender wakes at the first completion; the next message is handled after the second.
    EXPECT_EQ(8, send(kTestMsgReturn, 8));
    RTAssertSetQuiet(fQuiet);
    ASSERT_NE(nullptr, g_pszRTAssertExpr);
    EXPECT_STREQ("(pMsg->m_fu32Flags & HGCM_MSG_F_IN_PROCESS) != 0", g_pszRTAssertExpr);
    EXPECT_STREQ("HGCMThread::MsgComplete", g_pszRTAssertFunction);
}

} // namespace
