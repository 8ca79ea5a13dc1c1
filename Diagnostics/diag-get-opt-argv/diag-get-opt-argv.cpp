// Splitting a command line into an argument vector and joining a vector into a command line
// with the quoting of the Microsoft C runtime and of the Bourne shell, and the round trip.
#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>
#include <string>

namespace {

/** A text in C notation, for the messages. */
std::string cText(const char *psz)
{
    std::string str;
    for (; *psz; psz++)
        switch (*psz)
        {
            case '"': str += "\\\""; break;
            case '\\': str += "\\\\"; break;
            case '\t': str += "\\t"; break;
            case '\n': str += "\\n"; break;
            case '\r': str += "\\r"; break;
            default: str += *psz; break;
        }
    return str;
}

/** Checks the vector against the expected arguments; a failure ends the sub-test. */
bool checkArgs(char **papszArgs, int cArgs, const char *const *papszExpected, int cExpected)
{
    std::string const strCount = "cArgs == " + std::to_string(cExpected);
    if (!RTTestCheck(NIL_RTTEST, __LINE__, strCount.c_str(), cArgs == cExpected))
        return false;
    if (!RTTESTI_CHECK(papszArgs))
        return false;
    for (int i = 0; i < cExpected; i++)
    {
        std::string const strCond = "!strcmp(papszArgs[" + std::to_string(i) + "], \"" + cText(papszExpected[i]) + "\")";
        if (!RTTestCheck(NIL_RTTEST, __LINE__, strCond.c_str(), !std::strcmp(papszArgs[i], papszExpected[i])))
            return false;
    }
    std::string const strEnd = "!papszArgs[" + std::to_string(cExpected) + "]";
    return RTTestCheck(NIL_RTTEST, __LINE__, strEnd.c_str(), !papszArgs[cExpected]);
}

// Splits with a status check whose text is the call as written; a failure ends the sub-test.
#define SPLIT_ROW(call, ...) \
    do { \
        static const char *const s_apszExpected[] = {__VA_ARGS__}; \
        char **papszArgs = nullptr; \
        int cArgs = -1; \
        bool const fOk = RTTestCheckRc(NIL_RTTEST, __LINE__, #call, (call), VINF_SUCCESS) \
                      && checkArgs(papszArgs, cArgs, s_apszExpected, int(sizeof(s_apszExpected) / sizeof(s_apszExpected[0])) - 1); \
        RTGetOptArgvFree(papszArgs); \
        if (!fOk) \
            return; \
    } while (0)

void testFromString()
{
    RTTestISub("RTGetOptArgvFromString");
    SPLIT_ROW(RTGetOptArgvFromString(&papszArgs, &cArgs, "", NULL), nullptr);
    SPLIT_ROW(RTGetOptArgvFromString(&papszArgs, &cArgs, "0 1 \"\"2'' '3' 4 5 '''''6' 7 8 9 10 11", NULL),
              "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", nullptr);
    SPLIT_ROW(RTGetOptArgvFromString(&papszArgs, &cArgs,
                                     "\t\" asdf \"  '\"'xyz  \"\t\"  '\n'  '\"'  \"'\"\n\r ", NULL),
              " asdf ", "\"xyz", "\t", "\n", "\"", "'", nullptr);
    SPLIT_ROW(RTGetOptArgvFromString(&papszArgs, &cArgs, ":0::1::::2:3:4:5:", ":"),
              "0", "1", "2", "3", "4", "5", nullptr);
    SPLIT_ROW(RTGetOptArgvFromString(&papszArgs, &cArgs, "0:1;2:3;4:5", ";;;;;;;;;;;;;;;;;;;;;;:"),
              "0", "1", "2", "3", "4", "5", nullptr);
}

struct JoinRow
{
    const char *apszArgs[5];   ///< up to four arguments, then null
    const char *pszCmdLine;
};

const JoinRow g_aMsCrtTests[] = {
    {{"abcd", "a ", " b", " c ", NULL}, "abcd \"a \" \" b\" \" c \""},
    {{"a\\\\\\b", "de fg", "h", NULL, NULL}, "a\\\\\\b \"de fg\" h"},
    {{"a\\\"b", "c", "d", "\"", NULL}, "\"a\\\\\\\"b\" c d \"\\\"\""},
    {{"a\\\\b c", "d", "e", " \\", NULL}, "\"a\\\\b c\" d e \" \\\\\""},
};

const JoinRow s_aBournShTests[] = {
    {{"abcd", "a ", " b", " c ", NULL}, "abcd 'a ' ' b' ' c '"},
    {{"a\n\\b", "de'fg", "h", "'", NULL}, "'a\n\\b' 'de'\"'\"'fg' h ''\"'\"''"},
};

/** One joining sub-test; false when a joining call failed (the later ones are then skipped). */
template <size_t N>
bool testToString(const char *pszSubTest, const JoinRow (&g_aTest)[N], uint32_t fStyle, const char *pszFailFmt)
{
    RTTestISub(pszSubTest);
    for (size_t i = 0; i < N; i++)
    {
        char *pszCmdLine = NULL;
        int const rc = RTGetOptArgvToString(&pszCmdLine, g_aTest[i].apszArgs, fStyle);
        if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
            return false;
        if (std::strcmp(pszCmdLine, g_aTest[i].pszCmdLine))
            RTTestIFailed(pszFailFmt, int(i), pszCmdLine, g_aTest[i].pszCmdLine);
        RTStrFree(pszCmdLine);
    }
    return true;
}

void testRoundTrip()
{
    RTTestISub("RTGetOptArgvToString <-> RTGetOptArgvFromString");
    for (unsigned i = 0; i < sizeof(s_aBournShTests) / sizeof(s_aBournShTests[0]); i++)
    {
        char *pszCmdLine = NULL;
        int rc = RTGetOptArgvToString(&pszCmdLine, s_aBournShTests[i].apszArgs, RTOPTIONARGV_QUOTE_BOURNE_SH);
        if (!RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
            return;
        char **papszArgs = NULL;
        int cArgs = -1;
        rc = RTGetOptArgvFromString(&papszArgs, &cArgs, pszCmdLine, NULL);
        if (RTTESTI_CHECK_RC(rc, VINF_SUCCESS))
        {
            unsigned j = 0;
            while (papszArgs[j] && s_aBournShTests[i].apszArgs[j])
            {
                if (std::strcmp(papszArgs[j], s_aBournShTests[i].apszArgs[j]))
                    RTTestIFailed("Test #%u, argument #%u mismatch:\n FromString: |%s| (got)\n ToString:   |%s| (expected)\n",
                                  i, j, papszArgs[j], s_aBournShTests[i].apszArgs[j]);
                j++;
            }
            RTTESTI_CHECK(papszArgs[j] == NULL);
            RTTESTI_CHECK(s_aBournShTests[i].apszArgs[j] == NULL);
            RTGetOptArgvFree(papszArgs);
        }
        RTStrFree(pszCmdLine);
    }
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-get-opt-argv", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    testFromString();
    if (testToString("RTGetOptArgvToString / MS_CRT", g_aMsCrtTests, RTOPTIONARGV_QUOTE_MS_CRT,
                     "g_aTest[%i] failed:\n got      '%s'\n expected '%s'\n")
        && testToString("RTGetOptArgvToString / BOURNE_SH", s_aBournShTests, RTOPTIONARGV_QUOTE_BOURNE_SH,
                        "g_aTest[%i] failed:\n got      |%s|\n expected |%s|\n"))
        testRoundTrip();

    return RTTestSummaryAndDestroy(hTest);
}
