// The support-driver programs through their command lines, also copied into a folder that
// lacks the driver image or a module; the ring-0 programs' reading of several-message answers;
// the call-host jump routines called directly.
#include <diag/r0-driver.h>

#include "CallHostJmp.h"

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/test.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// iExit stays -1 if the program could not be started and becomes -1 if a signal ended it, so
// neither case matches an expected exit status.
struct ProgramRun
{
    int iExit = -1;
    std::string strOut;   // standard output and error together
};

// The command goes through the shell, so callers quote paths themselves. The output is read to its
// end before pclose, because a program blocked on a full pipe would never exit.
ProgramRun runProgram(const std::string &strCmd)
{
    ProgramRun r;
    FILE *pPipe = popen((strCmd + " 2>&1").c_str(), "r");
    if (!pPipe)
        return r;
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
        r.strOut.append(szBuf, cb);
    int const iStatus = pclose(pPipe);
    r.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    return r;
}

/** A folder of its own, removed afterwards. */
class TempDir
{
public:
    TempDir()
    {
        char szTemplate[] = "/tmp/diag-sup-test-XXXXXX";
        const char *psz = mkdtemp(szTemplate);
        m_Path = psz ? psz : "";
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    // remove_all deletes symbolic links themselves and does not follow them, so the real driver
    // image behind a link in the folder survives.
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_Path, ec);
    }
    fs::path operator/(const std::string &strName) const { return m_Path / strName; }

private:
    fs::path m_Path;
};

/** The program copied into dir, with the driver image beside it or not. */
std::string copyProgram(const TempDir &dir, const char *pszProgram, bool fWithDriver)
{
    fs::path const src(pszProgram);
    fs::copy_file(src, dir / src.filename().string());
    // The link target is made canonical because a relative target would be resolved from the
    // folder of the link, not from the current directory. Without the link, the copy finds no
    // driver and cannot open a session.
    if (fWithDriver)
        fs::create_symlink(fs::canonical(src.parent_path() / "QuilDrv.so"), dir / "QuilDrv.so");
    return (dir / src.filename().string()).string();
}

TEST(DiagSupPrograms, SessionOpensAndFailsWithoutDriver)
{
    ProgramRun r = runProgram(DIAG_INIT);
    EXPECT_EQ(r.iExit, 0) << r.strOut;
    // Both lines are matched as one string, which also requires that nothing is printed between
    // opening and closing the session.
    EXPECT_NE(r.strOut.find("diag-init: SUPR3Init -> rc=0\ndiag-init: SUPR3Term -> rc=0\n"), std::string::npos)
        << r.strOut;

    TempDir dir;
    r = runProgram(copyProgram(dir, DIAG_INIT, false));
    // A process hands on only the low eight bits of its status, so the negative code must be
    // masked before comparing: -1908 & 0xFF is 140.
    EXPECT_EQ(r.iExit, VERR_VM_DRIVER_NOT_INSTALLED & 0xFF) << r.strOut;
    EXPECT_NE(r.strOut.find("diag-init: SUPR3Init -> rc=-1908\n"), std::string::npos) << r.strOut;
    // A session that failed to open must not be closed.
    EXPECT_EQ(r.strOut.find("SUPR3Term"), std::string::npos) << r.strOut;
}

TEST(DiagSupPrograms, PagingModeAndPages)
{
    ProgramRun r = runProgram(DIAG_GET_PAGING_MODE);
    EXPECT_EQ(r.iExit, 0);
    // The whole output is compared here, so an additional line fails the test as well.
    EXPECT_EQ(r.strOut, "SUPPAGINGMODE_AMD64_GLOBAL_NX\nSUPR3Term -> rc=VINF_SUCCESS\n");
    r = runProgram(DIAG_PAGE);
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.strOut, "diag-page: SUCCESS\n");
}

