// The diagnostics frame end to end: a program on the report interface (diag-report-demo) and
// the runner that gives each CTest entry its folder and verdict (cmake/quil-diag-run).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ProcRun
{
    int iStatus = -1;   ///< wait status
    std::string strOut; ///< standard output and error

    int exitCode() const { return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1; }
    int signal() const { return WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0; }
    bool has(const std::string &strLine) const { return strOut.find(strLine + "\n") != std::string::npos; }
};

/** Runs the program with the extra environment entries ("NAME=value"), collecting its output. */
ProcRun run(const std::vector<std::string> &aArgs, const std::vector<std::string> &aEnv = {})
{
    int aiPipe[2];
    EXPECT_EQ(pipe(aiPipe), 0);
    pid_t const pid = fork();
    if (pid == 0)
    {
        dup2(aiPipe[1], 1);
        dup2(aiPipe[1], 2);
        close(aiPipe[0]);
        close(aiPipe[1]);
        for (const std::string &str : aEnv)
            putenv(strdup(str.c_str()));
        std::vector<char *> apszArgv;
        for (const std::string &str : aArgs)
            apszArgv.push_back(const_cast<char *>(str.c_str()));
        apszArgv.push_back(nullptr);
        execv(apszArgv[0], apszArgv.data());
        _exit(127);
    }
    close(aiPipe[1]);
    ProcRun R;
    char ach[4096];
    ssize_t cb;
    while ((cb = read(aiPipe[0], ach, sizeof(ach))) > 0)
        R.strOut.append(ach, size_t(cb));
    close(aiPipe[0]);
    waitpid(pid, &R.iStatus, 0);
    return R;
}

ProcRun demo(const char *pszMode, const std::vector<std::string> &aEnv = {})
{
    return run({DIAG_REPORT_DEMO, pszMode}, aEnv);
}

TEST(DiagReport, RecordsEveryFailureAndFailsTheSummary)
{
    ProcRun const R = demo("two-failures");
    EXPECT_EQ(R.exitCode(), 1) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: TESTING...")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILED: the first failure: VERR_BUFFER_OVERFLOW")) << R.strOut;
    EXPECT_NE(R.strOut.find("FAILED: line "), std::string::npos) << R.strOut;
    EXPECT_NE(R.strOut.find(": 1 + 1 == 3\n"), std::string::npos) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo:   i=0x2a")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: first: FAILED (1 errors)")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: second: FAILED (1 errors)")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: third: PASSED")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILURE - 2 errors")) << R.strOut;
}

TEST(DiagReport, CheckRoutinesRecordTheThreeShapesWithTheGivenLine)
{
    ProcRun const R = demo("checks");
    EXPECT_EQ(R.exitCode(), 1) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILED: line 1234: RTStrCopy(psz, 4, \"abcd\"): expected VINF_SUCCESS, got "
                      "VERR_BUFFER_OVERFLOW"))
        << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILED: line 77: RTFileOpen(&hFile): VERR_FILE_NOT_FOUND")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILED: line 9: cArgs == 12")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILURE - 3 errors")) << R.strOut;
}

TEST(DiagReport, SkipReturnsFourAfterTheReason)
{
    ProcRun const R = demo("skip");
    EXPECT_EQ(R.exitCode(), 4) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: nothing to check on this host")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: SKIPPED")) << R.strOut;
}

TEST(DiagReport, WorkerCountsIntoTheProgramsInstanceAfterSetDefault)
{
    ProcRun const R = demo("worker");
    EXPECT_EQ(R.exitCode(), 1) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILED: recorded by the worker")) << R.strOut;
    EXPECT_EQ(R.strOut.find("lost"), std::string::npos) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: errors: 1")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: FAILURE - 1 errors")) << R.strOut;
}

TEST(DiagReport, OneByteBeyondAGuardedBlockFaults)
{
    // The sanitizer would turn the fault into its own report and an abort.
    std::vector<std::string> const aEnv = {std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "")
                                           + ":handle_segv=0"};
    for (const char *pszMode : {"overrun", "underrun"})
    {
        ProcRun const R = demo(pszMode, aEnv);
        EXPECT_EQ(R.signal(), SIGSEGV) << pszMode << ":\n" << R.strOut;
        EXPECT_TRUE(R.has("diag-report-demo: the four bytes are writable")) << pszMode << ":\n" << R.strOut;
    }
}

