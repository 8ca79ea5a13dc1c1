// How long a test waits at most for what a VM process, the server or another thread brings
// about. A wait ends as soon as its condition holds; this is only the last guard against a hang,
// long enough for a loaded two-core machine that runs twice as many tests at once as it has
// processors.
#pragma once

#include <chrono>

inline constexpr std::chrono::minutes kTestWaitGuard{3};
