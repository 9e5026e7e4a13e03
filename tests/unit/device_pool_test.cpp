// The few threads that serve the paced devices, by themselves: deadlines
// are expired in batches, yet each exactly once and never before it is due,
// while one thread is held in a hook another keeps time and serves (with no
// new deadline to wake it), and transfers ended a frame late are counted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform/posix/winmm/device_pool.h"

namespace {

using platform::DevicePool;
using Clock = DevicePool::Clock;
using qvtest::Eventually;

struct Log {
    std::mutex mutex;
    std::condition_variable released;
    std::map<uint64_t, std::vector<Clock::time_point>> expired;  // by transfer
    int served = 0;
    uint64_t held = UINT64_MAX;  // this transfer's hook waits for `release`
    bool release = false;

    size_t Expired() {
        std::lock_guard<std::mutex> hold(mutex);
        return expired.size();
    }
};

Log& TheLog() {
    static Log* log = new Log;
    return *log;
}

void Serve(const DevicePool::Device&) {
    std::lock_guard<std::mutex> hold(TheLog().mutex);
    ++TheLog().served;
}

void Expire(const DevicePool::Device&, uint64_t transfer) {
    const Clock::time_point now = Clock::now();
    Log& log = TheLog();
    std::unique_lock<std::mutex> lock(log.mutex);
    log.expired[transfer].push_back(now);
    if (transfer == log.held) {
        log.released.wait_for(lock, std::chrono::seconds(60), [&] { return log.release; });
    }
}

// Its threads may still be leaving after the last Detach: never destroyed.
DevicePool& Pool() {
    static DevicePool* pool = new DevicePool(2, DevicePool::Hooks{Serve, Expire});
    return *pool;
}

TEST(DevicePool, ExpiresEveryDeadlineOnceAndNeverBeforeItIsDue) {
    constexpr uint64_t kTimers = 400;
    ASSERT_TRUE(Pool().Attach());
    // Deadlines scattered over 60 ms, many within one batch of each other.
    const Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> due;
    for (uint64_t i = 0; i < kTimers; ++i) {
        due.push_back(start + std::chrono::microseconds((i * 7919) % 60000));
        Pool().At(due.back(), nullptr, 1000 + i);
    }
    EXPECT_TRUE(Eventually([] { return TheLog().Expired() >= kTimers; }));
    std::lock_guard<std::mutex> hold(TheLog().mutex);
    ASSERT_EQ(TheLog().expired.size(), kTimers);
    for (uint64_t i = 0; i < kTimers; ++i) {
        const auto& times = TheLog().expired[1000 + i];
        ASSERT_EQ(times.size(), 1u) << i;
        EXPECT_GE(times[0], due[i]) << i;
    }
    TheLog().expired.clear();
    Pool().Detach();
}

// A deadline long past when it is given ends late by more than a frame, so
// each such transfer is counted late, once.
TEST(DevicePool, CountsEachTransferEndedAFrameAfterItsDeadlineAsLate) {
    constexpr uint64_t kTimers = 3;
    ASSERT_TRUE(Pool().Attach());
    const uint64_t before = Pool().LateTransfers();
    const Clock::time_point past = Clock::now() - std::chrono::seconds(1);
    for (uint64_t i = 0; i < kTimers; ++i) {
        Pool().At(past, nullptr, 500 + i);
    }
    EXPECT_TRUE(Eventually([] { return TheLog().Expired() >= kTimers; }));
    EXPECT_EQ(Pool().LateTransfers() - before, kTimers);
    std::lock_guard<std::mutex> hold(TheLog().mutex);
    TheLog().expired.clear();
    Pool().Detach();
}

// The held hook's thread was the timekeeper, and the deadlines after it were
// all given before it: no new one wakes the other thread, which must see
// them by itself. (A warm-up deadline and a pause let both threads reach
// their waits first; were they not there yet, the test would pass without
// showing anything, never fail.)
TEST(DevicePool, WhileAHookHoldsAThreadAnotherKeepsTimeAndServes) {
    constexpr uint64_t kTimers = 20;
    Log& log = TheLog();
    log.held = 1;
    ASSERT_TRUE(Pool().Attach());
    Pool().At(Clock::now(), nullptr, 0);
    ASSERT_TRUE(Eventually([] { return TheLog().Expired() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::time_point now = Clock::now();
    for (uint64_t i = 0; i < kTimers; ++i) {
        Pool().At(now + std::chrono::milliseconds(30 + 2 * i), nullptr, 2 + i);
    }
    Pool().At(now, nullptr, 1);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(log.mutex);
        return log.expired.size() == 2 + kTimers;
    }));
    Pool().Post(nullptr);
    const bool kept = Eventually([&] {
        std::lock_guard<std::mutex> hold(log.mutex);
        return log.expired.size() == 2 + kTimers && log.served == 1;
    });
    {
        std::lock_guard<std::mutex> hold(log.mutex);
        EXPECT_TRUE(kept) << log.expired.size() - 2 << " of " << kTimers << " expired, "
                          << log.served << " served";
        EXPECT_FALSE(log.release);  // all of it while the first hook still held its thread
        log.release = true;
    }
    log.released.notify_all();
    Pool().Detach();
    std::lock_guard<std::mutex> hold(log.mutex);
    log.expired.clear();
    log.held = UINT64_MAX;
}

}  // namespace
