// The guest-control service through its table: requests queued for the oldest guest client,
// the peek and fetch forms of the wait (a fetch after the peek, a message passed over), a
// cancelled wait, answers turned into the extension's
// records, and the disconnect record for every context a departing client held.
#include "loaded-service.h"

#include <hgsvc/guest-control-svc.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/** What the extension was handed: function, context, and the record's size. */
struct GcSeen
{
    std::vector<std::string> records;
    static int callback(void *pv, uint32_t uFunction, void *pvRecord, uint32_t cbRecord)
    {
        auto const *pHdr = static_cast<const GuestCtrlCbHeader *>(pvRecord);
        static_cast<GcSeen *>(pv)->records.push_back(std::to_string(uFunction) + " ctx=" + std::to_string(pHdr->u32ContextID)
                                                     + " cb=" + std::to_string(cbRecord));
        return VINF_SUCCESS;
    }
};

class GuestControlSvcTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        load("QuilGuestControlSvc");
        ASSERT_EQ(VINF_SUCCESS, svc().Table.pfnRegisterExtension(svc().Table.pvService, GcSeen::callback, &m_seen));
    }

    /** Host call 102 (get output) for the context. */
    int requestOutput(uint32_t idContext)
    {
        std::vector<QUILHGCMSVCPARM> a{svcTestU32(idContext), svcTestU32(7), svcTestU32(1), svcTestU32(0)};
        return svc().host(QUIL_GC_HOST_FN_EXEC_GET_OUTPUT, a);
    }

    GcSeen m_seen;
};

TEST_F(GuestControlSvcTest, RequestsWaitForTheOldestClient)
{
    EXPECT_EQ(VERR_NOT_FOUND, requestOutput(1001));   // nobody to hand it to
    ASSERT_EQ(VINF_SUCCESS, svc().connect(1));
    ASSERT_EQ(VINF_SUCCESS, svc().connect(2));

    // A peek with nothing queued parks; a request answers it.
    std::vector<QUILHGCMSVCPARM> peek{svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VINF_HGCM_ASYNC_EXECUTE, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, peek));
    uintptr_t const uParked = svc().lastCall();
    ASSERT_EQ(VINF_SUCCESS, requestOutput(1001));
    int rc = VINF_SUCCESS;
    ASSERT_TRUE(svc().completed(uParked, &rc));
    EXPECT_EQ(VERR_TOO_MUCH_DATA, rc);   // four parameters to fetch
    EXPECT_EQ(QUIL_GC_MSG_EXEC_OUTPUT, peek[0].u.uint32);
    EXPECT_EQ(4u, peek[1].u.uint32);

    // Client 2 is younger: it has nothing.
    std::vector<QUILHGCMSVCPARM> fetch2{svcTestU32(0), svcTestU32(0), svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VERR_NO_DATA, svc().call(2, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch2));
    std::vector<QUILHGCMSVCPARM> fetch{svcTestU32(0), svcTestU32(0), svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
    EXPECT_EQ(1001u, fetch[0].u.uint32);
    EXPECT_EQ(7u, fetch[1].u.uint32);

    // Cancel ends a parked wait.
    EXPECT_EQ(VINF_HGCM_ASYNC_EXECUTE, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, peek));
    uintptr_t const uCancelled = svc().lastCall();
    std::vector<QUILHGCMSVCPARM> none;
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_CANCEL_WAITS, none));
    ASSERT_TRUE(svc().completed(uCancelled, &rc));
    EXPECT_EQ(VERR_INTERRUPTED, rc);
}

