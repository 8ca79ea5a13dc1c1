// File I/O timing: path queries and failing opens of paths that do not exist, and one-byte
// writes, each timed for a second or a million calls in the test directory (-d, else ".").
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/format.h>
#include <rt/getopt.h>
#include <rt/path.h>
#include <rt/test.h>
#include <rt/time.h>

#include <iterator>

// Works on real arrays only: a pointer does not compile, where a sizeof division would give a
// wrong count. Character arrays count their terminator.
#define RT_ELEMENTS(a) std::size(a)

namespace {

constexpr uint64_t kMaxNs = UINT64_C(1000000000);
constexpr uint64_t kMaxCalls = 1000000;

const char *g_pszTestDir = ".";
// Filled in by main before the first benchmark and only read afterwards. The missing file and the
// missing directory are direct children of the test directory, while g_szNotExitingDirFile lies
// inside the missing directory, so its lookup fails one level earlier.
char g_szTestFile1[4100];
char g_szTestDir1[4100];
char g_szNotExitingFile[4100];
char g_szNotExitingDir[4100];
char g_szNotExitingDirFile[4100];

/** Calls op until a second or a million calls have passed, reading the clock every 128 calls. */
template <typename Op>
void timed(const char *pszName, Op &&op)
{
    uint64_t const nsStart = RTTimeNanoTS();
    uint64_t cCalls = 0;
    uint64_t cNsElapsed = 0;
    for (;;)
    {
        op();
        cCalls++;
        // The clock is first read after 127 calls and then every 128, which keeps its cost out of
        // most rounds. The limits are noticed only at these points: a million calls really ends at
        // 1000063. It also means that cCalls is at least 127 when it is used as a divisor.
        if ((cCalls % 128) == 127)
        {
            cNsElapsed = RTTimeNanoTS() - nsStart;
            if (cNsElapsed >= kMaxNs || cCalls >= kMaxCalls)
                break;
        }
    }
    // A time per call that rounds to 0 (over ten calls per nanosecond) is taken as one tenth.
    uint64_t const cTenthsPerCall = cNsElapsed * 10 / cCalls;
    // Whole nanoseconds, rounded down, so very fast calls may show as 0.
    RTTestIValue(pszName, cNsElapsed / cCalls, RTTESTUNIT_NS_PER_CALL);
    char szName[256];
    RTStrPrintf(szName, sizeof(szName), "%s cps", pszName);
    // Tenths keep one more digit than the value above. At 250 ns per call there are 2500 tenths,
    // giving 4000000 calls per second; at 1.5 ns there are 15 tenths, giving 666666666, where
    // whole nanoseconds would have claimed 1000000000.
    RTTestIValue(szName, UINT64_C(10000000000) / (cTenthsPerCall ? cTenthsPerCall : 1), RTTESTUNIT_CALLS_PER_SEC);
}

void benchmarkPathQueryInfo()
{
    RTTestISub("RTPathQueryInfo");
    RTFSOBJINFO ObjInfo;

    // The timed calls ignore their status, so the expected outcome is checked once beforehand.
    // Otherwise a different failure, or a file that does exist, would be timed unnoticed.
    if (!RTTESTI_CHECK_RC(RTPathQueryInfo(g_szNotExitingFile, &ObjInfo, RTFSOBJATTRADD_NOTHING), VERR_FILE_NOT_FOUND))
        return;
    // Together with the checked call this makes three untimed calls, so that first-time costs stay
    // out of the figures.
    for (int i = 0; i < 2; i++)
        RTPathQueryInfo(g_szNotExitingFile, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    timed("RTPathQueryInfo(g_szNotExitingFile)",
          [&] { RTPathQueryInfo(g_szNotExitingFile, &ObjInfo, RTFSOBJATTRADD_NOTHING); });

    // No status is checked for a path inside a missing directory, so three plain calls do the
    // warming up.
    for (int i = 0; i < 3; i++)
        RTPathQueryInfo(g_szNotExitingDirFile, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    timed("RTPathQueryInfo(g_szNotExitingDirFile)",
          [&] { RTPathQueryInfo(g_szNotExitingDirFile, &ObjInfo, RTFSOBJATTRADD_NOTHING); });

    if (!RTTESTI_CHECK_RC(RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS))
        return;
    for (int i = 0; i < 2; i++)
        RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    timed("RTPathQueryInfo(g_pszTestDir)", [&] { RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_NOTHING); });

    // Asks for the Unix attributes as well, which is checked and timed separately so that its cost
    // can be set against the plain query.
    if (!RTTESTI_CHECK_RC(RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_UNIX), VINF_SUCCESS))
        return;
    for (int i = 0; i < 2; i++)
        RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_UNIX);
    timed("RTPathQueryInfo(g_pszTestDir,UNIX)", [&] { RTPathQueryInfo(g_pszTestDir, &ObjInfo, RTFSOBJATTRADD_UNIX); });

