// Reference-counted memory pools: allocation, zeroed allocation, duplication, reallocation,
// reference counting, destruction of a pool that still holds blocks, and one pool used by
// several threads at once.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mempool.h>
#include <rt/rand.h>
#include <rt/test.h>
#include <rt/thread.h>

#include <cstring>
#include <initializer_list>

namespace {

RTTEST g_hTest;
RTMEMPOOL g_hMemPool;
const char szTest[] = "test string abcdef";
static_assert(sizeof(szTest) == 19);

// A check whose failure ends the smoke test or the sub-test.
#define STOP(expr) \
    do { \
        if (!RTTESTI_CHECK(expr)) \
            return; \
    } while (0)

/** Every byte of the block must be 'a': the failure names the first one that is not. */
#define STOP_ALL_A(pv, i, ...) \
    do { \
        void *pv2; \
        if (!RTTESTI_CHECK((pv2 = ASMMemIsAll8(pv, i, 'a')) == NULL)) \
        { \
            RTTestIFailureDetails(__VA_ARGS__); \
            return; \
        } \
    } while (0)

void doMemPoolTest(RTMEMPOOL hMemPool)
{
    // Allocation and release, zero bytes included.
    void *pv;
    STOP((pv = RTMemPoolAlloc(hMemPool, 1)) != NULL);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    STOP((pv = RTMemPoolAlloc(hMemPool, 0)) != NULL);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);

    // Zeroed allocation.
    for (uint32_t i = 0; i < 512; i++)
    {
        STOP((pv = RTMemPoolAllocZ(hMemPool, 1024)) != NULL);
        auto const *pu32 = static_cast<const uint32_t *>(pv);
        for (uint32_t j = 0; j < 1024 / sizeof(uint32_t); j++)
            RTTESTI_CHECK(pu32[j] == 0);
        std::memset(pv, 'a', 1024);
        STOP(RTMemPoolRefCount(pv) == 1);
        STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    }
    STOP((pv = RTMemPoolAllocZ(hMemPool, 0)) != NULL);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);

    // Duplication.
    STOP((pv = RTMemPoolDup(hMemPool, szTest, sizeof(szTest))) != NULL);
    RTTESTI_CHECK(std::memcmp(pv, szTest, sizeof(szTest)) == 0);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    for (uint32_t i = 0; i < 512; i++)
    {
        size_t const cbAlloc = 256 - sizeof(szTest);
        STOP((pv = RTMemPoolDupEx(hMemPool, szTest, sizeof(szTest), cbAlloc)) != NULL);
        RTTESTI_CHECK(std::memcmp(pv, szTest, sizeof(szTest)) == 0);
        RTTESTI_CHECK(ASMMemIsAll8(static_cast<uint8_t *>(pv) + sizeof(szTest), cbAlloc, 0) == NULL);
        std::memset(pv, 'b', sizeof(szTest) + cbAlloc);
        STOP(RTMemPoolRefCount(pv) == 1);
        STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    }

    // Reallocation: of nothing allocates, to nothing frees.
    STOP((pv = RTMemPoolRealloc(hMemPool, NULL, 1)) != NULL);
    STOP((pv = RTMemPoolRealloc(hMemPool, pv, 2)) != NULL);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    STOP((pv = RTMemPoolAlloc(hMemPool, 42)) != NULL);
    STOP((pv = RTMemPoolRealloc(hMemPool, pv, 32)) != NULL);
    STOP(RTMemPoolRelease(hMemPool, pv) == 0);
    STOP((pv = RTMemPoolRealloc(hMemPool, NULL, 128)) != NULL);
    STOP((pv = RTMemPoolRealloc(hMemPool, pv, 256)) != NULL);
    STOP(RTMemPoolRealloc(hMemPool, pv, 0) == NULL);

    // Free.
    RTMemPoolFree(hMemPool, NULL);
    STOP((pv = RTMemPoolAlloc(hMemPool, 42)) != NULL);
    RTMemPoolFree(hMemPool, pv);

    // Reference counting, with other blocks coming and going around the retained one.
    for (uint32_t i = 1; i <= 4096; i *= 3)
    {
        STOP((pv = RTMemPoolAlloc(hMemPool, i)) != NULL);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 1);
        std::memset(pv, 'a', i);
        STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x\n", i, pv, (unsigned)((uintptr_t)pv2 - (uintptr_t)pv));

        RTTESTI_CHECK(RTMemPoolRetain(pv) == 2);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 2);
        RTTESTI_CHECK(RTMemPoolRetain(pv) == 3);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 3);
        RTTESTI_CHECK(RTMemPoolRetain(pv) == 4);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 4);
        STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x\n", i, pv, (unsigned)((uintptr_t)pv2 - (uintptr_t)pv));

        RTTESTI_CHECK(RTMemPoolRelease(hMemPool, pv) == 3);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 3);
        STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x\n", i, pv, (unsigned)((uintptr_t)pv2 - (uintptr_t)pv));

        RTTESTI_CHECK(RTMemPoolRetain(pv) == 4);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 4);
        RTTESTI_CHECK(RTMemPoolRetain(pv) == 5);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 5);
        RTTESTI_CHECK(RTMemPoolRetain(pv) == 6);
        RTTESTI_CHECK(RTMemPoolRefCount(pv) == 6);
        RTTESTI_CHECK(RTMemPoolRelease(NIL_RTMEMPOOL, pv) == 5);
        RTTESTI_CHECK(RTMemPoolRelease(NIL_RTMEMPOOL, pv) == 4);
        STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x\n", i, pv, (unsigned)((uintptr_t)pv2 - (uintptr_t)pv));

        for (uint32_t cRefs = 3;; cRefs--)
        {
            RTTESTI_CHECK(RTMemPoolRelease(hMemPool, pv) == cRefs);
            if (cRefs == 0)
                break;
            RTTESTI_CHECK(RTMemPoolRefCount(pv) == cRefs);
            STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x cRefs=%d\n", i, pv, (unsigned)((uintptr_t)pv2 - (uintptr_t)pv),
                       cRefs);
            for (uint32_t j = 0; j < 42; j++)
            {
                void *pv3;
                STOP((pv3 = RTMemPoolAlloc(hMemPool, i)) != NULL);
                STOP(pv3 != pv);
                std::memset(pv3, 'f', i);
                RTTESTI_CHECK(RTMemPoolRelease(hMemPool, pv3) == 0);
                STOP_ALL_A(pv, i, "i=%#x pv=%p off=%#x cRefs=%d\n", i, pv,
                           (unsigned)((uintptr_t)pv2 - (uintptr_t)pv), cRefs);
            }
        }
    }
}

