// The device object's output half on the virtual device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "audio_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kAmrFrame = 320;    // 20 ms of PCM
constexpr int32_t kVoiceFrame = 640;  // 40 ms of PCM

Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

class AudioOutputTest : public qvtest::AudioDeviceTest {
protected:
    bool OutBuffersSet() const { return qvtest::AllHeld(audio.outBuffers); }
    bool OutBuffersFreed() const { return qvtest::NoneHeld(audio.outBuffers); }
};

TEST_F(AudioOutputTest, PlaysTheStoresFramesInOrderEachAtItsOwnLength) {
    // AMR-sized and voice-sized frames mixed, so that a short frame lands in
    // a buffer that last held a long one.
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 12; ++i) {
        const int32_t length = i % 2 == 0 ? kVoiceFrame : kAmrFrame;
        frames.push_back(qvtest::FramePattern(length, i + 1));
        qvtest::PutPattern(*store, length, i + 1);
    }
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    ASSERT_EQ(va::FinishOutput(25), 25u);

    const std::vector<Bytes> played = va::Played();
    ASSERT_EQ(played.size(), 25u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(played[i], Zeros(640)) << "initial buffer " << i;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(played[10 + i], frames[i]) << "frame " << i;
    }
    // The store ran dry: silence, first at the previous length, then at the
    // length of the last delivered frame (frame 11, AMR).
    EXPECT_EQ(played[22], Zeros(kVoiceFrame));  // buffer 2 last held frame 2 (voice)
    EXPECT_EQ(played[23], Zeros(kAmrFrame));    // buffer 3 last held frame 3 (AMR)
    EXPECT_EQ(played[24], Zeros(kAmrFrame));
}

// File mode with a frame far ahead of the reference clock: the store leaves
// the buffer untouched on each miss.
TEST_F(AudioOutputTest, TwoStaleFillsThenSilenceAndADeliveredFrameEndsTheRun) {
    store->SetMode(0, 0);
    store->SetPts(1000, 1);
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 10; ++i) {
        frames.push_back(qvtest::FramePattern(kAmrFrame, i + 1));
        qvtest::PutPattern(*store, kAmrFrame, i + 1, 1000);
    }
    const Bytes early = qvtest::FramePattern(kAmrFrame, 99);
    qvtest::PutPattern(*store, kAmrFrame, 99, 5000);

    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    ASSERT_EQ(va::FinishOutput(15), 15u);  // refills 11 to 15 miss
    EXPECT_EQ(audio.emptyRun, 5);
    store->SetPts(5000, 5);
    ASSERT_EQ(va::FinishOutput(15), 15u);  // refill 16 delivers, the store is then empty

    const std::vector<Bytes> played = va::Played();
    ASSERT_EQ(played.size(), 30u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(played[10 + i], frames[i]);
    }
    const std::vector<Bytes> refills = {
        frames[0],
        frames[1],  // two misses replay what the buffers hold
        Zeros(kAmrFrame),
        Zeros(kAmrFrame),
        Zeros(kAmrFrame),  // then silence at the last frame's length
        early,             // delivered: the run is over
        Zeros(kAmrFrame),
        Zeros(kAmrFrame),  // the empty store zeroes; lengths kept
        Zeros(kAmrFrame),
        Zeros(kAmrFrame),
    };
    for (size_t i = 0; i < refills.size(); ++i) {
        EXPECT_EQ(played[20 + i], refills[i]) << "refill " << 11 + i;
    }
}

