// qvaudio.dll against Wine's own WinMM, with the test's PulseAudio server as
// the sound card: what a decoder handle plays is read back from the
// speakers' monitor, and the talk and capture families record the
// microphone, into which the test script plays a tone.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "handed_buffers.h"
#include "in_order_match.h"
#include "library_api.h"
#include "piecewise_match.h"
#include "signal_tools.h"
#include "sounding.h"
#if defined(QV_EXTENSIONS_BUILT)
#include "framebuffer/g711_decoder.h"
#include "qvaudio_ext.h"
#endif

namespace {

constexpr DWORD kDrainLimitMs = 10000;
constexpr DWORD kTailMs = 700;  // the sound server's latency, with a margin
constexpr size_t kTalkPackets = 30;
// A wait for packets ends as soon as they are there, so only a channel that
// delivers (nearly) nothing meets this limit.
constexpr DWORD kTalkLimitMs = 60000;
constexpr int32_t kAmrCodecType = 1;
constexpr int32_t kAmrAhead = 25;  // frames held before the next is fed
constexpr size_t kAmrFrameSamples = 160;
// Frames are stamped from here: the device tap tells a buffer without a
// frame by its stamp 0.
constexpr uint32_t kFirstPts = 40;
// The engine's G.726-16 of a chirp that sweeps to 3 kHz: there the server's
// resampling is least exact and a piece's lag is open to a cycle of the
// tone, so a busy server costs it more than speech. The falling chirp
// still matches it at no more than 0.5.
constexpr qvtest::MatchLimits kVoiceChirp{0.95, 0.9};

// Every buffer a decoder handle hands its device, from its PCM tap, and the
// handle's counters once the tap is taken off. Without the extension there
// is no tap: the reference is then judged as it is.
class DeviceTap {
public:
    DeviceTap(LoadedLibrary& library, QVHANDLE decoder) : handle(decoder) {
#if defined(QV_EXTENSIONS_BUILT)
        setTap = library.Get<decltype(&QVX_SetPcmCallback)>("QVX_SetPcmCallback");
        getStats = library.Get<decltype(&QVX_GetStats)>("QVX_GetStats");
        installed = setTap && getStats &&
                    setTap(handle, &DeviceTap::Take, reinterpret_cast<QVUSER>(this)) == 1;
#else
        (void)library;
#endif
    }
    ~DeviceTap() {
        Stop();
    }
    DeviceTap(const DeviceTap&) = delete;
    DeviceTap& operator=(const DeviceTap&) = delete;

    // Takes the tap off (before the handle closes) and prints the counters.
    void Stop() {
#if defined(QV_EXTENSIONS_BUILT)
        if (!installed) {
            return;
        }
        installed = false;
        setTap(handle, nullptr, 0);
        QVX_DecoderStats stats{};
        stats.size = sizeof stats;
        if (getStats(handle, &stats) == 1) {
            std::printf(
                "device: %llu frames played, %llu skipped, %llu dropped, %llu buffers without a "
                "frame\n",
                static_cast<unsigned long long>(stats.framesPlayed),
                static_cast<unsigned long long>(stats.framesSkipped),
                static_cast<unsigned long long>(stats.framesDropped),
                static_cast<unsigned long long>(stats.buffersSilent));
        }
#endif
    }
    std::vector<qvtest::HandedBuffer> Buffers() {
        std::lock_guard<std::mutex> hold(mutex);
        return buffers;
    }
    bool Tapped() {
        std::lock_guard<std::mutex> hold(mutex);
        return !buffers.empty();
    }

private:
#if defined(QV_EXTENSIONS_BUILT)
    static void QVAPI Take(QVUSER user, const uint8_t* pcm, int32_t length, int64_t pts) {
        auto* tap = reinterpret_cast<DeviceTap*>(user);
        std::vector<int16_t> samples(static_cast<size_t>(length) / 2);
        std::memcpy(samples.data(), pcm, samples.size() * 2);
        std::lock_guard<std::mutex> hold(tap->mutex);
        tap->buffers.push_back({pts, std::move(samples)});
    }
    decltype(&QVX_SetPcmCallback) setTap = nullptr;
    decltype(&QVX_GetStats) getStats = nullptr;
    bool installed = false;
#endif
    QVHANDLE handle;
    std::mutex mutex;
    std::vector<qvtest::HandedBuffer> buffers;
};

// The reference as the device played it: where the store ran dry (its
// feeder late on a busy machine), the library's replay of its last buffer
// and the silence after it are laid in, exactly where the tap saw them.
// Every frame is handed once, and nothing else sounds.
qvtest::HandedPlay AsHanded(const Pcm& reference, DeviceTap& tap) {
    const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, tap.Buffers());
    std::printf("handed: %zu of %zu samples in frames, %d buffer(s) replayed, %d silent\n",
                play.frameSamples, reference.size(), play.replays, play.silences);
    EXPECT_EQ(play.faults, "");
    EXPECT_EQ(play.frameSamples, reference.size());
    return play;
}

