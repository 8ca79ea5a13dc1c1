// Object caches: alignment, the object limit, the constructor and destructor; then allocation
// and freeing through a cache against the ordinary heap, with one or more threads (any argument
// makes each timed run 2 s instead of 5).
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/memcache.h>
#include <rt/semevent.h>
#include <rt/string.h>
#include <rt/test.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace {

RTTEST g_hTest;
RTMEMCACHE g_hMemCache;
std::atomic<bool> g_fStop;

#define RT_ALIGN_P(pv, uAlign) \
    reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(pv) + ((uAlign) - 1)) & ~uintptr_t((uAlign) - 1))

#define STOP_RC(expr, rcExpected) \
    do { \
        if (!RTTESTI_CHECK_RC(expr, rcExpected)) \
            return; \
    } while (0)
#define STOP(expr) \
    do { \
        if (!RTTESTI_CHECK(expr)) \
            return; \
    } while (0)

struct TST3THREAD
{
    RTTHREAD hThread;
    RTSEMEVENTMULTI hEvt;
    uint64_t volatile cIterations;
    uint32_t cbObject;
    bool fUseCache;
};

void tst1()
{
    RTTestSub(g_hTest, "Basics");
    RTMEMCACHE hMemCache = NIL_RTMEMCACHE;
    uint32_t const cObjects = 32;
    STOP_RC(RTMemCacheCreate(&hMemCache, 256, 32, cObjects, NULL, NULL, NULL, 0), VINF_SUCCESS);
    STOP(hMemCache != NIL_RTMEMCACHE);

    void *pv = NULL;
    STOP_RC(RTMemCacheAllocEx(hMemCache, &pv), VINF_SUCCESS);
    STOP(pv != NULL);
    STOP(RT_ALIGN_P(pv, 32) == pv);
    RTMemCacheFree(hMemCache, pv);
    RTTESTI_CHECK((pv = RTMemCacheAlloc(hMemCache)) != NULL);
    RTMemCacheFree(hMemCache, pv);

    // The limit: the 33rd object is refused until one comes back.
    for (unsigned iLoop = 0; iLoop < 20; iLoop++)
    {
        void *apv[cObjects];
        for (unsigned i = 0; i < cObjects; i++)
        {
            apv[i] = NULL;
            RTTESTI_CHECK_RC(RTMemCacheAllocEx(hMemCache, &apv[i]), VINF_SUCCESS);
        }
        int const rc = RTMemCacheAllocEx(hMemCache, &pv);
        if (!RTTestCheckRc(NIL_RTTEST, __LINE__, "RTMemCacheAllocEx(hMemCache, &pv)", rc, VERR_MEM_CACHE_MAX_SIZE)
            && RT_SUCCESS(rc))
            RTMemCacheFree(hMemCache, pv);
        RTTESTI_CHECK((pv = RTMemCacheAlloc(hMemCache)) == NULL);
        RTMemCacheFree(hMemCache, pv);
        for (unsigned i = 0; i < cObjects; i++)
        {
            RTMemCacheFree(hMemCache, apv[i]);
            RTTESTI_CHECK((pv = RTMemCacheAlloc(hMemCache)) != NULL);
            RTMemCacheFree(hMemCache, pv);
        }
    }

    RTTESTI_CHECK_RC(RTMemCacheDestroy(hMemCache), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTMemCacheDestroy(NIL_RTMEMCACHE), VINF_SUCCESS);
}

int tst2Ctor(RTMEMCACHE hMemCache, void *pvObj, void *pvUser)
{
    RTTESTI_CHECK(hMemCache == g_hMemCache);
    RTTESTI_CHECK(ASMMemIsAll8(pvObj, 256, 0) == NULL);
    if (*static_cast<bool *>(pvUser))
        return VERR_RESOURCE_BUSY;
    std::strcat(static_cast<char *>(pvObj), "ctor was called\n");
    return VINF_SUCCESS;
}

