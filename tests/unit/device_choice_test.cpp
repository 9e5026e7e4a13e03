// Device choice: the wave layer's device ids and names, the device object
// opened on one of them, and the library's listing of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "audio_device_fixture.h"
#include "device/wave_devices.h"
#include "framebuffer/g711_decoder.h"
#include "qvaudio_ext.h"

namespace {

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;

// Exercises device selection at three levels over a scripted list of devices: the wave calls
// themselves, a CAudio object with its outputDevice, and the handles of the QVX extension. The
// fixture installs three outputs and two inputs before each test, and some tests then replace that
// list. Playback tests queue frames with known bytes, open on one index, have the virtual layer
// finish buffers there, and compare what each device received. Checking the other devices too
// shows sound that went astray, not just sound that is missing.
constexpr int32_t kFrame = 640;
// Enough for the store to start playing (it waits for a reserve).
constexpr uint32_t kFrames = 12;
// A position in this list is the device id the tests use. The lists differ in length, so index 2
// names an output but no input, and mixing up the directions shows. Later tables repeat these
// names and counts as literals and must change with them.
const std::vector<std::string> kOutputs = {"desk 1", "desk 2", "control room"};
const std::vector<std::string> kInputs = {"handset", "boom"};

class DeviceChoiceTest : public qvtest::AudioDeviceTest {
protected:
    // The list goes in after the base set-up, so nothing done there can replace it.
    void SetUp() override {
        AudioDeviceTest::SetUp();
        va::SetDevices(kOutputs, kInputs);
    }
};

// EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. The
// caps start zeroed, so a refused call that writes nothing yields an empty name.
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
    // Ids count from 0, so the size of a list is the first id that names nothing: 3 for outputs, 2
    // for inputs.
    const UINT beyondOut = static_cast<UINT>(kOutputs.size());
    const UINT beyondIn = static_cast<UINT>(kInputs.size());
    EXPECT_EQ(waveOutGetDevCapsA(beyondOut, &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInGetDevCapsA(beyondIn, &in, sizeof in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetDevCapsA(0, &out, sizeof out - 1), MMSYSERR_INVALPARAM);

    // The fields agree with each other: one channel of 16 bits makes a 2-byte block, and 8000
    // blocks a second make 16000 bytes. The device id is then the only reason left to refuse an
    // open.
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, beyondOut, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // A query only asks whether the format could be opened, so it takes no handle pointer. It must
    // still check the id: 3 is refused, 2 is accepted.
    EXPECT_EQ(waveOutOpen(nullptr, beyondOut, &format, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(nullptr, beyondOut - 1, &format, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
    // Neither the refused open nor the query that succeeded may leave a device open.
    EXPECT_EQ(va::OpenOutputs(), 0u);
}

TEST_F(DeviceChoiceTest, ALongNameIsCutToTheCapsField) {
    // Ten characters more than the whole field. The last place belongs to the terminator, so
    // MAXPNAMELEN - 1 characters survive.
    const std::string longName(MAXPNAMELEN + 10, 'n');
    va::SetDevices({"first", longName}, {});
    EXPECT_EQ(OutputCapsName(1), longName.substr(0, MAXPNAMELEN - 1));
    EXPECT_EQ(waveInGetNumDevs(), 0u);
}

// What a device played, without the silent buffers around the frames.
std::vector<Bytes> Sound(const std::vector<Bytes>& played) {
    std::vector<Bytes> sound;
    for (const Bytes& buffer : played) {
        // Buffers are kept or dropped whole and stay in order. A frame of nothing but zeros would
        // be dropped as well, so frames to be compared need at least one non-zero byte.
        if (std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0; })) {
            sound.push_back(buffer);
        }
    }
    return sound;
}

TEST_F(DeviceChoiceTest, AnOutputOnDeviceOnePlaysThereOnly) {
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        // The expected frame and the stored one are made from the same size and seed. Each frame
        // has its own seed, so the comparison also covers the order.
        frames.push_back(qvtest::FramePattern(kFrame, i + 1));
        qvtest::PutPattern(*store, kFrame, i + 1);
    }
    // WaveOutOpen takes no device argument, so the choice has to be in place before the call.
    audio.outputDevice = 1;
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    // Finishing 25 buffers goes well past the 12 queued frames, so all of them get played; Sound
    // then strips the silent buffers.
    ASSERT_EQ(va::FinishOutputOn(1, 25), 25u);
    EXPECT_EQ(Sound(va::PlayedOn(1)), frames);
    EXPECT_TRUE(va::PlayedOn(0).empty());
    EXPECT_TRUE(va::PlayedOn(2).empty());
}

TEST_F(DeviceChoiceTest, TwoOutputsOnTwoDevicesEachPlayTheirOwnStore) {
    // Declared before `other`, which holds only a raw pointer to it, so the store is destroyed
    // after the object that reads it.
    auto otherStore = qvtest::MakeStore();
    CAudio other;
    other.frameBuffer = otherStore.get();
    other.outputDevice = 2;
    std::vector<Bytes> mine, theirs;
    for (uint32_t i = 0; i < kFrames; ++i) {
        mine.push_back(qvtest::FramePattern(kFrame, i + 1));
        qvtest::PutPattern(*store, kFrame, i + 1);
        // Seeds 101 to 112 here against 1 to 12 for the first store, so no seed is shared and a
        // frame on the wrong device is noticed.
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
    // A refused open returns 0 where a successful one returns 1, and it must leave neither an open
    // device nor a held output buffer.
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
    // The rows for directions 2 and -1 use index 0, which is valid in both real directions, so
    // only the direction can cause the refusal.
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
    // An unknown direction gives -1, which a caller can tell from 0, the count of a direction
    // without devices.
    EXPECT_EQ(wave_devices::Count(2), -1);
    EXPECT_EQ(wave_devices::Count(-1), -1);
}

// The extension's calls over the same devices. -----------------------------

TEST_F(DeviceChoiceTest, TheExtensionCountsDevicesAndRefusesAnUnknownDirection) {
    struct Case {
        int32_t direction;
        int32_t count;
        int32_t lastError;
    };
    const Case cases[] = {
        {QVX_OUTPUT, 3, QVX_OK},
        {QVX_INPUT, 2, QVX_OK},
        {2, -1, QVX_ERR_DEVICE},
        {-1, -1, QVX_ERR_DEVICE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVX_GetDeviceCount(c.direction), c.count) << c.direction;
        EXPECT_EQ(QVX_GetLastError(), c.lastError) << c.direction;
    }
}

// The result is the length of the full name in bytes without its terminator, however little was
// written, so a caller can ask with size 0 and then provide result + 1 bytes. The second name's
// literal is in two pieces because the "c" after \xBC would otherwise be read as another hex
// digit.
TEST_F(DeviceChoiceTest, TheExtensionNamesDevicesWithinTheCallersBuffer) {
    // "K", then a two-byte character: a cut never keeps half of it.
    va::SetDevices({"desk 1",
                    "K\xC3\xBC"
                    "che"},
                   {"handset"});
    struct Case {
        int32_t direction;
        int32_t index;
        int32_t size;
        bool nullName;
        int32_t result;
        int32_t lastError;
        // Null means that the caller's buffer must stay untouched, which differs from "", where a
        // terminator is written.
        const char* written;
    };
    // With size 5, "desk 1" leaves room for four bytes and a terminator. The second name has six
    // bytes: size 3 has room for "K" and half of the next character, so only "K" is written, while
    // size 4 takes the character whole.
    const Case cases[] = {
        {QVX_OUTPUT, 0, 64, false, 6, QVX_OK, "desk 1"},
        {QVX_OUTPUT, 0, 7, false, 6, QVX_OK, "desk 1"},
        {QVX_OUTPUT, 0, 5, false, 6, QVX_OK, "desk"},
        {QVX_OUTPUT, 0, 1, false, 6, QVX_OK, ""},
        {QVX_OUTPUT, 1, 3, false, 6, QVX_OK, "K"},
        {QVX_OUTPUT, 1, 4, false, 6, QVX_OK, "K\xC3\xBC"},
        {QVX_INPUT, 0, 64, false, 7, QVX_OK, "handset"},
        {QVX_OUTPUT, 0, 0, true, 6, QVX_OK, nullptr},
        {QVX_OUTPUT, 0, 0, false, 6, QVX_OK, nullptr},
        {QVX_OUTPUT, 0, 8, true, -1, QVX_ERR_NULL_ARGUMENT, nullptr},
        {QVX_OUTPUT, 0, -1, false, -1, QVX_ERR_RANGE, nullptr},
        {QVX_OUTPUT, 2, 64, false, -1, QVX_ERR_DEVICE, nullptr},
        {QVX_OUTPUT, -1, 64, false, -1, QVX_ERR_DEVICE, nullptr},
        {QVX_INPUT, 1, 64, false, -1, QVX_ERR_DEVICE, nullptr},
        {5, 0, 64, false, -1, QVX_ERR_DEVICE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.direction << "/" << c.index << " size " << c.size);
        char name[64];
        // The fill makes an untouched buffer recognisable. Its 64 bytes equal the largest size in
        // the table, so no row claims more room than there is.
        std::memset(name, '#', sizeof name);
        EXPECT_EQ(QVX_GetDeviceName(c.direction, c.index, c.nullName ? nullptr : name, c.size),
                  c.result);
        EXPECT_EQ(QVX_GetLastError(), c.lastError);
        if (c.written != nullptr) {
            EXPECT_STREQ(name, c.written);
        } else {
            EXPECT_EQ(name[0], '#') << "nothing written";
        }
    }
}

// 20 ms G.711 frames of codes that never decode to silence, and what they decode to.
struct G711Stream {
    // One byte per sample, 160 to a frame; the entry at the same position in `decoded` holds 320
    // bytes, two per sample.
    std::vector<Bytes> frames;
    std::vector<Bytes> decoded;
};

// Codes run through (seed + 37 * frame + 11 * i) modulo 112. With seed 3 the first frame starts 3,
// 14, 25, and at i = 10 the sum 113 wraps to 1. The 37 gives successive frames different starting
// codes, so frames in the wrong order do not compare equal.
G711Stream MuLawStream(uint32_t frames, uint8_t seed) {
    G711Stream stream;
    for (uint32_t f = 0; f < frames; ++f) {
        Bytes codes(160);
        Bytes pcm;
        for (size_t i = 0; i < codes.size(); ++i) {
            codes[i] = static_cast<uint8_t>((seed + 37 * f + 11 * i) % 0x70);  // |value| > 0
            // The expected samples come from the library's own decoder, so these tests check where
            // the sound goes, not whether the expansion is right.
            const int16_t value = CG711Decoder::Expand(CG711Decoder::Law::kMuLaw, codes[i]);
            // Low byte first, as 16-bit PCM is laid out: a sample of -2 becomes FE FF.
            pcm.push_back(static_cast<uint8_t>(value & 0xFF));
            pcm.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        }
        stream.frames.push_back(codes);
        stream.decoded.push_back(pcm);
    }
    return stream;
}

// Fields not set here stay zero. An index of -1 asks for the default device.
QVHANDLE OpenOn(int32_t outputDevice) {
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.playMode = 1;
    config.outputDevice = outputDevice;
    return QVX_OpenAudioDecoder(&config);
}

// A failed ASSERT leaves only this helper, not the test that called it; the test goes on and its
// playback checks see the missing frames.
void FeedAll(QVHANDLE handle, const G711Stream& stream) {
    int64_t pts = 1000;
    for (const Bytes& frame : stream.frames) {
        ASSERT_EQ(QVX_InputAudioFrame(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                      QVX_CODEC_PCMU, 0, pts),
                  1);
        // 160 codes at 8000 a second last 20 ms, so the timestamps advance without gaps.
        pts += 20;
    }
}

TEST_F(DeviceChoiceTest, AnExtensionHandleOnDeviceOnePlaysThereOnly) {
    const G711Stream stream = MuLawStream(kFrames, 3);
    QVHANDLE handle = OpenOn(1);
    ASSERT_NE(handle, nullptr);
    FeedAll(handle, stream);
    ASSERT_EQ(va::FinishOutputOn(1, 25), 25u);
    EXPECT_EQ(Sound(va::PlayedOn(1)), stream.decoded);
    EXPECT_TRUE(va::PlayedOn(0).empty());
    EXPECT_TRUE(va::PlayedOn(2).empty());
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
}

TEST_F(DeviceChoiceTest, TwoExtensionHandlesOnTwoDevicesKeepTheirStreamsApart) {
    const G711Stream first = MuLawStream(kFrames, 5);
    // Seeds 5 and 61 lie 56 apart modulo 112. Only frames 56 positions apart would make up that
    // difference, so no frame of one 12-frame stream equals a frame of the other.
    const G711Stream second = MuLawStream(kFrames, 61);
    // The default resolves to device 0, which is where this stream is looked for below.
    QVHANDLE onDefault = OpenOn(-1);
    QVHANDLE onLast = OpenOn(2);
    ASSERT_NE(onDefault, nullptr);
    ASSERT_NE(onLast, nullptr);
    FeedAll(onDefault, first);
    FeedAll(onLast, second);
    ASSERT_EQ(va::FinishOutputOn(0, 25), 25u);
    ASSERT_EQ(va::FinishOutputOn(2, 25), 25u);
    EXPECT_EQ(Sound(va::PlayedOn(0)), first.decoded);
    EXPECT_EQ(Sound(va::PlayedOn(2)), second.decoded);
    EXPECT_EQ(QV_CloseAudioDecoder(onDefault), 1);
    EXPECT_EQ(QV_CloseAudioDecoder(onLast), 1);
}

TEST_F(DeviceChoiceTest, AnExtensionOpenOnNoSuchDeviceFailsAndSaysWhy) {
    // The first two lie past the last index, 2. -1 is absent because it means the default, but the
    // other negative values must not be taken for it.
    for (int32_t index : {3, 4, -2, INT32_MIN}) {
        EXPECT_EQ(OpenOn(index), nullptr) << index;
        EXPECT_EQ(QVX_GetLastError(), QVX_ERR_DEVICE) << index;
    }
    EXPECT_EQ(va::OpenOutputs(), 0u);
    // A device that is listed but does not open.
    va::Script script;
    // Index 1 exists, so the refusal now comes from the open itself and must be reported with a
    // different error than an unknown index.
    script.outputOpen = MMSYSERR_ALLOCATED;
    va::SetScript(script);
    EXPECT_EQ(OpenOn(1), nullptr);
    EXPECT_EQ(QVX_GetLastError(), QVX_ERR_DEVICE_OPEN);
}

}  // namespace
