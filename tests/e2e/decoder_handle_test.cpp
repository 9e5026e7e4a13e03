// The decoder family end to end: compressed frames through the exports, the
// real codecs, the store and the output device, out of the virtual device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <climits>
#include <vector>

#include "amr_files.h"
#include "handle_cast.h"
#include "hi_voice.h"
#include "store_fixture.h"
#include "device/audio.h"
#include "interface/audio_dec.h"
#include "interface/module.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;
using qvtest::Frames;

namespace {

constexpr size_t kQueued = 10;  // buffers the output keeps queued
constexpr uint32_t kFrameBytes = 640;
constexpr uint32_t kSpeakersStart = 1000;

// Reads one fixed control: the first of the first line of the first mixer. Without a mixer the
// answer is 0, the same as a control set to 0, so a test that expects 0 here can't tell the two
// apart. A mixer model must have at least one destination with one control.
DWORD SpeakersVolume() {
    std::vector<platform::MixerModel> mixers = va::Mixers();
    return mixers.empty() ? 0 : mixers[0].destinations[0].line.controls[0].value;
}

// An empty buffer counts as silent too, because all_of is true for an empty range.
bool Silent(const std::vector<uint8_t>& buffer) {
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
}

// Gives each test a virtual output and one speakers mixer. Open remembers each handle so that
// TearDown closes it; a test that closes a handle itself must also clear the list, or the handle
// would be closed twice.
class DecoderHandle : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(kSpeakersStart, 0)});
    }
    void TearDown() override {
        for (QVHANDLE handle : handles) {
            EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        }
        // Counted after the closes and before the reset, so an output that a close left running
        // shows up here.
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }

    QVHANDLE Open(int32_t bufferMode, int32_t playMode) {
        QVHANDLE handle = QV_OpenAudioDecoder(bufferMode, playMode);
        EXPECT_NE(handle, nullptr);
        // A failed open is reported but doesn't end the test, and null is kept off the list so
        // that TearDown doesn't close it. The caller still gets null back.
        if (handle != nullptr) {
            handles.push_back(handle);
        }
        return handle;
    }

    // 40 ms voice frames of a tone, through codec type 2 (engine id 36).
    static Frames ToneFrames(size_t count, double hz = 440) {
        // Encoding cuts the tone every 320 samples, so ToneFrames(10) encodes 3200 samples into
        // ten frames.
        return qvtest::EncodeVoice(qvtest::Tone(320 * count, hz, 6000), HI_VOICE_CODEC_G726_16,
                                   320);
    }

    // Feeds the frames one by one, each of which must be accepted with 1. A failed ASSERT leaves
    // this helper but not the calling test. With the default arguments every frame has the
    // timestamp 0.
    static void Input(QVHANDLE handle, const Frames& frames, int32_t type, int64_t firstPts = 0,
                      int64_t step = 0) {
        for (size_t i = 0; i < frames.size(); ++i) {
            // With firstPts 1000 and step 40, frame 3 gets 1120. The export takes the 64-bit value
            // as two 32-bit halves, low half first; the shift is done unsigned, so a negative
            // timestamp splits cleanly too.
            int64_t pts = firstPts + step * static_cast<int64_t>(i);
            ASSERT_EQ(QV_InputAudioBuffer(handle, frames[i].data(),
                                          static_cast<int32_t>(frames[i].size()), type,
                                          static_cast<uint32_t>(pts),
                                          static_cast<uint32_t>(static_cast<uint64_t>(pts) >> 32)),
                      1)
                << "frame " << i;
        }
    }

    std::vector<QVHANDLE> handles;
};

