// Device choice under Wine with the test's PulseAudio server: its sinks are
// WinMM's output devices, and a handle opened on the second sink plays
// there, and not on the default one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "library_api.h"
#include "piecewise_match.h"
#include "qvaudio_ext.h"
#include "signal_tools.h"

namespace {

// Lists the output devices through the library's exported functions, finds the second sink by its
// name, and plays an encoded chirp on a decoder opened for that device's index. Both sinks are
// recorded meanwhile: the second must match the chirp and the default must stay nearly silent. The
// fixture loads the library and checks that the exports, both recordings and the sink's name are
// there before a test body runs.
constexpr DWORD kDrainLimitMs = 10000;
constexpr DWORD kTailMs = 700;  // the sound server's latency, with a margin
// The voice engine's chirp to 3 kHz, judged as the sound tests judge it.
constexpr qvtest::MatchLimits kVoiceChirp{0.95, 0.9};

struct DeviceApi {
    explicit DeviceApi(const LoadedLibrary& library)
        : count(library.Get<decltype(&QVX_GetDeviceCount)>(ExportName("QVX_GetDeviceCount"))),
          name(library.Get<decltype(&QVX_GetDeviceName)>(ExportName("QVX_GetDeviceName"))),
          open(library.Get<decltype(&QVX_OpenAudioDecoder)>(ExportName("QVX_OpenAudioDecoder"))) {}
    // A failed export lookup leaves a null pointer, so SetUp checks this before anything is called
    // through them.
    bool Complete() const { return count != nullptr && name != nullptr && open != nullptr; }

    decltype(&QVX_GetDeviceCount) count;
    decltype(&QVX_GetDeviceName) name;
    decltype(&QVX_OpenAudioDecoder) open;
};

class DeviceChoice : public ::testing::Test {
protected:
    DeviceChoice()
        : library(ProgramFolder() + "qvaudio.dll"),
          api(library),
          devices(library),
          speakers("QV_MONITOR_RAW"),
          second("QV_SECOND_SINK_RAW") {}

    void SetUp() override {
        ASSERT_TRUE(library.Loaded());
        ASSERT_TRUE(api.Complete());
        ASSERT_TRUE(devices.Complete());
        ASSERT_TRUE(speakers.Available()) << "QV_MONITOR_RAW names the speakers' recording";
        ASSERT_TRUE(second.Available()) << "QV_SECOND_SINK_RAW names the second sink's recording";
        secondName = Environment("QV_SECOND_SINK_NAME");
        ASSERT_FALSE(secondName.empty()) << "QV_SECOND_SINK_NAME names the second sink";
    }

    // The position in the returned list is the device index. A device whose name can't be read
    // fails the test but still gets an empty entry, so the later ones keep their indices.
    std::vector<std::string> OutputNames() {
        std::vector<std::string> names;
        const int32_t count = devices.count(QVX_OUTPUT);
        for (int32_t i = 0; i < count; ++i) {
            char text[256];
            const int32_t length = devices.name(QVX_OUTPUT, i, text, sizeof text);
            EXPECT_GE(length, 0) << "device " << i;
            names.emplace_back(length >= 0 ? text : "");
        }
        return names;
    }

    // Must stay declared before api and devices: members are built in declaration order, and both
    // look up their functions in it.
    LoadedLibrary library;
    LibraryApi api;
    DeviceApi devices;
    MonitorRecording speakers;
    MonitorRecording second;
    std::string secondName;
};

TEST_F(DeviceChoice, EachSinkIsAnOutputDevice) {
    const std::vector<std::string> names = OutputNames();
    for (const std::string& name : names) {
        std::printf("output device: %s\n", name.c_str());
    }
    ASSERT_GE(names.size(), 2u);
    int seen = 0;
    for (const std::string& name : names) {
        // Adds one for each name that contains the sink's name; a substring is enough, so the
        // device name may carry more text.
        seen += name.find(secondName) != std::string::npos;
    }
    EXPECT_EQ(seen, 1) << "one device is the second sink";
    EXPECT_GE(devices.count(QVX_INPUT), 1);
    char text[8];
    // Valid indices end at size minus one, so the count itself is the first that must be refused.
    EXPECT_EQ(devices.name(QVX_OUTPUT, static_cast<int32_t>(names.size()), text, sizeof text), -1);
}

TEST_F(DeviceChoice, AHandleOnTheSecondSinkPlaysThereOnly) {
    const std::vector<std::string> names = OutputNames();
    int32_t index = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].find(secondName) != std::string::npos) {
            index = static_cast<int32_t>(i);
        }
    }
    ASSERT_GE(index, 0) << "no output device is named after " << secondName;

    VoiceStream stream = EncodeVoice(Chirp(2 * kSampleRate, 300, 3000, 12000));
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.playMode = 1;
    config.outputDevice = index;
    QVHANDLE decoder = devices.open(&config);
    ASSERT_NE(decoder, nullptr);
    // Marks are taken before the first frame goes in, so that sound recorded earlier stays out of
    // both comparisons.
    const size_t secondMark = second.Mark();
    const size_t speakersMark = speakers.Mark();
    uint32_t pts = 0;
    for (const Frame& frame : stream.frames) {
        ASSERT_EQ(api.input(decoder, frame.data(), static_cast<int32_t>(frame.size()),
                            kVoiceCodecType, pts, 0),
                  1);
        pts += 40;
    }
    // Polls every 20 ms until no frames are left, giving up after 10000 / 20 = 500 sleeps. The
    // check after the loop tells a drained queue from a timeout.
    for (DWORD waited = 0; api.getFrames(decoder) > 0 && waited < kDrainLimitMs; waited += 20) {
        Sleep(20);
    }
    ASSERT_EQ(api.getFrames(decoder), 0);
    // An empty queue doesn't mean the sound has reached the recordings, so the tail is waited out
    // before they are read.
    Sleep(kTailMs);
    const Pcm there = second.Since(secondMark);
    const Pcm elsewhere = speakers.Since(speakersMark);
    EXPECT_EQ(api.closeDecoder(decoder), 1);

    const qvtest::PiecewiseMatch match = qvtest::MatchPiecewise(stream.decoded, there);
    std::printf(
        "second sink: correlation %.4f (weakest of %d pieces %.4f), %d late buffer(s)%s%s; "
        "default sink level %.1f\n",
        match.correlation, match.piecesJudged, match.weakestCorrelation, match.slips,
        match.where.empty() ? "" : ": ", match.where.c_str(), Rms(elsewhere, 0, elsewhere.size()));
    // An empty string means the match is within the limits; otherwise the text shows up in the
    // failure message.
    EXPECT_EQ(qvtest::Mismatch(match, kVoiceChirp), "");
    EXPECT_LT(Rms(elsewhere, 0, elsewhere.size()), 50.0);
    // Reached with a failure only through the EXPECT checks, as a failed ASSERT has already left
    // the test.
    if (HasFailure()) {
        KeepForInspection("second-sink.raw", there);
        KeepForInspection("second-sink-reference.raw", stream.decoded);
    }
}

}  // namespace
