// One frame through the exported QV_InputAudioBuffer of a decoder handle
// against the bare codec call on the same frame. The difference is all the
// library adds on the host's thread: the export, the handle, the decoding
// front and the put.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "amr_dec.h"
#include "hi_voice.h"
#include "platform/posix/virtual_audio.h"
#include "qvaudio.h"

namespace {

constexpr int kSamples = 320;

std::vector<uint8_t> Amr122Frame() {
    std::vector<uint8_t> frame(32);
    frame[0] = 0x3C;  // mode 7, 31 payload bytes
    uint32_t x = 12345;
    for (size_t i = 1; i < frame.size(); ++i) {
        x = x * 1103515245u + 12345u;
        frame[i] = static_cast<uint8_t>(x >> 24);
    }
    return frame;
}

std::vector<uint8_t> VoiceFrame(int codecId) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(state, codecId);
    int16_t pcm[kSamples];
    for (int i = 0; i < kSamples; ++i) {
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    }
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    HI_VOICE_EncodeFrame(state, pcm, out, kSamples);
    return std::vector<uint8_t>(out, out + 4 + 2 * out[2]);
}

// A handle in live mode without the re-open, on a device that is never
// stepped: the store fills, then drops its oldest frame for each new one.
void ThroughHandle(benchmark::State& s, const std::vector<uint8_t>& frame, int32_t type) {
    platform::UseVirtualAudio();
    QVHANDLE handle = QV_OpenAudioDecoder(0, 2);
    if (handle == nullptr) {
        s.SkipWithError("no decoder handle");
        return;
    }
    uint32_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(QV_InputAudioBuffer(
            handle, frame.data(), static_cast<int32_t>(frame.size()), type, pts += 20, 0));
        benchmark::ClobberMemory();
    }
    QV_CloseAudioDecoder(handle);
}

void BM_AmrBare(benchmark::State& s) {
    std::vector<uint8_t> frame = Amr122Frame();
    AmrHandle amr = 0;
    AMR_Decode_Init(&amr);
    int16_t out[160];
    for (auto _ : s) {
        benchmark::DoNotOptimize(AMR_Decode_Frame(amr, frame.data(), out, 0));
        benchmark::ClobberMemory();
    }
    AMR_Decode_Exit(&amr);
}

void VoiceBare(benchmark::State& s, int codecId) {
    std::vector<uint8_t> frame = VoiceFrame(codecId);
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, codecId);
    std::vector<int16_t> out(HI_VOICE_MAX_PCM_BYTES / 2);
    for (auto _ : s) {
        int16_t count = 0;
        benchmark::DoNotOptimize(HI_VOICE_DecodeFrame(state, frame.data(), out.data(), &count));
        benchmark::ClobberMemory();
    }
}

void BM_AmrHandle(benchmark::State& s) {
    ThroughHandle(s, Amr122Frame(), 1);
}
void BM_G726Bare(benchmark::State& s) {
    VoiceBare(s, 36);
}
void BM_G726Handle(benchmark::State& s) {
    ThroughHandle(s, VoiceFrame(36), 2);
}
void BM_Dvi4Bare(benchmark::State& s) {
    VoiceBare(s, 3);
}
void BM_Dvi4Handle(benchmark::State& s) {
    ThroughHandle(s, VoiceFrame(3), 3);
}

BENCHMARK(BM_AmrBare);
BENCHMARK(BM_AmrHandle);
BENCHMARK(BM_G726Bare);
BENCHMARK(BM_G726Handle);
BENCHMARK(BM_Dvi4Bare);
BENCHMARK(BM_Dvi4Handle);

}  // namespace
