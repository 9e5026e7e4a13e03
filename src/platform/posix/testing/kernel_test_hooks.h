// Test controls of the POSIX kernel layer: what a debugger and a system
// clock would show on Windows.
#pragma once

#include "platform/posix/kernel/kernel_seams.h"
#include "platform/win32.h"

namespace platform {

// Receives every text given to OutputDebugStringA; null stops that.
void SetDebugOutputSink(DebugOutputSink sink);

// Makes GetLocalTime report `time`; null returns to the system clock.
void SetLocalTimeOverride(const SYSTEMTIME* time);

// Receives every Sleep in place of the real pause; null sleeps for real.
// Lets tests run the fixed pauses of device closes thousands of times.
void SetSleepHook(SleepHook hook);

// Makes QueryPerformanceCounter report what `hook` returns (nanoseconds);
// null returns to the steady clock. Lets a stepped device be the clock the
// talk channel aligns the played sound by.
void SetPerformanceCounterHook(CounterHook hook);

}  // namespace platform
