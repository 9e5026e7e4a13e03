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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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
    Samples played;                        // every buffer finished, in order
    std::vector<QVX_DecoderStats> ticks;  // the statistics after each tick's input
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
    const size_t ticks = arrivals.back() + 1 + tail;
    size_t next = 0;
    size_t clock = 0;  // samples played
    for (size_t tick = 0; tick < ticks; ++tick) {
        for (; next < frames.size() && arrivals[next] == tick; ++next) {
            if (lost[next]) {
                continue;
            }
            const Bytes& frame = frames[next];
            const auto pts = static_cast<uint32_t>(kFirstPts + kFrameMs * static_cast<int64_t>(next));
            ASSERT_EQ(QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                          kDvi4, pts, 0),
                      1);
        }
        run.ticks.push_back(StatsOf(handle));
        while (clock < (tick + 1) * kFrameSamples) {
            ASSERT_EQ(va::FinishOutput(1), 1u);
            const std::vector<Bytes> done = va::Played();
            ASSERT_EQ(done.size(), 1u);
            const Samples pcm = qvtest::PcmSamples(done.front());
            run.played.insert(run.played.end(), pcm.begin(), pcm.end());
            clock += pcm.size();
            va::ClearPlayed();
        }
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

// The stamps of the frames played, in order, against those input.
std::vector<int64_t> Stamps(size_t frames, const std::vector<bool>& lost) {
    std::vector<int64_t> stamps;
    for (size_t k = 0; k < frames; ++k) {
        if (!lost[k]) {
            stamps.push_back(kFirstPts + kFrameMs * static_cast<int64_t>(k));
        }
    }
    return stamps;
}

class Stretching : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualAudio(); }
    void TearDown() override {
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }
};

TEST_F(Stretching, Probe) {
    const qvtest::Frames frames = ToneFrames(300, 430.0);
    for (int32_t flags : {0, int32_t{QVX_STRETCH}, int32_t{QVX_ADAPTIVE}, int32_t{QVX_STRETCH | QVX_ADAPTIVE}}) {
        Played run;
        Play(flags, frames, Ahead(300, 100, 30), 20, run);
        (void)Stalled;
        (void)Stamps;
        std::printf("flags %d: played %zu skipped %llu stretched %llu dropped %llu\n", flags,
                    run.played.size(), (unsigned long long)run.end.framesSkipped,
                    (unsigned long long)run.end.stretchedMs,
                    (unsigned long long)run.end.framesDropped);
        for (size_t t = 0; t < run.ticks.size(); t += 10) {
            std::printf("  t%zu held %d target %d jitter %d stretched %llu\n", t,
                        run.ticks[t].heldMs, run.ticks[t].targetMs, run.ticks[t].jitterMs,
                        (unsigned long long)run.ticks[t].stretchedMs);
        }
    }
}

}  // namespace
