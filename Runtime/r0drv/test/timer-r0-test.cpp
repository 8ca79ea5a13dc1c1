// Kernel timers under manual time: flags, statuses, one-shot and periodic ticks, specific and
// omni timers, callbacks acting on their own timers, and stop waiting for a running callback.
#include "r0-fixture.h"
#include "r0-threads.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/mp.h>
#include <rt/r0/timer.h>

#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMs = 1000000;   // nanoseconds

/** Advances the simulated clock and lets the DPCs it queued run. */
void AdvanceMs(uint64_t cMs)
{
    ntsim::AdvanceTime(cMs * 10000);
    KeFlushQueuedDpcs();
}

struct Tick
{
    uint64_t iTick;
    RTCPUID idCpu;
    uint64_t uTimeMs;
    KIRQL uIrql;
};

struct Recorder
{
    std::mutex lock;
    std::vector<Tick> aTicks;
    // what the callback does to its own timer at a given tick
    uint64_t iRestartUpTo = 0;
    uint64_t iDestroyAt = 0;
    int rcAction = VINF_SUCCESS;
};

void Record(PRTTIMER pTimer, void *pvUser, uint64_t iTick)
{
    auto *p = static_cast<Recorder *>(pvUser);
    size_t cTicks;
    {
        std::lock_guard<std::mutex> lock(p->lock);
        p->aTicks.push_back({iTick, RTMpCpuId(), KeQueryInterruptTime() / 10000, KeGetCurrentIrql()});
        cTicks = p->aTicks.size();
    }
    if (p->iDestroyAt && iTick == p->iDestroyAt)
        p->rcAction = RTTimerDestroy(pTimer);
    else if (cTicks < p->iRestartUpTo)
        p->rcAction = RTTimerStart(pTimer, 0);
}

std::vector<uint64_t> TickNumbers(const Recorder &rec)
{
    std::vector<uint64_t> v;
    for (const Tick &t : rec.aTicks)
        v.push_back(t.iTick);
    return v;
}

class R0Timer : public R0Kernel
{
protected:
    /** Runs the body with the runtime initialised. */
    void Run(const std::function<void()> &fn)
    {
        InKernel([&] {
            ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
            fn();
            RTR0Term();
        });
    }
};

class R0TimerTwoCpus : public R0Timer
{
protected:
    ntsim::Config Settings() override
    {
        ntsim::Config cfg;
        cfg.cCpus = 2;
        return cfg;
    }
};

} // namespace

TEST_F(R0TimerTwoCpus, CreationFlags)
{
    Run([] {
        struct Case
        {
            uint32_t fFlags;
            int rc;
        };
        const Case aCases[] = {
            {0, VINF_SUCCESS},
            {RTTIMER_F_HIGH_RES, VINF_SUCCESS},
            {0x100 | 1, VINF_SUCCESS},
            {0x300 | 1, VINF_SUCCESS},
            {0x100 | 3, VERR_CPU_NOT_FOUND},
            {RTTIMER_F_CPU_ALL, VINF_SUCCESS},
            {0x3FF, VINF_SUCCESS},
            {0x400, VERR_INVALID_PARAMETER},
            {0x201, VERR_INVALID_PARAMETER},
            {0x1, VERR_INVALID_PARAMETER},
        };
        Recorder rec;
        for (const Case &c : aCases)
        {
            PRTTIMER pTimer = reinterpret_cast<PRTTIMER>(uintptr_t(0x1234));
            EXPECT_EQ(RTTimerCreateEx(&pTimer, 0, c.fFlags, Record, &rec), c.rc) << std::hex << c.fFlags;
            if (RT_SUCCESS(c.rc))
                EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
            else
                EXPECT_EQ(pTimer, NIL_RTTIMER);
        }
    });
}

