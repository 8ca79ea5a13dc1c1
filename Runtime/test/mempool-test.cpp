// Reference-counted memory pools.
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/mempool.h>

#include "mempool-internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kNotAnEntry = UINT32_MAX;

class MemPool : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RTMemPoolCreate(&m_hPool, "test pool"), VINF_SUCCESS); }
    void TearDown() override { EXPECT_EQ(RTMemPoolDestroy(m_hPool), VINF_SUCCESS); }

    RTMEMPOOL m_hPool = NIL_RTMEMPOOL;
};

TEST_F(MemPool, ReferenceCountsFromAllocToFree)
{
    void *pv = RTMemPoolAlloc(m_hPool, 10);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 16, 0u);
    EXPECT_EQ(RTMemPoolRefCount(pv), 1u);
    EXPECT_EQ(RTMemPoolRetain(pv), 2u);
    EXPECT_EQ(RTMemPoolRetain(pv), 3u);
    EXPECT_EQ(RTMemPoolRefCount(pv), 3u);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 1u);
    EXPECT_EQ(RTMemPoolRelease(m_hPool, pv), 2u);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv), 1u);   // the handle is not used
    EXPECT_EQ(RTMemPoolFree(m_hPool, pv), 0u);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 0u);
    EXPECT_EQ(RTMemPoolRelease(m_hPool, nullptr), 0u);
}

TEST_F(MemPool, ZeroedAndDuplicatedEntries)
{
    auto *pb = static_cast<uint8_t *>(RTMemPoolAllocZ(m_hPool, 100));
    ASSERT_NE(pb, nullptr);
    for (size_t i = 0; i < 100; i++)
        ASSERT_EQ(pb[i], 0);
    auto *psz = static_cast<char *>(RTMemPoolDupEx(RTMEMPOOL_DEFAULT, "abc", 3, 2));
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::memcmp(psz, "abc\0\0", 5), 0);
    auto *pDup = static_cast<char *>(RTMemPoolDup(m_hPool, "xyz", 3));
    ASSERT_NE(pDup, nullptr);
    EXPECT_EQ(std::memcmp(pDup, "xyz", 3), 0);
    RTMemPoolRelease(m_hPool, pb);
    RTMemPoolRelease(m_hPool, psz);
    // pDup is left for the pool's destruction to free.

    // Sizes that do not fit with the entry header are refused.
    EXPECT_EQ(RTMemPoolDupEx(m_hPool, "abc", 3, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(RTMemPoolAlloc(m_hPool, SIZE_MAX - 8), nullptr);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 1u);
}

TEST_F(MemPool, ReallocNeedsTheOnlyReference)
{
    auto *psz = static_cast<char *>(RTMemPoolAlloc(m_hPool, 4));
    ASSERT_NE(psz, nullptr);
    std::memcpy(psz, "abc", 4);

    RTMemPoolRetain(psz);
    EXPECT_EQ(RTMemPoolRealloc(m_hPool, psz, 64), nullptr);
    EXPECT_EQ(RTMemPoolRefCount(psz), 2u);
    EXPECT_STREQ(psz, "abc");
    RTMemPoolRelease(m_hPool, psz);

    auto *pszBig = static_cast<char *>(RTMemPoolRealloc(m_hPool, psz, 4096));
    ASSERT_NE(pszBig, nullptr);
    EXPECT_STREQ(pszBig, "abc");
    EXPECT_EQ(RTMemPoolRefCount(pszBig), 1u);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 1u);

    // Size 0 releases; a null block allocates.
    EXPECT_EQ(RTMemPoolRealloc(m_hPool, pszBig, 0), nullptr);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 0u);
    void *pv = RTMemPoolRealloc(m_hPool, nullptr, 8);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(RTMemPoolRelease(m_hPool, pv), 0u);
}

TEST_F(MemPool, ReallocMovesTheEntryToTheGivenPool)
{
    RTMEMPOOL hOther;
    ASSERT_EQ(RTMemPoolCreate(&hOther, "other"), VINF_SUCCESS);
    void *pv = RTMemPoolAlloc(m_hPool, 16);
    void *pvMoved = RTMemPoolRealloc(hOther, pv, 32);
    ASSERT_NE(pvMoved, nullptr);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 0u);
    EXPECT_EQ(rtMemPoolEntryCount(hOther), 1u);
    // Destroying the first pool must not free the moved entry.
    RTMEMPOOL hFirst = m_hPool;
    ASSERT_EQ(RTMemPoolCreate(&m_hPool, "replacement"), VINF_SUCCESS);
    EXPECT_EQ(RTMemPoolDestroy(hFirst), VINF_SUCCESS);
    EXPECT_EQ(RTMemPoolRefCount(pvMoved), 1u);
    EXPECT_EQ(RTMemPoolDestroy(hOther), VINF_SUCCESS);
}