TEST_F(GuestControlSvcTest, AfterAPeekTheWaitFetchesAndASecondPeekPassesOver)
{
    ASSERT_EQ(VINF_SUCCESS, svc().connect(1));
    auto raw = [&](std::vector<QUILHGCMSVCPARM> a) { return svc().host(QUIL_GC_HOST_FN_TEST_QUEUE_RAW, a); };
    ASSERT_EQ(VINF_SUCCESS, raw({svcTestU32(201), svcTestU32(31), svcTestU32(4)}));
    ASSERT_EQ(VINF_SUCCESS, raw({svcTestU32(200), svcTestU32(32), svcTestU32(5), svcTestU32(6)}));
    ASSERT_EQ(VINF_SUCCESS, requestOutput(33));

    // A message of two values: the peek announces it, the same shape then fetches it.
    std::vector<QUILHGCMSVCPARM> wait{svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, wait));
    EXPECT_EQ(201u, wait[0].u.uint32);
    EXPECT_EQ(2u, wait[1].u.uint32);
    wait = {svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, wait));
    EXPECT_EQ(31u, wait[0].u.uint32);
    EXPECT_EQ(4u, wait[1].u.uint32);

    // A message the guest does not fetch is gone with its next peek.
    wait = {svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VERR_TOO_MUCH_DATA, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, wait));
    EXPECT_EQ(200u, wait[0].u.uint32);
    EXPECT_EQ(3u, wait[1].u.uint32);
    wait = {svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VERR_TOO_MUCH_DATA, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, wait));
    EXPECT_EQ(QUIL_GC_MSG_EXEC_OUTPUT, wait[0].u.uint32);
    EXPECT_EQ(4u, wait[1].u.uint32);
    std::vector<QUILHGCMSVCPARM> fetch{svcTestU32(0), svcTestU32(0), svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
    EXPECT_EQ(33u, fetch[0].u.uint32);
    EXPECT_EQ(VERR_NO_DATA, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
}

TEST_F(GuestControlSvcTest, ABufferTooSmallLeavesTheMessageQueued)
{
    ASSERT_EQ(VINF_SUCCESS, svc().connect(1));
    std::string const cmd = "quil_echo";
    std::vector<QUILHGCMSVCPARM> start{svcTestU32(1001), svcTestStr(cmd.c_str()), svcTestU32(0), svcTestU32(0),
                                       svcTestPtr(nullptr, 0), svcTestU32(0), svcTestU32(0), svcTestPtr(nullptr, 0),
                                       svcTestStr("alice"), svcTestStr("s3cret"), svcTestU32(5000)};
    ASSERT_EQ(VINF_SUCCESS, svc().host(QUIL_GC_HOST_FN_EXEC_CMD, start));
    char szCmd[4] = {}, szArgs[16] = {}, szEnv[16] = {}, szUser[16] = {}, szPassword[16] = {};
    std::vector<QUILHGCMSVCPARM> fetch{svcTestU32(0), svcTestPtr(szCmd, sizeof(szCmd)), svcTestU32(0), svcTestU32(0),
                                       svcTestPtr(szArgs, sizeof(szArgs)), svcTestU32(0), svcTestU32(16),
                                       svcTestPtr(szEnv, sizeof(szEnv)), svcTestPtr(szUser, sizeof(szUser)),
                                       svcTestPtr(szPassword, sizeof(szPassword)), svcTestU32(0)};
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
    EXPECT_EQ(1001u, fetch[0].u.uint32) << "the context comes back for the guest's answer";
    EXPECT_STREQ("", szCmd);
    char szCmdBig[32] = {};
    fetch[1] = svcTestPtr(szCmdBig, sizeof(szCmdBig));
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
    EXPECT_STREQ("quil_echo", szCmdBig);
    EXPECT_STREQ("alice", szUser);
    EXPECT_EQ(5000u, fetch[10].u.uint32);

    // The test call describes the request without its password.
    char szLast[512] = {};
    std::vector<QUILHGCMSVCPARM> last{svcTestPtr(szLast, sizeof(szLast)), svcTestU32(0)};
    ASSERT_EQ(VINF_SUCCESS, svc().host(QUIL_GC_HOST_FN_TEST_LAST_REQUEST, last));
    EXPECT_EQ(std::string::npos, std::string(szLast).find("s3cret"));
    EXPECT_NE(std::string::npos, std::string(szLast).find("user=\"alice\""));
}

// An input block the host withdraws before the guest fetched it reaches the guest empty, also
// when a peek had announced it; one the guest fetched cannot be withdrawn.
TEST_F(GuestControlSvcTest, AWithdrawnInputBlockReachesTheGuestEmpty)
{
    ASSERT_EQ(VINF_SUCCESS, svc().connect(1));
    auto input = [&](uint32_t idContext, const char *psz) {
        std::vector<QUILHGCMSVCPARM> a{svcTestU32(idContext), svcTestU32(7), svcTestU32(QUIL_GC_INPUT_FLAG_END_OF_FILE),
                                       svcTestPtr(const_cast<char *>(psz), uint32_t(std::strlen(psz))),
                                       svcTestU32(uint32_t(std::strlen(psz)))};
        return svc().host(QUIL_GC_HOST_FN_EXEC_SET_INPUT, a);
    };
    auto withdraw = [&](uint32_t idContext) {
        std::vector<QUILHGCMSVCPARM> a{svcTestU32(idContext)};
        return svc().host(QUIL_GC_HOST_FN_EXEC_WITHDRAW_INPUT, a);
    };
    ASSERT_EQ(VINF_SUCCESS, input(1001, "first"));
    ASSERT_EQ(VINF_SUCCESS, input(1002, "second"));
    std::vector<QUILHGCMSVCPARM> peek{svcTestU32(0), svcTestU32(0)};
    EXPECT_EQ(VERR_TOO_MUCH_DATA, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, peek));
    EXPECT_EQ(QUIL_GC_MSG_EXEC_INPUT, peek[0].u.uint32);
    EXPECT_EQ(VINF_SUCCESS, withdraw(1001));   // announced
    EXPECT_EQ(VINF_SUCCESS, withdraw(1002));   // behind it
    EXPECT_EQ(VERR_NOT_FOUND, withdraw(1003));
    for (uint32_t idContext : {1001u, 1002u})
    {
        char ab[16] = {};
        std::vector<QUILHGCMSVCPARM> fetch{svcTestU32(0), svcTestU32(0), svcTestU32(0), svcTestPtr(ab, sizeof(ab)),
                                           svcTestU32(0)};
        EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
        EXPECT_EQ(idContext, fetch[0].u.uint32);
        EXPECT_EQ(0u, fetch[2].u.uint32) << "no end of file";
        EXPECT_EQ(0u, fetch[4].u.uint32) << "no bytes";
        EXPECT_STREQ("", ab);
    }
    // Fetched: the guest has it.
    ASSERT_EQ(VINF_SUCCESS, input(1004, "third"));
    char ab[16] = {};
    std::vector<QUILHGCMSVCPARM> fetch{svcTestU32(0), svcTestU32(0), svcTestU32(0), svcTestPtr(ab, sizeof(ab)),
                                       svcTestU32(0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG, fetch));
    EXPECT_STREQ("third", ab);
    EXPECT_EQ(VERR_NOT_FOUND, withdraw(1004));
}