TEST(DiagSupPrograms, LoadModule)
{
    TempDir dir;
    std::string const strText = (dir / "notes.txt").string();
    std::ofstream(strText) << "not a module\n";
    // The module is taken from the program's own build folder, a real one that the driver can
    // load.
    std::string const strModule = (fs::path(DIAG_SUP_LOAD_MODULE).parent_path() / "diagR0SemMutex.r0").string();
    static const struct
    {
        std::string strArgs;
        int iExit;
        // Matched anywhere in the output. For the loaded module it stops after "at ", because the
        // address that follows differs between runs.
        std::string strLine;
    } s_aCases[] = {
        {"", 0, ""},
        {"--version", 0, "$Revision: 35188 $\n"},
        {"'" + strModule + "'", 0, "Loaded '" + strModule + "' at "},
        {"'" + strText + "'", 1,
         "VERR_INVALID_EXE_SIGNATURE when attempting to load '" + strText + "': '" + strText
             + "' is not a 64-bit ELF object\n"},
        // The first failure ends the program: the module after the text file is not loaded.
        {"'" + strText + "' '" + strModule + "'", 1, "when attempting to load '" + strText + "'"},
    };
    for (const auto &c : s_aCases)
    {
        ProgramRun r = runProgram(std::string(DIAG_SUP_LOAD_MODULE) + " " + c.strArgs);
        EXPECT_EQ(r.iExit, c.iExit) << c.strArgs << "\n" << r.strOut;
        // A case without an expected line must print nothing at all. Searching for an empty text
        // would succeed on every output and prove nothing.
        if (c.strLine.empty())
        {
            EXPECT_EQ(r.strOut, "") << c.strArgs;
        }
        else
        {
            EXPECT_NE(r.strOut.find(c.strLine), std::string::npos) << c.strArgs << "\n" << r.strOut;
        }
        EXPECT_EQ(r.strOut.find("diag-sup-host:"), std::string::npos) << r.strOut;
    }
}

TEST(DiagSupPrograms, RingZeroProgramsWithoutTheirModule)
{
    static const struct
    {
        const char *pszProgram;
        // The name serves twice: as the module's file name before ".r0" and as the prefix of the
        // program's summary line.
        const char *pszName;
    } s_aPrograms[] = {
        {DIAG_R0_SEM_MUTEX, "diagR0SemMutex"},
        {DIAG_R0_TIMER, "diagR0Timer"},
        {DIAG_R0_PREEMPTION, "diagR0ThreadPreemption"},
        {DIAG_R0_MEM_USER_KERNEL, "diagR0MemUserKernel"},
    };
    for (const auto &p : s_aPrograms)
    {
        TempDir dir;
        // The driver image is linked in but the module is not, so the session opens and the one
        // recorded error has to come from loading the module.
        ProgramRun r = runProgram(copyProgram(dir, p.pszProgram, true));
        EXPECT_EQ(r.iExit, 1) << r.strOut;
        // The failed check must name the module in the copy's folder, which shows that the program
        // looks beside itself and not in the folder it was copied from.
        std::string const strModule = (dir / (std::string(p.pszName) + ".r0")).string();
        EXPECT_NE(r.strOut.find("SUPR3LoadServiceModule(" + strModule + ","), std::string::npos) << r.strOut;
        EXPECT_NE(r.strOut.find(std::string(p.pszName) + ": FAILURE - 1 errors"), std::string::npos) << r.strOut;
    }
}

TEST(DiagSupPrograms, MemoryProgramPassesSanity)
{
    // The simulated kernel's pool lies in the process's own address range, so the module's
    // kernel-address check fails the basics; the sanity calls must pass before it.
    ProgramRun r = runProgram(DIAG_R0_MEM_USER_KERNEL);
    // The exit status is not checked, because the basics fail on this simulated kernel and the
    // program as a whole does not succeed.
    EXPECT_NE(r.strOut.find("diagR0MemUserKernel: Sanity: PASSED"), std::string::npos) << r.strOut;
    EXPECT_EQ(r.strOut.find("diag-sup-host:"), std::string::npos) << r.strOut;
}

TEST(DiagTimerResolution, LineShape)
{
    ProgramRun r = runProgram(DIAG_NT_GET_TIMER_RESOLUTION);
    EXPECT_EQ(r.iExit, 0);
    std::smatch m;
    // regex_match requires the entire output to have this shape, with eight or more digits per
    // number. It is an ASSERT because the captured groups are converted below and exist only after
    // a match.
    ASSERT_TRUE(std::regex_match(r.strOut, m,
                                 std::regex("NtQueryTimerResolution -> Max=([0-9]{8,})ns Min=([0-9]{8,})ns "
                                            "Cur=([0-9]{8,})ns\n")))
        << r.strOut;
    // The coarsest resolution is not finer than the finest.
    EXPECT_GE(std::stoull(m[1]), std::stoull(m[2]));
}

