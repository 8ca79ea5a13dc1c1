// Temporary directories from name templates: many at once from each template, with the X
// replaced wherever they stand in the name, all removed again.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>

namespace {

char g_szTempPath[4050];

void tst1(const char *pszSubTest, const char *pszTemplate, unsigned cTimes, bool fSkipXCheck)
{
    RTTestISub(pszSubTest);

    char **papszNames = static_cast<char **>(RTMemTmpAllocZ(sizeof(char *) * cTimes));
    if (!RTTESTI_CHECK(papszNames != NULL))
        return;

    char szName[4100];
    int rc;
    for (unsigned i = 0; i < cTimes; i++)
    {
        RTTESTI_CHECK_RC(rc = RTPathAppend(strcpy(szName, g_szTempPath), sizeof(szName), pszTemplate), VINF_SUCCESS);
        if (RT_FAILURE(rc))
            break;

        if (!RTTESTI_CHECK(papszNames[i] = RTStrDup(szName)))
            break;

        rc = RTDirCreateTemp(papszNames[i], 0700);
        if (rc != VINF_SUCCESS)
        {
            RTTestIFailed("RTDirCreateTemp(%s) call #%u -> %Rrc\n", szName, i, rc);
            RTStrFree(papszNames[i]);
            papszNames[i] = NULL;
            break;
        }
        RTTestIPrintf(RTTESTLVL_LISTING, "%s\n", papszNames[i]);
        if (!RTTESTI_CHECK(strlen(szName) == strlen(papszNames[i])))
            RTTestIFailureDetails("szName   %s\nReturned %s\n", szName, papszNames[i]);
        if (!fSkipXCheck && !RTTESTI_CHECK(strchr(RTPathFilename(papszNames[i]), 'X') == NULL))
            RTTestIFailureDetails("szName   %s\nReturned %s\n", szName, papszNames[i]);
    }

    for (unsigned i = cTimes; i-- > 0;)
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
    int rcExit = RTTestInitAndCreate("diag-temp", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    int rc;
    RTTESTI_CHECK_RC(rc = RTPathTemp(g_szTempPath, sizeof(g_szTempPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        static const struct
        {
            const char *pszSubTest;
            const char *pszTemplate;
            unsigned cTimes;
            bool fSkipXCheck;
        } s_aTests[] = {
            {"RTDirCreateTemp #1 (standard)", "rtRTTemp-XXXXXX", 128, false},
            {"RTDirCreateTemp #2 (long)", "rtRTTemp-XXXXXXXXXXXXXXXXX", 128, false},
            {"RTDirCreateTemp #3 (short)", "rtRTTemp-XX", 128, false},
            {"RTDirCreateTemp #4 (very short)", "rtRTTemp-X", 36, false},
            {"RTDirCreateTemp #5 (in-name)", "rtRTTemp-XXXt", 2, false},
            {"RTDirCreateTemp #6 (in-name)", "XXX-rtRTTemp", 2, false},
            {"RTDirCreateTemp #7 (in-name)", "rtRTTemp-XXXXXXXXX.tmp", 128, false},
            {"RTDirCreateTemp #8 (in-name)", "rtRTTemp-XXXXXXX-X.tmp", 128, true},
            {"RTDirCreateTemp #9 (in-name)", "rtRTTemp-XXXXXX-XX.tmp", 128, true},
        };
        for (const auto &Test : s_aTests)
            tst1(Test.pszSubTest, Test.pszTemplate, Test.cTimes, Test.fSkipXCheck);
    }

    return RTTestSummaryAndDestroy(hTest);
}
