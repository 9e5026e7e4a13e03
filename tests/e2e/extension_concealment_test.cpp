// Concealment on a decoder handle (QVX_CONCEAL) against the stepped device:
// what a scripted loss plays for each codec, that a handle without the flag
// plays exactly as before, and the sound quality over a seeded bursty loss
// against silence-fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amr_dec.h"
#include "amr_files.h"
#include "framebuffer/g711_decoder.h"
#include "eventually.h"
#include "platform/posix/testing/virtual_audio.h"
#include "qvaudio.h"
#include "qvaudio_ext.h"
#include "voice_frames.h"

namespace va = platform::virtual_audio;
using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

namespace {

constexpr uint32_t kSpeakers = 1000;
constexpr int32_t kLiveNoReopen = 2;
constexpr int32_t kFrameSamples = 160;
constexpr int64_t kFirstPts = 1000;
constexpr int64_t kFrameMs = 20;
constexpr int kDvi4 = 3;
constexpr int kG726Engine = 36;
constexpr int kMuLaw = -1;  // not an engine: G.711 mu-law, by our own table
constexpr uint8_t kAmrNoData = 0x7C;
constexpr size_t kTail = 12;  // buffers stepped after the last input

struct Tapped {
    std::mutex lock;
    Samples samples;
    std::vector<int64_t> pts;  // one a buffer
    std::vector<size_t> starts;
};

void QVAPI Record(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
    auto* tapped = reinterpret_cast<Tapped*>(user);
    std::lock_guard<std::mutex> hold(tapped->lock);
    tapped->starts.push_back(tapped->samples.size());
    const size_t count = static_cast<size_t>(length) / 2;
    const size_t at = tapped->samples.size();
    tapped->samples.resize(at + count);
    std::memcpy(tapped->samples.data() + at, pcm, count * 2);
    tapped->pts.push_back(pts);
}

enum class Handle { kPlain, kExtension, kConcealing };

struct Stream {
    int32_t codec;  // QVX codec number (1, 2, 3)
    qvtest::Frames frames;
};

// Plays frames through a fresh live handle, one input and one device
// buffer a step; lost frames are not input. What the tap saw, and the
// handle's statistics.
struct Played {
    Tapped tapped;
    QVX_DecoderStats stats{};
    std::vector<Bytes> played;
};

void PlayStream(Handle kind, const Stream& stream, const std::vector<bool>& lost, Played& run) {
    va::ClearPlayed();
    QVHANDLE handle = nullptr;
    if (kind == Handle::kPlain) {
        handle = QV_OpenAudioDecoder(0, kLiveNoReopen);
    } else {
        QVX_DecoderConfig config{};
        config.size = sizeof config;
        config.playMode = kLiveNoReopen;
        config.outputDevice = -1;
        config.flags = kind == Handle::kConcealing ? QVX_CONCEAL : 0;
        handle = QVX_OpenAudioDecoder(&config);
    }
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(QVX_SetPcmCallback(handle, Record, reinterpret_cast<QVUSER>(&run.tapped)), 1);
    for (size_t k = 0; k < stream.frames.size(); ++k) {
        if (!lost[k]) {
            const Bytes& frame = stream.frames[k];
            const int64_t pts = kFirstPts + kFrameMs * static_cast<int64_t>(k);
            if (kind == Handle::kPlain) {
                ASSERT_EQ(
                    QV_InputAudioBuffer(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                        stream.codec, static_cast<uint32_t>(pts), 0),
                    1);
            } else {
                ASSERT_EQ(
                    QVX_InputAudioFrame(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                        stream.codec, 0, pts),
                    1);
            }
        }
        ASSERT_EQ(va::FinishOutput(1), 1u);
    }
    ASSERT_EQ(va::FinishOutput(kTail), kTail);
    run.stats.size = sizeof run.stats;
    ASSERT_EQ(QVX_GetStats(handle, &run.stats), 1);
    run.played = va::Played();
    ASSERT_EQ(QV_CloseAudioDecoder(handle), 1);
}

// From the buffer that played the first frame on.
Samples FromFirstFrame(const Tapped& tapped) {
    for (size_t i = 0; i < tapped.pts.size(); ++i) {
        if (tapped.pts[i] == kFirstPts) {
            return Samples(tapped.samples.begin() + static_cast<long>(tapped.starts[i]),
                           tapped.samples.end());
        }
    }
    ADD_FAILURE() << "the first frame never played";
    return {};
}

// mu-law frames of pcm: each sample the code that expands nearest to it.
Stream MuLawStream(const Samples& pcm) {
    int16_t expanded[256];
    uint8_t codes[256];
    for (int c = 0; c < 256; ++c) {
        codes[c] = static_cast<uint8_t>(c);
    }
    CG711Decoder::Decode(CG711Decoder::Law::kMuLaw, codes, 256, expanded);
    Stream stream{QVX_CODEC_PCMU, {}};
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        Bytes frame(kFrameSamples);
        for (size_t i = 0; i < frame.size(); ++i) {
            int best = 0;
            for (int c = 1; c < 256; ++c) {
                if (std::abs(expanded[c] - pcm[at + i]) < std::abs(expanded[best] - pcm[at + i])) {
                    best = c;
                }
            }
            frame[i] = static_cast<uint8_t>(best);
        }
        stream.frames.push_back(frame);
    }
    return stream;
}