class Sound : public ::testing::Test {
protected:
    Sound() : library(ProgramFolder() + "qvaudio.dll"), api(library) {}

    void SetUp() override {
        ASSERT_TRUE(library.Loaded());
        ASSERT_TRUE(api.Complete());
        ASSERT_TRUE(monitor.Available()) << "QV_MONITOR_RAW names the speakers' recording";
    }

    // Puts every frame, time-stamped 40 ms apart from startPts.
    void Feed(QVHANDLE decoder, const std::vector<Frame>& frames, uint32_t startPts = kFirstPts) {
        uint32_t pts = startPts;
        for (const Frame& frame : frames) {
            ASSERT_EQ(api.input(decoder, frame.data(), static_cast<int32_t>(frame.size()),
                                kVoiceCodecType, pts, 0),
                      1);
            pts += 40;
        }
    }

    // Waits until the store has handed out every frame, and the server has
    // carried the last of them to the monitor.
    void Drain(QVHANDLE decoder) {
        for (DWORD waited = 0; api.getFrames(decoder) > 0 && waited < kDrainLimitMs; waited += 20) {
            Sleep(20);
        }
        ASSERT_EQ(api.getFrames(decoder), 0);
        Sleep(kTailMs);
    }

    LoadedLibrary library;
    LibraryApi api;
    MonitorRecording monitor;
};

// Without the tap, the recording alone must show the decode, piece by piece
// (a late buffer of the sound server is silence put in), and sound as long.
void ExpectRecordingIsTheDecode(const Pcm& reference, const Pcm& recording,
                                const qvtest::MatchLimits& limits) {
    qvtest::PiecewiseMatch match = qvtest::MatchPiecewise(reference, recording);
    double played = qvtest::SoundingSeconds(recording);
    double expected = qvtest::SoundingSeconds(reference);
    std::printf(
        "played: correlation %.4f (weakest of %d pieces %.4f), lag %ld, %d late buffer(s)%s%s, "
        "%.3f s of %.3f s\n",
        match.correlation, match.piecesJudged, match.weakestCorrelation, match.firstLag,
        match.slips, match.where.empty() ? "" : ": ", match.where.c_str(), played, expected);
    EXPECT_EQ(qvtest::Mismatch(match, limits), "");
    EXPECT_NEAR(played, expected, expected * 0.05);
}