void tst2Dtor(RTMEMCACHE hMemCache, void *pvObj, void *)
{
    RTTESTI_CHECK(hMemCache == g_hMemCache);
    RTTESTI_CHECK(!strcmp((char *)pvObj, "ctor was called\nused\nused\n"));
    std::strcat(static_cast<char *>(pvObj), "dtor was called\n");
}

void tst2()
{
    RTTestSub(g_hTest, "Ctor/Dtor");
    bool fFail = false;
    uint32_t const cObjects = 32;
    STOP_RC(RTMemCacheCreate(&g_hMemCache, 256, 32, cObjects, tst2Ctor, tst2Dtor, &fFail, 0), VINF_SUCCESS);

    // A failing constructor leaves the out-value alone.
    fFail = true;
    void *pv = reinterpret_cast<void *>(0x42);
    STOP_RC(RTMemCacheAllocEx(g_hMemCache, &pv), VERR_RESOURCE_BUSY);
    RTTESTI_CHECK(pv == (void *)0x42);
    fFail = false;

    // Constructed once: the second round finds the first round's text.
    for (unsigned iLoop = 0; iLoop < 2; iLoop++)
    {
        char *apsz[cObjects];
        for (unsigned i = 0; i < cObjects; i++)
        {
            apsz[i] = NULL;
            STOP_RC(RTMemCacheAllocEx(g_hMemCache, (void **)&apsz[i]), VINF_SUCCESS);
            if (iLoop == 0)
                RTTESTI_CHECK(!strcmp(apsz[i], "ctor was called\n"));
            else
                RTTESTI_CHECK(!strcmp(apsz[i], "ctor was called\nused\n"));
            std::strcat(apsz[i], "used\n");
        }
        STOP((pv = RTMemCacheAlloc(g_hMemCache)) == NULL);
        RTMemCacheFree(g_hMemCache, pv);
        for (unsigned i = 0; i < cObjects; i++)
            RTMemCacheFree(g_hMemCache, apsz[i]);
    }

    RTTESTI_CHECK_RC(RTMemCacheDestroy(g_hMemCache), VINF_SUCCESS);
    g_hMemCache = NIL_RTMEMCACHE;
}

int tst3Thread(RTTHREAD, void *pvArg)
{
    auto *pThread = static_cast<TST3THREAD *>(pvArg);
    RTTestSetDefault(g_hTest, nullptr);
    size_t const cbObject = pThread->cbObject;
    uint64_t cIterations = 0;

    int const rc = RTSemEventMultiWait(pThread->hEvt, RT_INDEFINITE_WAIT);
    if (RT_FAILURE(rc))
        RTTestFailed(g_hTest, "line %u: %s: %Rrc", __LINE__, "RTSemEventMultiWait(pThread->hEvt, RT_INDEFINITE_WAIT)", rc);

    void *apv[64];
    if (pThread->fUseCache)
        while (!g_fStop.load(std::memory_order_relaxed))
        {
            for (unsigned i = 0; i < std::size(apv); i++)
            {
                apv[i] = RTMemCacheAlloc(g_hMemCache);
                RTTESTI_CHECK(apv[i] != NULL);
            }
            for (void *pv : apv)
                RTMemCacheFree(g_hMemCache, pv);
            cIterations += std::size(apv);
        }
    else
        while (!g_fStop.load(std::memory_order_relaxed))
        {
            for (unsigned i = 0; i < std::size(apv); i++)
            {
                apv[i] = RTMemAllocTag(cbObject, __FILE__);
                RTTESTI_CHECK(apv[i] != NULL);
            }
            for (void *pv : apv)
                RTMemFree(pv);
            cIterations += std::size(apv);
        }
    pThread->cIterations = cIterations;
    return VINF_SUCCESS;
}

