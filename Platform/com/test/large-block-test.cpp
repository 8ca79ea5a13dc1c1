// Large blocks: a few freed ones are kept for the next of their size (a stream of large answers
// reuses their pages), within their count and size, and no longer than their idle time; every
// other one goes back to the system as it is freed.
#include <com/large-block.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

/** Whether the block's first page is still mapped in the process. */
bool stillMapped(void *pv)
{
    unsigned char bResident = 0;
    return mincore(pv, 1, &bResident) == 0;
}

TEST(LargeBlock, AFewFreedBlocksAreKeptForTheNextAndTheRestGoBack)
{
    constexpr size_t kcb = 1u << 20;
    // The kept ones are ours from here on: as many of ours freed push out any kept before.
    std::vector<void *> blocks;
    for (size_t i = 0; i < com::kcKeptLargeBlocks + 2; i++)
    {
        blocks.push_back(com::blockAlloc(kcb));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), int(i + 1), kcb);
    }
    for (void *pv : blocks)
        com::blockFree(pv, kcb);
    // The last ones freed stay (as many as are kept); the oldest went back.
    for (size_t i = 0; i < blocks.size(); i++)
        EXPECT_EQ(stillMapped(blocks[i]), i >= 2) << i;

    // The next block of that size is the one freed last, its pages as they were.
    void *pv = com::blockAlloc(kcb);
    EXPECT_EQ(pv, blocks.back());
    EXPECT_EQ(static_cast<uint8_t *>(pv)[kcb - 1], uint8_t(blocks.size()));
    com::blockFree(pv, kcb);

    // A block too large to keep goes at once.
    void *pvLarge = com::blockAlloc(com::kcbKeptLargeBlockMax + 1);
    ASSERT_NE(pvLarge, nullptr);
    std::memset(pvLarge, 1, com::kcbKeptLargeBlockMax + 1);
    com::blockFree(pvLarge, com::kcbKeptLargeBlockMax + 1);
    EXPECT_FALSE(stillMapped(pvLarge));

    // Kept ones nobody took for their idle time go with the next block freed, which stays.
    void *pvLater = com::blockAlloc(kcb);
    ASSERT_NE(pvLater, nullptr);
    std::this_thread::sleep_for(com::kKeptLargeBlockIdle + std::chrono::milliseconds(200));
    com::blockFree(pvLater, kcb);
    for (size_t i = 2; i + 1 < blocks.size(); i++)
        EXPECT_FALSE(stillMapped(blocks[i])) << i;
    EXPECT_TRUE(stillMapped(pvLater));
}

} // namespace
