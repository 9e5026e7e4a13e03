// Test controls of the POSIX kernel layer: what a debugger and a system
// clock would show on Windows.
#pragma once

#include "platform/win32.h"

namespace platform {

// Receives every text given to OutputDebugStringA; null stops that.
using DebugOutputSink = void (*)(const char* text);
void SetDebugOutputSink(DebugOutputSink sink);

// Makes GetLocalTime report `time`; null returns to the system clock.
void SetLocalTimeOverride(const SYSTEMTIME* time);

}  // namespace platform