TEST_F(MemPool, DestroyFreesWhatIsLeft)
{
    for (int i = 0; i < 10; i++)
        ASSERT_NE(RTMemPoolAlloc(m_hPool, 100), nullptr);
    void *pvRetained = RTMemPoolAlloc(m_hPool, 100);
    RTMemPoolRetain(pvRetained);
    EXPECT_EQ(rtMemPoolEntryCount(m_hPool), 11u);
    // TearDown destroys the pool; LeakSanitizer reports whatever it missed.
}

TEST(MemPoolHandles, NilAndDefaultDestroyQuietly)
{
    EXPECT_EQ(RTMemPoolDestroy(NIL_RTMEMPOOL), VINF_SUCCESS);
    EXPECT_EQ(RTMemPoolDestroy(RTMEMPOOL_DEFAULT), VINF_SUCCESS);
    void *pv = RTMemPoolAlloc(RTMEMPOOL_DEFAULT, 8);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pv), 0u);
}

TEST(MemPoolHandles, ForeignHandlesAndPointersAreRefused)
{
    // A live record with the wrong magic, and an implausible pointer.
    alignas(16) uint8_t abForeign[128] = {};
    auto hForeign = reinterpret_cast<RTMEMPOOL>(abForeign);
    auto hImplausible = reinterpret_cast<RTMEMPOOL>(uintptr_t(0x10));
    EXPECT_EQ(RTMemPoolDestroy(hForeign), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTMemPoolDestroy(hImplausible), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTMemPoolAlloc(hForeign, 8), nullptr);
    EXPECT_EQ(RTMemPoolAllocZ(hImplausible, 8), nullptr);
    EXPECT_EQ(RTMemPoolDup(hForeign, "x", 1), nullptr);

    // Memory that is not an entry: its would-be header lies inside the same buffer.
    void *pvNotEntry = abForeign + 64;
    EXPECT_EQ(RTMemPoolRetain(pvNotEntry), kNotAnEntry);
    EXPECT_EQ(RTMemPoolRelease(RTMEMPOOL_DEFAULT, pvNotEntry), kNotAnEntry);
    EXPECT_EQ(RTMemPoolRefCount(pvNotEntry), kNotAnEntry);
    EXPECT_EQ(RTMemPoolRealloc(RTMEMPOOL_DEFAULT, pvNotEntry, 16), nullptr);
    EXPECT_EQ(RTMemPoolRefCount(reinterpret_cast<void *>(uintptr_t(0x20))), kNotAnEntry);
}

TEST(MemPoolThreads, RetainsAndReleasesFromFourThreadsBalance)
{
    RTMEMPOOL hPool;
    ASSERT_EQ(RTMemPoolCreate(&hPool, "threads"), VINF_SUCCESS);
    constexpr int kEntries = 64;
    constexpr int kRounds = 2000;
    std::vector<void *> apv;
    for (int i = 0; i < kEntries; i++)
        apv.push_back(RTMemPoolAlloc(i % 2 ? hPool : RTMEMPOOL_DEFAULT, 32));
    uint32_t const cDefaultBefore = rtMemPoolEntryCount(RTMEMPOOL_DEFAULT);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&apv, hPool, t] {
            for (int r = 0; r < kRounds; r++)
            {
                void *pv = apv[(r * 7 + t) % kEntries];
                RTMemPoolRetain(pv);
                // Short-lived entries of their own, in both pools.
                void *pvTmp = RTMemPoolAlloc(r % 2 ? hPool : RTMEMPOOL_DEFAULT, 16);
                RTMemPoolRelease(hPool, pvTmp);
                RTMemPoolRelease(hPool, pv);
            }
        });
    for (std::thread &thread : threads)
        thread.join();

    for (void *pv : apv)
        EXPECT_EQ(RTMemPoolRefCount(pv), 1u);
    for (void *pv : apv)
        EXPECT_EQ(RTMemPoolRelease(hPool, pv), 0u);
    EXPECT_EQ(rtMemPoolEntryCount(hPool), 0u);
    EXPECT_EQ(rtMemPoolEntryCount(RTMEMPOOL_DEFAULT), cDefaultBefore - kEntries / 2);
    EXPECT_EQ(RTMemPoolDestroy(hPool), VINF_SUCCESS);
}

} // namespace
