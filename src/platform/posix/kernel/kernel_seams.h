// Where the kernel stand-in looks for what a debugger, a system clock, a
// real pause and the performance counter would be on Windows. All empty in a host's process: only
// the testing room (testing/kernel_test_hooks.h) fills them, and the shipped library has no way to.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/posix/kernel/kernel.h"

namespace platform {

using DebugOutputSink = void (*)(const char* text);
using SleepHook = void (*)(DWORD milliseconds);
using CounterHook = int64_t (*)();  // nanoseconds

struct KernelSeams {
    std::atomic<DebugOutputSink> debugOutput{nullptr};  // takes OutputDebugStringA's texts
    std::atomic<SleepHook> sleep{nullptr};              // takes Sleep's pauses
    std::atomic<CounterHook> counter{nullptr};          // what QueryPerformanceCounter reports
    std::mutex timeMutex;                               // guards the two below
    bool timeOverridden = false;
    SYSTEMTIME time{};  // what GetLocalTime reports while timeOverridden
};

KernelSeams& TheKernelSeams();

}  // namespace platform