// What a decoder played: the tap proves the device was handed the codec's
// own decoding, exactly; the recording, that what it was handed reached the
// speakers in order, all of it, with nothing but what the server itself
// adds when it is busy.
void ExpectPlayed(const Pcm& decoded, const Pcm& recording, const qvtest::MatchLimits& limits,
                  DeviceTap& tap) {
    if (!tap.Tapped()) {
        ExpectRecordingIsTheDecode(decoded, recording, limits);
        if (::testing::Test::HasFailure()) {
            KeepForInspection("played.raw", recording);
            KeepForInspection("reference.raw", decoded);
        }
        return;
    }
    const qvtest::HandedPlay play = AsHanded(decoded, tap);
    // Each sample as decoded, too.
    EXPECT_EQ(qvtest::HandedMismatch(play, decoded.size()), "");
    const qvtest::InOrderMatch match =
        qvtest::MatchInOrder(play.handed, recording, play.unbroken, limits.piece);
    const double played = qvtest::SoundingSeconds(recording);
    const double expected = qvtest::SoundingSeconds(play.handed);
    const double gained = static_cast<double>(match.gained) / kSampleRate;
    std::printf(
        "played: %d of %d pieces found in order (weakest %.4f), lag %ld, %.3f s gained%s%s, "
        "%.3f s of %.3f s\n",
        match.piecesFound, match.piecesJudged, match.weakestFound, match.firstLag, gained,
        match.where.empty() ? "" : ": ", match.where.c_str(), played, expected);
    EXPECT_EQ(qvtest::InOrderMismatch(match, limits), "");
    // Nothing the device was handed is missing, and nothing sounds past
    // what the server gained.
    EXPECT_GE(played, expected * 0.95);
    EXPECT_LE(played, expected * 1.05 + gained);
    if (::testing::Test::HasFailure()) {
        KeepForInspection("played.raw", recording);
        KeepForInspection("reference.raw", play.handed);
    }
}

// A decode that went wrong does not pass: with the tap, what the device was
// handed tells it from the right one; without, the recording must. And the
// recording is no match for another stream, the handed sound backwards.
void ExpectWrongDecodesFail(const Pcm& reference, const Pcm& recording,
                            const qvtest::MatchLimits& limits, DeviceTap& tap) {
    const std::vector<qvtest::HandedBuffer> buffers = tap.Buffers();
    for (const qvtest::WrongDecode& decode : qvtest::WrongDecodes(reference, kAmrFrameSamples)) {
        const std::string why =
            buffers.empty()
                ? qvtest::Mismatch(qvtest::MatchPiecewise(decode.pcm, recording), limits)
                : qvtest::HandedMismatch(qvtest::LayOutAsHanded(decode.pcm, buffers),
                                         decode.pcm.size());
        std::printf("against %s: %s\n", decode.name, why.c_str());
        EXPECT_NE(why, "") << decode.name;
    }
    if (!buffers.empty()) {
        const qvtest::HandedPlay play = qvtest::LayOutAsHanded(reference, buffers);
        const Pcm backwards(play.handed.rbegin(), play.handed.rend());
        const std::string why = qvtest::InOrderMismatch(
            qvtest::MatchInOrder(backwards, recording, play.unbroken, limits.piece), limits);
        std::printf("against the handed sound backwards: %s\n", why.c_str());
        EXPECT_NE(why, "");
    }
}

TEST_F(Sound, DecoderPlaysVoiceFramesAsTheEngineDecodesThem) {
    VoiceStream stream = EncodeVoice(Chirp(2 * kSampleRate, 300, 3000, 12000));
    ASSERT_EQ(stream.frames.size(), 50u);
    QVHANDLE decoder = api.openDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    DeviceTap tap(library, decoder);
    size_t mark = monitor.Mark();
    Feed(decoder, stream.frames);
    Drain(decoder);
    Pcm recording = monitor.Since(mark);
    tap.Stop();
    EXPECT_EQ(api.closeDecoder(decoder), 1);
    ExpectPlayed(stream.decoded, recording, kVoiceChirp, tap);
    // The comparison tells streams apart: the falling chirp is not what played.
    Pcm falling = EncodeVoice(Chirp(2 * kSampleRate, 3000, 300, 12000)).decoded;
    EXPECT_LT(qvtest::MatchPiecewise(falling, recording).correlation, 0.5);
}

