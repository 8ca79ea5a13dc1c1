// Runtime initialisation, termination callbacks, the build configuration, and the program frame
// as a program sees it (the option-parsing demo program).
#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/path.h>
#include <rt/thread.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(RTR3Init, RepeatedCallsSucceedAndKeepTheProgramPath)
{
    // The test main initialised the runtime already.
    EXPECT_EQ(RTR3Init(), VINF_SUCCESS);
    EXPECT_EQ(RTR3InitAndSUPLib(), VINF_SUCCESS);
    EXPECT_EQ(RTR3InitEx(0, nullptr), VINF_SUCCESS);
    EXPECT_EQ(RTR3InitEx(1, nullptr), VERR_NOT_SUPPORTED);
    EXPECT_TRUE(RTThreadIsMain(RTThreadSelf()));

    // A later call with a path records it.
    char szDir[64];
    ASSERT_EQ(RTR3InitWithProgramPath("/opt/quil/bin/prog"), VINF_SUCCESS);
    ASSERT_EQ(RTPathExecDir(szDir, sizeof(szDir)), VINF_SUCCESS);
    EXPECT_STREQ(szDir, "/opt/quil/bin");

    // A path of 4,068 bytes does not fit; the recorded one stays. 4,067 bytes fit.
    std::string const strLong = "/" + std::string(4067, 'x');
    EXPECT_EQ(RTR3InitWithProgramPath(strLong.c_str()), VERR_BUFFER_OVERFLOW);
    ASSERT_EQ(RTPathExecDir(szDir, sizeof(szDir)), VINF_SUCCESS);
    EXPECT_STREQ(szDir, "/opt/quil/bin");
    EXPECT_EQ(RTR3InitAndSUPLibWithProgramPath(strLong.substr(1).c_str()), VINF_SUCCESS);

    char szExe[4096];
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(cch, 0);
    szExe[cch] = '\0';
    EXPECT_EQ(RTR3InitWithProgramPath(szExe), VINF_SUCCESS);

    // A write to a closed pipe reports an error instead of ending the program.
    struct sigaction Action;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &Action), 0);
    EXPECT_EQ(Action.sa_handler, SIG_IGN);
}

TEST(RTR3Init, SupLibFailsWithTheStatusTheTestKnobAsksFor)
{
    struct Case
    {
        const char *pszValue;
        int rcExpected;
    } const aCases[] = {
        {"-1911", -1911}, {"-1908", VERR_VM_DRIVER_NOT_INSTALLED}, {"0", VINF_SUCCESS}, {"7", VINF_SUCCESS},
        {"-19x", VINF_SUCCESS}, {"", VINF_SUCCESS}, {"-99999999999", VINF_SUCCESS},
    };
    for (const Case &c : aCases)
    {
        ASSERT_EQ(setenv("QUIL_TEST_SUPLIB_STATUS", c.pszValue, 1), 0);
        EXPECT_EQ(RTR3InitAndSUPLib(), c.rcExpected) << c.pszValue;
        // The plain runtime knows nothing of the support library.
        EXPECT_EQ(RTR3Init(), VINF_SUCCESS) << c.pszValue;
    }
    unsetenv("QUIL_TEST_SUPLIB_STATUS");
    EXPECT_EQ(RTR3InitAndSUPLib(), VINF_SUCCESS);
}

struct CallRecord
{
    std::vector<std::string> aCalls;
};

void recordA(uint32_t enmReason, int32_t iStatus, void *pvUser)
{
    static_cast<CallRecord *>(pvUser)->aCalls.push_back("A" + std::to_string(enmReason) + "/" + std::to_string(iStatus));
}

void recordB(uint32_t, int32_t, void *pvUser)
{
    static_cast<CallRecord *>(pvUser)->aCalls.push_back("B");
}

CallRecord *g_pRegisterDuringRun;

void registerAnother(uint32_t, int32_t, void *pvUser)
{
    static_cast<CallRecord *>(pvUser)->aCalls.push_back("R");
    RTTermRegisterCallback(recordB, g_pRegisterDuringRun);
}

TEST(RTTerm, CallbacksRunLastFirstOnceEach)
{
    CallRecord Rec, Rec1;
    EXPECT_EQ(RTTermDeregisterCallback(recordA, &Rec), VERR_NOT_FOUND);
    EXPECT_EQ(RTTermRegisterCallback(nullptr, &Rec), VERR_INVALID_POINTER);

    ASSERT_EQ(RTTermRegisterCallback(recordA, &Rec), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(recordB, &Rec), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(recordA, &Rec1), VINF_SUCCESS);
    ASSERT_EQ(RTTermRegisterCallback(recordA, &Rec1), VINF_SUCCESS);
    // Of a pair registered twice one registration goes; then only the other is left.
    EXPECT_EQ(RTTermDeregisterCallback(recordA, &Rec1), VINF_SUCCESS);
    EXPECT_EQ(RTTermDeregisterCallback(recordA, &Rec1), VINF_SUCCESS);
    EXPECT_EQ(RTTermDeregisterCallback(recordA, &Rec1), VERR_NOT_FOUND);

    // A callback that registers another: it is called in the same run.
    CallRecord RecDuring;
    g_pRegisterDuringRun = &RecDuring;
    ASSERT_EQ(RTTermRegisterCallback(registerAnother, &Rec), VINF_SUCCESS);

    EXPECT_EQ(RTTermRunCallbacks(7, -3), VINF_SUCCESS);
    EXPECT_EQ(Rec.aCalls, (std::vector<std::string>{ "R", "B", "A7/-3" }));
    EXPECT_EQ(RecDuring.aCalls, std::vector<std::string>{ "B" });
    EXPECT_TRUE(Rec1.aCalls.empty());

    EXPECT_EQ(RTTermRunCallbacks(1, 0), VINF_SUCCESS);
    EXPECT_EQ(Rec.aCalls.size(), 3u);
    EXPECT_EQ(RTTermDeregisterCallback(recordA, &Rec), VERR_NOT_FOUND);

    // A new registration works after a run.
    ASSERT_EQ(RTTermRegisterCallback(recordB, &Rec1), VINF_SUCCESS);
    EXPECT_EQ(RTTermRunCallbacks(0, 0), VINF_SUCCESS);
    EXPECT_EQ(Rec1.aCalls, std::vector<std::string>{ "B" });
}

