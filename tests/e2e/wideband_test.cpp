// 16 kHz decoder handles end to end on the stepped device. One script of
// inputs, device steps and calls, run on an 8 kHz handle and on a 16 kHz
// one, paces, seeks, pauses, conceals and counts alike (the 16 kHz buffers
// twice as long), while the 16 kHz handle plays its frames' samples exactly;
// frames at the other rate play resampled; AMR-WB plays as opencore decodes
// it; the level spans 100 ms at 16 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "amr_wb_frames.h"
#include "base/resampler.h"
#include "framebuffer/g711_decoder.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

namespace {

constexpr uint32_t kSpeakers = 1000;
constexpr int32_t kLive = 1;
constexpr int32_t kFile = 0;
// Above 0 because FreshSound takes a buffer stamped 0 to be one with no input frame behind it.
constexpr int64_t kFirstPts = 1000;
constexpr int32_t kFrameMs = 20;

// What the tap saw, in order: each buffer with its frame's pts.
struct Tapped {
    // Guards both vectors, which grow together: buffers[i] and pts[i] describe the same buffer.
    // Count takes the lock itself, so it must not be called with the lock held.
    std::mutex lock;
    std::vector<Bytes> buffers;
    std::vector<int64_t> pts;
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return buffers.size();
    }
};

// The PCM callback the tests install. user is the address of a Tapped, which therefore has to
// outlive the handle's last callback. The bytes are copied, so nothing refers to the handle's
// buffer after the return.
void QVAPI Record(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    auto* tapped = reinterpret_cast<Tapped*>(user);
    std::lock_guard<std::mutex> hold(tapped->lock);
    tapped->buffers.emplace_back(pcm, pcm + length);
    tapped->pts.push_back(pts);
}

// The caller states the structure's size before the call. A function with a result can't use
// ASSERT, so a failed call is recorded as a test failure and the structure is returned all the
// same.
QVX_DecoderStats Stats(QVHANDLE handle) {
    QVX_DecoderStats stats{};
    stats.size = sizeof stats;
    EXPECT_EQ(QVX_GetStats(handle, &stats), 1);
    return stats;
}

// The samples of the 16 kHz frame stamped pts: a different pattern in each.
Samples WideFrame(int64_t pts) {
    Samples pcm(320);
    for (size_t k = 0; k < pcm.size(); ++k) {
        // The remainder is 0 to 39999, so samples run from -20000 to 19999 and fit int16_t. For
        // pts 1000, 7919000 % 40000 is 39000, giving 19000 for k = 0, 19613 for k = 1 and, after
        // the wrap, -19774 for k = 2. The next frame, 1020, starts at 17380, so a frame played in
        // another's place shows.
        pcm[k] = static_cast<int16_t>((pts * 7919 + static_cast<int64_t>(k) * 613) % 40000 - 20000);
    }
    return pcm;
}

// L16 carries the high byte first. Going through uint16_t keeps the bit pattern of negative
// samples: -2 becomes 0xFFFE and is sent as FF FE.
Bytes BigEndian(const Samples& pcm) {
    Bytes out;
    for (int16_t s : pcm) {
        const auto u = static_cast<uint16_t>(s);
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u & 0xFF));
    }
    return out;
}

// 20 ms of 8 kHz codes, one byte a sample. The codes vary with the position and the stamp, but the
// script test compares only the lengths, stamps and counts of the 8 kHz run, not its sound.
Bytes NarrowFrame(int64_t pts) {
    Bytes codes(160);
    for (size_t i = 0; i < codes.size(); ++i) {
        codes[i] = static_cast<uint8_t>((static_cast<int64_t>(i) * 37 + pts * 101) & 0xFF);
    }
    return codes;
}

Samples WithGain(Samples pcm, int32_t percent) {
    for (int16_t& s : pcm) {
        // The product is worked out in int, truncated toward zero and only then clamped. At 250
        // percent 19000 becomes 47500 and is held at 32767; at 40 percent -19774 becomes -7909. An
        // exact comparison depends on this rounding.
        s = static_cast<int16_t>(std::clamp(s * percent / 100, -32768, 32767));
    }
    return pcm;
}

