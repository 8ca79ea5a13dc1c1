// Append mode through the runtime's file functions: where the position stands after opening,
// writing and reading a file opened for appending, and that appending needs the write right.
#include <rt/err.h>
#include <rt/file.h>
#include <rt/test.h>

#include <cstring>

namespace {

/** A position check: records the expression and the position when it does not hold. */
#define CHECK_OFF(expr) \
    do { \
        if (!RTTestCheck(NIL_RTTEST, __LINE__, #expr, (expr))) \
            RTTestIFailureDetails("offActual=%llu", static_cast<unsigned long long>(offActual)); \
    } while (0)

/** A read or write that must be refused. */
#define CHECK_REFUSED(rcExpr) \
    do { \
        int const rcRefused = (rcExpr); \
        if (!RTTestCheck(NIL_RTTEST, __LINE__, "rc == VERR_ACCESS_DENIED || rc == VERR_INVALID_HANDLE", \
                         rcRefused == VERR_ACCESS_DENIED || rcRefused == VERR_INVALID_HANDLE)) \
            RTTestIFailureDetails("rc=%Rrc\n", rcRefused); \
    } while (0)

void tstFileAppend1()
{
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int rc;
    int64_t off;
    uint64_t offActual;
    size_t cb;
    char szBuf[10];

    RTTestISub("Basic 1");
    RTFileDelete("tstFileAppend-1.tst");
    rc = RTFileOpen(&hFile, "tstFileAppend-1.tst",
                    RTFILE_O_WRITE | RTFILE_O_APPEND | RTFILE_O_OPEN_CREATE | RTFILE_O_DENY_NONE
                        | (0644 << RTFILE_O_CREATE_MODE_SHIFT));
    if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        return;

    offActual = 42;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 0 || RT_FAILURE(rc));

    RTTESTI_CHECK_RC(RTFileWrite(hFile, "0123456789", 10, NULL), VINF_SUCCESS);

    offActual = 99;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 10 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu after first write\n", static_cast<unsigned long long>(offActual));

    cb = 99;
    CHECK_REFUSED(RTFileRead(hFile, szBuf, 1, &cb));

    offActual = 999;
    off = 5;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_BEGIN, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 5 || RT_FAILURE(rc));

    RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);

    RTTestISub("Basic 2");
    rc = RTFileOpen(&hFile, "tstFileAppend-1.tst", RTFILE_O_WRITE | RTFILE_O_APPEND | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        return;

    offActual = 9;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 0 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu on 2nd open\n", static_cast<unsigned long long>(offActual));

    cb = 4;
    RTTESTI_CHECK_RC(rc = RTFileWrite(hFile, "abcdefghij", 10, &cb), VINF_SUCCESS);

    offActual = 99;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 20 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu after 2nd write\n", static_cast<unsigned long long>(offActual));

    RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);

    RTTestISub("Basic 3");
    rc = RTFileOpen(&hFile, "tstFileAppend-1.tst", RTFILE_O_READWRITE | RTFILE_O_APPEND | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        return;

    offActual = 9999;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 0 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu on 3rd open\n", static_cast<unsigned long long>(offActual));

    cb = 99;
    RTTESTI_CHECK_RC(rc = RTFileRead(hFile, szBuf, 10, &cb), VINF_SUCCESS);
    RTTESTI_CHECK(RT_FAILURE(rc) || cb == 10);
    if (!RTTESTI_CHECK(RT_FAILURE(rc) || !memcmp(szBuf, "0123456789", 10)))
        RTTestIFailureDetails("read the wrong stuff: %.10s - expected 0123456789\n", szBuf);

    offActual = 999;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 10 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu on 1st open\n", static_cast<unsigned long long>(offActual));

    RTTESTI_CHECK_RC(RTFileWrite(hFile, "klmnopqrst", 10, NULL), VINF_SUCCESS);

    offActual = 9999;
    off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 30 || RT_FAILURE(rc));
    RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu after 3rd write\n", static_cast<unsigned long long>(offActual));

    RTTESTI_CHECK_RC(rc = RTFileRead(hFile, szBuf, 1, NULL), VERR_EOF);
    cb = 99;
    RTTESTI_CHECK_RC(rc = RTFileRead(hFile, szBuf, 1, &cb), VINF_SUCCESS);
    RTTESTI_CHECK(cb == 0);

    offActual = 99999;
    off = 15;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_BEGIN, &offActual), VINF_SUCCESS);
    CHECK_OFF(offActual == 15 || RT_FAILURE(rc));
    if (RT_SUCCESS(rc) && offActual == 15)
    {
        RTTESTI_CHECK_RC(rc = RTFileRead(hFile, szBuf, 10, NULL), VINF_SUCCESS);
        if (!RTTESTI_CHECK(RT_FAILURE(rc) || !memcmp(szBuf, "fghijklmno", 10)))
            RTTestIFailureDetails("read the wrong stuff: %.10s - expected fghijklmno\n", szBuf);

        offActual = 9999999;
        off = 0;
    RTTESTI_CHECK_RC(rc = RTFileSeek(hFile, off, RTFILE_SEEK_CURRENT, &offActual), VINF_SUCCESS);
        CHECK_OFF(offActual == 25 || RT_FAILURE(rc));
        RTTestIPrintf(RTTESTLVL_DEBUG, "off=%llu after 2nd read\n", static_cast<unsigned long long>(offActual));
    }

    RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);

    RTTestISub("Basic 4");
    rc = RTFileOpen(&hFile, "tstFileAppend-1.tst", RTFILE_O_READ | RTFILE_O_APPEND | RTFILE_O_OPEN | RTFILE_O_DENY_NONE);
    if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        return;

    cb = 99;
    CHECK_REFUSED(RTFileWrite(hFile, "pqrstuvwx", 10, &cb));

    RTTESTI_CHECK_RC(RTFileClose(hFile), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTFileDelete("tstFileAppend-1.tst"), VINF_SUCCESS);
}

} // namespace

int main()
{
    RTTEST hTest;
    int rcExit = RTTestInitAndCreate("diag-file-append-1", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    tstFileAppend1();
    RTFileDelete("tstFileAppend-1.tst");
    return RTTestSummaryAndDestroy(hTest);
}
