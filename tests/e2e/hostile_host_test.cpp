// A host that does everything at once: several of its threads on one live
// decoder handle while its input keeps re-opening the output, and storms of
// capture and talk opens and closes, all against a device that plays and
// records on its own clock. The sanitizers must find nothing and every
// result must stay one the family gives. The run is bounded in time; its
// seed is printed (QV_SEED replays one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interface/module.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kRunTime = std::chrono::seconds(20);
#else
constexpr auto kRunTime = std::chrono::seconds(5);
#endif

constexpr uint32_t kNoDevice = 0x80FF0000;
constexpr int32_t kMaxFrames = 499;

uint32_t Seed() {
    const char* given = std::getenv("QV_SEED");
    uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                     : std::random_device{}();
    std::cout << "seed " << seed << " (QV_SEED=" << seed << " replays it)" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

int32_t QVAPI Discard(QVUSER, const uint8_t*, int32_t, uint32_t, uint32_t) {
    return 0;
}

// Runs each body on its own thread, over and over, until the run time is
// up; each gets its own random stream from the seed.
void RunTogether(uint32_t seed, const std::vector<std::function<void(std::mt19937&)>>& bodies) {
    const Clock::time_point end = Clock::now() + kRunTime;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(seed + static_cast<uint32_t>(i));
            while (Clock::now() < end) {
                bodies[i](random);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

class HostileHost : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(1000, 1000)});
        va::SetRealTime(true);
    }
    void TearDown() override {
        // The platform lets go of a closed stream just after its close
        // notice, on the stream's own thread.
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
        while ((va::OpenOutputs() != 0 || va::OpenInputs() != 0) && Clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(va::OpenOutputs(), 0u);
        EXPECT_EQ(va::OpenInputs(), 0u);
        EXPECT_EQ(g_lock.count, 0);
        va::Reset();
    }
};

TEST_F(HostileHost, ThreadsOfOneHostShareALiveHandleThroughReopens) {
    const uint32_t seed = Seed();
    QVHANDLE handle = QV_OpenAudioDecoder(0, 1);
    ASSERT_NE(handle, nullptr);
    // From here on every re-open applies a volume the mixer holds as it is
    // (a new handle's -1 reads back as -1).
    ASSERT_EQ(QV_AudioDecSetVolume(handle, 0x8000), 1);
    // Short frames (2 ms) decode quickly, so that even a loaded machine
    // under a sanitizer puts frames far faster than the store's pacing
    // skips them.
    constexpr size_t kFrameSamples = 16;
    const qvtest::Frames frames =
        qvtest::EncodeVoice(qvtest::Tone(kFrameSamples * 64, 440, 6000), 36, kFrameSamples);

    std::atomic<int> reopens{0};
    std::atomic<int> wrong{0};
    std::atomic<int> inputs{0};
    auto expect = [&](bool ok, const char* what, int64_t value) {
        if (!ok && wrong++ < 10) {
            std::cout << what << " gave " << value << std::endl;
        }
    };
    int64_t pts = 0;  // the feeder's only
    RunTogether(
        seed,
        {
            // The network thread: bursts of frames until the input after which
            // the store held more than 200 has started over with a new device,
            // then a pause in which that device plays.
            [&](std::mt19937& random) {
                bool reopened = false;
                for (size_t i = 0; !reopened && i < 4000; ++i) {
                    const auto& frame = frames[i % frames.size()];
                    int32_t before = QV_AudioDecGetFrames(handle);
                    int32_t taken = QV_InputAudioBuffer(
                        handle, frame.data(), static_cast<int32_t>(frame.size()), 2,
                        static_cast<uint32_t>(pts), static_cast<uint32_t>(pts >> 32));
                    expect(taken == 1, "input", taken);
                    pts += 2;
                    ++inputs;
                    reopened = before >= 200 && QV_AudioDecGetFrames(handle) == 0;
                }
                if (reopened) {
                    ++reopens;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 50));
            },
            // The UI thread: pause and resume, volume up and down. A resume
            // empties the store, so it comes now and then, not all the time.
            [&](std::mt19937& random) {
                uint32_t paused = QVAD_PCPause(handle, random() % 8 == 0 ? 0 : 1);
                expect(paused == 0, "pause", paused);
                int32_t set = QV_AudioDecSetVolume(handle, static_cast<int32_t>(random() & 0xFFFF));
                expect(set == 1, "set volume", set);
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 20));
            },
            // A second UI thread reading what it shows.
            [&](std::mt19937& random) {
                int32_t volume = QV_AudioDecGetVolume(handle);
                expect(volume >= 0 && volume <= 0xFFFF, "get volume", volume);
                int32_t held = QV_AudioDecGetFrames(handle);
                expect(held >= 0 && held <= kMaxFrames, "frames", held);
                int64_t current = 0, next = 0;
                QVAD_GetPts(handle, &current, &next);
                int32_t muted = QV_SetMuteAudio(handle, static_cast<int32_t>(random() % 2));
                expect(muted == 1, "mute", muted);
                int32_t stopped = QV_StopFileAudio(handle, 0);
                expect(stopped == 1, "stop file", stopped);
            },
            // The player's clock and its seeks and clears.
            [&](std::mt19937& random) {
                QVAD_SetPts(handle, static_cast<uint32_t>(random() % 100000) + 1, 0, 0, 0);
                // Seeks drop a few frames or cut down to 100..199; a clear
                // is rare.
                int64_t current = 0, next = 0;
                uint32_t direction = random() % 2;
                uint32_t cleared = QVAD_ClearAudioFrames(
                    handle, 0, direction, direction == 0 ? 1 + random() % 10 : 100 + random() % 100,
                    0, &current, &next);
                expect(cleared == 0 || cleared == 0x80F00002 || cleared == 0x80F0000E, "seek",
                       cleared);
                if (random() % 50 == 0) {
                    int32_t emptied = QV_AudioDecClear(handle);
                    expect(emptied == 1, "clear", emptied);
                }
                uint32_t rate = QVAD_PCSetRate(handle, 0);
                expect(rate == 0, "rate", rate);
                std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 20));
            },
        });
    std::cout << inputs.load() << " inputs, " << reopens.load() << " re-opens seen, "
              << va::Played().size() << " buffers played" << std::endl;
    EXPECT_EQ(wrong.load(), 0) << "a call gave a result the family never gives";
    EXPECT_GT(reopens.load(), 0) << "the output was never re-opened under the other threads";
    EXPECT_GT(va::Played().size(), 0u) << "no device played under the host's calls";
    EXPECT_NE(QVAD_PCPause(handle, 0), kNoDevice) << "the last re-open left a device";
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
}