TEST_F(R0Timer, Statuses)
{
    Run([] {
        Recorder rec;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 10 * kMs, 0, Record, &rec), VINF_SUCCESS);
        EXPECT_EQ(RTTimerStop(pTimer), VERR_TIMER_SUSPENDED);
        EXPECT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        EXPECT_EQ(RTTimerStart(pTimer, 0), VERR_TIMER_ACTIVE);
        EXPECT_EQ(RTTimerChangeInterval(pTimer, kMs), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTTimerStop(pTimer), VINF_SUCCESS);
        EXPECT_EQ(RTTimerStop(pTimer), VERR_TIMER_SUSPENDED);
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
        EXPECT_EQ(RTTimerDestroy(NIL_RTTIMER), VINF_SUCCESS);

        auto *pBad = reinterpret_cast<PRTTIMER>(uintptr_t(0x40));
        EXPECT_EQ(RTTimerStart(pBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTTimerStop(pBad), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTTimerChangeInterval(pBad, 0), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTTimerDestroy(pBad), VERR_INVALID_HANDLE);
        EXPECT_FALSE(RTTimerCanDoHighResolution());
        AdvanceMs(100);
        EXPECT_TRUE(rec.aTicks.empty());
    });
}

TEST_F(R0Timer, OneShots)
{
    Run([] {
        // Stopped 1 ms after a 5 s start: never fires.
        Recorder rec;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 0, 0, Record, &rec), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 5000 * kMs), VINF_SUCCESS);
        AdvanceMs(1);
        EXPECT_EQ(RTTimerStop(pTimer), VINF_SUCCESS);
        AdvanceMs(10000);
        EXPECT_TRUE(rec.aTicks.empty());

        // Delay 0 fires once with tick 1; the expiry suspends it; a second start ticks 1 again.
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        AdvanceMs(1);
        AdvanceMs(100);
        EXPECT_EQ(TickNumbers(rec), (std::vector<uint64_t>{1}));
        EXPECT_EQ(RTTimerStop(pTimer), VERR_TIMER_SUSPENDED);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        AdvanceMs(1);
        EXPECT_EQ(TickNumbers(rec), (std::vector<uint64_t>{1, 1}));
        EXPECT_EQ(rec.aTicks[0].uIrql, DISPATCH_LEVEL);
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        // RTTimerCreate starts at once.
        Recorder rec2;
        ASSERT_EQ(RTTimerCreate(&pTimer, 20, Record, &rec2), VINF_SUCCESS);
        AdvanceMs(1);
        AdvanceMs(20);
        EXPECT_EQ(TickNumbers(rec2), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    });
}

TEST_F(R0Timer, Periods)
{
    Run([] {
        // 100 ms periodic, first after 100 ms.
        Recorder rec;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 100 * kMs, 0, Record, &rec), VINF_SUCCESS);
        uint64_t const uStartMs = KeQueryInterruptTime() / 10000;
        ASSERT_EQ(RTTimerStart(pTimer, 100 * kMs), VINF_SUCCESS);
        AdvanceMs(99);
        EXPECT_TRUE(rec.aTicks.empty());
        for (int i = 0; i < 3; i++)
            AdvanceMs(i == 0 ? 1 : 100);
        ASSERT_EQ(TickNumbers(rec), (std::vector<uint64_t>{1, 2, 3}));
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(rec.aTicks[i].uTimeMs - uStartMs, 100 * (i + 1));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        // Half a millisecond rounds up to a 1 ms period.
        Recorder recHalf;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, kMs / 2, 0, Record, &recHalf), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        for (int i = 0; i < 4; i++)
            AdvanceMs(1);
        EXPECT_EQ(TickNumbers(recHalf), (std::vector<uint64_t>{1, 2, 3, 4}));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        // A period past 32 bits of milliseconds becomes 0x7FFFFFFF ms.
        Recorder recLong;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, UINT64_C(0x10000000000000), 0, Record, &recLong), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        AdvanceMs(1);
        AdvanceMs(0x7FFFFFFF - 2);
        EXPECT_EQ(recLong.aTicks.size(), 1u);
        AdvanceMs(2);  // the first tick came 100 ns after the start
        EXPECT_EQ(TickNumbers(recLong), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        // 2^31 ms fits 32 bits but not the kernel's signed period: it is capped the same way.
        Recorder recSigned;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, UINT64_C(0x80000000) * kMs, 0, Record, &recSigned), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        AdvanceMs(1);
        AdvanceMs(0x7FFFFFFF);
        EXPECT_EQ(TickNumbers(recSigned), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    });
}

