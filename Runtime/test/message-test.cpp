// Program messages: line splitting, prefixes, streams, program names and return values.
#include <rt/err.h>
#include <rt/message.h>

#include <gtest/gtest.h>

#include "capture-fd.h"

#include <string>

namespace {

TEST(RTMsg, LinesPrefixesAndStreams)
{
    struct
    {
        const char *pszFormat;
        const char *pszExpected;
    } const aCases[] = {
        { "one %d", "quilrt-tests: error: one 1\n" },
        { "ends in newline\n", "quilrt-tests: error: ends in newline\n" },
        { "two\nlines", "quilrt-tests: error: two\nquilrt-tests: error: lines\n" },
        { "\nblank\n\nlines\n", "\nquilrt-tests: error: blank\n\nquilrt-tests: error: lines\n" },
        { "", "\n" },
        { "\n", "\n" },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszFormat);
        CaptureFd Err(2);
        EXPECT_EQ(RTMsgError(Case.pszFormat, 1), VINF_SUCCESS);
        EXPECT_EQ(Err.text(), Case.pszExpected);
    }

    CaptureFd Out(1);
    CaptureFd Err(2);
    EXPECT_EQ(RTMsgInfo(""), VINF_SUCCESS);
    EXPECT_EQ(RTMsgInfo("%Rrc", VERR_NO_MEMORY), VINF_SUCCESS);
    EXPECT_EQ(RTMsgWarning("careful"), VINF_SUCCESS);
    EXPECT_EQ(RTMsgErrorExit(9, "gone"), 9);
    EXPECT_EQ(RTMsgErrorRc(VERR_NOT_FOUND, "missing %s", "x"), VERR_NOT_FOUND);
    EXPECT_EQ(Out.text(), "\nquilrt-tests: info: VERR_NO_MEMORY\n");
    EXPECT_EQ(Err.text(), "quilrt-tests: warning: careful\nquilrt-tests: error: gone\nquilrt-tests: error: missing x\n");
}

TEST(RTMsg, InitFailureNamesTheExecutableAndIgnoresTheSetName)
{
    CaptureFd Err(2);
    RTMsgSetProgName("other");
    EXPECT_EQ(RTMsgInitFailure(VERR_NO_MEMORY), 3);
    EXPECT_EQ(Err.text(), "quilrt-tests: fatal error: RTR3Init: VERR_NO_MEMORY\n");
}

TEST(RTMsg, SetProgNameKeeps126Characters)
{
    std::string const strName(200, 'n');
    EXPECT_EQ(RTMsgSetProgName("%s", strName.c_str()), VINF_SUCCESS);
    CaptureFd Err(2);
    RTMsgError("x");
    EXPECT_EQ(Err.text(), strName.substr(0, 126) + ": error: x\n");
    RTMsgSetProgName("quilrt-tests");
}

} // namespace