TEST_F(DecoderHandle, AmrAndVoiceFramesPlayAsTheirDecodedPcmInOrder) {
    std::string dir = qvtest::MakeScratchDir("decoder_handle_amr");
    qvtest::AmrStream amr = qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), 7, dir);
    ASSERT_GE(amr.frames.size(), 30u);
    Frames amrFrames(amr.frames.begin(), amr.frames.begin() + 30);
    Frames g726 = ToneFrames(10, 440);
    Frames dvi4 = qvtest::EncodeVoice(qvtest::Tone(3200, 700, 6000), HI_VOICE_CODEC_DVI4, 320);

    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < amrFrames.size(); ++i) {
        // An AMR frame is 160 samples, so frame 2 is compared with samples 320 to 479 of the
        // reference decode.
        expected.push_back(qvtest::PcmBytes(
            std::vector<int16_t>(amr.reference.begin() + static_cast<long>(160 * i),
                                 amr.reference.begin() + static_cast<long>(160 * (i + 1)))));
    }
    // Each codec's frames are decoded in a run of their own and appended in the order of the
    // inputs below, as the comparison goes by position.
    for (const Frames& pcm : {qvtest::DecodeVoice(g726, HI_VOICE_CODEC_G726_16),
                              qvtest::DecodeVoice(dvi4, HI_VOICE_CODEC_DVI4)}) {
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }

    QVHANDLE handle = Open(0, 2);  // live, without the re-open
    Input(handle, amrFrames, 1);
    Input(handle, g726, 2);
    Input(handle, dvi4, 3);
    // The device is stepped by hand, so nothing has been taken yet: 30 + 10 + 10 = 50 frames wait.
    ASSERT_EQ(QV_AudioDecGetFrames(handle), static_cast<int32_t>(expected.size()));

    // The ten buffers queued at the open have to finish before the first frame is heard, so 50
    // frames need 60 finished buffers.
    ASSERT_EQ(va::FinishOutput(kQueued + expected.size()), kQueued + expected.size());
    std::vector<std::vector<uint8_t>> played = va::Played();
    ASSERT_GE(played.size(), kQueued + expected.size());
    for (size_t i = 0; i < kQueued; ++i) {
        EXPECT_TRUE(Silent(played[i])) << "the buffers queued at the open hold silence";
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(played[kQueued + i], expected[i]) << "frame " << i;
    }
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
}

TEST_F(DecoderHandle, AnOpenWithoutAnOutputDeviceFails) {
    va::Script failing;
    failing.outputOpen = MMSYSERR_NODRIVER;
    va::SetScript(failing);
    // Calls the export directly, since the fixture's Open would report the expected null as a
    // failure.
    EXPECT_EQ(QV_OpenAudioDecoder(0, 1), nullptr);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    failing = va::Script{};
    failing.outputPrepareFailures = 5;  // five results of 5 fail the open too
    va::SetScript(failing);
    EXPECT_EQ(QV_OpenAudioDecoder(0, 1), nullptr);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    // With the script cleared the same arguments open again, so the two failures left nothing
    // behind that blocks a later open.
    va::SetScript(va::Script{});
    EXPECT_NE(Open(0, 1), nullptr);
}

TEST_F(DecoderHandle, RefusedFramesReturnMinusOne) {
    QVHANDLE handle = Open(0, 1);
    Frames voice = ToneFrames(1);
    // The accepted types are 1 to 3, so 0 and 4 are the nearest values on either side. The data is
    // a valid voice frame, which leaves the type as the reason for the refusal.
    for (int32_t type : {0, 4, -1, INT32_MAX}) {
        EXPECT_EQ(QV_InputAudioBuffer(handle, voice[0].data(),
                                      static_cast<int32_t>(voice[0].size()), type, 0, 0),
                  -1)
            << "type " << type;
    }
    const uint8_t shortAmr[] = {0x3C, 1, 2, 3};  // mode 7 announces 31 payload bytes
    // The mode is in bits 3 to 6 of the first byte: 0x3C >> 3 is 7. Such a frame takes 32 bytes
    // with its header, and four are given.
    EXPECT_EQ(QV_InputAudioBuffer(handle, shortAmr, sizeof shortAmr, 1, 0, 0), -1);
    EXPECT_EQ(QV_InputAudioBuffer(handle, nullptr, 32, 2, 0, 0), -1);
    // A refused frame must not reach the store, not even as an empty entry.
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
}

// One pair of open arguments and what the handle should make of them. Two tests walk the same
// table.
struct OpenCase {
    int32_t bufferMode, playMode;
    // Frames that must be waiting before live play-out starts.
    uint32_t threshold;
    int32_t mode;  // 1 live, 0 file
    // Whether the input that leaves 201 frames waiting closes the output and opens a new one.
    bool reopens;
};

// Buffer mode 1 gives a reserve of 20, while 0 and 7 give 8. Play mode 0 is file mode, 1 is live
// with the re-open, and 2 is live without it.
constexpr OpenCase kOpenCases[] = {
    {0, 1, 8, 1, true},
    {1, 1, 20, 1, true},
    {1, 0, 20, 0, false},
    {7, 2, 8, 1, false},
};