TEST_F(R0Timer, SpecificAndOmni)
{
    Run([] {
        Recorder rec;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 10 * kMs, RTTIMER_F_CPU_SPECIFIC | 2, Record, &rec), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        AdvanceMs(1);
        AdvanceMs(10);
        ASSERT_EQ(rec.aTicks.size(), 2u);
        for (const Tick &t : rec.aTicks)
        {
            EXPECT_EQ(t.idCpu, 2u);
            EXPECT_EQ(t.uIrql, DISPATCH_LEVEL);
        }
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        // Omni: one tick per processor per interval, each processor counting its own.
        Recorder recOmni;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 10 * kMs, RTTIMER_F_CPU_ALL, Record, &recOmni), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 10 * kMs), VINF_SUCCESS);
        for (int i = 0; i < 5; i++)
            AdvanceMs(10);
        EXPECT_EQ(RTTimerStop(pTimer), VINF_SUCCESS);
        AdvanceMs(50);
        std::vector<uint64_t> aPerCpu[4];
        for (const Tick &t : recOmni.aTicks)
        {
            ASSERT_LT(t.idCpu, 4u);
            aPerCpu[t.idCpu].push_back(t.iTick);
            EXPECT_EQ(t.uIrql, DISPATCH_LEVEL);
        }
        for (const auto &v : aPerCpu)
            EXPECT_EQ(v, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    });
}

TEST_F(R0Timer, CallbacksRestartAndDestroyTheirTimers)
{
    Run([] {
        Recorder rec;
        rec.iRestartUpTo = 3;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 0, 0, Record, &rec), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        for (int i = 0; i < 5; i++)
            AdvanceMs(1);
        EXPECT_EQ(TickNumbers(rec), (std::vector<uint64_t>{1, 1, 1}));
        EXPECT_EQ(rec.rcAction, VINF_SUCCESS);
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);

        Recorder recDestroy;
        recDestroy.iDestroyAt = 2;
        ASSERT_EQ(RTTimerCreateEx(&pTimer, 5 * kMs, 0, Record, &recDestroy), VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        for (int i = 0; i < 4; i++)
            AdvanceMs(5);
        EXPECT_EQ(TickNumbers(recDestroy), (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(recDestroy.rcAction, VINF_SUCCESS);
    });
}

TEST_F(R0Timer, StopWaitsForARunningCallback)
{
    Run([] {
        struct Gate
        {
            std::atomic<bool> fEntered{false}, fRelease{false}, fLeft{false}, fStopped{false};
            std::atomic<bool> fStoppedBeforeLeft{false};
        } gate;
        PRTTIMER pTimer;
        ASSERT_EQ(RTTimerCreateEx(
                      &pTimer, 10 * kMs, 0,
                      [](PRTTIMER, void *pv, uint64_t) {
                          auto *p = static_cast<Gate *>(pv);
                          p->fEntered = true;
                          while (!p->fRelease)
                              std::this_thread::yield();
                          p->fLeft = true;
                      },
                      &gate),
                  VINF_SUCCESS);
        ASSERT_EQ(RTTimerStart(pTimer, 0), VINF_SUCCESS);
        ntsim::AdvanceTime(10000);
        while (!gate.fEntered)
            std::this_thread::yield();

        RunSystemThreads(2, [&](unsigned i) {
            if (i == 0)
            {
                EXPECT_EQ(RTTimerStop(pTimer), VINF_SUCCESS);
                gate.fStoppedBeforeLeft = !gate.fLeft;
                gate.fStopped = true;
            }
            else
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                EXPECT_FALSE(gate.fStopped);
                gate.fRelease = true;
            }
        });
        EXPECT_TRUE(gate.fStopped);
        EXPECT_FALSE(gate.fStoppedBeforeLeft);
        EXPECT_EQ(RTTimerDestroy(pTimer), VINF_SUCCESS);
    });
}
