#pragma once
// Polls a condition until it holds or a bound passes. Bounds are generous
// limits that only a hang reaches; the caller checks the result.
#include <chrono>
#include <thread>

template <class Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

template <class Cond>
bool WaitFor(Cond cond, int boundMs) {
    return WaitFor(cond, std::chrono::milliseconds(boundMs));
}
