/*
 * Turns byte counts into absolute deadlines from one running total; a single mutex guards the
 * anchor, total and abort flag.
 */
#include "platform/posix/drivers/realtime_clock.h"

namespace platform {

// A rate of zero becomes 1, since Next divides by it.
RealTimeClock::RealTimeClock(DWORD bytesPerSecond, Now clockNow)
    : rate(bytesPerSecond > 0 ? bytesPerSecond : 1), now(clockNow) {}

RealTimeClock::Clock::time_point RealTimeClock::Next(DWORD length) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!anchored) {
        anchored = true;
        anchor = now();
        bytes = 0;
    }
    bytes += length;
    // From the anchor each time, so rounding never adds up.
    const int64_t seconds = bytes / rate;
    // At 8000 bytes per second, 12000 bytes give 1 s and a rest of 4000, so 500 ms more. The rest
    // is below a 32-bit rate, so the product fits int64_t.
    const int64_t rest = bytes % rate;
    return anchor + std::chrono::seconds(seconds) +
           std::chrono::duration_cast<Clock::duration>(
               std::chrono::nanoseconds(rest * 1000000000 / rate));
}

void RealTimeClock::Wait(DWORD length) {
    const Clock::time_point due = Next(length);
    // Next has released the mutex by now; holding it across that call would deadlock.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_until(lock, due, [&] { return aborted; });
}

void RealTimeClock::Idle() {
    std::lock_guard<std::mutex> hold(mutex);
    anchored = false;
}

void RealTimeClock::Abort(bool aborting) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        aborted = aborting;
        anchored = false;
    }
    changed.notify_all();
}

}  // namespace platform
