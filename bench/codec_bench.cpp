// Our G.726-16 and DVI4 codecs against spandsp's on the same 320-sample
// frames of a speech-like stream. Each iteration runs one frame through
// ours and the same frame through spandsp, each timed on its own; the
// reported time is ours, and the counters give both per frame and the
// ratio ours / spandsp (below 1 is faster).
#include <benchmark/benchmark.h>

#include <spandsp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "hi_voice.h"

namespace {

constexpr int kFrameSamples = 320;
constexpr int kFrames = 50;

// Two seconds of a voiced sound: a gliding pitch with its harmonics, a
// syllable envelope and a little noise.
std::vector<int16_t> SpeechLike() {
    std::vector<int16_t> pcm(kFrameSamples * kFrames);
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        double t = static_cast<double>(i) / 8000.0;
        double pitch = 120.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / 8000.0;
        double voiced = 0;
        for (int h = 1; h <= 12; ++h) {
            voiced += std::sin(h * phase) / h;
        }
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        double value = 9000.0 * envelope * voiced + noise(rng);
        pcm[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, value)));
    }
    return pcm;
}

const std::vector<int16_t>& Signal() {
    static const std::vector<int16_t> signal = SpeechLike();
    return signal;
}

const int16_t* FrameAt(int64_t index) {
    return &Signal()[(index % kFrames) * kFrameSamples];
}

// Runs ours and theirs on frame after frame and reports both.
template <class Ours, class Theirs>
void Compare(benchmark::State& state, Ours ours, Theirs theirs) {
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double, std::nano> oursNs{0};
    std::chrono::duration<double, std::nano> theirsNs{0};
    int64_t frame = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours(frame);
        auto between = Clock::now();
        theirs(frame);
        auto end = Clock::now();
        benchmark::ClobberMemory();
        oursNs += between - start;
        theirsNs += end - between;
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
        ++frame;
    }
    double frames = static_cast<double>(frame);
    state.counters["ours_ns"] = oursNs.count() / frames;
    state.counters["spandsp_ns"] = theirsNs.count() / frames;
    state.counters["ratio"] = oursNs.count() / theirsNs.count();
}

// One encoder stream of ours, and the frames it makes of the signal.
struct OurEncoder {
    explicit OurEncoder(int codecId) { HI_VOICE_EncReset(state, codecId); }
    int Encode(const int16_t* pcm, uint8_t* out) {
        return HI_VOICE_EncodeFrame(state, pcm, out, kFrameSamples);
    }
    uint8_t state[HI_VOICE_STATE_SIZE_G726];
};

std::vector<std::vector<uint8_t>> OurFrames(int codecId) {
    OurEncoder encoder(codecId);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES);
        encoder.Encode(FrameAt(i), frame.data());
        frame.resize(4 + 2 * static_cast<size_t>(frame[2]));
        frames.push_back(frame);
    }
    return frames;
}

// spandsp's side of each codec, in the one shape the runs below use.
struct TheirG726 {
    static g726_state_t* Init() {
        return g726_init(nullptr, 16000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    }
    static constexpr auto Encode = g726_encode;
    static constexpr auto Decode = g726_decode;
    static constexpr auto Free = g726_free;
};

struct TheirDvi4 {
    static ima_adpcm_state_t* Init() { return ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0); }
    static constexpr auto Encode = ima_adpcm_encode;
    static constexpr auto Decode = ima_adpcm_decode;
    static constexpr auto Free = ima_adpcm_free;
};

template <class Theirs>
void Encode(benchmark::State& state, int codecId) {
    OurEncoder ours(codecId);
    auto* theirs = Theirs::Init();
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    Compare(
        state, [&](int64_t i) { benchmark::DoNotOptimize(ours.Encode(FrameAt(i), out)); },
        [&](int64_t i) {
            benchmark::DoNotOptimize(Theirs::Encode(theirs, out, FrameAt(i), kFrameSamples));
        });
    Theirs::Free(theirs);
}

// Theirs decodes the payload alone, without our four-byte frame head.
template <class Theirs>
void Decode(benchmark::State& state, int codecId) {
    auto frames = OurFrames(codecId);
    uint8_t ours[HI_VOICE_STATE_SIZE_G726];
    HI_VOICE_DecReset(ours, codecId);
    auto* theirs = Theirs::Init();
    std::vector<int16_t> pcm(HI_VOICE_MAX_PCM_BYTES / 2);
    int16_t count = 0;
    Compare(
        state,
        [&](int64_t i) {
            benchmark::DoNotOptimize(
                HI_VOICE_DecodeFrame(ours, frames[i % kFrames].data(), pcm.data(), &count));
        },
        [&](int64_t i) {
            const auto& frame = frames[i % kFrames];
            benchmark::DoNotOptimize(Theirs::Decode(theirs, pcm.data(), frame.data() + 4,
                                                    static_cast<int>(frame.size() - 4)));
        });
    Theirs::Free(theirs);
}

void EncodeG726(benchmark::State& state) {
    Encode<TheirG726>(state, HI_VOICE_CODEC_G726_16);
}
void DecodeG726(benchmark::State& state) {
    Decode<TheirG726>(state, HI_VOICE_CODEC_G726_16);
}
void EncodeDvi4(benchmark::State& state) {
    Encode<TheirDvi4>(state, HI_VOICE_CODEC_DVI4);
}
void DecodeDvi4(benchmark::State& state) {
    Decode<TheirDvi4>(state, HI_VOICE_CODEC_DVI4);
}

}  // namespace

BENCHMARK(EncodeG726)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeG726)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeDvi4)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeDvi4)->UseManualTime()->Unit(benchmark::kMicrosecond);
