// Numbered directories: every number of one and of two digits, with and without a
// separator, then one more that must be refused; all removed again.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>

namespace {

char g_szTempPath[4050];

void tst1(unsigned iTest, size_t cchDigits, char chSep)
{
    RTTestISubF("tst #%u (digits: %u; sep: %c)", iTest, unsigned(cchDigits), chSep ? chSep : ' ');

    size_t cTimes = 1;
    for (size_t i = 0; i < cchDigits; i++)
        cTimes *= 10;

    char **papszNames = static_cast<char **>(RTMemTmpAllocZ(sizeof(char *) * cTimes));
    if (!RTTESTI_CHECK(papszNames != NULL))
        return;

    char szName[4100];
    int rc = VINF_SUCCESS;
    for (size_t i = 0; i < cTimes; i++)
    {
        RTTESTI_CHECK_RC(rc = RTPathAppend(strcpy(szName, g_szTempPath), sizeof(szName), "RTDirCreateUniqueNumbered"), VINF_SUCCESS);
        if (RT_FAILURE(rc))
            break;

        RTTESTI_CHECK_RC(rc = RTDirCreateUniqueNumbered(szName, sizeof(szName), 0700, cchDigits, chSep), VINF_SUCCESS);
        if (RT_FAILURE(rc))
        {
            RTTestIFailed("RTDirCreateUniqueNumbered(%s) call #%u -> %Rrc\n", szName, unsigned(i), rc);
            break;
        }

        if (!RTTESTI_CHECK(papszNames[i] = RTStrDup(szName)))
            break;
        RTTestIPrintf(RTTESTLVL_LISTING, "%s\n", papszNames[i]);
    }

    if (RT_SUCCESS(rc))
    {
        RTTESTI_CHECK_RC(rc = RTPathAppend(strcpy(szName, g_szTempPath), sizeof(szName), "RTDirCreateUniqueNumbered"), VINF_SUCCESS);
        if (RT_SUCCESS(rc))
            RTTESTI_CHECK_RC(rc = RTDirCreateUniqueNumbered(szName, sizeof(szName), 0700, cchDigits, chSep), VERR_ALREADY_EXISTS);
    }

    for (size_t i = cTimes; i-- > 0;)
        if (papszNames[i])
        {
            RTTESTI_CHECK_RC(RTDirRemove(papszNames[i]), VINF_SUCCESS);
            RTStrFree(papszNames[i]);
        }
    RTMemTmpFree(papszNames);
}

} // namespace

int main()
{
    RTTEST hTest;
    int rcExit = RTTestInitAndCreate("diag-dir-create-unique-numbered", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    int rc;
    RTTESTI_CHECK_RC(rc = RTPathTemp(g_szTempPath, sizeof(g_szTempPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        tst1(1, 1, 0);
        tst1(2, 1, '-');
        tst1(3, 2, 0);
        tst1(4, 2, '-');
    }

    return RTTestSummaryAndDestroy(hTest);
}