// The bundled speech sample, fed as a network would deliver it: never so
// far ahead that live pacing skips frames.
TEST_F(Sound, DecoderPlaysTheAmrSampleAsTheAmrLibraryDecodesIt) {
    std::vector<Frame> frames = ReadAmrFrames(ProgramFolder() + "..\\tools\\sample\\sample.amr");
    ASSERT_GT(frames.size(), 100u);
    Pcm reference;
    ASSERT_TRUE(DecodeAmr(frames, reference));
    QVHANDLE decoder = api.openDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    DeviceTap tap(library, decoder);
    size_t mark = monitor.Mark();
    uint32_t pts = kFirstPts;
    for (const Frame& frame : frames) {
        for (DWORD waited = 0; api.getFrames(decoder) >= kAmrAhead && waited < kDrainLimitMs;
             waited += 5) {
            Sleep(5);
        }
        ASSERT_EQ(api.input(decoder, frame.data(), static_cast<int32_t>(frame.size()),
                            kAmrCodecType, pts, 0),
                  1);
        pts += 20;
    }
    Drain(decoder);
    Pcm recording = monitor.Since(mark);
    tap.Stop();
    EXPECT_EQ(api.closeDecoder(decoder), 1);
    // Speech at the codec's own rate: the match must be near perfect.
    ExpectPlayed(reference, recording, qvtest::kSameDecode, tap);
    ExpectWrongDecodesFail(reference, recording, qvtest::kSameDecode, tap);
}

#if defined(QV_EXTENSIONS_BUILT)
// Each sample's nearest code: an encoder for the test, so the reference is
// the codes' exact expansion.
Frame EncodeG711(CG711Decoder::Law law, const Pcm& pcm) {
    Frame codes(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        int best = 0;
        for (int code = 1; code < 256; ++code) {
            const int distance =
                std::abs(CG711Decoder::Expand(law, static_cast<uint8_t>(code)) - pcm[i]);
            if (distance <
                std::abs(CG711Decoder::Expand(law, static_cast<uint8_t>(best)) - pcm[i])) {
                best = code;
            }
        }
        codes[i] = static_cast<uint8_t>(best);
    }
    return codes;
}

// G.711 through the extension's input on an extension handle, in 20 ms
// frames fed as a network delivers them.
TEST_F(Sound, ExtensionHandlePlaysG711AsItsTableDecodesIt) {
    auto open = library.Get<decltype(&QVX_OpenAudioDecoder)>("QVX_OpenAudioDecoder");
    auto input = library.Get<decltype(&QVX_InputAudioFrame)>("QVX_InputAudioFrame");
    ASSERT_TRUE(open && input);
    const struct {
        CG711Decoder::Law law;
        int32_t codec;
    } laws[] = {{CG711Decoder::Law::kMuLaw, QVX_CODEC_PCMU},
                {CG711Decoder::Law::kALaw, QVX_CODEC_PCMA}};
    for (const auto& law : laws) {
        SCOPED_TRACE(law.codec);
        const Frame codes = EncodeG711(law.law, Chirp(2 * kSampleRate, 300, 3000, 12000));
        Pcm reference(codes.size());
        CG711Decoder::Decode(law.law, codes.data(), static_cast<int32_t>(codes.size()),
                             reference.data());
        QVX_DecoderConfig config{sizeof config, 0, 1, 8000, -1, 0};
        QVHANDLE decoder = open(&config);
        ASSERT_NE(decoder, nullptr);
        DeviceTap tap(library, decoder);
        size_t mark = monitor.Mark();
        for (size_t at = 0; at < codes.size(); at += kFrameSamples / 2) {
            for (DWORD waited = 0; api.getFrames(decoder) >= kAmrAhead && waited < kDrainLimitMs;
                 waited += 5) {
                Sleep(5);
            }
            ASSERT_EQ(input(decoder, codes.data() + at, kFrameSamples / 2, law.codec, 8000,
                            static_cast<int64_t>(kFirstPts + at / 8)),
                      1);
        }
        Drain(decoder);
        Pcm recording = monitor.Since(mark);
        tap.Stop();
        EXPECT_EQ(api.closeDecoder(decoder), 1);
        // The same chirp as the voice frames above, held to the same match.
        ExpectPlayed(reference, recording, kVoiceChirp, tap);
    }
}

