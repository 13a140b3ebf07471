// Polling wait for tests that watch another thread: true once `done` holds,
// false when five seconds pass first.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

template <class F>
bool eventually(F done) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace test_support