TEST(RTBldCfg, ReportsThisBuild)
{
    EXPECT_STREQ(RTBldCfgVersion(), "4.1.0_Nox");
    EXPECT_EQ(RTBldCfgRevision(), 38065u);
    EXPECT_STREQ(RTBldCfgRevisionStr(), "38065");
    EXPECT_EQ(RTBldCfgVersionMajor(), 4u);
    EXPECT_EQ(RTBldCfgVersionMinor(), 1u);
    EXPECT_EQ(RTBldCfgVersionBuild(), 0u);

    struct utsname Uts;
    ASSERT_EQ(uname(&Uts), 0);
    std::string strSys = Uts.sysname;
    for (char &ch : strSys)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(strSys, RTBldCfgTarget());
#if defined(__x86_64__)
    EXPECT_STREQ(RTBldCfgTargetArch(), "amd64");
#elif defined(__aarch64__)
    EXPECT_STREQ(RTBldCfgTargetArch(), "arm64");
#endif
    EXPECT_EQ(std::string(RTBldCfgTarget()) + "." + RTBldCfgTargetArch(), RTBldCfgTargetDotArch());
#if defined(__clang__)
    EXPECT_STREQ(RTBldCfgCompiler(), "clang");
#elif defined(__GNUC__)
    EXPECT_STREQ(RTBldCfgCompiler(), "gcc");
#endif
#ifdef NDEBUG
    EXPECT_STREQ(RTBldCfgType(), "release");
#else
    EXPECT_STREQ(RTBldCfgType(), "debug");
#endif
}

/** Runs the demo program with the given environment and arguments; output and exit code. */
struct DemoResult
{
    std::string strOut;
    std::string strErr;
    int iExit;
};

DemoResult runDemo(const std::string &strEnv, const std::string &strArgs)
{
    char szErr[] = "/tmp/quilrt-demo-err-XXXXXX";
    int const fdErr = mkstemp(szErr);
    EXPECT_GE(fdErr, 0);
    close(fdErr);
    std::string const strCmd = strEnv + " " QUIL_GETOPT_DEMO_PATH " " + strArgs + " 2>" + szErr;
    DemoResult Result;
    FILE *pPipe = popen(strCmd.c_str(), "r");
    char szBuf[512];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        Result.strOut.append(szBuf, cb);
    int const iStatus = pclose(pPipe);
    Result.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    if (FILE *pErr = fopen(szErr, "r"))
    {
        while ((cb = fread(szBuf, 1, sizeof(szBuf), pErr)) > 0)
            Result.strErr.append(szBuf, cb);
        fclose(pErr);
    }
    unlink(szErr);
    return Result;
}

TEST(ProgramFrame, OptionParsingDemoProgram)
{
    struct
    {
        const char *pszEnv;
        const char *pszArgs;
        const char *pszOut;
        const char *pszErr;
        int iExit;
    } const aCases[] = {
        { "", "--bogus", "", "quilrt-getopt-demo: error: Unknown option: '--bogus'\n", 2 },
        { "", "-v a --name x -- -w", "option v\nargument a\nname x\nargument -w\nargv: -v a --name x -- -w\n", "", 0 },
        { "QUIL_DEMO_OPTS_FIRST=1", "a -v b -w", "option v\noption w\nargument a\nargument b\nargv: -v -w a b\n", "", 0 },
        { "QUIL_DEMO_OPTS_FIRST=1", "a --count 7 b", "count 7\nargument a\nargument b\nargv: --count 7 a b\n", "", 0 },
        { "", "--disk3=foo --disk12 bar", "disk 3 foo\ndisk 12 bar\nargv: --disk3=foo --disk12 bar\n", "", 0 },
        { "", "--disk", "", "quilrt-getopt-demo: error: --disk: The option requires an index, but none was given.\n", 2 },
        { "", "--count 0x", "", "quilrt-getopt-demo: error: --count: The option value has an invalid format.\n", 2 },
        { "", "-x", "", "quilrt-getopt-demo: error: Unknown option: '-x'\n", 2 },
        { "", "-?", "usage: quilrt-getopt-demo [-v] [-w] [--name <text>] [--disk<N> <text>] [--count <n>] [args...]\n", "", 0 },
        { "", "--version", "4.1.0_Noxr38065\n", "", 0 },
        // The first initialisation fails before a program path is recorded: no name in front.
        { "QUIL_DEMO_INIT_VERSION=1", "-v", "", "fatal error: RTR3Init: VERR_NOT_SUPPORTED\n", 3 },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(std::string(Case.pszEnv) + " " + Case.pszArgs);
        DemoResult const Result = runDemo(Case.pszEnv, Case.pszArgs);
        EXPECT_EQ(Result.strOut, Case.pszOut);
        EXPECT_EQ(Result.strErr, Case.pszErr);
        EXPECT_EQ(Result.iExit, Case.iExit);
    }
}

} // namespace
