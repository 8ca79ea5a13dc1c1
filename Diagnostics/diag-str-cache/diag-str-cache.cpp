// The string cache: entering, retaining and releasing strings in the default cache and in a
// cache of the program's own.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/strcache.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>

namespace {

// A failed check of steps 1 to 4, of the content or of a second entry ends the smoke test.
#define CHECK_OR_END(expr, ret) \
    do { \
        if (!RTTestCheck(NIL_RTTEST, __LINE__, #expr, !!(expr))) \
            return ret; \
    } while (0)

// Enters strings into a cache and checks their content, length and reference count up to the last
// release. The smoke test sends short strings through two helpers, then holds one string at a time
// while its count goes up and down and other strings of the same length come and go. It takes the
// cache as a parameter, so main can run it on the default cache and on one it creates. A release
// returns the references left, so 0 here means that the string had no other holder.
bool enterAndRelease(RTSTRCACHE hStrCache, const char *pszText)
{
    const char *psz = RTStrCacheEnter(hStrCache, pszText);
    size_t const cch = std::strlen(pszText);
    CHECK_OR_END(psz && !std::strcmp(psz, pszText), false);
    CHECK_OR_END(RTStrCacheLength(psz) == cch, false);
    CHECK_OR_END(RTStrCacheRelease(hStrCache, psz) == 0, false);
    return true;
}

// The source need not end at cch, so strncmp compares only that part: 3 characters of "0123456789"
// must come back as "012" with a terminator of their own.
bool enterNAndRelease(RTSTRCACHE hStrCache, const char *pchText, size_t cch)
{
    const char *psz = RTStrCacheEnterN(hStrCache, pchText, cch);
    CHECK_OR_END(psz && !std::strncmp(psz, pchText, cch) && !psz[cch], false);
    CHECK_OR_END(RTStrCacheLength(psz) == cch, false);
    CHECK_OR_END(RTStrCacheRelease(hStrCache, psz) == 0, false);
    return true;
}

/** The content check of step 5: i times 'a', then the terminator. */
bool contentIntact(const char *psz, size_t i, int cRefs)
{
    const void *pv2;
    if ((pv2 = ASMMemIsAll8(psz, i, 'a')) == NULL && !psz[i])
        return true;
    RTTestIFailed("line %u: %s", __LINE__, "(pv2 = ASMMemIsAll8(psz, i, 'a')) == NULL && !psz[i]");
    // Points at the first wrong byte, or at i when all the characters match and only the
    // terminator is missing.
    unsigned const off = pv2 ? unsigned(static_cast<const char *>(pv2) - psz) : unsigned(i);
    // Callers pass -1 where they have no count to report.
    if (cRefs < 0)
        RTTestIFailureDetails("i=%#x psz=%p off=%#x\n", unsigned(i), psz, off);
    else
        RTTestIFailureDetails("i=%#x psz=%p off=%#x cRefs=%d\n", unsigned(i), psz, off, cRefs);
    return false;
}

void smokeTest(RTSTRCACHE hStrCache)
{
    if (!enterAndRelease(hStrCache, "abcdefgh") || !enterAndRelease(hStrCache, "abcdefghijklmnopqrstuvwxyz")
        || !enterNAndRelease(hStrCache, "0123456789", 3)
        || !enterNAndRelease(hStrCache, "0123456789abcdefghijklmnopqrstuvwxyz", 16))
        return;

    // Neither buffer holds a terminator, so the cache has to go by the length it is given.
    static char s_szTest[4096 + 16];
    static char s_szTest2[4096 + 16];
    std::memset(s_szTest, 'a', sizeof(s_szTest));
    std::memset(s_szTest2, 'f', sizeof(s_szTest2));
    // Runs the lengths 4096, 1365, 455, 151, 50, 16 and 5; the next quotient, 1, ends the loop.
    for (size_t i = 4096; i > 3; i /= 3)
    {
        const char *psz = RTStrCacheEnterN(hStrCache, s_szTest, i);
        CHECK_OR_END(psz, );
        if (!contentIntact(psz, i, -1))
            return;

        // Entering gave the first reference, so the three retains return 2, 3 and 4.
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 2);
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 3);
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 4);
        if (!contentIntact(psz, i, -1))
            return;
        RTTESTI_CHECK(RTStrCacheRelease(hStrCache, psz) == 3);
        if (!contentIntact(psz, i, -1))
            return;
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 4);
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 5);
        RTTESTI_CHECK(RTStrCacheRetain(psz) == 6);
        if (!contentIntact(psz, i, -1))
            return;
        // A release must also work when the caller does not name the cache.
        RTTESTI_CHECK(RTStrCacheRelease(NIL_RTSTRCACHE, psz) == 5);
        RTTESTI_CHECK(RTStrCacheRelease(NIL_RTSTRCACHE, psz) == 4);
        if (!contentIntact(psz, i, -1))
            return;

        // Gives back the last four references, expecting 3, 2, 1 and 0. The exit sits inside the
        // loop because an unsigned count can't drop below zero, and it comes before the content
        // check because psz may not be read after its last release.
        for (uint32_t cRefs = 3;; cRefs--)
        {
            RTTESTI_CHECK(RTStrCacheRelease(hStrCache, psz) == cRefs);
            if (cRefs == 0)
                break;
            if (!contentIntact(psz, i, int(cRefs)))
                return;
            // While psz is still held, a string of equal length but other content is entered and
            // released 42 times. If the cache reused the storage of psz too early, the pointer or
            // content check would show it.
            for (unsigned j = 0; j < 42; j++)
            {
                const char *psz2 = RTStrCacheEnterN(hStrCache, s_szTest2, i);
                CHECK_OR_END(psz2, );
                CHECK_OR_END(psz2 != psz, );
                RTTESTI_CHECK(RTStrCacheRelease(hStrCache, psz2) == 0);
                if (!contentIntact(psz, i, int(cRefs)))
                    return;
            }
        }
    }
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-str-cache", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    RTTestSub(hTest, "Smoke test on default cache");
    smokeTest(RTSTRCACHE_DEFAULT);

    RTTestSub(hTest, "Smoke test on custom cache");
    RTSTRCACHE hStrCache;
    RTTESTI_CHECK_RC(RTStrCacheCreate(&hStrCache, "test 2a"), VINF_SUCCESS);
    if (RT_VALID_PTR(hStrCache))
        RTTESTI_CHECK_RC(RTStrCacheDestroy(hStrCache), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTStrCacheDestroy(NIL_RTSTRCACHE), VINF_SUCCESS);
    // Destroying the default cache is expected to succeed, and to do so again when repeated.
    RTTESTI_CHECK_RC(RTStrCacheDestroy(RTSTRCACHE_DEFAULT), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTStrCacheDestroy(RTSTRCACHE_DEFAULT), VINF_SUCCESS);

    RTTESTI_CHECK_RC(RTStrCacheCreate(&hStrCache, "test 2b"), VINF_SUCCESS);
    if (RT_VALID_PTR(hStrCache))
    {
        smokeTest(hStrCache);
        RTTESTI_CHECK_RC(RTStrCacheDestroy(hStrCache), VINF_SUCCESS);
    }

    return RTTestSummaryAndDestroy(hTest);
}
