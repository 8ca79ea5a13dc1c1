// Reporting: prefixes, suffixes, the debug sink, the fatal path and its environment switches.
#include "cr_dll.h"
#include "cr_endian.h"
#include "cr_environment.h"
#include "cr_error.h"
#include "cr_mem.h"
#include "cr_threads.h"

#include "fresh-process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// Prepares the death tests and fresh-process tests below in the same way before each body; the
// environment itself is cleared inside the individual child processes.
class CrReport : public testing::Test
{
protected:
    void SetUp() override { crtest::useFreshProcesses(); }
};

// Runs as a signal handler, so it uses write, which is allowed there, instead of stdio. The length
// leaves out the string's terminator.
void writeHandlerNote(int)
{
    static const char s_szNote[] = "termination handler ran\n";
    ssize_t const cb = write(2, s_szNote, sizeof(s_szNote) - 1);
    (void)cb;
}

// The variables and the SIGTERM handler are set inside the child process that runs each statement,
// so they do not reach later tests. The patterns are anchored at both ends, so any additional
// output fails the match.
TEST_F(CrReport, ErrorReportsAndExitsOneWithAndWithoutTerminationHandler)
{
    // Without a handler; the debugger switch does nothing without a tracer, and there is no box.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        setenv("CR_DEBUG_ON_ERROR", "1", 1);
        setenv("CR_GUI_ERROR", "1", 1);
        crError("boom %d", 7);
    }, testing::ExitedWithCode(1), "^OpenGL Error: boom 7\n$");

    // A handler runs after the report, and the process still ends with status 1.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        signal(SIGTERM, writeHandlerNote);
        crError("boom %d", 8);
    }, testing::ExitedWithCode(1), "^OpenGL Error: boom 8\ntermination handler ran\n$");
}

// Three combinations of the switch and errno are tried, and only both together change the output.
// errno is assigned right before crError, after the setenv calls, because any library call in
// between could alter it.
TEST_F(CrReport, ErrorShowsPendingPlatformErrorOnlyWhenAsked)
{
    // No pending error: the plain prefix even with the switch on.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        setenv("CR_WINDOWS_ERRORS", "1", 1);
        errno = 0;
        crError("plain");
    }, testing::ExitedWithCode(1), "^OpenGL Error: plain\n$");

    // With the block shown, the prefix also changes from "OpenGL Error" to "CR Error" with a host
    // and a number. The host comes from CR_HOSTNAME, cut at its first dot.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        setenv("CR_WINDOWS_ERRORS", "1", 1);
        setenv("CR_HOSTNAME", "render1.example.org", 1);
        errno = ENOENT;
        crError("with block");
    }, testing::ExitedWithCode(1),
       "^\t-----------------------\n\tWindows ERROR: No such file or directory\n\t-{22}\n"
       "CR Error\\(render1:[0-9]+\\): with block\n$");

    // A pending error without the switch changes nothing.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        errno = ENOENT;
        crError("quiet");
    }, testing::ExitedWithCode(1), "^OpenGL Error: quiet\n$");
}

TEST_F(CrReport, FailedAssertionsAndUnopenableLogsAreFatal)
{
    // A null pointer with a non-zero length fails the assertion in crMemZero, and the assertion
    // reports through the same fatal path as crError.
    EXPECT_EXIT({ crtest::clearReportEnvironment(); crMemZero(nullptr, 4); },
                testing::ExitedWithCode(1), "^OpenGL Error: Assertion failed: ptr, file .*mem\\.cpp, line [0-9]+\n$");
    // The log is opened by the first crDebug call, so a bad path goes unnoticed until something is
    // logged, and then ends the process.
    EXPECT_EXIT({
        crtest::clearReportEnvironment();
        setenv("CR_DEBUG_FILE", "/nonexistent-dir/log.txt", 1);
        crDebug("never");
    }, testing::ExitedWithCode(1), "^OpenGL Error: Couldn't open debug log /nonexistent-dir/log.txt\n$");
}

TEST_F(CrReport, DebugFileNameTakesProcessIdInPlaceOfPercentP)
{
    // The expected path ends with the process ID: the ".log" that follows %p in the variable is
    // not part of the name. The whole file is compared, so it must hold just this one line, with
    // the thread ID in hexadecimal in front.
    CR_EXPECT_FRESH({
        char szDir[] = "/tmp/crutil-dbg-XXXXXX";
        crtest::check(mkdtemp(szDir) != nullptr, "temp dir");
        setenv("CR_DEBUG_FILE", (std::string(szDir) + "/dbg%p.log").c_str(), 1);
        std::string const err = crtest::captureStderr([] { crDebug("to the file %d", 1); });
        crtest::check(err.empty(), "nothing on stderr: " + err);
        std::string const path = std::string(szDir) + "/dbg" + std::to_string(getpid());
        std::string const text = crtest::readFile(path);
        char szPrefix[64];
        snprintf(szPrefix, sizeof(szPrefix), "[0x%x] OpenGL Debug: ", crThreadID());
        crtest::check(text == std::string(szPrefix) + "to the file 1\n", "file holds: " + text);
        unlink(path.c_str());
        rmdir(szDir);
    });
}

