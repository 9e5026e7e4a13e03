#include "base/far_end.h"

#include <new>

#include "platform/win32.h"

struct CFarEnd::Ring {
    int32_t sum[kRingSamples] = {};
    // The instant each slot holds, so that an old one reads as silence.
    int64_t instant[kRingSamples] = {};

    Ring() {
        for (int64_t& i : instant) {
            i = -1;
        }
    }
    static int32_t Slot(int64_t at) { return static_cast<int32_t>(at % kRingSamples); }
};

CFarEnd& CFarEnd::Instance() {
    // Built in place, not on the heap (the play-out path allocates nothing),
    // and never destroyed, so it outlives every device thread.
    alignas(CFarEnd) static unsigned char storage[sizeof(CFarEnd)];
    static CFarEnd* instance = new (storage) CFarEnd;
    return *instance;
}

int64_t CFarEnd::Now() {
    // Fixed at boot; never fails on any system the library runs on.
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // In two parts, so that a long uptime does not overflow.
    return count.QuadPart / frequency * kRate + count.QuadPart % frequency * kRate / frequency;
}

bool CFarEnd::Listen() {
    std::lock_guard<std::mutex> hold(mutex);
    if (!ring) {
        ring.reset(new (std::nothrow) Ring);
        if (!ring) {
            return false;
        }
    }
    listeners.fetch_add(1, std::memory_order_release);
    return true;
}

void CFarEnd::Unlisten() {
    std::lock_guard<std::mutex> hold(mutex);
    if (listeners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ring.reset();
    }
}

void CFarEnd::Played(int64_t at, const int16_t* pcm, int32_t count) {
    if (!Listening() || at < 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(mutex);
    if (!ring) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = Ring::Slot(at + i);
        if (ring->instant[slot] != at + i) {
            ring->instant[slot] = at + i;
            ring->sum[slot] = 0;
        }
        ring->sum[slot] += pcm[i];
    }
}

void CFarEnd::Take(int64_t at, int16_t* out, int32_t count) {
    std::lock_guard<std::mutex> hold(mutex);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = Ring::Slot(at + i);
        int32_t value = 0;
        if (ring && at + i >= 0 && ring->instant[slot] == at + i) {
            value = ring->sum[slot];
        }
        out[i] = static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
    }
}