TEST_F(HostileHost, CaptureOpensAndClosesStormTheSharedObject) {
    const uint32_t seed = Seed();
    std::atomic<int> wrong{0};
    auto storm = [&](std::mt19937& random) {
        std::vector<QVHANDLE> held;
        for (uint32_t n = 1 + random() % 3; n > 0; --n) {
            QVHANDLE handle = QV_OpenAudioCapture();
            if (handle == nullptr) {
                ++wrong;
                continue;
            }
            held.push_back(handle);
        }
        for (QVHANDLE handle : held) {
            uint8_t buffer[640];
            uint32_t length = sizeof buffer;
            if (QV_ReadAudioBuffer(handle, buffer, &length, 0) != 0 ||
                QV_AudioCapClear(handle) != 1) {
                ++wrong;
            }
        }
        for (QVHANDLE handle : held) {
            if (QV_CloseAudioCapture(handle) != 1) {
                ++wrong;
            }
        }
    };
    // A stranger's closes in the middle of it count nothing down.
    int stranger = 0;
    auto closesTooMany = [&](std::mt19937&) {
        if (QV_CloseAudioCapture(&stranger) != 0) {
            ++wrong;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    RunTogether(seed, {storm, storm, storm, storm, closesTooMany});
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(g_lock.instance, nullptr);
}

TEST_F(HostileHost, TalkOpensAndClosesStormAlongsideADecoder) {
    const uint32_t seed = Seed();
    QVHANDLE decoder = QV_OpenAudioDecoder(1, 1);
    ASSERT_NE(decoder, nullptr);
    std::atomic<int> wrong{0};
    int user = 0;
    auto storm = [&](std::mt19937& random) {
        TalkEncodeConfig config{};
        config.sampleWidth = random() % 3;
        QVHANDLE talk = QV_OpenTalkEncode(random() % 2 ? &config : nullptr, &Discard,
                                          reinterpret_cast<QVUSER>(&user));
        if (talk == nullptr) {
            ++wrong;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        if (QV_CloseTalkEncode(talk) != 0) {
            ++wrong;
        }
    };
    // The talk opens turn the microphone up through the same mixer the
    // decoder's volume goes to.
    auto volume = [&](std::mt19937& random) {
        if (QV_AudioDecSetVolume(decoder, static_cast<int32_t>(random() & 0xFFFF)) != 1 ||
            QV_AudioDecGetVolume(decoder) < 0) {
            ++wrong;
        }
    };
    RunTogether(seed, {storm, storm, storm, volume});
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(QV_CloseAudioDecoder(decoder), 1);
}

}  // namespace
