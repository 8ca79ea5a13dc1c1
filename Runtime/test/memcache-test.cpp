// Object caches: the limit, construction once per object on zeroed memory, contents kept across
// a free, a failing constructor, destruction, and several threads sharing one cache.
#include <rt/err.h>
#include <rt/memcache.h>

#include "sync-test-util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

// Checks a cache of fixed-size objects from one thread and from six. A log handed to the cache as
// user data lets the constructor and destructor callbacks count their calls and remember the
// objects built, so a test can tell a fresh construction from a reused object. The log must
// outlive its cache, because destroying the cache still calls into it. The tests take objects up
// to the exact limit, which turns a lost or doubled object into a failure, and give them back
// before the cache is destroyed.
struct CtorLog
{
    // Successful constructions; failed ones are not counted.
    int cCtors = 0;
    int cDtors = 0;
    int cFailNext = 0;   ///< the next constructions that fail
    std::set<void *> Constructed;
};

// Checks that the memory is zeroed, then fails or records the object. The 64 bytes it reads must
// match the object size of the cache it is given to; a smaller object would be read past its end.
int logCtor(RTMEMCACHE, void *pvObj, void *pvUser)
{
    auto *pLog = static_cast<CtorLog *>(pvUser);
    bool const fZero = std::all_of(static_cast<uint8_t *>(pvObj), static_cast<uint8_t *>(pvObj) + 64,
                                   [](uint8_t b) { return b == 0; });
    EXPECT_TRUE(fZero);
    // Leave a mark even when failing: the next attempt must still find zeroed memory.
    std::memset(pvObj, 'x', 8);
    // Returns before the counting below, so Constructed holds no object whose construction failed,
    // and logDtor would report one if it were destroyed.
    if (pLog->cFailNext > 0)
    {
        pLog->cFailNext--;
        return VERR_RESOURCE_BUSY;
    }
    pLog->cCtors++;
    pLog->Constructed.insert(pvObj);
    return VINF_SUCCESS;
}

void logDtor(RTMEMCACHE, void *pvObj, void *pvUser)
{
    auto *pLog = static_cast<CtorLog *>(pvUser);
    EXPECT_EQ(pLog->Constructed.count(pvObj), 1u) << "destroyed an object never constructed";
    pLog->cDtors++;
}

TEST(MemCache, CreateRefusesBadArguments)
{
    RTMEMCACHE hCache = NIL_RTMEMCACHE;
    EXPECT_EQ(RTMemCacheCreate(nullptr, 16, 0, UINT32_MAX, nullptr, nullptr, nullptr, 0), VERR_INVALID_POINTER);
    EXPECT_EQ(RTMemCacheCreate(&hCache, 0, 0, UINT32_MAX, nullptr, nullptr, nullptr, 0), VERR_INVALID_PARAMETER);
    // The alignment of 24 is not a power of two; the last argument, 1, is what the next line has
    // refused.
    EXPECT_EQ(RTMemCacheCreate(&hCache, 16, 24, UINT32_MAX, nullptr, nullptr, nullptr, 0), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemCacheCreate(&hCache, 16, 0, UINT32_MAX, nullptr, nullptr, nullptr, 1), VERR_INVALID_PARAMETER);
    // None of the refused calls may have stored a handle.
    EXPECT_EQ(hCache, NIL_RTMEMCACHE);
    EXPECT_EQ(RTMemCacheDestroy(NIL_RTMEMCACHE), VINF_SUCCESS);
}

TEST(MemCache, LimitRefusesAndServesAgainAfterAFree)
{
    RTMEMCACHE hCache;
    ASSERT_EQ(RTMemCacheCreate(&hCache, 100, 64, 32, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    std::vector<void *> apv;
    for (int i = 0; i < 32; i++)
    {
        void *pv = nullptr;
        ASSERT_EQ(RTMemCacheAllocEx(hCache, &pv), VINF_SUCCESS);
        // 100-byte objects aligned to 64 start at least 128 bytes apart, so the size alone would
        // not give this alignment.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 64, 0u);
        apv.push_back(pv);
    }
    // Duplicates would collapse in the set, so 32 entries mean 32 different objects.
    EXPECT_EQ(std::set<void *>(apv.begin(), apv.end()).size(), 32u);
    // A marker that is never dereferenced; it shows that a refused allocation leaves the out-value
    // alone.
    void *pv = reinterpret_cast<void *>(0x42);
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VERR_MEM_CACHE_MAX_SIZE);
    EXPECT_EQ(pv, reinterpret_cast<void *>(0x42));
    EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);

    RTMemCacheFree(hCache, apv[7]);
    // With the cache at its limit, the object just freed is the one available, so that same
    // address must come back. The next call shows that one free makes room for just one object.
    EXPECT_EQ(RTMemCacheAlloc(hCache), apv[7]);
    EXPECT_EQ(RTMemCacheAlloc(hCache), nullptr);
    for (void *pvObj : apv)
        RTMemCacheFree(hCache, pvObj);
    RTMemCacheFree(hCache, nullptr);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
}