TEST_F(DecoderHandle, OpenArgumentsChooseTheReserveAndTheMode) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(::testing::Message() << "open(" << c.bufferMode << ", " << c.playMode << ")");
        QVHANDLE handle = Open(c.bufferMode, c.playMode);
        CAudioFrameBuffer* store = qvtest::DecoderOf(handle)->Store();
        EXPECT_EQ(store->startThreshold.load(), c.threshold);
        EXPECT_EQ(store->mode.load(), c.mode);
        EXPECT_EQ(va::LastOutputVolume(), 0xFFFFFFFFu) << "a new handle applies the volume -1";

        // Live play-out waits for its reserve; file mode plays at once.
        Input(handle, ToneFrames(c.threshold - 1), 2);
        // Each finished buffer asks the store for a frame, so this is ten requests.
        va::FinishOutput(kQueued);
        // One frame short of the reserve, live mode gives nothing: open(0, 1) still has its 7.
        // File mode with 19 frames serves all ten requests and has 9 left.
        EXPECT_EQ(QV_AudioDecGetFrames(handle),
                  int32_t(c.threshold - 1) - (c.mode == 1 ? 0 : int32_t(kQueued)));
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        handles.clear();
    }
}

TEST_F(DecoderHandle, LiveModeStartsOverAfterAnInputThatLeaves201Frames) {
    // Encoded once for all cases, with one frame more than the store can hold.
    Frames frames = ToneFrames(CAudioFrameBuffer::kMaxFrames + 1);
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(::testing::Message() << "open(" << c.bufferMode << ", " << c.playMode << ")");
        // The volume calls are counted below, so each case has to start from a fresh count.
        va::Reset();
        QVHANDLE handle = Open(c.bufferMode, c.playMode);
        // Opening an output sets its volume once, which makes the number of volume calls the
        // number of opens.
        ASSERT_EQ(va::OutputVolumeCalls(), 1) << "one output opened";
        Input(handle, Frames(frames.begin(), frames.begin() + 200), 2);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 200);
        EXPECT_EQ(va::OutputVolumeCalls(), 1) << "200 frames are not too many";

        // The 201st frame passes the bound. Where the output is re-opened, that frame goes with
        // the rest: the count drops to 0, not to 1.
        Input(handle, Frames(frames.begin() + 200, frames.begin() + 201), 2);
        if (c.reopens) {
            EXPECT_EQ(QV_AudioDecGetFrames(handle), 0) << "the store starts over empty";
            EXPECT_EQ(va::OutputVolumeCalls(), 2) << "a new output was opened";
            EXPECT_EQ(va::OpenOutputs(), 1u);
            // The new output is filled with its ten buffers straight away, like the first one.
            EXPECT_EQ(va::QueuedOutput(), kQueued);
            EXPECT_NE(qvtest::DecoderOf(handle)->Device(), nullptr);
        } else {
            // Without the re-open the store fills up to its own limit. The last frame is one too
            // many; its input still returns 1, but the count stays at kMaxFrames.
            Input(handle, Frames(frames.begin() + 201, frames.end()), 2);
            EXPECT_EQ(QV_AudioDecGetFrames(handle), int32_t(CAudioFrameBuffer::kMaxFrames));
            EXPECT_EQ(va::OutputVolumeCalls(), 1) << "never re-opened";
        }
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        handles.clear();
    }
}

TEST_F(DecoderHandle, PauseWithOneSilencesAnyOtherValueResumesAndEmpties) {
    QVHANDLE handle = Open(0, 2);
    Input(handle, ToneFrames(20), 2);
    EXPECT_EQ(QVAD_PCPause(handle, 1), 0u);
    va::ClearPlayed();
    // Fifteen buffers finish, so fifteen frames are taken. The first ten to play were queued at
    // the open, and the next five were filled during the pause.
    ASSERT_EQ(va::FinishOutput(kQueued + 5), kQueued + 5);
    std::vector<std::vector<uint8_t>> played = va::Played();
    // Skips the buffers from the open, whose silence would say nothing about the pause.
    for (size_t i = kQueued; i < played.size(); ++i) {
        EXPECT_TRUE(Silent(played[i])) << "buffer " << i;
    }
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 20 - 15) << "frames are still taken while paused";

    for (int32_t resume : {0, 2, -1, INT32_MIN}) {
        SCOPED_TRACE(resume);
        EXPECT_EQ(QVAD_PCPause(handle, 1), 0u);
        // Puts frames in before each resume, so that the count of 0 afterwards comes from the
        // resume and not from a store that was empty anyway.
        Input(handle, ToneFrames(12), 2);
        EXPECT_EQ(QVAD_PCPause(handle, resume), 0u);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), 0) << "resuming empties the store";
        EXPECT_EQ(qvtest::DecoderOf(handle)->Device()->paused.load(), 0u);
    }
    Input(handle, ToneFrames(30), 2);
    va::ClearPlayed();
    // The first ten to finish were queued before these frames came in, so sound can be heard from
    // the eleventh on. The last of twenty is well past that.
    va::FinishOutput(2 * kQueued);
    played = va::Played();
    EXPECT_FALSE(Silent(played.back())) << "sound again after the resume";
}

