// The u32-keyed AVL tree against std::map: 1,000,000 random unique keys, the tree's nodes
// allocated up front (they are embedded in the caller's records), insertion and lookup.
#include "quil-bench.h"

#include <rt/avl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

/** A million keys; a tenth of them in the smoke run. */
size_t const kKeys = quilBenchSmoke() ? 100000 : 1000000;

// The list is built on the first call and then handed out by reference, so all four benchmarks use
// the same keys in the same order. Each calls this before its timing loop, which keeps the
// building out of the results, and the fixed seed repeats the order from run to run.
const std::vector<uint32_t> &randomKeys()
{
    static const std::vector<uint32_t> s_aKeys = [] {
        // With a million keys the largest value is 999,999 * 4093 + 17 = 4,092,995,924, which is
        // below 2^32, so the cast cuts nothing off and no two keys collide.
        std::vector<uint32_t> aKeys(kKeys);
        std::mt19937 rng(12345);
        // Unique: a random permutation of spread-out values.
        for (size_t i = 0; i < kKeys; i++)
            aKeys[i] = uint32_t(i * 4093 + 17);
        std::shuffle(aKeys.begin(), aKeys.end(), rng);
        return aKeys;
    }();
    return s_aKeys;
}

/** The lookups go in another random order than the inserts. */
const std::vector<uint32_t> &lookupKeys()
{
    static const std::vector<uint32_t> s_aKeys = [] {
        // This has to be a copy, because the shuffle works in place and the insertion order must
        // stay as it is.
        std::vector<uint32_t> aKeys = randomKeys();
        std::shuffle(aKeys.begin(), aKeys.end(), std::mt19937(54321));
        return aKeys;
    }();
    return s_aKeys;
}

void BM_AvllU32_Insert(benchmark::State &state)
{
    const std::vector<uint32_t> &aKeys = randomKeys();
    // Sized once and not grown afterwards: the tree is built from the addresses of these elements,
    // which a reallocation would invalidate.
    std::vector<RTAVLLU32NODE> aNodes(kKeys);
    for (size_t i = 0; i < kKeys; i++)
        aNodes[i].Key = aKeys[i];
    for (auto _ : state)
    {
        // A null root starts an empty tree. The nodes are not removed after a pass, so the next
        // one relies on the insertion to overwrite their old links.
        PRTAVLLU32NODE pRoot = nullptr;
        for (RTAVLLU32NODE &node : aNodes)
            RTAvllU32Insert(&pRoot, &node);
        benchmark::DoNotOptimize(pRoot);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}
BENCHMARK(BM_AvllU32_Insert)->Unit(benchmark::kMillisecond);

void BM_StdMap_Insert(benchmark::State &state)
{
    const std::vector<uint32_t> &aKeys = randomKeys();
    for (auto _ : state)
    {
        std::map<uint32_t, void *> map;
        for (uint32_t uKey : aKeys)
            map.emplace(uKey, nullptr);
        benchmark::DoNotOptimize(map);
        // Freeing the nodes is not part of an insertion, so it happens with the clock stopped; the
        // map's destructor then finds nothing left to free once timing has resumed.
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}
BENCHMARK(BM_StdMap_Insert)->Unit(benchmark::kMillisecond);

void BM_AvllU32_Lookup(benchmark::State &state)
{
    const std::vector<uint32_t> &aKeys = randomKeys();
    std::vector<RTAVLLU32NODE> aNodes(kKeys);
    PRTAVLLU32NODE pRoot = nullptr;
    for (size_t i = 0; i < kKeys; i++)
    {
        aNodes[i].Key = aKeys[i];
        RTAvllU32Insert(&pRoot, &aNodes[i]);
    }
    const std::vector<uint32_t> &aLookups = lookupKeys();
    // The lookups are a permutation of the inserted keys, so every search is a hit. One iteration
    // covers all kKeys searches.
    for (auto _ : state)
        for (uint32_t uKey : aLookups)
            benchmark::DoNotOptimize(RTAvllU32Get(&pRoot, uKey));
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}
BENCHMARK(BM_AvllU32_Lookup)->Unit(benchmark::kMillisecond);

void BM_StdMap_Lookup(benchmark::State &state)
{
    std::map<uint32_t, void *> map;
    for (uint32_t uKey : randomKeys())
        map.emplace(uKey, nullptr);
    const std::vector<uint32_t> &aLookups = lookupKeys();
    for (auto _ : state)
        for (uint32_t uKey : aLookups)
            benchmark::DoNotOptimize(map.find(uKey));
    state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}
BENCHMARK(BM_StdMap_Lookup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
