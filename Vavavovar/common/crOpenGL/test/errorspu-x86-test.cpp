// 32-bit programs of the 3D stack: the error unit and the client driver loaded into 32-bit
// programs, and the client driver's entry points in their 32-bit form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#ifdef QUIL_X86_EMULATOR
/** Runs the 32-bit command line; its exit status and what it printed. */
int runX86(const std::string &args, std::string *pText)
{
    char szOut[] = "/tmp/quilogl-x86-XXXXXX";
    int const fd = mkstemp(szOut);
    if (fd < 0)
        return -1;
    close(fd);
    // Where the kernel cannot run 32-bit programs the build found an emulator for them.
    std::string cmd = QUIL_X86_EMULATOR[0] ? std::string("'" QUIL_X86_EMULATOR "' ") : std::string();
    cmd += args + " >" + szOut + " 2>&1";
    int const status = std::system(cmd.c_str());
    pText->clear();
    if (FILE *pFile = fopen(szOut, "r"))
    {
        char buf[1024];
        size_t cb;
        while ((cb = fread(buf, 1, sizeof(buf), pFile)) > 0)
            pText->append(buf, cb);
        fclose(pFile);
    }
    unlink(szOut);
    return status;
}
#endif

TEST(ErrorUnitX86, LoadsIntoA32BitProgramAndEndsItOnACall)
{
#ifndef QUIL_ERRORSPU_X86_CHECK
    GTEST_SKIP() << "no 32-bit toolchain: the 32-bit error unit is not built";
#else
    std::string text;
    int const status = runX86("'" QUIL_ERRORSPU_X86_CHECK "' '" QUIL_ERRORSPU_X86 "'", &text);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("32-bit error unit: 694 slots\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OpenGL Error: ERROR SPU: Unsupported function glBegin called!\n"), std::string::npos) << text;
#endif
}

TEST(EntryPointsX86, JumpThroughTheirSlotsWithArgumentsAndResultsIntact)
{
#ifndef QUIL_ENTRY_POINTS_X86_CHECK
    GTEST_SKIP() << "no 32-bit toolchain: the 32-bit entry points are not built";
#else
    std::string text;
    int const status = runX86("'" QUIL_ENTRY_POINTS_X86_CHECK "'", &text);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text, "entry points: ok\n");
#endif
}

TEST(QuilOGLX86, OpensInA32BitProgramAndRefusesTheLoadWithoutTheService)
{
#ifndef QUIL_QUILOGL_X86_CHECK
    GTEST_SKIP() << "no 32-bit toolchain: the 32-bit client driver is not built";
#else
    std::string text;
    int const status = runX86("'" QUIL_QUILOGL_X86_CHECK "' '" QUIL_QUILOGL_X86 "'", &text);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("Failed to connect to host (is guest 3d acceleration enabled?), aborting ICD load."),
              std::string::npos) << text;
    EXPECT_NE(text.find("YOU ARE CALLING A NULLED FUNCTION (Accum)"), std::string::npos) << text;
    EXPECT_NE(text.find("QuilOGL-x86: ok\n"), std::string::npos) << text;
#endif
}

} // namespace
