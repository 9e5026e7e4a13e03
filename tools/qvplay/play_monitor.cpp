#include "play_monitor.h"

#include <algorithm>

void CPlayMonitor::Fed(int64_t pts, int32_t durationMs, int64_t nowMs) {
    pending_.push_back({pts, durationMs});
    pendingMs_ += durationMs;
    if (firstFedMs_ < 0)
        firstFedMs_ = nowMs;
    ++fed_;
}

void CPlayMonitor::Observe(int64_t currentPts, int64_t nowMs) {
    const int64_t elapsed = std::max<int64_t>(0, nowMs - lastNowMs_);
    lastNowMs_ = nowMs;
    if (currentPts == 0 || currentPts == lastPts_)
        return;
    // Find the frame now being played among those waiting; frames before it
    // were taken between two looks, or skipped. A frame longer than the
    // store's pieces plays as several, each stamped later in its sound: a
    // look may see any of them first.
    size_t index = 0;
    while (index < pending_.size() &&
           (currentPts < pending_[index].pts ||
            currentPts >= pending_[index].pts + std::max(1, pending_[index].durationMs)))
        ++index;
    if (index == pending_.size())
        return;  // not one of ours (a repeated time stamp)
    lastPts_ = currentPts;
    // Frames the device could have taken in the time since the last look
    // (the first look: since the first frame was fed); more than that (plus
    // the one now current) were jumped over.
    const int64_t since = firstPlayMs_ < 0 ? std::max<int64_t>(0, nowMs - firstFedMs_) : elapsed;
    if (firstPlayMs_ < 0)
        firstPlayMs_ = nowMs;
    const int32_t frameMs = std::max(1, pending_[index].durationMs);
    const uint64_t possible = uint64_t(since / frameMs) + 2;
    const uint64_t steps = index + 1;
    const uint64_t playedNow = std::min(steps, possible);
    played_ += playedNow;
    skipped_ += steps - playedNow;
    for (size_t i = index + 1 - playedNow; i <= index; ++i)
        playedMs_ += pending_[i].durationMs;
    for (size_t i = 0; i <= index; ++i)
        pendingMs_ -= pending_[i].durationMs;
    lastPlayMs_ = nowMs;
    // While the store collects its start reserve it takes frames slower
    // than they play; the gap it opens is the start, not a miss. The first
    // take that does not widen the gap ends the start.
    const int64_t gap = (lastPlayMs_ - firstPlayMs_) - playedMs_;
    if (starting_ && played_ > playedNow && gap - lastGapMs_ < frameMs / 2) {
        starting_ = false;
        startGapMs_ = std::max<int64_t>(0, gap);
    }
    lastGapMs_ = gap;
    pending_.erase(pending_.begin(), pending_.begin() + long(index) + 1);
}

int64_t CPlayMonitor::startMs() const {
    if (firstPlayMs_ < 0)
        return 0;
    return starting_ ? std::max<int64_t>(0, lastGapMs_) : startGapMs_;
}

uint64_t CPlayMonitor::starting() const {
    if (bufferMs_ <= 0)
        return 0;
    return uint64_t(startMs() / bufferMs_);
}

uint64_t CPlayMonitor::missed() const {
    if (firstPlayMs_ < 0 || bufferMs_ <= 0)
        return 0;
    // Wall time between the first and the latest take not covered by played
    // sound, past what the start took; the device queues ahead, so this
    // counts only sustained gaps.
    const int64_t gap = (lastPlayMs_ - firstPlayMs_) - playedMs_ - startMs();
    return gap > bufferMs_ ? uint64_t(gap / bufferMs_) : 0;
}
