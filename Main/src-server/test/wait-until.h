// Waiting in a test for what another thread or process brings about, such as an event or a
// session's end, up to 10 s.
#pragma once

#include <chrono>
#include <thread>

template <class Fn>
bool waitUntil(Fn fn)
{
    for (int i = 0; i < 1000; i++)
    {
        if (fn())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fn();
}
