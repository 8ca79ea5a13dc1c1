// The report interface of the diagnostic programs.
//
// A program creates one report instance named after itself, prints the banner, runs named
// sub-tests whose checks record failures, and returns the exit status of the summary. The
// instance is the creating thread's default; the RTTestI* calls act on the calling thread's
// default, so a worker thread that reports calls RTTestSetDefault first. Every call may be
// made from any thread: the failure counter is atomic and output is written line by line
// under the instance's lock. A nil handle (NIL_RTTEST) stands for the calling thread's default
// instance in every call that takes one.
//
// Output, all on standard output, each line led by the instance name:
//   "<name>: TESTING..."                          the banner
//   "<name>: <sub-test>: PASSED" / "... FAILED (<n> errors)"   when a sub-test ends
//   "<name>: FAILED: <message>"                   one recorded failure
//   "<name>:   <details>"                          details of the failure just recorded
//   "<name>: <value name>: <value> <unit>"        a measurement
//   "<name>: SUCCESS" / "<name>: FAILURE - <n> errors"        the summary
//   "<name>: SKIPPED"                             after the reason, for a skipped program
// Printing levels: 1 results and warnings, 2 failures, 3 progress marks, 4 details,
// 5 listings. Levels 1 to 3 print; the environment variable QUIL_TEST_MAX_LEVEL (1 to 5)
// read at creation sets the highest level shown. Failures, the banner and the summary always
// print.
//
// Exit statuses: RTEXITCODE_SUCCESS 0, RTEXITCODE_FAILURE 1 (failures were recorded),
// RTEXITCODE_SYNTAX 2 (the option parser's), RTEXITCODE_INIT 3 (RTMsgInitFailure's),
// RTEXITCODE_SKIPPED 4.
#pragma once

#include <rt/types.h>

#include <cstdarg>

/** A program's exit status. */
enum RTEXITCODE : int
{
    RTEXITCODE_SUCCESS = 0,
    RTEXITCODE_FAILURE = 1,
    RTEXITCODE_SYNTAX = 2,
    RTEXITCODE_INIT = 3,
    RTEXITCODE_SKIPPED = 4,
};

/** A report instance; nil is the null pointer. */
struct RTTESTINT;
using RTTEST = RTTESTINT *;
using PRTTEST = RTTEST *;
inline constexpr RTTEST NIL_RTTEST = nullptr;

/** Printing levels. */
enum RTTESTLVL : int
{
    RTTESTLVL_ALWAYS = 1,    ///< results and warnings
    RTTESTLVL_FAILURE = 2,   ///< failure records
    RTTESTLVL_INFO = 3,      ///< progress marks
    RTTESTLVL_DEBUG = 4,     ///< details
    RTTESTLVL_LISTING = 5,   ///< listings
};

/** Units of RTTestValue. */
enum RTTESTUNIT : int
{
    RTTESTUNIT_KILOBYTES_PER_SEC = 5,
    RTTESTUNIT_CALLS_PER_SEC = 15,
    RTTESTUNIT_NS_PER_CALL = 20,
};

/**
 * Initialises the runtime and creates the instance as the calling thread's default.
 * @returns 0, or the exit status the program returns at once (RTEXITCODE_INIT when the
 *          runtime did not start, RTEXITCODE_FAILURE when the instance could not be made).
 */
int RTTestInitAndCreate(const char *pszName, PRTTEST phTest) noexcept;
/** Creates the instance as the calling thread's default, for a program that initialised the runtime. */
int RTTestCreate(const char *pszName, PRTTEST phTest) noexcept;
/** Prints the banner. */
void RTTestBanner(RTTEST hTest) noexcept;
/** The calling thread's default instance, or nil. */
RTTEST RTTestGetDefault() noexcept;
/** Makes hTest the calling thread's default; the previous one goes to *phOld when given. */
int RTTestSetDefault(RTTEST hTest, PRTTEST phOld) noexcept;

/** Starts a named sub-test, ending the one that runs. */
int RTTestSub(RTTEST hTest, const char *pszSubTest) noexcept;
int RTTestSubF(RTTEST hTest, const char *pszFormat, ...) noexcept;
int RTTestSubV(RTTEST hTest, const char *pszFormat, va_list va) noexcept;
/** Ends the running sub-test and prints its result; nothing when none runs. */
int RTTestSubDone(RTTEST hTest) noexcept;
int RTTestISub(const char *pszSubTest) noexcept;
int RTTestISubF(const char *pszFormat, ...) noexcept;
int RTTestISubDone() noexcept;

/** Records one failure with its message (formatted with the runtime's engine, %Rrc included). */
int RTTestFailed(RTTEST hTest, const char *pszFormat, ...) noexcept;
int RTTestFailedV(RTTEST hTest, const char *pszFormat, va_list va) noexcept;
int RTTestIFailed(const char *pszFormat, ...) noexcept;
/** RTTestIFailed that returns rcRet. */
int RTTestIFailedRc(int rcRet, const char *pszFormat, ...) noexcept;
/** Adds detail text to the failure just recorded. */
int RTTestFailureDetails(RTTEST hTest, const char *pszFormat, ...) noexcept;
int RTTestIFailureDetails(const char *pszFormat, ...) noexcept;
/** Counts a passed check; a message, when given, prints at the details level. */
int RTTestPassed(RTTEST hTest, const char *pszFormat, ...) noexcept;
int RTTestIPassed(const char *pszFormat, ...) noexcept;

