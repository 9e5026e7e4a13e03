#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"

class CAudioCapture;

// The module's global state: the shared capture object and its open count,
// guarded by cs, and the last protocol version a host announced.
class CLock {
public:
    CLock();
    virtual ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    int32_t count;
    CAudioCapture* instance;
    CRITICAL_SECTION cs;
    // Written by any host thread without the lock, read by nothing.
    std::atomic<int32_t> netProtocolVersion;
};
