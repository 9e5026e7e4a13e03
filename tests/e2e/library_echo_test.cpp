// The echo path through the library itself: a decoder handle's sound goes
// out through the device, comes back on the virtual microphone delayed
// through a room, and the talk channel's canceller takes it out, knowing
// what played only from what the library placed for it. The device is the
// clock, so the figures are those of every run.
#include <gtest/gtest.h>

#include <vector>

#include "echo_path.h"
#include "library_echo.h"
#include "platform/posix/testing/kernel_test_hooks.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio_ext.h"

namespace va = platform::virtual_audio;

namespace {

class LibraryEchoTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetSleepHook([](DWORD) {});
        platform::UseVirtualAudio();
    }
    void TearDown() override {
        va::Reset();
        platform::SetSleepHook(nullptr);
    }
};

// The device gives the microphone what it played, delayed and through the
// room, on top of what was fed to it.
TEST_F(LibraryEchoTest, TheMicrophoneHearsThePlayedSoundThroughTheRoom) {
    platform::SetPerformanceCounterHook(&va::EchoClock);
    va::SetEchoPath(3, {0.5, -0.25});
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<int16_t> played = {1000, 2000, 0, 0, 0, 0, 0, 0};
    std::vector<int16_t> heard(8);
    const std::vector<int16_t> fed = {1, 1, 1, 1, 1, 1, 1, 1};
    qvtest::FeedInput(fed);
    WAVEHDR outHeader{};
    outHeader.lpData = reinterpret_cast<LPSTR>(played.data());
    outHeader.dwBufferLength = 16;
    WAVEHDR inHeader{};
    inHeader.lpData = reinterpret_cast<LPSTR>(heard.data());
    inHeader.dwBufferLength = 16;
    ASSERT_EQ(waveOutPrepareHeader(out, &outHeader, sizeof outHeader), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInPrepareHeader(in, &inHeader, sizeof inHeader), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &outHeader, sizeof outHeader), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &inHeader, sizeof inHeader), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    const int64_t before = va::EchoClock();
    ASSERT_EQ(va::FinishOutput(1), 1u);
    ASSERT_EQ(va::FinishInput(1), 1u);
    // Delay 3, then 0.5 x + -0.25 x of the sample before, plus the fed 1.
    EXPECT_EQ(heard, (std::vector<int16_t>{1, 1, 1, 501, 751, -499, 1, 1}));
    EXPECT_EQ(va::EchoClock() - before, 8 * 125000);
    waveInReset(in);
    waveOutReset(out);
    waveInUnprepareHeader(in, &inHeader, sizeof inHeader);
    waveOutUnprepareHeader(out, &outHeader, sizeof outHeader);
    waveInClose(in);
    waveOutClose(out);
    platform::SetPerformanceCounterHook(nullptr);
}

struct Through {
    const char* name;
    uint32_t flags;
    int hiddenDelay;          // samples the device adds beyond its queue
    int lateSamples;          // how late the notices read the clock, at most
    double minErleDb;         // with a margin under the figure of talk_bench
    int playLateSamples = 0;  // how much later the play-out's notices read it
};

class ThroughTheLibrary : public LibraryEchoTest, public ::testing::WithParamInterface<Through> {};

// Far-end speech alone: the channel's sound against the same run with no
// processing. With a delay the device hides (a sound server's buffers) the
// canceller first finds the echo, so the figure counts from 4 s (also
// where the echo comes before the far end is placed); late
// notices must not shift the far end against the sound (3 to 8 dB when
// each buffer was placed by the clock alone).
TEST_P(ThroughTheLibrary, TheTalkChannelCancelsTheEchoOfWhatTheLibraryPlays) {
    qvtest::EchoPath path;
    path.delaySamples += GetParam().hiddenDelay;
    const int late = GetParam().lateSamples;
    const int playLate = GetParam().playLateSamples;
    const qvtest::LibraryEcho raw = qvtest::RunThroughLibrary(0, path, {}, 8.0, late, playLate);
    ASSERT_EQ(raw.failure, "");
    va::Reset();
    const qvtest::LibraryEcho cleaned =
        qvtest::RunThroughLibrary(GetParam().flags, path, {}, 8.0, late, playLate);
    ASSERT_EQ(cleaned.failure, "");
    ASSERT_EQ(cleaned.cleaned.size(), raw.cleaned.size());
    ASSERT_GT(raw.cleaned.size(), 6u * 8000);
    // Echo reached the microphone at all.
    EXPECT_GT(qvtest::Energy(raw.cleaned, 16000, raw.cleaned.size()),
              100.0 * qvtest::Energy(raw.cleaned, 0, 800));
    const bool found = GetParam().hiddenDelay > 0 || playLate > 0;
    const size_t from = found ? 4 * 8000 : 2 * 8000;
    EXPECT_GE(qvtest::ErleDb(raw.cleaned, cleaned.cleaned, from), GetParam().minErleDb);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ThroughTheLibrary,
    ::testing::Values(Through{"EchoCancel", QVX_ECHO_CANCEL, 0, 0, 25.0},
                      Through{"AllThree", QVX_ECHO_CANCEL | QVX_NOISE_SUPPRESS | QVX_AUTO_GAIN, 0,
                              0, 25.0},
                      Through{"LateNotices", QVX_ECHO_CANCEL, 0, 40, 25.0},
                      Through{"HiddenDelay300ms", QVX_ECHO_CANCEL, 2400, 0, 25.0},
                      Through{"HiddenDelayAndLateNotices", QVX_ECHO_CANCEL, 1600, 40, 25.0},
                      // Placed 70 ms late, the far end's echo comes 40 ms
                      // before it (a play-out that ran dry, its notices late).
                      Through{"EchoBeforeTheFarEnd", QVX_ECHO_CANCEL, 0, 0, 25.0, 560}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
