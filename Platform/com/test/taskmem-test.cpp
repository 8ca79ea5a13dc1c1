// The task allocator's free hook: each block's size as allocated and whether it was all zeros.
#include <com/taskmem.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Freed
{
    const void *pv;
    size_t cb;
    bool fAllZero;
};

void recordFree(const void *pv, size_t cb, bool fAllZero, void *pvUser)
{
    static_cast<std::vector<Freed> *>(pvUser)->push_back({pv, cb, fAllZero});
}

TEST(TaskMem, TheFreeHookSeesSizeAndZeros)
{
    std::vector<Freed> freed;
    com::setTaskMemFreeHook(recordFree, &freed);
    auto *pbZero = static_cast<char *>(CoTaskMemAlloc(40));
    auto *pbText = static_cast<char *>(CoTaskMemAlloc(7));
    void *pvEmpty = CoTaskMemAlloc(0);
    ASSERT_TRUE(pbZero && pbText && pvEmpty);
    std::memset(pbZero, 0, 40);
    std::memcpy(pbText, "secret", 7);
    pbText[0] = '\0';   // a wipe that stopped at the first character
    CoTaskMemFree(pbZero);
    CoTaskMemFree(pbText);
    CoTaskMemFree(pvEmpty);
    CoTaskMemFree(nullptr);
    com::setTaskMemFreeHook(nullptr, nullptr);
    void *pvAfter = CoTaskMemAlloc(8);
    CoTaskMemFree(pvAfter);

    ASSERT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed[0].pv, pbZero);
    EXPECT_EQ(freed[0].cb, 40u);
    EXPECT_TRUE(freed[0].fAllZero);
    EXPECT_EQ(freed[1].cb, 7u);
    EXPECT_FALSE(freed[1].fAllZero);
    EXPECT_EQ(freed[2].cb, 0u);
    EXPECT_TRUE(freed[2].fAllZero);
}

} // namespace