TEST_F(DecoderHandle, FileModeFollowsTheHostClock) {
    QVHANDLE handle = Open(0, 0);
    // The timestamps run 1000, 1040 and so on up to 1360.
    Input(handle, ToneFrames(10), 2, 1000, 40);
    QVAD_SetPts(handle, 1000, 0, 0, 0);
    // Ten requests take a single frame: the one stamped 1000 is due, and the rest wait for the
    // clock.
    va::FinishOutput(kQueued);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 9) << "only the frame at the clock plays";
    int64_t current = -1, next = -1;
    QVAD_GetPts(handle, &current, &next);
    EXPECT_EQ(current, 1000);
    EXPECT_EQ(next, 1040);

    QVAD_SetPts(handle, 1040, 0, 0, 0);
    va::FinishOutput(kQueued);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 8);
    QVAD_SetPts(handle, 1200, 0, 0, 0);
    // At clock 1200 the frames 1080, 1120, 1160 and 1200 are due, but a buffer takes one frame.
    // Three buffers therefore leave 5 of 8, and the last one played is 1160.
    va::FinishOutput(3);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 5);
    // Either position can be asked for alone; null for the next one is accepted.
    QVAD_GetPts(handle, &current, nullptr);
    EXPECT_EQ(current, 1160);

    // The high halves count: a clock 2^32 ms on lets every frame go.
    QVAD_SetPts(handle, 0, 1, 0, 0);
    EXPECT_EQ(qvtest::DecoderOf(handle)->Store()->referencePts.load(), int64_t(1) << 32);
}

TEST_F(DecoderHandle, ClearAudioFramesPassesTheStoresResults) {
    QVHANDLE handle = Open(0, 2);
    Input(handle, ToneFrames(25), 2, 100, 40);
    int64_t current = -1, next = -1;
    // The amount comes as low half, then high half: 10 and 0 here.
    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 0, 1, 10, 0, &current, &next), 0u);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 10) << "the ten newest stay";
    // 2^32 in the high half keeps them all; the low half alone would be 0,
    // which empties the store.
    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 0, 1, 0, 1, &current, &next), 0u);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 10);
    // The store's error codes come back unchanged. Mode 1 is refused with direction 0 but empties
    // the store with direction 1, and mode 4 has a code of its own.
    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 1, 0, 0, 0, &current, &next), 0x80F0000Eu);
    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 4, 0, 0, 0, &current, &next), 0x80F00002u);
    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 1, 1, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
}

// The amount is both halves joined: a high half of 1 is 2^32, never 0 (the
// reset rule) nor 1.
TEST_F(DecoderHandle, ClearAudioFramesJoinsTheAmountsHalves) {
    struct Case {
        uint32_t mode;
        uint32_t direction;
        uint32_t low;
        uint32_t high;
        // Frames that should remain of the 25 put in.
        int32_t left;
    };
    const Case cases[] = {
        // Keep the newest 2^32 (or more): all.
        {0, 1, 0, 1, 25},
        {0, 1, 5, 1, 25},
        {0, 1, 24, 0, 24},
        // Skip 2^32: all but the last.
        {0, 0, 0, 1, 1},
        {0, 0, 3, 0, 22},
        // Every difference from the last input is below 2^32: down to one.
        {2, 1, 0, 1, 1},
    };
    const Frames frames = ToneFrames(25);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " direction " << c.direction
                                        << " amount " << c.high << ":" << c.low);
        // A new handle for each case, as a clear changes the store. They stay open side by side
        // until TearDown closes them.
        QVHANDLE handle = Open(0, 2);
        Input(handle, frames, 2, 100, 40);
        int64_t current = -1, next = -1;
        EXPECT_EQ(
            QVAD_ClearAudioFrames(handle, c.mode, c.direction, c.low, c.high, &current, &next), 0u);
        EXPECT_EQ(QV_AudioDecGetFrames(handle), c.left);
        // The oldest frames go first, so the next timestamp tells how many went: with 24 left it
        // is 140, and with one left it is 1060, the last input.
        EXPECT_EQ(next, 100 + 40 * (25 - c.left));
    }
}

