// Frames and bare codec loops shared by the benchmarks that weigh a path of
// the library against the codec call it makes.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "amr_dec.h"
#include "hi_voice.h"

namespace qvbench {

constexpr int kSamples = 320;

// A 12.2 kbit/s frame: a toc for mode 7 and 31 bytes of payload. The
// decoder's work per frame does not depend on what the payload says.
inline std::vector<uint8_t> Amr122Frame() {
    std::vector<uint8_t> frame(32);
    frame[0] = 0x3C;
    uint32_t x = 12345;
    for (size_t i = 1; i < frame.size(); ++i) {
        x = x * 1103515245u + 12345u;
        frame[i] = static_cast<uint8_t>(x >> 24);
    }
    return frame;
}

// One frame of a tone, encoded by the engine for codecId; empty if the
// engine refused.
inline std::vector<uint8_t> VoiceFrame(int codecId) {
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_EncReset(state, codecId);
    int16_t pcm[kSamples];
    for (int i = 0; i < kSamples; ++i) {
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    }
    uint8_t out[HI_VOICE_MAX_FRAME_BYTES];
    if (HI_VOICE_EncodeFrame(state, pcm, out, kSamples) != 0) {
        return {};
    }
    return std::vector<uint8_t>(out, out + 4 + 2 * out[2]);
}

// The bare AMR decoder on one frame, again and again.
inline void AmrBare(benchmark::State& s) {
    std::vector<uint8_t> frame = Amr122Frame();
    AmrHandle handle = 0;
    AMR_Decode_Init(&handle);
    int16_t out[160];
    for (auto _ : s) {
        benchmark::DoNotOptimize(AMR_Decode_Frame(handle, frame.data(), out, 0));
        benchmark::ClobberMemory();
    }
    AMR_Decode_Exit(&handle);
}

// The bare voice engine decoder for codecId on one frame.
inline void VoiceBare(benchmark::State& s, int codecId) {
    std::vector<uint8_t> frame = VoiceFrame(codecId);
    if (frame.empty()) {
        s.SkipWithError("the engine did not encode");
        return;
    }
    alignas(8) uint8_t state[HI_VOICE_STATE_SIZE_G726] = {};
    HI_VOICE_DecReset(state, codecId);
    std::vector<int16_t> out(HI_VOICE_MAX_PCM_BYTES / 2);
    for (auto _ : s) {
        int16_t count = 0;
        benchmark::DoNotOptimize(HI_VOICE_DecodeFrame(state, frame.data(), out.data(), &count));
        benchmark::ClobberMemory();
    }
}

}  // namespace qvbench
