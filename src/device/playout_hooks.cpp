#include "device/playout_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/auto_lock.h"

namespace {

constexpr int32_t kSampleMax = 32767;
constexpr int32_t kSampleMin = -32768;
constexpr double kFullScaleSquare = 32768.0 * 32768.0;
constexpr int64_t kMeanScale = 16;

int64_t SumOfSquares(const int16_t* samples, int32_t count) {
    // Each square fits 31 bits, and a run is at most one window, so the sum
    // of a run fits 64 bits with room.
    uint64_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    // Eight samples a step: the squares of neighbours summed in 32-bit lanes
    // (at most 2^31, so read unsigned they never wrap), then widened. The
    // refill runs this over two runs of every buffer.
    const __m128i zero = _mm_setzero_si128();
    __m128i wide = zero;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i pairs = _mm_madd_epi16(v, v);
        wide = _mm_add_epi64(wide, _mm_unpacklo_epi32(pairs, zero));
        wide = _mm_add_epi64(wide, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), wide);
    sum = lanes[0] + lanes[1];
#endif
    for (; i < count; ++i) {
        const int32_t value = samples[i];
        sum += static_cast<uint32_t>(value * value);
    }
    return static_cast<int64_t>(sum);
}

}  // namespace

CPlayoutHooks::CPlayoutHooks() = default;

CPlayoutHooks::~CPlayoutHooks() = default;

bool CPlayoutHooks::SetGain(int32_t percent) {
    if (percent < 0 || percent > kMaxGain) {
        return false;
    }
    gain.store(percent, std::memory_order_relaxed);
    return true;
}

void CPlayoutHooks::SetTap(QVX_PcmCallback callback, QVUSER user) {
    if (tapThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        // Inside the tap: this thread already holds tapLock in CallTap.
        tapLock.HeldByThisThread();
        StoreTap(callback, user);
        return;
    }
    CAutoLock hold(tapLock);
    StoreTap(callback, user);
}

void CPlayoutHooks::StoreTap(QVX_PcmCallback callback, QVUSER user) {
    tap = callback;
    tapUser = user;
    tapSet.store(callback != nullptr, std::memory_order_release);
}

void CPlayoutHooks::Process(uint8_t* pcm, uint32_t length, bool fresh, int64_t pts) {
    const auto count = static_cast<int32_t>(length / sizeof(int16_t));
    // The device's buffers are allocated with new[], so they are aligned
    // for samples.
    auto* samples = reinterpret_cast<int16_t*>(pcm);
    const int32_t percent = gain.load(std::memory_order_relaxed);
    if (fresh && percent != kUnityGain) {
        ApplyGain(samples, count, percent);
    }
    Measure(samples, count);
    if (tapSet.load(std::memory_order_acquire)) {
        CallTap(pcm, length, fresh ? pts : 0);
    }
}

void CPlayoutHooks::ApplyGain(int16_t* samples, int32_t count, int32_t percent) {
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = samples[i] * percent / kUnityGain;
        value = value > kSampleMax ? kSampleMax : (value < kSampleMin ? kSampleMin : value);
        samples[i] = static_cast<int16_t>(value);
    }
}

bool CPlayoutHooks::SetRate(int32_t rate) {
    const int32_t length = std::clamp(rate / kWindowsPerSecond, 1, kMaxLevelWindow);
    if (length <= kLevelWindow) {
        wideWindow.reset();
        window = narrowWindow;
    } else {
        std::unique_ptr<int16_t[]> room(new (std::nothrow) int16_t[length]());
        if (!room) {
            return false;
        }
        wideWindow = std::move(room);
        window = wideWindow.get();
    }
    windowLength = length;
    return true;
}

void CPlayoutHooks::Measure(const int16_t* samples, int32_t count) {
    if (count == 0) {
        return;
    }
    // Only the last window's worth of a long buffer can stay in the window.
    if (count > windowLength) {
        samples += count - windowLength;
        count = windowLength;
    }
    // In runs that do not wrap, so each sum is a plain loop over contiguous
    // samples (the refill pays a few nanoseconds, not a branch a sample).
    for (int32_t done = 0; done < count;) {
        const int32_t run = std::min(count - done, windowLength - windowAt);
        sumSquares += SumOfSquares(samples + done, run) - SumOfSquares(window + windowAt, run);
        std::memcpy(window + windowAt, samples + done, static_cast<size_t>(run) * sizeof(int16_t));
        windowAt = windowAt + run == windowLength ? 0 : windowAt + run;
        done += run;
    }
    windowFill = std::min(windowFill + count, windowLength);
    meanSquare16.store(sumSquares * kMeanScale / windowFill, std::memory_order_relaxed);
}

void CPlayoutHooks::CallTap(const uint8_t* pcm, uint32_t length, int64_t pts) {
    CAutoLock hold(tapLock);
    if (tap == nullptr) {
        return;
    }
    tapThread.store(std::this_thread::get_id(), std::memory_order_release);
    tap(tapUser, pcm, static_cast<int32_t>(length), pts);
    tapThread.store(std::thread::id(), std::memory_order_release);
}

double CPlayoutHooks::LevelDb() const {
    const int64_t mean = meanSquare16.load(std::memory_order_relaxed);
    if (mean <= 0) {
        return kSilenceDb;
    }
    const double db = 10.0 * std::log10(static_cast<double>(mean) / kMeanScale / kFullScaleSquare);
    return db < kSilenceDb ? kSilenceDb : db;
}