TEST_F(DecoderHandle, MuteAndStopFileReachTheStore) {
    QVHANDLE handle = Open(0, 2);
    EXPECT_EQ(QV_SetMuteAudio(handle, 1), 1);
    Input(handle, ToneFrames(20), 2);
    va::ClearPlayed();
    va::FinishOutput(kQueued + 5);
    std::vector<std::vector<uint8_t>> played = va::Played();
    EXPECT_TRUE(Silent(played.back()));
    // Muted frames are used up like any others: 20 less the 15 requests.
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 5);
    EXPECT_EQ(QV_SetMuteAudio(handle, 2), 1);
    // The ten buffers already queued were filled while muted. The eleventh is the first one filled
    // after the change, from the five frames left.
    va::FinishOutput(kQueued + 1);
    EXPECT_FALSE(Silent(va::Played().back())) << "only 1 mutes";

    // The value is stored as given, and each one differs from the one before, so a call that did
    // nothing would be noticed.
    for (int32_t stop : {2, 1, 0}) {
        EXPECT_EQ(QV_StopFileAudio(handle, stop), 1);
        EXPECT_EQ(qvtest::DecoderOf(handle)->Store()->stopFile.load(), stop);
    }
}

TEST_F(DecoderHandle, VolumeGoesToTheDeviceAndTheSpeakersMixer) {
    QVHANDLE handle = Open(0, 1);
    EXPECT_EQ(QV_AudioDecSetVolume(handle, 0x4321), 1);
    // The device's volume has 16 bits for each channel, and the one value goes into both halves.
    EXPECT_EQ(va::LastOutputVolume(), 0x43214321u);
    EXPECT_EQ(SpeakersVolume(), 0x4321u);
    EXPECT_EQ(QV_AudioDecGetVolume(handle), 0x4321);
    EXPECT_EQ(qvtest::DecoderOf(handle)->Volume(), 0x4321);

    va::SetMixers({});
    EXPECT_EQ(QV_AudioDecSetVolume(handle, 0x1111), 0) << "no mixer took it";
    EXPECT_EQ(va::LastOutputVolume(), 0x11111111u) << "the device's own volume is still set";
    // Reading isn't passive: without a mixer it yields 0, and that 0 also becomes the volume the
    // handle keeps for its next output.
    EXPECT_EQ(QV_AudioDecGetVolume(handle), 0);
    EXPECT_EQ(qvtest::DecoderOf(handle)->Volume(), 0) << "the value read is what re-opens apply";
}

TEST_F(DecoderHandle, AfterAFailedReopenVolumeUsesTheMixerAndTheNextReopenAppliesIt) {
    QVHANDLE handle = Open(0, 1);
    va::Script failing;
    // The handle already has its output, so the scripted failure hits the re-open and not the
    // first open.
    failing.outputOpen = MMSYSERR_ALLOCATED;
    va::SetScript(failing);
    Frames frames = ToneFrames(201);
    Input(handle, frames, 2);  // the 201st still returns 1
    // The old output is closed before the new one is tried, so a failed re-open leaves the handle
    // with no device and an empty store.
    EXPECT_EQ(qvtest::DecoderOf(handle)->Device(), nullptr);
    EXPECT_EQ(va::OpenOutputs(), 0u);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
    EXPECT_EQ(QVAD_PCPause(handle, 1), 0x80FF0000u);

    // Returns 1 because the mixer took the value; no device is needed for that.
    EXPECT_EQ(QV_AudioDecSetVolume(handle, 0x3000), 1);
    EXPECT_EQ(SpeakersVolume(), 0x3000u);
    EXPECT_EQ(QV_AudioDecGetVolume(handle), 0x3000);
    Input(handle, Frames(frames.begin(), frames.begin() + 10), 2);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 10) << "decoding goes on without a device";

    va::SetScript(va::Script{});
    // Ten frames are waiting already, so the 191st of these brings the count to 201 and sets off
    // the re-open, which succeeds now.
    Input(handle, frames, 2);
    ASSERT_NE(qvtest::DecoderOf(handle)->Device(), nullptr);
    // The volume set while there was no device reaches the new output, on both channels.
    EXPECT_EQ(va::LastOutputVolume(), 0x30003000u);
    EXPECT_EQ(QVAD_PCPause(handle, 0), 0u);
}

