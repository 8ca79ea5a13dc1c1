// Waiting in a test for what another thread or process brings about, such as an event or a
// session's end, up to 30 s: a busy machine running many tests at once can take that long.
#pragma once

#include <chrono>
#include <thread>

template <class Fn>
bool waitUntil(Fn fn)
{
    auto const tsEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < tsEnd)
    {
        if (fn())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fn();
}
