// The device object's input half on the virtual device.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audio_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;

constexpr uint32_t kCaptureBuffer = 320;

class AudioInputTest : public qvtest::AudioDeviceTest {
protected:
    bool InBuffersFreed() const { return qvtest::NoneHeld(audio.inBuffers); }

    WAVEFORMATEX format{};
};

TEST_F(AudioInputTest, RecordsWithoutAnythingReachingTheStore) {
    ASSERT_TRUE(audio.WaveInOpen(&format, kCaptureBuffer));
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.cbSize, 0);
    EXPECT_EQ(audio.inState.load(), CAudio::kOpen);

    const std::vector<uint8_t> speech = qvtest::FramePattern(kCaptureBuffer * 40, 7);
    va::FeedInput(speech.data(), speech.size());
    // Four times round the ten buffers: each goes straight back.
    EXPECT_EQ(va::FinishInput(40), 40u);
    EXPECT_EQ(va::QueuedInput(), 10u);
    EXPECT_EQ(store->GetFrameCount(), 0u);
    uint8_t out[640];
    uint32_t length = sizeof(out);
    EXPECT_EQ(store->GetFrame(out, &length), 0);
}

TEST_F(AudioInputTest, CloseStopsCirculationAndFreesTheBuffers) {
    audio.WaveInClose();  // not open: returns at once
    EXPECT_EQ(audio.inState.load(), CAudio::kClosed);
    ASSERT_TRUE(audio.WaveInOpen(&format, kCaptureBuffer));
    ASSERT_EQ(va::FinishInput(3), 3u);
    audio.WaveInClose();
    EXPECT_EQ(audio.inState.load(), CAudio::kClosed);
    EXPECT_TRUE(InBuffersFreed());
    EXPECT_EQ(va::OpenInputs(), 0u);
    for (const WAVEHDR& header : audio.inHeaders) {
        EXPECT_EQ(header.dwFlags & WHDR_PREPARED, 0u);
    }
    audio.WaveInClose();
    EXPECT_EQ(audio.inState.load(), CAudio::kClosed);
}

TEST_F(AudioInputTest, ABufferFilledWhileClosingIsNotQueuedAgain) {
    ASSERT_TRUE(audio.WaveInOpen(&format, kCaptureBuffer));
    audio.inState.store(CAudio::kClosing);  // as WaveInClose leaves it before stopping
    EXPECT_EQ(va::FinishInput(1), 1u);
    EXPECT_EQ(va::QueuedInput(), 9u);
    audio.inState.store(CAudio::kOpen);
}

TEST_F(AudioInputTest, AFailedStartStillCountsAsOpen) {
    va::Script script;
    script.inputStart = MMSYSERR_ERROR;
    va::SetScript(script);
    EXPECT_TRUE(audio.WaveInOpen(&format, kCaptureBuffer));  // the start's result is not looked at
    EXPECT_EQ(va::QueuedInput(), 10u);
    EXPECT_EQ(va::FinishInput(1), 0u);  // nothing records
}

TEST_F(AudioInputTest, ASecondOpenLeavesTheOpenInputAsItIs) {
    ASSERT_TRUE(audio.WaveInOpen(&format, kCaptureBuffer));
    const HWAVEIN device = audio.hWaveIn;
    const uint8_t* first = audio.inBuffers[0].get();
    EXPECT_FALSE(audio.WaveInOpen(&format, 640));
    EXPECT_EQ(audio.hWaveIn, device);
    EXPECT_EQ(audio.inBuffers[0].get(), first);
    EXPECT_EQ(audio.inBufferSize, kCaptureBuffer);
    EXPECT_EQ(va::OpenInputs(), 1u);
}

// Faults whose close must run out the whole wait: a row each, with the state
// it leaves. These are the only slow cases of the input half.
TEST_F(AudioInputTest, ClosesThatWaitInVain) {
    struct Row {
        const char* name;
        va::Script script;
        bool opens;
    };
    va::Script openFails;
    openFails.inputOpen = MMSYSERR_BADDEVICEID;
    va::Script noNotice;
    noNotice.closeNotice = false;
    va::Script resetFails;  // the buffers stay queued, so the close is refused
    resetFails.inputReset = MMSYSERR_NOTSUPPORTED;
    const Row rows[] = {
        {"the open failed", openFails, false},
        {"the close notice never comes", noNotice, true},
        {"waveInReset fails", resetFails, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        va::Reset();
        va::SetScript(row.script);
        CAudio device;
        EXPECT_EQ(device.WaveInOpen(&format, kCaptureBuffer), row.opens);
        EXPECT_EQ(device.inState.load(), CAudio::kOpen);  // set before the device opened
        const auto start = std::chrono::steady_clock::now();
        device.WaveInClose();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(2100));  // 200 ms pause + 2 s wait
        EXPECT_EQ(device.inState.load(), CAudio::kClosing);
        for (const auto& buffer : device.inBuffers) {
            EXPECT_EQ(buffer, nullptr);
        }
    }
}

}  // namespace
