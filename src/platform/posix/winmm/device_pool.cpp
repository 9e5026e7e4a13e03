#include "platform/posix/winmm/device_pool.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>

namespace platform {

// The pool knows its threads by id rather than by a thread-local mark: the
// library may be loaded at run time, where thread-locals of threads it
// starts are not seen by every tool (LeakSanitizer's scan faults on them).

DevicePool::DevicePool(size_t threads, Hooks hooks)
    : hooks_(hooks), wanted_(std::max<size_t>(threads, 1)) {}

bool DevicePool::Attach() {
    std::lock_guard<std::mutex> hold(mutex_);
    while (threads_ < wanted_ && StartThread()) {
    }
    if (threads_ == 0) {
        return false;
    }
    ++devices_;
    return true;
}

void DevicePool::Detach() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--devices_ == 0) {
        idle_.notify_all();
        timer_.notify_all();
    }
}

bool DevicePool::OnPoolThread() const {
    return std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()) != ids_.end();
}

size_t DevicePool::DefaultThreads() {
    constexpr size_t kMostThreads = 4;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    size_t count = 0;
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0) {
        count = static_cast<size_t>(CPU_COUNT(&cores));
    }
    if (count == 0) {
        count = std::thread::hardware_concurrency();
    }
    return std::clamp<size_t>(count, 1, kMostThreads);
}

bool DevicePool::StartThread() {
    try {
        ids_.reserve(ids_.size() + 1);  // so that nothing throws once it runs
        std::thread thread(&DevicePool::Run, this);
        ids_.push_back(thread.get_id());
        thread.detach();
    } catch (const std::exception&) {
        return false;
    }
    ++threads_;
    return true;
}

void DevicePool::WakeOne() {
    if (idleThreads_ > 0) {
        idle_.notify_one();
    } else if (timekeeper_) {
        timer_.notify_one();
    }
}

void DevicePool::Post(Device device) {
    std::lock_guard<std::mutex> hold(mutex_);
    ready_.push_back(Job{std::move(device)});
    WakeOne();
}

void DevicePool::At(Clock::time_point due, Device device, uint64_t transfer) {
    std::lock_guard<std::mutex> hold(mutex_);
    const bool none = timers_.empty();
    const bool first = none || due < timers_.top().due;
    timers_.push(Timer{due, transfer, std::move(device)});
    if (first) {
        // The timekeeper waits for an older deadline, or nobody keeps time;
        // and the idle threads watched no timer at all.
        if (timekeeper_) {
            timer_.notify_one();
        }
        if (idleThreads_ > 0 && (none || !timekeeper_)) {
            idle_.notify_one();
        }
    }
}

void DevicePool::TakeDue(Clock::time_point now) {
    while (!timers_.empty() && timers_.top().due <= now) {
        const Timer& timer = timers_.top();
        ready_.push_back(Job{timer.device, timer.transfer, true, timer.due});
        timers_.pop();
    }
}

void DevicePool::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!Ready()) {
            TakeDue(Clock::now());
        }
        if (Ready()) {
            Job job = std::move(ready_[readyHead_++]);
            if (readyHead_ * 2 >= ready_.size()) {
                ready_.erase(ready_.begin(),
                             ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
                readyHead_ = 0;
            }
            if (ready_.size() - readyHead_ > kServeAlone) {
                WakeOne();
            }
            lock.unlock();
            if (job.expire) {
                if (Clock::now() - job.due > kLate) {
                    late_.fetch_add(1, std::memory_order_relaxed);
                }
                hooks_.expire(job.device, job.transfer);
            } else {
                hooks_.serve(job.device);
            }
            job.device.reset();
            lock.lock();
            continue;
        }
        // A spare whose blocked thread is back, or no device left: what
        // is left to serve or expire belongs to released devices.
        if (threads_ - blocked_ > wanted_ || devices_ == 0) {
            if (devices_ == 0) {
                ready_.clear();
                readyHead_ = 0;
                timers_ = decltype(timers_)();
            }
            --threads_;
            ids_.erase(std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()));
            return;
        }
        Wait(lock);
    }
}

void DevicePool::Wait(std::unique_lock<std::mutex>& lock) {
    if (!timekeeper_) {
        timekeeper_ = true;
        if (timers_.empty()) {
            timer_.wait(lock);
        } else {
            timer_.wait_until(lock, timers_.top().due + kSlack);
        }
        timekeeper_ = false;
        return;
    }
    ++idleThreads_;
    if (timers_.empty()) {
        idle_.wait(lock);
    } else {
        // The timekeeper may be serving, held in a hook.
        idle_.wait_until(lock, timers_.top().due + kLate);
    }
    --idleThreads_;
}

DevicePool::Blocked::Blocked(DevicePool& pool) : pool_(&pool) {
    std::lock_guard<std::mutex> hold(pool_->mutex_);
    if (!pool_->OnPoolThread()) {
        pool_ = nullptr;
        return;
    }
    ++pool_->blocked_;
    if (pool_->threads_ == pool_->blocked_) {
        pool_->StartThread();
    } else if (pool_->Unwatched()) {
        // The device waited for may be among them.
        pool_->WakeOne();
    }
}

DevicePool::Blocked::~Blocked() {
    if (pool_ == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(pool_->mutex_);
    --pool_->blocked_;
}

}  // namespace platform
