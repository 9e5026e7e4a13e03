// The real-time clock's deadlines, in virtual time: a stream keeps the
// format's rate however late its thread wakes, and starts afresh only after
// it was idle or cut short.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/posix/drivers/realtime_clock.h"

namespace {

using platform::RealTimeClock;
using Clock = RealTimeClock::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The virtual "now" every clock of these tests reads.
Clock::time_point g_now;
Clock::time_point VirtualNow() {
    return g_now;
}

constexpr DWORD kRate = 16000;  // 8 kHz, 16-bit mono
constexpr DWORD kBuffer = 640;  // 40 ms
constexpr auto kPeriod = milliseconds(40);

class RealTimeClockTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = Clock::time_point(std::chrono::hours(1)); }
};

// Plays buffers back to back the way a device thread does: it wakes `late`
// after each deadline, then asks for the next one. Returns how many buffers
// had been played by `end`.
int PlayedBy(RealTimeClock& clock, Clock::duration late, Clock::time_point end) {
    int played = 0;
    Clock::time_point due = clock.Next(kBuffer);
    while (due <= end) {
        ++played;
        g_now = due + late;  // the wake-up, late
        due = clock.Next(kBuffer);
    }
    return played;
}

TEST_F(RealTimeClockTest, LateWakeUpsDoNotSlowTheStream) {
    // A clock that restarted from "now" at each late wake-up would play
    // 60 s / 43 ms = 1395 buffers by the minute's end.
    for (const auto late :
         {nanoseconds(0), nanoseconds(50000), nanoseconds(3000000), nanoseconds(39000000)}) {
        g_now = Clock::time_point(std::chrono::hours(1));
        const Clock::time_point start = g_now;
        RealTimeClock clock(kRate, VirtualNow);
        EXPECT_EQ(PlayedBy(clock, late, start + std::chrono::seconds(60)), 1500)
            << "late by " << late.count() << " ns";
    }
}

TEST_F(RealTimeClockTest, AWakeUpLaterThanAPeriodCatchesUp) {
    RealTimeClock clock(kRate, VirtualNow);
    const Clock::time_point start = g_now;
    EXPECT_EQ(clock.Next(kBuffer), start + kPeriod);
    g_now = start + milliseconds(250);  // a stall of six periods
    // The buffers of the stall are due at once, then the pace goes on as if
    // nothing happened.
    for (int n = 2; n <= 8; ++n) {
        EXPECT_EQ(clock.Next(kBuffer), start + n * kPeriod);
    }
}

TEST_F(RealTimeClockTest, IdleAndAbortStartFromNow) {
    struct Row {
        const char* name;
        void (*cut)(RealTimeClock&);
    };
    const Row rows[] = {
        {"idle", [](RealTimeClock& clock) { clock.Idle(); }},
        {"abort",
         [](RealTimeClock& clock) {
             clock.Abort(true);
             clock.Abort(false);
         }},
    };
    for (const Row& row : rows) {
        RealTimeClock clock(kRate, VirtualNow);
        const Clock::time_point start = g_now;
        EXPECT_EQ(clock.Next(kBuffer), start + kPeriod) << row.name;
        EXPECT_EQ(clock.Next(kBuffer), start + 2 * kPeriod) << row.name;
        g_now = start + std::chrono::seconds(5);
        row.cut(clock);
        EXPECT_EQ(clock.Next(kBuffer), g_now + kPeriod) << row.name;
        EXPECT_EQ(clock.Next(kBuffer), g_now + 2 * kPeriod) << row.name;
    }
}

TEST_F(RealTimeClockTest, RatesThatDoNotDivideLoseNothingOverTime) {
    // 1000 bytes at 11025 bytes a second are 90.70294... ms: rounding each
    // buffer's length would drift; counting from the anchor does not.
    RealTimeClock clock(11025, VirtualNow);
    const Clock::time_point start = g_now;
    Clock::time_point due;
    for (int n = 1; n <= 11025; ++n) {
        due = clock.Next(1000);
        const auto exact = nanoseconds(static_cast<int64_t>(n) * 1000 * 1000000000 / 11025);
        ASSERT_EQ(due - start, exact) << "buffer " << n;
    }
    EXPECT_EQ(due, start + std::chrono::seconds(1000));
}

}  // namespace
