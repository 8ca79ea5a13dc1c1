// The monitor smoke shell: its three lines and exit code 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

TEST(DiagVmmHwAccm, SaysWhyTheCheckDoesNotRunAndFails)
{
    FILE *pPipe = popen("'" DIAG_VMM_HW_ACCM "' 2>&1", "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strOut;
    char szBuf[1024];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        strOut.append(szBuf, cb);
    int const iStatus = pclose(pPipe);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 1) << iStatus;
    EXPECT_EQ(strOut, "diag-vmm-hw-accm: This testcase hits a bunch of breakpoint assertions which\n"
                      "diag-vmm-hw-accm: causes kernel panics on linux regardless of what\n"
                      "diag-vmm-hw-accm: RTAssertDoBreakpoint returns. Only checked AMD-V on linux.\n");
}
