// How long a test of the program waits at most for a window, the server or a VM process. A wait
// ends as soon as what it waits for is there; this is only the last guard against a hang, long
// enough for a loaded two-core machine that runs twice as many tests at once as it has processors.
#pragma once

#include <chrono>

inline constexpr std::chrono::minutes kTestWaitGuard{3};
/** The same in milliseconds, for Qt's waits. */
inline constexpr int kTestWaitGuardMs = int(std::chrono::milliseconds(kTestWaitGuard).count());