Samples MuLawDecode(const qvtest::Frames& frames) {
    Samples all;
    for (const Bytes& frame : frames) {
        Samples pcm(frame.size());
        CG711Decoder::Decode(CG711Decoder::Law::kMuLaw, frame.data(),
                             static_cast<int32_t>(frame.size()), pcm.data());
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
}

// The voice engine's frames of pcm, with QVX codec number.
Stream VoiceStream(const Samples& pcm, int engine) {
    return {engine == kDvi4 ? QVX_CODEC_DVI4 : QVX_CODEC_G726_16,
            qvtest::EncodeVoice(pcm, engine, kFrameSamples)};
}

Samples Joined(const qvtest::Frames& decoded) {
    Samples all;
    for (const Bytes& frame : decoded) {
        const Samples pcm = qvtest::PcmSamples(frame);
        all.insert(all.end(), pcm.begin(), pcm.end());
    }
    return all;
}

// AMR's own decode of the frames in order, NO_DATA in place of each lost
// one, then `after` NO_DATA frames.
Samples AmrReference(const qvtest::Frames& frames, const std::vector<bool>& lost, size_t after) {
    AmrHandle amr = 0;
    EXPECT_EQ(AMR_Decode_Init(&amr), 0);
    Samples all;
    int16_t pcm[kFrameSamples];
    for (size_t k = 0; k < frames.size() + after; ++k) {
        const bool real = k < frames.size() && !lost[k];
        EXPECT_EQ(AMR_Decode_Frame(amr, real ? frames[k].data() : &kAmrNoData, pcm, 0), 0);
        all.insert(all.end(), pcm, pcm + kFrameSamples);
    }
    AMR_Decode_Exit(&amr);
    return all;
}

// Deterministic bursty loss: two states, a mean burst of three frames and
// `share` of the frames lost in the long run. The first ten are kept.
std::vector<bool> BurstyLoss(size_t count, double share, uint32_t seed) {
    const double leave = 1.0 / 3.0;
    const double enter = share * leave / (1.0 - share);
    std::vector<bool> lost(count, false);
    bool bad = false;
    uint32_t state = seed;
    for (size_t k = 10; k < count; ++k) {
        state = state * 1664525u + 1013904223u;
        const double draw = static_cast<double>(state >> 8) / 16777216.0;
        bad = bad ? draw >= leave : draw < enter;
        lost[k] = bad;
    }
    return lost;
}

// Clicks: second differences far beyond any in the clean sound, one count
// per 10 ms at most; past the first frame, as PeakSecondDifference.
int32_t Clicks(const Samples& pcm, int32_t cleanPeak) {
    int32_t clicks = 0;
    size_t last = 0;
    for (size_t n = kFrameSamples; n < pcm.size(); ++n) {
        const int32_t d2 = std::abs(pcm[n] - 2 * pcm[n - 1] + pcm[n - 2]);
        if (d2 > 3 * cleanPeak && (clicks == 0 || n - last >= 80)) {
            ++clicks;
            last = n;
        }
    }
    return clicks;
}

// Past the first 20 ms, where an adaptive decoder settles.
int32_t PeakSecondDifference(const Samples& pcm) {
    int32_t peak = 0;
    for (size_t n = kFrameSamples; n < pcm.size(); ++n) {
        peak = std::max(peak, std::abs(pcm[n] - 2 * pcm[n - 1] + pcm[n - 2]));
    }
    return peak;
}

// 10 ms windows quieter than -50 dBFS.
bool Quiet(const Samples& pcm, size_t window) {
    double sum = 0;
    for (size_t i = window * 80; i < window * 80 + 80; ++i) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
    }
    return std::sqrt(sum / 80) < 32768.0 * 0.00316;
}

size_t QuietWindows(const Samples& pcm) {
    size_t quiet = 0;
    for (size_t w = 0; w < pcm.size() / 80; ++w) {
        quiet += Quiet(pcm, w) ? 1 : 0;
    }
    return quiet;
}