TEST(MemCache, ConstructsOnceKeepsContentsAndDestroysWhatWasConstructed)
{
    CtorLog Log;
    RTMEMCACHE hCache;
    ASSERT_EQ(RTMemCacheCreate(&hCache, 64, 0, 4, logCtor, logDtor, &Log, 0), VINF_SUCCESS);

    // A failing constructor: its status, the out-value untouched, and no destruction later.
    Log.cFailNext = 1;
    void *pv = reinterpret_cast<void *>(0x42);
    EXPECT_EQ(RTMemCacheAllocEx(hCache, &pv), VERR_RESOURCE_BUSY);
    EXPECT_EQ(pv, reinterpret_cast<void *>(0x42));

    // Four is the limit of this cache, so four successes also show that the failed construction
    // did not use up a place.
    void *apv[4];
    for (void *&pvObj : apv)
    {
        ASSERT_EQ(RTMemCacheAllocEx(hCache, &pvObj), VINF_SUCCESS);
        std::strcpy(static_cast<char *>(pvObj), "used");
    }
    EXPECT_EQ(Log.cCtors, 4);   // the object whose construction failed is among them, built anew
    for (void *pvObj : apv)
        RTMemCacheFree(hCache, pvObj);
    // Taking four again has to reuse the same four objects. The text written above is still in
    // them, and the constructor count stays at 4.
    for (void *&pvObj : apv)
    {
        ASSERT_EQ(RTMemCacheAllocEx(hCache, &pvObj), VINF_SUCCESS);
        EXPECT_STREQ(static_cast<char *>(pvObj), "used");
    }
    EXPECT_EQ(Log.cCtors, 4);
    for (void *pvObj : apv)
        RTMemCacheFree(hCache, pvObj);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
    // Read after the cache is gone: four built, four destroyed, and none for the failed attempt.
    EXPECT_EQ(Log.cDtors, 4);
}

TEST(MemCacheThreads, SharedCacheHandsEachObjectToOneThreadAtATime)
{
    RTMEMCACHE hCache;
    ASSERT_EQ(RTMemCacheCreate(&hCache, sizeof(uint64_t), 0, 48, nullptr, nullptr, nullptr, 0), VINF_SUCCESS);
    // Objects freed on one thread are taken on another: each thread stamps the objects it holds.
    std::vector<std::unique_ptr<TestThread>> apThreads;
    // Numbering starts at 1 so that a stamp differs from zeroed memory.
    for (uint64_t iThread = 1; iThread <= 6; iThread++)
        apThreads.push_back(std::make_unique<TestThread>([hCache, iThread] {
            for (int iRound = 0; iRound < 2000; iRound++)
            {
                uint64_t *apu[8];
                for (uint64_t *&pu : apu)
                {
                    void *pv = nullptr;
                    int rc;
                    // Waiting here cannot lock up: a waiting thread holds at most 7 objects and
                    // the five others at most 8 each, 47 in total, so one of the 48 is free or
                    // about to be.
                    while ((rc = RTMemCacheAllocEx(hCache, &pv)) == VERR_MEM_CACHE_MAX_SIZE)
                        RTThreadYield();
                    if (RT_FAILURE(rc))
                        return rc;
                    pu = static_cast<uint64_t *>(pv);
                    *pu = iThread;
                }
                for (uint64_t *pu : apu)
                {
                    // Another holder would have overwritten the stamp. The check must come before
                    // the free, after which a different thread may stamp the object.
                    if (*pu != iThread)
                        return VERR_INTERNAL_ERROR;
                    RTMemCacheFree(hCache, pu);
                }
            }
            return VINF_SUCCESS;
        }));
    // The threads are joined before the cache is used from here and destroyed, and their statuses
    // carry the failures found inside the lambda.
    for (auto &pThread : apThreads)
        EXPECT_EQ(pThread->join(), VINF_SUCCESS);
    // 6 threads of 8 objects need all 48: none may be stranded in another thread's store.
    std::vector<void *> apv;
    for (int i = 0; i < 48; i++)
    {
        void *pv = nullptr;
        ASSERT_EQ(RTMemCacheAllocEx(hCache, &pv), VINF_SUCCESS) << i;
        apv.push_back(pv);
    }
    for (void *pv : apv)
        RTMemCacheFree(hCache, pv);
    EXPECT_EQ(RTMemCacheDestroy(hCache), VINF_SUCCESS);
}

} // namespace
