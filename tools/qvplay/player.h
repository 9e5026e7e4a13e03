// The decoder handle with the frames on their way to it, and the one run
// loop that drives both: an input hands frames in as they arrive (through
// the simulated network), the player feeds each to the library when due,
// watches play-out, and reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "command_line.h"
#include "media_frame.h"
#include "network_faults.h"
#include "options.h"
#include "play_monitor.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "timeline.h"

// The level above which a live stream's frames are skipped.
int SkipBound(int reserve);

class CClock {
public:
    int64_t NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class CPlayer {
public:
    CPlayer(QVHANDLE handle, const Options& o, CTimeline* timeline);

    // A frame that reaches the network side at arrivalMs.
    void Arrive(MediaFrame frame, int64_t arrivalMs);
    void Mark(int64_t atMs, TimelineMark kind, uint64_t count);

    // Drives the input until it ends and play-out is done, or time is up.
    // Input has Pump(nowMs, player) (hands in what arrived), Finished(nowMs),
    // Failed() and Wait(ms) (for more input, or an interrupt).
    template <typename Input>
    void Run(Input& input, const CClock& clock);

    // Reads the handle's statistics a last time: before it is closed.
    void Finish(int64_t nowMs);

    // The summary; the exit code the run earns. stoppedEarly: by Ctrl-C or
    // --seconds, so that a stream that never started is no fault of its own.
    int Report(const std::string& what, double seconds, bool stoppedEarly);

private:
    enum class Phase { kFeeding, kDraining, kTail };

    bool TimeUp(int64_t nowMs) const;
    // Hands the library every frame that is due, then looks at play-out.
    void Tick(int64_t nowMs);
    // Everything fed has been taken, or play-out stood still longer than
    // what is left to play.
    bool Drained(int64_t nowMs) const;
    int WaitMs(int64_t nowMs) const;
    // Hands one frame to the library: 1 when taken.
    int32_t Feed(const MediaFrame& f);
    // Reads the handle's statistics into stats_, draws them and, with
    // --stats, prints them once a second.
    void WatchStats(int64_t nowMs);

    struct Queued {
        MediaFrame frame;
        int64_t releaseMs;
    };
    QVHANDLE handle_;
    const Options& options_;
    CTimeline* timeline_;
    CNetworkFaults faults_;
    CPlayMonitor monitor_;
    std::deque<Queued> queue_;
    bool showStatus_ = false;
    uint64_t refused_ = 0;
    uint64_t lastPlayed_ = 0;
    uint64_t lastSkipped_ = 0;
    uint64_t lastMissed_ = 0;
    int64_t lastProgressMs_ = 0;
    int64_t lastStatusMs_ = -1000;
    QVX_DecoderStats stats_{};
    bool statsRead_ = false;
    int64_t lastStatsMs_ = 0;
};

// One line of a handle's statistics, as the summary and --stats print them.
std::string StatsLine(const QVX_DecoderStats& s);

template <typename Input>
void CPlayer::Run(Input& input, const CClock& clock) {
    constexpr int64_t kTailMs = 600;  // the device's queued buffers, and a margin
    Phase phase = Phase::kFeeding;
    int64_t tailEnd = 0;
    for (;;) {
        const int64_t now = clock.NowMs();
        if (TimeUp(now) || input.Failed())
            break;
        if (phase == Phase::kFeeding) {
            input.Pump(now, *this);
            if (input.Finished(now)) {
                phase = Phase::kDraining;
                lastProgressMs_ = now;
            }
        }
        if (options_.fileMode)
            QVAD_SetPts(handle_, uint32_t(kFirstPts + now), 0, 0, 0);
        Tick(now);
        if (phase == Phase::kDraining && Drained(now)) {
            phase = Phase::kTail;
            tailEnd = now + kTailMs;
        }
        if (phase == Phase::kTail && now >= tailEnd)
            break;
        const int wait = WaitMs(now);
        if (phase == Phase::kFeeding) {
            input.Wait(wait);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }
}
