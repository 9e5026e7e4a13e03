// The drivers behind the WinMM layer that need no test stepping: null and
// wav run in real time, and so does the virtual device in real-time mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device/audio.h"
#include "framebuffer/audio_frame_buffer.h"
#include "platform/posix/winmm/audio_driver.h"
#include "platform/win32.h"
#include "eventually.h"
#include "store_fixture.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;

constexpr WAVEFORMATEX kVoice = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
constexpr DWORD kTenMs = 160;

using qvtest::Eventually;

// Counts done notices; the header flags may be read once the count is in.
void CALLBACK CountDone(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message == WOM_DONE || message == WIM_DATA) {
        reinterpret_cast<std::atomic<int>*>(instance)->fetch_add(1);
    }
}

// Plays `buffers` through a freshly opened output, waits for all of them and
// closes.
void PlayThrough(std::vector<std::vector<char>>& buffers) {
    std::atomic<int> done{0};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&CountDone),
                          reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<WAVEHDR> headers(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = static_cast<DWORD>(buffers[i].size());
        waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
        waveOutWrite(out, &headers[i], sizeof(WAVEHDR));
    }
    EXPECT_TRUE(Eventually([&] { return done.load() == static_cast<int>(buffers.size()); }));
    for (const WAVEHDR& header : headers) {
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

class AudioDriversTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualAudio(); }
    void TearDown() override { platform::UseVirtualAudio(); }
};

TEST_F(AudioDriversTest, SettingsNameDrivers) {
    EXPECT_TRUE(platform::SelectAudioDriver("null"));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "null");
    EXPECT_TRUE(platform::SelectAudioDriver("virtual"));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "virtual");
    EXPECT_FALSE(platform::SelectAudioDriver("wav"));  // needs a path
    EXPECT_FALSE(platform::SelectAudioDriver("wav:"));
    EXPECT_FALSE(platform::SelectAudioDriver("speakers"));
    EXPECT_FALSE(platform::SelectAudioDriver(nullptr));
    EXPECT_STREQ(platform::CurrentAudioDriver().name, "virtual");  // unchanged by refusals
}

// A program's own driver can be named; one that takes a built-in's name
// does not replace it.
TEST_F(AudioDriversTest, AddedDriversAreNamedAfterTheBuiltInOnes) {
    static const platform::AudioDriver kImpostor = [] {
        platform::AudioDriver driver = platform::kNullDriver;
        driver.name = "wav";  // selecting it would need no path
        return driver;
    }();
    static const platform::AudioDriver kOwn = [] {
        platform::AudioDriver driver = platform::kNullDriver;
        driver.name = "own";
        return driver;
    }();
    EXPECT_FALSE(platform::SelectAudioDriver("own"));
    platform::AddAudioDriver(kImpostor);
    platform::AddAudioDriver(kOwn);
    EXPECT_FALSE(platform::SelectAudioDriver("wav")) << "the built-in wav, which needs a path";
    ASSERT_TRUE(platform::SelectAudioDriver("own"));
    EXPECT_EQ(&platform::CurrentAudioDriver(), &kOwn);
    ASSERT_TRUE(platform::SelectAudioDriver("virtual"));
    EXPECT_EQ(&platform::CurrentAudioDriver(), &platform::kVirtualDriver);
}

TEST_F(AudioDriversTest, NullDriverFinishesOutputAndRecordsSilence) {
    ASSERT_TRUE(platform::SelectAudioDriver("null"));
    std::vector<std::vector<char>> buffers(3, std::vector<char>(kTenMs, 'x'));
    PlayThrough(buffers);

    std::atomic<int> done{0};
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &kVoice, reinterpret_cast<DWORD_PTR>(&CountDone),
                         reinterpret_cast<DWORD_PTR>(&done), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<char> bytes(kTenMs, 'x');
    WAVEHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = kTenMs;
    waveInPrepareHeader(in, &header, sizeof(WAVEHDR));
    waveInAddBuffer(in, &header, sizeof(WAVEHDR));
    waveInStart(in);
    EXPECT_TRUE(Eventually([&] { return done.load() == 1; }));
    EXPECT_EQ(header.dwBytesRecorded, kTenMs);
    EXPECT_EQ(bytes, std::vector<char>(kTenMs, 0));
    waveInReset(in);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
}

TEST_F(AudioDriversTest, WavDriverWritesWhatWasPlayed) {
    const std::string path = std::string(QV_BINARY_DIR) + "/wav_driver_test.wav";
    std::remove(path.c_str());
    ASSERT_TRUE(platform::SelectAudioDriver(("wav:" + path).c_str()));
    std::vector<std::vector<char>> buffers;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        buffers.emplace_back(kTenMs, static_cast<char>('a' + i));
        expected.append(buffers.back().begin(), buffers.back().end());
    }
    PlayThrough(buffers);
    // A second output of another format is refused; the file keeps its own.
    HWAVEOUT out = nullptr;
    WAVEFORMATEX stereo = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &stereo, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);

    std::ifstream file(path, std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(wav.size(), 44 + expected.size());
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
               uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(24), 8000u);   // sample rate
    EXPECT_EQ(le32(28), 16000u);  // byte rate
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32(40), expected.size());
    EXPECT_EQ(wav.substr(44), expected);
}

TEST_F(AudioDriversTest, VirtualDeviceInRealTimePlaysTheStoreByItself) {
    platform::UseVirtualAudio();
    va::SetRealTime(true);
    auto store = qvtest::MakeStore();
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 8; ++i) {
        frames.push_back(qvtest::FramePattern(320, i + 1));
        qvtest::PutPattern(*store, 320, i + 1);
    }
    CAudio audio;
    audio.frameBuffer = store.get();
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    EXPECT_TRUE(Eventually([] { return va::Played().size() >= 18; }));
    audio.WaveOutClose();
    const auto played = va::Played();
    ASSERT_GE(played.size(), 18u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(played[10 + i], frames[i]);
    }
}

}  // namespace
