// Stretching and the adaptive target (QVX_STRETCH, QVX_ADAPTIVE) against the
// stepped device, played on a sound clock: each tick the host inputs what
// has arrived by then, and the device finishes buffers until it has played
// 20 ms more, so a shortened buffer makes it take the next frame sooner, as
// a real card would. What it shows: compression sheds exactly the surplus
// and drops no frame; the target rises at once on a burst and falls
// slowly; stretching and concealment work together; a handle without the
// flags plays byte for byte as a plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stream_stats.h"
#include "eventually.h"
#include "handle_cast.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

namespace {

constexpr int32_t kLiveNoReopen = 2;
constexpr size_t kFrameSamples = 160;
constexpr int64_t kFirstPts = 1000;
constexpr int64_t kFrameMs = 20;
constexpr int kDvi4 = 3;
constexpr int32_t kNoHandleFlags = -1;  // a QV_OpenAudioDecoder handle
// Ticks past the last input: enough to play out all a handle holds.
constexpr size_t kTail = 60;

struct Tapped {
    std::mutex lock;
    std::vector<int64_t> pts;  // one a buffer with a frame
};

void QVAPI Record(QVUSER user, const uint8_t*, int32_t, int64_t pts) {
    auto* tapped = reinterpret_cast<Tapped*>(user);
    std::lock_guard<std::mutex> hold(tapped->lock);
    if (pts != 0) {
        tapped->pts.push_back(pts);
    }
}

// When each frame arrives: the tick it is input on, in order.
using Arrivals = std::vector<size_t>;

Arrivals Steady(size_t frames) {
    Arrivals ticks(frames);
    for (size_t k = 0; k < frames; ++k) {
        ticks[k] = k;
    }
    return ticks;
}

// Frames [from, from + count) arrive together on the tick frame `from` was
// due, the sender that far ahead of time; the rest as due, one a tick
// later than they would have for each frame sent ahead.
Arrivals Ahead(size_t frames, size_t from, size_t count) {
    Arrivals ticks(frames);
    for (size_t k = 0; k < frames; ++k) {
        ticks[k] = k < from ? k : (k < from + count ? from : k - count);
    }
    return ticks;
}

// Frames [from, from + count) held back and then input together with the
// frame after them: a stall of count ticks.
Arrivals Stalled(size_t frames, size_t from, size_t count) {
    Arrivals ticks = Steady(frames);
    for (size_t k = from; k < from + count && k < frames; ++k) {
        ticks[k] = from + count;
    }
    return ticks;
}

struct Played {
    Samples played;  // every buffer finished, in order
    // The statistics after each tick's input, and after its play with what
    // the device played past the tick's end (the clock's overshoot).
    std::vector<QVX_DecoderStats> input;
    std::vector<QVX_DecoderStats> after;
    std::vector<int64_t> overshoot;
    // Sound stretched by the end of each tick, in samples: both ways, and
    // shed less added.
    std::vector<uint64_t> stretched;
    std::vector<int64_t> netShed;
    QVX_DecoderStats end{};
    Tapped tapped;
};

QVX_DecoderStats StatsOf(QVHANDLE handle) {
    QVX_DecoderStats now{};
    now.size = sizeof now;
    EXPECT_EQ(QVX_GetStats(handle, &now), 1);
    return now;
}

QVHANDLE Open(int32_t flags) {
    if (flags == kNoHandleFlags) {
        return QV_OpenAudioDecoder(0, kLiveNoReopen);
    }
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.playMode = kLiveNoReopen;
    config.outputDevice = -1;
    config.flags = static_cast<uint32_t>(flags);
    return QVX_OpenAudioDecoder(&config);
}

// Plays `frames` (DVI4) arriving as `arrivals` says, lost ones never input,
// for `tail` ticks past the last arrival.
void Play(int32_t flags, const qvtest::Frames& frames, const Arrivals& arrivals,
          const std::vector<bool>& lost, size_t tail, Played& run) {
    va::ClearPlayed();
    QVHANDLE handle = Open(flags);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&run.tapped)), 1);
    const CStreamStats& counters = qvtest::DecoderOf(handle)->Stats();
    const size_t ticks = arrivals.back() + 1 + tail;
    size_t next = 0;
    size_t clock = 0;  // samples played
    for (size_t tick = 0; tick < ticks; ++tick) {
        for (; next < frames.size() && arrivals[next] == tick; ++next) {
            if (lost[next]) {
                continue;
            }
            const Bytes& frame = frames[next];
            const auto pts =
                static_cast<uint32_t>(kFirstPts + kFrameMs * static_cast<int64_t>(next));
            ASSERT_EQ(QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                          kDvi4, pts, 0),
                      1);
        }
        run.input.push_back(StatsOf(handle));
        while (clock < (tick + 1) * kFrameSamples) {
            ASSERT_EQ(va::FinishOutput(1), 1u);
            const std::vector<Bytes> done = va::Played();
            ASSERT_EQ(done.size(), 1u);
            const Samples pcm = qvtest::PcmSamples(done.front());
            run.played.insert(run.played.end(), pcm.begin(), pcm.end());
            clock += pcm.size();
            va::ClearPlayed();
        }
        run.after.push_back(StatsOf(handle));
        run.overshoot.push_back(static_cast<int64_t>(clock - (tick + 1) * kFrameSamples));
        const uint64_t shed = counters.Read(CStreamStats::kShedSamples);
        const uint64_t added = counters.Read(CStreamStats::kAddedSamples);
        run.stretched.push_back(shed + added);
        run.netShed.push_back(static_cast<int64_t>(shed) - static_cast<int64_t>(added));
    }
    run.end = StatsOf(handle);
    ASSERT_EQ(QV_CloseAudioDecoder(handle), 1);
}

