#pragma once

#include <atomic>
#include <cstdint>

#include "base/critical_section.h"
#include "base/thread_annotations.h"

class CAudioCapture;

// The module's global state: the shared capture object and its open count,
// guarded by cs, and the last protocol version a host announced.
class CLock {
public:
    CLock();
    virtual ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    int32_t count QV_GUARDED_BY(cs);
    CAudioCapture* instance QV_GUARDED_BY(cs);
    CCriticalSection cs;
    // Written by any host thread without the lock, read by nothing.
    std::atomic<int32_t> netProtocolVersion;
};
