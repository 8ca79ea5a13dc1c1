// The firmware (DMI) texts: printed, always terminated, empty when the machine does not tell
// them or this user may not read them, and cut to any smaller buffer with
// VERR_BUFFER_OVERFLOW, a terminated text and nothing written at or beyond the given size.
#include <rt/assert.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/system.h>
#include <rt/test.h>

#include <cstring>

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
        int const rc = RTSystemQueryDmiString(static_cast<RTSYSDMISTR>(i), szInfo, sizeof(szInfo));
        RTTestPrintf(hTest, RTTESTLVL_ALWAYS, "%s: \"%s\", rc=%Rrc\n", s_apszLabels[i - 1], szInfo, rc);
    }

    // Termination, whatever the answer.
    for (int i = RTSYSDMISTR_PRODUCT_NAME; i <= RTSYSDMISTR_MANUFACTURER; i++)
    {
        std::memset(szInfo, ' ', sizeof(szInfo));
        int const rc = RTSystemQueryDmiString(static_cast<RTSYSDMISTR>(i), szInfo, sizeof(szInfo));
        if (rc == VERR_NOT_SUPPORTED || rc == VERR_ACCESS_DENIED)
        {
            if (szInfo[0] != '\0')
                RTTestFailed(hTest, "level=%d; unterminated buffer on VERR_NOT_SUPPORTED\n", i);
        }
        else if (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW)
            RTTEST_CHECK(hTest, RTStrEnd(szInfo, sizeof(szInfo)) != NULL);
        else
            RTTestFailed(hTest, "level=%d unexpected rc=%Rrc\n", i, rc);
    }

    // A zero size, every smaller size, and the exact one.
    RTAssertSetQuiet(true);
    RTAssertSetMayPanic(false);
    for (int i = RTSYSDMISTR_PRODUCT_NAME; i <= RTSYSDMISTR_MANUFACTURER; i++)
    {
        RTTEST_CHECK_RC(hTest, RTSystemQueryDmiString((RTSYSDMISTR)i, szInfo, 0), VERR_INVALID_PARAMETER);

        int const rc = RTSystemQueryDmiString(static_cast<RTSYSDMISTR>(i), szInfo, sizeof(szInfo));
        if (RT_FAILURE(rc))
            continue;
        size_t const cchInfo = std::strlen(szInfo);
        for (size_t cch = 1; cch < sizeof(szInfo) && cch < cchInfo; cch++)
        {
            std::memset(szInfo, 0x7f, sizeof(szInfo));
            RTTEST_CHECK_RC(hTest, RTSystemQueryDmiString((RTSYSDMISTR)i, szInfo, cch), VERR_BUFFER_OVERFLOW);

            for (size_t off = cch; off < sizeof(szInfo); off++)
                if (szInfo[off] != 0x7f)
                {
                    RTTestFailed(hTest, "level=%d, rc=%Rrc, cch=%zu, off=%zu: Wrote too much!\n", i, rc, cch, off);
                    break;
                }
            if (!RTStrEnd(szInfo, cch))
                RTTestFailed(hTest, "level=%d, rc=%Rrc, cch=%zu: Buffer not terminated!\n", i, rc, cch);
        }

        int const rcExact = RTSystemQueryDmiString(static_cast<RTSYSDMISTR>(i), szInfo, cchInfo + 1);
        if (RT_FAILURE(rcExact))
            RTTestFailed(hTest, "level=%d: rc=%Rrc when specifying exactly right buffer length (%zu)\n", i, rcExact,
                         cchInfo + 1);
    }

    return RTTestSummaryAndDestroy(hTest);
}
