// The 32-bit error unit, loaded into a 32-bit program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ErrorUnitX86, LoadsIntoA32BitProgramAndEndsItOnACall)
{
#ifndef QUIL_ERRORSPU_X86_CHECK
    GTEST_SKIP() << "no 32-bit toolchain: the 32-bit error unit is not built";
#else
    char szOut[] = "/tmp/errorspu-x86-XXXXXX";
    int const fd = mkstemp(szOut);
    ASSERT_GE(fd, 0);
    close(fd);
    // Where the kernel cannot run 32-bit programs the build found an emulator for them.
    std::string cmd = QUIL_X86_EMULATOR[0] ? std::string("'" QUIL_X86_EMULATOR "' ") : std::string();
    cmd += std::string("'" QUIL_ERRORSPU_X86_CHECK "' '" QUIL_ERRORSPU_X86 "' >") + szOut + " 2>&1";
    int const status = std::system(cmd.c_str());
    FILE *pFile = fopen(szOut, "r");
    ASSERT_NE(pFile, nullptr);
    std::string text;
    char buf[1024];
    size_t cb;
    while ((cb = fread(buf, 1, sizeof(buf), pFile)) > 0)
        text.append(buf, cb);
    fclose(pFile);
    unlink(szOut);

    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("32-bit error unit: 694 slots\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OpenGL Error: ERROR SPU: Unsupported function glBegin called!\n"), std::string::npos) << text;
#endif
}

} // namespace