// Stretching and the adaptive target in the DLL: 80 G.711 frames input at
// once lie far above the target (the plain pacing would skip 60 of them).
// With QVX_STRETCH | QVX_ADAPTIVE the surplus is shed by playing it faster:
// none is skipped, and every frame reaches the device once, in order.
TEST_F(Sound, ExtensionHandleShedsASurplusByStretchingNotSkipping) {
    auto open = library.Get<decltype(&QVX_OpenAudioDecoder)>("QVX_OpenAudioDecoder");
    auto input = library.Get<decltype(&QVX_InputAudioFrame)>("QVX_InputAudioFrame");
    auto getStats = library.Get<decltype(&QVX_GetStats)>("QVX_GetStats");
    ASSERT_TRUE(open && input && getStats);
    constexpr int kFrames = 80;
    constexpr int kFrameBytes = kFrameSamples / 2;  // 20 ms of G.711
    const Frame codes =
        EncodeG711(CG711Decoder::Law::kMuLaw, Chirp(kFrames * kFrameBytes, 300, 1200, 12000));
    QVX_DecoderConfig config{sizeof config, 0, 1, 8000, -1, QVX_STRETCH | QVX_ADAPTIVE};
    QVHANDLE decoder = open(&config);
    ASSERT_NE(decoder, nullptr);
    DeviceTap tap(library, decoder);
    std::vector<int64_t> stamps;
    for (int k = 0; k < kFrames; ++k) {
        const int64_t pts = kFirstPts + 20 * k;
        stamps.push_back(pts);
        ASSERT_EQ(
            input(decoder, codes.data() + k * kFrameBytes, kFrameBytes, QVX_CODEC_PCMU, 8000, pts),
            1);
    }
    Drain(decoder);
    QVX_DecoderStats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(getStats(decoder, &stats), 1);
    tap.Stop();
    EXPECT_EQ(api.closeDecoder(decoder), 1);
    std::vector<int64_t> handed;
    for (const qvtest::HandedBuffer& buffer : tap.Buffers()) {
        if (buffer.pts != 0) {
            handed.push_back(buffer.pts);
        }
    }
    std::printf("stretched %llu ms, target %d ms, jitter %d ms\n",
                static_cast<unsigned long long>(stats.stretchedMs), stats.targetMs, stats.jitterMs);
    EXPECT_EQ(stats.framesSkipped, 0u);
    EXPECT_EQ(stats.framesDropped, 0u);
    EXPECT_GT(stats.stretchedMs, 0u);
    EXPECT_GE(stats.targetMs, 20);
    EXPECT_EQ(handed, stamps) << "every frame handed once, in order";
}
#endif

