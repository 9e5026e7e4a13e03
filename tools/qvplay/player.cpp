/*
 * Moves frames from their arrival to the library and turns what can be seen of play-out into
 * marks, a status line and an exit code. Arrive puts a frame through the fault simulation and into
 * queue_; Tick feeds those that are due, shows the monitor the current time stamp, and passes the
 * growth of its totals to the timeline. Drained and WaitMs judge by the queue and the progress
 * time that Tick leaves behind. Finish needs the handle still open, while Report works only from
 * what was gathered before.
 */
#include "player.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "udp_receiver.h"

namespace {

// The monitor divides gaps in play-out by this: 100 ms without sound counts as two missed buffers.
constexpr int kOutputBufferMs = 40;
constexpr int kStallMarginMs = 500;
// The library skips frames above its start reserve plus this many.
constexpr int kSkipMargin = 60;
constexpr int64_t kStatsEveryMs = 1000;

}  // namespace

// Options are kept by reference and the timeline by pointer, so both must outlive the player. A
// null timeline turns all drawing off. The handle is used but not closed here.
CPlayer::CPlayer(QVHANDLE handle, const Options& o, CTimeline* timeline)
    : handle_(handle),
      options_(o),
      timeline_(timeline),
      faults_(o.faults),
      monitor_(kOutputBufferMs) {
    showStatus_ = !o.quiet && (o.status || StderrIsTerminal());
    stats_.size = sizeof stats_;
}

int32_t CPlayer::Feed(const MediaFrame& f) {
    // The extension call takes the sample rate and the whole 64-bit time stamp. The other call
    // takes the stamp as two halves, low one first: 0x100000005 goes in as 5 and 1.
    if (ExtensionCodec(f.codecType)) {
        return QVX_InputAudioFrame(handle_, f.bytes.data(), int32_t(f.bytes.size()), f.codecType,
                                   f.sampleRate, f.pts);
    }
    return QV_InputAudioBuffer(handle_, f.bytes.data(), int32_t(f.bytes.size()), f.codecType,
                               uint32_t(uint64_t(f.pts)), uint32_t(uint64_t(f.pts) >> 32));
}

void CPlayer::WatchStats(int64_t nowMs) {
    // A failed read leaves statsRead_ as it was, so Report prints the handle's line only if some
    // read has succeeded.
    if (QVX_GetStats(handle_, &stats_) != 1)
        return;
    statsRead_ = true;
    if (timeline_ != nullptr)
        timeline_->Health(nowMs, stats_.delayMs, stats_.levelDb);
    if (options_.stats && nowMs - lastStatsMs_ >= kStatsEveryMs) {
        // Rounded down to a full period so that late ticks do not add up: a print at 2350 ms is
        // noted as 2000, and the next is due at 3000.
        lastStatsMs_ = nowMs - nowMs % kStatsEveryMs;
        if (showStatus_)
            std::fputc('\n', stderr);
        std::printf("qvplay: %.1f s: %s\n", double(nowMs) / 1000.0, StatsLine(stats_).c_str());
        std::fflush(stdout);
    }
}

// Refreshes stats_ for Report; with --stats it prints a line only if a period has passed.
void CPlayer::Finish(int64_t nowMs) {
    WatchStats(nowMs);
}

std::string StatsLine(const QVX_DecoderStats& s) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "%" PRIu64 " in, %" PRIu64 " refused, %" PRIu64 " undecodable, %" PRIu64
                  " played, %" PRIu64 " skipped, %" PRIu64 " dropped, %" PRIu64
                  " silent buffers (%" PRIu64 " starting), %" PRIu64
                  " re-opens; held %d ms, delay %d ms, level %.1f dBFS",
                  s.framesIn, s.framesRefused, s.framesUndecodable, s.framesPlayed, s.framesSkipped,
                  s.framesDropped, s.buffersSilent, s.buffersStarting, s.reopens, s.heldMs,
                  s.delayMs, s.levelDb);
    return line;
}

void CPlayer::Arrive(MediaFrame frame, int64_t arrivalMs) {
    // Without a change by Pass the frame is due as soon as it arrives.
    int64_t release = arrivalMs;
    if (!faults_.Pass(arrivalMs, &release)) {
        Mark(arrivalMs, TimelineMark::kLost, 1);
        return;
    }
    // The queue keeps the order of arrival. Tick looks only at its front, so a frame with a late
    // release holds back those behind it.
    queue_.push_back({std::move(frame), release});
}

void CPlayer::Mark(int64_t atMs, TimelineMark kind, uint64_t count) {
    if (timeline_ != nullptr)
        timeline_->Mark(atMs, kind, count);
}

// A limit of zero or less means none; then only an interrupt makes this true.
bool CPlayer::TimeUp(int64_t nowMs) const {
    return tool::Interrupted() ||
           (options_.seconds > 0 && double(nowMs) >= options_.seconds * 1000.0);
}

