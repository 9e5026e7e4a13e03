// Play-out: live pacing by fill level, file-mode pacing by the host's
// reference clock, the stop-file drain and the take.
#include <algorithm>
#include <cstring>

#include "framebuffer/audio_frame_buffer.h"
#include "base/auto_lock.h"

namespace {

constexpr uint32_t kThresholdSelector0 = 8;
constexpr uint32_t kThresholdSelector1 = 20;
constexpr uint32_t kSurplusMargin = 60;
constexpr int32_t kSurplusSkip = 60;
constexpr uint32_t kUnderrunWatchThreshold = 20;
constexpr uint32_t kUnderrunLevel = 10;
constexpr int32_t kUnderrunRunLimit = 500;
constexpr uint32_t kOverrunLevel = 20;
constexpr int32_t kOverrunRunLimit = 1000;
constexpr uint64_t kEarlyTolerance = 30;
constexpr int64_t kCatchUpSeconds = 10;
constexpr int32_t kDrainReserve = 20;
constexpr uint64_t kDrainTolerance = 6;
constexpr int32_t kDrainAll = 2;
constexpr int64_t kMsPerSecond = 1000;

// How far `pts` lies ahead of `reference`, 0 when it does not. Unsigned, so
// that stamps far apart compare without overflow.
uint64_t AheadOf(int64_t pts, int64_t reference) {
    if (pts <= reference) {
        return 0;
    }
    return static_cast<uint64_t>(pts) - static_cast<uint64_t>(reference);
}

}  // namespace

void CAudioFrameBuffer::SetMode(uint32_t selector, uint32_t newMode) {
    if (newMode == 1 || newMode == 0) {
        mode.store(static_cast<int32_t>(newMode));
    }
    if (selector == 0) {
        startThreshold.store(kThresholdSelector0);
    } else if (selector == 1) {
        startThreshold.store(kThresholdSelector1);
    }
}

// The whole call holds the lock: the decisions then see the same rings that
// the take reads, and a put or a seek on the host's thread waits at most for
// one call, which is bounded by the frame count.
int32_t CAudioFrameBuffer::GetFrame(uint8_t* out, uint32_t* length) {
    if (out == nullptr || length == nullptr) {
        return 0;
    }
    CAutoLock hold(&lock);
    const uint32_t size = *length;
    if (mode.load() == 1) {
        if (!PaceLive(out, length, size)) {
            return 0;
        }
        return Take(out, length, size);
    }
    if (!PaceFile()) {
        return 0;
    }
    if (stopFile.load() != 0) {
        return Drain(out, length, size);
    }
    return Take(out, length, size);
}

bool CAudioFrameBuffer::PaceLive(uint8_t* out, uint32_t* length, uint32_t size) {
    const uint32_t threshold = startThreshold.load();
    if (buffering.load() == 1) {
        if (frameCount.load() < threshold) {
            *length = 0;
            return false;
        }
        buffering.store(0);
    }
    if (frameCount.load() > threshold + kSurplusMargin) {
        SkipFrames(out, kSurplusSkip, size);
    }
    if (threshold >= kUnderrunWatchThreshold) {
        if (frameCount.load() < kUnderrunLevel) {
            underrunRun.fetch_add(1);
        } else {
            underrunRun.store(0);
        }
        if (underrunRun.load() > kUnderrunRunLimit) {
            buffering.store(1);
            underrunRun.store(0);
        }
    }
    // A count below the threshold wraps to a huge excess: it extends the
    // run, and its skip (signed) skips nothing.
    const uint32_t excess = frameCount.load() - threshold;
    if (excess > kOverrunLevel) {
        overrunRun.fetch_add(1);
    } else {
        overrunRun.store(0);
    }
    if (overrunRun.load() > kOverrunRunLimit) {
        SkipFrames(out, static_cast<int32_t>(excess), size);
        overrunRun.store(0);
    }
    return true;
}

bool CAudioFrameBuffer::PaceFile() {
    const int64_t reference = referencePts.load();
    if (reference == 0 || frameCount.load() == 0 || head.load()->pts.load() == 0) {
        return true;
    }
    const int64_t headPts = head.load()->pts.load();
    if (headPts > reference) {
        return AheadOf(headPts, reference) <= kEarlyTolerance;
    }
    const int64_t referenceSecond = reference / kMsPerSecond;
    if (headPts / kMsPerSecond >= referenceSecond) {
        return true;
    }
    // Catch-up after a break: the head's second minus ten, so every frame up
    // to ten seconds past the reference's second goes, down to the last one.
    while (currentPts.load() == 0 && frameCount.load() >= 2 &&
           head.load()->pts.load() / kMsPerSecond - kCatchUpSeconds < referenceSecond) {
        DropOldestFrame();
    }
    return frameCount.load() != 0;
}

int32_t CAudioFrameBuffer::Drain(uint8_t* out, uint32_t* length, uint32_t size) {
    const int32_t count = static_cast<int32_t>(frameCount.load());
    const int32_t limit = stopFile.load() == kDrainAll ? count : count - kDrainReserve;
    if (limit <= 0) {
        return 0;
    }
    for (int32_t pass = 0; pass <= limit; ++pass) {
        if (head.load() == tail.load()) {
            EmptyRings();
            *length = 0;
            currentPts.store(0);
            return 0;
        }
        // The frame stays until the clock has passed its stamp minus 6.
        if (AheadOf(head.load()->pts.load(), referencePts.load()) >= kDrainTolerance) {
            return 0;
        }
        TakeHead(out, length, size);
        Count(CStreamStats::kFramesSkipped);
    }
    return 0;
}

int32_t CAudioFrameBuffer::Take(uint8_t* out, uint32_t* length, uint32_t size) {
    if (frameCount.load() == 0) {
        std::memset(out, 0, size);
        currentPts.store(0);
        return 0;
    }
    if (head.load() == tail.load()) {
        // Counted frames without descriptors: the circle cannot be trusted.
        EmptyRings();
        *length = 0;
        currentPts.store(0);
        return 0;
    }
    TakeHead(out, length, size);
    if (mute.load() == 1) {
        std::memset(out, 0, *length);
    }
    if (mode.load() == 0 && stopFile.load() != 0) {
        std::memset(out, 0, *length);
        *length = 0;
        Count(CStreamStats::kFramesSkipped);
    }
    return 1;
}

// GetFrame already holds lock.
void CAudioFrameBuffer::TakeHead(uint8_t* out, uint32_t* length, uint32_t size) {
    FrameNode* frame = head.load();
    const int32_t frameLength = frame->length.load();
    // A frame longer than the caller's buffer is cut to what fits.
    *length = std::min(static_cast<uint32_t>(frameLength), size);
    currentPts.store(frame->pts.load());
    ReadBytes(out, frameLength, size);
    FrameNode* following = frame->next;
    head.store(following);
    nextPts.store(following == tail.load() ? 0 : following->pts.load());
    frameCount.store(frameCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}