// A paused output keeps taking frames and plays them as silence; resuming
// empties the store, and what comes after plays again.
TEST_F(Sound, PauseSilencesWhileFramesAreTakenAndResumeEmptiesTheStore) {
    VoiceStream first = EncodeVoice(Tone(60 * kFrameSamples, 500, 10000));
    VoiceStream second = EncodeVoice(Tone(kSampleRate, 900, 10000));
    QVHANDLE decoder = api.openDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    Feed(decoder, first.frames);
    Sleep(600);
    EXPECT_EQ(api.pause(decoder, 1), 0u);
    Sleep(kTailMs);
    size_t pausedMark = monitor.Mark();
    int32_t heldAtMark = api.getFrames(decoder);
    Sleep(600);
    int32_t heldLater = api.getFrames(decoder);
    Pcm paused = monitor.Since(pausedMark);
    EXPECT_LT(heldLater, heldAtMark);
    EXPECT_GT(heldLater, 0);

    EXPECT_EQ(api.pause(decoder, 0), 0u);
    EXPECT_EQ(api.getFrames(decoder), 0);
    DeviceTap tap(library, decoder);
    size_t resumedMark = monitor.Mark();
    Feed(decoder, second.frames, 4000);
    Drain(decoder);
    Pcm resumed = monitor.Since(resumedMark);
    tap.Stop();
    EXPECT_EQ(api.closeDecoder(decoder), 1);

    EXPECT_LT(Rms(paused, 0, paused.size()), 50.0);
    EXPECT_NEAR(DominantHz(resumed), 900, 18);
    // As long as the second stream, with what the store replayed if it ran dry.
    const double sounding = qvtest::SoundingSeconds(resumed);
    const double handed = qvtest::SoundingSeconds(
        tap.Tapped() ? AsHanded(second.decoded, tap).expected : second.decoded);
    std::printf("resumed: %.3f s sounding of %.3f s handed\n", sounding, handed);
    EXPECT_NEAR(sounding, handed, 0.05);
}

TEST_F(Sound, VolumeReadsBackAndScalesWhatIsPlayed) {
    VoiceStream stream = EncodeVoice(Tone(kSampleRate, 600, 12000));
    QVHANDLE decoder = api.openDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    double levels[2];
    const int32_t volumes[2] = {65535, 16384};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(volumes[i]);
        EXPECT_EQ(api.setVolume(decoder, volumes[i]), 1);
        EXPECT_NEAR(api.getVolume(decoder), volumes[i], 656);
        size_t mark = monitor.Mark();
        Feed(decoder, stream.frames);
        Drain(decoder);
        Pcm recording = monitor.Since(mark);
        levels[i] = Rms(recording, 0, recording.size());
    }
    EXPECT_EQ(api.setVolume(decoder, 65535), 1);
    EXPECT_EQ(api.closeDecoder(decoder), 1);
    std::printf("volume: level %.0f at 65535, %.0f at 16384\n", levels[0], levels[1]);
    EXPECT_GT(levels[0], 1000.0);
    // Wine scales by the device's and the mixer's volume: a quarter twice.
    EXPECT_LT(levels[1], levels[0] * 0.5);
    EXPECT_GT(levels[1], levels[0] * 0.02);
}

TEST_F(Sound, CloseStopsPlayOut) {
    VoiceStream stream = EncodeVoice(Tone(2 * kSampleRate, 700, 12000));
    QVHANDLE decoder = api.openDecoder(0, 1);
    ASSERT_NE(decoder, nullptr);
    size_t mark = monitor.Mark();
    Feed(decoder, stream.frames);
    // Close once the stream is heard, with most of it still to play.
    bool heard = false;
    for (DWORD waited = 0; !heard && waited < kDrainLimitMs; waited += 20) {
        Sleep(20);
        size_t now = monitor.Mark();
        Pcm recent = monitor.Since(std::max(mark, now > 800 ? now - 800 : 0));
        heard = Rms(recent, 0, recent.size()) > 1000.0;
    }
    EXPECT_TRUE(heard);
    EXPECT_GT(api.getFrames(decoder), 10);
    EXPECT_EQ(api.closeDecoder(decoder), 1);
    Sleep(kTailMs);
    size_t closedMark = monitor.Mark();
    Sleep(500);
    Pcm after = monitor.Since(closedMark);
    EXPECT_LT(Rms(after, 0, after.size()), 50.0);
}

struct TalkPackets {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint64_t> stamps;
    std::vector<QVUSER> users;

    // Held only to read the count: a waiter that slept under the lock would
    // keep the callback, and with it the recording, waiting.
    size_t Count() {
        std::lock_guard<std::mutex> hold(mutex);
        return packets.size();
    }
};

