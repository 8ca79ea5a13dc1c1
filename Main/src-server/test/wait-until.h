// Waiting in a test for what another thread or process brings about, such as an event, a
// server's answer or a session's end. A wait ends as soon as its condition holds; its deadline
// is only the last guard against a hang, long enough for a loaded two-core machine that runs
// twice as many tests at once as it has processors.
#pragma once

#include <chrono>
#include <thread>

inline constexpr std::chrono::minutes kTestWaitGuard{3};

template <class Fn>
bool waitUntil(Fn fn)
{
    auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
    while (std::chrono::steady_clock::now() < tsEnd)
    {
        if (fn())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fn();
}