// One step of a script.
struct Op {
    enum Kind { kInput, kFinish, kPause, kClock, kSeek, kStopFile, kMute, kGain, kIgnore };
    Kind kind;
    int64_t a;      // frames, buffers, a value, a clock, a count
    int64_t b = 0;  // kInput: ms skipped in the stamps first (lost frames)
};

struct Scenario {
    const char* name;
    int32_t bufferMode, playMode;
    uint32_t flags;
    std::vector<Op> ops;
};

// Clock values share the scale of the stamps, which start at 1000 and rise by 20. In the file
// scenario 900 lies before the first frame and 1040 is the third frame's stamp. Its later input of
// 5 frames after a 60 ms skip is stamped 1460 to 1540, so the clock at 1500 falls inside it.
const Scenario kScenarios[] = {
    {"live, 8 frames to start",
     0,
     kLive,
     0,
     {{Op::kInput, 5},
      {Op::kFinish, 3},
      {Op::kInput, 10},
      {Op::kFinish, 12},
      {Op::kFinish, 6},
      {Op::kInput, 3},
      {Op::kFinish, 6}}},
    {"live, 20 frames to start and a surplus skipped",
     1,
     kLive,
     0,
     {{Op::kInput, 15},
      {Op::kFinish, 2},
      {Op::kInput, 75},
      {Op::kFinish, 4},
      {Op::kInput, 10},
      {Op::kFinish, 25}}},
    {"live, re-opened past 200 frames",
     0,
     kLive,
     0,
     {{Op::kInput, 205}, {Op::kFinish, 3}, {Op::kInput, 10}, {Op::kFinish, 14}}},
    {"file mode by the host's clock, seeks and a stop",
     1,
     kFile,
     0,
     {{Op::kInput, 20},
      {Op::kClock, 900},
      {Op::kFinish, 3},
      {Op::kClock, 1040},
      {Op::kFinish, 4},
      {Op::kSeek, 3},
      {Op::kClock, 1300},
      {Op::kFinish, 3},
      {Op::kInput, 5, 60},
      {Op::kStopFile, 1},
      {Op::kClock, 1500},
      {Op::kFinish, 5},
      {Op::kStopFile, 0},
      {Op::kInput, 25},
      {Op::kClock, 1700},
      {Op::kFinish, 12}}},
    {"pause keeps the frames, resume empties the store",
     0,
     kLive,
     0,
     {{Op::kInput, 12},
      {Op::kFinish, 4},
      {Op::kPause, 1},
      {Op::kFinish, 5},
      {Op::kInput, 4},
      {Op::kPause, 0},
      {Op::kInput, 10},
      {Op::kFinish, 12}}},
    {"gain, mute and ignored input",
     0,
     kLive,
     0,
     {{Op::kInput, 10},
      {Op::kGain, 250},
      {Op::kFinish, 5},
      {Op::kMute, 1},
      {Op::kFinish, 3},
      {Op::kMute, 0},
      {Op::kGain, 40},
      {Op::kFinish, 4},
      {Op::kIgnore, 1},
      {Op::kInput, 5},
      {Op::kIgnore, 0},
      {Op::kInput, 9},
      {Op::kFinish, 12}}},
    {"concealed misses and a gap filled",
     0,
     kLive,
     QVX_CONCEAL,
     {{Op::kInput, 10},
      {Op::kFinish, 14},
      {Op::kInput, 4},
      {Op::kInput, 4, 60},
      {Op::kFinish, 12}}},
};