int32_t QVAPI CollectPacket(QVUSER user, const uint8_t* packet, int32_t length, uint32_t low,
                            uint32_t high) {
    auto* sink = reinterpret_cast<TalkPackets*>(user);
    std::lock_guard<std::mutex> hold(sink->mutex);
    sink->packets.emplace_back(packet, packet + length);
    sink->stamps.push_back(static_cast<uint64_t>(high) << 32 | low);
    sink->users.push_back(user);
    return 0;
}

TEST_F(Sound, TalkChannelDeliversTaggedPacketsThatDecodeToTheMicrophoneTone) {
    double toneHz =
        std::stod(Environment("QV_MIC_TONE_HZ").empty() ? "0" : Environment("QV_MIC_TONE_HZ"));
    ASSERT_GT(toneHz, 0) << "QV_MIC_TONE_HZ names the tone played into the microphone";
    TalkPackets sink;
    TalkEncodeConfig config{{0, 0, 0, 0}, 1};
    QVHANDLE talk = api.openTalk(&config, &CollectPacket, reinterpret_cast<QVUSER>(&sink));
    ASSERT_NE(talk, nullptr);
    for (DWORD waited = 0; waited < kTalkLimitMs && sink.Count() < kTalkPackets; waited += 20) {
        Sleep(20);
    }
    EXPECT_EQ(api.closeTalk(talk), 0);

    std::lock_guard<std::mutex> hold(sink.mutex);
    ASSERT_GE(sink.packets.size(), kTalkPackets);
    std::vector<Frame> frames;
    for (size_t i = 0; i < sink.packets.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& packet = sink.packets[i];
        ASSERT_GE(packet.size(), 16u);
        EXPECT_EQ(std::memcmp(packet.data(), "03wb", 4), 0);
        size_t length = packet[4] | packet[5] << 8;
        EXPECT_EQ(packet[6] | packet[7] << 8, static_cast<int>(length));
        EXPECT_EQ(packet.size(), (8 + length + 7) / 8 * 8);
        EXPECT_EQ(sink.stamps[i], 20 * i);
        EXPECT_EQ(sink.users[i], reinterpret_cast<QVUSER>(&sink));
        frames.emplace_back(packet.begin() + 8, packet.begin() + 8 + static_cast<long>(length));
    }
    Pcm decoded;
    ASSERT_TRUE(DecodeVoice(frames, decoded));
    // The first buffers may hold the start of the recording; judge the rest.
    Pcm steady(decoded.begin() + static_cast<long>(decoded.size() / 4), decoded.end());
    std::printf("talk: %zu packets, tone %.2f Hz (played %.0f Hz), level %.0f\n",
                sink.packets.size(), DominantHz(steady), toneHz, Rms(steady, 0, steady.size()));
    EXPECT_GT(Rms(steady, 0, steady.size()), 1000.0);
    EXPECT_NEAR(DominantHz(steady), toneHz, toneHz * 0.02);
}

