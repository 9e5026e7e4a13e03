// Stretching and the adaptive target: the store's side of them. The
// device stretches each frame it takes toward the target; the host's
// inputs feed the arrival jitter the target follows.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "framebuffer/audio_frame_buffer.h"

namespace {

constexpr int32_t kFramesPerSecond = 50;  // 20 ms frames, until one is taken

}  // namespace

bool CAudioFrameBuffer::SetPlayoutControl(bool stretch, bool adapt, int32_t rate) {
    frameSamples.store(rate / kFramesPerSecond, std::memory_order_relaxed);
    if (stretch) {
        pacer.reset(new (std::nothrow) CStretchPacer(rate));
        if (!pacer) {
            return false;
        }
    }
    if (adapt) {
        // From one frame up to the level where the pacing starts to skip.
        const auto start = static_cast<int32_t>(startThreshold.load());
        const auto most = start + static_cast<int32_t>(pacing_rules::kSurplusMargin);
        estimator.reset(new (std::nothrow) CJitterEstimator(rate, start, most));
        if (!estimator) {
            return false;
        }
    }
    stretching = stretch;
    adaptive = adapt;
    return true;
}

void CAudioFrameBuffer::NoteArrival(int64_t pts, int64_t clock) {
    arrivedAt.store(clock, std::memory_order_relaxed);
    if (adaptive) {
        estimator->Arrived(pts, clock, frameSamples.load(std::memory_order_relaxed));
    }
}

int32_t CAudioFrameBuffer::StretchPlayed(int16_t* pcm, int32_t count, int32_t room, Queue ahead) {
    if (!stretching || mode.load() != pacing_rules::kLiveMode) {
        return count;
    }
    // The sound behind this frame, read after the take: the store's
    // bytes are 16-bit samples.
    const int64_t waiting =
        ring.UsedBytes() / 2 + count + ahead.samples - int64_t{ahead.buffers} * count;
    const int64_t target =
        adaptive ? estimator->TargetSamples() : int64_t{startThreshold.load()} * count;
    // Sound overdue since the last input (beyond the frame that plays
    // now) is on its way, not missing from what is held: a late frame is
    // no reason to lengthen the ones before it.
    const int64_t last = arrivedAt.load(std::memory_order_relaxed);
    const int64_t overdue = last < 0 ? 0 : std::max<int64_t>(ahead.played - last - count, 0);
    int32_t change = 0;
    const int32_t length = pacer->Apply(pcm, count, room, {waiting, overdue, target}, &change);
    if (change < 0) {
        Count(CStreamStats::kShedSamples, static_cast<uint64_t>(-change));
    } else if (change > 0) {
        Count(CStreamStats::kAddedSamples, static_cast<uint64_t>(change));
    }
    return length;
}