void CPlayer::Tick(int64_t nowMs) {
    // Feeding comes before the look at play-out, because the monitor can match a time stamp only
    // to a frame it has been told of.
    while (!queue_.empty() && queue_.front().releaseMs <= nowMs) {
        const MediaFrame& f = queue_.front().frame;
        if (Feed(f) == 1) {
            monitor_.Fed(f.pts, f.durationMs, nowMs);
        } else {
            // A refused frame is dropped, not tried again. The monitor never hears of it and so
            // does not wait for it to play.
            ++refused_;
        }
        queue_.pop_front();
    }
    // Zero is what Observe takes for nothing playing, should the call leave the value alone.
    int64_t current = 0;
    QVAD_GetPts(handle_, &current, nullptr);
    monitor_.Observe(current, nowMs);
    if (monitor_.played() != lastPlayed_) {
        lastPlayed_ = monitor_.played();
        // Drained measures a standstill from here.
        lastProgressMs_ = nowMs;
    }
    const int held = QV_AudioDecGetFrames(handle_);
    if (timeline_ != nullptr) {
        timeline_->Level(nowMs, held);
        timeline_->Mark(nowMs, TimelineMark::kSkipped, monitor_.skipped() - lastSkipped_);
        // The missed total is worked out afresh on each call and can fall when play-out catches
        // up. Marking only growth past the highest value avoids counting a gap twice: totals of 2,
        // 1 and 3 give marks of 2, 0 and 1.
        timeline_->Mark(nowMs, TimelineMark::kMissed,
                        monitor_.missed() - std::min(lastMissed_, monitor_.missed()));
    }
    lastSkipped_ = monitor_.skipped();
    lastMissed_ = std::max(lastMissed_, monitor_.missed());
    WatchStats(nowMs);
    if (showStatus_ && nowMs - lastStatusMs_ >= 200) {
        lastStatusMs_ = nowMs;
        std::fprintf(stderr, "\r%7.1f s  held %3d  played %6llu  missed %4llu  skipped %4llu   ",
                     double(nowMs) / 1000.0, held,
                     static_cast<unsigned long long>(monitor_.played()),
                     static_cast<unsigned long long>(monitor_.missed()),
                     static_cast<unsigned long long>(monitor_.skipped()));
        std::fflush(stderr);
    }
}

// With 60 ms of sound pending, play-out counts as over once more than 560 ms pass without
// progress. Run restarts that time when the input finishes, so a quiet spell before it does not
// count.
bool CPlayer::Drained(int64_t nowMs) const {
    if (!queue_.empty())
        return false;
    // Frames that never show as playing (a last NO_DATA or comfort-noise
    // frame) must not hold the end: wait only as long as they would sound.
    return monitor_.reachedEnd() || nowMs - lastProgressMs_ > monitor_.pendingMs() + kStallMarginMs;
}

int CPlayer::WaitMs(int64_t nowMs) const {
    const int64_t next = queue_.empty() ? nowMs + 10 : queue_.front().releaseMs;
    // A frame due in 4 ms gives 4, one due in 500 ms gives 10: the cap keeps Tick looking at
    // play-out often enough to follow its steps.
    return int(std::clamp<int64_t>(next - nowMs, 0, 10));
}

int CPlayer::Report(const std::string& what, double seconds, bool stoppedEarly) {
    if (showStatus_)
        std::fputc('\n', stderr);
    std::printf("qvplay: %s: %.2f s of sound in %.2f s\n", what.c_str(),
                double(monitor_.playedMs()) / 1000.0, seconds);
    std::printf("  frames: %llu fed, %llu played, %llu skipped by the library, %llu refused\n",
                static_cast<unsigned long long>(monitor_.fed()),
                static_cast<unsigned long long>(monitor_.played()),
                static_cast<unsigned long long>(monitor_.skipped()),
                static_cast<unsigned long long>(refused_));
    std::printf("  output buffers starting: %llu (while the store collected its start reserve)\n",
                static_cast<unsigned long long>(monitor_.starting()));
    std::printf("  output buffers missed: %llu (qvplay --help says when that is normal)\n",
                static_cast<unsigned long long>(monitor_.missed()));
    if (statsRead_)
        std::printf("  handle: %s\n", StatsLine(stats_).c_str());
    if (faults_.active()) {
        std::printf("  simulated network: %llu frames lost, jitter up to %d ms (seed %u)\n",
                    static_cast<unsigned long long>(faults_.lost()), options_.faults.jitterMs,
                    options_.faults.seed);
    }
    // Silence is held against the run only if frames were fed and it was left to end by itself.
    if (stoppedEarly || monitor_.fed() == 0 || monitor_.played() > 0)
        return tool::kExitOk;
    // A live stream shorter than the reserve never starts, which is blamed on the input. With a
    // reserve of 10, four frames end here, ten do not.
    if (!options_.fileMode && monitor_.fed() < uint64_t(options_.reserve)) {
        std::fprintf(stderr,
                     "qvplay: %s: the stream's %llu frames are fewer than the %d a live stream "
                     "collects before it plays, so nothing played (--file-mode plays it)\n",
                     what.c_str(), static_cast<unsigned long long>(monitor_.fed()),
                     options_.reserve);
        return tool::kExitInput;
    }
    std::fprintf(stderr, "qvplay: %s: nothing played although %llu frames were fed\n", what.c_str(),
                 static_cast<unsigned long long>(monitor_.fed()));
    return tool::kExitFailed;
}

// A reserve of 10 gives a bound of 70 frames.
int SkipBound(int reserve) {
    return reserve + kSkipMargin;
}