    RTTestISubDone();
}

int benchmarkFileOpenCloseOp(const char *pszFilename)
{
    RTFILEHANDLE hFile;
    // Opens existing files only. A flag that creates would bring the missing file into being on
    // the first call and spoil the later ones.
    int rc = RTFileOpen(&hFile, pszFilename, RTFILE_O_READ | RTFILE_O_DENY_NONE | RTFILE_O_OPEN);
    // The handle exists only after a successful open, so a failed open returns its own status and
    // closes nothing.
    if (RT_SUCCESS(rc))
        rc = RTFileClose(hFile);
    return rc;
}

void benchmarkFileOpenClose()
{
    RTTestISub("RTFileOpen + RTFileClose");

    // Measures the same thing twice under one name; two figures that lie far apart show how steady
    // the host is.
    for (int iRound = 0; iRound < 2; iRound++)
    {
        if (!RTTESTI_CHECK_RC(benchmarkFileOpenCloseOp(g_szNotExitingFile), VERR_FILE_NOT_FOUND))
            return;
        for (int i = 0; i < 2; i++)
            benchmarkFileOpenCloseOp(g_szNotExitingFile);
        timed("RTFileOpen(g_szNotExitingFile)", [] { benchmarkFileOpenCloseOp(g_szNotExitingFile); });
    }

    for (int i = 0; i < 3; i++)
        benchmarkFileOpenCloseOp(g_szNotExitingDirFile);
    timed("RTFileOpen(g_szNotExitingDirFile)", [] { benchmarkFileOpenCloseOp(g_szNotExitingDirFile); });

    RTTestISubDone();
}

void benchmarkFileWriteByte()
{
    RTTestISub("RTFileWrite(byte)");
    // Seventeen elements with the terminator, so the index runs from 0 to 16 and every seventeenth
    // byte written is a zero.
    static const char s_szContent[] = "0123456789abcdef";
    size_t offContent = 0;
    int rc;
    RTFILEHANDLE hFile;
    if (!RTTESTI_CHECK_RC(RTFileOpen(&hFile, g_szTestFile1, RTFILE_O_WRITE | RTFILE_O_DENY_NONE | RTFILE_O_CREATE_REPLACE | (0655 << RTFILE_O_CREATE_MODE_SHIFT)),
                          VINF_SUCCESS))
        return;

    // The first write is checked, and only if it works are the unchecked ones timed.
    RTTESTI_CHECK_RC(rc = RTFileWrite(hFile, &s_szContent[offContent++ % RT_ELEMENTS(s_szContent)], 1, NULL), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        for (int i = 0; i < 2; i++)
            RTFileWrite(hFile, &s_szContent[offContent++ % RT_ELEMENTS(s_szContent)], 1, nullptr);
        // The writes follow one another, so the file grows by a byte per call, to about a million
        // bytes at the call limit. The lambda holds offContent by reference and so continues the
        // cycle where the warm-up left off.
        timed("RTFileWrite(byte)",
              [&] { RTFileWrite(hFile, &s_szContent[offContent++ % RT_ELEMENTS(s_szContent)], 1, nullptr); });
    }

    // Reached after a failed first write too, so the file is closed either way.
    RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);
    RTTestISubDone();
}

} // namespace