// A live stream in simulated time: a frame arrives every frame's duration,
// and the device finishes each buffer once the time its queued length
// stands for (16 bytes a millisecond) has passed. The network then holds
// the frames of one second back and delivers them at once. The store ends
// as deep as before plus the buffers that played silent in their place: the
// late frames play late, and the silence adds no delay of its own.
TEST_F(AudioOutputTest, AStallOfASecondLeavesNoDelayBeyondItsOwnGap) {
    for (const int32_t frameBytes : {kAmrFrame, kVoiceFrame}) {
        SCOPED_TRACE(frameBytes);
        const int64_t frameMs = frameBytes / 16;
        CAudio device;
        auto live = qvtest::MakeStore();
        device.frameBuffer = live.get();
        ASSERT_EQ(device.WaveOutOpen(3), 1u);
        int64_t now = 0;
        int64_t played = 0;
        uint32_t seed = 1;
        auto run = [&](int64_t ms, bool sending) {
            for (const int64_t end = now + ms; now < end; now += frameMs) {
                if (sending) {
                    qvtest::PutPattern(*live, frameBytes, seed++);
                }
                while (played < now + frameMs) {
                    ASSERT_EQ(va::FinishOutput(1), 1u);
                    played += static_cast<int64_t>(va::Played().back().size()) / 16;
                    va::ClearPlayed();
                }
            }
        };
        run(3000, true);
        const int64_t before = live->GetFrameCount();
        const uint64_t missesBefore = device.missedBuffers.load();
        run(1000, false);
        const int64_t silent = static_cast<int64_t>(device.missedBuffers.load() - missesBefore);
        EXPECT_GT(silent, 3) << "the stall must starve the device";
        for (int64_t i = 0; i < 1000 / frameMs; ++i) {
            qvtest::PutPattern(*live, frameBytes, seed++);
        }
        run(3000, true);
        const int64_t after = live->GetFrameCount();
        EXPECT_LE(std::abs(after - (before + silent)), 1)
            << "before " << before << ", silent buffers " << silent;
        device.WaveOutClose();
    }
}

TEST_F(AudioOutputTest, PauseSilencesWhileFramesAreStillTaken) {
    for (uint32_t i = 0; i < 30; ++i) {
        qvtest::PutPattern(*store, kAmrFrame, i + 1);
    }
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    audio.Pause(1);
    ASSERT_EQ(va::FinishOutput(20), 20u);
    EXPECT_EQ(store->GetFrameCount(), 10u);  // twenty taken
    const std::vector<Bytes> played = va::Played();
    for (size_t i = 10; i < played.size(); ++i) {
        EXPECT_EQ(played[i], Zeros(kAmrFrame)) << i;
    }
    audio.Pause(0);
    EXPECT_EQ(audio.paused.load(), 0u);
    EXPECT_EQ(store->GetFrameCount(), 0u);
}

TEST_F(AudioOutputTest, ResumingEmptiesTheStoreEvenWhenNotPaused) {
    for (uint32_t i = 0; i < 5; ++i) {
        qvtest::PutPattern(*store, kAmrFrame, i + 1);
    }
    audio.Pause(0);
    EXPECT_EQ(store->GetFrameCount(), 0u);
    audio.frameBuffer = nullptr;
    audio.Pause(0);  // no store: nothing to empty
}

TEST_F(AudioOutputTest, WithoutAStoreEachFinishedBufferDropsOut) {
    audio.frameBuffer = nullptr;
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    EXPECT_EQ(va::FinishOutput(15), 10u);
    EXPECT_EQ(va::QueuedOutput(), 0u);
    EXPECT_EQ(audio.outState.load(), CAudio::kOpen);
}

