#pragma once
// Waits for what another thread or process does, which a test cannot step:
// polls `done` every millisecond until it holds, and answers false when the
// guard ran out first, which only a failure reaches.

#include <chrono>
#include <thread>

constexpr std::chrono::seconds kEventuallyGuard{20};

template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds guard = kEventuallyGuard)
{
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