TEST(DiagReport, MaxLevelFromTheEnvironment)
{
    ProcRun const R = demo("levels");
    EXPECT_EQ(R.exitCode(), 0) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: level 3")) << R.strOut;
    EXPECT_EQ(R.strOut.find("level 4"), std::string::npos) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: two pieces, one line")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: throughput: 1234 KiB/s")) << R.strOut;
    EXPECT_TRUE(R.has("diag-report-demo: SUCCESS")) << R.strOut;

    ProcRun const R4 = demo("levels", {"QUIL_TEST_MAX_LEVEL=4"});
    EXPECT_TRUE(R4.has("diag-report-demo: level 4")) << R4.strOut;
    EXPECT_EQ(R4.strOut.find("level 5"), std::string::npos) << R4.strOut;

    ProcRun const R1 = demo("levels", {"QUIL_TEST_MAX_LEVEL=1"});
    EXPECT_TRUE(R1.has("diag-report-demo: level 1")) << R1.strOut;
    EXPECT_EQ(R1.strOut.find("level 2"), std::string::npos) << R1.strOut;
}

// The runner, on small shell programs.
class DiagRunner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/diag-runner-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(szTemplate));
        m_strRuns = szTemplate;
    }
    void TearDown() override { std::filesystem::remove_all(m_strRuns); }

    ProcRun runner(const std::string &strScript, std::vector<std::string> aOptions = {})
    {
        std::vector<std::string> aArgs = {QUIL_DIAG_RUNNER, "--work", m_strRuns, "--name", "prog"};
        aArgs.insert(aArgs.end(), aOptions.begin(), aOptions.end());
        aArgs.insert(aArgs.end(), {"--", "/bin/sh", "-c", strScript});
        return run(aArgs);
    }

    std::vector<std::string> runFolders() const
    {
        std::vector<std::string> aNames;
        for (const auto &Entry : std::filesystem::directory_iterator(m_strRuns))
            aNames.push_back(Entry.path().string());
        return aNames;
    }

    std::string m_strRuns;
};

TEST_F(DiagRunner, EachRunGetsAFreshFolderThatAPassingRunRemoves)
{
    // Fails when it finds what a run before it left behind.
    std::string const strScript = "[ ! -e left-behind ] && touch left-behind && echo 'prog: SUCCESS'";
    for (int i = 0; i < 2; i++)
    {
        ProcRun const R = runner(strScript);
        EXPECT_EQ(R.exitCode(), 0) << R.strOut;
    }
    EXPECT_TRUE(runFolders().empty());
}

TEST_F(DiagRunner, TemporaryFolderAndHomeLieInsideTheRunsFolder)
{
    std::string const strScript = "run=$(dirname \"$PWD\"); [ \"$TMPDIR\" = \"$run/tmp\" ] && [ \"$TMP\" = \"$run/tmp\" ]"
                                  " && [ -d \"$TMPDIR\" ] && [ \"$HOME\" = \"$run/home\" ] && [ -d \"$HOME\" ]"
                                  " && echo 'prog: SUCCESS'";
    ProcRun const R = runner(strScript, {"--home"});
    EXPECT_EQ(R.exitCode(), 0) << R.strOut;
    ProcRun const RNoHome = runner(strScript);
    EXPECT_EQ(RNoHome.exitCode(), 1) << RNoHome.strOut;
}

TEST_F(DiagRunner, AFailingRunKeepsItsFolder)
{
    ProcRun const R = runner("touch evidence; echo 'prog: FAILURE - 1 errors'; exit 1");
    EXPECT_EQ(R.exitCode(), 1) << R.strOut;
    EXPECT_NE(R.strOut.find("exited with status 1, expected 0"), std::string::npos) << R.strOut;
    std::vector<std::string> const aFolders = runFolders();
    ASSERT_EQ(aFolders.size(), 1u);
    EXPECT_NE(R.strOut.find("kept: " + aFolders[0]), std::string::npos) << R.strOut;
    EXPECT_TRUE(std::filesystem::exists(aFolders[0] + "/cwd/evidence"));
    EXPECT_TRUE(std::filesystem::exists(aFolders[0] + "/output"));
}

TEST_F(DiagRunner, VerdictTable)
{
    struct Case
    {
        const char *pszScript;
        std::vector<std::string> aOptions;
        int iExpected;
    };
    const Case aCases[] = {
        {"echo 'prog: SUCCESS'", {}, 0},
        {"echo 'hello'", {}, 1},                                   // exit 0 without the summary line
        {"echo 'prog: SUCCESS and more'", {}, 1},                  // the line must stand alone
        {"echo 'prog: SUCCESS'; exit 1", {}, 1},                   // the wrong status
        {"echo 'prog: SKIPPED'; exit 4", {}, 4},                   // skipped
        {"exit 4", {}, 1},                                         // status 4 without the line
        {"echo 'tstVD: SUCCESS'", {"--summary", "tstVD: SUCCESS"}, 0},
        {"echo 'warning'; exit 1", {"--exit", "1", "--summary", "warning"}, 0},
        {"echo 'prog: SUCCESS'; kill -SEGV $$", {}, 1},
    };
    for (const Case &C : aCases)
    {
        ProcRun const R = runner(C.pszScript, C.aOptions);
        EXPECT_EQ(R.exitCode(), C.iExpected) << C.pszScript << ":\n" << R.strOut;
    }
}

} // namespace
