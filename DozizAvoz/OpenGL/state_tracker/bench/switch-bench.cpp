// The cost of a context switch: two contexts that differ in one group (the fog colour, marked
// again before every switch) against two that differ in none, so that the price of the bit
// tests over the 512 context slots shows beside the calls themselves. Items are switches;
// calls_per_switch counts what reached the difference table.
#include "cr_glstate.h"
#include "spu_dispatch_table.h"
#include "state_internal.h"

#include <benchmark/benchmark.h>

namespace {

long g_switchCalls;

/** Every slot of the receiving table: counts, and returns 0 like the loader's no-op. */
long switchCountCall()
{
    ++g_switchCalls;
    return 0;
}

struct SwitchPair
{
    CRContext *from;
    CRContext *to;
    SPUDispatchTable table = {};

    SwitchPair()
    {
        if (!crStateGetCurrent())
            crStateInit();
        from = crStateCreateContext(nullptr, CR_RGB_BIT | CR_ALPHA_BIT | CR_DEPTH_BIT, nullptr);
        to = crStateCreateContext(nullptr, CR_RGB_BIT | CR_ALPHA_BIT | CR_DEPTH_BIT, nullptr);
        auto *slots = reinterpret_cast<SPUSlotFunction *>(&table);
        for (int i = 0; i < SPU_SLOT_COUNT; i++)
            slots[i] = reinterpret_cast<SPUSlotFunction>(switchCountCall);
        crStateDiffAPI(&table);
        // Bring both in line once: afterwards only what the benchmark marks is compared.
        crStateSwitchContext(from, to);
        crStateSwitchContext(to, from);
        crStateSwitchContext(from, to);
        to->fog.color[0] = 0.5f;
    }

    ~SwitchPair()
    {
        crStateDestroyContext(from);
        crStateDestroyContext(to);
    }
};

void switchRun(benchmark::State &state, bool fOneGroup)
{
    SwitchPair pair;
    CRFogBits &fog = crstate::g_stateBits->fog;
    g_switchCalls = 0;
    for (auto _ : state)
    {
        if (fOneGroup)
        {
            crBitFill(fog.color);
            crBitFill(fog.dirty);
        }
        crStateSwitchContext(pair.from, pair.to);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["calls_per_switch"] = static_cast<double>(g_switchCalls) / static_cast<double>(state.iterations());
}

void BM_SwitchOneGroupDiffers(benchmark::State &state)
{
    switchRun(state, true);
}
BENCHMARK(BM_SwitchOneGroupDiffers);

void BM_SwitchNothingDiffers(benchmark::State &state)
{
    switchRun(state, false);
}
BENCHMARK(BM_SwitchNothingDiffers);

} // namespace