// The share of the active time that plays quiet: the quiet 10 ms windows
// beyond those of the clean run, over the clean run's active windows. Not
// aligned window by window, as silence-fill shifts the sound in time.
double SilentShare(const Samples& pcm, const Samples& clean) {
    const size_t windows = clean.size() / 80;
    const size_t cleanQuiet = QuietWindows(clean);
    const size_t quiet = QuietWindows(pcm);
    if (windows == cleanQuiet || quiet <= cleanQuiet) {
        return 0.0;
    }
    return static_cast<double>(quiet - cleanQuiet) / static_cast<double>(windows - cleanQuiet);
}

class Concealment : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseVirtualAudio();
        va::SetMixers({va::StandardMixer(kSpeakers, 0)});
    }
    void TearDown() override {
        EXPECT_EQ(va::OpenOutputs(), 0u);
        va::Reset();
    }
};

std::vector<bool> LossAt(size_t count, std::initializer_list<size_t> lostFrames) {
    std::vector<bool> lost(count, false);
    for (size_t k : lostFrames) {
        lost[k] = true;
    }
    return lost;
}

TEST_F(Concealment, WithoutTheFlagAHandlePlaysByteForByteAsAPlainOne) {
    const Stream streams[] = {
        VoiceStream(qvtest::Tone(80 * kFrameSamples, 400.0, 9000.0), kDvi4),
        VoiceStream(qvtest::Tone(80 * kFrameSamples, 250.0, 9000.0), kG726Engine)};
    for (const Stream& stream : streams) {
        SCOPED_TRACE("codec " + std::to_string(stream.codec));
        const std::vector<bool> lost = BurstyLoss(stream.frames.size(), 0.125, 7);
        Played plain;
        Played extension;
        Played concealing;
        PlayStream(Handle::kPlain, stream, lost, plain);
        PlayStream(Handle::kExtension, stream, lost, extension);
        PlayStream(Handle::kConcealing, stream, lost, concealing);
        EXPECT_EQ(extension.played, plain.played);
        EXPECT_EQ(extension.stats.concealedMs, 0u);
        EXPECT_NE(concealing.played, plain.played) << "the loss is concealed only with the flag";
        EXPECT_GT(concealing.stats.concealedMs, 0u);
    }
}

// AMR conceals through its decoder: what plays is exactly the decoder's own
// decode with a NO_DATA frame for each one lost, and after the last frame
// the device goes on with the decoder's lost-frame sound.
TEST_F(Concealment, AmrPlaysItsDecodersOwnLostFrameDecode) {
    const std::string dir = qvtest::MakeScratchDir("concealment_amr");
    const qvtest::AmrStream amr = qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), 7, dir);
    ASSERT_GE(amr.frames.size(), 100u);
    const qvtest::Frames frames(amr.frames.begin(), amr.frames.begin() + 100);
    const std::vector<bool> lost = LossAt(frames.size(), {30, 31, 32, 50, 71, 72});
    Played run;
    PlayStream(Handle::kConcealing, {QVX_CODEC_AMR, frames}, lost, run);
    const Samples played = FromFirstFrame(run.tapped);
    const size_t after = 3;
    const Samples reference = AmrReference(frames, lost, after);
    ASSERT_GE(played.size(), reference.size());
    const Samples head(played.begin(), played.begin() + static_cast<long>(reference.size()));
    const auto differ = std::mismatch(head.begin(), head.end(), reference.begin());
    EXPECT_TRUE(differ.first == head.end())
        << "first difference in frame " << (differ.first - head.begin()) / kFrameSamples << " at "
        << (differ.first - head.begin()) << ": " << *differ.first << " against " << *differ.second;
    // Six frames made up at input, and at least the first of the tail.
    EXPECT_GE(run.stats.concealedMs, 6u * 20u + 20u);
    EXPECT_EQ(run.stats.framesPlayed, frames.size());
}

