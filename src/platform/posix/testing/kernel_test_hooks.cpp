/*
 * Stores test hooks in the process-wide seams, which the kernel functions consult on each call, so
 * a change takes effect from the next call on.
 */
#include "platform/posix/testing/kernel_test_hooks.h"

#include "platform/posix/kernel/kernel_seams.h"

namespace platform {

void SetDebugOutputSink(DebugOutputSink sink) {
    TheKernelSeams().debugOutput.store(sink);
}

void SetLocalTimeOverride(const SYSTEMTIME* time) {
    KernelSeams& seams = TheKernelSeams();
    // Flag and time change under one lock, so GetLocalTime cannot see the override on with an
    // outdated time.
    std::lock_guard<std::mutex> hold(seams.timeMutex);
    seams.timeOverridden = time != nullptr;
    if (time != nullptr) {
        seams.time = *time;
    }
}

void SetSleepHook(SleepHook hook) {
    TheKernelSeams().sleep.store(hook);
}

void SetPerformanceCounterHook(CounterHook hook) {
    TheKernelSeams().counter.store(hook);
}

}  // namespace platform
