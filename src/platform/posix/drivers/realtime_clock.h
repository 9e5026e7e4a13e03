// Paces a stream in real time on absolute deadlines: the bytes of a stream
// are due at anchor + bytes / rate, so a late wake-up delays one transfer,
// never the ones after it. The anchor moves to "now" only when the stream
// was idle (nothing queued, stopped or aborted) before its next bytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/posix/winmm/wave_types.h"

namespace platform {

class RealTimeClock {
public:
    using Clock = std::chrono::steady_clock;
    // Where "now" comes from; tests give a virtual time here.
    using Now = Clock::time_point (*)();

    explicit RealTimeClock(DWORD bytesPerSecond, Now now = &Clock::now);

    // The time at which `length` more bytes have been played: right after
    // the bytes before them, or counted from now when the stream was idle.
    // Does not wait.
    Clock::time_point Next(DWORD length);
    // Waits in real time until Next(length). Returns at once while aborted.
    void Wait(DWORD length);
    // The stream ran dry: its next bytes start from now, not from the end
    // of the last ones.
    void Idle();
    // A transfer is cut short; the stream starts afresh afterwards.
    void Abort(bool aborting);

private:
    const int64_t rate;
    const Now now;
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
    bool anchored = false;
    Clock::time_point anchor{};
    int64_t bytes = 0;  // since the anchor
};

}  // namespace platform