void Play(int32_t flags, const qvtest::Frames& frames, const Arrivals& arrivals, size_t tail,
          Played& run) {
    Play(flags, frames, arrivals, std::vector<bool>(frames.size(), false), tail, run);
}

qvtest::Frames ToneFrames(size_t frames, double hz) {
    return qvtest::EncodeVoice(qvtest::Tone(frames * kFrameSamples, hz, 9000.0), kDvi4,
                               kFrameSamples);
}

// The stamps of the frames input, in order: every one of them must play.
std::vector<int64_t> Stamps(size_t frames, const std::vector<bool>& lost) {
    std::vector<int64_t> stamps;
    for (size_t k = 0; k < frames; ++k) {
        if (!lost[k]) {
            stamps.push_back(kFirstPts + kFrameMs * static_cast<int64_t>(k));
        }
    }
    return stamps;
}

// How long a frame input at the end of tick t waits, in samples: what the
// store and the device hold, plus what the device has already played past
// the tick (the sound clock finishes whole buffers, so it runs a little
// ahead; that much of the delay is already gone).
int64_t DelayAfter(const Played& run, size_t tick) {
    return int64_t{run.after[tick].delayMs} * 8 + run.overshoot[tick];
}

int32_t PeakSecondDifference(const Samples& pcm, size_t from, size_t to) {
    int32_t peak = 0;
    for (size_t n = std::max<size_t>(from, 2); n < to && n < pcm.size(); ++n) {
        peak = std::max(peak, std::abs(pcm[n] - 2 * pcm[n - 1] + pcm[n - 2]));
    }
    return peak;
}

class Stretching : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualAudio(); }
    void TearDown() override {
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }
};