TEST_F(GuestControlSvcTest, AnswersBecomeRecordsAndADepartingClientReleasesItsContexts)
{
    ASSERT_EQ(VINF_SUCCESS, svc().connect(1));
    ASSERT_EQ(VINF_SUCCESS, requestOutput(1001));
    ASSERT_EQ(VINF_SUCCESS, requestOutput(1002));
    char abOut[] = "out";
    std::vector<QUILHGCMSVCPARM> output{svcTestU32(1001), svcTestU32(7), svcTestU32(1), svcTestU32(0),
                                        svcTestPtr(abOut, 3)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_EXEC_OUTPUT, output));
    std::vector<QUILHGCMSVCPARM> status{svcTestU32(1003), svcTestU32(7), svcTestU32(1), svcTestU32(0),
                                        svcTestPtr(nullptr, 0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_EXEC_STATUS, status));
    std::vector<QUILHGCMSVCPARM> input{svcTestU32(1004), svcTestU32(7), svcTestU32(1), svcTestU32(0), svcTestU32(5)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(1, QUIL_GC_GUEST_FN_EXEC_IN_STATUS, input));
    std::vector<QUILHGCMSVCPARM> bad{svcTestU32(1004), svcTestU32(7)};
    EXPECT_EQ(VERR_INVALID_PARAMETER, svc().call(1, QUIL_GC_GUEST_FN_EXEC_IN_STATUS, bad));
    // 1001 was answered; 1002 is still the client's when it leaves.
    ASSERT_EQ(VINF_SUCCESS, svc().disconnect(1));
    EXPECT_EQ((std::vector<std::string>{"100 ctx=1001 cb=40", "101 ctx=1003 cb=40", "102 ctx=1004 cb=24",
                                        "3 ctx=1002 cb=8"}),
              m_seen.records);

    // A request answered on another client (a process's own connection) is no longer the
    // first's: it leaves with nothing of it, and keeps nothing of it meanwhile.
    m_seen.records.clear();
    ASSERT_EQ(VINF_SUCCESS, svc().connect(2));
    ASSERT_EQ(VINF_SUCCESS, svc().connect(3));
    ASSERT_EQ(VINF_SUCCESS, requestOutput(1005));
    std::vector<QUILHGCMSVCPARM> ended{svcTestU32(1005), svcTestU32(7), svcTestU32(2), svcTestU32(0),
                                       svcTestPtr(nullptr, 0)};
    EXPECT_EQ(VINF_SUCCESS, svc().call(3, QUIL_GC_GUEST_FN_EXEC_STATUS, ended));
    ASSERT_EQ(VINF_SUCCESS, svc().disconnect(2));
    EXPECT_EQ((std::vector<std::string>{"101 ctx=1005 cb=40"}), m_seen.records);
}

} // namespace
