// Thread-specific data, recursive mutexes, conditions and the random generator.
#include "cr_rand.h"
#include "cr_threads.h"

#include "fresh-process.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

CRTSD g_staticKey; // zero-filled, as modules declare their keys

TEST(CrTSD, ZeroStaticKeyReadsNullInNewThreadAndKeepsValuesPerThread)
{
    // Starts non-null so that the null checked below must have been written by the thread.
    void *pvSeen = reinterpret_cast<void *>(1);
    std::thread([&] { pvSeen = crGetTSD(&g_staticKey); }).join();
    EXPECT_EQ(pvSeen, nullptr);
    // Reading was the first use of the key, so crGetTSD itself must have set it up.
    EXPECT_EQ(g_staticKey.marker, CR_TSD_MARKER);

    CRTSD second = {};
    crSetTSD(&second, &pvSeen);
    EXPECT_NE(second.index, g_staticKey.index);

    int a = 0, b = 0;
    crSetTSD(&g_staticKey, &a);
    std::thread([&] {
        crSetTSD(&g_staticKey, &b);
        EXPECT_EQ(crGetTSD(&g_staticKey), &b);
    }).join();
    EXPECT_EQ(crGetTSD(&g_staticKey), &a);
    EXPECT_EQ(crGetTSD(&second), &pvSeen);
    crFreeTSD(&second);
}

TEST(CrTSD, ThreadsFirstUsingOneKeyShareOneSlot)
{
    CRTSD key = {};
    constexpr int kThreads = 16;
    std::atomic<bool> go{false};
    std::vector<unsigned int> indexes(kThreads);
    std::vector<void *> values(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            // Holds the threads back until all have been created, so that their first uses of the
            // key fall as close together as possible and compete to set it up.
            while (!go.load())
            {
            }
            // The address of the thread's own element serves as its value. It differs for each
            // thread and stays valid, since the vectors have their full size before any thread
            // starts.
            crSetTSD(&key, &indexes[i]);
            indexes[i] = key.index;
            values[i] = crGetTSD(&key);
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; i++)
    {
        EXPECT_EQ(indexes[i], indexes[0]);
        EXPECT_EQ(values[i], &indexes[i]) << "every thread keeps its own value";
    }
    crFreeTSD(&key);
}

TEST(CrTSD, FreeThenSetMakesANewSlot)
{
    CRTSD key = {};
    int v = 0;
    crSetTSD(&key, &v);
    crFreeTSD(&key);
    // Freeing clears the marker, which is what lets the next use set the key up again.
    EXPECT_EQ(key.marker, 0u);
    // The read alone makes the new slot, as the marker checked next shows.
    EXPECT_EQ(crGetTSD(&key), nullptr) << "the new slot holds no value of the old one";
    EXPECT_EQ(key.marker, CR_TSD_MARKER);
    crFreeTSD(&key);
}

// Changed by the ending thread and read only after join, so a plain int is sufficient.
int g_destructed;
void countDestruction(void *pv)
{
    g_destructed += *static_cast<int *>(pv);
}

TEST(CrTSD, DestructorRunsWhenAThreadEndsAndIdsAreKernelThreadIds)
{
    CRTSD key = {};
    // The destructor has to be registered explicitly and before the first crSetTSD, because
    // setting up a key on first use has no function to give it.
    crInitTSDF(&key, countDestruction);
    static int s_one = 1;
    pid_t tid = 0;
    unsigned int crTid = 0;
    std::thread([&] {
        crSetTSD(&key, &s_one);
        tid = gettid();
        crTid = crThreadID();
    }).join();
    // countDestruction adds the value pointed to, which is 1, so a total of 1 means one run. Only
    // the worker stored a value under this key.
    EXPECT_EQ(g_destructed, 1);
    EXPECT_EQ(crTid, static_cast<unsigned int>(tid));
    EXPECT_NE(crThreadID(), crTid);
    crFreeTSD(&key);
}