/** Prints at a level; each new line is led by "<name>: ". */
int RTTestPrintf(RTTEST hTest, int iLevel, const char *pszFormat, ...) noexcept;
int RTTestPrintfV(RTTEST hTest, int iLevel, const char *pszFormat, va_list va) noexcept;
/** Prints at a level with no name label: the text goes out as formatted. */
int RTTestPrintfNl(RTTEST hTest, int iLevel, const char *pszFormat, ...) noexcept;
int RTTestIPrintf(int iLevel, const char *pszFormat, ...) noexcept;
int RTTestIPrintfV(int iLevel, const char *pszFormat, va_list va) noexcept;

/** Reports a measurement: "<name>: <value name>: <value> <unit>". */
int RTTestValue(RTTEST hTest, const char *pszName, uint64_t u64Value, int enmUnit) noexcept;
int RTTestIValue(const char *pszName, uint64_t u64Value, int enmUnit) noexcept;

/** Failures recorded so far (UINT32_MAX for an invalid handle). */
uint32_t RTTestErrorCount(RTTEST hTest) noexcept;
uint32_t RTTestIErrorCount() noexcept;

/**
 * A block of cb bytes on pages of its own next to an inaccessible page: with fHead the page
 * lies right before the block (a one-byte underrun faults), otherwise right after its
 * aligned end (with cbAlign 1 a one-byte overrun faults). The block is not initialised.
 * @returns VINF_SUCCESS, VERR_INVALID_PARAMETER or VERR_NO_MEMORY.
 */
int RTTestGuardedAlloc(RTTEST hTest, size_t cb, uint32_t cbAlign, bool fHead, void **ppvMem) noexcept;
/** Exactly cb bytes whose first byte follows the guard page; null when out of memory. */
void *RTTestGuardedAllocHead(RTTEST hTest, size_t cb) noexcept;
/** Exactly cb bytes whose last byte precedes the guard page; null when out of memory. */
void *RTTestGuardedAllocTail(RTTEST hTest, size_t cb) noexcept;
/** Unmaps a block from RTTestGuardedAlloc*; null is accepted. Blocks left over go with the instance. */
int RTTestGuardedFree(RTTEST hTest, void *pv) noexcept;

/** Ends the running sub-test, prints the summary, destroys the instance; returns the exit status. */
int RTTestSummaryAndDestroy(RTTEST hTest) noexcept;
/**
 * Reports the program as skipped (the reason, then "<name>: SKIPPED") and destroys the
 * instance; returns RTEXITCODE_SKIPPED. Failures recorded before it still make it a failure.
 */
int RTTestSkipAndDestroy(RTTEST hTest, const char *pszReasonFormat, ...) noexcept;

/**
 * The check routines: each records a failure in one of the three shapes when the check does
 * not hold and returns whether it held. uLine is the line the message names (normally the
 * check's own), pszExpr the checked call or condition as written.
 *   RTTestCheckRc       "line %u: %s: expected %Rrc, got %Rrc"   (status must equal rcExpected)
 *   RTTestCheckSuccess  "line %u: %s: %Rrc"                      (status must be a success)
 *   RTTestCheck         "line %u: %s"                            (condition must hold)
 */
bool RTTestCheckRc(RTTEST hTest, unsigned uLine, const char *pszExpr, int rc, int rcExpected) noexcept;
bool RTTestCheckSuccess(RTTEST hTest, unsigned uLine, const char *pszExpr, int rc) noexcept;
bool RTTestCheck(RTTEST hTest, unsigned uLine, const char *pszExpr, bool fOk) noexcept;

/**
 * The checks with the source line and the expression text as written (stringified here, so
 * that macros in it such as NULL stay as written); each evaluates to whether it held.
 */
#define RTTEST_CHECK(hTest, expr) RTTestCheck((hTest), __LINE__, #expr, !!(expr))
#define RTTEST_CHECK_RC(hTest, expr, rcExpected) RTTestCheckRc((hTest), __LINE__, #expr, (expr), (rcExpected))
#define RTTEST_CHECK_RC_OK(hTest, expr) RTTestCheckSuccess((hTest), __LINE__, #expr, (expr))
#define RTTESTI_CHECK(expr) RTTestCheck(NIL_RTTEST, __LINE__, #expr, !!(expr))
#define RTTESTI_CHECK_RC(expr, rcExpected) RTTestCheckRc(NIL_RTTEST, __LINE__, #expr, (expr), (rcExpected))
#define RTTESTI_CHECK_RC_OK(expr) RTTestCheckSuccess(NIL_RTTEST, __LINE__, #expr, (expr))