void doMemPoolTests()
{
    RTTestSub(g_hTest, "Smoke test on default pool");
    doMemPoolTest(RTMEMPOOL_DEFAULT);

    RTTestSub(g_hTest, "Smoke test on custom pool");
    RTMEMPOOL hMemPool;
    RTTESTI_CHECK_RC(RTMemPoolCreate(&hMemPool, "test 2a"), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTMemPoolDestroy(hMemPool), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTMemPoolDestroy(NIL_RTMEMPOOL), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTMemPoolDestroy(RTMEMPOOL_DEFAULT), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTMemPoolDestroy(RTMEMPOOL_DEFAULT), VINF_SUCCESS);
    if (RTTESTI_CHECK_RC(RTMemPoolCreate(&hMemPool, "test 2b"), VINF_SUCCESS))
    {
        doMemPoolTest(hMemPool);
        RTTESTI_CHECK_RC(RTMemPoolDestroy(hMemPool), VINF_SUCCESS);
    }
}

void doDestroyNonEmpty()
{
    RTTestSub(g_hTest, "Destroy non-empty pool");

    RTMEMPOOL hMemPool;
    if (!RTTESTI_CHECK_RC(RTMemPoolCreate(&hMemPool, "test 3a"), VINF_SUCCESS))
        return;
    STOP(RTMemPoolAlloc(hMemPool, 10) != NULL);
    STOP(RTMemPoolAlloc(hMemPool, 20) != NULL);
    STOP(RTMemPoolAlloc(hMemPool, 40) != NULL);
    STOP(RTMemPoolAlloc(hMemPool, 80) != NULL);
    RTTESTI_CHECK_RC(RTMemPoolDestroy(hMemPool), VINF_SUCCESS);

    RTRAND hRand;
    int const rc = RTRandAdvCreateParkMiller(&hRand);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("line %u: %s: %Rrc", __LINE__, "RTRandAdvCreateParkMiller(&hRand)", rc);
        return;
    }
    for (uint32_t iOffset = 0; iOffset < 64; iOffset += 7)
    {
        if (!RTTESTI_CHECK_RC(RTMemPoolCreate(&hMemPool, "test 3b"), VINF_SUCCESS))
            break;
        void *apvHistory[256] = {};
        uint32_t cBlocks = 0;
        uint32_t j;
        for (j = 0; j < 256 - iOffset; j++)
        {
            if (!RTTESTI_CHECK((apvHistory[j] = RTMemPoolAlloc(hMemPool, j)) != NULL))
                break;
            std::memset(apvHistory[j], 'a', j);
            cBlocks++;
            if (RTRandAdvU32Ex(hRand, 0, 4) == 4)
            {
                uint32_t const k = RTRandAdvU32Ex(hRand, 0, j);
                if (apvHistory[k])
                    cBlocks--;
                if (!RTTESTI_CHECK(RTMemPoolRelease(hMemPool, apvHistory[k]) == 0))
                    break;
                apvHistory[k] = NULL;
            }
        }
        // The pool goes with whatever blocks it still holds.
        RTTESTI_CHECK_RC(RTMemPoolDestroy(hMemPool), VINF_SUCCESS);
        RTTestIPrintf(RTTESTLVL_DEBUG, "cBlocks=%u j=%u\n", cBlocks, j);
    }
    RTRandAdvDestroy(hRand);
}

