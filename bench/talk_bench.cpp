// One talk buffer, 640 bytes of PCM, as the talk callback handles it:
// CVoiceEncoder::Encode alone, and the whole packet (BuildTalkPacket, which
// encodes straight into the packet and adds header and padding), beside the
// engine's bare encode call on the same samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "hi_voice.h"
#include "talk/talk_packet.h"
#include "talk/voice_encoder.h"

namespace {

constexpr int kSamples = 320;
constexpr int kBuffers = 25;

const std::vector<int16_t>& Microphone() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> out(kSamples * kBuffers);
        for (size_t i = 0; i < out.size(); ++i) {
            double t = static_cast<double>(i) / 8000.0;
            out[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 300 * t) +
                                          2500 * std::sin(2 * M_PI * 2100 * t));
        }
        return out;
    }();
    return pcm;
}

const int16_t* BufferAt(int64_t i) {
    return &Microphone()[static_cast<size_t>(i % kBuffers) * kSamples];
}

void BM_EngineEncode(benchmark::State& state) {
    alignas(8) uint8_t engine[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(engine, HI_VOICE_CODEC_G726_16);
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HI_VOICE_EncodeFrame(engine, BufferAt(i++), out, kSamples));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EngineEncode);

void BM_VoiceEncoderEncode(benchmark::State& state) {
    CVoiceEncoder encoder;
    if (encoder.ResetEncoder() != 0) {
        state.SkipWithError("the engine refused the reset");
        return;
    }
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    int32_t length = 0;
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.Encode(BufferAt(i++), 2 * kSamples, out, &length));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_VoiceEncoderEncode);

void BM_TalkPacket(benchmark::State& state) {
    CVoiceEncoder encoder;
    if (encoder.ResetEncoder() != 0) {
        state.SkipWithError("the engine refused the reset");
        return;
    }
    uint8_t header[kTalkHeaderSize] = {};
    InitTalkHeader(header);
    std::vector<uint8_t> packet(kTalkPacketBufferSize);
    int64_t i = 0;
    for (auto _ : state) {
        int32_t length =
            BuildTalkPacket(encoder, BufferAt(i++), 2 * kSamples, header, packet.data());
        if (length <= kTalkHeaderSize) {
            state.SkipWithError("no packet");
            return;
        }
        benchmark::DoNotOptimize(packet.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TalkPacket);

}  // namespace