#if defined(QV_EXTENSIONS_BUILT)
// The extension's talk channel on the same microphone: G.711 frames of
// 20 ms, stamped in milliseconds of sound, that expand to the tone; with the
// echo canceller on, since nothing plays, the tone comes through whole. (The
// noise suppressor takes a steady tone for noise and lowers it, by some
// 17 dB here, so it is not asked for.)
TEST_F(Sound, ExtensionTalkChannelSendsG711FramesOfTheMicrophoneTone) {
    auto open = library.Get<decltype(&QVX_OpenTalkEncode)>("QVX_OpenTalkEncode");
    ASSERT_TRUE(open);
    const double toneHz =
        std::stod(Environment("QV_MIC_TONE_HZ").empty() ? "0" : Environment("QV_MIC_TONE_HZ"));
    ASSERT_GT(toneHz, 0) << "QV_MIC_TONE_HZ names the tone played into the microphone";
    const struct {
        int32_t codec;
        CG711Decoder::Law law;
        uint32_t flags;
    } cases[] = {{QVX_CODEC_PCMA, CG711Decoder::Law::kALaw, 0},
                 {QVX_CODEC_PCMU, CG711Decoder::Law::kMuLaw, QVX_ECHO_CANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        TalkPackets sink;
        const QVX_TalkConfig config = {sizeof(QVX_TalkConfig), c.codec, 8000, -1, 20, c.flags};
        QVHANDLE talk = open(&config, &CollectPacket, reinterpret_cast<QVUSER>(&sink));
        ASSERT_NE(talk, nullptr);
        for (DWORD waited = 0; waited < kTalkLimitMs && sink.Count() < 2 * kTalkPackets;
             waited += 20) {
            Sleep(20);
        }
        EXPECT_EQ(api.closeTalk(talk), 0);
        std::lock_guard<std::mutex> hold(sink.mutex);
        ASSERT_GE(sink.packets.size(), 2 * kTalkPackets);
        Pcm decoded;
        for (size_t i = 0; i < sink.packets.size(); ++i) {
            ASSERT_EQ(sink.packets[i].size(), 160u) << i;
            EXPECT_EQ(sink.stamps[i], 20 * i) << i;
            for (uint8_t code : sink.packets[i]) {
                decoded.push_back(CG711Decoder::Expand(c.law, code));
            }
        }
        Pcm steady(decoded.begin() + static_cast<long>(decoded.size() / 2), decoded.end());
        std::printf("extension talk %d: %zu packets, tone %.2f Hz (played %.0f Hz), level %.0f\n",
                    c.codec, sink.packets.size(), DominantHz(steady), toneHz,
                    Rms(steady, 0, steady.size()));
        EXPECT_GT(Rms(steady, 0, steady.size()), 1000.0);
        EXPECT_NEAR(DominantHz(steady), toneHz, toneHz * 0.02);
    }
}
#endif

std::atomic<QVUSER> g_seenUser{0};

int32_t QVAPI RecordUser(QVUSER user, const uint8_t*, int32_t, uint32_t, uint32_t) {
    g_seenUser = user;
    return 0;
}

// The user value is pointer-sized: on 64-bit Windows its upper half comes
// back too.
TEST_F(Sound, TalkCallbackGetsTheWholeUserValue) {
    const QVUSER user = sizeof(QVUSER) == 8 ? static_cast<QVUSER>(0xA5A5A5A55A5A5A5Aull)
                                            : static_cast<QVUSER>(0x5A5A5A5Au);
    g_seenUser = 0;
    TalkEncodeConfig config{{0, 0, 0, 0}, 1};
    QVHANDLE talk = api.openTalk(&config, &RecordUser, user);
    ASSERT_NE(talk, nullptr);
    for (DWORD waited = 0; g_seenUser == 0 && waited < kDrainLimitMs; waited += 20) {
        Sleep(20);
    }
    EXPECT_EQ(api.closeTalk(talk), 0);
    EXPECT_EQ(g_seenUser.load(), user);
}

TEST_F(Sound, CaptureSharesOneCountedHandleAndReadsNothing) {
    QVHANDLE first = api.openCapture();
    ASSERT_NE(first, nullptr);
    QVHANDLE second = api.openCapture();
    EXPECT_EQ(second, first);
    Sleep(300);
    uint8_t buffer[640];
    std::memset(buffer, 0xA5, sizeof buffer);
    uint32_t length = sizeof buffer;
    EXPECT_EQ(api.readCapture(first, buffer, &length, 0), 0);
    EXPECT_EQ(length, sizeof buffer);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(api.closeCapture(first), 1);
    EXPECT_EQ(api.readCapture(second, buffer, &length, 12345), 0);
    EXPECT_EQ(api.closeCapture(second), 1);
    // The count is back at 0: the next open records afresh.
    QVHANDLE again = api.openCapture();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(api.closeCapture(again), 1);
}

}  // namespace