// What a handle showed after each step.
struct Snapshot {
    int32_t frames;
    int64_t currentPts, nextPts;
    uint64_t in, refused, undecodable, played, skipped, dropped, silent, concealedMs, reopens;
    int32_t heldMs, delayMs;
    // Compares raw bytes, padding included, so both sides have to come from Take, which clears the
    // whole object first. A field added here is compared without further work, but must be filled
    // in Take.
    bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

Snapshot Take(QVHANDLE handle) {
    Snapshot s{};  // zeroed padding too, for the comparison
    // Brace initialisation need not clear the padding between the 32-bit and 64-bit fields, such
    // as the bytes after frames. Stray values there would make equal snapshots differ.
    std::memset(&s, 0, sizeof s);
    s.frames = QV_AudioDecGetFrames(handle);
    QVAD_GetPts(handle, &s.currentPts, &s.nextPts);
    const QVX_DecoderStats st = Stats(handle);
    s.in = st.framesIn;
    s.refused = st.framesRefused;
    s.undecodable = st.framesUndecodable;
    s.played = st.framesPlayed;
    s.skipped = st.framesSkipped;
    s.dropped = st.framesDropped;
    s.silent = st.buffersSilent;
    s.concealedMs = st.concealedMs;
    s.reopens = st.reopens;
    s.heldMs = st.heldMs;
    s.delayMs = st.delayMs;
    return s;
}

// Lets gtest print a readable line when two snapshots differ, in place of a dump of their bytes.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "frames " << s.frames << ", pts " << s.currentPts << "/" << s.nextPts << ", in "
               << s.in << ", played " << s.played << ", skipped " << s.skipped << ", dropped "
               << s.dropped << ", silent " << s.silent << ", concealed " << s.concealedMs
               << " ms, reopens " << s.reopens << ", held " << s.heldMs << " ms, delay "
               << s.delayMs << " ms";
}

// One run of a script on a handle at `rate`.
struct Played {
    std::vector<Snapshot> after;  // each op
    std::vector<size_t> lengths;  // of each tapped buffer
    std::vector<int64_t> pts;
    std::vector<Bytes> buffers;
    std::vector<int32_t> gainOf;  // the gain set as each buffer was filled
    std::vector<bool> mutedOf;
    std::set<int64_t> input;  // the stamps of the frames input
};

class Wideband : public ::testing::Test {
protected:
    // The virtual device has to be in place, with its one mixer, before a test opens a handle.
    void SetUp() override {
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(kSpeakers, 0)});
    }
    void TearDown() override {
        // Checked before the reset, so a test that leaves its output open fails here and doesn't
        // pass the output on to the next one.
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }

    // Returns null after recording the failure. Play then returns an empty run, and the check on
    // the number of steps stops the script test before it indexes anything.
    static QVHANDLE Open(int32_t rate, int32_t bufferMode, int32_t playMode, uint32_t flags = 0) {
        const QVX_DecoderConfig config = {sizeof config, bufferMode, playMode, rate, -1, flags};
        QVHANDLE handle = QVX_OpenAudioDecoder(&config);
        EXPECT_NE(handle, nullptr) << "last error " << QVX_GetLastError();
        return handle;
    }

    // Runs the whole script on a new handle and gathers what the host sees through the calls and
    // what the tap receives. Each rate is fed frames of its own rate, mu-law at 8 kHz and L16 at
    // 16 kHz, so no resampling enters the comparison.
    static Played Play(const Scenario& scenario, int32_t rate) {
        Played run;
        QVHANDLE handle = Open(rate, scenario.bufferMode, scenario.playMode, scenario.flags);
        if (handle == nullptr) {
            return run;
        }
        Tapped tapped;
        EXPECT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
        int64_t pts = kFirstPts;
        int32_t gain = 100;
        bool muted = false;
        for (const Op& op : scenario.ops) {
            switch (op.kind) {
                case Op::kInput:
                    // The skip moves the stamps before the first frame: 60 ms leaves out three 20
                    // ms frames. pts carries over between ops, so a later kInput goes on where
                    // this one stopped.
                    pts += op.b;
                    for (int64_t i = 0; i < op.a; ++i, pts += kFrameMs) {
                        const Bytes frame =
                            rate == 16000 ? BigEndian(WideFrame(pts)) : NarrowFrame(pts);
                        const int32_t codec = rate == 16000 ? QVX_CODEC_L16 : QVX_CODEC_PCMU;
                        // Offered stamps are noted even if the handle then ignores or skips the
                        // frame. That does no harm, as the set is only asked about stamps that
                        // reached the tap.
                        run.input.insert(pts);
                        EXPECT_EQ(QVX_InputAudioFrame(handle, frame.data(),
                                                      static_cast<int32_t>(frame.size()), codec,
                                                      rate, pts),
                                  1);
                    }
                    break;
                case Op::kFinish: {
                    // The number of buffers tapped during this step tells how many entries gainOf
                    // and mutedOf need. Both settings change only between finish steps, so one
                    // value holds for the whole step.
                    const size_t before = tapped.Count();
                    EXPECT_EQ(va::FinishOutput(static_cast<size_t>(op.a)),
                              static_cast<size_t>(op.a));
                    run.gainOf.insert(run.gainOf.end(), tapped.Count() - before, gain);
                    run.mutedOf.insert(run.mutedOf.end(), tapped.Count() - before, muted);
                    break;
                }
                case Op::kPause:
                    // The QVAD_ calls checked in this switch return 0 for success, while the QV_
                    // and QVX_ calls return 1.
                    EXPECT_EQ(QVAD_PCPause(handle, static_cast<int32_t>(op.a)), 0u);
                    break;
                case Op::kClock:
                    QVAD_SetPts(handle, static_cast<uint32_t>(op.a), 0, 0, 0);
                    break;
                case Op::kSeek:
                    EXPECT_EQ(QVAD_ClearAudioFrames(handle, 0, 0, static_cast<uint32_t>(op.a), 0,
                                                    nullptr, nullptr),
                              0u);
                    break;
                case Op::kStopFile:
                    EXPECT_EQ(QV_StopFileAudio(handle, static_cast<int32_t>(op.a)), 1);
                    break;
                case Op::kMute:
                    EXPECT_EQ(QV_SetMuteAudio(handle, static_cast<int32_t>(op.a)), 1);
                    muted = op.a == 1;
                    break;
                case Op::kGain:
                    gain = static_cast<int32_t>(op.a);
                    EXPECT_EQ(QVX_SetGain(handle, gain), 1);
                    break;
                case Op::kIgnore:
                    EXPECT_EQ(QVAD_PCSetRate(handle, static_cast<int32_t>(op.a)), 0u);
                    break;
            }
            // Taken after every op, not only after those that play, so after[i] always belongs to
            // ops[i] and a mismatch names the step that caused it.
            run.after.push_back(Take(handle));
        }
        // Closed while tapped is still in scope, since the callback writes to it. The results are
        // copied out only afterwards.
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        std::lock_guard<std::mutex> hold(tapped.lock);
        run.buffers = tapped.buffers;
        run.pts = tapped.pts;
        for (const Bytes& buffer : tapped.buffers) {
            run.lengths.push_back(buffer.size());
        }
        return run;
    }
};

