// Processor queries, cross-processor calls and pokes on 4 simulated processors.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/mp.h>

#include <nt/sim.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Calls
{
    std::mutex lock;
    std::vector<RTCPUID> aIds;
    bool fWrongLevel = false;
    bool fWrongArgs = false;
    bool fWrongCpu = false;
};

char g_chUser2;

void RecordCall(RTCPUID idCpu, void *pvUser1, void *pvUser2)
{
    auto *p = static_cast<Calls *>(pvUser1);
    std::lock_guard<std::mutex> lock(p->lock);
    p->aIds.push_back(idCpu);
    p->fWrongLevel |= KeGetCurrentIrql() != DISPATCH_LEVEL;
    p->fWrongArgs |= pvUser2 != &g_chUser2;
    p->fWrongCpu |= idCpu != RTMpCpuId();
}

std::vector<RTCPUID> Sorted(std::vector<RTCPUID> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

using R0Mp = R0Kernel;

TEST_F(R0Mp, QueriesOverTheActiveSet)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(RTMpGetMaxCpuId(), 63u);
        EXPECT_EQ(RTMpGetCount(), 4u);
        EXPECT_EQ(RTMpGetOnlineCount(), 4u);
        EXPECT_EQ(RTMpGetArraySize(), 4u);
        EXPECT_EQ(RTMpGetArraySize(), 4u);  // from the cache
        RTCPUSET set;
        EXPECT_EQ(RTMpGetOnlineSet(&set), &set);
        EXPECT_EQ(set.bmSet[0], 0xFu);
        EXPECT_EQ(set.bmSet[1] | set.bmSet[2] | set.bmSet[3], 0u);
        EXPECT_FALSE(RTMpIsCpuWorkPending());
        EXPECT_LT(RTMpCpuId(), 4u);

        struct Case
        {
            RTCPUID id;
            int iIndex;
            bool fOnline;
        };
        const Case aCases[] = {{0, 0, true}, {3, 3, true}, {4, 4, false}, {63, 63, false},
                               {64, -1, false}, {NIL_RTCPUID, -1, false}};
        for (const Case &c : aCases)
        {
            EXPECT_EQ(RTMpCpuIdToSetIndex(c.id), c.iIndex) << c.id;
            EXPECT_EQ(RTMpIsCpuOnline(c.id), c.fOnline) << c.id;
            EXPECT_EQ(RTMpIsCpuPossible(c.id), c.fOnline) << c.id;
        }
        EXPECT_EQ(RTMpCpuIdFromSetIndex(5), 5u);
        EXPECT_EQ(RTMpCpuIdFromSetIndex(64), NIL_RTCPUID);
        EXPECT_EQ(RTMpCpuIdFromSetIndex(-1), NIL_RTCPUID);
        RTR0Term();
    });
}

TEST_F(R0Mp, CrossProcessorCalls)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        Calls calls;
        ASSERT_EQ(RTMpOnAll(RecordCall, &calls, &g_chUser2), VINF_SUCCESS);
        EXPECT_EQ(Sorted(calls.aIds), (std::vector<RTCPUID>{0, 1, 2, 3}));

        calls.aIds.clear();
        RTCPUID const idSelf = RTMpCpuId();
        ASSERT_EQ(RTMpOnOthers(RecordCall, &calls, &g_chUser2), VINF_SUCCESS);
        EXPECT_EQ(calls.aIds.size(), 3u);
        EXPECT_EQ(std::count(calls.aIds.begin(), calls.aIds.end(), idSelf), 0);

        calls.aIds.clear();
        ASSERT_EQ(RTMpOnSpecific(2, RecordCall, &calls, &g_chUser2), VINF_SUCCESS);
        ASSERT_EQ(RTMpOnSpecific(idSelf, RecordCall, &calls, &g_chUser2), VINF_SUCCESS);
        EXPECT_EQ(calls.aIds, (std::vector<RTCPUID>{2, idSelf}));
        EXPECT_EQ(RTMpOnSpecific(63, RecordCall, &calls, &g_chUser2), VERR_CPU_NOT_FOUND);
        EXPECT_EQ(RTMpOnSpecific(NIL_RTCPUID, RecordCall, &calls, &g_chUser2), VERR_CPU_NOT_FOUND);
        EXPECT_EQ(calls.aIds.size(), 2u);

        EXPECT_FALSE(calls.fWrongLevel);
        EXPECT_FALSE(calls.fWrongArgs);
        EXPECT_FALSE(calls.fWrongCpu);
        RTR0Term();
    });
}

TEST_F(R0Mp, CallsNeedTheDpcFlush)
{
    ntsim::RemoveSystemRoutine("KeFlushQueuedDpcs");
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        Calls calls;
        EXPECT_EQ(RTMpOnAll(RecordCall, &calls, &g_chUser2), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTMpOnOthers(RecordCall, &calls, &g_chUser2), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTMpOnSpecific(1, RecordCall, &calls, &g_chUser2), VERR_NOT_SUPPORTED);
        EXPECT_TRUE(calls.aIds.empty());
        RTR0Term();
    });
}

TEST_F(R0Mp, PokesThroughTheDpcPath)
{
    ntsim::RemoveSystemRoutine("KeIpiGenericCall");
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        // While processor 1 is busy its poke DPC stays queued: the second poke finds it there.
        int aRc[2] = {0, 0};
        ntsim::RunOnCpu(
            1,
            [](void *pv) {
                auto *paRc = static_cast<int *>(pv);
                paRc[0] = RTMpPokeCpu(1);
                paRc[1] = RTMpPokeCpu(1);
            },
            aRc);
        EXPECT_EQ(aRc[0], VINF_SUCCESS);
        EXPECT_EQ(aRc[1], VERR_ACCESS_DENIED);
        KeFlushQueuedDpcs();
        EXPECT_EQ(RTMpPokeCpu(1), VINF_SUCCESS);
        EXPECT_EQ(RTMpPokeCpu(4), VERR_CPU_NOT_FOUND);
        EXPECT_EQ(RTMpPokeCpu(NIL_RTCPUID), VERR_CPU_NOT_FOUND);
        KeFlushQueuedDpcs();
        RTR0Term();
    });
}

TEST_F(R0Mp, PokesThroughTheBroadcast)
{
    InKernel([] {
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(RTMpPokeCpu(2), VINF_SUCCESS);
        EXPECT_EQ(RTMpPokeCpu(2), VINF_SUCCESS);
        RTR0Term();
    });
}
