// Device choice: the wave layer's device ids and names, the device object
// opened on one of them, and the library's listing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_device_fixture.h"
#include "device/wave_devices.h"

namespace {

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kFrame = 640;
// Enough for the store to start playing (it waits for a reserve).
constexpr uint32_t kFrames = 12;
const std::vector<std::string> kOutputs = {"desk 1", "desk 2", "control room"};
const std::vector<std::string> kInputs = {"handset", "boom"};

class DeviceChoiceTest : public qvtest::AudioDeviceTest {
protected:
    void SetUp() override {
        AudioDeviceTest::SetUp();
        va::SetDevices(kOutputs, kInputs);
    }
};

std::string OutputCapsName(UINT id) {
    WAVEOUTCAPSA caps{};
    EXPECT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR) << "device " << id;
    return caps.szPname;
}

TEST_F(DeviceChoiceTest, TheLayerCountsAndNamesTheDriversDevices) {
    EXPECT_EQ(waveOutGetNumDevs(), kOutputs.size());
    EXPECT_EQ(waveInGetNumDevs(), kInputs.size());
    for (UINT id = 0; id < kOutputs.size(); ++id) {
        EXPECT_EQ(OutputCapsName(id), kOutputs[id]);
    }
    for (UINT id = 0; id < kInputs.size(); ++id) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), kInputs[id]);
    }
    // The mapper is the first device.
    EXPECT_EQ(OutputCapsName(WAVE_MAPPER), kOutputs[0]);
}

TEST_F(DeviceChoiceTest, TheLayerRefusesWhatNamesNoDevice) {
    WAVEOUTCAPSA out{};
    WAVEINCAPSA in{};
    const UINT beyondOut = static_cast<UINT>(kOutputs.size());
    const UINT beyondIn = static_cast<UINT>(kInputs.size());
    EXPECT_EQ(waveOutGetDevCapsA(beyondOut, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsA(beyondIn, &in, sizeof in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetDevCapsA(0, &out, sizeof out - 1), MMSYSERR_INVALPARAM);

    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, beyondOut, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(nullptr, beyondOut, &format, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(nullptr, beyondOut - 1, &format, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
    EXPECT_EQ(va::OpenOutputs(), 0u);
}

TEST_F(DeviceChoiceTest, ALongNameIsCutToTheCapsField) {
    const std::string longName(MAXPNAMELEN + 10, 'n');
    va::SetDevices({"first", longName}, {});
    EXPECT_EQ(OutputCapsName(1), longName.substr(0, MAXPNAMELEN - 1));
    EXPECT_EQ(waveInGetNumDevs(), 0u);
}

// What a device played, without the silent buffers around the frames.
std::vector<Bytes> Sound(const std::vector<Bytes>& played) {
    std::vector<Bytes> sound;
    for (const Bytes& buffer : played) {
        if (std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0; })) {
            sound.push_back(buffer);
        }
    }
    return sound;
}

TEST_F(DeviceChoiceTest, AnOutputOnDeviceOnePlaysThereOnly) {
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        frames.push_back(qvtest::FramePattern(kFrame, i + 1));
        qvtest::PutPattern(*store, kFrame, i + 1);
    }
    audio.outputDevice = 1;
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    ASSERT_EQ(va::FinishOutputOn(1, 25), 25u);
    EXPECT_EQ(Sound(va::PlayedOn(1)), frames);
    EXPECT_TRUE(va::PlayedOn(0).empty());
    EXPECT_TRUE(va::PlayedOn(2).empty());
}

TEST_F(DeviceChoiceTest, TwoOutputsOnTwoDevicesEachPlayTheirOwnStore) {
    auto otherStore = qvtest::MakeStore();
    CAudio other;
    other.frameBuffer = otherStore.get();
    other.outputDevice = 2;
    std::vector<Bytes> mine, theirs;
    for (uint32_t i = 0; i < kFrames; ++i) {
        mine.push_back(qvtest::FramePattern(kFrame, i + 1));
        qvtest::PutPattern(*store, kFrame, i + 1);
        theirs.push_back(qvtest::FramePattern(kFrame, i + 101));
        qvtest::PutPattern(*otherStore, kFrame, i + 101);
    }
    audio.outputDevice = 0;
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    ASSERT_EQ(other.WaveOutOpen(3), 1u);
    ASSERT_EQ(va::FinishOutputOn(0, 25), 25u);
    ASSERT_EQ(va::FinishOutputOn(2, 25), 25u);
    EXPECT_EQ(Sound(va::PlayedOn(0)), mine);
    EXPECT_EQ(Sound(va::PlayedOn(2)), theirs);
    EXPECT_TRUE(va::PlayedOn(1).empty());
    other.WaveOutClose();
}

TEST_F(DeviceChoiceTest, AnOutputOnNoSuchDeviceStaysClosed) {
    audio.outputDevice = static_cast<UINT>(kOutputs.size());
    EXPECT_EQ(audio.WaveOutOpen(3), 0u);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    EXPECT_TRUE(qvtest::NoneHeld(audio.outBuffers));
}

TEST_F(DeviceChoiceTest, TheListingFollowsTheLayer) {
    EXPECT_EQ(wave_devices::Count(wave_devices::kOutput), 3);
    EXPECT_EQ(wave_devices::Count(wave_devices::kInput), 2);
    struct Case {
        int32_t direction;
        int32_t index;
        bool found;
        const char* name;
    };
    const Case cases[] = {
        {wave_devices::kOutput, 0, true, "desk 1"},
        {wave_devices::kOutput, 2, true, "control room"},
        {wave_devices::kOutput, 3, false, ""},
        {wave_devices::kOutput, -1, false, ""},
        {wave_devices::kInput, 1, true, "boom"},
        {wave_devices::kInput, 2, false, ""},
        {2, 0, false, ""},
        {-1, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(wave_devices::Name(c.direction, c.index, &name), c.found)
            << c.direction << "/" << c.index;
        EXPECT_EQ(name, c.name) << c.direction << "/" << c.index;
    }
    EXPECT_EQ(wave_devices::Count(2), -1);
    EXPECT_EQ(wave_devices::Count(-1), -1);
}

}  // namespace
