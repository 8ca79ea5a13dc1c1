// Assertion reports: the exported buffers, standard error, quiet mode and the panic decision.
#include <rt/assert.h>
#include <rt/env.h>
#include <rt/format.h>

#include <gtest/gtest.h>

#include "capture-fd.h"
#include "log-frame-hooks.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

void msg2(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2V(pszFormat, va);
    va_end(va);
}

void msg2Add(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2AddV(pszFormat, va);
    va_end(va);
}

TEST(RTAssert, FirstPartTextGlobalsAndStandardError)
{
    CaptureFd Err(2);
    errno = EDOM;
    RTAssertMsg1Weak("x != 0", 42, "file.cpp", "foo");
    EXPECT_EQ(errno, EDOM);
    RTAssertMsg1("y", 7, nullptr, nullptr);
    std::string const strErr = Err.text();
    EXPECT_EQ(strErr, "\n!!Assertion Failed!!\nExpression: x != 0\nLocation  : file.cpp(42) foo\n"
                      "\n!!Assertion Failed!!\nExpression: y\nLocation  : <none>(7) \n");
    EXPECT_EQ(g_u32RTAssertLine, 7u);
    EXPECT_EQ(g_pszRTAssertFile, nullptr);
    EXPECT_STREQ(g_pszRTAssertExpr, "y");
}

TEST(RTAssert, QuietFillsTheBuffersButWritesNothing)
{
    bool const fOld = RTAssertSetQuiet(true);
    EXPECT_TRUE(RTAssertAreQuiet());
    CaptureFd Err(2);
    RTAssertMsg1Weak("a == b", 3, "q.cpp", "quiet");
    RTAssertMsg2Weak("value %d\n", 5);
    EXPECT_EQ(Err.text(), "");
    EXPECT_STREQ(g_szRTAssertMsg1, "\n!!Assertion Failed!!\nExpression: a == b\nLocation  : q.cpp(3) quiet\n");
    EXPECT_STREQ(g_szRTAssertMsg2, "value 5\n");
    EXPECT_STREQ(g_pszRTAssertFunction, "quiet");
    EXPECT_EQ(g_u32RTAssertLine, 3u);
    EXPECT_TRUE(RTAssertSetQuiet(fOld));
}

TEST(RTAssert, SecondPartAppendsUntilTheBufferIsNearlyFull)
{
    CaptureFd Err(2);
    msg2("%s=%d;", "first", 1);
    RTAssertMsg2AddWeak(" more %s", "text");
    EXPECT_STREQ(g_szRTAssertMsg2, "first=1; more text");

    // At 4,092 characters appending stops, though the text is still written out.
    std::string const strLong(4092, 'x');
    msg2("%s", strLong.c_str());
    msg2Add("tail");
    EXPECT_EQ(std::string(g_szRTAssertMsg2), strLong);
    msg2("%s", std::string(4091, 'y').c_str());
    msg2Add("tail");
    EXPECT_EQ(std::string(g_szRTAssertMsg2), std::string(4091, 'y') + "tail");
    std::string const strErr = Err.text();
    EXPECT_EQ(strErr.substr(0, 18), "first=1; more text");
    // A dropped piece is still written out.
    EXPECT_NE(strErr.find(strLong + "tail"), std::string::npos);
    EXPECT_EQ(strErr.substr(strErr.size() - 8), "yyyytail");
}

TEST(RTAssert, ShouldPanicFollowsTheSwitchAndQuilAssert)
{
    // The test main turned may-panic off.
    EXPECT_FALSE(RTAssertMayPanic());
    RTEnvSet("QUIL_ASSERT", "panic");
    EXPECT_FALSE(RTAssertShouldPanic());

    EXPECT_FALSE(RTAssertSetMayPanic(true));
    struct
    {
        const char *pszValue;
        bool fPanic;
    } const aCases[] = {
        { nullptr, true }, { "breakpoint", true }, { "panic", true }, { "Panic", false }, { "", false }, { "no", false },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszValue ? Case.pszValue : "(unset)");
        if (Case.pszValue)
            setenv("QUIL_ASSERT", Case.pszValue, 1);
        else
            RTEnvUnset("QUIL_ASSERT");
        EXPECT_EQ(RTAssertShouldPanic(), Case.fPanic);
    }
    EXPECT_TRUE(RTAssertSetMayPanic(false));
    RTEnvUnset("QUIL_ASSERT");
}

// Stand-in loggers that keep what they are given.
std::string g_strRelLog;
std::string g_strDefLog;
bool g_fHaveRelLog;

bool appendTo(std::string &strLog, const char *pszFormat, va_list va) noexcept
{
    char szBuf[8192];
    RTStrPrintfV(szBuf, sizeof(szBuf), pszFormat, va);
    strLog += szBuf;
    return true;
}

TEST(RTAssert, ReportsReachTheLoggers)
{
    static const RTLOGFRAMEHOOKS s_Hooks = {
        [](const char *pszFormat, va_list va) noexcept { return g_fHaveRelLog && appendTo(g_strRelLog, pszFormat, va); },
        [](const char *pszFormat, va_list va) noexcept { return appendTo(g_strDefLog, pszFormat, va); },
        nullptr,
    };
    rtLogSetFrameHooks(&s_Hooks);
    CaptureFd Err(2);

    // The first part goes to the release logger when there is one, else to the default logger;
    // the second part goes to both.
    g_fHaveRelLog = true;
    RTAssertMsg1Weak("rel", 1, "a.cpp", "f");
    RTAssertMsg2Weak("two %d\n", 2);
    g_fHaveRelLog = false;
    RTAssertMsg1Weak("def", 3, "b.cpp", "g");
    rtLogSetFrameHooks(nullptr);

    EXPECT_EQ(g_strRelLog, "\n!!Assertion Failed!!\nExpression: rel\nLocation  : a.cpp(1) f\ntwo 2\n");
    EXPECT_EQ(g_strDefLog, "two 2\n\n!!Assertion Failed!!\nExpression: def\nLocation  : b.cpp(3) g\n");
    EXPECT_NE(Err.text().find("two 2\n"), std::string::npos);
}

} // namespace
