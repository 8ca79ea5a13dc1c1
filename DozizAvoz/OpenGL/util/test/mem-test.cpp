// Memory: allocation, reallocation and the null-pointer rules of the copies.
#include "cr_mem.h"

#include "fresh-process.h"

#include <cstring>

namespace {

TEST(CrMem, AllocatesClearsAndGrows)
{
    // The block must come back zero-filled, and ASSERT stops at the first byte that is not.
    auto *pb = static_cast<unsigned char *>(crCalloc(64));
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(pb[i], 0);
    crMemset(pb, 0xab, 64);
    void *pv = pb;
    // The new address is written back through the first argument, so pb is stale from here on and
    // the check reads through pv. Byte 63 is the last one of the old block.
    crRealloc(&pv, 4096);
    EXPECT_EQ(static_cast<unsigned char *>(pv)[63], 0xab);
    crFree(pv);

    void *pvNew = nullptr;
    crRealloc(&pvNew, 16); // a null block is allocated afresh
    EXPECT_NE(pvNew, nullptr);
    crFree(pvNew);
    crFree(nullptr);
}

TEST(CrMem, ComparesAsUnsignedBytes)
{
    unsigned char const a[] = { 1, 0x80 };
    unsigned char const b[] = { 1, 0x7f };
    // As signed char, 0x80 would be -128 and sort below 0x7f. Unsigned, 128 is above 127.
    EXPECT_GT(crMemcmp(a, b, 2), 0);
    EXPECT_LT(crMemcmp(b, a, 2), 0);
    // A count of 1 stops before the bytes that differ.
    EXPECT_EQ(crMemcmp(a, b, 1), 0);
}

TEST(CrMem, NullPointersOnlyWithZeroCount)
{
    crMemcpy(nullptr, nullptr, 0);
    crtest::useFreshProcesses();
    char buf[4];
    // EXPECT_EXIT runs the statement in a child process, because the assertion ends the process
    // with code 1.
    EXPECT_EXIT(crMemcpy(nullptr, buf, 1), testing::ExitedWithCode(1), "Assertion failed: dst \\|\\| 0==bytes");
    EXPECT_EXIT(crMemcpy(buf, nullptr, 1), testing::ExitedWithCode(1), "Assertion failed: src \\|\\| 0==bytes");
    EXPECT_EXIT(crMemset(nullptr, 0, 1), testing::ExitedWithCode(1), "Assertion failed: ptr,");
    EXPECT_EXIT(crMemcmp(buf, nullptr, 1), testing::ExitedWithCode(1), "Assertion failed: p2,");
}

} // namespace