// A row per way the open can end.
TEST_F(AudioOutputTest, OpenResults) {
    struct Row {
        const char* name;
        uint32_t format;
        int prepareFailures;
        MMRESULT prepareResult;
        MMRESULT openResult;
        uint32_t result;
        uint32_t bufferSize;  // 0: no buffer after the open
    };
    const Row rows[] = {
        {"format 3", 3, 0, 5, 0, 1, 640},
        {"format 0 (mu-law)", 0, 0, 5, 0, 1, 508},
        {"format 1 (48 kHz stereo)", 1, 0, 5, 0, 1, 9216},
        {"format 2", 2, 0, 5, 0, 1, 4050},
        {"prepare 5 four times, then 0", 3, 4, 5, 0, 1, 640},
        {"prepare 5 five times", 3, 5, 5, 0, 0, 0},
        {"prepare fails otherwise", 3, 1, MMSYSERR_NOMEM, 0, 0, 0},
        {"waveOutOpen fails", 3, 0, 5, MMSYSERR_ALLOCATED, 0, 0},
        {"format number 4", 4, 0, 5, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        va::Reset();
        va::Script script;
        script.outputPrepareFailures = row.prepareFailures;
        script.prepareResult = row.prepareResult;
        script.outputOpen = row.openResult;
        va::SetScript(script);
        CAudio device;
        device.frameBuffer = store.get();
        EXPECT_EQ(device.WaveOutOpen(row.format), row.result);
        if (row.result == 1) {
            EXPECT_EQ(device.outState.load(), CAudio::kOpen);
            EXPECT_EQ(device.outBufferSize, row.bufferSize);
            EXPECT_EQ(device.fillSize, row.bufferSize);
            EXPECT_EQ(va::QueuedOutput(), 10u);
            for (const WAVEHDR& header : device.outHeaders) {
                EXPECT_EQ(header.dwFlags & WHDR_PREPARED, WHDR_PREPARED);
            }
        } else {
            EXPECT_EQ(device.outState.load(), CAudio::kClosed);
            for (const auto& buffer : device.outBuffers) {
                EXPECT_EQ(buffer, nullptr);
            }
            // Nothing stays open behind a failed open.
            EXPECT_EQ(va::OpenOutputs(), 0u);
        }
    }
}

TEST_F(AudioOutputTest, OpeningAnOpenOutputChangesNothing) {
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    const HWAVEOUT device = audio.hWaveOut;
    const uint8_t* first = audio.outBuffers[0].get();
    EXPECT_EQ(audio.WaveOutOpen(2), 0u);
    EXPECT_EQ(audio.hWaveOut, device);
    EXPECT_EQ(audio.outBuffers[0].get(), first);
    EXPECT_EQ(audio.outBufferSize, 640u);
    EXPECT_EQ(va::OpenOutputs(), 1u);
    EXPECT_EQ(va::QueuedOutput(), 10u);
}

TEST_F(AudioOutputTest, CloseEndsPlayOutAndASecondCloseDoesNothing) {
    audio.WaveOutClose();  // never opened: returns at once
    EXPECT_EQ(audio.outState.load(), CAudio::kClosed);
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    ASSERT_EQ(va::FinishOutput(3), 3u);
    audio.WaveOutClose();
    EXPECT_EQ(audio.outState.load(), CAudio::kClosed);
    EXPECT_TRUE(OutBuffersFreed());
    EXPECT_EQ(va::OpenOutputs(), 0u);
    for (const WAVEHDR& header : audio.outHeaders) {
        EXPECT_EQ(header.dwFlags & WHDR_PREPARED, 0u);  // the close notice unprepared them
    }
    audio.WaveOutClose();
    EXPECT_EQ(audio.outState.load(), CAudio::kClosed);
    EXPECT_EQ(va::Played().size(), 3u);
}

TEST_F(AudioOutputTest, ACloseNoticeThatNeverComesEndsTheWaitAfterTwoSeconds) {
    va::Script script;
    script.closeNotice = false;
    va::SetScript(script);
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    const auto start = std::chrono::steady_clock::now();
    audio.WaveOutClose();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));  // the wait is the behaviour here
    EXPECT_EQ(audio.outState.load(), CAudio::kClosing);
    EXPECT_TRUE(OutBuffersFreed());
    // From there a later open goes ahead.
    va::SetScript(va::Script{});
    EXPECT_EQ(audio.WaveOutOpen(3), 1u);
    EXPECT_TRUE(OutBuffersSet());
    EXPECT_EQ(audio.outState.load(), CAudio::kOpen);
}

}  // namespace
