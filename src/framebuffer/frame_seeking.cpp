// Seeking: clearing frames by count, by time stamp or to the next break, and
// the time stamps the host reads and sets.
#include "framebuffer/audio_frame_buffer.h"
#include "base/auto_lock.h"
#include "base/result_codes.h"

namespace {

constexpr uint32_t kByCount = 0;
constexpr uint32_t kByTimeStamp = 2;
constexpr uint32_t kToBreak = 3;
constexpr uint32_t kStaleSpan = 100000;

// The low 32 bits of a - b, as the stamp rules compare them.
uint32_t Low32Difference(int64_t a, int64_t b) {
    return static_cast<uint32_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

void Report(int64_t* out, int64_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

uint32_t CAudioFrameBuffer::ClearAudioFrames(uint32_t clearMode, uint32_t direction,
                                             uint64_t amount, int64_t* currentOut,
                                             int64_t* nextOut) {
    if (clearMode != kToBreak && amount == 0 && direction == 1) {
        Reset();
        Report(currentOut, 0);
        Report(nextOut, 0);
        return kResultDone;
    }
    CAutoLock hold(ring.lock);
    if (clearMode > kToBreak) {
        return kResultUnsupported;
    }
    if (clearMode != kToBreak && (clearMode == 1 || direction > 1)) {
        return kResultBadModeOrDirection;
    }
    if (clearMode == kByCount && direction == 0) {
        for (; amount != 0 && ring.frameCount.load() > 1; --amount) {
            ring.DropHead();
        }
    } else if (clearMode == kByCount) {
        while (static_cast<uint64_t>(ring.frameCount.load()) > amount) {
            ring.DropHead();
        }
    } else if (clearMode == kByTimeStamp && direction == 0) {
        // A frame ahead of the reference wraps to a huge difference and goes.
        while (ring.frameCount.load() > 1 &&
               Low32Difference(referencePts.load(), ring.head.load()->pts.load()) >= kStaleSpan) {
            ring.DropHead();
        }
    } else if (clearMode == kByTimeStamp) {
        while (ring.frameCount.load() > 1 &&
               Low32Difference(ring.head.load()->pts.load(), inputPts.load()) < amount) {
            ring.DropHead();
        }
    } else {
        ClearToBreak();
    }
    Report(currentOut, currentPts.load());
    Report(nextOut, ring.frameCount.load() != 0 ? ring.head.load()->pts.load() : 0);
    return kResultDone;
}

// Drops up to the first stamp that falls below its predecessor's; a store
// whose stamps never fall is emptied.
void CAudioFrameBuffer::ClearToBreak() {
    while (ring.frameCount.load() != 0) {
        if (ring.frameCount.load() == 1) {
            ring.DropHead();
            return;
        }
        const int64_t dropped = ring.head.load()->pts.load();
        ring.DropHead();
        if (ring.head.load()->pts.load() < dropped) {
            return;
        }
    }
}

void CAudioFrameBuffer::GetPts(int64_t* currentOut, int64_t* nextOut) const {
    Report(currentOut, currentPts.load());
    Report(nextOut, nextPts.load());
}

void CAudioFrameBuffer::SetPts(int64_t reference, int64_t /*second*/) {
    referencePts.store(reference);
}

int32_t CAudioFrameBuffer::SetRate(int32_t flag) {
    rateFlag.store(flag);
    if (flag != 0) {
        Reset();
    }
    return kResultDone;
}
