// The string cache from many threads: one shared copy per text, counted right.
#include <rt/strcache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Four threads enter and release eight texts at once. Mismatches go into an atomic counter that is
// checked after the join.
TEST(StrCacheThreads, EnterAndReleaseTheSameTextsAtOnce)
{
    RTSTRCACHE hCache;
    ASSERT_EQ(RTStrCacheCreate(&hCache, "threads"), 0);
    const char *pszHeld = RTStrCacheEnter(hCache, "text 0");   // keeps one entry alive throughout
    ASSERT_TRUE(pszHeld);

    std::atomic<int> cBad{0};
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; t++)
        aThreads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++)
            {
                // The thread number shifts the sequence: in round 0 the threads use texts 0 to 3,
                // and later each comes past all eight.
                std::string const strText = "text " + std::to_string((i + t) % 8);
                const char *psz = RTStrCacheEnter(hCache, strText.c_str());
                if (!psz || std::strcmp(psz, strText.c_str()) || RTStrCacheLength(psz) != strText.size())
                    cBad++;
                else if (strText == "text 0" && psz != pszHeld)
                    cBad++;
                // Enter and retain take two references and the two releases give them back, so a
                // round changes no count in the end. One release names no cache, the other the
                // right one.
                RTStrCacheRetain(psz);
                RTStrCacheRelease(NIL_RTSTRCACHE, psz);
                RTStrCacheRelease(hCache, psz);
            }
        });
    for (std::thread &T : aThreads)
        T.join();
    EXPECT_EQ(cBad.load(), 0);
    // Zero means this was the last reference, so the threads left none behind.
    EXPECT_EQ(RTStrCacheRelease(hCache, pszHeld), 0u);
    EXPECT_EQ(RTStrCacheDestroy(hCache), 0);
}

TEST(RTStrCache, DefaultCacheComesBackAfterDestroyAndHandlesAreChecked)
{
    const char *psz = RTStrCacheEnter(RTSTRCACHE_DEFAULT, "default");
    ASSERT_TRUE(psz);
    EXPECT_EQ(RTStrCacheDestroy(RTSTRCACHE_DEFAULT), 0);   // frees what it held
    // The destroy made the old pointer invalid, so the text is entered again. Its count starts
    // afresh: one for the enter, two after the retain.
    psz = RTStrCacheEnter(RTSTRCACHE_DEFAULT, "default");
    ASSERT_TRUE(psz);
    EXPECT_EQ(RTStrCacheRetain(psz), 2u);

    RTSTRCACHE hOther;
    ASSERT_EQ(RTStrCacheCreate(&hOther, "other"), 0);
    EXPECT_EQ(RTStrCacheRelease(hOther, psz), UINT32_MAX);   // not the other cache's string
    // Still 1 after this release, so the refused one through the other cache took nothing away.
    EXPECT_EQ(RTStrCacheRelease(RTSTRCACHE_DEFAULT, psz), 1u);
    EXPECT_EQ(RTStrCacheRelease(RTSTRCACHE_DEFAULT, psz), 0u);
    EXPECT_EQ(RTStrCacheRelease(hOther, nullptr), 0u);
    EXPECT_EQ(RTStrCacheDestroy(hOther), 0);
    EXPECT_EQ(RTStrCacheDestroy(RTSTRCACHE_DEFAULT), 0);
}
