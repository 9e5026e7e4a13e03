// Decoding one frame through the store's InputFrame against the bare codec
// call on the same frame, per codec type. The difference is the front's own
// cost: the checks, the dispatch and the put into the ring.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "amr_dec.h"
#include "framebuffer/audio_frame_buffer.h"
#include "hi_voice.h"

namespace {

constexpr int kSamples = 320;

// A 12.2 kbit/s frame: a toc for mode 7 and 31 bytes of payload. The
// decoder's work per frame does not depend on what the payload says.
std::vector<uint8_t> Amr122Frame() {
    std::vector<uint8_t> frame(32);
    frame[0] = 0x3C;
    uint32_t x = 12345;
    for (size_t i = 1; i < frame.size(); ++i) {
        x = x * 1103515245u + 12345u;
        frame[i] = static_cast<uint8_t>(x >> 24);
    }
    return frame;
}

// One frame of a tone, encoded by the engine for codecId.
std::vector<uint8_t> VoiceFrame(int codecId) {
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

std::unique_ptr<CAudioFrameBuffer> Store() {
    auto store = std::make_unique<CAudioFrameBuffer>();
    store->AlloceBufer(0x100000);
    return store;
}

void BM_AmrBare(benchmark::State& s) {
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

void BM_AmrInputFrame(benchmark::State& s) {
    std::vector<uint8_t> frame = Amr122Frame();
    auto store = Store();
    int64_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(
            store->InputFrame(frame.data(), static_cast<int32_t>(frame.size()), 1, pts += 20));
        benchmark::ClobberMemory();
    }
}

void VoiceBare(benchmark::State& s, int codecId) {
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

void VoiceInputFrame(benchmark::State& s, int codecId, int32_t type) {
    std::vector<uint8_t> frame = VoiceFrame(codecId);
    if (frame.empty()) {
        s.SkipWithError("the engine did not encode");
        return;
    }
    auto store = Store();
    int64_t pts = 0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(
            store->InputFrame(frame.data(), static_cast<int32_t>(frame.size()), type, pts += 40));
        benchmark::ClobberMemory();
    }
}

// The put alone, for the share of the ring in the front's cost: one DVI4
// frame's PCM into a store that, as in the runs above, is full and drops.
void BM_PutFrame640(benchmark::State& s) {
    std::vector<uint8_t> pcm(2 * kSamples, 0x11);
    auto store = Store();
    for (auto _ : s) {
        benchmark::DoNotOptimize(store->PutFrame(pcm.data(), static_cast<int32_t>(pcm.size())));
        benchmark::ClobberMemory();
    }
}

void BM_G726Bare(benchmark::State& s) {
    VoiceBare(s, 36);
}
void BM_G726InputFrame(benchmark::State& s) {
    VoiceInputFrame(s, 36, 2);
}
void BM_Dvi4Bare(benchmark::State& s) {
    VoiceBare(s, 3);
}
void BM_Dvi4InputFrame(benchmark::State& s) {
    VoiceInputFrame(s, 3, 3);
}

BENCHMARK(BM_AmrBare);
BENCHMARK(BM_AmrInputFrame);
BENCHMARK(BM_G726Bare);
BENCHMARK(BM_G726InputFrame);
BENCHMARK(BM_Dvi4Bare);
BENCHMARK(BM_Dvi4InputFrame);
BENCHMARK(BM_PutFrame640);

}  // namespace
