// Status-code and Windows-error lookups.
#include <rt/err.h>

#include "status-tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// An expected lookup result. A null pszShort means that only the name and the code are compared,
// not the two texts.
struct StatusCase
{
    int rc;
    const char *pszDefine;
    const char *pszShort;
    const char *pszFull;
};

TEST(RTErrGet, KnownCodesGiveTheirPreferredName)
{
    // The short text ends at the first full stop, even inside a sentence: "Internal error no. 2."
    // is cut to "Internal error no." for -226.
    static const StatusCase s_aCases[] = {
        { 0, "VINF_SUCCESS", "Success.", "Success." },
        { -8, "VERR_NO_MEMORY", "Memory allocation failed.", "Memory allocation failed." },
        { -2, "VERR_INVALID_PARAMETER", "Invalid parameter.", "Invalid parameter." },
        { -226, "VERR_INTERNAL_ERROR_2", "Internal error no.", "Internal error no. 2." },
        { -35, "VERR_UNRESOLVED_ERROR", "Unresolved (unknown) host platform error.",
          "Unresolved (unknown) host platform error." },
        // Range markers share values with ordinary names and never win.
        { 1100, "VINF_EM_TERMINATE", nullptr, nullptr },
        // Of two names for one value the first in table order wins.
        { -40, "VERR_TIMEOUT", nullptr, nullptr },
        { 1400, "VWRN_CONTINUE_ANALYSIS", nullptr, nullptr },
        { -2869, "VERR_PDM_TOO_MANY_USB_DEVICE_INSTANCES", nullptr, nullptr },
    };
    for (const StatusCase &c : s_aCases)
    {
        // Adds the status code to each failure message in this turn of the loop.
        SCOPED_TRACE(c.rc);
        PCRTSTATUSMSG pMsg = RTErrGet(c.rc);
        ASSERT_NE(pMsg, nullptr);
        EXPECT_STREQ(pMsg->pszDefine, c.pszDefine);
        // A found entry carries the code asked for, whereas the record for an unknown code holds
        // 0.
        EXPECT_EQ(pMsg->iCode, c.rc);
        if (c.pszShort)
        {
            EXPECT_STREQ(pMsg->pszMsgShort, c.pszShort);
            EXPECT_STREQ(pMsg->pszMsgFull, c.pszFull);
        }
    }
}

TEST(RTErrGet, UnknownCodesRotateThroughFourSlots)
{
    // One lookup more than there are slots, so the fifth must return to the slot of the first.
    PCRTSTATUSMSG apMsgs[5];
    for (PCRTSTATUSMSG &pMsg : apMsgs)
        pMsg = RTErrGet(-12345);
    for (PCRTSTATUSMSG pMsg : apMsgs)
    {
        // The code is shown as 32 bits in two's complement: -12345 becomes 0xFFFFCFC7.
        EXPECT_STREQ(pMsg->pszDefine, "Unknown Status 0xFFFFCFC7");
        EXPECT_STREQ(pMsg->pszMsgShort, "Unknown Status 0xFFFFCFC7");
        EXPECT_STREQ(pMsg->pszMsgFull, "Unknown Status 0xFFFFCFC7");
        // The code of an unknown status is found only in the text. The field is 0, which is also
        // the value of VINF_SUCCESS, so it cannot be used to tell the two apart.
        EXPECT_EQ(pMsg->iCode, 0);
    }
    // The tests compare slots with each other and not with fixed positions, so earlier unknown
    // lookups in the same process do not matter.
    std::set<PCRTSTATUSMSG> distinct(apMsgs, apMsgs + 4);
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(apMsgs[4], apMsgs[0]);

    // A later unknown lookup overwrites the slot it reuses.
    PCRTSTATUSMSG pOther = RTErrGet(0x7FFF0001);
    EXPECT_STREQ(pOther->pszMsgFull, "Unknown Status 0x7FFF0001");
    // The number is not padded with zeros. The text is compared at once, before further lookups
    // can reuse the slot.
    EXPECT_STREQ(RTErrGet(1)->pszMsgFull, "Unknown Status 0x1");
}

