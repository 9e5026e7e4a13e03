// Paces a stream in real time: each transfer waits until the bytes before it
// would have been played at the format's byte rate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/posix/winmm.h"

namespace platform {

class RealTimeClock {
public:
    explicit RealTimeClock(DWORD bytesPerSecond);

    // Waits until `length` more bytes are due. After a gap (nothing queued)
    // the clock starts again from now rather than catching up in a burst.
    // Returns at once while aborted.
    void Wait(DWORD length);
    void Abort(bool aborting);

private:
    using Clock = std::chrono::steady_clock;
    const DWORD rate;
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
    Clock::time_point due{};
};

}  // namespace platform