TEST_F(CrReport, DebugStaysOffAfterFirstCallWithoutVariables)
{
    // Needs a process in which crDebug has not run yet, since the first call settles whether debug
    // output is on and later calls keep that decision.
    CR_EXPECT_FRESH({
        std::string const err = crtest::captureStderr([] {
            crDebug("first");
            // The variable does change, as the check after the capture confirms, but crDebug no
            // longer looks at it.
            crSetenv("CR_DEBUG", "1");
            crDebug("second");
        });
        crtest::check(err.empty(), "no debug output: " + err);
        crtest::check(std::string(crGetenv("CR_DEBUG")) == "1", "crSetenv took effect");
    });
    // An empty value is enough to switch debugging on: what counts is that the variable exists.
    CR_EXPECT_FRESH({
        setenv("CR_DEBUG", "", 1);
        std::string const err = crtest::captureStderr([] { crDebug("on %s", "stderr"); });
        crtest::check(err.find("] OpenGL Debug: on stderr\n") != std::string::npos, "debug line: " + err);
    });
}

TEST_F(CrReport, SuffixesAreSampledOnceAndFollowEachOther)
{
    // Here too only presence matters, since an empty string and "0" both enable their suffix. The
    // Swedish one comes before the Canadian one, and both are added to warnings and infos alike.
    CR_EXPECT_FRESH({
        setenv("CR_SWEDEN", "", 1);
        setenv("CR_CANADA", "0", 1);
        std::string const err = crtest::captureStderr([] {
            crWarning("w%d", 1);
            setenv("CR_AUSSIE", "1", 1); // too late: looked up at the first report
            crInfo("i");
        });
        crtest::check(err == "OpenGL Warning: w1 BORK BORK BORK!, eh?\nOpenGL Info: i BORK BORK BORK!, eh?\n",
                      "lines: " + err);
    });
}

TEST_F(CrReport, DisabledWarningsReachNeitherStderrNorDebugSink)
{
    // mkstemp creates the file and the descriptor is closed at once, because the reporting code
    // opens the log itself by name.
    CR_EXPECT_FRESH({
        char szPath[] = "/tmp/crutil-log-XXXXXX";
        int const fd = mkstemp(szPath);
        close(fd);
        setenv("CR_DEBUG_FILE", szPath, 1);
        std::string const err = crtest::captureStderr([] {
            // Silences crWarning only. crInfo still reaches stderr and also the log, where its
            // line is wrapped in the debug prefix.
            crEnableWarnings(0);
            crWarning("hidden");
            crInfo("shown");
            crEnableWarnings(1);
            crWarning("back");
        });
        crtest::check(err == "OpenGL Info: shown\nOpenGL Warning: back\n", "stderr: " + err);
        std::string const log = crtest::readFile(szPath);
        crtest::check(log.find("hidden") == std::string::npos, "log: " + log);
        crtest::check(log.find("OpenGL Debug: OpenGL Info: shown\n") != std::string::npos, "log: " + log);
        unlink(szPath);
    });
}

TEST_F(CrReport, OverlongTextIsCut)
{
    // The limit covers the complete line: 8091 characters that include the 16 of "OpenGL Warning:
    // ", so at most 8075 of the 10000 remain. The line break is still added after the cut.
    CR_EXPECT_FRESH({
        std::string const longText(10000, 'x');
        std::string const err = crtest::captureStderr([&] { crWarning("%s", longText.c_str()); });
        crtest::check(err.size() == 8091 + 1 && err.back() == '\n', "length " + std::to_string(err.size()));
    });
}

TEST(CrDll, OpensLooksUpAndCloses)
{
    CRDLL *pDll = crDLLOpen(CRUTIL_TEST_PLUGIN, 0);
    ASSERT_NE(pDll, nullptr);
    EXPECT_STREQ(pDll->name, CRUTIL_TEST_PLUGIN);
    auto *pfnAnswer = reinterpret_cast<int (*)()>(crDLLGet(pDll, "crutilTestPluginAnswer"));
    ASSERT_NE(pfnAnswer, nullptr);
    EXPECT_EQ(pfnAnswer(), 42);
    // Opened locally: its symbols do not join the process's global scope.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "crutilTestPluginAnswer"), nullptr);

    EXPECT_EQ(crDLLGetNoError(pDll, "no_such_symbol"), nullptr);
    // Both lookups return null for a missing symbol; crDLLGet also warns, naming the symbol and
    // the library.
    std::string const err = crtest::captureStderr([&] { EXPECT_EQ(crDLLGet(pDll, "no_such_symbol"), nullptr); });
    EXPECT_EQ(err, std::string("OpenGL Warning: Couldn't get symbol \"no_such_symbol\" in \"") + CRUTIL_TEST_PLUGIN + "\"\n");
    crDLLClose(pDll);
    // Closing null is accepted, so a caller may close without checking.
    crDLLClose(nullptr);

    // With 1 as the second argument a failed load returns null, while the same name with 0 below
    // ends the process.
    EXPECT_EQ(crDLLOpen("libno-such-library.so", 1), nullptr);
    crtest::useFreshProcesses();
    EXPECT_EXIT(crDLLOpen("libno-such-library.so", 0), testing::ExitedWithCode(1),
                "^OpenGL Error: DLL Loader couldn't find/open libno-such-library.so\n$");
}

TEST(CrEndian, SwapsDoubleBytes)
{
    // The byte checks below rest on this result: on a little-endian machine 1.0 is stored with 3f
    // last, so only a swapped value starts with 3f f0.
    EXPECT_EQ(crDetermineEndianness(), 0);
    double const d = 1.0; // 3f f0 00 .. 00
    // The swapped bits form a tiny denormal number, not a NaN, so they survive being held in a
    // double until they are copied out.
    double const swapped = SWAPDOUBLE(d);
    unsigned char ab[8];
    memcpy(ab, &swapped, 8);
    EXPECT_EQ(ab[0], 0x3f);
    EXPECT_EQ(ab[1], 0xf0);
    EXPECT_EQ(SWAPDOUBLE(swapped), d);
}

} // namespace
