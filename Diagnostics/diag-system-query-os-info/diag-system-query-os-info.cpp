// The operating-system texts: printed, always terminated, and cut to any smaller buffer with
// VERR_BUFFER_OVERFLOW, a terminated text and nothing written at or beyond the given size.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/system.h>
#include <rt/test.h>

#include "diag-sys-query.h"

namespace {

int queryOSInfo(int iItem, char *pszBuf, size_t cbBuf)
{
    return RTSystemQueryOSInfo(static_cast<RTSYSOSINFO>(iItem), pszBuf, cbBuf);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-system-query-os-info", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    char szInfo[4096];
    static const char *const s_apszLabels[] = { "PRODUCT", "RELEASE", "VERSION", "SERVICE_PACK" };
    for (int i = RTOSINFO_PRODUCT; i <= RTOSINFO_SERVICE_PACK; i++)
    {
        int const rc = queryOSInfo(i, szInfo, sizeof(szInfo));
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s: \"%s\", rc=%Rrc\n", s_apszLabels[i - 1], szInfo, rc);
    }

    for (int i = RTOSINFO_PRODUCT; i <= RTOSINFO_SERVICE_PACK; i++)
        diagSysQueryCheckTerminated(hTest, i, queryOSInfo, false, szInfo, sizeof(szInfo));

    // Item 5 lies past the end: its full-size query fails, so it gets no truncation checks.
    RTAssertSetQuiet(true);
    RTAssertSetMayPanic(false);
    for (int i = 1; i <= 5; i++)
    {
        RTTEST_CHECK_RC(hTest, RTSystemQueryDmiString((RTSYSDMISTR)i, szInfo, 0), VERR_INVALID_PARAMETER);
        diagSysQueryCheckTruncation(hTest, i, queryOSInfo, "RTSystemQueryOSInfo((RTSYSOSINFO)i, szInfo, cch)", szInfo,
                                    sizeof(szInfo));
    }

    return RTTestSummaryAndDestroy(hTest);
}
