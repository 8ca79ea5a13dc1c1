// The firmware (DMI) texts: printed, always terminated, empty when the machine does not tell
// them or this user may not read them, and cut to any smaller buffer with
// VERR_BUFFER_OVERFLOW, a terminated text and nothing written at or beyond the given size.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/system.h>
#include <rt/test.h>

#include "diag-sys-query.h"

namespace {

int queryDmi(int iItem, char *pszBuf, size_t cbBuf)
{
    return RTSystemQueryDmiString(static_cast<RTSYSDMISTR>(iItem), pszBuf, cbBuf);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-system-query-dmi", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    char szInfo[4096];
    static const char *const s_apszLabels[] = { "PRODUCT_NAME", "PRODUCT_VERSION", "PRODUCT_UUID", "PRODUCT_SERIAL",
                                                "MANUFACTURER" };
    for (int i = RTSYSDMISTR_PRODUCT_NAME; i <= RTSYSDMISTR_MANUFACTURER; i++)
    {
        int const rc = queryDmi(i, szInfo, sizeof(szInfo));
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s: \"%s\", rc=%Rrc\n", s_apszLabels[i - 1], szInfo, rc);
    }

    for (int i = RTSYSDMISTR_PRODUCT_NAME; i <= RTSYSDMISTR_MANUFACTURER; i++)
        diagSysQueryCheckTerminated(hTest, i, queryDmi, true, szInfo, sizeof(szInfo));

    RTAssertSetQuiet(true);
    RTAssertSetMayPanic(false);
    for (int i = RTSYSDMISTR_PRODUCT_NAME; i <= RTSYSDMISTR_MANUFACTURER; i++)
    {
        RTTEST_CHECK_RC(hTest, RTSystemQueryDmiString((RTSYSDMISTR)i, szInfo, 0), VERR_INVALID_PARAMETER);
        diagSysQueryCheckTruncation(hTest, i, queryDmi, "RTSystemQueryDmiString((RTSYSDMISTR)i, szInfo, cch)", szInfo,
                                    sizeof(szInfo));
    }

    return RTTestSummaryAndDestroy(hTest);
}
