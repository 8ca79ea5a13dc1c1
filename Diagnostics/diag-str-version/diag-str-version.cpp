// Version-string comparison: every row both ways, the swapped call giving the negated result.
#include <rt/string.h>
#include <rt/test.h>

namespace {

// Compares pairs of version strings from a table and checks each result in both directions. main
// walks the rows, calls the comparison as written, then with the arguments swapped and the sign
// turned, and holds both against the same expected value. The two mismatches are reported
// separately, so a row can fail twice.
struct Row
{
    const char *pszVer1;
    const char *pszVer2;
    int iExpected;
};

// Numbers compare by value, so "45.006" equals "45.6" while "23.206" is above "23.06", and missing
// parts count as zero, so "1.0.0" equals "1". A beta ranks below the plain version, but another
// suffix such as "_Ubuntu" ranks above it. "BETA" without a number equals "BETA1".
const Row g_aRows[] = {
    {"", "", 0},
    {"asdf", "", 1},
    {"asdf234", "1.4.5", 1},
    {"12.foo006", "12.6", 1},
    {"1", "1", 0},
    {"1", "100", -1},
    {"100", "1", 1},
    {"3", "4", -1},
    {"1", "0.1", 1},
    {"1", "0.0.0.0.10000", 1},
    {"0100", "100", 0},
    {"1.0.0", "1", 0},
    {"1.0.0", "100.0.0", -1},
    {"1", "1.0.3.0", -1},
    {"1.4.5", "1.2.3", 1},
    {"1.2.3", "1.4.5", -1},
    {"1.2.3", "4.5.6", -1},
    {"1.0.4", "1.0.3", 1},
    {"0.1", "0.0.1", 1},
    {"0.0.1", "0.1.1", -1},
    {"3.1.0", "3.0.14", 1},
    {"2.0.12", "3.0.14", -1},
    {"3.1", "3.0.22", 1},
    {"3.0.14", "3.1.0", -1},
    {"45.63", "04.560.30", 1},
    {"45.006", "45.6", 0},
    {"23.206", "23.06", 1},
    {"23.2", "23.060", -1},
    {"Quillstone-2.0.8-Beta2", "Quillstone-2.0.8_Beta3-r12345", -1},
    {"Quillstone-2.2.4-Beta2", "Quillstone-2.2.2", 1},
    {"Quillstone-2.2.4-Beta3", "Quillstone-2.2.2-Beta4", 1},
    {"Quillstone-3.1.8-Alpha1", "Quillstone-3.1.8-Alpha1-r61454", -1},
    {"Quillstone-3.1.0", "Quillstone-3.1.2_Beta1", -1},
    {"3.1.0_BETA-r12345", "3.1.2", -1},
    {"3.1.0_BETA1r12345", "3.1.0", -1},
    {"3.1.0_BETAr12345", "3.1.0", -1},
    {"3.1.0_BETA-r12345", "3.1.0", -1},
    {"3.1.0_BETA-r12345", "3.1.0", -1},
    {"3.1.0_BETA-r12345", "3.1.0.0", -1},
    {"3.1.0_BETA", "3.1.0.0", -1},
    {"3.1.0_BETA1", "3.1.0", -1},
    {"3.1.0_BETA-r12345", "3.1.0r12345", -1},
    {"3.1.0_BETA1-r12345", "3.1.0_BETA-r12345", 0},
    {"3.1.0_BETA1-r12345", "3.1.0_BETA1-r12345", 0},
    {"3.1.0_BETA2-r12345", "3.1.0_BETA1-r12345", 1},
    {"3.1.0_BETA2-r12345", "3.1.0_BETA999-r12345", -1},
    {"3.1.0_BETA2", "3.1.0_ABC", -1},
    {"3.1.0_BETA", "3.1.0_ATEB", -1},
    {"4.0.0_ALPHAr68482", "4.0.0_ALPHAr68483", -1},
    {"4.0.0_ALPHA1r68482", "4.0.0_ALPHAr68482", 0},
    {"4.0.0_ALPHA-r68482", "4.0.0_ALPHAr68482", 0},
    {"4.0.0_ALPHAr68483", "4.0.0_BETAr68783", -1},
    {"4.0.0_ALPHAr68483", "4.0.0_BETA1r68783", -1},
    {"4.0.0_ALPHAr68483", "4.0.0_BETA2r68783", -1},
    {"4.0.0_ALPHAr68483", "4.0.0_BETA2r68784", -1},
    {"4.0.6", "4.0.6_Ubuntu", -1},
    {"4.0.6_Windows", "4.0.6", 1},
};

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-str-version", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTTestSub(hTest, "RTStrVersionCompare");
    for (unsigned i = 0; i < sizeof(g_aRows) / sizeof(g_aRows[0]); i++)
    {
        const Row &R = g_aRows[i];
        int const iResult = RTStrVersionCompare(R.pszVer1, R.pszVer2);
        // The result must be exactly -1, 0 or 1; a different value of the right sign fails too.
        if (iResult != R.iExpected)
            RTTestFailed(hTest, "#%u: '%s' <-> '%s' -> %d, expected %d", i, R.pszVer1, R.pszVer2, iResult, R.iExpected);
        // Catches a comparison that treats its two sides differently: for "1" and "100" the
        // swapped call must return 1, which is negated to the expected -1.
        int const iInverted = -RTStrVersionCompare(R.pszVer2, R.pszVer1);
        if (iInverted != R.iExpected)
            RTTestFailed(hTest, "#%u: '%s' <-> '%s' -> %d, expected %d [inv]", i, R.pszVer1, R.pszVer2, iInverted,
                         R.iExpected);
    }

    return RTTestSummaryAndDestroy(hTest);
}
