// What the benchmark programs share (quil_add_benchmark gives them this folder).
#pragma once

#include <cstdint>
#include <cstdlib>

/**
 * Whether this is the smoke run (scripts/bench --smoke sets QUIL_BENCH_SMOKE), which checks that
 * each benchmark still works, not its figures: a benchmark may then do less.
 */
inline bool quilBenchSmoke()
{
    return std::getenv("QUIL_BENCH_SMOKE") != nullptr;
}

/** The number of iterations a benchmark fixes for itself: as given, or one in the smoke run. */
inline int64_t quilBenchIterations(int64_t cIterations)
{
    return quilBenchSmoke() ? 1 : cIterations;
}