int tstMemPoolSerializationThread(RTTHREAD hThreadSelf, void *)
{
    RTTestSetDefault(g_hTest, nullptr);
    RTThreadUserWait(hThreadSelf, RT_INDEFINITE_WAIT);
    RTMEMPOOL const hMemPool = g_hMemPool;
    for (uint32_t i = 0; i < 1024; i++)
    {
        void *apvHistory[256] = {};
        uint32_t const cItems = 256 - (i % 200);
        for (uint32_t j = 0; j < cItems; j++)
            if ((apvHistory[j] = RTMemPoolAlloc(hMemPool, (i & 15) + (j & 63))) == NULL)
            {
                RTTestIFailed("line %u: %s", __LINE__, "apvHistory[j] = RTMemPoolAlloc(hMemPool, (i & 15) + (j & 63))");
                return VERR_NO_MEMORY;
            }
        for (uint32_t k = i & 7; k < cItems; k += 3)
        {
            if (!RTTESTI_CHECK(RTMemPoolRelease(hMemPool, apvHistory[k]) == 0))
                return VERR_INTERNAL_ERROR;
            apvHistory[k] = NULL;
        }
        for (uint32_t j = cItems; j-- > 0;)
            if (!RTTESTI_CHECK(RTMemPoolRelease(hMemPool, apvHistory[j]) == 0))
                return VERR_INTERNAL_ERROR;
    }
    return VINF_SUCCESS;
}

void doSerialization(uint32_t cThreads)
{
    RTTestSubF(g_hTest, "Serialization - %u threads", cThreads);
    RTMEMPOOL hMemPool;
    if (!RTTESTI_CHECK_RC(RTMemPoolCreate(&hMemPool, "test 2a"), VINF_SUCCESS))
        return;
    g_hMemPool = hMemPool;

    // The table of handles comes from the pool itself and goes with it.
    auto *pahThreads = static_cast<RTTHREAD *>(RTMemPoolAllocZ(hMemPool, cThreads * sizeof(RTTHREAD)));
    if (RTTESTI_CHECK(pahThreads))
    {
        for (uint32_t i = 0; i < cThreads; i++)
        {
            int const rc = RTThreadCreateF(&pahThreads[i], tstMemPoolSerializationThread, NULL, 0, RTTHREADTYPE_DEFAULT,
                                           RTTHREADFLAGS_WAITABLE, "tst4-%u/%u", i, cThreads);
            if (RT_FAILURE(rc))
            {
                RTTestIFailed("line %u: %s: %Rrc", __LINE__, "rc", rc);
                pahThreads[i] = NIL_RTTHREAD;
            }
        }
        RTThreadYield();
        for (uint32_t i = 0; i < cThreads; i++)
            if (pahThreads[i] != NIL_RTTHREAD)
                RTTESTI_CHECK_RC_OK(RTThreadUserSignal(pahThreads[i]));
        for (uint32_t i = 0; i < cThreads; i++)
            if (pahThreads[i] != NIL_RTTHREAD)
            {
                int const rc = RTThreadWait(pahThreads[i], 120000, NULL);
                if (RT_FAILURE(rc))
                    RTTestIFailed("line %u: %s: %Rrc", __LINE__, "rc", rc);
            }
    }
    RTTESTI_CHECK_RC(RTMemPoolDestroy(hMemPool), VINF_SUCCESS);
}

} // namespace

int main()
{
    if (int const rcExit = RTTestInitAndCreate("diag-mem-pool", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    doMemPoolTests();
    doDestroyNonEmpty();
    for (uint32_t cThreads : {1u, 2u, 3u, 4u, 8u, 16u})
        doSerialization(cThreads);
    return RTTestSummaryAndDestroy(g_hTest);
}
