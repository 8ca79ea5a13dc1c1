// The tray tests' wait for a condition, with a deadline generous enough for a loaded machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quiltray_wait {

inline bool waitFor(const std::function<bool()> &cond, int cSecs = 30)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(cSecs);
    while (!cond())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace quiltray_wait
