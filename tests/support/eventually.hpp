// Waits, polling, for a condition that the code under test brings about on another thread.
#pragma once

#include <chrono>
#include <thread>

namespace vorn::test {

template <typename F>
bool Eventually(F cond, std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace vorn::test
