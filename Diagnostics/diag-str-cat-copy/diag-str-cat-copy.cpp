// Bounded copying and concatenation into 4-byte buffers that adjoin an inaccessible page on
// either side, so that a write one byte before or after the buffer faults.
#include <rt/err.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>
#include <string>

namespace {

// Runs four bounded copy and append functions from tables of calls, each on two 4-byte buffers
// placed against inaccessible pages. A row names the function, the buffer's state before the call,
// the arguments, and the expected return code and content. subTest allocates the buffers and hands
// every row to runRow once per buffer; runRow prepares the buffer, makes the call and checks both
// results. The size 4 is written out in the allocations, the calls and the report text, so these
// must change together.
enum class Fn { Copy, CopyEx, Cat, CatEx };
enum class Before { AsAllocated, Zeroed, Text };

struct Row
{
    // The line of the table row, so that a failure points there and not at the shared checking
    // code.
    unsigned uLine;
    Fn enmFn;
    Before enmBefore;
    const char *pszBefore;   ///< the text for Before::Text
    const char *pszSrc;
    size_t cchMax;           ///< the Ex functions' source limit
    int rcExpected;
    // Checked after an overflow too: the buffer must then hold the part that fitted.
    const char *pszAfter;
};

// Every row built with this macro expects "abc" afterwards; a row with another result is written
// out in full.
#define ROW(fn, before, text, src, max, rc) {__LINE__, Fn::fn, Before::before, text, src, max, rc, "abc"}
// "abc" and its terminator fill the 4 bytes exactly, while "abcd" needs 5 and is cut to "abc".
const Row g_aCopy[] = {
    ROW(Copy, AsAllocated, nullptr, "abc", 0, VINF_SUCCESS),
    ROW(Copy, Zeroed, nullptr, "abcd", 0, VERR_BUFFER_OVERFLOW),
};
// The source limit can avert the overflow: "abcd" limited to 3 fits and succeeds, and limited to 2
// it leaves "ab".
const Row g_aCopyEx[] = {
    ROW(CopyEx, AsAllocated, nullptr, "abc", RTSTR_MAX, VINF_SUCCESS),
    ROW(CopyEx, Zeroed, nullptr, "abcd", RTSTR_MAX, VERR_BUFFER_OVERFLOW),
    ROW(CopyEx, Zeroed, nullptr, "abcd", 3, VINF_SUCCESS),
    {__LINE__, Fn::CopyEx, Before::Zeroed, nullptr, "abcd", 2, VINF_SUCCESS, "ab"},
};
const Row g_aCat[] = {
    ROW(Cat, Text, "", "abc", 0, VINF_SUCCESS),
    ROW(Cat, Text, "a", "bc", 0, VINF_SUCCESS),
    ROW(Cat, Text, "ab", "c", 0, VINF_SUCCESS),
    ROW(Cat, Text, "abc", "", 0, VINF_SUCCESS),
    ROW(Cat, Text, "", "abcd", 0, VERR_BUFFER_OVERFLOW),
    ROW(Cat, Text, "ab", "cd", 0, VERR_BUFFER_OVERFLOW),
    ROW(Cat, Text, "abc", "d", 0, VERR_BUFFER_OVERFLOW),
};
// The limit counts source characters only, not what the buffer already holds: "ab" plus 2 of
// "cdefg" needs 5 bytes and overflows, while "abc" plus 0 of "defg" succeeds.
const Row g_aCatEx[] = {
    ROW(CatEx, Text, "", "abc", RTSTR_MAX, VINF_SUCCESS),
    ROW(CatEx, Text, "a", "bc", 2, VINF_SUCCESS),
    ROW(CatEx, Text, "ab", "c", 1, VINF_SUCCESS),
    ROW(CatEx, Text, "abc", "defg", 0, VINF_SUCCESS),
    ROW(CatEx, Text, "", "abcd", 4, VERR_BUFFER_OVERFLOW),
    ROW(CatEx, Text, "ab", "cdefg", 2, VERR_BUFFER_OVERFLOW),
    ROW(CatEx, Text, "abc", "de", 1, VERR_BUFFER_OVERFLOW),
};
#undef ROW

const char *fnName(Fn enmFn)
{
    switch (enmFn)
    {
        case Fn::Copy: return "RTStrCopy";
        case Fn::CopyEx: return "RTStrCopyEx";
        case Fn::Cat: return "RTStrCat";
        case Fn::CatEx: return "RTStrCatEx";
    }
    return "?";
}

bool hasLimit(Fn enmFn)
{
    return enmFn == Fn::CopyEx || enmFn == Fn::CatEx;
}

/** The call as written: RTStrCatEx(pszBuf4T, 4, "cdefg", 2). */
std::string callText(const Row &R, const char *pszBufName)
{
    std::string str = std::string(fnName(R.enmFn)) + "(" + pszBufName + ", 4, \"" + R.pszSrc + "\"";
    if (hasLimit(R.enmFn))
        str += R.cchMax == RTSTR_MAX ? std::string(", RTSTR_MAX") : ", " + std::to_string(R.cchMax);
    return str + ")";
}

int call(const Row &R, char *pszBuf)
{
    switch (R.enmFn)
    {
        case Fn::Copy: return RTStrCopy(pszBuf, 4, R.pszSrc);
        case Fn::CopyEx: return RTStrCopyEx(pszBuf, 4, R.pszSrc, R.cchMax);
        case Fn::Cat: return RTStrCat(pszBuf, 4, R.pszSrc);
        case Fn::CatEx: return RTStrCatEx(pszBuf, 4, R.pszSrc, R.cchMax);
    }
    return VERR_INTERNAL_ERROR;
}

void runRow(RTTEST hTest, const Row &R, char *pszBuf, const char *pszBufName)
{
    // AsAllocated does nothing here. Buffers are reused from row to row, so such rows have to
    // stand first in their table.
    if (R.enmBefore == Before::Zeroed)
        std::memset(pszBuf, 0, 4);
    else if (R.enmBefore == Before::Text)
    {
        // Nonzero filler behind the text means that the function can't rely on a zero that happens
        // to be there: "a" gives 'a', 0, 0xff, 0xff.
        std::memset(pszBuf, 0xff, 4);
        std::memcpy(pszBuf, R.pszBefore, std::strlen(R.pszBefore) + 1);
    }
    RTTestCheckRc(hTest, R.uLine, callText(R, pszBufName).c_str(), call(R, pszBuf), R.rcExpected);
    std::string const strCond = std::string("strcmp(") + pszBufName + ", \"" + R.pszAfter + "\") == 0";
    RTTestCheck(hTest, R.uLine, strCond.c_str(), std::strcmp(pszBuf, R.pszAfter) == 0);
}

template <size_t N>
void subTest(RTTEST hTest, const char *pszName, const Row (&aRows)[N])
{
    RTTestSub(hTest, pszName);
    // The head buffer starts right after its inaccessible page and catches writes before it; the
    // tail buffer ends right at its page and catches writes past the end.
    auto *pszBuf4H = static_cast<char *>(RTTestGuardedAllocHead(hTest, 4));
    auto *pszBuf4T = static_cast<char *>(RTTestGuardedAllocTail(hTest, 4));
    if (RTTEST_CHECK(hTest, pszBuf4H && pszBuf4T))
        for (const Row &R : aRows)
        {
            runRow(hTest, R, pszBuf4H, "pszBuf4H");
            runRow(hTest, R, pszBuf4T, "pszBuf4T");
        }
    RTTestGuardedFree(hTest, pszBuf4H);
    RTTestGuardedFree(hTest, pszBuf4T);
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-str-cat-copy", &hTest))
        return rcExit;

    subTest(hTest, "RTStrCopy", g_aCopy);
    subTest(hTest, "RTStrCopyEx", g_aCopyEx);
    subTest(hTest, "RTStrCat", g_aCat);
    subTest(hTest, "RTStrCatEx", g_aCatEx);

    return RTTestSummaryAndDestroy(hTest);
}