// The plain pacing on an extension handle without flags, through steady
// play, a burst ahead (held), a burst past the surplus margin (skipped),
// and a stall: what plays is byte for byte what a plain handle plays.
TEST_F(Stretching, WithoutTheFlagsAHandlePlaysByteForByteAsAPlainOne) {
    const qvtest::Frames frames = ToneFrames(260, 430.0);
    struct Case {
        const char* what;
        Arrivals arrivals;
        bool skips;  // the surplus margin is crossed
    };
    const Case cases[] = {{"steady", Steady(260), false},
                          {"thirty ahead", Ahead(260, 100, 30), false},
                          {"seventy ahead", Ahead(260, 100, 70), true},
                          {"a stall of fifteen", Stalled(260, 100, 15), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Played plain;
        Played extension;
        Play(kNoHandleFlags, frames, c.arrivals, kTail, plain);
        Play(0, frames, c.arrivals, kTail, extension);
        EXPECT_EQ(extension.played, plain.played);
        EXPECT_EQ(extension.end.framesSkipped > 0, c.skips);
        EXPECT_EQ(extension.end.stretchedMs, 0u);
        EXPECT_EQ(extension.end.targetMs, 0);
        EXPECT_EQ(extension.end.jitterMs, 0);
    }
}

// A burst of frames ahead of time is surplus delay. Stretching sheds it
// by playing it faster, to the sample: what it sheds is what the delay
// fell by from before the burst to after it, every frame plays in order
// and none is skipped or dropped, and the tone keeps its pitch without a
// click. The plain pacing keeps the surplus, or past its margin skips
// 60 frames at once.
TEST_F(Stretching, CompressionShedsExactlyTheSurplusAndDropsNoFrame) {
    constexpr size_t kFrames = 500;
    constexpr size_t kBurstAt = 100;
    constexpr double kHz = 430.0;
    const qvtest::Frames frames = ToneFrames(kFrames, kHz);
    const Samples clean = [&] {
        Samples all;
        for (const Bytes& frame : qvtest::DecodeVoice(frames, kDvi4)) {
            const Samples pcm = qvtest::PcmSamples(frame);
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        return all;
    }();
    const int32_t cleanPeak = PeakSecondDifference(clean, kFrameSamples, clean.size());
    struct Case {
        size_t ahead;
        int32_t flags;
    };
    const Case cases[] = {{3, QVX_STRETCH},
                          {30, QVX_STRETCH},
                          {70, QVX_STRETCH},
                          {30, QVX_STRETCH | QVX_CONCEAL},
                          {70, QVX_STRETCH | QVX_CONCEAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ahead) + " frames ahead, flags " + std::to_string(c.flags));
        const Arrivals arrivals = Ahead(kFrames, kBurstAt, c.ahead);
        Played run;
        Play(c.flags, frames, arrivals, kTail, run);
        const size_t before = kBurstAt - 1;
        const size_t last = arrivals.back() - 5;  // settled, before the stream ends
        ASSERT_EQ(run.stretched[before], run.stretched[kBurstAt - 10]) << "settled before";
        ASSERT_EQ(run.stretched[last], run.stretched[last - 20]) << "settled after";
        const int64_t shed = run.netShed[last] - run.netShed[before];
        const int64_t surplus = static_cast<int64_t>(c.ahead * kFrameSamples);
        EXPECT_EQ(shed, surplus + DelayAfter(run, before) - DelayAfter(run, last))
            << "shed what the delay fell by, and the surplus is what it rose by";
        // Each course ends within the shortest lag (20 samples) of the
        // target, this one and the one at the start.
        EXPECT_LT(std::abs(DelayAfter(run, last) - DelayAfter(run, before)), 2 * 20)
            << "back at the delay it held before";
        EXPECT_EQ(run.end.framesSkipped, 0u);
        EXPECT_EQ(run.end.framesDropped, 0u);
        EXPECT_EQ(run.tapped.pts, Stamps(kFrames, std::vector<bool>(kFrames, false)));
        // From the burst to the end of the shedding: no step beyond the
        // codec's own, and the tone still the tone.
        const size_t from = kBurstAt * kFrameSamples;
        const size_t to = from + static_cast<size_t>(c.ahead) * 4 * kFrameSamples;
        EXPECT_LE(PeakSecondDifference(run.played, from, to), cleanPeak * 3 / 2);
        for (size_t at = from; at + kFrameSamples <= to; at += kFrameSamples) {
            const Samples piece(run.played.begin() + static_cast<long>(at),
                                run.played.begin() + static_cast<long>(at + kFrameSamples));
            ASSERT_GT(qvtest::ToneShare(piece, kHz), 0.95) << "at " << at;
        }
        EXPECT_LT(run.stretched[last] - run.stretched[before],
                  static_cast<uint64_t>(surplus + 2 * kFrameSamples))
            << "hardly any sound added on the way";
        Played plain;
        Play(0, frames, arrivals, kTail, plain);
        if (c.ahead > 60) {
            EXPECT_GT(plain.end.framesSkipped, 0u) << "past the margin the plain pacing skips";
        } else {
            EXPECT_GE(DelayAfter(plain, last), DelayAfter(plain, before) + surplus)
                << "the plain pacing keeps the surplus";
        }
    }
}

// Frames held back (a stall) and then input together are late: the
// adaptive target rises to cover them at once, stays a second, then falls
// at a third of real time, never below one frame; the jitter reads the
// burst and settles again.
TEST_F(Stretching, TheTargetRisesAtOnceOnABurstAndFallsSlowly) {
    constexpr size_t kFrames = 400;
    constexpr size_t kStallAt = 150;
    constexpr size_t kStall = 10;
    const qvtest::Frames frames = ToneFrames(kFrames, 430.0);
    for (int32_t flags : {int32_t{QVX_ADAPTIVE}, int32_t{QVX_ADAPTIVE | QVX_STRETCH},
                          int32_t{QVX_ADAPTIVE | QVX_STRETCH | QVX_CONCEAL}}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        Played run;
        Play(flags, frames, Stalled(kFrames, kStallAt, kStall), kTail, run);
        EXPECT_EQ(run.input.front().targetMs, 160) << "starts at the pacing's eight frames";
        const size_t burst = kStallAt + kStall;
        const int32_t low = run.input[burst - 1].targetMs;
        EXPECT_LE(low, 40) << "a steady stream needs little more than a frame";
        EXPECT_GE(low, 20);
        const int32_t risen = run.input[burst].targetMs;
        EXPECT_GE(risen, low + static_cast<int32_t>(kStall) * 20 - 20) << "at once";
        EXPECT_LE(risen, 20 + static_cast<int32_t>(kStall) * 20 + 20);
        EXPECT_GT(run.input[burst].jitterMs, run.input[burst - 1].jitterMs);
        for (size_t t = burst + 1; t < run.input.size(); ++t) {
            const int32_t was = run.input[t - 1].targetMs;
            const int32_t now = run.input[t].targetMs;
            // The clock's grain is a buffer, so a frame can seem a little late.
            ASSERT_LE(now, was + 20) << "tick " << t << ": no new lateness, no rise";
            if (t <= burst + 45) {
                ASSERT_EQ(now, risen) << "tick " << t << ": held a second";
            }
            if (t >= burst + 25) {
                // 500 ms of ticks, and a buffer the clock may run ahead.
                ASSERT_LE(run.input[t - 25].targetMs - now, 167 + 10)
                    << "tick " << t << ": a third of real time at most";
            }
        }
        EXPECT_LE(run.input.back().targetMs, 40) << "fallen back after a few seconds";
        EXPECT_LE(run.input.back().jitterMs, 2);
        EXPECT_EQ(run.end.framesSkipped == 0, (flags & QVX_STRETCH) != 0)
            << "without stretching the held sound falls by skipping frames";
        EXPECT_EQ(run.end.framesDropped, 0u);
        if ((flags & QVX_STRETCH) != 0) {
            // The held sound followed the target down by compression.
            EXPECT_GT(run.end.stretchedMs, 100u);
            EXPECT_LE(run.input.back().heldMs, run.input.back().targetMs + 20);
        }
    }
}

// The path slows: from frame 150 each frame arrives a little later than the
// one before (one tick in eight, for 80 frames), so the lateness grows to
// 200 ms and stays. The target rises with it; with stretching the frames
// are lengthened to keep the held sound at the target, so once the target
// has seen the lateness grow a few times the slowing plays on without a
// gap. Without stretching the store runs dry again and again, and what it
// holds stays below the target.
TEST_F(Stretching, ExpansionRaisesTheHeldSoundToARisenTarget) {
    constexpr size_t kFrames = 400;
    constexpr size_t kFrom = 150;
    const qvtest::Frames frames = ToneFrames(kFrames, 430.0);
    Arrivals arrivals = Steady(kFrames);
    for (size_t k = kFrom; k < kFrames; ++k) {
        arrivals[k] = k + std::min<size_t>((k - kFrom) / 8, 10);
    }
    Played stretching;
    Played waiting;
    Play(QVX_ADAPTIVE | QVX_STRETCH, frames, arrivals, kTail, stretching);
    Play(QVX_ADAPTIVE, frames, arrivals, kTail, waiting);
    // From the first miss of the slowing on, to the end of the input.
    const size_t last = arrivals.back();
    auto firstMiss = [&](const Played& run) {
        size_t t = kFrom;
        while (t < last && run.input[t].buffersSilent == run.input[kFrom].buffersSilent) {
            ++t;
        }
        return t;
    };
    const size_t stretchMiss = firstMiss(stretching);
    const size_t waitMiss = firstMiss(waiting);
    ASSERT_LT(stretchMiss, last);
    ASSERT_LT(waitMiss, last);
    // Past the first 60 frames of the slowing: the target has seen it grow
    // three times.
    const size_t seen = kFrom + 60;
    ASSERT_LT(stretchMiss, seen);
    ASSERT_LT(waitMiss, seen);
    EXPECT_EQ(stretching.input[last].buffersSilent, stretching.input[seen].buffersSilent)
        << "lengthened frames keep up with the slowing";
    EXPECT_GT(waiting.input[last].buffersSilent, waiting.input[seen].buffersSilent)
        << "without stretching the store runs dry again";
    EXPECT_GE(stretching.input[last].heldMs + 20, stretching.input[last].targetMs);
    EXPECT_LT(waiting.input[last].heldMs + 60, waiting.input[last].targetMs);
    // 200 ms late, less what the floor has crept up (lateness that stays
    // is no jitter).
    EXPECT_GE(stretching.input[last].targetMs, 160);
    EXPECT_GT(stretching.end.stretchedMs, 0u);
    EXPECT_EQ(stretching.end.framesSkipped, 0u);
    EXPECT_EQ(stretching.tapped.pts, Stamps(kFrames, std::vector<bool>(kFrames, false)));
}

// All three flags over a seeded bursty loss with stalls: lost frames are
// concealed, surplus is stretched away, and every frame that arrived plays
// in order, none skipped or dropped.
TEST_F(Stretching, StretchingAndConcealmentTogether) {
    constexpr size_t kFrames = 500;
    const qvtest::Frames frames = ToneFrames(kFrames, 430.0);
    std::vector<bool> lost(kFrames, false);
    uint32_t state = 2026;
    for (size_t k = 20; k < kFrames; ++k) {
        state = state * 1664525u + 1013904223u;
        lost[k] = (state >> 24) < 20;  // about 8%
    }
    Arrivals arrivals = Steady(kFrames);
    for (size_t k = 120; k + 12 < kFrames; k += 90) {
        for (size_t j = k; j < k + 12; ++j) {
            arrivals[j] = k + 12;
        }
    }
    Played run;
    Play(QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE, frames, arrivals, lost, kTail, run);
    EXPECT_GT(run.end.concealedMs, 0u);
    EXPECT_GT(run.end.stretchedMs, 0u);
    EXPECT_EQ(run.end.framesSkipped, 0u);
    EXPECT_EQ(run.end.framesDropped, 0u);
    // Frames lost at input are filled there (stored with their stamps).
    EXPECT_EQ(run.tapped.pts, Stamps(kFrames, std::vector<bool>(kFrames, false)));
}

// The device stretches on its own thread, in real time, while the host
// inputs in bursts and stalls and another thread reads the statistics:
// nothing races (the tsan build), the surplus is stretched and no frame is
// skipped.
TEST_F(Stretching, StretchingWhileTheHostInputsIsSafe) {
    const qvtest::Frames frames = ToneFrames(100, 430.0);
    va::SetRealTime(true);
    QVHANDLE handle = Open(QVX_CONCEAL | QVX_STRETCH | QVX_ADAPTIVE);
    ASSERT_NE(handle, nullptr);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        int64_t pts = kFirstPts;
        for (size_t k = 0; !stop.load(); ++k) {
            const Bytes& frame = frames[k % frames.size()];
            // Bursts of ten ahead of time, held back until the store is low.
            while (k % 10 == 0 && !stop.load() && QV_AudioDecGetFrames(handle) > 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()), kDvi4,
                                static_cast<uint32_t>(pts), 0);
            pts += kFrameMs;
        }
    });
    const bool ran = qvtest::Eventually(
        [&] {
            const QVX_DecoderStats now = StatsOf(handle);
            return now.framesPlayed >= 150 && now.stretchedMs >= 100;
        },
        std::chrono::seconds(120));
    stop.store(true);
    feeder.join();
    const QVX_DecoderStats end = StatsOf(handle);
    EXPECT_TRUE(ran) << "played " << end.framesPlayed << ", stretched " << end.stretchedMs << " ms";
    EXPECT_EQ(end.framesSkipped, 0u);
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    va::SetRealTime(false);
}

}  // namespace
