// Play-out: GetFrame applies what the pacing rules decide (skips, the
// catch-up, the stop-file drain) and takes the frame.
#include <algorithm>
#include <cstring>

#include "framebuffer/audio_frame_buffer.h"
#include "framebuffer/pacing_decision.h"
#include "base/auto_lock.h"

namespace {

constexpr uint32_t kThresholdSelector0 = 8;
constexpr uint32_t kThresholdSelector1 = 20;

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

// The whole call holds the lock: the decision then sees the same rings that
// the take reads, and a put or a seek on the host's thread waits at most for
// one call, which is bounded by the frame count.
int32_t CAudioFrameBuffer::GetFrame(uint8_t* out, uint32_t* length) {
    if (out == nullptr || length == nullptr) {
        return 0;
    }
    CAutoLock hold(ring.lock);
    const uint32_t size = *length;
    const PacingSnapshot before = Snapshot();
    const PacingDecision decision = DecidePacing(before);
    Keep(buffering, before.buffering, decision.buffering);
    Keep(underrunRun, before.underrunRun, decision.underrunRun);
    Keep(overrunRun, before.overrunRun, decision.overrunRun);
    switch (decision.act) {
        case PacingDecision::Act::kCollect:
            *length = 0;
            // The device queues this buffer silent: the start, not a miss.
            Count(CStreamStats::kBuffersStarting);
            return 0;
        case PacingDecision::Act::kWait:
            return 0;
        case PacingDecision::Act::kPlay:
        case PacingDecision::Act::kDrain:
            break;
    }
    ring.SkipLocked(out, decision.skip, size);
    if (decision.catchUp) {
        while (ring.frameCount.load() >= 2 &&
               CatchUpDrops(ring.head.load()->pts.load(), before.referencePts)) {
            ring.DropHead();
        }
        if (ring.frameCount.load() == 0) {
            return 0;
        }
    }
    if (decision.act == PacingDecision::Act::kDrain) {
        return Drain(out, length, size);
    }
    return Take(out, length, size);
}

int32_t CAudioFrameBuffer::Drain(uint8_t* out, uint32_t* length, uint32_t size) {
    const int32_t limit = DrainLimit(ring.frameCount.load(), stopFile.load());
    if (limit <= 0) {
        return 0;
    }
    for (int32_t pass = 0; pass <= limit; ++pass) {
        if (ring.head.load() == ring.tail.load()) {
            ring.Empty();
            *length = 0;
            currentPts.store(0);
            return 0;
        }
        if (!DrainTakes(ring.head.load()->pts.load(), referencePts.load())) {
            return 0;
        }
        TakeHead(out, length, size);
        Count(CStreamStats::kFramesSkipped);
    }
    return 0;
}

int32_t CAudioFrameBuffer::Take(uint8_t* out, uint32_t* length, uint32_t size) {
    if (ring.frameCount.load() == 0) {
        std::memset(out, 0, size);
        currentPts.store(0);
        return 0;
    }
    if (ring.head.load() == ring.tail.load()) {
        // Counted frames without descriptors: the circle cannot be trusted.
        ring.Empty();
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
    FrameNode* frame = ring.head.load();
    // A frame longer than the caller's buffer is cut to what fits.
    *length = std::min(static_cast<uint32_t>(frame->length.load()), size);
    if (adaptive) {
        // The target counts in the stream's own frames.
        frameSamples.store(static_cast<int32_t>(*length / 2), std::memory_order_relaxed);
    }
    currentPts.store(frame->pts.load());
    FrameNode* following = ring.ReadHead(out, size);
    nextPts.store(following == ring.tail.load() ? 0 : following->pts.load());
    ring.CountTaken();
}
