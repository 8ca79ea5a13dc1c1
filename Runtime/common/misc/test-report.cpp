// The report instance of the diagnostic programs: banner, sub-tests, failures, levelled
// output, values and the summary.
#include "test-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/stream.h>
#include <rt/string.h>

#include <cstdlib>
#include <cstring>

namespace {

thread_local RTTESTINT *t_pDefault = nullptr;

/** Formats into a std::string with the runtime's engine (%Rrc and friends). */
std::string formatV(const char *pszFormat, va_list va)
{
    char *psz = nullptr;
    if (RTStrAPrintfV(&psz, pszFormat, va) < 0 || !psz)
        return std::string("<out of memory formatting \"") + pszFormat + "\">";
    std::string str(psz);
    RTStrFree(psz);
    return str;
}

std::string format(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    std::string str = formatV(pszFormat, va);
    va_end(va);
    return str;
}

void writeOut(const std::string &str) noexcept
{
    RTStrmWriteEx(g_pStdOut, str.data(), str.size(), nullptr);
    RTStrmFlush(g_pStdOut);
}

/** Ends a line that RTTestPrintf left open, so the next record starts on its own line. Lock held. */
void breakOpenLine(RTTESTINT *pTest, std::string &strOut)
{
    if (!pTest->fAtLineStart)
        strOut += '\n';
    pTest->fAtLineStart = true;
}

/** Prints "<name>: <text>\n" as one record. Lock held. */
void printRecord(RTTESTINT *pTest, const std::string &strText)
{
    std::string strOut;
    breakOpenLine(pTest, strOut);
    strOut += pTest->strName;
    strOut += ": ";
    strOut += strText;
    if (strOut.back() != '\n')
        strOut += '\n';
    writeOut(strOut);
}

/** Prints the running sub-test's result and ends it. Lock held. */
void endSubTest(RTTESTINT *pTest)
{
    if (!pTest->fSubRunning)
        return;
    pTest->fSubRunning = false;
    uint32_t const cErrors = pTest->cErrors.load() - pTest->cSubErrorsAtStart;
    if (pTest->iMaxLevel >= RTTESTLVL_ALWAYS)
        printRecord(pTest, cErrors ? format("%s: FAILED (%u errors)", pTest->strSub.c_str(), cErrors)
                                   : pTest->strSub + ": PASSED");
}

void destroy(RTTESTINT *pTest) noexcept
{
    {
        std::lock_guard Lock(pTest->Mtx);
        rtTestGuardedFreeAll(pTest);
    }
    if (t_pDefault == pTest)
        t_pDefault = nullptr;
    pTest->u32Magic.store(RTTESTINT::kMagicDead);
    delete pTest;
}

int maxLevelFromEnvironment() noexcept
{
    const char *pszValue = std::getenv("QUIL_TEST_MAX_LEVEL");
    if (pszValue && pszValue[0] >= '1' && pszValue[0] <= '5' && pszValue[1] == '\0')
        return pszValue[0] - '0';
    return RTTESTLVL_INFO;
}

int subStart(RTTESTINT *pTest, std::string strSub) noexcept
{
    try
    {
        std::lock_guard Lock(pTest->Mtx);
        endSubTest(pTest);
        pTest->strSub = std::move(strSub);
        pTest->fSubRunning = true;
        pTest->cSubErrorsAtStart = pTest->cErrors.load();
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int failedV(RTTESTINT *pTest, const char *pszFormat, va_list va) noexcept
{
    pTest->cErrors.fetch_add(1);
    try
    {
        std::string const strMsg = formatV(pszFormat, va);
        std::lock_guard Lock(pTest->Mtx);
        printRecord(pTest, "FAILED: " + strMsg);
    }
    catch (...)
    {
        // the failure is counted; only its text is lost
    }
    return VINF_SUCCESS;
}

/** Prints levelled text; with fLabel every line that starts gets the "<name>: " label. */
int printV(RTTESTINT *pTest, int iLevel, bool fLabel, const char *pszFormat, va_list va) noexcept
{
    if (iLevel > pTest->iMaxLevel)
        return 0;
    try
    {
        std::string const strText = formatV(pszFormat, va);
        std::lock_guard Lock(pTest->Mtx);
        std::string strOut;
        for (char ch : strText)
        {
            if (fLabel && pTest->fAtLineStart)
            {
                strOut += pTest->strName;
                strOut += ": ";
            }
            strOut += ch;
            pTest->fAtLineStart = ch == '\n';
        }
        writeOut(strOut);
        return static_cast<int>(strText.size());
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

const char *unitName(int enmUnit) noexcept
{
    switch (enmUnit)
    {
        case RTTESTUNIT_KILOBYTES_PER_SEC: return "KiB/s";
        case RTTESTUNIT_CALLS_PER_SEC: return "calls/s";
        case RTTESTUNIT_NS_PER_CALL: return "ns/call";
        default: return nullptr;
    }
}

} // namespace

RTTESTINT *rtTestResolve(RTTEST hTest) noexcept
{
    RTTESTINT *pTest = hTest ? hTest : t_pDefault;
    if (!pTest || pTest->u32Magic.load() != RTTESTINT::kMagic)
        return nullptr;
    return pTest;
}

int RTTestCreate(const char *pszName, PRTTEST phTest) noexcept
{
    if (!phTest)
        return VERR_INVALID_POINTER;
    *phTest = NIL_RTTEST;
    if (!pszName || !*pszName)
        return VERR_INVALID_PARAMETER;
    RTTESTINT *pTest;
    try
    {
        pTest = new RTTESTINT;
        pTest->strName = pszName;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
    pTest->iMaxLevel = maxLevelFromEnvironment();
    t_pDefault = pTest;
    *phTest = pTest;
    return VINF_SUCCESS;
}

int RTTestInitAndCreate(const char *pszName, PRTTEST phTest) noexcept
{
    int rc = RTR3Init();
    if (RT_FAILURE(rc))
        return RTMsgInitFailure(rc);
    rc = RTTestCreate(pszName, phTest);
    if (RT_FAILURE(rc))
    {
        RTStrmPrintf(g_pStdErr, "%s: fatal error: RTTestCreate: %Rrc\n", pszName ? pszName : "?", rc);
        return RTEXITCODE_FAILURE;
    }
    return RTEXITCODE_SUCCESS;
}

void RTTestBanner(RTTEST hTest) noexcept
{
    if (RTTESTINT *pTest = rtTestResolve(hTest))
    {
        std::lock_guard Lock(pTest->Mtx);
        printRecord(pTest, "TESTING...");
    }
}

RTTEST RTTestGetDefault() noexcept
{
    return t_pDefault;
}

int RTTestSetDefault(RTTEST hTest, PRTTEST phOld) noexcept
{
    if (hTest && hTest->u32Magic.load() != RTTESTINT::kMagic)
        return VERR_INVALID_HANDLE;
    if (phOld)
        *phOld = t_pDefault;
    t_pDefault = hTest;
    return VINF_SUCCESS;
}

int RTTestSub(RTTEST hTest, const char *pszSubTest) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    return subStart(pTest, pszSubTest ? pszSubTest : "");
}

int RTTestSubV(RTTEST hTest, const char *pszFormat, va_list va) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    try
    {
        return subStart(pTest, formatV(pszFormat, va));
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int RTTestSubF(RTTEST hTest, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestSubV(hTest, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestSubDone(RTTEST hTest) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    try
    {
        std::lock_guard Lock(pTest->Mtx);
        endSubTest(pTest);
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int RTTestISub(const char *pszSubTest) noexcept
{
    return RTTestSub(NIL_RTTEST, pszSubTest);
}

int RTTestISubF(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestSubV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestISubDone() noexcept
{
    return RTTestSubDone(NIL_RTTEST);
}

int RTTestFailedV(RTTEST hTest, const char *pszFormat, va_list va) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    return failedV(pTest, pszFormat, va);
}

int RTTestFailed(RTTEST hTest, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestFailedV(hTest, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestIFailed(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestFailedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestIFailedRc(int rcRet, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    RTTestFailedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rcRet;
}

namespace {

int detailsV(RTTEST hTest, const char *pszFormat, va_list va) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    try
    {
        std::string const strText = formatV(pszFormat, va);
        std::lock_guard Lock(pTest->Mtx);
        printRecord(pTest, "  " + strText);
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int passedV(RTTEST hTest, const char *pszFormat, va_list va) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    pTest->cPassed.fetch_add(1);
    if (pszFormat && *pszFormat && pTest->iMaxLevel >= RTTESTLVL_DEBUG)
    {
        try
        {
            std::string const strText = formatV(pszFormat, va);
            std::lock_guard Lock(pTest->Mtx);
            printRecord(pTest, "PASSED: " + strText);
        }
        catch (...)
        {
            return VERR_NO_MEMORY;
        }
    }
    return VINF_SUCCESS;
}

} // namespace

int RTTestFailureDetails(RTTEST hTest, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = detailsV(hTest, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestIFailureDetails(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = detailsV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestPassed(RTTEST hTest, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = passedV(hTest, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestIPassed(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = passedV(NIL_RTTEST, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestPrintfV(RTTEST hTest, int iLevel, const char *pszFormat, va_list va) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    return printV(pTest, iLevel, true, pszFormat, va);
}

int RTTestPrintf(RTTEST hTest, int iLevel, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestPrintfV(hTest, iLevel, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestPrintfNl(RTTEST hTest, int iLevel, const char *pszFormat, ...) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    va_list va;
    va_start(va, pszFormat);
    int const rc = printV(pTest, iLevel, false, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestIPrintfV(int iLevel, const char *pszFormat, va_list va) noexcept
{
    return RTTestPrintfV(NIL_RTTEST, iLevel, pszFormat, va);
}

int RTTestIPrintf(int iLevel, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const rc = RTTestPrintfV(NIL_RTTEST, iLevel, pszFormat, va);
    va_end(va);
    return rc;
}

int RTTestValue(RTTEST hTest, const char *pszName, uint64_t u64Value, int enmUnit) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return VERR_INVALID_HANDLE;
    try
    {
        const char *pszUnit = unitName(enmUnit);
        std::string const strText = pszUnit ? format("%s: %llu %s", pszName, (unsigned long long)u64Value, pszUnit)
                                            : format("%s: %llu (unit %d)", pszName, (unsigned long long)u64Value,
                                                     enmUnit);
        std::lock_guard Lock(pTest->Mtx);
        printRecord(pTest, strText);
        return VINF_SUCCESS;
    }
    catch (...)
    {
        return VERR_NO_MEMORY;
    }
}

int RTTestIValue(const char *pszName, uint64_t u64Value, int enmUnit) noexcept
{
    return RTTestValue(NIL_RTTEST, pszName, u64Value, enmUnit);
}

uint32_t RTTestErrorCount(RTTEST hTest) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    return pTest ? pTest->cErrors.load() : UINT32_MAX;
}

uint32_t RTTestIErrorCount() noexcept
{
    return RTTestErrorCount(NIL_RTTEST);
}

int RTTestSummaryAndDestroy(RTTEST hTest) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return RTEXITCODE_FAILURE;
    uint32_t cErrors;
    {
        std::lock_guard Lock(pTest->Mtx);
        try
        {
            endSubTest(pTest);
            cErrors = pTest->cErrors.load();
            printRecord(pTest, cErrors ? format("FAILURE - %u errors", cErrors) : std::string("SUCCESS"));
        }
        catch (...)
        {
            cErrors = pTest->cErrors.load() + 1;   // the summary could not be printed: not a success
        }
    }
    destroy(pTest);
    return cErrors ? RTEXITCODE_FAILURE : RTEXITCODE_SUCCESS;
}

int RTTestSkipAndDestroy(RTTEST hTest, const char *pszReasonFormat, ...) noexcept
{
    RTTESTINT *pTest = rtTestResolve(hTest);
    if (!pTest)
        return RTEXITCODE_FAILURE;
    if (pTest->cErrors.load() != 0)
        return RTTestSummaryAndDestroy(pTest);
    try
    {
        std::string strReason;
        if (pszReasonFormat && *pszReasonFormat)
        {
            va_list va;
            va_start(va, pszReasonFormat);
            strReason = formatV(pszReasonFormat, va);
            va_end(va);
        }
        std::lock_guard Lock(pTest->Mtx);
        endSubTest(pTest);
        if (!strReason.empty())
            printRecord(pTest, strReason);
        printRecord(pTest, "SKIPPED");
    }
    catch (...)
    {
        destroy(pTest);
        return RTEXITCODE_FAILURE;
    }
    destroy(pTest);
    return RTEXITCODE_SKIPPED;
}

bool RTTestCheckRc(RTTEST hTest, unsigned uLine, const char *pszExpr, int rc, int rcExpected) noexcept
{
    if (rc == rcExpected)
        return true;
    RTTestFailed(hTest, "line %u: %s: expected %Rrc, got %Rrc", uLine, pszExpr, rcExpected, rc);
    return false;
}

bool RTTestCheckSuccess(RTTEST hTest, unsigned uLine, const char *pszExpr, int rc) noexcept
{
    if (RT_SUCCESS(rc))
        return true;
    RTTestFailed(hTest, "line %u: %s: %Rrc", uLine, pszExpr, rc);
    return false;
}

bool RTTestCheck(RTTEST hTest, unsigned uLine, const char *pszExpr, bool fOk) noexcept
{
    if (fOk)
        return true;
    RTTestFailed(hTest, "line %u: %s", uLine, pszExpr);
    return false;
}
