#pragma once
// Polls a condition until it holds or the time is up: tests wait on what they expect to
// see, never on a fixed sleep. True when the condition held.
#include <chrono>
#include <thread>

template <typename Condition>
bool WaitUntil(Condition&& condition, int milliseconds = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
