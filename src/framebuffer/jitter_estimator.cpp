#include "framebuffer/jitter_estimator.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int32_t kNominalFrameMs = 20;
// A transit this far from the last one is a new time line, not lateness.
constexpr int64_t kNewLineSeconds = 5;
// The floor creeps up by one sample in this many played: 0.8%, far above
// any clock drift and far below any jitter.
constexpr int64_t kCreepEvery = 128;
// The peak stays a second, then falls by one sample in three played: a
// 1 s stall is shed within 4 s, at a pace compression keeps up with.
constexpr int64_t kHoldSeconds = 1;
constexpr int64_t kFallEvery = 3;
constexpr int64_t kJitterGain = 16;

}  // namespace

CJitterEstimator::CJitterEstimator(int32_t playRate, int32_t start, int32_t most)
    : rate(playRate),
      startFrames(start),
      mostFrames(most),
      target(static_cast<int32_t>(int64_t{start} * kNominalFrameMs * playRate / kMsPerSecond)) {}

void CJitterEstimator::Arrived(int64_t pts, int64_t clock, int32_t frame) {
    if (frame <= 0) {
        return;
    }
    const int64_t transit = clock - pts * rate / kMsPerSecond;
    const int64_t change = transit - lastTransit;
    if (!started || std::llabs(change) > kNewLineSeconds * rate) {
        Begin(transit, clock);
        Publish(frame);
        return;
    }
    jitter16 += std::llabs(change) - (jitter16 + kJitterGain / 2) / kJitterGain;
    const int64_t elapsed = std::max<int64_t>(clock - lastClock, 0);
    floor = std::min(floor + elapsed / kCreepEvery, transit);
    const int64_t lateness = transit - floor;
    if (lateness >= peak) {
        peak = lateness;
        peakAt = clock;
    } else if (clock - peakAt > kHoldSeconds * rate) {
        peak = std::max(peak - elapsed / kFallEvery, lateness);
    }
    lastTransit = transit;
    lastClock = clock;
    Publish(frame);
}

void CJitterEstimator::Begin(int64_t transit, int64_t clock) {
    started = true;
    lastTransit = transit;
    lastClock = clock;
    floor = transit;
    // Until the stream shows its jitter, as many frames as the pacing
    // would collect.
    peak = int64_t{std::max(startFrames - 1, 0)} * kNominalFrameMs * rate / kMsPerSecond;
    peakAt = clock;
    jitter16 = 0;
}

void CJitterEstimator::Publish(int32_t frame) {
    const int64_t most = int64_t{mostFrames} * frame;
    const int64_t wanted = std::clamp<int64_t>(frame + peak, frame, std::max<int64_t>(most, frame));
    target.store(static_cast<int32_t>(wanted), std::memory_order_relaxed);
    jitter.store(static_cast<int32_t>(jitter16 / kJitterGain), std::memory_order_relaxed);
}

int32_t CJitterEstimator::TargetFrames(int32_t frame) const {
    if (frame <= 0) {
        return 1;
    }
    const int32_t wanted = TargetSamples();
    return std::max((wanted + frame - 1) / frame, 1);
}