int main(int argc, char **argv)
{
    RTTEST hTest;
    int rcExit = RTTestInitAndCreate("diag-prf-io", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    static const RTOPTIONDEF s_aOptions[] = {
        {"--test-dir", 'd', RTOPTION_REQ_STRING},
    };
    RTOPTIONSTATE State;
    // Starts at index 1 to pass over the program name. The help and version options need no table
    // entry, as RTGetOpt knows them by itself.
    RTGetOptInit(&State, argc, argv, s_aOptions, RT_ELEMENTS(s_aOptions), 1, 0);
    RTOPTIONVALUE ValueUnion;
    int ch;
    while ((ch = RTGetOpt(&State, &ValueUnion)) != 0)
    {
        switch (ch)
        {
            case 'd':
                g_pszTestDir = ValueUnion.psz;
                break;
            case 'h':
                RTTestIPrintf(RTTESTLVL_ALWAYS, "usage: testname [-d <testdir>]\n");
                return RTTestSummaryAndDestroy(hTest);
            case 'V':
                RTTestIPrintf(RTTESTLVL_ALWAYS, "$Revision: 33540 $\n");
                return RTTestSummaryAndDestroy(hTest);
            // Takes in the negative codes for bad options as well as stray arguments, and ends the
            // run before any path is built.
            default:
                RTTestFailed(hTest, "invalid argument");
                RTGetOptPrintError(ch, &ValueUnion);
                return RTTestSummaryAndDestroy(hTest);
        }
    }

    RTTESTI_CHECK_RC(RTPathJoin(g_szTestFile1, sizeof(g_szTestFile1), g_pszTestDir, "diag-prf-io-TestFile1"), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPathJoin(g_szTestDir1, sizeof(g_szTestDir1), g_pszTestDir, "diag-prf-io-TestDir1"), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPathJoin(g_szNotExitingFile, sizeof(g_szNotExitingFile), g_pszTestDir, "diag-prf-io-nonexistent-file"),
                     VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTPathJoin(g_szNotExitingDir, sizeof(g_szNotExitingDir), g_pszTestDir, "diag-prf-io-nonexistent-dir"),
                     VINF_SUCCESS);
    // Builds on g_szNotExitingDir and therefore has to come after the join that fills it.
    RTTESTI_CHECK_RC(RTPathJoin(g_szNotExitingDirFile, sizeof(g_szNotExitingDirFile), g_szNotExitingDir, "nonexistent-file"),
                     VINF_SUCCESS);

    RTTESTI_CHECK(RTDirExists(g_pszTestDir));
    // The clean-up at the end deletes this file and directory, the latter with its contents. A run
    // that finds them already there must not start, or it would remove something it did not make.
    if (RTPathExists(g_szTestDir1))
        RTTestFailed(hTest, "The primary test directory (%s) already exist, please remove it", g_szTestDir1);
    if (RTPathExists(g_szTestFile1))
        RTTestFailed(hTest, "The primary test file (%s) already exist, please remove it", g_szTestFile1);
    for (const char *pszPath : {g_szNotExitingFile, g_szNotExitingDir, g_szNotExitingDirFile})
        if (RTPathExists(pszPath))
            RTTestFailed(hTest, "'%s' exists, remove it", pszPath);

    // One failed join or leftover path is enough to skip both the benchmarks and the deletions.
    if (RTTestErrorCount(hTest) == 0)
    {
        benchmarkPathQueryInfo();
        benchmarkFileOpenClose();
        benchmarkFileWriteByte();

        // The results of both deletions are ignored, since either path may not exist. What counts
        // is the state afterwards: both paths gone and the test directory still in place.
        RTFileDelete(g_szTestFile1);
        RTDirRemoveRecursive(g_szTestDir1, 0);
        RTTESTI_CHECK(RTDirExists(g_pszTestDir));
        RTTESTI_CHECK(!RTPathExists(g_szTestDir1));
        RTTESTI_CHECK(!RTPathExists(g_szTestFile1));
    }

    return RTTestSummaryAndDestroy(hTest);
}