TEST_F(Wideband, AScriptPlaysAlikeAtBothRatesAnd16kHzPlaysItsSamplesExactly) {
    for (const Scenario& scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        const Played narrow = Play(scenario, 8000);
        va::ClearPlayed();
        const Played wide = Play(scenario, 16000);
        va::ClearPlayed();
        // These have to be fatal: the loop below indexes both runs by the script's steps.
        ASSERT_EQ(wide.after.size(), scenario.ops.size());
        ASSERT_EQ(narrow.after.size(), scenario.ops.size());
        for (size_t i = 0; i < scenario.ops.size(); ++i) {
            EXPECT_EQ(wide.after[i], narrow.after[i]) << "after step " << i;
        }
        ASSERT_EQ(wide.pts, narrow.pts) << "the same buffers, with the same frames";
        ASSERT_EQ(wide.lengths.size(), narrow.lengths.size());
        for (size_t i = 0; i < wide.lengths.size(); ++i) {
            // A 20 ms buffer is 160 samples or 320 bytes at 8 kHz, and 320 samples or 640 bytes at
            // 16 kHz.
            EXPECT_EQ(wide.lengths[i], 2 * narrow.lengths[i]) << "buffer " << i;
        }
        // Holds only if every buffer was tapped during a finish step. One filled at any other time
        // would have no gain noted and would shift the entries after it.
        ASSERT_EQ(wide.gainOf.size(), wide.buffers.size());
        size_t fresh = 0;
        for (size_t i = 0; i < wide.buffers.size(); ++i) {
            if (wide.input.count(wide.pts[i]) == 0) {
                continue;  // silence, a replay or concealment (filled frames have stamps)
            }
            ++fresh;
            // The gain and mute in force when the buffer was filled decide the result, not those
            // at input: the gain scenario stores 10 frames before it sets 250 percent, and they
            // are expected at that gain.
            const Samples expected = wide.mutedOf[i]
                                         ? Samples(320, 0)
                                         : WithGain(WideFrame(wide.pts[i]), wide.gainOf[i]);
            // A frame after a concealed loss is faded in over its first 10 ms.
            const auto from = static_cast<ptrdiff_t>((scenario.flags & QVX_CONCEAL) != 0 ? 160 : 0);
            const Samples got = qvtest::PcmSamples(wide.buffers[i]);
            // Fatal because the ranges below start at from, up to 160 samples in, and need buffers
            // of the full length.
            ASSERT_EQ(got.size(), expected.size()) << "buffer " << i;
            ASSERT_EQ(Samples(got.begin() + from, got.end()),
                      Samples(expected.begin() + from, expected.end()))
                << "buffer " << i << ", frame " << wide.pts[i];
        }
        // Without this, a run whose every buffer was passed over above would succeed with no
        // sample compared.
        EXPECT_GT(fresh, 0u);
    }
}

