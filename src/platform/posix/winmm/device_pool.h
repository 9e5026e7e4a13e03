// A few threads that serve every paced wave device of the layer, the way one
// timer serves many streams: a device is handed to a thread when it has work
// (Post), and a transfer's deadline is kept in one shared timer (At). The
// layer's hooks run on these threads without the pool's lock held.
// Deadlines are served in batches: the thread that keeps time sleeps until
// the earliest one plus kSlack and then hands on every one that has passed,
// so any number of streams cost at most 250 wake-ups a second, not one a
// transfer. A transfer ends at most kSlack late; its successor's deadline
// is its own, so the lateness never adds up. Streams whose buffers vary in
// length (stretched) or that opened at other moments have their deadlines
// spread over the frame: at 1 ms slack, 64 stretched streams woke the pool
// three times as often as plain ones and cost 8 % more CPU than at 4 ms.
// The thread that wakes for a batch serves it itself and then keeps time
// again: handing the timer to another thread cost each batch two more
// context switches, about 6 % of the CPU of 64 streams. Only a batch of more
// than kServeAlone jobs is shared. A thread with nothing to do still looks
// at the timers once a frame (kLate after the earliest), so a hook that
// holds its thread makes the other devices' transfers at most that late; a
// hook that waits for another device says so (Blocked) and hands on at once.
// The layer posts a device at most once until its serve hook has returned,
// which keeps one device's notices one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace platform {

struct WaveDevice;  // winmm.cpp

class DevicePool {
public:
    using Clock = std::chrono::steady_clock;
    using Device = std::shared_ptr<WaveDevice>;
    static constexpr std::chrono::milliseconds kSlack{4};
    // A transfer ended later than this after its deadline is counted late:
    // one 20 ms voice frame, the bound a live sink allows a buffer.
    static constexpr std::chrono::milliseconds kLate{20};
    // A refill and its expiry take a microsecond or two: this many take well
    // under the slack, far less than another thread's wake-up costs.
    static constexpr size_t kServeAlone = 256;
    struct Hooks {
        // The device has work; runs it until it must wait.
        void (*serve)(const Device& device);
        // The deadline given to At has passed for that transfer.
        void (*expire)(const Device& device, uint64_t transfer);
    };

    // Serves with up to `threads` threads (at least one), started while
    // devices are attached and ended when the last one is detached, so no
    // thread outlives the devices (a host may unload the library then).
    DevicePool(size_t threads, Hooks hooks);
    DevicePool(const DevicePool&) = delete;
    DevicePool& operator=(const DevicePool&) = delete;

    // A device will be posted from now on. False (and not attached) when
    // not one thread could be started.
    bool Attach();
    // A device is released: it will do nothing more when served or expired.
    void Detach();

    // Serves the device soon on one of the threads (never on the caller's).
    void Post(Device device);
    // Calls expire(device, transfer) on one of the threads once `due` has
    // passed.
    void At(Clock::time_point due, Device device, uint64_t transfer);

    // Held by a thread of the pool while it waits for another device (a
    // reset or close from inside a notice): if no other thread is free, the
    // pool starts one more, so the device waited for can still be served.
    // Does nothing on other threads.
    class Blocked {
    public:
        explicit Blocked(DevicePool& pool);
        ~Blocked();
        Blocked(const Blocked&) = delete;
        Blocked& operator=(const Blocked&) = delete;

    private:
        DevicePool* pool_;
    };

    // Transfers whose expiry ran more than kLate after their deadline.
    uint64_t LateTransfers() const { return late_.load(std::memory_order_relaxed); }

    // How many threads the layer's pool has: the cores this process may run
    // on, at most four.
    static size_t DefaultThreads();

private:
    struct Timer {
        Clock::time_point due;
        uint64_t transfer;
        Device device;
        bool operator>(const Timer& other) const { return due > other.due; }
    };
    // A device to serve, or (expire) a transfer whose deadline has passed.
    struct Job {
        Device device;
        uint64_t transfer = 0;
        bool expire = false;
        Clock::time_point due{};  // of an expiry
    };

    void Run();
    // Keeps time until the next deadline when nobody does, or idles; with
    // mutex_ held through `lock`.
    void Wait(std::unique_lock<std::mutex>& lock);
    void TakeDue(Clock::time_point now);  // the timers due by now to the jobs; with mutex_ held
    bool StartThread();                   // with mutex_ held
    bool OnPoolThread() const;            // with mutex_ held
    // Wakes a thread that waits with nothing to do, or the timekeeper.
    void WakeOne();  // with mutex_ held
    // With mutex_ held: jobs waiting, or deadlines with nobody keeping time
    // (work no thread sees before a wait of its own).
    bool Unwatched() const { return Ready() || (!timekeeper_ && !timers_.empty()); }
    bool Ready() const { return readyHead_ < ready_.size(); }  // with mutex_ held

    const Hooks hooks_;
    const size_t wanted_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;   // threads with nothing to do
    std::condition_variable timer_;  // the one thread that waits for the next deadline
    // Waiting from readyHead_ on; the ones taken are dropped in a batch
    // that keeps the room, so posting does not allocate once warmed up.
    std::vector<Job> ready_;
    size_t readyHead_ = 0;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    std::vector<std::thread::id> ids_;  // of the threads running
    size_t devices_ = 0;                // attached
    size_t threads_ = 0;
    size_t blocked_ = 0;
    size_t idleThreads_ = 0;
    bool timekeeper_ = false;
    std::atomic<uint64_t> late_{0};
};

}  // namespace platform