void tst3(uint32_t cThreads, uint32_t cbObject, bool fUseCache, uint32_t cSecs)
{
    RTTestSubF(g_hTest, "Benchmark - %u threads, %u bytes, %u secs, %s", cThreads, cbObject, cSecs,
               fUseCache ? "RTMemCache" : "RTMemAlloc");

    TST3THREAD aThreads[64];
    if (!RTTestCheck(NIL_RTTEST, __LINE__, "cThreads < RT_ELEMENTS(aThreads)", cThreads < std::size(aThreads)))
        return;
    STOP_RC(RTMemCacheCreate(&g_hMemCache, cbObject, 0, UINT32_MAX, NULL, NULL, NULL, 0), VINF_SUCCESS);
    RTSEMEVENTMULTI hEvt;
    if (!RTTESTI_CHECK_RC(RTSemEventMultiCreate(&hEvt), VINF_SUCCESS))
    {
        RTMemCacheDestroy(g_hMemCache);
        g_hMemCache = NIL_RTMEMCACHE;
        return;
    }

    g_fStop = false;
    uint32_t cStarted = 0;
    for (uint32_t i = 0; i < cThreads; i++, cStarted++)
    {
        aThreads[i].hThread = NIL_RTTHREAD;
        aThreads[i].cIterations = 0;
        aThreads[i].fUseCache = fUseCache;
        aThreads[i].cbObject = cbObject;
        aThreads[i].hEvt = hEvt;
        if (!RTTESTI_CHECK_RC_OK(RTThreadCreateF(&aThreads[i].hThread, tst3Thread, &aThreads[i], 0, RTTHREADTYPE_DEFAULT,
                                                 RTTHREADFLAGS_WAITABLE, "tst3-%u", i)))
            break;
    }

    uint64_t const uStartTS = RTTimeNanoTS();
    bool fOk = true;
    if (cStarted == cThreads)
    {
        RTTESTI_CHECK_RC_OK(RTSemEventMultiSignal(hEvt));
        RTThreadSleep(cSecs * 1000);
    }
    else
    {
        // The threads already started are let go and stopped at once.
        fOk = false;
        RTSemEventMultiSignal(hEvt);
    }
    g_fStop.exchange(true);
    for (uint32_t i = 0; i < cStarted; i++)
        if (!RTTESTI_CHECK_RC_OK(RTThreadWait(aThreads[i].hThread, 60000, NULL)))
            fOk = false;

    if (fOk)
    {
        // A run that counted nothing prints 0 for both figures.
        uint64_t const cElapsedNS = RTTimeNanoTS() - uStartTS;
        uint64_t cIterations = 0;
        for (uint32_t i = 0; i < cThreads; i++)
            cIterations += aThreads[i].cIterations;
        RTTestIPrintf(RTTESTLVL_ALWAYS, "%'8u iterations per second, %'llu ns on avg\n",
                      cElapsedNS ? (unsigned)((double)cIterations * 1000000000.0 / (double)cElapsedNS) : 0u,
                      cIterations ? (unsigned long long)(cElapsedNS / cIterations) : 0ull);
    }
    RTTESTI_CHECK_RC(RTMemCacheDestroy(g_hMemCache), VINF_SUCCESS);
    g_hMemCache = NIL_RTMEMCACHE;
    RTTESTI_CHECK_RC(RTSemEventMultiDestroy(hEvt), VINF_SUCCESS);
}

} // namespace

int main(int argc, char **)
{
    if (int const rcExit = RTTestInitAndCreate("diag-mem-cache", &g_hTest))
        return rcExit;
    RTTestBanner(g_hTest);

    tst1();
    tst2();
    if (RTTestErrorCount(g_hTest) == 0)
    {
        uint32_t const cSecs = argc == 1 ? 5 : 2;
        static const struct { uint32_t cThreads, cbObject; } s_aRuns[] = {
            {1, 256}, {1, 32}, {1, 8}, {1, 2}, {1, 1}, {3, 256}, {3, 128}, {3, 64}, {3, 32}, {3, 2}, {3, 1}, {16, 32},
        };
        for (auto const &Run : s_aRuns)
        {
            tst3(Run.cThreads, Run.cbObject, true, cSecs);
            tst3(Run.cThreads, Run.cbObject, false, cSecs);
        }
    }
    return RTTestSummaryAndDestroy(g_hTest);
}
