// The fenced allocator: every block ends right at an inaccessible page.
#include <rt/memef.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace {

TEST(MemEf, BlocksEndAtAPageBoundaryAndAreUsable)
{
    uintptr_t const cbPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (size_t cb : {size_t(1), size_t(4), size_t(cbPage - 1), size_t(cbPage), size_t(3 * cbPage + 5)})
    {
        auto *pb = static_cast<uint8_t *>(RTMemEfAllocNP(cb));
        ASSERT_NE(pb, nullptr) << cb;
        EXPECT_EQ((reinterpret_cast<uintptr_t>(pb) + cb) % cbPage, 0u) << cb;
        std::memset(pb, 0xa5, cb);
        EXPECT_EQ(pb[0], 0xa5);
        EXPECT_EQ(pb[cb - 1], 0xa5);
        RTMemEfFree(pb);
    }
    RTMemEfFree(nullptr);
}

TEST(MemEfDeathTest, OneBytePastTheEndFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto *pb = static_cast<volatile uint8_t *>(RTMemEfAllocNP(4));
    ASSERT_NE(pb, nullptr);
    pb[3] = 1;
    EXPECT_DEATH(pb[4] = 1, "");
    RTMemEfFree(const_cast<uint8_t *>(pb));
}

} // namespace
