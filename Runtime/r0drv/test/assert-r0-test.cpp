// Assertion reports of the kernel build.
#include "r0-fixture.h"

#include <rt/assert.h>
#include <rt/env.h>
#include <rt/r0/assert-panic.h>

#include <string>

namespace {

void Msg2(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2V(pszFormat, va);
    va_end(va);
}

} // namespace

using R0Assert = R0Kernel;

TEST_F(R0Assert, ReportsGoToTheDebuggerInPieces)
{
    ntsim::TakeDbgPrint();
    RTAssertMsg1("x == 1", 42, "file.cpp", "func");
    EXPECT_EQ(ntsim::TakeDbgPrint(), "\n!!Assertion Failed!!\nExpression: x == 1\nLocation  : file.cpp(42) func\n");
    EXPECT_STREQ(g_szRTAssertMsg1, "\n!!Assertion Failed!!\nExpression: x == 1\nLocation  : file.cpp(42) func\n");

    Msg2("%s|%Rrc\n", "text", -8);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "text|-8\n");

    // A long piece goes out cut to one buffer of 255 characters; the report buffer has all of
    // it. (The simulated debugger keeps fewer characters of a "%s" argument, so only the start
    // is checked here.)
    std::string const sLong(300, 'y');
    Msg2("%s|%Rrc", sLong.c_str(), -8);
    std::string const sOut = ntsim::TakeDbgPrint();
    EXPECT_FALSE(sOut.empty());
    EXPECT_LE(sOut.size(), 255u);
    EXPECT_EQ(sOut, std::string(sOut.size(), 'y'));
    EXPECT_EQ(std::string(g_szRTAssertMsg2), sLong + "|-8");

    bool const fQuiet = RTAssertSetQuiet(true);
    RTAssertMsg1("q", 1, "f", "g");
    EXPECT_EQ(ntsim::TakeDbgPrint(), "");
    RTAssertSetQuiet(fQuiet);
}

TEST_F(R0Assert, PanicFollowsMayPanicOnlyAndStopsThroughTheBugCheck)
{
    // The kernel has no environment to veto a stop.
    EXPECT_TRUE(RTAssertShouldPanic());
    bool const fMayPanic = RTAssertSetMayPanic(false);
    EXPECT_FALSE(RTAssertShouldPanic());
    RTAssertSetMayPanic(fMayPanic);

    // From noexcept code, as the spin mutex's release calls it: the system thread ends there and
    // the process goes on.
    InKernel([]() noexcept { RTR0AssertPanicSystem(); });
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("bug check 0xe2"), std::string::npos) << failures[0];
}