TEST_F(DecoderHandle, SetRateEmptiesAndHoldsInputWhileNonzero) {
    QVHANDLE handle = Open(0, 1);
    Input(handle, ToneFrames(5), 2);
    EXPECT_EQ(QVAD_PCSetRate(handle, 1), 0u);
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
    Input(handle, ToneFrames(5), 2);  // accepted, not stored
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 0);
    EXPECT_EQ(QVAD_PCSetRate(handle, 0), 0u);
    Input(handle, ToneFrames(5), 2);
    // Exactly five: the frames sent while the rate was nonzero were dropped, not kept for later.
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 5);
    EXPECT_EQ(QVAD_PCSetRate(handle, 7), 0u);
}

TEST_F(DecoderHandle, HostCallsMeetAPlayingDevice) {
    // The device plays on its own clock while the host feeds past the
    // re-open bound, pauses, seeks and clears: the store's lock is all that
    // stands between the two threads.
    va::SetRealTime(true);
    QVHANDLE handle = Open(0, 1);
    Frames frames = ToneFrames(30);
    // 2 ms frames, quick to decode: a burst of them passes the re-open bound
    // faster than the device's pacing can skip, however loaded the machine.
    Frames burst = qvtest::EncodeVoice(qvtest::Tone(16 * 400, 440, 6000), 36, 16);
    // Rounds go on until the device has played a good number of buffers;
    // every fourth one puts a burst past 200 frames, so the output is
    // re-opened under a playing device. Each round waits until the device
    // has played one more buffer, so that progress follows the device's
    // clock and not the machine's speed (a loaded machine only makes the
    // rounds slower); the deadline only ends a run whose device stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int round = 0; va::Played().size() < 30 && std::chrono::steady_clock::now() < deadline;
         ++round) {
        const size_t playedBefore = va::Played().size();
        const bool bursting = round % 4 == 3;
        // Thirty frames of 40 ms span 1200 ms, which is how far each round's timestamps move on. A
        // burst of 400 frames of 2 ms spans 800 ms and so stays within its round.
        Input(handle, bursting ? burst : frames, 2, 40 * 30 * round, bursting ? 2 : 40);
        // Rounds 0, 3, 6 and so on pause; the others resume, which also empties the store under
        // the playing device.
        QVAD_PCPause(handle, round % 3 == 0 ? 1 : 0);
        int64_t current = 0, next = 0;
        QVAD_GetPts(handle, &current, &next);
        // Round 7 and every eighth after it are burst rounds too, so the clear to the 40 newest
        // frames follows a re-open.
        if (round % 8 == 7) {
            QVAD_ClearAudioFrames(handle, 0, 1, 40, 0, &current, &next);
        }
        while (va::Played().size() == playedBefore && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_GE(va::Played().size(), 30u);
    EXPECT_GT(va::OutputVolumeCalls(), 1) << "each open sets the volume: no re-open happened";
    // An input that leaves more than 200 frames starts the store over, so the count can't be above
    // that once the feeding has stopped.
    EXPECT_LE(QV_AudioDecGetFrames(handle), 200);
    EXPECT_EQ(qvtest::InvariantFailure(*qvtest::DecoderOf(handle)->Store()), "");
    // Closed while the device still runs on its own clock, so the close itself is also tried
    // against a playing device.
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    handles.clear();
    va::SetRealTime(false);
}

TEST_F(DecoderHandle, NetProtocolVersionIsOnlyRecorded) {
    QVHANDLE handle = Open(0, 1);
    Input(handle, ToneFrames(3), 2);
    for (int32_t version : {0, 3, -1, INT32_MIN}) {
        // The call takes no handle: the version is global, comes back as given and has no range
        // check, as -1 and INT32_MIN show.
        EXPECT_EQ(QVAD_SetNetProtocolVersion(version), version);
        EXPECT_EQ(g_lock.netProtocolVersion.load(), version);
    }
    // The open handle keeps its three frames and its live mode whatever version was recorded.
    EXPECT_EQ(QV_AudioDecGetFrames(handle), 3);
    EXPECT_EQ(qvtest::DecoderOf(handle)->Store()->mode.load(), 1);
}

}  // namespace
