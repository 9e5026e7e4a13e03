#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

// Waits (does not measure) until a condition that real time brings about
// holds. False when it still does not after `limit`, which only keeps a
// broken device from hanging the test.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qvtest
