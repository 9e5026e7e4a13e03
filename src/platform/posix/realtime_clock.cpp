/*
 * Keeps the moment when the bytes accepted so far will have been played, and blocks each transfer
 * until then or until an abort.
 */
#include "platform/posix/realtime_clock.h"

namespace platform {

// A rate of zero becomes 1, so that Wait does not divide by zero.
RealTimeClock::RealTimeClock(DWORD bytesPerSecond)
    : rate(bytesPerSecond > 0 ? bytesPerSecond : 1) {}

void RealTimeClock::Wait(DWORD length) {
    std::unique_lock<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    if (due < now) {
        due = now;
    }
    // At 16000 bytes a second, 320 bytes add 20 ms. The product is formed in 64 bits, where even
    // the largest DWORD fits.
    due += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        static_cast<int64_t>(length) * 1000000000 / static_cast<int64_t>(rate)));
    changed.wait_until(lock, due, [&] { return aborted; });
}

void RealTimeClock::Abort(bool aborting) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        aborted = aborting;
        if (aborting) {
            due = Clock::time_point{};
        }
    }
    changed.notify_all();
}

}  // namespace platform
