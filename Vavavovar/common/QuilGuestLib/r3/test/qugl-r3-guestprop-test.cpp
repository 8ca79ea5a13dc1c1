// The guest-property client against the host's guest-property service, and against a scripted
// service for the replies a sound service never gives.
#include "qugl-r3-join.h"

#include <QuilGuestR3Lib/QuglR3GuestProp.h>

#include <rt/string.h>

#include <thread>

namespace qugl_r3_guestprop_test {

using namespace quglr3test;

class QuglR3GuestProp : public QuglR3Join
{
protected:
    void SetUp() override
    {
        QuglR3Join::SetUp();
        if (!HasFatalFailure())
        {
            ASSERT_EQ(QuglR3GuestPropConnect(&m_idClient), VINF_SUCCESS);
        }
        TakeCalls();
    }
    void TearDown() override
    {
        EXPECT_EQ(QuglR3GuestPropDisconnect(m_idClient), VINF_SUCCESS);
        QuglR3Join::TearDown();
    }
    uint32_t m_idClient = 0;
};

TEST_F(QuglR3GuestProp, GuestWritesHostReadsAndTheOtherWayRound)
{
    ASSERT_EQ(QuglR3GuestPropWriteValue(m_idClient, "/Guest/A", "alpha"), VINF_SUCCESS);
    ASSERT_EQ(QuglR3GuestPropWriteValueF(m_idClient, "/Guest/B", "%s-%u", "beta", 2u), VINF_SUCCESS);
    EXPECT_EQ(HostGetProp("/Guest/A"), "alpha");
    EXPECT_EQ(HostGetProp("/Guest/B"), "beta-2");

    ASSERT_EQ(HostSetProp("/Host/Info", "hello", "TRANSIENT"), VINF_SUCCESS);
    char achBuf[256];
    char *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    uint32_t cbActual = 0;
    ASSERT_EQ(QuglR3GuestPropRead(m_idClient, "/Host/Info", achBuf, sizeof(achBuf), &pszValue, &u64Timestamp, &pszFlags,
                                  &cbActual),
              VINF_SUCCESS);
    EXPECT_STREQ(pszValue, "hello");
    EXPECT_STREQ(pszFlags, "TRANSIENT");
    EXPECT_NE(u64Timestamp, 0u);
    EXPECT_EQ(cbActual, 16u);

    char achValue[32];
    ASSERT_EQ(QuglR3GuestPropReadValue(m_idClient, "/Host/Info", achValue, sizeof(achValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(achValue, "hello");
    EXPECT_EQ(QuglR3GuestPropReadValue(m_idClient, "/Host/Info", achValue, 4, &cbActual), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(cbActual, 16u);
    EXPECT_EQ(QuglR3GuestPropReadValue(m_idClient, "/Host/None", achValue, sizeof(achValue), nullptr), VERR_NOT_FOUND);
}

TEST_F(QuglR3GuestProp, ValuesLeaveNoCopyInTheGuestsMemory)
{
    // The call buffers were staged in the guest's memory for the driver; each staged block is
    // wiped when its control ends, also the ones kept for the next controls.
    ASSERT_EQ(QuglR3GuestPropWriteValue(m_idClient, "/Guest/Secret", "guest-0b5cure-value"), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Host/Secret", "host-0b5cure-value", "TRANSIENT"), VINF_SUCCESS);
    char achValue[64];
    ASSERT_EQ(QuglR3GuestPropReadValue(m_idClient, "/Host/Secret", achValue, sizeof(achValue), nullptr), VINF_SUCCESS);
    EXPECT_STREQ(achValue, "host-0b5cure-value");
    EXPECT_EQ(HostGetProp("/Guest/Secret"), "guest-0b5cure-value");
    EXPECT_FALSE(GuestMemoryHolds("guest-0b5cure"));
    EXPECT_FALSE(GuestMemoryHolds("host-0b5cure"));
}

TEST_F(QuglR3GuestProp, NullValueDeletesWithFunctionFourAndOneParameter)
{
    ASSERT_EQ(QuglR3GuestPropWrite(m_idClient, "/Guest/Gone", "x", "TRANSIENT"), VINF_SUCCESS);
    ASSERT_EQ(QuglR3GuestPropWrite(m_idClient, "/Guest/Gone", nullptr, "TRANSIENT"), VINF_SUCCESS);
    auto const calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].uFunction, 3u);
    EXPECT_EQ(calls[0].aTypes.size(), 3u);
    EXPECT_EQ(calls[1].uFunction, 4u);
    EXPECT_EQ(calls[1].aTypes.size(), 1u);
    EXPECT_EQ(HostGetProp("/Guest/Gone"), std::nullopt);
}

TEST_F(QuglR3GuestProp, LargeValueNeedsASecondAttemptOfTheNeededSizePlusSlack)
{
    std::string const strValue(5000, 'v');
    ASSERT_EQ(HostSetProp("/Host/Big", strValue.c_str()), VINF_SUCCESS);
    char *pszValue = nullptr;
    ASSERT_EQ(QuglR3GuestPropReadValueAlloc(m_idClient, "/Host/Big", &pszValue), VINF_SUCCESS);
    EXPECT_EQ(std::string(pszValue), strValue);
    QuglR3GuestPropReadValueFree(pszValue);
    auto const calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].acbBuffers[1], 1152u);
    EXPECT_EQ(calls[1].acbBuffers[1], 5002u + 1024u);   // value and empty flags, each terminated

    EXPECT_EQ(QuglR3GuestPropReadValueAlloc(m_idClient, "/Host/None", &pszValue), VERR_NOT_FOUND);
    EXPECT_EQ(pszValue, nullptr);
}

TEST_F(QuglR3GuestProp, EnumerationDeliversEachPropertyThenTheEnd)
{
    ASSERT_EQ(HostSetProp("/Enum/One", "1", "TRANSIENT"), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Enum/Two", ""), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Other/X", "x"), VINF_SUCCESS);
    const char *const apszPatterns[] = {"/Enum/*"};
    QuglGuestPropEnumHandle *pHandle = nullptr;
    const char *pszName = nullptr, *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    ASSERT_EQ(QuglR3GuestPropEnum(m_idClient, apszPatterns, 1, &pHandle, &pszName, &pszValue, &u64Timestamp, &pszFlags),
              VINF_SUCCESS);
    std::map<std::string, std::pair<std::string, std::string>> seen;
    while (pszName)
    {
        EXPECT_NE(u64Timestamp, 0u);
        seen[pszName] = {pszValue ? pszValue : "(null)", pszFlags ? pszFlags : "(null)"};
        ASSERT_EQ(QuglR3GuestPropEnumNext(pHandle, &pszName, &pszValue, &u64Timestamp, &pszFlags), VINF_SUCCESS);
    }
    // The end stays the end.
    EXPECT_EQ(QuglR3GuestPropEnumNext(pHandle, &pszName, nullptr, &u64Timestamp, nullptr), VINF_SUCCESS);
    EXPECT_EQ(pszName, nullptr);
    EXPECT_EQ(u64Timestamp, 0u);
    QuglR3GuestPropEnumFree(pHandle);
    std::map<std::string, std::pair<std::string, std::string>> const expected = {
        {"/Enum/One", {"1", "TRANSIENT"}}, {"/Enum/Two", {"(null)", "(null)"}}};
    EXPECT_EQ(seen, expected);

    const char *const apszNothing[] = {"/Nothing/*"};
    pHandle = nullptr;
    EXPECT_EQ(QuglR3GuestPropEnum(m_idClient, apszNothing, 1, &pHandle, nullptr, nullptr, nullptr, nullptr), VERR_NOT_FOUND);
    EXPECT_EQ(pHandle, nullptr);
}

TEST_F(QuglR3GuestProp, DelSetDeletesExactlyTheMatches)
{
    for (const char *psz : {"/Del/A", "/Del/B", "/Keep/A", "/DelX"})
        ASSERT_EQ(HostSetProp(psz, "v"), VINF_SUCCESS);
    const char *const apszPatterns[] = {"/Del/*", "/Missing"};
    ASSERT_EQ(QuglR3GuestPropDelSet(m_idClient, apszPatterns, 2), VINF_SUCCESS);
    EXPECT_EQ(HostGetProp("/Del/A"), std::nullopt);
    EXPECT_EQ(HostGetProp("/Del/B"), std::nullopt);
    EXPECT_EQ(HostGetProp("/Keep/A"), "v");
    EXPECT_EQ(HostGetProp("/DelX"), "v");
    EXPECT_EQ(QuglR3GuestPropDelSet(m_idClient, apszPatterns, 2), VERR_NOT_FOUND);
    EXPECT_EQ(HostGetProp("/Keep/A"), "v");
}

TEST_F(QuglR3GuestProp, WaitSeesTheHostsChange)
{
    char achBuf[256];
    int rcWait = VERR_WRONG_ORDER;
    char *pszName = nullptr, *pszValue = nullptr, *pszFlags = nullptr;
    uint64_t u64Timestamp = 0;
    std::thread waiter([&] {
        rcWait = QuglR3GuestPropWait(m_idClient, "/Wait/*", achBuf, sizeof(achBuf), 0, 10000, &pszName, &pszValue,
                                     &u64Timestamp, &pszFlags, nullptr);
    });
    // The service keeps the wait until a change that matches comes; earlier ones do not count.
    while (TakeCalls().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(HostSetProp("/NoWait/x", "no"), VINF_SUCCESS);
    ASSERT_EQ(HostSetProp("/Wait/Now", "yes", "TRANSRESET"), VINF_SUCCESS);
    waiter.join();
    ASSERT_EQ(rcWait, VINF_SUCCESS);
    EXPECT_STREQ(pszName, "/Wait/Now");
    EXPECT_STREQ(pszValue, "yes");
    EXPECT_NE(std::strstr(pszFlags, "TRANSRESET"), nullptr);
    EXPECT_NE(u64Timestamp, 0u);
}

/** The guest-property client against a service whose answers the test writes. */
class QuglR3GuestPropHostile : public QuglR3GuestProp
{
protected:
    void SetUp() override
    {
        m_scriptedNames.insert("QuilGuestPropSvc");
        QuglR3GuestProp::SetUp();
    }
    void QueueEnumReply(std::string strReply)
    {
        ScriptedAnswer answer;
        answer.edits.push_back({1, 0, 0, strReply});
        answer.edits.push_back({2, QUIL_HGCM_SVC_PARM_32BIT, strReply.size(), {}});
        Scripted().Queue("QuilGuestPropSvc", answer);
    }
};

TEST_F(QuglR3GuestPropHostile, EnumerationRepliesThatDoNotParse)
{
    using namespace std::string_literals;
    struct
    {
        const char *pszWhy;
        std::string strReply;
        int rc;
    } const aCases[] = {
        {"no closing record", "/a\0v\0" "12\0\0"s, VERR_PARSE_ERROR},
        {"timestamp with a letter", "/a\0v\0" "12a\0\0" "\0\0\0\0"s, VERR_PARSE_ERROR},
        {"flags cut off", "/a\0v\0" "12\0F"s, VERR_PARSE_ERROR},
        {"closing record with a value", "\0v\0\0\0"s, VERR_PARSE_ERROR},
        {"sound", "/a\0v\0" "12\0F\0" "\0\0\0\0"s, VINF_SUCCESS},
    };
    const char *const apszPatterns[] = {"*"};
    for (auto const &c : aCases)
    {
        QueueEnumReply(c.strReply);
        QuglGuestPropEnumHandle *pHandle = nullptr;
        const char *pszName = nullptr;
        int rc = QuglR3GuestPropEnum(m_idClient, apszPatterns, 1, &pHandle, &pszName, nullptr, nullptr, nullptr);
        // A first entry that parses leaves the fault to the next one.
        while (RT_SUCCESS(rc) && pszName)
            rc = QuglR3GuestPropEnumNext(pHandle, &pszName, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, c.rc) << c.pszWhy;
        QuglR3GuestPropEnumFree(pHandle);
    }
}

TEST_F(QuglR3GuestPropHostile, SizeBeyondTheBufferOrRetypedIsRefused)
{
    // The host claims more valid data than the buffer holds: the walk would run past it.
    ScriptedAnswer answer;
    answer.edits.push_back({1, 0, 0, std::string("/a\0v\0" "1\0\0", 9)});
    answer.edits.push_back({2, QUIL_HGCM_SVC_PARM_32BIT, 4000, {}});
    Scripted().Queue("QuilGuestPropSvc", answer);
    QuglGuestPropEnumHandle *pHandle = nullptr;
    const char *const apszPatterns[] = {"*"};
    answer.edits[1].u64 = 5000;
    TakeCalls();
    EXPECT_EQ(QuglR3GuestPropEnum(m_idClient, apszPatterns, 1, &pHandle, nullptr, nullptr, nullptr, nullptr), VINF_SUCCESS);
    QuglR3GuestPropEnumFree(pHandle);
    pHandle = nullptr;
    Scripted().Queue("QuilGuestPropSvc", answer);
    EXPECT_EQ(QuglR3GuestPropEnum(m_idClient, apszPatterns, 1, &pHandle, nullptr, nullptr, nullptr, nullptr),
              VERR_PARSE_ERROR);
    EXPECT_EQ(pHandle, nullptr);

    // The needed size came back as a 64-bit value.
    ScriptedAnswer retyped;
    retyped.edits.push_back({1, 0, 0, std::string("v\0", 2)});
    retyped.edits.push_back({3, QUIL_HGCM_SVC_PARM_64BIT, 2, {}});
    char achValue[16];
    uint32_t cbActual = 77;
    Scripted().Queue("QuilGuestPropSvc", retyped);
    EXPECT_EQ(QuglR3GuestPropReadValue(m_idClient, "/x", achValue, sizeof(achValue), &cbActual), VERR_INVALID_PARAMETER);
    EXPECT_EQ(cbActual, 0u);
    Scripted().Queue("QuilGuestPropSvc", retyped);
    char *pszValue = nullptr;
    EXPECT_EQ(QuglR3GuestPropReadValueAlloc(m_idClient, "/x", &pszValue), VERR_INVALID_PARAMETER);
    EXPECT_EQ(pszValue, nullptr);
    Scripted().Queue("QuilGuestPropSvc", retyped);
    char achBuf[16];
    EXPECT_EQ(QuglR3GuestPropRead(m_idClient, "/x", achBuf, sizeof(achBuf), nullptr, nullptr, nullptr, &cbActual),
              VERR_INVALID_PARAMETER);
}

TEST_F(QuglR3GuestPropHostile, UnterminatedValuesAreTooMuchData)
{
    std::string const strFull(16, 'x');
    ScriptedAnswer answer;
    answer.edits.push_back({1, 0, 0, strFull});
    char achBuf[16];
    char *pszValue = nullptr, *pszFlags = nullptr;
    Scripted().Queue("QuilGuestPropSvc", answer);
    EXPECT_EQ(QuglR3GuestPropRead(m_idClient, "/x", achBuf, sizeof(achBuf), &pszValue, nullptr, nullptr, nullptr),
              VERR_TOO_MUCH_DATA);
    // The value ends inside, its flags do not.
    answer.edits[0].data = std::string("val\0", 4) + std::string(12, 'f');
    Scripted().Queue("QuilGuestPropSvc", answer);
    EXPECT_EQ(QuglR3GuestPropRead(m_idClient, "/x", achBuf, sizeof(achBuf), &pszValue, nullptr, &pszFlags, nullptr),
              VERR_TOO_MUCH_DATA);
    Scripted().Queue("QuilGuestPropSvc", answer);
    EXPECT_EQ(QuglR3GuestPropRead(m_idClient, "/x", achBuf, sizeof(achBuf), &pszValue, nullptr, nullptr, nullptr),
              VINF_SUCCESS);
    EXPECT_STREQ(pszValue, "val");
    answer.edits[0].data = strFull;
    Scripted().Queue("QuilGuestPropSvc", answer);
    EXPECT_EQ(QuglR3GuestPropReadValue(m_idClient, "/x", achBuf, sizeof(achBuf), nullptr), VERR_TOO_MUCH_DATA);
    Scripted().Queue("QuilGuestPropSvc", answer);
    char *pszName = nullptr;
    EXPECT_EQ(QuglR3GuestPropWait(m_idClient, "*", achBuf, sizeof(achBuf), 0, 100, &pszName, nullptr, nullptr, nullptr,
                                  nullptr),
              VERR_TOO_MUCH_DATA);
    // A wait the host ends by its time-out stores nothing.
    ScriptedAnswer timeout;
    timeout.rc = VERR_TIMEOUT;
    Scripted().Queue("QuilGuestPropSvc", timeout);
    pszName = nullptr;
    uint64_t u64Timestamp = 5;
    EXPECT_EQ(QuglR3GuestPropWait(m_idClient, "*", achBuf, sizeof(achBuf), 0, 100, &pszName, nullptr, &u64Timestamp,
                                  nullptr, nullptr),
              VERR_TIMEOUT);
    EXPECT_EQ(pszName, nullptr);
    EXPECT_EQ(u64Timestamp, 5u);
}

} // namespace qugl_r3_guestprop_test
