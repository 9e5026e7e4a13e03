// What qvplay can tell of play-out from outside the library: it remembers
// the time stamps it fed, watches the current time stamp that QVAD_GetPts
// reports, and infers from its steps how many frames played, were skipped
// by the store, or were missing when the device wanted one.
#pragma once

#include <cstdint>
#include <deque>

class CPlayMonitor {
public:
    // bufferMs: the sound one missed output buffer stands for.
    explicit CPlayMonitor(int bufferMs) : bufferMs_(bufferMs) {}

    // A frame taken by the library at nowMs.
    void Fed(int64_t pts, int32_t durationMs, int64_t nowMs = 0);

    // One look at the handle: current time stamp (0 when none) at nowMs.
    void Observe(int64_t currentPts, int64_t nowMs);

    uint64_t fed() const { return fed_; }
    uint64_t played() const { return played_; }
    uint64_t skipped() const { return skipped_; }
    // Output buffers without a frame while the store collected its start
    // reserve (taking frames slower than they play), and those after it.
    uint64_t starting() const;
    uint64_t missed() const;
    int64_t playedMs() const { return playedMs_; }
    // The sound of the frames fed and not yet seen playing.
    int64_t pendingMs() const { return pendingMs_; }
    // The time stamp of the last frame fed has been taken for play-out.
    bool reachedEnd() const { return fed_ > 0 && pending_.empty(); }

private:
    struct Pending {
        int64_t pts;
        int32_t durationMs;
    };
    int bufferMs_;
    std::deque<Pending> pending_;  // fed, not yet seen taken
    int64_t lastPts_ = 0;
    int64_t lastNowMs_ = 0;
    int64_t firstPlayMs_ = -1;
    int64_t lastPlayMs_ = 0;
    int64_t playedMs_ = 0;
    int64_t pendingMs_ = 0;
    int64_t firstFedMs_ = -1;
    uint64_t fed_ = 0;
    uint64_t played_ = 0;
    uint64_t skipped_ = 0;
    bool starting_ = true;
    int64_t lastGapMs_ = 0;
    int64_t startGapMs_ = 0;

    int64_t startMs() const;
};