// Feeds answer texts to DiagR0SplitAnswer on a test instance made anew for each test. Failures
// recorded there belong to that instance and do not fail the surrounding gtest case, so tests can
// provoke them and count them.
class DiagR0Answers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RTR3Init();
        ASSERT_EQ(RTTestCreate("answers", &m_hTest), VINF_SUCCESS);
    }
    void TearDown() override
    {
        // The instance prints a summary that may report the failures provoked on purpose. It is
        // captured and dropped so that the log does not show them as real ones.
        testing::internal::CaptureStdout();
        RTTestSummaryAndDestroy(m_hTest);
        testing::internal::GetCapturedStdout();
    }
    /** The lines the answer printed and the failures it recorded. */
    std::string Split(std::string strAnswer, uint32_t *pcFailures, bool *pfFailed, size_t cbBuf = 64)
    {
        // The buffer is zero-filled, so a shorter answer is terminated by what follows it. An
        // answer of cbBuf bytes or more fills the buffer without a terminator, which is what the
        // last-byte test needs.
        std::string buf(cbBuf, '\0');
        std::memcpy(buf.data(), strAnswer.data(), std::min(strAnswer.size(), cbBuf));
        // The error count of the instance adds up over the calls of one test, so only the
        // difference belongs to this answer.
        uint32_t const cBefore = RTTestErrorCount(m_hTest);
        testing::internal::CaptureStdout();
        *pfFailed = DiagR0SplitAnswer(m_hTest, buf.data(), buf.size());
        std::string strOut = testing::internal::GetCapturedStdout();
        *pcFailures = RTTestErrorCount(m_hTest) - cBefore;
        return strOut;
    }
    RTTEST m_hTest = nullptr;
};

TEST_F(DiagR0Answers, SplitsMessagesAtTwoNewlines)
{
    static const struct
    {
        const char *pszAnswer;
        uint32_t cFailures;
        std::vector<std::string> aInfo;      // lines printed as information, in order
        std::vector<std::string> aFailures;  // texts of the failures
    } s_aCases[] = {
        {"?info\n\n!broken", 1, {"info"}, {"broken"}},
        {"?a\n\n\n?b\n\n", 0, {"a", "b"}, {}},
        // One newline does not end a message.
        {"?one\n?two", 0, {"one\n?two"}, {}},
        {"!x\n\n!y", 2, {}, {"x", "y"}},
        {"", 0, {}, {}},
    };
    for (const auto &c : s_aCases)
    {
        uint32_t cFailures = 0;
        bool fFailed = false;
        std::string const strOut = Split(c.pszAnswer, &cFailures, &fFailed);
        EXPECT_EQ(cFailures, c.cFailures) << c.pszAnswer;
        // The return value must agree with the recorded failures: true as soon as one message is a
        // failure, false for information alone and for an empty answer.
        EXPECT_EQ(fFailed, c.cFailures != 0) << c.pszAnswer;
        size_t off = 0;
        for (const std::string &s : c.aInfo)
        {
            size_t const offFound = strOut.find(s + "\n", off);
            EXPECT_NE(offFound, std::string::npos) << c.pszAnswer << " -> " << strOut;
            // Moving behind the text just found makes the next one appear later in the output,
            // which checks the order. After a miss the offset stays, so the remaining texts are
            // still searched from a valid position.
            off = offFound == std::string::npos ? off : offFound + s.size();
        }
        for (const std::string &s : c.aFailures)
            EXPECT_NE(strOut.find("FAILED: " + s), std::string::npos) << c.pszAnswer << " -> " << strOut;
        // The leading mark must not be printed. This runs for "info" and for the cases without
        // information lines; "one\n?two" has to be left out, since its second question mark is
        // part of the text.
        if (c.aInfo.empty() || c.aInfo[0][0] == 'i')
        {
            EXPECT_EQ(strOut.find("?"), std::string::npos) << strOut;
        }
    }
}