// A 16 kHz handle concealing a loss makes up sound for it at 16 kHz: a
// steady 440 Hz tone goes on at its pitch, not at half or twice it.
TEST_F(Wideband, ConcealmentAt16kHzContinuesTheTonesPitch) {
    QVHANDLE handle = Open(16000, 0, kLive, QVX_CONCEAL);
    Tapped tapped;
    ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
    // 200 ms of 440 Hz at 16 kHz (the helper counts at 8 kHz, hence 220).
    const Samples tone = qvtest::Tone(16000 / 5, 220.0, 12000.0);
    for (size_t at = 0; at < tone.size(); at += 320) {
        const Samples frame(tone.begin() + static_cast<ptrdiff_t>(at),
                            tone.begin() + static_cast<ptrdiff_t>(at + 320));
        const Bytes bytes = BigEndian(frame);
        ASSERT_EQ(QVX_InputAudioFrame(handle, bytes.data(), 640, QVX_CODEC_L16, 16000,
                                      kFirstPts + static_cast<int64_t>(at / 16)),
                  1);
    }
    ASSERT_EQ(va::FinishOutput(10 + 10), 20u);  // the ten frames, then ten misses
    // Read before the close, as the handle can't be asked afterwards.
    const QVX_DecoderStats stats = Stats(handle);
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    std::lock_guard<std::mutex> hold(tapped.lock);
    ASSERT_EQ(tapped.buffers.size(), 20u);
    // The first 10 ms of the loss are at full level: the tone, at its pitch.
    const Samples lost = qvtest::PcmSamples(tapped.buffers[10]);
    ASSERT_EQ(lost.size(), 320u);
    const Samples first(lost.begin(), lost.begin() + 160);
    EXPECT_GT(qvtest::ToneShare(first, 220.0), 0.9);
    EXPECT_EQ(stats.concealedMs, 60u) << "sound up to 60 ms into the loss, counted in ms";
    // Faded out by 60 ms: the fourth buffer of the loss is silent.
    const Samples fourth = qvtest::PcmSamples(tapped.buffers[13]);
    EXPECT_TRUE(std::all_of(fourth.begin(), fourth.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(Wideband, TheLevelSpans100MsOfTheHandlesOwnSamples) {
    QVHANDLE handle = Open(16000, 0, kLive);
    // A constant 16384 is half of the 32768 full scale, so the mean square is exactly 0.25 over
    // any stretch and the expected level doesn't depend on where the window begins.
    const Bytes half = BigEndian(Samples(320, 16384));
    const Bytes silence(640, 0);
    int64_t pts = kFirstPts;
    for (int i = 0; i < 10; ++i, pts += kFrameMs) {
        // The rate is passed as 0 here, so the frame names none; its 640 bytes are 20 ms at the
        // handle's 16 kHz.
        ASSERT_EQ(QVX_InputAudioFrame(handle, half.data(), 640, QVX_CODEC_L16, 0, pts), 1);
    }
    for (int i = 0; i < 3; ++i, pts += kFrameMs) {
        ASSERT_EQ(QVX_InputAudioFrame(handle, silence.data(), 640, QVX_CODEC_L16, 0, pts), 1);
    }
    ASSERT_EQ(va::FinishOutput(10), 10u);
    // The ten buffers at half scale fill the 100 ms window twice over: 20 * log10(0.5) is about
    // -6.02 dB.
    EXPECT_NEAR(Stats(handle).levelDb, 20 * std::log10(0.5), 0.01) << "100 ms at half scale";
    ASSERT_EQ(va::FinishOutput(3), 3u);
    // 40 ms at half scale left in the last 100 ms.
    EXPECT_NEAR(Stats(handle).levelDb, 10 * std::log10(0.25 * 0.4), 0.01);
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
}

// --- Frames at the other rate ------------------------------------------------

// Reference conversion, in the same pieces the handle converts.
Samples Resampled(const std::vector<Samples>& pieces, int32_t from, int32_t to) {
    CResampler reference;
    EXPECT_TRUE(reference.SetRates(from, to));
    Samples out;
    for (const Samples& piece : pieces) {
        // Sized for the most the piece can yield. Process returns how many samples it really made,
        // and only those are kept.
        Samples part(static_cast<size_t>(reference.MostOutput(static_cast<int32_t>(piece.size()))));
        const int32_t made = reference.Process(piece.data(), static_cast<int32_t>(piece.size()),
                                               part.data(), static_cast<int32_t>(part.size()));
        EXPECT_GE(made, 0);
        // A negative result has already been recorded as a failure. Taking it as 0 keeps the range
        // valid, so the test can go on.
        out.insert(out.end(), part.begin(), part.begin() + std::max(made, 0));
    }
    return out;
}

// Joins the sound of the buffers that carry a frame's stamp, in playing order, and leaves out
// those stamped 0. Inputs are stamped from 1000, so no input frame is lost this way.
Samples FreshSound(Tapped& tapped) {
    std::lock_guard<std::mutex> hold(tapped.lock);
    Bytes sound;
    for (size_t i = 0; i < tapped.buffers.size(); ++i) {
        if (tapped.pts[i] != 0) {
            sound.insert(sound.end(), tapped.buffers[i].begin(), tapped.buffers[i].end());
        }
    }
    return qvtest::PcmSamples(sound);
}

// core chooses the input call and with it what codec means. The handle's rate also settles the
// frames' rate, which is the other one of the two.
struct OtherRateCase {
    const char* what;
    int32_t handleRate;
    int32_t codec;  // QVX_CODEC_*, or a core type through QV_InputAudioBuffer (2, 3)
    bool core;
};

const OtherRateCase kOtherRateCases[] = {
    {"mu-law on a 16 kHz handle", 16000, QVX_CODEC_PCMU, false},
    {"G.726-16 through the 21 on a 16 kHz handle", 16000, 2, true},
    {"DVI4 through the 21 on a 16 kHz handle", 16000, 3, true},
    {"L16 at 8 kHz on a 16 kHz handle", 16000, QVX_CODEC_L16, false},
    {"L16 at 16 kHz on an 8 kHz handle", 8000, QVX_CODEC_L16, false},
};

TEST_F(Wideband, AFrameAtTheOtherRatePlaysResampledContinuously) {
    const Samples tone = qvtest::Tone(8000, 700.0, 9000.0);  // 1 s at 8 kHz
    for (const OtherRateCase& c : kOtherRateCases) {
        SCOPED_TRACE(c.what);
        va::ClearPlayed();
        QVHANDLE handle = Open(c.handleRate, 0, kFile);
        Tapped tapped;
        ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
        const int32_t frameRate = c.handleRate == 16000 ? 8000 : 16000;
        // What each frame decodes to at its own rate, and the frames.
        std::vector<Samples> decoded;
        qvtest::Frames frames;
        if (c.core) {
            // The voice helpers number the codecs differently from the core call: 36 stands with
            // core type 2, while 3 is the same in both. The helper's own decoding gives the
            // samples the handle should arrive at before it resamples.
            frames = qvtest::EncodeVoice(tone, c.codec == 2 ? 36 : 3, 160);
            for (const Bytes& pcm : qvtest::DecodeVoice(frames, c.codec == 2 ? 36 : 3)) {
                decoded.push_back(qvtest::PcmSamples(pcm));
            }
        } else {
            // The helper counts at 8 kHz, so its 700 Hz is 1400 Hz at 16 kHz. That is well below
            // the 4 kHz an 8 kHz handle can carry, so the tone survives the conversion down.
            const Samples source = frameRate == 8000 ? tone : qvtest::Tone(16000, 700.0, 9000.0);
            const size_t step = static_cast<size_t>(frameRate / 50);
            for (size_t at = 0; at + step <= source.size(); at += step) {
                Samples piece(source.begin() + static_cast<ptrdiff_t>(at),
                              source.begin() + static_cast<ptrdiff_t>(at + step));
                if (c.codec == QVX_CODEC_PCMU) {
                    Bytes codes(piece.size());
                    for (size_t k = 0; k < piece.size(); ++k) {
                        // The codes are a made-up pattern, not the encoded tone. Decoding them
                        // into piece replaces the tone there, so decoded holds exactly what these
                        // codes mean.
                        codes[k] = static_cast<uint8_t>(k * 29 + at);
                    }
                    CG711Decoder::Decode(CG711Decoder::Law::kMuLaw, codes.data(),
                                         static_cast<int32_t>(codes.size()), piece.data());
                    frames.push_back(codes);
                } else {
                    frames.push_back(BigEndian(piece));
                }
                decoded.push_back(piece);
            }
        }
        int64_t pts = kFirstPts;
        for (const Bytes& frame : frames) {
            const auto length = static_cast<int32_t>(frame.size());
            if (c.core) {
                // This call takes no rate, so the handle has to know from the type alone that the
                // frame is 8 kHz sound.
                ASSERT_EQ(QV_InputAudioBuffer(handle, frame.data(), length, c.codec,
                                              static_cast<uint32_t>(pts), 0),
                          1);
            } else {
                ASSERT_EQ(
                    QVX_InputAudioFrame(handle, frame.data(), length, c.codec, frameRate, pts), 1);
            }
            pts += kFrameMs;
        }
        // All frames are still held, which shows that none was refused and that none was played
        // before the device is stepped.
        ASSERT_EQ(QV_AudioDecGetFrames(handle), static_cast<int32_t>(frames.size()));
        // One buffer more than there are frames. The sizes compared below hold only if that last
        // buffer adds no stamped sound.
        ASSERT_EQ(va::FinishOutput(frames.size() + 1), frames.size() + 1);
        EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
        const Samples played = FreshSound(tapped);
        const Samples expected = Resampled(decoded, frameRate, c.handleRate);
        EXPECT_EQ(played.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print thousands of samples.
        EXPECT_TRUE(played == expected) << "the handle's conversion is the reference's";
        // The count is checked apart from the reference, which could be short in the same way. 50
        // mu-law frames on a 16 kHz handle have to give 50 * 320 = 16000 samples.
        EXPECT_EQ(played.size(), decoded.size() * static_cast<size_t>(c.handleRate / 50))
            << "20 ms in, 20 ms out";
    }
}

// --- AMR-WB --------------------------------------------------------------------

Samples Speechlike(size_t samples) {
    // Two tones and a slow swell, with pauses, so DTX has silence to send.
    Samples pcm(samples);
    for (size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / 16000;
        const double swell = std::sin(2 * 3.14159265 * 1.5 * t);
        // The swell has a period of two thirds of a second, and its negative half is cut to 0, so
        // a third of a second of sound alternates with an equal stretch of exact silence. The
        // peaks stay within 6000 + 3000 = 9000, so the cast is in range.
        const double voiced = swell > 0 ? swell : 0.0;
        pcm[n] = static_cast<int16_t>(voiced * (6000 * std::sin(2 * 3.14159265 * 180 * t) +
                                                3000 * std::sin(2 * 3.14159265 * 5200 * t)));
    }
    return pcm;
}

TEST_F(Wideband, AmrWbPlaysExactlyAsOpencoreDecodesItInEveryMode) {
    const Samples source = Speechlike(16000 * 2);
    for (int mode = 0; mode <= 8; ++mode) {
        for (bool dtx : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (dtx ? ", DTX" : ""));
            const qvtest::AmrWbFrames frames = qvtest::EncodeAmrWb(source, mode, dtx);
            // 2 s in 20 ms frames is 100, and the count stays the same with DTX, so the stamps
            // below rise evenly.
            ASSERT_EQ(frames.size(), 100u);
            const Samples reference = qvtest::DecodeAmrWbDirectly(frames);
            // The same frames go to a new handle for each rate, so no decoder state passes from
            // one run to the other.
            for (int32_t rate : {16000, 8000}) {
                SCOPED_TRACE(rate);
                va::ClearPlayed();
                QVHANDLE handle = Open(rate, 0, kFile);
                Tapped tapped;
                ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&tapped)), 1);
                int64_t pts = kFirstPts;
                for (const Bytes& frame : frames) {
                    ASSERT_EQ(QVX_InputAudioFrame(handle, frame.data(),
                                                  static_cast<int32_t>(frame.size()),
                                                  QVX_CODEC_AMR_WB, 0, pts),
                              1);
                    pts += kFrameMs;
                }
                ASSERT_EQ(va::FinishOutput(frames.size()), frames.size());
                EXPECT_EQ(Stats(handle).framesUndecodable, 0u);
                EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
                // The reference is cut into one piece for each 20 ms frame, because the 8 kHz
                // handle converts frame by frame and the resampler has to be given the same
                // pieces.
                std::vector<Samples> pieces;
                for (size_t at = 0; at < reference.size(); at += 320) {
                    pieces.emplace_back(reference.begin() + static_cast<ptrdiff_t>(at),
                                        reference.begin() + static_cast<ptrdiff_t>(at + 320));
                }
                const Samples expected = rate == 16000 ? reference : Resampled(pieces, 16000, 8000);
                EXPECT_TRUE(FreshSound(tapped) == expected);
            }
        }
    }
}