// A waveform codec's lost frames are the last period repeated: a tone plays
// on through the loss with no step larger than its own, at its own pitch.
TEST_F(Concealment, AWaveformCodecsLossPlaysThePitchOnWithoutAClick) {
    struct Case {
        int engine;
        double hz;
        std::initializer_list<size_t> lostFrames;
    };
    // None a whole number of cycles a frame, so that a cut is not at a
    // zero crossing.
    const Case cases[] = {{kDvi4, 430.0, {30}},           {kDvi4, 210.0, {30, 31, 32}},
                          {kG726Engine, 270.0, {40, 41}}, {kG726Engine, 170.0, {25, 50, 51, 52}},
                          {kMuLaw, 330.0, {20, 21}},      {kMuLaw, 190.0, {35, 60, 61, 62}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("engine " + std::to_string(c.engine) + " at " + std::to_string(c.hz) + " Hz");
        const Samples tone = qvtest::Tone(80 * kFrameSamples, c.hz, 9000.0);
        const Stream stream = c.engine == kMuLaw ? MuLawStream(tone) : VoiceStream(tone, c.engine);
        const std::vector<bool> lost = LossAt(stream.frames.size(), c.lostFrames);
        Played run;
        PlayStream(Handle::kConcealing, stream, lost, run);
        const Samples played = FromFirstFrame(run.tapped);
        const Samples clean = c.engine == kMuLaw
                                  ? MuLawDecode(stream.frames)
                                  : Joined(qvtest::DecodeVoice(stream.frames, c.engine));
        ASSERT_GE(played.size(), clean.size());
        EXPECT_EQ(run.stats.concealedMs, 20u * c.lostFrames.size() + 60u)
            << "each lost frame, and 60 ms after the end";
        const int32_t peak = PeakSecondDifference(clean);
        EXPECT_EQ(
            Clicks(Samples(played.begin(), played.begin() + static_cast<long>(clean.size())), peak),
            0);
        for (size_t k : c.lostFrames) {
            if (k >= 2 && lost[k - 1] && lost[k - 2]) {
                continue;  // fading by its third frame
            }
            const Samples made(played.begin() + static_cast<long>(k * kFrameSamples),
                               played.begin() + static_cast<long>((k + 1) * kFrameSamples));
            EXPECT_GT(qvtest::ToneShare(made, c.hz), 0.9) << "frame " << k;
        }
        // After the end the repetition fades out within 60 ms, then silence.
        const auto end = static_cast<long>(clean.size());
        EXPECT_TRUE(std::any_of(played.begin() + end, played.begin() + end + 80,
                                [](int16_t s) { return s != 0; }));
        EXPECT_TRUE(std::all_of(played.begin() + end + 480, played.end(),
                                [](int16_t s) { return s == 0; }));
    }
}

// Quality over a seeded bursty loss of 12.5% (mean burst 3): clicks on a
// steady tone of 330 Hz (6.6 cycles a frame) and the quiet share of the active time, silence-fill
// (no flag) against concealment, for each codec on a tone and on speech.
TEST_F(Concealment, BurstyLossConcealedHasFarFewerClicksAndSilences) {
    const std::string dir = qvtest::MakeScratchDir("concealment_quality");
    const std::string speechWav = qvtest::MakeSpeechWav(dir);
    ASSERT_TRUE(qvtest::RunCommand("sox -R '" + speechWav + "' -t raw -e signed -b 16 -L '" + dir +
                                   "/speech.raw'"));
    const Samples speech = qvtest::ReadSamples(dir + "/speech.raw");
    const std::string toneWav = dir + "/tone.wav";
    ASSERT_TRUE(qvtest::RunCommand("sox -R -n -r 8000 -c 1 -b 16 " + toneWav +
                                   " synth 6 sine 330 vol 0.3"));
    struct Case {
        const char* what;
        Stream stream;
        bool clicksTold;  // a tone whose clicks the measure tells apart
    };
    std::vector<Case> cases;
    cases.push_back(
        {"DVI4 tone", VoiceStream(qvtest::Tone(300 * kFrameSamples, 330.0, 9000.0), kDvi4), true});
    // G.726-16's own noise has second differences as large as a cut, so
    // clicks are not told apart on it: its silence only.
    cases.push_back({"G.726 tone",
                     VoiceStream(qvtest::Tone(300 * kFrameSamples, 330.0, 9000.0), kG726Engine),
                     false});
    cases.push_back(
        {"AMR tone", {QVX_CODEC_AMR, qvtest::MakeAmrStream(toneWav, 7, dir).frames}, true});
    cases.push_back({"G.726 speech", VoiceStream(speech, kG726Engine), false});
    cases.push_back(
        {"AMR speech", {QVX_CODEC_AMR, qvtest::MakeAmrStream(speechWav, 7, dir).frames}, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.stream.frames.size(), 100u);
        const std::vector<bool> none(c.stream.frames.size(), false);
        const std::vector<bool> lost = BurstyLoss(c.stream.frames.size(), 0.125, 2026);
        Played clean;
        Played silenceFill;
        Played concealed;
        PlayStream(Handle::kExtension, c.stream, none, clean);
        PlayStream(Handle::kExtension, c.stream, lost, silenceFill);
        PlayStream(Handle::kConcealing, c.stream, lost, concealed);
        const Samples reference = FromFirstFrame(clean.tapped);
        const Samples filled = FromFirstFrame(silenceFill.tapped);
        const Samples made = FromFirstFrame(concealed.tapped);
        const size_t length = c.stream.frames.size() * kFrameSamples;
        ASSERT_GE(std::min({reference.size(), filled.size(), made.size()}), length);
        const Samples cleanPart(reference.begin(), reference.begin() + static_cast<long>(length));
        const Samples filledPart(filled.begin(), filled.begin() + static_cast<long>(length));
        const Samples madePart(made.begin(), made.begin() + static_cast<long>(length));
        const double silentFilled = SilentShare(filledPart, cleanPart);
        const double silentMade = SilentShare(madePart, cleanPart);
        const int32_t peak = PeakSecondDifference(cleanPart);
        const int32_t clicksFilled = Clicks(filledPart, peak);
        const int32_t clicksMade = Clicks(madePart, peak);
        std::printf(
            "%-13s silence-fill: %3d clicks, %5.1f%% silent; concealed: %3d clicks, %5.1f%% "
            "silent\n",
            c.what, clicksFilled, 100 * silentFilled, clicksMade, 100 * silentMade);
        EXPECT_GT(silentFilled, 0.05);
        // AMR's own lost-frame handling mutes faster than repetition fades.
        EXPECT_LE(silentMade * (c.stream.codec == QVX_CODEC_AMR ? 3 : 8), silentFilled * 2);
        if (c.clicksTold) {
            EXPECT_GT(clicksFilled, 10);
            EXPECT_LE(clicksMade * 10, clicksFilled);
        }
    }
}

// The device conceals on its own thread (AMR through the decoder state the
// host decodes into) while the host inputs, loses frames, stalls, switches
// codec and reads statistics: nothing races (the tsan build), and both the
// input's gap filling and the device's concealment run.
TEST_F(Concealment, ConcealingWhileTheHostInputsIsSafe) {
    const std::string dir = qvtest::MakeScratchDir("concealment_threads");
    const qvtest::AmrStream amr = qvtest::MakeAmrStream(qvtest::MakeSpeechWav(dir), 7, dir);
    ASSERT_GE(amr.frames.size(), 100u);
    const qvtest::Frames dvi4 =
        qvtest::EncodeVoice(qvtest::Tone(100 * kFrameSamples, 210.0, 9000.0), kDvi4, kFrameSamples);
    va::SetRealTime(true);
    QVX_DecoderConfig config{};
    config.size = sizeof config;
    config.playMode = kLiveNoReopen;
    config.outputDevice = -1;
    config.flags = QVX_CONCEAL;
    QVHANDLE handle = QVX_OpenAudioDecoder(&config);
    ASSERT_NE(handle, nullptr);
    auto stats = [handle] {
        QVX_DecoderStats now{};
        now.size = sizeof now;
        EXPECT_EQ(QVX_GetStats(handle, &now), 1);
        return now;
    };
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        int64_t pts = 1000;
        for (size_t k = 0; !stop.load(); ++k) {
            const bool useAmr = (k / 150) % 2 == 0;
            const qvtest::Frames& frames = useAmr ? amr.frames : dvi4;
            const Bytes& frame = frames[k % frames.size()];
            pts += kFrameMs;
            if (k % 9 == 4 || k % 9 == 5) {
                continue;  // lost
            }
            while (!stop.load() && QV_AudioDecGetFrames(handle) >= 12) {
                std::this_thread::yield();
            }
            QVX_InputAudioFrame(handle, frame.data(), static_cast<int32_t>(frame.size()),
                                useAmr ? QVX_CODEC_AMR : QVX_CODEC_DVI4, 0, pts);
            if (k % 40 == 39) {
                // A stall: the device runs dry and conceals by itself.
                const uint64_t silent = stats().buffersSilent;
                while (!stop.load() && stats().buffersSilent < silent + 4) {
                    std::this_thread::yield();
                }
                pts += 200;
            }
        }
    });
    const bool ran = qvtest::Eventually(
        [&] {
            const QVX_DecoderStats now = stats();
            return now.framesPlayed >= 400 && now.concealedMs >= 2000;
        },
        std::chrono::seconds(120));
    stop.store(true);
    feeder.join();
    EXPECT_TRUE(ran) << "played " << stats().framesPlayed << ", concealed " << stats().concealedMs
                     << " ms";
    EXPECT_EQ(QV_CloseAudioDecoder(handle), 1);
    va::SetRealTime(false);
}

}  // namespace