TEST_F(DiagR0Answers, LastByteOfTheBufferEndsTheText)
{
    uint32_t cFailures = 0;
    bool fFailed = false;
    // Of the 16 characters only "?" and seven z fit into the 8 bytes. The last byte gives way to
    // the terminator and the mark is removed, so six z are printed and a seventh would mean a read
    // to the very end.
    std::string const strOut = Split(std::string(16, 'z').replace(0, 1, "?"), &cFailures, &fFailed, 8);
    EXPECT_EQ(cFailures, 0u);
    EXPECT_NE(strOut.find("zzzzzz\n"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("zzzzzzz"), std::string::npos) << strOut;
}

// The call-host jump on a private stack of its own.
CallHostJmpBuf g_Jmp;
// The workers receive only two integers, so they report through globals. SetUp resets these for
// each test.
int g_cWorkerCalls;
int g_rcLongJmp;

// Leaves through the long jump on its first pass and does not reach the return. When the buffer is
// armed again, CallHostLongJmp returns here, its status is stored, and 7 becomes the result of
// that second CallHostSetJmp.
int jumpingWorker(uintptr_t uArg1, uintptr_t uArg2)
{
    g_cWorkerCalls++;
    g_rcLongJmp = CallHostLongJmp(&g_Jmp, int(uArg1 + uArg2));
    return 7;
}

// Returns 1 where jumpingWorker returns 7, so the result of CallHostSetJmp tells which of the two
// ran to its end.
int countingWorker(uintptr_t, uintptr_t)
{
    g_cWorkerCalls++;
    return 1;
}

class CallHostJmp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pvStack = mmap(nullptr, VMM_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m_pvStack, MAP_FAILED);
        // A zeroed buffer counts as not armed (rip is 0) and has no private stack. Tests set
        // pvSavedStack themselves before arming.
        std::memset(&g_Jmp, 0, sizeof(g_Jmp));
        g_cWorkerCalls = 0;
        // Starts at a value other than 0, so a later 0 proves that the resumed long jump really
        // returned and stored its status.
        g_rcLongJmp = 1;
    }
    void TearDown() override { munmap(m_pvStack, VMM_STACK_SIZE); }
    void *m_pvStack = nullptr;
};

TEST_F(CallHostJmp, RefusesWithoutStackOrArming)
{
    // A jump on a buffer nobody armed returns at once and changes nothing.
    g_Jmp.pvSavedStack = m_pvStack;
    CallHostJmpBuf const before = g_Jmp;
    EXPECT_EQ(CallHostLongJmp(&g_Jmp, 42), VERR_INTERNAL_ERROR_4);
    EXPECT_EQ(std::memcmp(&before, &g_Jmp, sizeof(g_Jmp)), 0);

    // Arming without a private stack does not call the worker.
    g_Jmp.pvSavedStack = nullptr;
    EXPECT_EQ(CallHostSetJmp(&g_Jmp, countingWorker, 0, 0), VERR_INTERNAL_ERROR_2);
    EXPECT_EQ(g_cWorkerCalls, 0);
    // The refused call must leave the buffer unarmed; otherwise a later long jump would go to a
    // place that was never set up.
    EXPECT_EQ(g_Jmp.rip, 0u);
}

TEST_F(CallHostJmp, JumpsOutAndResumes)
{
    g_Jmp.pvSavedStack = m_pvStack;
    EXPECT_EQ(CallHostSetJmp(&g_Jmp, countingWorker, 0, 0), 1);
    EXPECT_EQ(g_Jmp.rip, 0u) << "disarmed after the worker returned";

    // The worker jumps out with its status; the next arming resumes it where it left off.
    EXPECT_EQ(CallHostSetJmp(&g_Jmp, jumpingWorker, 40, 2), 42);
    EXPECT_TRUE(g_Jmp.fInCall);
    EXPECT_NE(g_Jmp.rip, 0u) << "still armed after the jump";
    // The saved stack pointer must lie inside the mapped block. That shows the worker ran on the
    // private stack, whose contents survive the jump, and not on the caller's stack.
    auto const uStack = reinterpret_cast<uintptr_t>(m_pvStack);
    EXPECT_GT(g_Jmp.SpResume, uStack);
    EXPECT_LT(g_Jmp.SpResume, uStack + 8128);
    EXPECT_EQ(g_Jmp.SavedEbp + 8, g_Jmp.SavedFp);
    // countingWorker is passed but not started, because the buffer is marked as being in a call.
    // The 7 comes from the interrupted jumpingWorker finishing.
    EXPECT_EQ(CallHostSetJmp(&g_Jmp, countingWorker, 0, 0), 7);
    EXPECT_EQ(g_rcLongJmp, 0);
    // One call of countingWorker at the start and one of jumpingWorker; a third would mean that
    // the resume had started a worker afresh.
    EXPECT_EQ(g_cWorkerCalls, 2) << "resumed, not started anew";
    EXPECT_FALSE(g_Jmp.fInCall);
    EXPECT_EQ(g_Jmp.rip, 0u);
}

} // namespace