// Frames as a network hands them: cut short, of unused types, lost.
TEST_F(Wideband, AmrWbFramesOfEveryTypeAreMeasuredBeforeTheDecoderReadsThem) {
    QVHANDLE handle = Open(16000, 0, kFile);
    // Payload bytes by frame type, without the header byte. Type 0 is 132 bits, rounded up to 17
    // bytes, and type 8 is 477 bits, rounded up to 60. From type 10 on the header stands alone.
    const int32_t payload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
    int64_t pts = kFirstPts;
    int32_t stored = 0;
    for (int type = 0; type < 16; ++type) {
        SCOPED_TRACE(type);
        for (bool quality : {true, false}) {
            // The type sits in bits 3 to 6 and the quality flag in bit 2, so type 8 of good
            // quality is 0x44 and without the flag 0x40.
            const uint8_t toc = static_cast<uint8_t>(type << 3 | (quality ? 0x04 : 0));
            Bytes frame(static_cast<size_t>(1 + payload[type]), 0x5A);
            frame[0] = toc;
            // Passing payload[type] as the length leaves the frame one byte short, as the header
            // takes one: type 0 needs 18 bytes and is refused at 17. A type without payload can't
            // be cut this way, since its header is the whole frame.
            if (payload[type] > 0) {
                EXPECT_EQ(QVX_InputAudioFrame(handle, frame.data(), payload[type], QVX_CODEC_AMR_WB,
                                              16000, pts),
                          -1);
                EXPECT_EQ(QVX_GetLastError(), QVX_ERR_FRAME);
            }
            // The whole frame goes in under the stamp the cut one was refused with, and only this
            // one moves pts and stored on. Sixteen types in two qualities make 32 stored frames.
            EXPECT_EQ(QVX_InputAudioFrame(handle, frame.data(), 1 + payload[type], QVX_CODEC_AMR_WB,
                                          16000, pts),
                      1);
            ++stored;
            pts += kFrameMs;
        }
    }
    EXPECT_EQ(QV_AudioDecGetFrames(handle), stored) << "every whole frame plays 20 ms";
    EXPECT_EQ(Stats(handle).framesUndecodable, 0u);
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
}

}  // namespace
