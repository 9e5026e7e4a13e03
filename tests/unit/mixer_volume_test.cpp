// Volume through the mixer lines and the output device, on described mixers.
#include <gtest/gtest.h>

#include "device/audio.h"
#include "device/mixer_volume.h"
#include "virtual_device_fixture.h"

namespace {

namespace va = platform::virtual_audio;
using platform::MixerModel;

// Runs CAudio and the free mixer functions against described mixers and then inspects the models
// they leave behind. A test installs its models with va::SetMixers, makes the calls, and reads
// values, write counts and open and close counts back through va::Mixers. The tables alter one
// property of a standard mixer per row, so a changed result points at that property. The virtual
// device is shared state, which is why the looping tests reset it before installing the next row's
// mixers. Tests that expect a device volume must open the wave output first.
constexpr DWORD kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;

DWORD Value(const MixerModel& mixer, DWORD componentType) {
    // The lookup is given a copy, so the caller's const model stays as it was.
    MixerModel copy = mixer;
    const platform::MixerControlModel* control =
        platform::FindModelControl(copy, componentType, kVolume);
    // The marker for a missing control differs from each volume these tests set, so a missing line
    // cannot pass for a quiet one.
    return control != nullptr ? control->value : 0xDEADBEEF;
}

// Sums the writes over destination lines and their sources, so a total of 0 shows that no control
// in the whole mixer was written, not just the one a test looks at.
int Writes(const MixerModel& mixer) {
    int writes = 0;
    for (const auto& destination : mixer.destinations) {
        for (const auto& control : destination.line.controls) {
            writes += control.writes;
        }
        for (const auto& source : destination.sources) {
            for (const auto& control : source.controls) {
                writes += control.writes;
            }
        }
    }
    return writes;
}

MixerModel WithoutMicrophone() {
    MixerModel mixer = va::StandardMixer(10, 20);
    // The source is given another type rather than removed: the line and its control still exist,
    // and only a search by component type can miss them.
    mixer.destinations[1].sources[0].componentType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    return mixer;
}

using MixerVolumeTest = qvtest::VirtualDeviceTest;

TEST_F(MixerVolumeTest, SpeakersVolumeReadAndWritten) {
    // The first argument is the speakers' starting volume, the second the microphone's.
    va::SetMixers({va::StandardMixer(1234, 0)});
    CAudio audio;
    EXPECT_EQ(audio.GetVolume(), 1234);
    EXPECT_EQ(audio.SetVolume(0x8000), 1u);
    EXPECT_EQ(audio.GetVolume(), 0x8000);
    EXPECT_EQ(CAudio::GetMixerVolume(3), 0);  // the microphone, untouched
    EXPECT_EQ(CAudio::SetMixerVolume(3, 99), 1u);
    EXPECT_EQ(CAudio::GetMixerVolume(3), 99);
    EXPECT_EQ(CAudio::GetMixerVolume(1), 0);  // the wave-out source's control
    EXPECT_EQ(va::OpenMixers(), 0);           // every mixer opened was closed
    EXPECT_EQ(va::Mixers()[0].opens, va::Mixers()[0].closes);
}

// A row per mixer set-up: what the reads and writes of mixer 0 give.
TEST_F(MixerVolumeTest, SpeakersVolumeOfMixerZero) {
    struct Row {
        const char* name;
        std::vector<MixerModel> mixers;
        // A read gives -1 when the control exists but its value cannot be fetched, and 0 when
        // there is no mixer, line or control to ask.
        int32_t get;
        uint32_t set;
    };
    MixerModel unreadable = va::StandardMixer(5, 0);
    // Only the read fails here. The row still expects SetVolume to give 1, so a write must not
    // depend on reading the old value first.
    unreadable.destinations[0].line.controls[0].readResult = MMSYSERR_ERROR;
    MixerModel unwritable = va::StandardMixer(5, 0);
    // The reverse case: the read still gives 5, while the refused write must come back as 0.
    unwritable.destinations[0].line.controls[0].writeResult = MIXERR_INVALVALUE;
    MixerModel noControl = va::StandardMixer(5, 0);
    noControl.destinations[0].line.controls.clear();
    MixerModel noSpeakers = va::StandardMixer(5, 0);
    noSpeakers.destinations[0].line.componentType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    MixerModel closed = va::StandardMixer(5, 0);
    closed.openResult = MMSYSERR_ALLOCATED;
    const Row rows[] = {
        {"no mixer", {}, 0, 0},
        {"mixer 0 cannot be opened", {closed}, 0, 0},
        {"the value cannot be read", {unreadable}, -1, 1},
        {"the value cannot be written", {unwritable}, 5, 0},
        {"no speakers volume control", {noControl}, 0, 0},
        {"no speakers line", {noSpeakers}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        va::Reset();
        va::SetMixers(row.mixers);
        CAudio audio;
        EXPECT_EQ(audio.GetVolume(), row.get);
        EXPECT_EQ(audio.SetVolume(7), row.set);
        // Checked on the failing rows too, since an early return must still close the mixer it
        // opened.
        EXPECT_EQ(va::OpenMixers(), 0);
    }
}

// The device takes one 16-bit level per channel in a DWORD, so the low half is repeated in both
// words: 0x00012345 keeps 0x2345 and becomes 0x23452345. The speakers control receives 0x00012345
// uncut.
TEST_F(MixerVolumeTest, SetVolumeGivesTheDeviceTheLow16BitsAndTheMixerTheWholeValue) {
    struct Row {
        uint32_t value;
        DWORD device;
    };
    const Row rows[] = {
        {0x00001234, 0x12341234},
        {0x00012345, 0x23452345},  // above 65535
        {0xFFFFFFFF, 0xFFFFFFFF},  // -1, as a new decoder handle applies it
    };
    va::SetMixers({va::StandardMixer()});
    CAudio audio;
    CAudioFrameBuffer* none = nullptr;
    audio.frameBuffer = none;
    // The output has to be open before the loop, because the device volume is compared on each
    // row.
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(audio.SetVolume(row.value), 1u);
        EXPECT_EQ(va::LastOutputVolume(), row.device);
        EXPECT_EQ(Value(va::Mixers()[0], MIXERLINE_COMPONENTTYPE_DST_SPEAKERS), row.value);
    }
    audio.WaveOutClose();
}

TEST_F(MixerVolumeTest, WithoutAMixerTheDeviceVolumeIsStillSet) {
    CAudio audio;
    ASSERT_EQ(audio.WaveOutOpen(3), 1u);
    // The result reports the mixer write, not the device's: it is 0 here although the device
    // receives 0x4321 in both words.
    EXPECT_EQ(audio.SetVolume(0x4321), 0u);
    EXPECT_EQ(va::OutputVolumeCalls(), 1);
    EXPECT_EQ(va::LastOutputVolume(), 0x43214321u);
    EXPECT_EQ(audio.GetVolume(), 0);
    audio.WaveOutClose();
}

// A row per system of mixers for the microphone step of the talk channel.
TEST_F(MixerVolumeTest, MicrophoneOnEveryMixer) {
    struct Row {
        const char* name;
        std::vector<MixerModel> mixers;
        int result;
        std::vector<DWORD> microphones;  // each mixer's wave-in source 0 afterwards
        // Serves as the expected number of closes as well. A 0 marks a mixer that was not
        // successfully opened, including one after the mixer where the walk stopped.
        std::vector<int> opens;
    };
    MixerModel failsToOpen = va::StandardMixer(0, 1);
    failsToOpen.openResult = MMSYSERR_NODRIVER;
    MixerModel sourceQueryFails = va::StandardMixer(0, 2);
    sourceQueryFails.destinations[1].sourceQueryResult = MMSYSERR_ERROR;
    MixerModel zeroLineId = va::StandardMixer(0, 3);
    // A line id of 0 is treated as no microphone found, so the value 3 must survive.
    zeroLineId.destinations[1].sources[0].lineId = 0;
    MixerModel noRecording = va::StandardMixer(0, 4);
    noRecording.destinations[1].sources.clear();
    // The microphone sits behind another source of the recording line.
    MixerModel second = va::StandardMixer(0, 5);
    platform::MixerLineModel line;
    line.componentType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
    line.controls.push_back(platform::MixerControlModel{});
    // Inserting at the front moves the microphone to index 1, which a search that looks only at
    // the first source would miss.
    second.destinations[1].sources.insert(second.destinations[1].sources.begin(), line);
    // A microphone elsewhere than among the recording sources does not count.
    MixerModel elsewhere = WithoutMicrophone();
    platform::MixerLineModel outsideMic;
    outsideMic.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    outsideMic.controls.push_back(platform::MixerControlModel{});
    outsideMic.controls.back().value = 6;
    // Joins the speakers destination, while the recording destination keeps no microphone. A write
    // to this one would show in the Writes total.
    elsewhere.destinations[0].sources.push_back(outsideMic);

    // The two longer rows show the difference between skipping and stopping. A mixer without a
    // microphone is passed over and the next one still gives 1. A mixer that fails to open ends
    // the walk with 0: the first keeps its new 65535, and the third is not opened.
    const Row rows[] = {
        {"no mixer", {}, 0, {}, {}},
        {"one mixer", {va::StandardMixer(0, 1)}, 1, {65535}, {1}},
        {"no microphone source", {WithoutMicrophone()}, 0, {0xDEADBEEF}, {1}},
        {"microphone after another source", {second}, 1, {65535}, {1}},
        {"microphone outside the recording line", {elsewhere}, 0, {0xDEADBEEF}, {1}},
        {"a source query fails", {sourceQueryFails}, 0, {2}, {1}},
        {"microphone line id 0", {zeroLineId}, 0, {3}, {1}},
        {"recording line without sources", {noRecording}, 0, {0xDEADBEEF}, {1}},
        {"the second of three cannot be opened",
         {va::StandardMixer(0, 1), failsToOpen, va::StandardMixer(0, 1)},
         0,
         {65535, 1, 1},
         {1, 0, 0}},
        {"one of two without microphone",
         {WithoutMicrophone(), va::StandardMixer(0, 1)},
         1,
         {0xDEADBEEF, 65535},
         {1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        va::Reset();
        va::SetMixers(row.mixers);
        EXPECT_EQ(SetAllMixersVolume(3, 65535), row.result);
        const std::vector<MixerModel> after = va::Mixers();
        // The sizes must agree before the loop uses one index for the mixers and both expectation
        // lists.
        ASSERT_EQ(after.size(), row.microphones.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& recording = after[i].destinations[1];
            // Reads the last source because the microphone is last in these set-ups, even where
            // another source was put before it.
            const DWORD mic =
                recording.sources.empty() || recording.sources.back().componentType !=
                                                 MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE
                    ? 0xDEADBEEF
                    : recording.sources.back().controls[0].value;
            EXPECT_EQ(mic, row.microphones[i]);
            EXPECT_EQ(after[i].opens, row.opens[i]);
            EXPECT_EQ(after[i].closes, row.opens[i]);
            if (mic != 65535) {
                EXPECT_EQ(Writes(after[i]), 0);  // a skipped mixer is not changed
            }
        }
        EXPECT_EQ(va::OpenMixers(), 0);
    }
}

// Only 1, 2 and 3 pick a source line. Other selectors tried here, 0 included, fall back to the
// speakers destination instead of being refused.
TEST_F(MixerVolumeTest, SelectorsNameLines) {
    EXPECT_EQ(ComponentTypeForSelector(1), MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    EXPECT_EQ(ComponentTypeForSelector(2), MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER);
    EXPECT_EQ(ComponentTypeForSelector(3), MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    EXPECT_EQ(ComponentTypeForSelector(0), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(ComponentTypeForSelector(4), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    EXPECT_EQ(ComponentTypeForSelector(77), MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
}

}  // namespace