TEST(RTErrGet, TableHasTheFullListInOrder)
{
    using rt::err::g_aStatusMsgs;
    using rt::err::g_cStatusMsgs;
    // 1015 messages and the terminator. The prefix counts below add up to the same number, 854 +
    // 135 + 26 = 1015, which leaves no room for a name with another prefix.
    ASSERT_EQ(g_cStatusMsgs, 1016u);
    const RTSTATUSMSG &last = g_aStatusMsgs[g_cStatusMsgs - 1];
    EXPECT_EQ(last.pszDefine, nullptr);
    EXPECT_EQ(last.pszMsgFull, nullptr);
    EXPECT_EQ(last.pszMsgShort, nullptr);
    EXPECT_EQ(last.iCode, 0);

    std::map<std::string, int> cPrefix;
    std::map<std::string, int> cNames;
    // Stops before the terminator, whose null name must not reach std::string. Writing i + 1 on
    // the left also avoids a wrap if the count were 0.
    for (size_t i = 0; i + 1 < g_cStatusMsgs; i++)
    {
        const RTSTATUSMSG &m = g_aStatusMsgs[i];
        SCOPED_TRACE(m.pszDefine);
        cPrefix[std::string(m.pszDefine, 5)]++;
        cNames[m.pszDefine]++;
        // The short message is the full one up to and including its first full stop.
        std::string full = m.pszMsgFull;
        ASSERT_FALSE(full.empty());
        // A text without a full stop is its own short form; otherwise the stop itself is kept,
        // hence the + 1 below.
        size_t const offStop = full.find('.');
        EXPECT_EQ(std::string(m.pszMsgShort), offStop == std::string::npos ? full : full.substr(0, offStop + 1));
        // The description must say more than the name of the code.
        EXPECT_NE(full, m.pszDefine);
        // Every ordinary name is found by its value, or an earlier name of that value is.
        if (!std::strstr(m.pszDefine, "FIRST") && !std::strstr(m.pszDefine, "LAST"))
        {
            PCRTSTATUSMSG pFound = RTErrGet(m.iCode);
            // The lookup returns a pointer into this table, so comparing addresses compares table
            // positions: the match is this entry or an earlier one.
            EXPECT_GE(&m, pFound);
            EXPECT_EQ(pFound->iCode, m.iCode);
        }
    }
    EXPECT_EQ(cPrefix["VERR_"], 854);
    EXPECT_EQ(cPrefix["VINF_"], 135);
    EXPECT_EQ(cPrefix["VWRN_"], 26);
    // This name is in the table twice, and both entries count towards the total above.
    EXPECT_EQ(cNames["VERR_PDM_TOO_MANY_USB_DEVICE_INSTANCES"], 2);
    EXPECT_STREQ(g_aStatusMsgs[0].pszDefine, "VINF_SUCCESS");
}

TEST(RTErrWinGet, ExactMatchThenWrappedWin32ThenUnknown)
{
    PCRTWINERRMSG pMsg = RTErrWinGet(5);
    EXPECT_STREQ(pMsg->pszDefine, "ERROR_ACCESS_DENIED");
    EXPECT_STREQ(pMsg->pszMsgFull, "Access is denied.");
    EXPECT_EQ(pMsg->iCode, 5);

    pMsg = RTErrWinGet(0);
    EXPECT_STREQ(pMsg->pszDefine, "ERROR_SUCCESS");
    EXPECT_STREQ(pMsg->pszMsgFull, "The operation completed successfully.");

    // The exact HRESULT beats the Win32 code in its low 16 bits.
    pMsg = RTErrWinGet(static_cast<int32_t>(0x80070005));
    // The low 16 bits of 0x80070005 are 5, which alone would have given ERROR_ACCESS_DENIED.
    EXPECT_STREQ(pMsg->pszDefine, "E_ACCESSDENIED");

    pMsg = RTErrCOMGet(static_cast<int32_t>(0x80004005));
    EXPECT_STREQ(pMsg->pszDefine, "E_FAIL");
    EXPECT_STREQ(pMsg->pszMsgFull, "Unspecified error");

    pMsg = RTErrWinGet(static_cast<int32_t>(0x80070020));
    // 0x80070020 has no entry of its own. Its low 16 bits are 0x20, or 32, so that name is used,
    // with the whole code appended to keep the result distinct from a plain 32.
    EXPECT_STREQ(pMsg->pszDefine, "ERROR_SHARING_VIOLATION 0x80070020");
    EXPECT_STREQ(pMsg->pszMsgFull, "ERROR_SHARING_VIOLATION 0x80070020");
    // A composed record holds 0 as its code, just like an unknown one.
    EXPECT_EQ(pMsg->iCode, 0);

    // Neither the whole value nor a wrapped Win32 code matches, so the text falls back to the
    // number.
    pMsg = RTErrCOMGet(0x12345678);
    EXPECT_STREQ(pMsg->pszDefine, "Unknown Status 0x12345678");
    EXPECT_STREQ(pMsg->pszMsgFull, "Unknown Status 0x12345678");
    EXPECT_EQ(pMsg->iCode, 0);
}

// Composed Windows messages are also kept in four reused slots, so a caller must copy a text it
// needs beyond the next few lookups.
TEST(RTErrWinGet, SlotsRotate)
{
    PCRTWINERRMSG apMsgs[5];
    for (PCRTWINERRMSG &pMsg : apMsgs)
        pMsg = RTErrWinGet(0x12345678);
    EXPECT_EQ(std::set<PCRTWINERRMSG>(apMsgs, apMsgs + 4).size(), 4u);
    EXPECT_EQ(apMsgs[4], apMsgs[0]);
}

TEST(RTErrWinGet, TableIsTerminatedAndHoldsErrorsOnly)
{
    using rt::err::g_aWinMsgs;
    using rt::err::g_cWinMsgs;
    // Only a lower bound, so the table may grow without a change here.
    ASSERT_GT(g_cWinMsgs, 3000u);
    EXPECT_EQ(g_aWinMsgs[g_cWinMsgs - 1].pszDefine, nullptr);
    for (size_t i = 0; i + 1 < g_cWinMsgs; i++)
    {
        std::string name = g_aWinMsgs[i].pszDefine;
        // With start position 0, rfind can match only at the beginning, so a result of 0 means
        // that the name has this prefix.
        EXPECT_NE(name.rfind("FACILITY_", 0), 0u) << name;
        EXPECT_NE(name.rfind("SEVERITY_", 0), 0u) << name;
    }
}

} // namespace