TEST(CrSync, BarriersAndSemaphoresSynchronise)
{
    CRBarrier barrier;
    // Three participants: the two workers and the main thread, which arrives last.
    crInitBarrier(&barrier, 3);
    EXPECT_EQ(barrier.count, 3u);
    std::atomic<int> arrived{0};
    std::atomic<int> passedEarly{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++)
        threads.emplace_back([&] {
            // Each thread counts itself before it waits. Anyone past the barrier must therefore
            // read 3, and a smaller number means that the barrier opened too soon.
            arrived++;
            crWaitBarrier(&barrier);
            if (arrived.load() < 3)
                passedEarly++;
        });
    while (arrived.load() < 2)
        std::this_thread::yield();
    arrived++;
    crWaitBarrier(&barrier);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(passedEarly.load(), 0);
    crFreeBarrier(&barrier);

    CRSemaphore sem;
    crInitSemaphore(&sem, 1);
    // Takes the initial count of 1 without blocking, which leaves 0, so the second wait depends on
    // the signaller.
    crWaitSemaphore(&sem);
    std::thread signaller([&] { crSignalSemaphore(&sem); });
    crWaitSemaphore(&sem); // returns once the other thread signals
    signaller.join();
    crFreeSemaphore(&sem);
}

TEST(CrMutex, IsRecursiveAndWaitsWithConditions)
{
    CRMutex mutex;
    CRCondition cond;
    crInitMutex(&mutex);
    crInitCondition(&cond);
    crLockMutex(&mutex);
    crLockMutex(&mutex);
    // Leaves the mutex held once. The producer thus cannot signal before the main thread waits,
    // and the wait has only one level of locking to give up.
    crUnlockMutex(&mutex);

    bool fReady = false;
    std::thread producer([&] {
        crLockMutex(&mutex);
        fReady = true;
        crSignalCondition(&cond);
        crUnlockMutex(&mutex);
    });
    // The flag is read and written only under the mutex, so a plain bool will do. The loop is
    // needed because a condition wait may return without a signal.
    while (!fReady)
        crWaitCondition(&cond, &mutex);
    crUnlockMutex(&mutex);
    producer.join();
    crFreeCondition(&cond);
    crFreeMutex(&mutex);
}

TEST(CrRand, SeedsZeroAnd4357AndNoneGiveOneSequence)
{
    crtest::useFreshProcesses();
    // The unseeded state belongs to the whole process, so any earlier draw or seed would shift the
    // numbers. crRandFloat(0, 1) returns one minus the draw: the first word is about 0.8173 of the
    // range, which gives about 0.1827.
    CR_EXPECT_FRESH({
        // The first tempered words of seed 4357 are 0xD13C8AF5, 0xFFC27482, 0x82A6958B.
        double const expected[3] = { 0xD13C8AF5u / 4294967295.0, 0xFFC27482u / 4294967295.0,
                                     0x82A6958Bu / 4294967295.0 };
        for (int i = 0; i < 3; i++) // never seeded
            crtest::check(crRandFloat(0, 1) == static_cast<float>(1.0 - expected[i]), "unseeded draw");
        for (unsigned long seed : { 0ul, 4357ul })
        {
            // The dice match 1 plus the whole part of 6 times the draw: 0.817 gives 5, 0.999 gives
            // 6 and 0.510 gives 4. Unlike crRandFloat, the integer form counts up from the lower
            // end.
            crRandSeed(seed);
            crtest::check(crRandInt(1, 6) == 5 && crRandInt(1, 6) == 6 && crRandInt(1, 6) == 4,
                          "dice of seed " + std::to_string(seed));
        }
        crRandSeed(1);
        float const first = crRandFloat(0, 1);
        crRandSeed(1);
        crtest::check(crRandFloat(0, 1) == first, "a seed repeats its sequence");
        crRandAutoSeed(); // from the clock: not the default sequence
        crtest::check(crRandFloat(0, 1) != static_cast<float>(1.0 - expected[0]), "auto seed");
    });
}

TEST(CrRand, StaysInRangeAcrossRegeneration)
{
    // The fixed seed makes the run repeatable, so a failure shows up again in the same pass.
    crRandSeed(99);
    // Each pass draws two numbers, 4000 in all, which uses up the 624 words more than six times.
    for (int i = 0; i < 2000; i++) // more than one regeneration of the 624 words
    {
        int const v = crRandInt(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 4); // 4 only for a draw of exactly 1
        float const f = crRandFloat(2.0f, 5.0f);
        ASSERT_GE(f, 2.0f);
        ASSERT_LE(f, 5.0f);
    }
}

} // namespace
